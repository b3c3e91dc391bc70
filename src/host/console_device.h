// The console device: standard output, and the terminal behind it when it is one.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "host/lock_retry.h"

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

// On a terminal every write goes out at once, so that the screen always shows where the run
// is. Anywhere else (a file, a pipe) the bytes are gathered and written in blocks of up to
// kBlockSize, as a buffered stream would write them: a block goes out when the next write
// would not fit in it, at the first write after its first bytes have waited kLongestWait, at
// `flush`, and when the device goes. A block ends where a write ended, so a line written at once is
// never split between blocks unless it is longer than a block; a block is no larger than a pipe
// takes in one piece, so lines of other writers to the same pipe never land inside it.
class ConsoleDevice {
 public:
  static constexpr std::size_t kBlockSize = 4096;
  static constexpr std::chrono::milliseconds kLongestWait{1000};

  // Uses standard output; `isTerminal` tells whether it is a terminal (the screen rules apply)
  // or something else (a pipe, a file), which gets plain lines only.
  ConsoleDevice();
  explicit ConsoleDevice(int fd);
  ~ConsoleDevice() { flush(); }
  ConsoleDevice(const ConsoleDevice&) = delete;
  ConsoleDevice& operator=(const ConsoleDevice&) = delete;

  bool isTerminal() const { return isTerminal_; }

  // Times the gathering of plain output by `clock` (the run's, from its host services) instead
  // of the host's steady clock.
  void useClock(const LockWaitClock& clock) { clock_ = clock; }

  // Writes bytes as they are (in blocks when the console is no terminal), waiting for room when
  // the console takes them slowly (also on a descriptor left non-blocking); a console that went
  // away (a closed pipe) is not a failure. Takes no memory: the block is reserved beforehand.
  void write(std::string_view bytes);

  // Writes out what is gathered.
  void flush();

  // Asks the console's terminal where its cursor is (ESC [ 6 n) with a short timeout; false
  // when it does not answer, when the console is no terminal, and when the run is in the
  // background of its terminal (asking would stop it until it is brought to the foreground).
  // The terminal is given back with the modes it had, also when a signal that ends or suspends
  // the process comes meanwhile: such a signal takes effect once the modes are back.
  bool queryCursor(CursorPosition& position);

  // The size of the console's terminal as the terminal gives it (either figure may be 0 when
  // the terminal does not know it); false when the console is no terminal or gives no size.
  bool windowSize(ScreenSize& size);

 private:
  // The bytes to the console at once; one implementation per platform.
  void writeOut(std::string_view bytes);

  int fd_;
  bool isTerminal_;
  std::string block_;  // gathered bytes not yet written (no terminal only)
  std::chrono::steady_clock::time_point blockSince_;
  LockWaitClock clock_;  // what the gathering is timed by
};

}  // namespace tarven
