// The low-memory ending: with less than 10000 bytes free after "processing begun", the run
// answers nothing, logs and echoes why, and ends through the termination sequence, keeping the
// input for a run with more memory (the bell on a terminal is in low_memory_posix_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "host/host_services.h"
#include "low_memory_station.h"
#include "run_in_process.h"
#include "test_support.h"

namespace {

using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::hostWithFreeMemory;
using tarven::testing::readFile;
using tarven::testing::runInProcess;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::station;

// Two runs in this process differ by a single byte of reported free memory, which pins the limit:
// 9999 aborts, 10000 goes on to answer. The station's files are set up before each run, and
// console, log and directory are checked after it. This entry is expected twice in the aborted
// run, once on the console behind "SRV>:" and once in the log.
const std::string kAbortEntry =
    "*** TARVEN aborted, not enough memory available try re-booting system";

TEST(LowMemory, BelowTenThousandBytesTheRunLogsWhyAndKeepsTheInput) {
  ScratchDir dir;
  station(dir);
  const std::string input = readFile(dir.file("REPLY.IN"));
  RunOutcome run = runInProcess(dir.path(), "", hostWithFreeMemory(9999));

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
  EXPECT_EQ(readFile(dir.file("REPLY.IN")), input);
  EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));

  // With memory enough, the next run answers the batch.
  RunOutcome rerun = runInProcess(dir.path(), "", hostWithFreeMemory(10000));
  EXPECT_EQ(rerun.status, 0);
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_NE(readFile(dir.file("REPLY.OUT")).find("Subject of Msg. HELLO"), std::string::npos);
}

TEST(LowMemory, TenThousandBytesAreEnough) {
  ScratchDir dir;
  station(dir);
  RunOutcome run = runInProcess(dir.path(), "", hostWithFreeMemory(10000));

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.console.find("Insufficient"), std::string::npos) << run.console;
  // A reply carrying the message's subject proves that the batch was really processed.
  EXPECT_NE(readFile(dir.file("REPLY.OUT")).find("Subject of Msg. HELLO"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")).find("aborted"), std::string::npos);
}

}  // namespace
