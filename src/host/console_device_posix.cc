// Standard output as the console; the cursor query goes to the terminal behind it.
#include "host/console_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

namespace tarven {

namespace {

constexpr int kQueryTimeoutMs = 300;

// A terminal counts rows and columns in 16 bits; a larger figure is no position.
constexpr int kLargestCoordinate = 65535;

// Takes a decimal number from 1 to kLargestCoordinate off the front of `text`.
bool takeCoordinate(std::string_view& text, int& value) {
  std::size_t digits = 0;
  int number = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    number = number * 10 + (text[digits] - '0');
    if (number > kLargestCoordinate) return false;
    ++digits;
  }
  if (digits == 0 || number == 0) return false;
  text.remove_prefix(digits);
  value = number;
  return true;
}

// Reads "ESC [ row ; column R", nothing more and nothing less.
bool parseCursorReport(std::string_view text, CursorPosition& position) {
  if (!text.starts_with("\x1b[")) return false;
  text.remove_prefix(2);
  CursorPosition reported;
  if (!takeCoordinate(text, reported.row) || !text.starts_with(';')) return false;
  text.remove_prefix(1);
  if (!takeCoordinate(text, reported.column) || text != "R") return false;
  position = reported;
  return true;
}

// Reads the terminal's answer to the cursor query up to its final "R"; bytes ahead of the
// answer's "ESC [" (keys typed meanwhile) are passed over.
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
    return start != std::string::npos &&
           parseCursorReport(std::string_view(answer).substr(start), position);
  }
  return false;
}

// The terminal that `console` writes to, opened for reading and writing: by its name, else the
// controlling terminal when that is the same device. -1 when there is none.
int openConsoleTerminal(int console) {
  struct stat consoleStat {};
  if (fstat(console, &consoleStat) != 0) return -1;
  if (const char* name = ttyname(console)) {
    int tty = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) return tty;
  }
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return -1;
  struct stat ttyStat {};
  if (fstat(tty, &ttyStat) != 0 || ttyStat.st_rdev != consoleStat.st_rdev) {
    ::close(tty);
    return -1;
  }
  return tty;
}

// A process in the background of its controlling terminal would be stopped by changing the
// terminal's modes or reading from it. A terminal that is not the controlling one has no
// foreground to be outside of.
bool inBackgroundOf(int tty) {
  pid_t foreground = tcgetpgrp(tty);
  return foreground >= 0 && foreground != getpgrp();
}

// The signals that end or suspend the process by default and can come from a shutdown, a
// closed terminal or a key: while the terminal is raw they wait, so that its modes are always
// put back before one of them takes effect.
sigset_t signalsHeldWhileRaw() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP}) sigaddset(&set, signal);
  return set;
}

}  // namespace

ConsoleDevice::ConsoleDevice() : ConsoleDevice(STDOUT_FILENO) {}

ConsoleDevice::ConsoleDevice(int fd) : fd_(fd), isTerminal_(isatty(fd) == 1) {
  if (!isTerminal_) block_.reserve(kBlockSize);
}

void ConsoleDevice::writeOut(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor left non-blocking by whoever started the run: wait for room.
      pollfd room{fd_, POLLOUT, 0};
      if (poll(&room, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool ConsoleDevice::queryCursor(CursorPosition& position) {
  if (!isTerminal_) return false;
  int tty = openConsoleTerminal(fd_);
  if (tty < 0) return false;
  termios saved{};
  bool answered = false;
  if (!inBackgroundOf(tty) && tcgetattr(tty, &saved) == 0) {
    const sigset_t held = signalsHeldWhileRaw();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &held, &before);
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(tty, TCSANOW, &raw);
    static constexpr char kQuery[] = "\x1b[6n";
    answered = ::write(tty, kQuery, sizeof kQuery - 1) == sizeof kQuery - 1 &&
               readCursorReport(tty, position);
    tcsetattr(tty, TCSANOW, &saved);
    sigprocmask(SIG_SETMASK, &before, nullptr);  // a signal that came meanwhile acts now
  }
  ::close(tty);
  return answered;
}

bool ConsoleDevice::windowSize(ScreenSize& size) {
  if (!isTerminal_) return false;
  winsize window{};
  if (ioctl(fd_, TIOCGWINSZ, &window) != 0) return false;
  size = {window.ws_row, window.ws_col};
  return true;
}

}  // namespace tarven
