// Write-protected files and directories, and a directory renamed during the run: the
// built program, run as an unprivileged user, reports the failure code the protection causes,
// ends with a planned status, and leaves every file either unchanged or with complete
// additions; the input file goes only when every message was answered or the failure logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace tarven::testing {
namespace {

constexpr std::string_view kSign = "MYSTN";
const std::string kSeparator(66, '-');
const std::vector<std::string> kBody = {"Thanks, the station is unattended."};

struct Message {
  std::string call, home, subject;  // subject in upper case already
  std::string senderAddress() const { return home.empty() ? call : call + "@" + home; }
};

const std::vector<Message> kBatch = {{"CALLA", "HOME.AREA", "FIRST SUBJECT"},
                                     {"CALLB", "", "SECOND SUBJECT"}};

std::string inputOf(const std::vector<Message>& batch) {
  std::string input;
  for (const Message& m : batch) input += messageText(m.call, m.home, m.subject);
  return input;
}

std::string repliesTo(const std::vector<Message>& batch, std::size_t count) {
  std::string replies;
  for (std::size_t i = 0; i < count; ++i) {
    replies += replyText(batch[i].senderAddress(), kSign, batch[i].subject, kBody);
  }
  return replies;
}

const std::string kHeader = crlfText({"SP MYSTN < MYSTN", "TARVEN log >##-##-#### ##:##:##", ""});
const std::string kEarlierReply =
    replyText("OLD@OLD.BRD", kSign, "EARLIER", {"Thanks, the station is unattended."});
const std::string kEarlierLog =
    crlfText({"SP MYSTN < MYSTN", "TARVEN log >01-02-2025 03:04:05", "",
              "01-02-2025 03:04:06  OLD@OLD.BRD EARLIER ** OK **", kSeparator});

std::string entryLine(const Message& m) {
  return "##-##-#### ##:##:##  " + m.senderAddress() + " " + m.subject + " ** OK **";
}

const std::string kKept = "Unanswered messages kept in REPLY.HLD";

// The failure block the log receives, clock texts masked: `subject` is the message being
// processed, `entries` how many entries the run had written before, `kept` whether the
// unanswered messages went to the held file.
std::string failureBlock(std::string_view failureText, std::string_view subject,
                         const std::vector<Message>& batch, std::size_t entries, bool kept) {
  std::vector<std::string> lines = {
      "*** TARVEN   *** Execution error ( Error #7 is out of memory )",
      "You may probably continue if you kill this message # below or reboot",
      "Type of error > " + std::string(failureText) + "> Message # >> Subject " +
          std::string(subject),
      entries == 0 ? "" : entryLine(batch[entries - 1]) + std::string(40, ' ')};
  if (kept) lines.push_back(kKept);
  lines.push_back(kSeparator);
  return crlfText(lines);
}

// Console lines of the failure response for a logged code.
std::vector<std::string> recoveringLines(std::string_view failureText, std::string_view subject) {
  return {"*** TARVEN  ***  Execution ERROR, program Recovering if possible ",
          "Type of error > " + std::string(failureText) +
              "Check your log & message number >  for problems > ",
          "> Message # >> Subject " + std::string(subject)};
}

// True when `wanted` appear in `output` as whole lines, in this order.
bool showsInOrder(const std::string& output, const std::vector<std::string>& wanted) {
  std::vector<std::string> shown = outputLines(output);
  std::size_t next = 0;
  for (const std::string& line : shown) {
    if (next < wanted.size() && line == wanted[next]) ++next;
  }
  return next == wanted.size();
}

const std::string kAccess = "Probable fatal Error , Contact MORVE with this number > 75";

struct ProtectCase {
  std::string name;
  // The station directory before the run.
  bool replyFile = true;  // REPLY.OUT holds an earlier reply
  mode_t replyMode = 0644;
  bool log = true;  // TARVEN.LOG holds an earlier entry
  mode_t logMode = 0644;
  mode_t textMode = 0644;
  mode_t inputMode = 0644;
  mode_t dirMode = 0755;
  bool dirOwnedByRunner = true;
  bool lockFile = false;  // a lock file of the runner's is there already
  mode_t lockMode = 0644;
  // What the run must do.
  int exitStatus = 0;
  std::vector<std::string> console{};  // whole console lines, in this order
  std::size_t replies = 0;             // replies added to the reply file
  std::size_t entries = 0;             // entries added to the log
  bool block = false;                  // a failure block with code 75 added after them
  bool logCreated = false;             // a new log with its header (when there was none)
  bool inputKept = false;
};

std::vector<ProtectCase> protectCases() {
  auto recovering = [](const std::string& subject, std::vector<std::string> after = {kKept}) {
    std::vector<std::string> all = recoveringLines(kAccess, subject);
    all.insert(all.end(), after.begin(), after.end());
    return all;
  };
  const std::string unhandled = "Path/File access error";
  const std::string unlockable =
      "tarven: the station cannot be locked: TARVEN.LCK in the station directory cannot be "
      "opened for writing or locked (Path/File access error); nothing is touched, the input stays";
  return {
      {.name = "reply file read-only",
       .replyMode = 0444,
       .log = false,
       .console = recovering("FIRST SUBJECT"),
       .block = true,
       .logCreated = true},
      {.name = "log read-only",
       .logMode = 0444,
       .exitStatus = 255,
       .console = {unhandled},
       .replies = 1,
       .inputKept = true},
      {.name = "reply text read-only",
       .textMode = 0444,
       .console = {"SRV>:" + entryLine(kBatch[0]), "SRV>:" + entryLine(kBatch[1])},
       .replies = 2,
       .entries = 2},
      {.name = "reply text unreadable",
       .textMode = 0000,
       .console = recovering("FIRST SUBJECT"),
       .block = true},
      {.name = "directory read-only, files writable",
       .dirMode = 0555,
       .lockFile = true,
       .console = recovering("SECOND SUBJECT", {}),
       .replies = 2,
       .entries = 2,
       .block = true,
       .inputKept = true},
      {.name = "directory of another user, files writable",
       .dirOwnedByRunner = false,
       .lockFile = true,
       .console = recovering("SECOND SUBJECT", {}),
       .replies = 2,
       .entries = 2,
       .block = true,
       .inputKept = true},
      {.name = "directory read-only, no log yet",
       .log = false,
       .dirMode = 0555,
       .lockFile = true,
       .exitStatus = 255,
       .console = {unhandled},
       .inputKept = true},
      {.name = "directory read-only, no reply file yet",
       .replyFile = false,
       .dirMode = 0555,
       .lockFile = true,
       .console = recovering("FIRST SUBJECT", {}),
       .block = true,
       .inputKept = true},
      {.name = "input unreadable", .inputMode = 0000, .inputKept = true},
      // Only who may write the station can lock it, and no run goes on unlocked.
      {.name = "directory read-only, no lock file yet",
       .dirMode = 0555,
       .exitStatus = 3,
       .console = {unlockable},
       .inputKept = true},
      {.name = "lock file read-only",
       .lockFile = true,
       .lockMode = 0444,
       .exitStatus = 3,
       .console = {unlockable},
       .inputKept = true},
  };
}

// Sets up the station directory `dir` as the case asks, runs the program there as the area's
// runner and checks what the run left.
void checkProtectCase(const ProtectCase& c, const RunnerArea& area, const std::string& dir) {
  std::optional<uid_t> runner = area.runner;
  std::filesystem::create_directory(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  writeFile(dir + "/REPLY.TXT", crlfText(kBody));
  writeFile(dir + "/REPLY.IN", inputOf(kBatch));
  if (c.replyFile) writeFile(dir + "/REPLY.OUT", kEarlierReply);
  if (c.log) writeFile(dir + "/TARVEN.LOG", kEarlierLog);
  if (c.lockFile) writeFile(dir + "/TARVEN.LCK", "");
  for (const char* name :
       {"PARMS.QV", "REPLY.TXT", "REPLY.IN", "REPLY.OUT", "TARVEN.LOG", "TARVEN.LCK"}) {
    if (exists(dir + "/" + name)) giveTo(dir + "/" + name, runner);
  }
  setMode(dir + "/PARMS.QV", 0644);
  if (c.replyFile) setMode(dir + "/REPLY.OUT", c.replyMode);
  if (c.log) setMode(dir + "/TARVEN.LOG", c.logMode);
  setMode(dir + "/REPLY.TXT", c.textMode);
  setMode(dir + "/REPLY.IN", c.inputMode);
  if (c.lockFile) setMode(dir + "/TARVEN.LCK", c.lockMode);
  if (c.dirOwnedByRunner) giveTo(dir, runner);
  setMode(dir, c.dirMode);

  ChildOptions options;
  options.program = area.program;
  options.user = runner;
  ChildOutcome outcome = runChild(dir, options);
  // Rights back before anything is read, so that the checks hold for any user.
  setMode(dir, 0755);
  for (const char* name : {"REPLY.TXT", "REPLY.IN", "REPLY.OUT", "TARVEN.LOG"}) {
    if (exists(dir + "/" + name)) setMode(dir + "/" + name, 0644);
  }
  std::cout << "[write protect] " << c.name << ": exit " << outcome.exitStatus << "\n";

  EXPECT_EQ(outcome.exitStatus, c.exitStatus) << outcome.output;
  EXPECT_TRUE(showsInOrder(maskClockTexts(outcome.output), c.console)) << outcome.output;
  if (c.console.empty()) {
    EXPECT_EQ(outcome.output, "");
  }

  std::string replies = readFileOr(dir + "/REPLY.OUT", "(none)");
  std::string before = c.replyFile ? kEarlierReply : "";
  if (c.replies == 0 && !c.replyFile) {
    EXPECT_EQ(replies, "(none)");
  } else {
    EXPECT_EQ(replies, before + repliesTo(kBatch, c.replies));
  }

  std::string log = readFileOr(dir + "/TARVEN.LOG", "(none)");
  if (!c.log && !c.logCreated) {
    EXPECT_EQ(log, "(none)");
  } else {
    std::string expected = c.log ? maskClockTexts(kEarlierLog) : kHeader;
    for (std::size_t i = 0; i < c.entries; ++i)
      expected += entryLine(kBatch[i]) + "\r\n" + kSeparator + "\r\n";
    if (c.block) {
      std::size_t current = std::min(c.replies, kBatch.size() - 1);  // the message in hand
      expected += failureBlock(kAccess, kBatch[current].subject, kBatch, c.entries, !c.inputKept);
    }
    EXPECT_EQ(maskClockTexts(log), expected);
  }

  // A logged failure that deleted the input kept the messages from the one in hand on.
  std::string held = readFileOr(dir + "/REPLY.HLD", "(none)");
  if (c.block && !c.inputKept) {
    std::size_t current = std::min(c.replies, kBatch.size() - 1);
    std::vector<Message> rest(kBatch.begin() + static_cast<std::ptrdiff_t>(current), kBatch.end());
    EXPECT_EQ(held, inputOf(rest));
  } else {
    EXPECT_EQ(held, "(none)");
  }

  bool inputThere = exists(dir + "/REPLY.IN");
  EXPECT_EQ(inputThere, c.inputKept);
  if (inputThere) {
    EXPECT_EQ(readFile(dir + "/REPLY.IN"), inputOf(kBatch));
  }
  // Whatever the case: the input goes only when all was answered or the failure is logged.
  if (!inputThere) {
    EXPECT_TRUE(c.replies == kBatch.size() || c.block);
  }
  EXPECT_EQ(readFile(dir + "/REPLY.TXT"), crlfText(kBody));
}

TEST(WriteProtect, ProtectedFilesAndDirectoriesAreReportedAndLoseNothing) {
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);
  std::size_t tried = 0;
  for (const ProtectCase& c : protectCases()) {
    if (!c.dirOwnedByRunner) continue;  // the next test's
    SCOPED_TRACE(c.name);
    checkProtectCase(c, area, area.scratch.file("station" + std::to_string(tried++)));
  }
  ::testing::Test::RecordProperty("protectionCasesTried", static_cast<int>(tried));
}

// The station directory belongs to another user than the one the program runs as, which only
// root can arrange.
TEST(WriteProtect, DirectoryOfAnotherUserIsReportedAndLosesNothing) {
  if (!unprivilegedUser()) {
    GTEST_SKIP() << "needs root: the station directory must belong to another user than the "
                    "one the program runs as";
  }
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);
  std::size_t tried = 0;
  for (const ProtectCase& c : protectCases()) {
    if (c.dirOwnedByRunner) continue;
    SCOPED_TRACE(c.name);
    checkProtectCase(c, area, area.scratch.file("station" + std::to_string(tried++)));
  }
  EXPECT_GT(tried, 0u);
}

// The reply files' directory is renamed away from under the run, right after the first reply
// landed: the run holds the directory it opened, so it goes on there under its new name and
// nothing is made or deleted by the old one.
TEST(WriteProtect, DirectoryRenamedBetweenRepliesKeepsTheRunInIt) {
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);
  std::optional<uid_t> runner = area.runner;
  const std::string station = area.scratch.file("station");
  std::filesystem::create_directories(station + "/D");
  std::vector<Message> batch;
  for (int i = 0; i < 2000; ++i) {
    batch.push_back({"CALL" + std::to_string(i), "HOME.AREA", "SUBJECT " + std::to_string(i)});
  }
  writeFile(station + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  writeFile(station + "/D/MSG.TXT", crlfText(kBody));
  writeFile(station + "/D/MSG.IN", inputOf(batch));
  for (const std::string& path : {station, station + "/D", station + "/PARMS.QV",
                                  station + "/D/MSG.TXT", station + "/D/MSG.IN"}) {
    giveTo(path, runner);
  }

  ChildOptions options;
  options.program = area.program;
  options.args = {"/XD\\MSG"};
  options.user = runner;
  RunningChild child(station, options);
  bool renamed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && !child.finished()) {
    struct stat info {};
    if (stat((station + "/D/MSG.OUT").c_str(), &info) == 0 && info.st_size > 0) {
      renamed = std::rename((station + "/D").c_str(), (station + "/GONE").c_str()) == 0;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  ChildOutcome outcome = child.wait();
  ASSERT_TRUE(renamed) << "the run ended before its first reply could be seen";

  const std::string gone = station + "/GONE";
  ReplyFileReading reading = readReplies(readFile(gone + "/MSG.OUT"));
  ASSERT_EQ(reading.problem, "");
  std::size_t answered = reading.replies.size();
  std::cout << "[vanishing directory] replies before the directory went: " << answered << " of "
            << batch.size() << "; exit " << outcome.exitStatus << "\n";
  EXPECT_EQ(answered, batch.size());
  EXPECT_EQ(readFile(gone + "/MSG.OUT"), repliesTo(batch, batch.size()));
  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
  EXPECT_FALSE(exists(gone + "/MSG.IN"));
  EXPECT_FALSE(exists(station + "/D"));
}

}  // namespace
}  // namespace tarven::testing
