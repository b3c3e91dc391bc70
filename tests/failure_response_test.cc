// The failure response, end to end through runOnce: what each kind of failure leaves in the
// activity log, what the operator reads on the console, and how the run ends.
//
// Failures are provoked for real where the host can produce them (a header on the last line,
// an over-long input line, a file name over 129 characters, a file-size limit, a directory
// that disappears in the middle of a run); the fake clock injects a code only where the host
// cannot (codes 76 and 7 at a chosen reply).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "host/console_device.h"
#include "host/host_services.h"
#include "run/failure_code.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace {

using tarven::ClockReading;
using tarven::Failure;
using tarven::FailureCode;
using tarven::HostServices;
using tarven::testing::exists;
using tarven::testing::InDirectory;
using tarven::testing::readFile;
using tarven::testing::ScratchDir;
using tarven::testing::writeFile;

const std::string kSeparator = std::string(66, '-') + "\r\n";
const std::string kPadding(40, ' ');
const std::string kOldLog =
    "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2023 08:00:00\r\n\r\nan earlier entry\r\n" +
    std::string(66, '-') + "\r\n";

// A clock that reads 03-07-2024 13:05:0N at its Nth reading; at reading `hookAt` it first runs
// `hook`, which may throw to inject a failure or change the file system.
HostServices fakeHost(int hookAt = 0, std::function<void()> hook = {}) {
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

std::function<void()> throwCode(FailureCode code) {
  return [code] { throw Failure{code}; };
}

std::string message(const std::string& from, const std::string& subject) {
  return "SP ALL < " + from + "\r\n" + subject + "\r\nHello there\r\n/EX\r\n";
}

// The log entry of a reply whose clock reading was the `reading`th of the run.
std::string entry(int reading, const std::string& from, const std::string& subject) {
  char time[16];
  std::snprintf(time, sizeof time, "13:05:%02d", reading);
  return "03-07-2024 " + std::string(time) + "  " + from + " " + subject + " ** OK **";
}

std::string header() { return "SP MYSTN < MYSTN\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n"; }

std::string logBlock(const std::string& text, const std::string& subject,
                     const std::string& recordedEntry) {
  return "*** TARVEN   *** Execution error ( Error #7 is out of memory )\r\n"
         "You may probably continue if you kill this message # below or reboot\r\n"
         "Type of error > " +
         text + "> Message # >> Subject " + subject + "\r\n" + recordedEntry + "\r\n" + kSeparator;
}

std::string recoveringLines(const std::string& text, const std::string& subject) {
  return "\n*** TARVEN  ***  Execution ERROR, program Recovering if possible \n"
         "Type of error > " +
         text +
         "Check your log & message number >  for problems > \n"
         "> Message # >> Subject " +
         subject + "\n";
}

const std::string kInstallationLines =
    "Rerun Marvolde.EXE, Check your file structure, do you have a\n"
    "UPL\\ subdirectory for each PUBLIC directory used ?\n"
    "Program aborted at this message number , rest of files unchanged\n";

const std::string kPathNotFound = "Path not found, run Marvolde.EXE & check your installation";
const std::string kFatalText =
    "(Fatal error) Check for trailing\\ in pelgar_dir = & rerun Marvolde.EXE";

std::string probableFatal(int code) {
  return "Probable fatal Error , Contact MORVE with this number > " + std::to_string(code);
}

struct Outcome {
  int status = -1;
  std::string console;
};

// Runs the program in-process in `dir`, its console a file.
Outcome runHere(const ScratchDir& dir, const std::string& tail, const HostServices& host) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("tmpfile failed");
  int fd = fileno(capture);
  Outcome outcome;
  {
    InDirectory in(dir.path());
    tarven::ConsoleDevice device(fd);
    outcome.status = tarven::runOnce(tail, host, device);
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

enum class Console { plain, terminal };

// Runs the program in a child process in `dir` after `prepare` (limits, user). With a
// terminal, the child's console and controlling terminal is a fresh pseudo-terminal whose
// cursor stands on row 10, column 5 when asked; every byte the run sends is returned.
Outcome runInChild(const ScratchDir& dir, const std::string& tail, const HostServices& host,
                   Console kind, const std::function<void()>& prepare = {}) {
  int readEnd = -1;
  int writeEnd = -1;
  if (kind == Console::terminal) {
    readEnd = posix_openpt(O_RDWR | O_NOCTTY);
    if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    writeEnd = open(ptsname(readEnd), O_RDWR | O_NOCTTY);
    termios raw{};
    tcgetattr(writeEnd, &raw);
    cfmakeraw(&raw);
    tcsetattr(writeEnd, TCSANOW, &raw);
  } else {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  pid_t child = fork();
  if (child == 0) {
    close(readEnd);
    if (kind == Console::terminal && (setsid() < 0 || ioctl(writeEnd, TIOCSCTTY, 0) != 0)) {
      _exit(121);
    }
    if (chdir(dir.path().c_str()) != 0) _exit(122);
    if (prepare) prepare();
    tarven::ConsoleDevice device(writeEnd);
    int status = tarven::runOnce(tail, host, device);
    _exit(status);
  }
  close(writeEnd);
  Outcome outcome;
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
    outcome.console.append(chunk, static_cast<std::size_t>(n));
    if (!answered && outcome.console.find("\x1b[6n") != std::string::npos) {
      answered = write(readEnd, "\x1b[10;5R", 7) == 7;
    }
  }
  close(readEnd);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A station in `dir`: parameter file with the sign MYSTN and the input file.
void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

// Input in which a header line is the last line: reading its subject fails with 62.
std::string headerAsLastLine() { return message("CALLA", "first one") + "SP ALL < CALLB\r\n"; }

// Input whose second line after the first message is too long for a text value (code 14).
std::string overlongLine() {
  return message("CALLA", "first one") + std::string(40000, 'x') + "\r\n";
}

// A file set whose input name has 129 characters, so that the reply text and reply names
// (one character longer) are bad file names (code 64) once the first reply is composed.
std::string longNameStation(const ScratchDir& dir) {
  std::string base(126, 'A');
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file(base + ".IN"), message("CALLA", "first one"));
  return "/X" + base;
}

TEST(FailureResponse, PathNotFoundLogsTheBlockWithTheLastEntryAndAdvisesOnTheInstallation) {
  ScratchDir dir;
  station(dir, message("CALLA", "first one") + message("CALLB", "second one") +
                   message("CALLC", "third one"));
  // Reading 1 is the log header, 2 the first reply, 3 the second reply.
  Outcome run = runHere(dir, "", fakeHost(3, throwCode(FailureCode::pathNotFound)));

  EXPECT_EQ(run.status, 0);
  std::string first = entry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock(kPathNotFound, "SECOND ONE", first + kPadding));
  EXPECT_TRUE(endsWith(
      run.console,
      "SRV>:" + first + "\n" + recoveringLines(kPathNotFound, "SECOND ONE") + kInstallationLines))
      << run.console;
  EXPECT_EQ(run.console.find('\a'), std::string::npos);
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")).find("THIRD ONE"), std::string::npos);
}

TEST(FailureResponse, HeaderOnTheLastLineIsReportedWithItsNumber) {
  ScratchDir dir;
  station(dir, headerAsLastLine());
  Outcome run = runHere(dir, "", fakeHost());

  EXPECT_EQ(run.status, 0);
  std::string first = entry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock(probableFatal(62), "FIRST ONE", first + kPadding));
  EXPECT_TRUE(endsWith(run.console, recoveringLines(probableFatal(62), "FIRST ONE")))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

TEST(FailureResponse, OutOfStringSpaceIsNotLoggedAndEndsTheRun) {
  ScratchDir dir;
  station(dir, overlongLine());
  Outcome run = runHere(dir, "", fakeHost());

  EXPECT_EQ(run.status, 0);
  std::string first = entry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), header() + first + "\r\n" + kSeparator);
  EXPECT_TRUE(endsWith(run.console, "SRV>:" + first + "\n" +
                                        recoveringLines("System out of STRING SPACE", "FIRST ONE")))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

TEST(FailureResponse, BadFileNameAbortsWithoutLoggingAndWithoutALineEnd) {
  ScratchDir dir;
  std::string tail = longNameStation(dir);
  writeFile(dir.file("TARVEN.LOG"), kOldLog);
  Outcome run = runHere(dir, tail, fakeHost());

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_TRUE(endsWith(run.console,
                       "\n\n*** TARVEN   ***  Execution ERROR, program aborting \n"
                       "Type of error > " +
                           kFatalText))
      << run.console;
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), kOldLog);
  EXPECT_FALSE(exists(dir.file(std::string(126, 'A') + ".IN")));
}

TEST(FailureResponse, OutOfMemoryEndsAtOnceLeavingInputAndLogAlone) {
  struct Case {
    const char* name;
    std::function<void()> hook;
  };
  const Case cases[] = {
      {"code 7", throwCode(FailureCode::outOfMemory)},
      {"memory exhausted", [] { throw std::bad_alloc(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string input = message("CALLA", "first one") + message("CALLB", "second one");
    station(dir, input);
    writeFile(dir.file("TARVEN.LOG"), kOldLog);
    // The log exists, so the first reading is the first reply's.
    Outcome run = runHere(dir, "", fakeHost(1, c.hook));

    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(endsWith(run.console,
                         "Mem = 500000\n"
                         "Out of memory error ! try & re-configure system or lower tasks \n"))
        << run.console;
    EXPECT_EQ(readFile(dir.file("REPLY.IN")), input);
    EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), kOldLog);
  }
}

TEST(FailureResponse, DiskFullOnTheReplyFileRestoresItAndLogsTheCode) {
  ScratchDir dir;
  station(dir, message("CALLA", "first one") + message("CALLB", "second one"));
  std::string earlier(2000, 'r');
  writeFile(dir.file("REPLY.OUT"), earlier);
  std::string body;
  for (int i = 0; i < 30; ++i) body += std::string(48, 'b') + "\r\n";
  writeFile(dir.file("REPLY.TXT"), body);

  // The first reply (about 1600 bytes) does not fit under a limit of 2500 bytes per file;
  // the log stays far below it.
  Outcome run = runInChild(dir, "", fakeHost(), Console::plain, [] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{2500, 2500};
    setrlimit(RLIMIT_FSIZE, &limit);
  });

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), earlier);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + logBlock(probableFatal(61), "FIRST ONE", ""));
  EXPECT_TRUE(endsWith(run.console, recoveringLines(probableFatal(61), "FIRST ONE")))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

TEST(FailureResponse, FailureWhileRespondingEndsAsUnhandled) {
  // The input's directory disappears after the first reply: the second reply text cannot be
  // opened (76, logged and reported), and then the input cannot be deleted at termination.
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  std::filesystem::create_directory(dir.file("DATA"));
  writeFile(dir.file("DATA/MSG.IN"),
            message("CALLA", "first one") + message("CALLB", "second one"));
  Outcome run =
      runHere(dir, "/XDATA\\MSG", fakeHost(2, [] { std::filesystem::rename("DATA", "GONE"); }));

  EXPECT_EQ(run.status, 255);
  std::string first = entry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock(kPathNotFound, "SECOND ONE", first + kPadding));
  EXPECT_TRUE(endsWith(run.console, recoveringLines(kPathNotFound, "SECOND ONE") +
                                        kInstallationLines + "File not found\n"))
      << run.console;
  EXPECT_TRUE(exists(dir.file("GONE/MSG.IN")));
}

TEST(FailureResponse, BellSoundsOnATerminalForLoggedFailuresOnly) {
  struct Case {
    const char* name;
    std::string input;
    int hookAt;
    std::function<void()> hook;
    long bells;
  };
  const Case cases[] = {
      {"76", message("CALLA", "one") + message("CALLB", "two"), 3,
       throwCode(FailureCode::pathNotFound), 1},
      {"62", headerAsLastLine(), 0, {}, 1},
      {"14", overlongLine(), 0, {}, 0},
      {"normal end", message("CALLA", "one"), 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    station(dir, c.input);
    Outcome run = runInChild(dir, "", fakeHost(c.hookAt, c.hook), Console::terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), c.bells);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  }
}

TEST(FailureResponse, AbortingOnATerminalPutsTheCursorBackRightAfterTheText) {
  ScratchDir dir;
  std::string tail = longNameStation(dir);
  Outcome run = runInChild(dir, tail, fakeHost(), Console::terminal);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), 0);
  // The text wraps on the 80-column screen; its end is followed at once by the move back to
  // row 10, column 5 and the cursor shown again.
  EXPECT_TRUE(endsWith(run.console, ".EXE\x1b[10;5H\x1b[?25h")) << run.console;
  EXPECT_NE(run.console.find("program aborting "), std::string::npos);
}

}  // namespace
