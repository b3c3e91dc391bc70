// The console device: standard output, and the terminal behind it when it is one.
#pragma once

#include <string_view>

namespace tarven {

struct CursorPosition {
  int row = 1;
  int column = 1;

  bool operator==(const CursorPosition&) const = default;
};

// The size of a text screen in rows and columns.
struct ScreenSize {
  int rows = 0;
  int columns = 0;

  bool operator==(const ScreenSize&) const = default;
};

class ConsoleDevice {
 public:
  // Uses standard output; `isTerminal` tells whether it is a terminal (the screen rules apply)
  // or something else (a pipe, a file), which gets plain lines only.
  ConsoleDevice();
  explicit ConsoleDevice(int fd);

  bool isTerminal() const { return isTerminal_; }

  // Writes bytes as they are, waiting for room when the console takes them slowly (also on a
  // descriptor left non-blocking); a console that went away (a closed pipe) is not a failure.
  void write(std::string_view bytes);

  // Asks the console's terminal where its cursor is (ESC [ 6 n) with a short timeout; false
  // when it does not answer, when the console is no terminal, and when the run is in the
  // background of its terminal (asking would stop it until it is brought to the foreground).
  bool queryCursor(CursorPosition& position);

  // The size of the console's terminal as the terminal gives it (either figure may be 0 when
  // the terminal does not know it); false when the console is no terminal or gives no size.
  bool windowSize(ScreenSize& size);

 private:
  int fd_;
  bool isTerminal_;
};

}  // namespace tarven
