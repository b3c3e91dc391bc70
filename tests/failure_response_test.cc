// The failure response, end to end through runOnce: what each kind of failure leaves in the
// activity log, what the operator reads on the console, and how the run ends.
//
// Failures are provoked for real where the host can produce them (a header on the last line,
// an over-long input line, a file name over 129 characters, a directory that disappears in the
// middle of a run); the fake clock injects a code only where the host cannot (codes 76 and 7 at
// a chosen reply), and the fault-injecting file system a full disk. failure_response_posix_test.cc
// has the cases that need a forked child: the console on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "failure_texts.h"
#include "fault_file_system.h"
#include "host/host_services.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"

namespace {

using namespace tarven::testing::failure_texts;
using tarven::Failure;
using tarven::FailureCode;
using tarven::testing::boardMessage;
using tarven::testing::Console;
using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::okEntry;
using tarven::testing::readFile;
using tarven::testing::runInProcess;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::steppingHost;
using tarven::testing::writeFile;

#include "failure_texts.h"
TEST(FailureResponse, PathNotFoundLogsTheBlockWithTheLastEntryAndAdvisesOnTheInstallation) {
  ScratchDir dir;
  std::string unanswered = boardMessage("CALLB", "second one") + boardMessage("CALLC", "third one");
  station(dir, boardMessage("CALLA", "first one") + unanswered);
  // Reading 1 is the log header, 2 the first reply, 3 the second reply.
  RunOutcome run =
      runInProcess(dir.path(), "", steppingHost(3, throwCode(FailureCode::pathNotFound)));

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock(kPathNotFound, "SECOND ONE", first + kPadding));
  EXPECT_TRUE(endsWith(run.console, "SRV>:" + first + "\n" +
                                        recoveringLines(kPathNotFound, "SECOND ONE") +
                                        kInstallationLines + kKept + "\n"))
      << run.console;
  EXPECT_EQ(run.console.find('\a'), std::string::npos);
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), unanswered);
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
  EXPECT_TRUE(endsWith(run.console, recoveringLines(probableFatal(62), "FIRST ONE") + kKept + "\n"))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), "SP ALL < CALLB\r\n");
}

TEST(FailureResponse, OutOfStringSpaceIsLoggedAndKeepsTheRest) {
  ScratchDir dir;
  station(dir, overlongLine());
  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock("System out of STRING SPACE", "FIRST ONE", first + kPadding));
  EXPECT_TRUE(endsWith(run.console, "SRV>:" + first + "\n" +
                                        recoveringLines("System out of STRING SPACE", "FIRST ONE") +
                                        kKept + "\n"))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), std::string(40000, 'x') + "\r\n");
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
  // The held file's name is as bad as the others, so the unanswered input stays.
  EXPECT_TRUE(exists(dir.file(std::string(126, 'A') + ".IN")));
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
  std::string input = boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one");
  station(dir, input);
  std::string earlier(2000, 'r');
  writeFile(dir.file("REPLY.OUT"), earlier);
  std::string body;
  for (int i = 0; i < 30; ++i) body += std::string(48, 'b') + "\r\n";
  writeFile(dir.file("REPLY.TXT"), body);

  // The first reply (about 1600 bytes) reaches the disk for 500 bytes only; the log's header,
  // the progress record's start record and its first point, written before it, fit.
  auto files = std::make_shared<tarven::testing::FaultFileSystem>();
  files->cutWrite(4, 500);
  tarven::HostServices host = steppingHost();
  host.files = files;
  RunOutcome run = runInProcess(dir.path(), "", host);

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), earlier);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + logBlock(probableFatal(61), "FIRST ONE", ""));
  EXPECT_TRUE(endsWith(run.console, recoveringLines(probableFatal(61), "FIRST ONE") + kKept + "\n"))
      << run.console;
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), input);
}

TEST(FailureResponse, AHeldFileThatCannotBeWrittenLeavesTheInput) {
  // The reply text becomes a directory after the first reply: the second reply text cannot be
  // opened (75, logged and reported as probably fatal), and the held file cannot be made beside the input, where a
  // directory of its name stands, so the input stays where it is.
  ScratchDir dir;
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  std::filesystem::create_directory(dir.file("DATA"));
  std::filesystem::create_directory(dir.file("DATA/MSG.HLD"));
  writeFile(dir.file("DATA/MSG.IN"),
            boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one"));
  const std::string text = dir.file("DATA/MSG.TXT");
  RunOutcome run = runInProcess(dir.path(), "/XDATA\\MSG", steppingHost(2, [text] {
                                  std::filesystem::remove(text);
                                  std::filesystem::create_directory(text);
                                }));

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header() + first + "\r\n" + kSeparator +
                logBlock(probableFatal(75), "SECOND ONE", first + kPadding, ""));
  EXPECT_TRUE(endsWith(run.console, recoveringLines(probableFatal(75), "SECOND ONE")))
      << run.console;
  EXPECT_EQ(readFile(dir.file("DATA/MSG.IN")),
            boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one"));
}

}  // namespace
