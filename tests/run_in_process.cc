// In-process and forked runs of the run sequence for the tests.
#include "run_in_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "host/console_device.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace tarven::testing {

// Each clock reading is one second later than the last: reading 3 gives 13:05:03. The hook runs
// inside reading number hookAt, before that reading returns; counting starts at 1, so 0 never
// fires it. Copies of the host share one count.
HostServices steppingHost(int hookAt, std::function<void()> hook) {
  HostServices host;
  auto readings = std::make_shared<int>(0);
  host.now = [readings, hookAt, hook] {
    int n = ++*readings;
    if (n == hookAt) hook();
    return ClockReading{2024, 3, 7, 13, 5, n, 0};
  };
  host.freeMemory = [] { return 500000LL; };
  return host;
}

RunOutcome runInProcess(const std::string& dir, const std::string& tail, const HostServices& host) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("tmpfile failed");
  int fd = fileno(capture);
  RunOutcome outcome;
  {
    // The block ends the device and leaves the directory before the capture is read back.
    InDirectory in(dir);
    ConsoleDevice device(fd);
    outcome.status = runOnce(tail, host, device);
  }
  // The descriptor's offset stands after the written output, so reading needs it back at the
  // start.
  lseek(fd, 0, SEEK_SET);
  outcome.console = readAllFrom(fd);
  std::fclose(capture);
  return outcome;
}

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
  // Raw mode keeps the terminal from turning LF into CR LF on output and from echoing the cursor
  // answer into the collected text.
  termios raw{};
  tcgetattr(ends.writeEnd, &raw);
  cfmakeraw(&raw);
  tcsetattr(ends.writeEnd, TCSANOW, &raw);
  return ends;
}

// Collects what the child writes until its console closes, answering the first cursor
// query on a terminal; a child silent for ten seconds is killed.
std::string collectConsole(int readEnd, pid_t child, Console kind) {
  std::string console;
  bool answered = kind != Console::terminal;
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
    // The whole text is searched, not just this chunk, because the query may arrive split over two
    // reads.
    if (!answered && console.find("\x1b[6n") != std::string::npos) {
      answered = write(readEnd, "\x1b[10;5R", 7) == 7;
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
    // Only a session leader can take a controlling terminal, so setsid comes first.
    if (kind == Console::terminal && (setsid() < 0 || ioctl(ends.writeEnd, TIOCSCTTY, 0) != 0)) {
      _exit(121);
    }
    if (chdir(dir.c_str()) != 0) _exit(122);
    if (prepare) prepare();
    ConsoleDevice device(ends.writeEnd);
    // _exit skips the exit handlers and stdio buffers that the fork copied from the test process.
    _exit(runOnce(tail, host, device));
  }
  // While the parent held its own write end, the pipe would never report its end and collecting
  // would run into the timeout.
  close(ends.writeEnd);
  RunOutcome outcome;
  outcome.console = collectConsole(ends.readEnd, child, kind);
  close(ends.readEnd);
  int status = 0;
  waitpid(child, &status, 0);
  // A death by signal becomes 128 plus its number, so the timeout's SIGKILL gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string boardMessage(const std::string& from, const std::string& subject) {
  return "SP ALL < " + from + "\r\n" + subject + "\r\nHello there\r\n/EX\r\n";
}

// The reading is the clock count of steppingHost, which sets the seconds: 7 gives "03-07-2024
// 13:05:07".
std::string okEntry(int reading, const std::string& from, const std::string& subject) {
  char time[16];
  std::snprintf(time, sizeof time, "13:05:%02d", reading);
  return "03-07-2024 " + std::string(time) + "  " + from + " " + subject + " ** OK **";
}

}  // namespace tarven::testing
