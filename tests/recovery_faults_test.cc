// The faults a plain run recovers from through its records, in this process on every host: a
// full disk at a log entry holds only what is unanswered, a kill between the hold and the
// input's deletion holds nothing twice, a log left empty gets its header, and a progress record
// that outlived its input never applies to a new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "host/host_services.h"
#include "reply_texts.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

const std::string kFirst = boardMessage("CALLA", "FIRST");
const std::string kSecond = boardMessage("CALLB", "SECOND");
const std::string kThird = boardMessage("CALLC", "THIRD");

void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), "Thanks.\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

HostServices faulty(const std::shared_ptr<FaultFileSystem>& files) {
  HostServices host = steppingHost();
  host.files = files;
  return host;
}

std::vector<std::string> subjectsIn(const ScratchDir& dir) {
  ReplyFileReading reading = readReplies(readFileOr(dir.file("REPLY.OUT")));
  EXPECT_EQ(reading.problem, "");
  return reading.subjects;
}

// The writes of a run on a new station: the log's header (1), the progress record's start
// record (2) and first point (3), then the first message's reply, its log entry and the record's
// point after it, then the second message's reply.
constexpr int kFirstEntryWrite = 5;
constexpr int kSecondReplyWrite = 7;

// The reply to the first message is whole in the reply file when the disk fills at its log
// entry: the held file gets the messages after it only, so handing it back answers none twice.
TEST(RecoveryFaults, AFullDiskAtALogEntryHoldsOnlyTheMessagesAfterItsReply) {
  ScratchDir dir;
  station(dir, kFirst + kSecond + kThird);
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::write, kFirstEntryWrite, HostError::diskFull);
  RunOutcome run = runInProcess(dir.path(), "", faulty(files));

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(subjectsIn(dir), std::vector<std::string>{"FIRST"});
  EXPECT_EQ(readFileOr(dir.file("REPLY.HLD")), kSecond + kThird);
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));

  // Handed back, the held messages are answered, each once.
  std::filesystem::rename(dir.file("REPLY.HLD"), dir.file("REPLY.IN"));
  EXPECT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);
  EXPECT_EQ(subjectsIn(dir), (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
}

// A kill after the held file was written and synced, before the input was deleted, leaves the
// input and its record: here the input's deletion fails, and so does every truncation (the
// take-back of the held file), which leaves the files as such a kill does. The next run finds
// the rest held and only deletes the input: nothing is held twice and no held message is
// answered.
TEST(RecoveryFaults, AKillBetweenTheHoldAndTheInputsDeletionHoldsNothingTwice) {
  ScratchDir dir;
  const std::string input = kFirst + kSecond + kThird;
  station(dir, input);
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::write, kSecondReplyWrite, HostError::diskFull);
  files->failAt(FileOperation::remove, 1, HostError::mediaError, true);
  files->failAt(FileOperation::truncate, 1, HostError::mediaError, true);
  runInProcess(dir.path(), "", faulty(files));
  const std::string held = kSecond + kThird;
  ASSERT_EQ(readFile(dir.file("REPLY.HLD")), held);
  ASSERT_EQ(readFile(dir.file("REPLY.IN")), input);
  ASSERT_TRUE(exists(dir.file("REPLY.PRG")));

  RunOutcome rerun = runInProcess(dir.path(), "", steppingHost());
  EXPECT_EQ(rerun.status, 0) << rerun.console;
  EXPECT_EQ(readFile(dir.file("REPLY.HLD")), held);
  EXPECT_EQ(subjectsIn(dir), std::vector<std::string>{"FIRST"});
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
}

// A disk full as the log is made leaves it empty: the next run writes its header before the
// first entry, as into a new log.
TEST(RecoveryFaults, ALogLeftEmptyGetsItsHeader) {
  ScratchDir dir;
  station(dir, kFirst);
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::write, 1, HostError::diskFull);
  runInProcess(dir.path(), "", faulty(files));
  ASSERT_EQ(readFileOr(dir.file("TARVEN.LOG"), "(none)"), "");

  EXPECT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);
  const std::string log = readFile(dir.file("TARVEN.LOG"));
  EXPECT_EQ(log.rfind("SP MYSTN < MYSTN\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n", 0), 0U) << log;
  EXPECT_NE(log.find("CALLA FIRST ** OK **"), std::string::npos) << log;
  EXPECT_EQ(subjectsIn(dir), std::vector<std::string>{"FIRST"});
}

// A record left after its input went (its removal failed here, as a kill right after the
// input's deletion leaves it): marked finished, it applies to no input, not even one of the
// same bytes on any file; and a run that finds no input removes it.
TEST(RecoveryFaults, ARecordThatOutlivedItsInputNeverAppliesAndGoesWithTheNextRun) {
  ScratchDir dir;
  station(dir, kFirst + kSecond);
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::remove, 2, HostError::accessDenied);  // the input's, then its
                                                                     // record's
  ASSERT_EQ(runInProcess(dir.path(), "", faulty(files)).status, 0);
  ASSERT_FALSE(exists(dir.file("REPLY.IN")));
  ASSERT_TRUE(exists(dir.file("REPLY.PRG")));

  writeFile(dir.file("REPLY.IN"), kFirst + kSecond);
  EXPECT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);
  EXPECT_EQ(subjectsIn(dir), (std::vector<std::string>{"FIRST", "SECOND", "FIRST", "SECOND"}));

  files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::remove, 2, HostError::accessDenied);
  writeFile(dir.file("REPLY.IN"), kThird);
  ASSERT_EQ(runInProcess(dir.path(), "", faulty(files)).status, 0);
  ASSERT_TRUE(exists(dir.file("REPLY.PRG")));
  EXPECT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);  // nothing to answer
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
}

}  // namespace
}  // namespace tarven::testing
