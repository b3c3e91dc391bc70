// Nothing doubled, with the built program: a batch of 20 000 messages killed with SIGKILL at
// random moments and rerun after each kill until it is done has every message answered and
// logged exactly once; SIGTERM and SIGHUP stop a run at the next message boundary with exit
// status 0, a last status row that says the run stopped, and the input kept, and the next run
// completes it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tarven::testing {
namespace {

constexpr int kMessages = 20000;

struct Batch {
  std::string input;
  std::vector<std::string> subjects;
};

Batch makeBatch() {
  Batch batch;
  for (int i = 0; i < kMessages; ++i) {
    std::string subject = "MESSAGE " + std::to_string(i);
    batch.input += messageText("CALL" + std::to_string(i % 89), "HOME.AREA", subject);
    batch.subjects.push_back(subject);
  }
  return batch;
}

void prepare(const std::string& dir, const Batch& batch) {
  std::filesystem::create_directory(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  writeFile(dir + "/REPLY.TXT", "Thanks for your message.\r\nThe station is unattended.\r\n");
  writeFile(dir + "/REPLY.IN", batch.input);
}

// The size of the file at `path`; 0 when it is not there.
std::int64_t sizeOrZero(const std::string& path) {
  std::error_code missing;
  auto size = std::filesystem::file_size(path, missing);
  return missing ? 0 : static_cast<std::int64_t>(size);
}

// Checks that the reply file and the log hold every message of the batch exactly once, in
// order, and nothing else.
void expectEachOnce(const std::string& dir, const Batch& batch) {
  ReplyFileReading replies = readReplies(readFileOr(dir + "/REPLY.OUT"));
  EXPECT_EQ(replies.problem, "");
  EXPECT_EQ(replies.subjects, batch.subjects);
  std::vector<std::string> logged;
  std::string log = readFileOr(dir + "/TARVEN.LOG");
  for (std::size_t at = 0; (at = log.find("@HOME.AREA ", at)) != std::string::npos; ++at) {
    std::size_t subject = at + 11;
    logged.push_back(log.substr(subject, log.find(" ** OK **", subject) - subject));
  }
  EXPECT_EQ(logged, batch.subjects);
  EXPECT_FALSE(exists(dir + "/REPLY.IN"));
  EXPECT_FALSE(exists(dir + "/REPLY.PRG"));
}

TEST(ResumeAfterKill, ABatchKilledAtRandomMomentsIsAnsweredExactlyOnce) {
  ScratchDir scratch;
  const Batch batch = makeBatch();
  const std::string dir = scratch.file("station");
  prepare(dir, batch);
  // What the reply file holds once a whole run of the batch is done, on a copy. Each kill then
  // falls at a random point of what is still to be written, counted in reply bytes: the run is
  // killed once its reply file has grown past that point. However fast or slow the machine,
  // every kill finds a run under way and every killed run gets further than the one before.
  const std::string timing = scratch.file("timing");
  prepare(timing, batch);
  ChildOutcome whole = runChild(timing);
  ASSERT_EQ(whole.exitStatus, 0) << whole.output.substr(0, 2000);
  const std::int64_t total = sizeOrZero(timing + "/REPLY.OUT");
  std::filesystem::remove_all(timing);
  std::mt19937 random(20261225u);
  std::uniform_real_distribution<double> fraction(0.0, 0.9);
  int kills = 0;
  int runs = 0;
  while (exists(dir + "/REPLY.IN") && runs < 400) {
    ++runs;
    const std::int64_t written = sizeOrZero(dir + "/REPLY.OUT");
    const std::int64_t left = total - written;
    const auto killPast = written + static_cast<std::int64_t>(fraction(random) * double(left));
    RunningChild child(dir, {});
    if (left > 0) {
      while (!child.finished() && sizeOrZero(dir + "/REPLY.OUT") <= killPast) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      if (!child.finished()) {
        child.killNow();
        ++kills;
      }
    }
    ChildOutcome outcome = child.wait();
    ASSERT_TRUE(outcome.exitStatus == 0 || outcome.exitStatus == 128 + SIGKILL)
        << outcome.output.substr(0, 2000);
  }
  std::cout << "[resume] a whole run " << whole.seconds * 1000 << " ms; " << runs << " runs, "
            << kills << " of them killed\n";
  ASSERT_FALSE(exists(dir + "/REPLY.IN")) << "not done after " << runs << " runs";
  EXPECT_GT(kills, 1);
  expectEachOnce(dir, batch);
}

// A run stops for a signal at the first message boundary at which it asks for one, and it asks
// at every 32nd: so no more than this many replies are finished after the signal.
constexpr std::size_t kMostRepliesAfterTheSignal = 32;

// How many whole replies `text` holds.
std::size_t wholeReplies(const std::string& text) {
  const std::string close = "\r\n\r\n" + std::string(kIdentificationLine) + "\r\n\r\n/EX\r\n";
  std::size_t count = 0;
  for (std::size_t at = text.find(close); at != std::string::npos; at = text.find(close, at + 1)) {
    ++count;
  }
  return count;
}

struct Stopped {
  ChildOutcome outcome;
  std::size_t answeredAtSignal = 0;  // the whole replies in the reply file when it was sent
};

// Starts a run on the station `dir` and, once its first replies are out, holds it still with
// SIGSTOP, counts its whole replies, sends it `signal` and lets it go on. The waits for the
// run are watchdogs: a run that does not get on is killed and the test fails.
Stopped stopMidway(const std::string& dir, int signal) {
  RunningChild child(dir, {});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exists(dir + "/REPLY.OUT") && !child.finished() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(child.finished()) << "the run ended before the signal";
  kill(child.pid(), SIGSTOP);
  while (!isStopped(child.pid()) && !child.finished() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Stopped stopped;
  stopped.answeredAtSignal = wholeReplies(readFileOr(dir + "/REPLY.OUT"));
  kill(child.pid(), signal);
  kill(child.pid(), SIGCONT);
  stopped.outcome = child.wait();
  std::cout << "[resume] " << stopped.answeredAtSignal << " replies when the signal came, "
            << wholeReplies(readFileOr(dir + "/REPLY.OUT")) << " when the run stopped\n";
  return stopped;
}

TEST(ResumeAfterKill, SigtermAndSighupStopAtAMessageBoundary) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGHUP");
    ScratchDir scratch;
    const Batch batch = makeBatch();
    const std::string dir = scratch.file("station");
    prepare(dir, batch);
    Stopped signalled = stopMidway(dir, signal);
    const ChildOutcome& stopped = signalled.outcome;

    EXPECT_EQ(stopped.exitStatus, 0) << stopped.output.substr(0, 2000);
    // The last line is the stopped row, in place of "processing ended".
    std::size_t lastLine = stopped.output.rfind('\n', stopped.output.size() - 2);
    EXPECT_EQ(stopped.output.substr(lastLine + 1),
              "SRV>:Tarven   V2.12B processing stopped, the rest stays for the next run\n")
        << stopped.output.substr(lastLine + 1);
    EXPECT_EQ(readFile(dir + "/REPLY.IN"), batch.input);
    ReplyFileReading partial = readReplies(readFile(dir + "/REPLY.OUT"));
    EXPECT_EQ(partial.problem, "");
    // It stopped at one of the next boundaries: the reply it was writing finished, and at most
    // a few more.
    EXPECT_GE(partial.replies.size(), signalled.answeredAtSignal);
    EXPECT_LE(partial.replies.size(), signalled.answeredAtSignal + kMostRepliesAfterTheSignal)
        << "the run went on past the boundaries after the signal";

    ChildOutcome rerun = runChild(dir);
    EXPECT_EQ(rerun.exitStatus, 0);
    expectEachOnce(dir, batch);
  }
}

// A record reached through a symbolic link, even one of the user's own, is no record: the
// rerun answers the whole input again, and leaves the file the link led to alone.
TEST(ResumeAfterKill, ARecordReachedThroughALinkIsNotBelieved) {
  ScratchDir scratch;
  const Batch batch = makeBatch();
  const std::string dir = scratch.file("station");
  prepare(dir, batch);
  ChildOutcome stopped = stopMidway(dir, SIGTERM).outcome;
  ASSERT_EQ(stopped.exitStatus, 0);
  std::vector<std::string> expected = readReplies(readFile(dir + "/REPLY.OUT")).subjects;
  ASSERT_FALSE(expected.empty());
  std::filesystem::rename(dir + "/REPLY.PRG", dir + "/KEPT.PRG");
  std::filesystem::create_symlink("KEPT.PRG", dir + "/REPLY.PRG");
  const std::string kept = readFile(dir + "/KEPT.PRG");

  ChildOutcome rerun = runChild(dir);
  EXPECT_EQ(rerun.exitStatus, 0);
  expected.insert(expected.end(), batch.subjects.begin(), batch.subjects.end());
  EXPECT_EQ(readReplies(readFileOr(dir + "/REPLY.OUT")).subjects, expected);
  EXPECT_FALSE(exists(dir + "/REPLY.IN"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir + "/REPLY.PRG"));
  EXPECT_EQ(readFile(dir + "/KEPT.PRG"), kept);
}

}  // namespace
}  // namespace tarven::testing
