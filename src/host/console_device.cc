// Standard output as the console, and the cursor query through the controlling terminal.
#include "host/console_device.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tarven {

namespace {

constexpr int kQueryTimeoutMs = 300;

// Reads the answer "ESC [ row ; column R" from the terminal.
bool readCursorReport(int tty, CursorPosition& position) {
  std::string answer;
  while (answer.size() < 32) {
    pollfd ready{tty, POLLIN, 0};
    if (poll(&ready, 1, kQueryTimeoutMs) <= 0) return false;
    char c;
    if (::read(tty, &c, 1) != 1) return false;
    answer += c;
    if (c != 'R') continue;
    std::size_t start = answer.rfind("\x1b[");
    if (start == std::string::npos) return false;
    return std::sscanf(answer.c_str() + start, "\x1b[%d;%dR", &position.row, &position.column) == 2;
  }
  return false;
}

}  // namespace

ConsoleDevice::ConsoleDevice() : ConsoleDevice(STDOUT_FILENO) {}

ConsoleDevice::ConsoleDevice(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {}

void ConsoleDevice::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool ConsoleDevice::queryCursor(CursorPosition& position) {
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  termios saved{};
  bool answered = false;
  if (tcgetattr(tty, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    static constexpr char kQuery[] = "\x1b[6n";
    answered = ::write(tty, kQuery, sizeof kQuery - 1) == sizeof kQuery - 1 &&
               readCursorReport(tty, position);
    tcsetattr(tty, TCSANOW, &saved);
  }
  ::close(tty);
  return answered;
}

}  // namespace tarven
