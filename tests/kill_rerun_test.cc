// Killed at random moments: the built program works through batches of thousands of messages
// and is killed with SIGKILL hundreds of times at random delays, each time rerun on what it
// left. After every kill the reply file holds complete replies, the batch's in order, each
// once (a rerun goes on after the last message the killed run finished), and at most one reply
// cut short at its end, which the next run must take away before it writes; the log likewise;
// the input file is gone only once its last message has its reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tarven::testing {
namespace {

constexpr std::string_view kSign = "MYSTN";
constexpr std::size_t kBatchSize = 3000;
constexpr int kKills = 300;
const std::string kSeparator(66, '-');

// A station's reply text: short replies, or replies of some kilobytes, most of which cross a
// page boundary of the reply file as they are written.
struct Station {
  std::vector<std::string> body;
};

Station shortReplies() { return {{"Thanks for your message.", "The station is unattended."}}; }

Station longReplies() {
  Station station;
  for (int i = 0; i < 40; ++i) {
    station.body.push_back("Line " + std::to_string(i) +
                           " of a long notice: the station is unattended this week.");
  }
  return station;
}

struct Batch {
  std::vector<std::string> subjects;
  std::vector<std::string> senders;
  std::string input;
};

Batch makeBatch(int number) {
  Batch batch;
  for (std::size_t i = 0; i < kBatchSize; ++i) {
    std::string subject = "BATCH " + std::to_string(number) + " MESSAGE " + std::to_string(i);
    std::string call = "CALL" + std::to_string(i % 97);
    batch.input += messageText(call, "HOME.AREA", subject);
    batch.subjects.push_back(subject);
    batch.senders.push_back(call + "@HOME.AREA");
  }
  return batch;
}

// Whether the shorter of the two texts begins the longer one, clock texts aside. Both are cut
// to the same length before the clock texts are masked, so that a text cut short in the middle
// of a number is masked the same way on both sides.
bool sameUpToClock(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  return maskClockTexts(a.substr(0, n)) == maskClockTexts(b.substr(0, n));
}

std::string readFrom(const std::string& path, std::size_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  in.seekg(static_cast<std::streamoff>(offset));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the files held after the runs checked so far.
struct Checked {
  std::size_t replyBytes = 0;  // up to the end of the last complete reply
  std::size_t logBytes = 0;    // up to the end of the last complete entry
  std::size_t replies = 0;
  std::size_t batchReplies = 0;  // of the current batch: its first messages, each once
  std::size_t batchEntries = 0;
  std::string tornReply;  // the start of a reply a kill cut short, after replyBytes
  std::string tornEntry;  // the start of an entry a kill cut short, after logBytes
  int tornReplies = 0;    // kills that cut a reply short
  int tornEntries = 0;    // kills that cut a log entry short
};

// Checks what one run added; returns how many of the batch's messages have their reply now, or
// nothing (after reporting) when a promise was broken.
std::optional<std::size_t> checkRun(const std::string& dir, const Station& station,
                                    const Batch& batch, Checked& checked,
                                    const std::string& where) {
  // The reply file: the batch's replies in order, each once, this run's going on after the
  // last one before; a kill may cut the last one short, but the next run must not write after
  // that.
  std::string added = readFrom(dir + "/REPLY.OUT", checked.replyBytes);
  const std::size_t next = std::min(checked.batchReplies, kBatchSize - 1);
  const std::string firstReply =
      replyText(batch.senders[next], kSign, batch.subjects[next], station.body);
  bool stillTorn = false;
  if (!checked.tornReply.empty() && added.rfind(checked.tornReply, 0) == 0) {
    std::string_view after = std::string_view(added).substr(checked.tornReply.size());
    if (after.empty()) {
      stillTorn = true;  // this run was killed before it could take the fragment away
    } else if (after == std::string_view(firstReply).substr(0, after.size()) ||
               after.substr(0, firstReply.size()) == firstReply) {
      ADD_FAILURE() << where << "a kill cut a reply short at byte " << checked.replyBytes << " ("
                    << checked.tornReply.size() << " of its bytes written), and the next run "
                    << "wrote its replies after that fragment: the reply file now holds an "
                       "incomplete reply";
      return std::nullopt;
    }
  }
  if (!stillTorn) checked.tornReply.clear();
  std::size_t at = 0;
  std::size_t answered = 0;
  while (!stillTorn && at < added.size()) {
    const std::size_t message = checked.batchReplies + answered;
    if (message >= kBatchSize) {
      ADD_FAILURE() << where << "more replies than messages";
      return std::nullopt;
    }
    std::string expected =
        replyText(batch.senders[message], kSign, batch.subjects[message], station.body);
    std::string_view rest = std::string_view(added).substr(at);
    if (rest.substr(0, expected.size()) == expected) {
      at += expected.size();
      ++answered;
      continue;
    }
    if (rest.size() < expected.size() &&
        std::string_view(expected).substr(0, rest.size()) == rest) {
      checked.tornReply = std::string(rest);  // cut short by this kill: the next run is judged
      ++checked.tornReplies;
      break;
    }
    ADD_FAILURE() << where << "reply " << answered << " of the run (at byte "
                  << checked.replyBytes + at << ") is not the reply to message " << message << ":\n"
                  << rest.substr(0, expected.size());
    return std::nullopt;
  }

  // The log: a header once, then whole entries, each followed by the separator line; the same
  // holds for a kill that cuts an entry short: the next run must not write after the fragment.
  std::string log = readFrom(dir + "/TARVEN.LOG", checked.logBytes);
  auto entryText = [&](std::size_t i) {
    return "01-01-2000 00:00:00  " + batch.senders[i] + " " + batch.subjects[i] + " ** OK **\r\n" +
           kSeparator + "\r\n";
  };
  bool entryStillTorn = false;
  if (!checked.tornEntry.empty() && log.rfind(checked.tornEntry, 0) == 0) {
    std::string_view after = std::string_view(log).substr(checked.tornEntry.size());
    if (after.empty()) {
      entryStillTorn = true;
    } else if (sameUpToClock(after, entryText(std::min(checked.batchEntries, kBatchSize - 1)))) {
      ADD_FAILURE() << where << "a kill cut a log entry short at byte " << checked.logBytes << " ("
                    << checked.tornEntry << "), and the next run wrote its entries "
                    << "after that fragment";
      return std::nullopt;
    }
  }
  if (!entryStillTorn) checked.tornEntry.clear();
  std::size_t pos = 0;
  if (checked.logBytes == 0 && !log.empty()) {
    std::vector<std::string> header =
        crlfLines(log.substr(0, std::min<std::size_t>(log.size(), 80)));
    if (header.size() < 3 || header[0] != "SP MYSTN < MYSTN" ||
        header[1].rfind("TARVEN log >", 0) != 0 || header[2] != "") {
      ADD_FAILURE() << where << "the log does not begin with its header:\n" << log.substr(0, 80);
      return std::nullopt;
    }
    pos = header[0].size() + header[1].size() + 6;
  }
  std::size_t complete = pos;
  std::size_t entries = 0;
  while (!entryStillTorn && pos < log.size()) {
    const std::size_t message = checked.batchEntries + entries;
    if (message >= kBatchSize) {
      ADD_FAILURE() << where << "more log entries than messages";
      return std::nullopt;
    }
    std::string expected = entryText(message);
    std::size_t lineEnd = log.find("\r\n", pos);
    std::size_t sepEnd = lineEnd == std::string::npos ? lineEnd : log.find("\r\n", lineEnd + 2);
    if (sepEnd == std::string::npos ||
        log.substr(lineEnd + 2, sepEnd - lineEnd - 2) != kSeparator) {
      std::string_view rest = std::string_view(log).substr(pos);
      if (rest.size() < expected.size() && sameUpToClock(rest, expected)) {
        checked.tornEntry = log.substr(pos);  // cut short by this kill
        ++checked.tornEntries;
        break;
      }
      ADD_FAILURE() << where << "incomplete log entry after byte " << checked.logBytes + pos << " ("
                    << entries << " entries before it):\n"
                    << log.substr(pos, 200);
      return std::nullopt;
    }
    if (maskClockTexts(log.substr(pos, sepEnd + 2 - pos)) != maskClockTexts(expected)) {
      ADD_FAILURE() << where << "log entry " << entries << " of the run is not for message "
                    << message << ": " << log.substr(pos, lineEnd - pos);
      return std::nullopt;
    }
    ++entries;
    pos = sepEnd + 2;
    complete = pos;
  }
  // A reply whose entry a kill kept from the log gets it from the next run.
  const std::size_t allReplies = checked.batchReplies + answered;
  const std::size_t allEntries = checked.batchEntries + entries;
  if (allEntries != allReplies && allEntries + 1 != allReplies) {
    ADD_FAILURE() << where << allEntries << " log entries for " << allReplies << " replies";
    return std::nullopt;
  }

  bool inputThere = exists(dir + "/REPLY.IN");
  if (inputThere && readFile(dir + "/REPLY.IN") != batch.input) {
    ADD_FAILURE() << where << "the input file changed";
    return std::nullopt;
  }
  if (!inputThere && (allReplies != kBatchSize || allEntries != kBatchSize)) {
    ADD_FAILURE() << where << "the input file is gone after only " << allReplies << " replies and "
                  << allEntries << " entries";
    return std::nullopt;
  }
  checked.replyBytes += at;
  checked.logBytes += complete;
  checked.replies += answered;
  checked.batchReplies = inputThere ? allReplies : 0;
  checked.batchEntries = inputThere ? allEntries : 0;
  return allReplies;
}

// One station's share of the kills, then its rerun to completion.
struct StationFigures {
  int killedMidRun = 0;
  int finishedFirst = 0;
  int batchesDone = 0;
  int tornReplies = 0;
  int tornEntries = 0;
  std::size_t replies = 0;
  std::size_t replyBytes = 0;
  std::size_t longestPartial = 0;  // most messages answered by a killed run
};

void prepareStation(const std::string& dir, const Station& station) {
  std::filesystem::create_directory(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  std::string body;
  for (const std::string& line : station.body) body += line + "\r\n";
  writeFile(dir + "/REPLY.TXT", body);
}

// Kills runs in `dir` at random delays up to `longestDelay`, then reruns to completion; stops
// at the first broken promise. How long a run takes changes with the load on the machine, so
// the longest delay follows it: it shrinks a little whenever a run ended before its kill and
// grows a little whenever a kill came mid-run, which keeps most kills inside a run while some
// still land near its end.
void killAndRerun(const std::string& dir, const Station& station, unsigned seed, int kills,
                  double longestDelay, StationFigures& figures) {
  int batchNumber = 0;
  Batch batch = makeBatch(batchNumber);
  writeFile(dir + "/REPLY.IN", batch.input);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  Checked checked;
  auto record = [&] {
    figures.tornReplies = checked.tornReplies;
    figures.tornEntries = checked.tornEntries;
    figures.replies = checked.replies;
    figures.replyBytes = checked.replyBytes;
  };
  for (int kill = 0; kill < kills; ++kill) {
    RunningChild child(dir, {});
    std::this_thread::sleep_for(std::chrono::duration<double>(longestDelay * fraction(random)));
    child.killNow();
    ChildOutcome outcome = child.wait();
    std::string where = dir + ", kill " + std::to_string(kill) + " (exit " +
                        std::to_string(outcome.exitStatus) + "): ";
    if (outcome.exitStatus != 0 && outcome.exitStatus != 128 + SIGKILL) {
      ADD_FAILURE() << where << outcome.output;
      return record();
    }
    (outcome.exitStatus == 0 ? figures.finishedFirst : figures.killedMidRun)++;
    longestDelay *= outcome.exitStatus == 0 ? 0.85 : 1.03;
    std::optional<std::size_t> answered = checkRun(dir, station, batch, checked, where);
    if (!answered) return record();
    if (exists(dir + "/REPLY.IN")) {
      figures.longestPartial = std::max(figures.longestPartial, *answered);
      continue;
    }
    ++figures.batchesDone;  // every message has its reply: carry on with a new batch
    batch = makeBatch(++batchNumber);
    writeFile(dir + "/REPLY.IN", batch.input);
  }

  // The rerun to completion.
  ChildOutcome last = runChild(dir);
  EXPECT_EQ(last.exitStatus, 0) << dir << ": " << last.output;
  std::optional<std::size_t> answered =
      checkRun(dir, station, batch, checked, dir + ", final run: ");
  record();
  if (!answered) return;
  EXPECT_EQ(*answered, kBatchSize) << dir;
  EXPECT_FALSE(exists(dir + "/REPLY.IN")) << dir;
  ++figures.batchesDone;

  // The whole reply file once more, from its first byte.
  ReplyFileReading all = readReplies(readFile(dir + "/REPLY.OUT"));
  EXPECT_EQ(all.problem, "") << dir;
  EXPECT_EQ(all.replies.size(), checked.replies) << dir;
}

TEST(KillRerun, RandomKillsLeaveOnlyCompleteRepliesAndKeepTheInputUntilAnswered) {
  ScratchDir scratch;
  // Independent stations share the kills, each on a thread of its own.
  const std::vector<Station> stations = {shortReplies(), shortReplies(), shortReplies(),
                                         longReplies()};
  const int killsEach = kKills / static_cast<int>(stations.size());

  std::vector<StationFigures> figures(stations.size());
  std::vector<double> runSeconds(stations.size());
  std::vector<std::thread> threads;
  auto testStart = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < stations.size(); ++i) {
    threads.emplace_back([&, i] {
      // How long a whole run takes here: the kills fall anywhere in it, and a little beyond.
      const std::string timing = scratch.file("timing" + std::to_string(i));
      prepareStation(timing, stations[i]);
      writeFile(timing + "/REPLY.IN", makeBatch(0).input);
      ChildOutcome whole = runChild(timing);
      EXPECT_EQ(whole.exitStatus, 0) << whole.output;
      EXPECT_FALSE(exists(timing + "/REPLY.IN"));
      std::filesystem::remove_all(timing);
      runSeconds[i] = whole.seconds;

      const std::string dir = scratch.file("station" + std::to_string(i));
      prepareStation(dir, stations[i]);
      killAndRerun(dir, stations[i], 20240611u + static_cast<unsigned>(i), killsEach,
                   whole.seconds * 1.1, figures[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();

  StationFigures total;
  for (std::size_t i = 0; i < stations.size(); ++i) {
    const StationFigures& f = figures[i];
    std::cout << "[kill] station " << i << " (" << stations[i].body.size()
              << "-line replies): whole run " << runSeconds[i] * 1000 << " ms; " << f.killedMidRun
              << " kills mid-run, " << f.finishedFirst << " after the run ended; " << f.batchesDone
              << " batches answered; " << f.replies << " replies (" << f.replyBytes
              << " bytes); kills that cut a reply short " << f.tornReplies << ", a log entry "
              << f.tornEntries << "\n";
    total.killedMidRun += f.killedMidRun;
    total.finishedFirst += f.finishedFirst;
    total.batchesDone += f.batchesDone;
    total.tornReplies += f.tornReplies;
    total.tornEntries += f.tornEntries;
    total.longestPartial = std::max(total.longestPartial, f.longestPartial);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - testStart).count();
  std::cout << "[kill] " << total.killedMidRun + total.finishedFirst << " kills of runs over "
            << kBatchSize << "-message batches: " << total.killedMidRun << " mid-run, "
            << total.finishedFirst << " after the run ended; " << total.batchesDone
            << " batches answered completely; most messages answered by a killed run "
            << total.longestPartial << "; replies cut short " << total.tornReplies
            << ", log entries cut short " << total.tornEntries << "; " << seconds << " s\n";
  ::testing::Test::RecordProperty("killsMidRun", total.killedMidRun);
  ::testing::Test::RecordProperty("repliesCutShort", total.tornReplies);
  EXPECT_GT(total.killedMidRun, kKills / 2);  // the delays must mostly land inside a run
}

}  // namespace
}  // namespace tarven::testing
