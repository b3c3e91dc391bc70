// Disk full at every byte of a run: the built program answers a three-message batch under a
// file-size limit swept from 0 to the largest file of a fault-free run. Whatever the limit, the
// reply file holds its earlier replies plus a leading run of complete new ones, the log holds
// the fault-free run's first entries and, where the failure response could write it, a block
// naming code 61, and the input file is gone only when the run got to its termination.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tarven::testing {
namespace {

constexpr std::string_view kSign = "MYSTN";
constexpr std::string_view kSeparator =
    "------------------------------------------------------------------";

struct Message {
  std::string call, home, subject;
  std::string senderAddress() const { return home.empty() ? call : call + "@" + home; }
  std::string upperSubject() const {
    std::string upper = subject;
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
  }
};

const std::vector<Message> kBatch = {
    {"CALLA", "HOME.AREA", "Alpha report"},
    {"CALLB", "", "Bravo notice"},
    {"CALLC", "OTHER.BRD", "Charlie summary"},
};

std::vector<std::string> bodyLines() {
  std::vector<std::string> lines;
  for (int i = 1; i <= 10; ++i) {
    lines.push_back("Thank you for your message; the operator is away, line " + std::to_string(i) +
                    " of the notice.");
  }
  return lines;
}

std::string joinCrlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Clock figures differ from run to run, nothing else may.
std::string inputText() {
  std::string input;
  for (const Message& m : kBatch) input += messageText(m.call, m.home, m.subject);
  return input;
}

// What the directory holds before a run.
struct RunSetup {
  std::string name;
  std::string priorReplies;  // empty: no reply file yet
  std::string priorLog;      // empty: no log yet
  // What the sizes are chosen to reach somewhere in the sweep, so that it is not vacuous.
  bool reachesLoggedFailure;  // a reply fails while the failure block still fits
  bool reachesLostEntry;      // a reply is kept but its log entry does not fit
};

void prepare(const std::string& dir, const RunSetup& setup) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directory(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = " + std::string(kSign) + "\r\n");
  writeFile(dir + "/REPLY.TXT", joinCrlf(bodyLines()));
  writeFile(dir + "/REPLY.IN", inputText());
  if (!setup.priorReplies.empty()) writeFile(dir + "/REPLY.OUT", setup.priorReplies);
  if (!setup.priorLog.empty()) writeFile(dir + "/TARVEN.LOG", setup.priorLog);
}

// The fault-free run, cut where its parts end.
struct Reference {
  std::vector<std::string> replies;        // the three new replies
  std::string log;                         // the whole log after the run
  std::vector<std::size_t> logBoundaries;  // log length after its header (or earlier
                                           // contents), then after each new entry
  std::vector<std::string> entryLines;     // each new entry's text line
};

Reference referenceRun(const std::string& dir, const RunSetup& setup, std::size_t& largestFile) {
  prepare(dir, setup);
  ChildOutcome outcome = runChild(dir);
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
  EXPECT_FALSE(exists(dir + "/REPLY.IN"));
  Reference ref;
  std::string replies = readFile(dir + "/REPLY.OUT");
  EXPECT_EQ(replies.substr(0, setup.priorReplies.size()), setup.priorReplies);
  std::vector<std::string> body = bodyLines();
  for (const Message& m : kBatch) {
    ref.replies.push_back(replyText(m.senderAddress(), kSign, m.upperSubject(), body));
  }
  std::string expected = setup.priorReplies;
  for (const std::string& reply : ref.replies) expected += reply;
  EXPECT_EQ(replies, expected);

  ref.log = readFile(dir + "/TARVEN.LOG");
  std::size_t at = setup.priorLog.size();
  if (setup.priorLog.empty()) {  // three header lines
    for (int line = 0; line < 3; ++line) at = ref.log.find("\r\n", at) + 2;
  }
  ref.logBoundaries.push_back(at);
  for (std::size_t i = 0; i < kBatch.size(); ++i) {
    std::size_t lineEnd = ref.log.find("\r\n", at);
    ref.entryLines.push_back(ref.log.substr(at, lineEnd - at));
    EXPECT_NE(ref.entryLines.back().find(kBatch[i].senderAddress() + " " +
                                         kBatch[i].upperSubject() + " ** OK **"),
              std::string::npos);
    EXPECT_EQ(ref.log.substr(lineEnd + 2, kSeparator.size() + 2), std::string(kSeparator) + "\r\n");
    at = lineEnd + 2 + kSeparator.size() + 2;
    ref.logBoundaries.push_back(at);
  }
  EXPECT_EQ(at, ref.log.size());
  largestFile = std::max(replies.size(), ref.log.size());
  return ref;
}

std::string failureBlock(const Reference& ref, std::size_t entriesDone, bool kept) {
  std::string lastEntry =
      entriesDone == 0 ? "" : ref.entryLines[entriesDone - 1] + std::string(40, ' ');
  return joinCrlf({"*** TARVEN   *** Execution error ( Error #7 is out of memory )",
                   "You may probably continue if you kill this message # below or reboot",
                   "Type of error > Probable fatal Error , Contact MORVE with this number > "
                   "61> Message # >> Subject " +
                       kBatch[entriesDone].upperSubject(),
                   lastEntry,
                   kept ? "Unanswered messages kept in REPLY.HLD\r\n" + std::string(kSeparator)
                        : std::string(kSeparator)});
}

bool hasLine(const std::string& output, const std::string& line) {
  return output == line + "\n" || output.rfind(line + "\n", 0) == 0 ||
         output.find("\n" + line + "\n") != std::string::npos;
}

// How one limited run ended, for the tally.
enum class Ending { complete, failureResponse, unhandled };

struct RunFigures {
  Ending ending = Ending::unhandled;
  std::size_t replies = 0;  // new replies kept in the reply file
  std::size_t entries = 0;  // new complete entries in the log
};

// Checks one run under `limit`; returns false (after reporting) when a promise was broken.
bool checkRun(const std::string& dir, const RunSetup& setup, const Reference& ref, rlim_t limit,
              RunFigures& figures) {
  const std::string where = setup.name + ", limit " + std::to_string(limit) + ": ";
  prepare(dir, setup);
  ChildOptions options;
  options.fileSizeLimit = limit;
  ChildOutcome outcome = runChild(dir, options);
  const std::string context = where + "console:\n" + outcome.output;

  if (outcome.exitStatus != 0 && outcome.exitStatus != 255) {
    ADD_FAILURE() << context << "exit status " << outcome.exitStatus;
    return false;
  }
  if (readFile(dir + "/REPLY.TXT") != joinCrlf(bodyLines())) {
    ADD_FAILURE() << context << "the reply text file changed";
    return false;
  }

  // Reply file: earlier replies, then the first k new ones, complete.
  std::string replies = readFileOr(dir + "/REPLY.OUT");
  std::optional<std::size_t> k;
  std::string expected = setup.priorReplies;
  for (std::size_t n = 0; n <= ref.replies.size(); ++n) {
    if (replies == expected) k = n;
    if (n < ref.replies.size()) expected += ref.replies[n];
  }
  if (!k) {
    ADD_FAILURE() << context << "reply file is not the earlier replies plus complete new ones ("
                  << replies.size() << " bytes)";
    return false;
  }
  figures.replies = *k;

  // Log: the fault-free run's first part, perhaps followed by the failure block.
  std::string log = readFileOr(dir + "/TARVEN.LOG");
  std::size_t block = log.find("*** TARVEN   *** Execution error");
  bool inputThere = exists(dir + "/REPLY.IN");
  if (block != std::string::npos) {
    auto boundary = std::find(ref.logBoundaries.begin(), ref.logBoundaries.end(), block);
    if (boundary == ref.logBoundaries.end() ||
        maskClockTexts(log.substr(0, block)) != maskClockTexts(ref.log.substr(0, block))) {
      ADD_FAILURE() << context
                    << "the log before the failure block is not the fault-free log's "
                       "first entries:\n"
                    << log;
      return false;
    }
    std::size_t entries = static_cast<std::size_t>(boundary - ref.logBoundaries.begin());
    if (entries != *k || entries >= kBatch.size()) {
      ADD_FAILURE() << context << entries << " log entries for " << *k << " replies";
      return false;
    }
    // The messages from the one in hand on went to the held file, or, when it could not be
    // written, stay in the input.
    bool kept = exists(dir + "/REPLY.HLD");
    std::string rest;
    for (std::size_t n = entries; n < kBatch.size(); ++n) {
      rest += messageText(kBatch[n].call, kBatch[n].home, kBatch[n].subject);
    }
    if (kept == inputThere || (kept && readFile(dir + "/REPLY.HLD") != rest) ||
        (inputThere && readFile(dir + "/REPLY.IN") != inputText()) ||
        hasLine(outcome.output, "Unanswered messages kept in REPLY.HLD") != kept) {
      ADD_FAILURE() << context << "the unanswered messages must be in the held file or the input";
      return false;
    }
    if (maskClockTexts(log.substr(block)) != maskClockTexts(failureBlock(ref, entries, kept))) {
      ADD_FAILURE() << context << "failure block differs:\n" << log.substr(block);
      return false;
    }
    std::string subject = kBatch[entries].upperSubject();
    if (outcome.exitStatus != 0 ||
        !hasLine(outcome.output,
                 "*** TARVEN  ***  Execution ERROR, program Recovering if possible ") ||
        !hasLine(outcome.output,
                 "Type of error > Probable fatal Error , Contact MORVE with this number > "
                 "61Check your log & message number >  for problems > ") ||
        !hasLine(outcome.output, "> Message # >> Subject " + subject)) {
      ADD_FAILURE() << context
                    << "after a logged disk-full failure the run must tell the "
                       "operator and end with status 0";
      return false;
    }
    figures.ending = Ending::failureResponse;
    figures.entries = entries;
    return true;
  }

  if (log.size() < setup.priorLog.size() ||
      maskClockTexts(log) != maskClockTexts(ref.log.substr(0, log.size()))) {
    ADD_FAILURE() << context << "log is not a beginning of the fault-free log:\n" << log;
    return false;
  }
  std::size_t entries = 0;
  while (entries + 1 < ref.logBoundaries.size() && ref.logBoundaries[entries + 1] <= log.size()) {
    ++entries;
  }
  bool headerDone = log.size() >= ref.logBoundaries[0];
  if (headerDone ? (entries != *k && entries + 1 != *k) : *k != 0) {
    ADD_FAILURE() << context << entries << " complete log entries for " << *k << " replies";
    return false;
  }
  figures.entries = entries;
  if (outcome.exitStatus == 0) {
    if (*k != kBatch.size() || maskClockTexts(log) != maskClockTexts(ref.log) || inputThere ||
        outcome.output.find("processing ended") == std::string::npos) {
      ADD_FAILURE() << context << "status 0 without a failure block must be the complete run";
      return false;
    }
    figures.ending = Ending::complete;
    return true;
  }
  if (!hasLine(outcome.output, "Disk full")) {
    ADD_FAILURE() << context << "an unhandled disk-full failure must say \"Disk full\"";
    return false;
  }
  if (!inputThere || readFile(dir + "/REPLY.IN") != inputText() || exists(dir + "/REPLY.HLD")) {
    ADD_FAILURE() << context << "status 255 must leave the input file as it was, held nowhere else";
    return false;
  }
  // The input is still there: a rerun with room to write answers every message after the
  // replies that made it, whatever the failed run left behind (a journal record included).
  // With the failed run's progress record it goes on after them; without one (the limit left
  // no room for it) it answers the whole batch again.
  bool recorded = exists(dir + "/REPLY.PRG");
  ChildOutcome rerun = runChild(dir);
  std::string all = setup.priorReplies;
  if (!recorded) {
    for (std::size_t n = 0; n < *k; ++n) all += ref.replies[n];
  }
  for (const std::string& reply : ref.replies) all += reply;
  std::string rerunLog = readFileOr(dir + "/TARVEN.LOG");
  std::string lastEntries;
  for (std::size_t n = 0; n < kBatch.size(); ++n) {
    lastEntries +=
        ref.log.substr(ref.logBoundaries[n], ref.logBoundaries[n + 1] - ref.logBoundaries[n]);
  }
  if (rerun.exitStatus != 0 || exists(dir + "/REPLY.IN") || readFileOr(dir + "/REPLY.OUT") != all ||
      rerunLog.size() < lastEntries.size() ||
      maskClockTexts(rerunLog.substr(rerunLog.size() - lastEntries.size())) !=
          maskClockTexts(lastEntries)) {
    ADD_FAILURE() << context << "the rerun after the failure did not answer every message:\n"
                  << rerun.output << "log:\n"
                  << rerunLog;
    return false;
  }
  figures.ending = Ending::unhandled;
  return true;
}

// How many workers share the limits: one for each processor this process may run on, and no
// more than ctest gives the test (TARVEN_TEST_PROCESSORS, its PROCESSORS property) when it runs
// other tests beside it.
unsigned workerCount() {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  int processors = sched_getaffinity(0, sizeof usable, &usable) == 0
                       ? CPU_COUNT(&usable)
                       : static_cast<int>(std::thread::hardware_concurrency());
  if (const char* given = std::getenv("TARVEN_TEST_PROCESSORS")) {
    processors = std::min(processors, std::atoi(given));
  }
  return static_cast<unsigned>(std::max(processors, 1));
}

TEST(DiskFullSweep, EveryByteLimitKeepsRepliesLogAndInputConsistent) {
  ScratchDir scratch;
  std::vector<std::string> body = bodyLines();
  std::string earlier = replyText("OLDCALL@OLD.BRD", kSign, "AN EARLIER SUBJECT", body);
  // Earlier replies enough that the second new reply crosses the reply file's first page
  // boundary, the kind of append the program records in its journal first.
  std::string earlierThree = earlier + earlier + earlier;

  // An earlier log long enough that a new entry can fail after its reply was written.
  std::string earlierLog = joinCrlf({"SP MYSTN < MYSTN", "TARVEN log >01-02-2025 03:04:05", ""});
  for (int i = 0; i < 40; ++i) {
    earlierLog +=
        joinCrlf({"01-02-2025 03:04:05  OLD" + std::to_string(i) + " OLD SUBJECT ** OK **",
                  std::string(kSeparator)});
  }
  const std::vector<RunSetup> setups = {
      {"earlier replies, no log", earlier, "", true, false},
      {"earlier replies and a long log", earlierThree, earlierLog, false, true},
      {"a fresh station: no reply file, no log", "", "", true, false},
  };

  std::size_t runs = 0;
  for (const RunSetup& setup : setups) {
    std::size_t largest = 0;
    bool failedBefore = ::testing::Test::HasFailure();
    Reference ref = referenceRun(scratch.file("reference"), setup, largest);
    ASSERT_TRUE(failedBefore || !::testing::Test::HasFailure())
        << setup.name << ": the fault-free run failed";

    // The limits are independent runs, each in a fresh directory: the workers share them.
    std::vector<RunFigures> byLimit(largest + 1);
    std::vector<char> checked(largest + 1, 0);
    std::atomic<std::size_t> nextLimit{0};
    std::atomic<int> broken{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0, count = workerCount(); w < count; ++w) {
      workers.emplace_back([&, w] {
        const std::string dir = scratch.file("run" + std::to_string(w));
        for (std::size_t limit; (limit = nextLimit++) <= largest && broken < 5;) {
          if (checkRun(dir, setup, ref, limit, byLimit[limit])) {
            checked[limit] = 1;
          } else {
            ++broken;
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();

    std::map<Ending, std::size_t> endings;
    std::map<std::size_t, std::size_t> keptReplies;
    std::size_t entryLost = 0;  // runs whose last reply was kept but its entry not written
    for (std::size_t limit = 0; limit <= largest; ++limit) {
      if (!checked[limit]) continue;
      const RunFigures& figures = byLimit[limit];
      ++runs;
      ++endings[figures.ending];
      ++keptReplies[figures.replies];
      if (figures.entries + 1 == figures.replies) ++entryLost;
    }
    Ending last = checked[largest] ? byLimit[largest].ending : Ending::unhandled;
    EXPECT_EQ(last, Ending::complete) << setup.name << ": the largest limit must not fail";
    EXPECT_GT(endings[Ending::unhandled], 0u) << setup.name;
    if (setup.reachesLoggedFailure) {
      EXPECT_GT(endings[Ending::failureResponse], 0u) << setup.name;
    }
    if (setup.reachesLostEntry) {
      EXPECT_GT(entryLost, 0u) << setup.name;
    }
    std::cout << "[disk full] " << setup.name << ": limits 0.." << largest << " swept; complete "
              << endings[Ending::complete] << ", logged failure "
              << endings[Ending::failureResponse] << ", unhandled " << endings[Ending::unhandled]
              << "; runs keeping k new replies:";
    for (auto [k, count] : keptReplies) std::cout << " k=" << k << ":" << count;
    std::cout << "; reply kept, entry not written: " << entryLost << "\n";
  }
  ::testing::Test::RecordProperty("faultPointsSwept", static_cast<int>(runs));
}

}  // namespace
}  // namespace tarven::testing
