// The failure response, end to end through runOnce: what each kind of failure leaves in the
// activity log, what the operator reads on the console, and how the run ends.
//
// Failures are provoked for real where the host can produce them (a header on the last line,
// an over-long input line, a file name over 129 characters, a file-size limit, a directory
// that disappears in the middle of a run); the fake clock injects a code only where the host
// cannot (codes 76 and 7 at a chosen reply).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "host/host_services.h"
#include "text/failure_code.h"
#include "run_in_process.h"
#include "test_support.h"

namespace {

using tarven::Failure;
using tarven::FailureCode;
using tarven::testing::boardMessage;
using tarven::testing::Console;
using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::okEntry;
using tarven::testing::readFile;
using tarven::testing::runInChild;
using tarven::testing::runInProcess;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::steppingHost;
using tarven::testing::writeFile;

const std::string kSeparator = std::string(66, '-') + "\r\n";
const std::string kPadding(40, ' ');
const std::string kOldLog =
    "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2023 08:00:00\r\n\r\nan earlier entry\r\n" +
    std::string(66, '-') + "\r\n";

std::function<void()> throwCode(FailureCode code) {
  return [code] { throw Failure{code}; };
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

// A station in `dir`: parameter file with the sign MYSTN and the input file.
void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

// Input in which a header line is the last line: reading its subject fails with 62.
std::string headerAsLastLine() { return boardMessage("CALLA", "first one") + "SP ALL < CALLB\r\n"; }

// Input whose second line after the first message is too long for a text value (code 14).
std::string overlongLine() {
  return boardMessage("CALLA", "first one") + std::string(40000, 'x') + "\r\n";
}

// A file set whose input name has 129 characters, so that the reply text and reply names
// (one character longer) are bad file names (code 64) once the first reply is composed.
std::string longNameStation(const ScratchDir& dir) {
  std::string base(126, 'A');
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file(base + ".IN"), boardMessage("CALLA", "first one"));
  return "/X" + base;
}

TEST(FailureResponse, PathNotFoundLogsTheBlockWithTheLastEntryAndAdvisesOnTheInstallation) {
  ScratchDir dir;
  station(dir, boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one") +
                   boardMessage("CALLC", "third one"));
  // Reading 1 is the log header, 2 the first reply, 3 the second reply.
  RunOutcome run =
      runInProcess(dir.path(), "", steppingHost(3, throwCode(FailureCode::pathNotFound)));

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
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
  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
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
  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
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
  RunOutcome run = runInProcess(dir.path(), tail, steppingHost());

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
    std::string input = boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one");
    station(dir, input);
    writeFile(dir.file("TARVEN.LOG"), kOldLog);
    // The log exists, so the first reading is the first reply's.
    RunOutcome run = runInProcess(dir.path(), "", steppingHost(1, c.hook));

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
  station(dir, boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one"));
  std::string earlier(2000, 'r');
  writeFile(dir.file("REPLY.OUT"), earlier);
  std::string body;
  for (int i = 0; i < 30; ++i) body += std::string(48, 'b') + "\r\n";
  writeFile(dir.file("REPLY.TXT"), body);

  // The first reply (about 1600 bytes) does not fit under a limit of 2500 bytes per file;
  // the log stays far below it.
  RunOutcome run = runInChild(dir.path(), "", steppingHost(), Console::plain, [] {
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
            boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one"));
  RunOutcome run = runInProcess(dir.path(), "/XDATA\\MSG",
                                steppingHost(2, [] { std::filesystem::rename("DATA", "GONE"); }));

  EXPECT_EQ(run.status, 255);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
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
      {"76", boardMessage("CALLA", "one") + boardMessage("CALLB", "two"), 3,
       throwCode(FailureCode::pathNotFound), 1},
      {"62", headerAsLastLine(), 0, {}, 1},
      {"14", overlongLine(), 0, {}, 0},
      {"normal end", boardMessage("CALLA", "one"), 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    station(dir, c.input);
    RunOutcome run = runInChild(dir.path(), "", steppingHost(c.hookAt, c.hook), Console::terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), c.bells);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  }
}

TEST(FailureResponse, AbortingOnATerminalPutsTheCursorBackRightAfterTheText) {
  ScratchDir dir;
  std::string tail = longNameStation(dir);
  RunOutcome run = runInChild(dir.path(), tail, steppingHost(), Console::terminal);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), 0);
  // The text wraps on the 80-column screen; its end is followed at once by the move back to
  // row 10, column 5 and the cursor shown again.
  EXPECT_TRUE(endsWith(run.console, ".EXE\x1b[10;5H\x1b[?25h")) << run.console;
  EXPECT_NE(run.console.find("program aborting "), std::string::npos);
}

}  // namespace
