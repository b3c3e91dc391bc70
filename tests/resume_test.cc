// A rerun after a kill goes on where the killed run stopped, through the run sequence in this
// process: a "kill" is an exception that no part of the run catches, thrown by the clock right
// after a reply was written and before its log entry, so the files are left as a kill there
// leaves them. The boot stamp and the stop requests are the test's.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "host/boot_stamp.h"
#include "host/console_device.h"
#include "reply_texts.h"
#include "run/run_sequence.h"
#include "run/station_check.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

struct Killed {};

// The host's own boot stamp, so that the station check judges the records as a run would;
// another boot is one long before it.
const std::uint64_t kBoot = readBootStamp();
const std::uint64_t kOtherBoot = kBoot - 100000;

std::string batch(const std::string& word, int from, int to) {
  std::string input;
  for (int n = from; n <= to; ++n) {
    input += boardMessage("CALL" + std::to_string(n), word + " " + std::to_string(n));
  }
  return input;
}

void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), "Thanks.\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

HostServices hostOf(std::uint64_t boot, int hookAt = 0, std::function<void()> hook = {}) {
  HostServices host = steppingHost(hookAt, std::move(hook));
  host.bootStamp = [boot] { return boot; };
  return host;
}

// A run killed at clock reading `at`: with a log to be created, reading 1 is its header and
// reading n + 1 stamps the nth reply, once that reply is written.
void killedRun(const ScratchDir& dir, int at) {
  HostServices host = hostOf(kBoot, at, [] { throw Killed{}; });
  host.station = dir.path();
  std::FILE* capture = captureFile();
  {
    ConsoleDevice device(fileno(capture));
    EXPECT_THROW(runOnce("", host, device), Killed);
  }
  std::fclose(capture);
}

// How often each subject was answered, and how often it was logged.
struct Tally {
  std::map<std::string, int> replies;
  std::map<std::string, int> entries;
};

Tally tallyOf(const ScratchDir& dir) {
  Tally tally;
  ReplyFileReading reading = readReplies(readFileOr(dir.file("REPLY.OUT")));
  EXPECT_EQ(reading.problem, "");
  for (const std::string& subject : reading.subjects) ++tally.replies[subject];
  std::string log = readFileOr(dir.file("TARVEN.LOG"));
  for (std::size_t at = 0; (at = log.find("  CALL", at)) != std::string::npos; ++at) {
    std::size_t subject = log.find(' ', at + 2) + 1;
    std::size_t end = log.find(" ** OK **", subject);
    ++tally.entries[log.substr(subject, end - subject)];
  }
  return tally;
}

std::map<std::string, int> each(const std::string& word, int from, int to, int times = 1) {
  std::map<std::string, int> counts;
  for (int n = from; n <= to; ++n) counts[word + " " + std::to_string(n)] = times;
  return counts;
}

// The station check's findings, in this process.
std::string checkOf(const ScratchDir& dir) {
  std::FILE* out = captureFile();
  {
    NativeFileSystem files;
    EXPECT_EQ(files.openStation(dir.path()), HostError::none);
    checkStation("", files, out, out);
  }
  std::string findings = contentOf(out);
  std::fclose(out);
  return findings;
}

// A rerun in boot `boot` that ends the batch: every one of its five messages answered and
// logged once, the input and its record gone.
void rerunToTheEnd(const ScratchDir& dir, std::uint64_t boot) {
  RunOutcome rerun = runInProcess(dir.path(), "", hostOf(boot));
  EXPECT_EQ(rerun.status, 0);
  Tally tally = tallyOf(dir);
  EXPECT_EQ(tally.replies, each("SUBJECT", 1, 5));
  EXPECT_EQ(tally.entries, each("SUBJECT", 1, 5));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
}

TEST(Resume, AKilledRunIsResumedAndEveryMessageAnsweredAndLoggedOnce) {
  ScratchDir dir;
  station(dir, batch("subject", 1, 5));
  killedRun(dir, 4);  // the third reply is written, its entry is not
  EXPECT_TRUE(exists(dir.file("REPLY.PRG")));
  EXPECT_EQ(tallyOf(dir).replies, each("SUBJECT", 1, 3));
  // The record was last written after the first message: the second's reply and entry and the
  // third's reply went to the files unrecorded.
  EXPECT_NE(checkOf(dir).find("\nprogress record: REPLY.PRG, an interrupted run last recorded byte " +
                              std::to_string(batch("subject", 1, 1).size()) +
                              " of REPLY.IN, after 1 message: the next run goes on from there, "
                              "past the messages it finds answered after it\n"),
            std::string::npos)
      << checkOf(dir);

  rerunToTheEnd(dir, kBoot);
}

// The run writes its record after some messages only, so a kill can leave several answered
// messages after it: the rerun finds them in the reply file and the log and answers each
// message once, whichever reply the kill came after, and the reply file ends as an unkilled
// run leaves it. A reply file and a log that end in an end-of-file mark take the first reply
// and entry over the mark (a record after it then): found all the same.
TEST(Resume, MessagesAnsweredAfterTheLastRecordAreFoundInTheFiles) {
  const std::string text = std::string(300, 'r') + "\r\n";
  struct Start {
    std::string name;
    std::string replies;  // what REPLY.OUT and TARVEN.LOG hold before the run
    std::string log;
  };
  const std::vector<Start> starts = {
      {"no reply file yet", "", ""},
      {"files ending in an end-of-file mark",
       "SP OLD < MYSTN\r\nRE: Msg. to ALL\r\nSubject of Msg. OLD\r\nold\r\n/EX\r\n\x1A",
       "SP MYSTN < MYSTN\r\nTARVEN log >01-01-2027 10:00:00\r\n\r\n\x1A"},
  };
  constexpr int kMessages = 12;
  auto prepare = [&](const ScratchDir& dir, const Start& start) {
    station(dir, batch("subject", 1, kMessages));
    writeFile(dir.file("REPLY.TXT"), text);
    if (!start.replies.empty()) writeFile(dir.file("REPLY.OUT"), start.replies);
    if (!start.log.empty()) writeFile(dir.file("TARVEN.LOG"), start.log);
  };
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    ScratchDir unkilled;
    prepare(unkilled, start);
    ASSERT_EQ(runInProcess(unkilled.path(), "", hostOf(kBoot)).status, 0);
    const std::string replies = readFile(unkilled.file("REPLY.OUT"));
    for (int reply = 1; reply <= kMessages; ++reply) {
      SCOPED_TRACE("killed after reply " + std::to_string(reply));
      ScratchDir dir;
      prepare(dir, start);
      killedRun(dir, start.log.empty() ? reply + 1 : reply);  // a new log's header reads first
      RunOutcome rerun = runInProcess(dir.path(), "", hostOf(kBoot));
      EXPECT_EQ(rerun.status, 0);
      EXPECT_TRUE(readFile(dir.file("REPLY.OUT")) == replies);  // too long to show
      EXPECT_EQ(tallyOf(dir).entries, each("SUBJECT", 1, kMessages));
      EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    }
  }
}

// Replies taken away from the reply file between a kill and the rerun (a board that imports
// it then): the log tells which messages after the record had theirs written, and only the
// message the kill came in, logged not yet, is answered again.
TEST(Resume, RepliesTakenAwayAfterAKillAreToldByTheLog) {
  ScratchDir dir;
  station(dir, batch("subject", 1, 12));
  writeFile(dir.file("REPLY.TXT"), std::string(300, 'r') + "\r\n");
  killedRun(dir, 8);  // the seventh reply is written, its entry is not
  writeFile(dir.file("REPLY.OUT"), "");
  RunOutcome rerun = runInProcess(dir.path(), "", hostOf(kBoot));
  EXPECT_EQ(rerun.status, 0);
  Tally tally = tallyOf(dir);
  EXPECT_EQ(tally.replies, each("SUBJECT", 7, 12));
  EXPECT_EQ(tally.entries, each("SUBJECT", 1, 12));
}

// The record applies to the same input only, and, unflushed, within the same boot only. In
// another boot (after a power cut) the replies and entries the killed run wrote after the batch
// began go, and the whole input is answered again, each message once; an input changed under
// the record is another batch, and nothing is taken back (twice rather than not at all).
TEST(Resume, ARecordIsBelievedForTheSameInputInTheSameBootOnly) {
  struct Case {
    std::string name;
    std::function<void(const ScratchDir&)> between;  // done between the kill and the rerun
    std::uint64_t rerunBoot;
    std::map<std::string, int> replies;
  };
  auto merged = [](std::map<std::string, int> a, const std::map<std::string, int>& b) {
    for (const auto& [subject, count] : b) a[subject] += count;
    return a;
  };
  const std::vector<Case> cases = {
      {"another boot", {}, kOtherBoot, each("SUBJECT", 1, 5)},
      {"the input grown by one message",
       [](const ScratchDir& dir) {
         writeFile(dir.file("REPLY.IN"), batch("subject", 1, 5) + batch("subject", 6, 6));
       },
       kBoot, each("SUBJECT", 1, 6)},
      {"the input rewritten in place with other messages of the same size",
       [](const ScratchDir& dir) { writeFile(dir.file("REPLY.IN"), batch("changed", 1, 5)); },
       kBoot, merged(each("SUBJECT", 1, 3), each("CHANGED", 1, 5))},
      {"the input shorter than recorded",
       [](const ScratchDir& dir) { writeFile(dir.file("REPLY.IN"), batch("subject", 1, 4)); },
       kBoot, merged(each("SUBJECT", 1, 3), each("SUBJECT", 1, 4))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    station(dir, batch("subject", 1, 5));
    killedRun(dir, 4);
    if (c.between) c.between(dir);
    RunOutcome rerun = runInProcess(dir.path(), "", hostOf(c.rerunBoot));
    EXPECT_EQ(rerun.status, 0);
    EXPECT_EQ(tallyOf(dir).replies, c.replies);
    if (c.rerunBoot == kOtherBoot) {
      EXPECT_EQ(tallyOf(dir).entries, c.replies);
    }
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
  }
}

// A record that cannot be written (the disk is full at the rerun's first point) is given up:
// the run goes on from where the record it read says, answers every message once, and leaves
// no record file behind.
TEST(Resume, ARecordThatCannotBeWrittenIsGivenUpAndTheRunGoesOn) {
  ScratchDir dir;
  station(dir, batch("subject", 1, 5));
  killedRun(dir, 4);
  ASSERT_TRUE(exists(dir.file("REPLY.PRG")));
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::write, 1, HostError::diskFull);  // the record's first point
  HostServices host = hostOf(kBoot);
  host.files = files;
  RunOutcome rerun = runInProcess(dir.path(), "", host);

  EXPECT_EQ(rerun.status, 0) << rerun.console;
  EXPECT_EQ(tallyOf(dir).replies, each("SUBJECT", 1, 5));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
}

// A stop asked for between messages ends the run there, with status 0 and a status row that
// says it stopped; the input stays, and its record, flushed, is believed even after a restart.
TEST(Resume, AStopAskedForEndsAtAMessageBoundaryAndTheNextRunGoesOn) {
  ScratchDir dir;
  std::string input = batch("subject", 1, 5);
  station(dir, input);
  HostServices host = hostOf(kBoot);
  auto asked = std::make_shared<int>(0);
  host.stopRequested = [asked] { return ++*asked == 3; };  // before the third message
  RunOutcome stopped = runInProcess(dir.path(), "", host);

  EXPECT_EQ(stopped.status, 0);
  EXPECT_TRUE(
      endsWith(stopped.console,
               "SRV>:Tarven   V2.12B processing stopped, the rest stays for the next run\n"))
      << stopped.console;
  EXPECT_EQ(readFile(dir.file("REPLY.IN")), input);
  Tally first = tallyOf(dir);
  EXPECT_EQ(first.replies, each("SUBJECT", 1, 2));
  EXPECT_EQ(first.entries, each("SUBJECT", 1, 2));

  rerunToTheEnd(dir, kOtherBoot);
}

}  // namespace
}  // namespace tarven::testing
