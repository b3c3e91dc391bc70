// Runs of the run sequence in a forked child, its console a pipe or a pseudo-terminal.
#include "run_in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "host/console_device.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace tarven::testing {

namespace {

struct ConsoleEnds {
  int readEnd = -1;
  int writeEnd = -1;
};

ConsoleEnds openConsole(Console kind) {
  ConsoleEnds ends;
  if (kind == Console::plain) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    return {fds[0], fds[1]};
  }
  ends.readEnd = posix_openpt(O_RDWR | O_NOCTTY);
  if (ends.readEnd < 0 || grantpt(ends.readEnd) != 0 || unlockpt(ends.readEnd) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  ends.writeEnd = open(ptsname(ends.readEnd), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(ends.writeEnd, &raw);
  cfmakeraw(&raw);
  tcsetattr(ends.writeEnd, TCSANOW, &raw);
  return ends;
}

// Collects what the child writes until its console closes, answering every cursor query on a
// terminal; a child silent for ten seconds is killed.
std::string collectConsole(int readEnd, pid_t child, Console kind) {
  const std::string query = "\x1b[6n";
  std::string console;
  std::size_t answeredUpTo = 0;  // where the search for the next query goes on
  for (;;) {
    pollfd ready{readEnd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) {
      kill(child, SIGKILL);
      break;
    }
    char chunk[4096];
    ssize_t n = read(readEnd, chunk, sizeof chunk);
    if (n <= 0) break;  // end of the pipe, or EIO once the terminal's last user is gone
    console.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at = console.find(query, answeredUpTo);
         kind == Console::terminal && at != std::string::npos; at = console.find(query, at)) {
      at += query.size();
      answeredUpTo = at;
      if (write(readEnd, "\x1b[10;5R", 7) != 7) break;
    }
  }
  return console;
}

}  // namespace

RunOutcome runInChild(const std::string& dir, const std::string& tail, const HostServices& host,
                      Console kind, const std::function<void()>& prepare) {
  ConsoleEnds ends = openConsole(kind);
  pid_t child = fork();
  if (child == 0) {
    close(ends.readEnd);
    if (kind == Console::terminal && (setsid() < 0 || ioctl(ends.writeEnd, TIOCSCTTY, 0) != 0)) {
      _exit(121);
    }
    if (chdir(dir.c_str()) != 0) _exit(122);
    if (prepare) prepare();
    ConsoleDevice device(ends.writeEnd);
    _exit(runOnce(tail, host, device));
  }
  close(ends.writeEnd);
  RunOutcome outcome;
  outcome.console = collectConsole(ends.readEnd, child, kind);
  close(ends.readEnd);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace tarven::testing
