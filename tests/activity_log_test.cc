// The activity log "TARVEN.LOG" over whole runs: its header, one entry and separator per
// reply, the echo of each entry on the status row, removal of a header-only log, an existing
// log never emptied (activity_log_posix_test.cc: logs the user cannot read or write, and the
// files flushed to disk before the input is deleted).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_in_process.h"
#include "test_support.h"

namespace {

using tarven::testing::boardMessage;
using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::okEntry;
using tarven::testing::readFile;
using tarven::testing::runInProcess;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::steppingHost;
using tarven::testing::writeFile;

const std::string kSeparator = std::string(66, '-') + "\r\n";

// The length is 43 bytes plus twice the sign's: 53 for a sign of five letters. The time is fixed,
// so these tests rely on the stepping host's clock giving it.
std::string header(const std::string& sign) {
  return "SP " + sign + " < " + sign + "\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n";
}

// Writes the input afresh, so a test with two runs calls it before each: a run deletes REPLY.IN.
void station(const ScratchDir& dir, const std::string& input, const std::string& sign = "MYSTN") {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = " + sign + "\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

TEST(ActivityLog, FirstRunWritesTheHeaderThenEachEntryWithItsSeparatorAndEchoesIt) {
  ScratchDir dir;
  std::string longSubject = "A SUBJECT LONG ENOUGH TO BE CUT ON THE STATUS ROW";
  station(dir, boardMessage("CALLA", "first one") + boardMessage("CALLB", longSubject));
  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  std::string first = okEntry(2, "CALLA", "FIRST ONE");
  std::string second = okEntry(3, "CALLB", longSubject);
  // Guards the echo check below: with an entry of 74 characters or fewer, substr would return it
  // whole and no cut would be tested.
  ASSERT_GT(second.size(), 74u);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header("MYSTN") + first + "\r\n" + kSeparator + second + "\r\n" + kSeparator);
  // Each echo is "SRV>:" and the first 74 characters of the entry padded with 40 spaces.
  EXPECT_NE(run.console.find("\nSRV>:" + first + "\nSRV>:" + second.substr(0, 74) + "\n"),
            std::string::npos)
      << run.console;
}

TEST(ActivityLog, LaterRunAppendsToTheLogWithoutASecondHeader) {
  ScratchDir dir;
  station(dir, boardMessage("CALLA", "first one"));
  runInProcess(dir.path(), "", steppingHost());
  // Kept as bytes, so that the final comparison shows both that the earlier entry is untouched and
  // that nothing but the new entry and its separator follows it.
  std::string afterFirstRun = readFile(dir.file("TARVEN.LOG"));

  station(dir, boardMessage("CALLB", "second one"));
  RunOutcome run = runInProcess(dir.path(), "", steppingHost());

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            afterFirstRun + okEntry(1, "CALLB", "SECOND ONE") + "\r\n" + kSeparator);
}

// A log a power cut tore as it was made (its header left as zeros of its size, or cut short)
// is emptied and given its header: the entries go after a whole header, never after the tear.
TEST(ActivityLog, ALogTornAsItWasMadeGetsItsHeaderAgain) {
  const std::vector<std::string> torn = {std::string(header("MYSTN").size(), '\0'),
                                         header("MYSTN").substr(0, 13),
                                         std::string(40, '\0') + "tail"};
  for (const std::string& log : torn) {
    ScratchDir dir;
    station(dir, boardMessage("CALLA", "first one"));
    writeFile(dir.file("TARVEN.LOG"), log);
    RunOutcome run = runInProcess(dir.path(), "", steppingHost());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
              header("MYSTN") + okEntry(2, "CALLA", "FIRST ONE") + "\r\n" + kSeparator);
  }
  // A short log that is not the start of a header is kept, as any other log is.
  ScratchDir dir;
  station(dir, boardMessage("CALLA", "first one"));
  writeFile(dir.file("TARVEN.LOG"), "not a header\r\n");
  EXPECT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            "not a header\r\n" + okEntry(1, "CALLA", "FIRST ONE") + "\r\n" + kSeparator);
}

TEST(ActivityLog, HeaderOnlyLogIsRemovedUnlessTheSignMakesIt60BytesOrMore) {
  struct Case {
    std::string sign;
    bool stays;
  };
  // With 43 bytes plus twice the sign, eight letters give 59 and nine give 61. A header's length
  // is odd, so 60 itself cannot be reached here; the next test covers it with a log made by hand.
  const Case cases[] = {{"MYSTN", false}, {"ABCDEFGH", false}, {"ABCDEFGHI", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    ScratchDir dir;
    // Neither line opens a message, so the run logs no entry and the header is all the log holds.
    station(dir, "no header in here\r\nnor here\r\n", c.sign);
    RunOutcome run = runInProcess(dir.path(), "", steppingHost());

    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    // Stops the test on a mismatch, before the log is read below.
    ASSERT_EQ(exists(dir.file("TARVEN.LOG")), c.stays);
    if (c.stays) {
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), header(c.sign));
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")).size(), 61u);
    }
  }
}

TEST(ActivityLog, ExistingLogIsRemovedOnlyBelow60Bytes) {
  // The two sizes on either side of the limit: 59 is removed, 60 stays.
  for (std::size_t size : {59u, 60u}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    station(dir, "no header in here\r\n");
    // Filler that looks like no header, so the outcome rests on the size alone. The 60-byte log
    // must also come back without a header added to it.
    std::string earlier(size, 'x');
    writeFile(dir.file("TARVEN.LOG"), earlier);
    RunOutcome run = runInProcess(dir.path(), "", steppingHost());

    EXPECT_EQ(run.status, 0);
    if (size < 60) {
      EXPECT_FALSE(exists(dir.file("TARVEN.LOG")));
    } else {
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), earlier);
    }
  }
}

}  // namespace
