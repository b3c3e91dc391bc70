// The low-memory ending: with less than 10000 bytes free after "processing begun", the run
// answers nothing, logs and echoes why, and ends through the termination sequence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/console_device.h"
#include "host/host_services.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace {

using tarven::ClockReading;
using tarven::HostServices;
using tarven::testing::exists;
using tarven::testing::InDirectory;
using tarven::testing::readFile;
using tarven::testing::ScratchDir;
using tarven::testing::writeFile;

const std::string kAbortEntry =
    "*** TARVEN aborted, not enough memory available try re-booting system";

HostServices hostWithFreeMemory(long long bytes) {
  HostServices host;
  host.now = [] { return ClockReading{2024, 3, 7, 13, 5, 1, 0}; };
  host.freeMemory = [bytes] { return bytes; };
  return host;
}

void station(const ScratchDir& dir) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), "SP ALL < CALLA\r\nHello\r\nBody\r\n/EX\r\n");
}

struct Outcome {
  int status = -1;
  std::string console;
};

Outcome runHere(const ScratchDir& dir, const HostServices& host) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("tmpfile failed");
  int fd = fileno(capture);
  Outcome outcome;
  {
    InDirectory in(dir.path());
    tarven::ConsoleDevice device(fd);
    outcome.status = tarven::runOnce("", host, device);
  }
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    outcome.console.append(chunk, static_cast<std::size_t>(n));
  }
  std::fclose(capture);
  return outcome;
}

// Runs the program in a child process whose console and controlling terminal is a fresh
// pseudo-terminal; returns every byte the run sent to it.
Outcome runOnTerminal(const ScratchDir& dir, const HostServices& host) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  pid_t child = fork();
  if (child == 0) {
    close(master);
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(121);
    if (chdir(dir.path().c_str()) != 0) _exit(122);
    tarven::ConsoleDevice device(terminal);
    _exit(tarven::runOnce("", host, device));
  }
  close(terminal);
  Outcome outcome;
  bool answered = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) {
      kill(child, SIGKILL);
      break;
    }
    char chunk[4096];
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // EIO once the terminal's last user is gone
    outcome.console.append(chunk, static_cast<std::size_t>(n));
    if (!answered && outcome.console.find("\x1b[6n") != std::string::npos) {
      answered = write(master, "\x1b[10;5R", 7) == 7;
    }
  }
  close(master);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(LowMemory, BelowTenThousandBytesTheRunLogsWhyAndTerminates) {
  ScratchDir dir;
  station(dir);
  Outcome run = runHere(dir, hostWithFreeMemory(9999));

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(endsWith(run.console,
                       "Mem = 9999\n"
                       " Insufficient memory available, aborting \n"
                       "SRV>:" +
                           kAbortEntry + "\n"))
      << run.console;
  EXPECT_EQ(run.console.find('\a'), std::string::npos);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            "SP MYSTN < MYSTN\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n" + kAbortEntry + "\r\n" +
                std::string(66, '-') + "\r\n");
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
}

TEST(LowMemory, TenThousandBytesAreEnough) {
  ScratchDir dir;
  station(dir);
  Outcome run = runHere(dir, hostWithFreeMemory(10000));

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.find("Insufficient"), std::string::npos) << run.console;
  EXPECT_NE(readFile(dir.file("REPLY.OUT")).find("Subject of Msg. HELLO"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")).find("aborted"), std::string::npos);
}

TEST(LowMemory, BellSoundsOnATerminal) {
  for (long long bytes : {9999LL, 10000LL}) {
    SCOPED_TRACE(bytes);
    ScratchDir dir;
    station(dir);
    Outcome run = runOnTerminal(dir, hostWithFreeMemory(bytes));

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), bytes < 10000 ? 1 : 0);
    EXPECT_EQ(run.console.find(" Insufficient memory available, aborting ") != std::string::npos,
              bytes < 10000);
  }
}

}  // namespace
