// The console device: standard output, and the controlling terminal when there is one.
#pragma once

#include <string_view>

namespace tarven {

struct CursorPosition {
  int row = 1;
  int column = 1;
};

class ConsoleDevice {
 public:
  // Uses standard output; `isTerminal` tells whether it is a terminal (the screen rules apply)
  // or something else (a pipe, a file), which gets plain lines only.
  ConsoleDevice();
  explicit ConsoleDevice(int fd);

  bool isTerminal() const { return isTerminal_; }

  // Writes bytes as they are; a console that went away (a closed pipe) is not a failure.
  void write(std::string_view bytes);

  // Asks the terminal where its cursor is (ESC [ 6 n) with a short timeout; false when it
  // does not answer.
  bool queryCursor(CursorPosition& position);

 private:
  int fd_;
  bool isTerminal_;
};

}  // namespace tarven
