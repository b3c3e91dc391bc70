// Runs in one station directory take turns, and so do runs that share the file set of one /X
// command tail from two stations. Two runs of the built program started a moment
// apart on one large batch leave what one run leaves; a run killed with SIGKILL in the middle of
// an append lets the run waiting behind it go on at once and take the torn append away; a run
// that finds the station held for longer than its wait ends quietly with nothing touched, and
// one that gets the station during its wait goes on exactly as a run started then.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "host/lock_retry.h"
#include "run_in_process.h"

namespace tarven::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSign = "MYSTN";

struct Batch {
  std::string input;
  std::vector<std::string> replies;  // the reply to each message, as the program writes it
};

Batch makeBatch(std::size_t messages, const std::vector<std::string>& body) {
  Batch batch;
  for (std::size_t i = 0; i < messages; ++i) {
    std::string call = "CALL" + std::to_string(i % 97);
    std::string subject = "MESSAGE " + std::to_string(i);
    batch.input += messageText(call, "HOME.AREA", subject);
    batch.replies.push_back(replyText(call + "@HOME.AREA", kSign, subject, body));
  }
  return batch;
}

std::string joined(const std::vector<std::string>& texts, std::size_t count) {
  std::string all;
  for (std::size_t i = 0; i < count; ++i) all += texts[i];
  return all;
}

void prepareStation(const std::string& dir, const std::vector<std::string>& body,
                    const Batch& batch) {
  std::filesystem::create_directory(dir);
  writeFile(dir + "/PARMS.QV", "QV_SIGN = " + std::string(kSign) + "\r\n");
  writeFile(dir + "/REPLY.TXT", crlfText(body));
  writeFile(dir + "/REPLY.IN", batch.input);
}

// Every file of the directory with its bytes, but the lock file every run leaves.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (isLeftByTheHost(entry.path().filename().string())) continue;
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : contentsOf(dir)) names.push_back(name);
  return names;
}

// Whether some process holds the lock on `dir`: a lock of our own cannot be had.
bool stationBusy(const std::string& dir) {
  int fd = lockStationOf(dir, false);
  if (fd >= 0) close(fd);
  return fd < 0;
}

// Whether process `pid` has `dir` itself open.
bool hasOpen(pid_t pid, const std::string& dir) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(dir);
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == target) return true;
  }
  return false;
}

// Waits up to ten seconds for `condition`, asking again after each `pause`.
bool eventually(const std::function<bool()>& condition,
                std::chrono::microseconds pause = std::chrono::microseconds(200)) {
  auto giveUp = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// Where two long texts first differ, for a failure message.
std::string firstDifference(const std::string& actual, const std::string& expected) {
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "at byte " + std::to_string(at) + " of " + std::to_string(actual.size()) + " (expected " +
         std::to_string(expected.size()) + "): \"" + actual.substr(at, 80) + "\" instead of \"" +
         expected.substr(at, 80) + "\"";
}

// How many entries a log holds, not counting one cut short at its end.
std::size_t entriesIn(const std::string& log) {
  std::size_t end = log.rfind("\r\n");
  std::size_t lines = end == std::string::npos ? 0 : crlfLines(log.substr(0, end + 2)).size();
  return lines > 3 ? (lines - 3) / 2 : 0;  // a header of three lines, then two per entry
}

// The end of a long console output, for a failure message.
std::string lastLines(const std::string& output) {
  return output.size() <= 600 ? output : "..." + output.substr(output.size() - 600);
}

// Waits for `child` to end, up to `limit`: a watchdog that stops a run waiting for ever, so that
// the test can fail and say so, not a measure of how long the run took. False, with the child
// killed, when it had to stop it.
bool endsWithin(RunningChild& child, std::chrono::seconds limit) {
  auto giveUp = Clock::now() + limit;
  while (!child.finished()) {
    if (Clock::now() > giveUp) {
      child.killNow();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(StationLock, TwoRunsAMomentApartLeaveWhatOneRunLeaves) {
  ScratchDir scratch;
  const std::vector<std::string> body = {"Thanks for your message.", "The station is unattended."};
  const Batch batch = makeBatch(20000, body);

  const std::string alone = scratch.file("alone");
  prepareStation(alone, body, batch);
  ChildOutcome single = runChild(alone);
  ASSERT_EQ(single.exitStatus, 0) << single.output;
  const std::string replies = readFile(alone + "/REPLY.OUT");
  ASSERT_TRUE(replies == joined(batch.replies, batch.replies.size()));
  const std::string log = maskClockTexts(readFile(alone + "/TARVEN.LOG"));
  const std::vector<std::string> files = namesIn(alone);

  int overlapped = 0;
  for (double fraction : {0.0, 0.05, 0.25, 0.5, 0.9}) {
    const std::string dir = scratch.file("offset" + std::to_string(fraction));
    prepareStation(dir, body, batch);
    RunningChild first(dir, {});
    std::this_thread::sleep_for(std::chrono::duration<double>(single.seconds * fraction));
    if (!first.finished()) ++overlapped;
    RunningChild second(dir, {});
    ChildOutcome one = first.wait();
    ChildOutcome two = second.wait();

    std::string where = "second run started " + std::to_string(fraction) + " of a run later: ";
    EXPECT_EQ(one.exitStatus, 0) << where << lastLines(one.output);
    EXPECT_EQ(two.exitStatus, 0) << where << lastLines(two.output);
    EXPECT_NE(one.output.empty(), two.output.empty())
        << where << "one run answers the batch, the other finds nothing to do and shows nothing:\n"
        << one.output.substr(0, 300) << "\n---\n"
        << two.output.substr(0, 300);
    std::string replyFile = readFileOr(dir + "/REPLY.OUT");
    EXPECT_TRUE(replyFile == replies)
        << where << "reply file " << firstDifference(replyFile, replies);
    std::string logFile = maskClockTexts(readFileOr(dir + "/TARVEN.LOG"));
    EXPECT_TRUE(logFile == log) << where << "log " << firstDifference(logFile, log);
    EXPECT_EQ(namesIn(dir), files) << where;
  }
  std::cout << "[lock] one run of " << batch.replies.size() << " messages: " << single.seconds
            << " s; the second run started while the first was running in " << overlapped
            << " of 5 trials\n";
  EXPECT_GT(overlapped, 0) << "no second run started during a first one";
}

// A station whose replies are some hundred kilobytes each, so that their appends take long
// enough to be caught halfway.
std::vector<std::string> longBody() {
  std::vector<std::string> body;
  for (int i = 0; i < 4000; ++i) {
    body.push_back("Line " + std::to_string(i) + " of a long notice: the station is unattended.");
  }
  return body;
}

// Where the reply file stands in the middle of an append: the replies complete before it and
// how many bytes of the next one are there. Nothing when it stands between two replies.
std::optional<std::pair<std::size_t, std::size_t>> midReply(const Batch& batch, std::size_t size) {
  std::size_t complete = 0;
  for (std::size_t i = 0; i < batch.replies.size(); ++i) {
    if (size == complete) return std::nullopt;
    if (size < complete + batch.replies[i].size()) return std::pair{i, size - complete};
    complete += batch.replies[i].size();
  }
  return std::nullopt;
}

std::size_t fileSize(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<std::size_t>(size);
}

TEST(StationLock, AKilledRunLetsTheWaitingRunRepairItsTornAppendAndGoOn) {
  ScratchDir scratch;
  const std::vector<std::string> body = longBody();
  const Batch batch = makeBatch(150, body);
  const std::string separator(66, '-');
  auto entries = [&](std::size_t count) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back("##-##-#### ##:##:##  CALL" + std::to_string(i % 97) + "@HOME.AREA MESSAGE " +
                      std::to_string(i) + " ** OK **");
      lines.push_back(separator);
    }
    return crlfText(lines);
  };
  const std::string logHeader =
      crlfText({"SP MYSTN < MYSTN", "TARVEN log >##-##-#### ##:##:##", ""});

  // Now and then the kill lands just after the append it was aimed at; such a trial has nothing
  // torn to show and is made again.
  int trials = 0;
  bool tornAndRepaired = false;
  while (!tornAndRepaired && !::testing::Test::HasFailure() && trials < 10) {
    const std::string dir = scratch.file("trial" + std::to_string(++trials));
    const std::string where = "trial " + std::to_string(trials) + ": ";
    prepareStation(dir, body, batch);
    RunningChild first(dir, {});
    ASSERT_TRUE(eventually([&] { return stationBusy(dir) || first.finished(); }));
    RunningChild second(dir, {});
    ASSERT_TRUE(eventually([&] { return hasOpen(second.pid(), dir) || second.finished(); }));
    ASSERT_FALSE(second.finished()) << where << "the second run did not wait";
    kill(second.pid(), SIGSTOP);  // it stays in its wait while the killed run's files are read

    // The kill goes out while the reply file stands in the middle of a reply.
    std::optional<std::pair<std::size_t, std::size_t>> at;
    ASSERT_TRUE(eventually(
        [&] {
          at = midReply(batch, fileSize(dir + "/REPLY.OUT"));
          return at || first.finished();
        },
        std::chrono::microseconds(0)));
    first.killNow();
    ChildOutcome killed = first.wait();
    if (killed.exitStatus != 128 + SIGKILL) {  // it finished the batch before the kill came
      EXPECT_EQ(killed.exitStatus, 0) << where << lastLines(killed.output);
      kill(second.pid(), SIGCONT);
      continue;
    }
    const std::string left = readFile(dir + "/REPLY.OUT");
    at = midReply(batch, left.size());
    const std::size_t answered = at ? at->first : readReplies(left).replies.size();
    if (at) {
      std::string expected =
          joined(batch.replies, answered) + batch.replies[answered].substr(0, at->second);
      ASSERT_TRUE(left == expected) << where << firstDifference(left, expected);
      ASSERT_GT(fileSize(dir + "/TARVEN.JNL"), 0u) << where << "a torn append without its record";
    }
    const std::size_t logged = entriesIn(readFile(dir + "/TARVEN.LOG"));
    EXPECT_TRUE(logged == answered || logged + 1 == answered)
        << where << logged << " log entries for " << answered << " replies";

    kill(second.pid(), SIGCONT);
    // Its wait is ten minutes: a run that missed the station's release would sit in it.
    ASSERT_TRUE(endsWithin(second, std::chrono::seconds(60)))
        << where << "the waiting run did not go on when the station was free";
    ChildOutcome rerun = second.wait();

    EXPECT_EQ(rerun.exitStatus, 0) << where << lastLines(rerun.output);
    const std::string replies = readFile(dir + "/REPLY.OUT");
    // It goes on where the killed run stopped: every message answered and logged once.
    const std::string expectedReplies = joined(batch.replies, batch.replies.size());
    EXPECT_TRUE(replies == expectedReplies)
        << where << "not the batch's replies, each once: reply file "
        << firstDifference(replies, expectedReplies);
    const std::string log = maskClockTexts(readFile(dir + "/TARVEN.LOG"));
    const std::string expectedLog = logHeader + entries(batch.replies.size());
    EXPECT_TRUE(log == expectedLog) << where << "log " << firstDifference(log, expectedLog);
    EXPECT_FALSE(exists(dir + "/REPLY.IN")) << where;
    EXPECT_FALSE(exists(dir + "/TARVEN.JNL")) << where;
    if (!at) continue;
    std::cout << "[lock] " << where << "killed with " << answered << " replies complete and "
              << at->second << " of the " << batch.replies[answered].size()
              << " bytes of the next; the waiting run went on and answered the rest\n";
    tornAndRepaired = true;
  }
  EXPECT_TRUE(tornAndRepaired) << "no kill tore an append in " << trials << " trials";
}

// A process other than the run that holds the lock on a station directory until released.
class StationHolder {
 public:
  explicit StationHolder(const std::string& dir) {
    int ready[2], release[2];
    // The release goes through a socket, whose writer is not killed by SIGPIPE when the holder is
    // gone already (a forked run may let it go).
    if (pipe(ready) != 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, release) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ == 0) {
      char byte = lockStationOf(dir, true) >= 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) == 1) {
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
      }
      _exit(0);  // the lock goes with the process
    }
    close(ready[1]);
    close(release[0]);
    char byte = 'n';
    bool held = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    releaseFd_ = release[1];
    if (!held) throw std::runtime_error("the holder could not lock " + dir);
  }
  ~StationHolder() { release(); }
  StationHolder(const StationHolder&) = delete;
  StationHolder& operator=(const StationHolder&) = delete;

  // A byte rather than the end of the socket: forked runs hold copies of its writing end.
  void release() {
    if (pid_ <= 0) return;
    releaseFrom(releaseFd_);
    close(releaseFd_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // Lets the holder go from a forked run, which holds `fd`, a copy of the socket's writing end.
  int releaseEnd() const { return releaseFd_; }
  static void releaseFrom(int fd) { [[maybe_unused]] ssize_t n = send(fd, "x", 1, MSG_NOSIGNAL); }

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
};

// The clock of a run's wait for its station, for a run forked from the test: it moves only when
// the run pauses between two attempts, by the length of the pause, and it counts the pauses, in
// memory the test shares with the run. So the wait costs no time, and how long the run waited
// is known to the nanosecond. After `releaseAt` pauses the clock lets `holder` go and from then
// on pauses for real a little each time, until the holder's lock is gone. A run that waits more
// than a minute past its deadline is ended with exit status kNeverGaveUp.
class PausedClock {
 public:
  static constexpr int kNeverGaveUp = 99;

  PausedClock() {
    void* shared =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap failed");
    shared_ = new (shared) Shared;
  }
  ~PausedClock() { munmap(shared_, sizeof(Shared)); }
  PausedClock(const PausedClock&) = delete;
  PausedClock& operator=(const PausedClock&) = delete;

  LockWaitClock clock(std::chrono::milliseconds wait, int releaseAt = 0,
                      const StationHolder* holder = nullptr) const {
    Shared* shared = shared_;
    const auto farthest = std::chrono::nanoseconds(wait + std::chrono::minutes(1)).count();
    const int releaseFd = holder ? holder->releaseEnd() : -1;
    LockWaitClock clock;
    clock.now = [shared] {
      return Clock::time_point(std::chrono::nanoseconds(shared->waited.load()));
    };
    clock.pause = [shared, farthest, releaseAt, releaseFd](Clock::duration length) {
      shared->waited += std::chrono::nanoseconds(length).count();
      int pauses = ++shared->pauses;
      if (shared->waited > farthest) _exit(kNeverGaveUp);
      if (releaseFd < 0 || pauses < releaseAt) return;
      if (pauses == releaseAt) StationHolder::releaseFrom(releaseFd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    return clock;
  }

  std::chrono::nanoseconds waited() const { return std::chrono::nanoseconds(shared_->waited); }
  int pauses() const { return shared_->pauses; }

 private:
  struct Shared {
    std::atomic<std::int64_t> waited{0};  // nanoseconds
    std::atomic<int> pauses{0};
  };
  Shared* shared_ = nullptr;
};

// A small station with earlier replies and log, and two messages waiting.
void prepareSmallStation(const std::string& dir) {
  const std::vector<std::string> body = {"Thanks, the station is unattended."};
  prepareStation(dir, body, makeBatch(2, body));
  writeFile(dir + "/REPLY.OUT", replyText("OLD@OLD.BRD", kSign, "EARLIER", body));
  writeFile(dir + "/TARVEN.LOG",
            crlfText({"SP MYSTN < MYSTN", "TARVEN log >01-02-2025 03:04:05", "",
                      "01-02-2025 03:04:06  OLD@OLD.BRD EARLIER ** OK **", std::string(66, '-')}));
}

const char* consoleName(Console kind) { return kind == Console::terminal ? "terminal" : "pipe"; }

// What a wait puts on the console: on a terminal the waiting row, put up and blanked again
// with the cursor put back each time (the pseudo-terminal answers row 10, column 5); nothing
// anywhere else.
std::string waitShownOn(Console kind) {
  if (kind != Console::terminal) return "";
  const std::string waiting = "SRV>:Tarven   V2.12B waiting for another run in this station";
  return "\x1b[6n\x1b[24;1H" + waiting + "\x1b[10;5H" + "\x1b[6n\x1b[24;1H" +
         std::string(waiting.size(), ' ') + "\x1b[10;5H";
}

TEST(StationLock, AStationHeldLongerThanTheWaitEndsTheRunQuietlyWithNothingTouched) {
  for (Console kind : {Console::plain, Console::terminal}) {
    SCOPED_TRACE(consoleName(kind));
    ScratchDir scratch;
    prepareSmallStation(scratch.path());
    const auto before = contentsOf(scratch.path());
    const std::chrono::milliseconds wait(300);
    PausedClock paused;
    HostServices host = steppingHost();
    host.stationLockWait = wait;
    host.steadyClock = paused.clock(wait);

    StationHolder holder(scratch.path());
    RunOutcome outcome = runInChild(scratch.path(), "", host, kind);
    holder.release();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, waitShownOn(kind));
    EXPECT_EQ(contentsOf(scratch.path()), before);
    // The whole wait and no more, trying again every few milliseconds all through it.
    EXPECT_EQ(paused.waited(), wait) << "the run waited other than the wait it was given";
    EXPECT_EQ(paused.pauses(), wait / kLockRetryEvery);
  }
}

TEST(StationLock, ARunThatGetsTheStationDuringItsWaitGoesOnAsIfStartedThen) {
  for (Console kind : {Console::plain, Console::terminal}) {
    SCOPED_TRACE(consoleName(kind));
    ScratchDir alone, waited;
    prepareSmallStation(alone.path());
    prepareSmallStation(waited.path());
    RunOutcome expected = runInChild(alone.path(), "", steppingHost(), kind);
    ASSERT_EQ(expected.status, 0) << expected.console;

    // The station is let go after 30 of the run's attempts, 300 ms into its wait.
    constexpr int kReleaseAt = 30;
    StationHolder holder(waited.path());
    PausedClock paused;
    HostServices host = steppingHost();
    host.steadyClock = paused.clock(host.stationLockWait, kReleaseAt, &holder);
    RunOutcome outcome = runInChild(waited.path(), "", host, kind);
    holder.release();

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, waitShownOn(kind) + expected.console);
    EXPECT_EQ(contentsOf(waited.path()), contentsOf(alone.path()));
    EXPECT_GE(paused.pauses(), kReleaseAt) << "the run did not wait for the station";
    EXPECT_LT(paused.waited(), host.stationLockWait);
  }
}

// Two stations answering one file set in a third directory (/X..\SHARED\MSG1).
struct SharedFileSet {
  ScratchDir scratch;
  std::string first = scratch.file("first");
  std::string second = scratch.file("second");
  std::string shared = scratch.file("shared");
  Batch batch = makeBatch(400, {"Thanks, the station is unattended."});

  SharedFileSet() {
    for (const std::string& dir : {first, second, shared}) std::filesystem::create_directory(dir);
    for (const std::string& dir : {first, second}) {
      writeFile(dir + "/PARMS.QV", "QV_SIGN = " + std::string(kSign) + "\r\n");
    }
    writeFile(shared + "/MSG1.TXT", crlfText({"Thanks, the station is unattended."}));
    writeFile(shared + "/MSG1.IN", batch.input);
  }
};

constexpr const char* kSharedTail = "/X..\\SHARED\\MSG1";

TEST(StationLock, ARunWaitsForTheDirectoryOfItsFileSetAsForItsStation) {
  SharedFileSet set;
  const auto before = contentsOf(set.shared);
  const std::chrono::milliseconds wait(300);
  HostServices host = steppingHost();
  host.stationLockWait = wait;
  {
    PausedClock paused;
    host.steadyClock = paused.clock(wait);
    StationHolder holder(set.shared);
    RunOutcome outcome = runInChild(set.first, kSharedTail, host, Console::plain);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(contentsOf(set.shared), before);
    EXPECT_EQ(paused.waited(), wait) << "the run did not wait for the directory of its file set";
  }
  host.steadyClock = {};
  RunOutcome outcome = runInChild(set.first, kSharedTail, host, Console::plain);
  EXPECT_EQ(outcome.status, 0) << outcome.console;
  EXPECT_EQ(readFile(set.shared + "/MSG1.OUT"),
            joined(set.batch.replies, set.batch.replies.size()));
}

// Runs in the two stations, each with the other's directory as its file set's, started together
// again and again: each pair needs the same two directories, and neither run waits for ever.
TEST(StationLock, RunsNeedingTheSameTwoDirectoriesTakeThemInOneOrder) {
  SharedFileSet set;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    writeFile(set.first + "/MSG1.IN", messageText("CALLA", "", "TO FIRST"));
    writeFile(set.second + "/MSG1.IN", messageText("CALLB", "", "TO SECOND"));
    for (const std::string& dir : {set.first, set.second}) {
      writeFile(dir + "/MSG1.TXT", crlfText({"Thanks."}));
    }
    ChildOptions toSecond, toFirst;
    toSecond.args = {"/X..\\SECOND\\MSG1"};
    toFirst.args = {"/X..\\FIRST\\MSG1"};
    RunningChild a(set.first, toSecond);
    RunningChild b(set.second, toFirst);
    // Runs that each held one directory and waited for the other would wait out their ten
    // minutes.
    EXPECT_TRUE(endsWithin(a, std::chrono::seconds(60)) && endsWithin(b, std::chrono::seconds(60)))
        << "the runs waited for each other";
    ChildOutcome first = a.wait();
    ChildOutcome second = b.wait();
    EXPECT_EQ(first.exitStatus, 0) << first.output;
    EXPECT_EQ(second.exitStatus, 0) << second.output;
  }
}

TEST(StationLock, AStationThatCannotBeLockedDoesNotStopTheRun) {
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  RunnerArea area(base.path);  // the runner must reach the station and the program
  const std::string dir = area.scratch.file("station");
  const std::vector<std::string> body = {"Thanks, the station is unattended."};
  const Batch batch = makeBatch(2, body);
  prepareStation(dir, body, batch);
  const std::optional<uid_t> runner = area.runner;
  for (const std::string& name : namesIn(dir)) giveTo(dir + "/" + name, runner);
  giveTo(dir, runner);
  setMode(dir, 0333);  // the runner may not read the directory, so it cannot open it to lock it

  ChildOptions options;
  options.program = area.program;
  options.user = runner;
  ChildOutcome outcome = runChild(dir, options);
  setMode(dir, 0755);

  EXPECT_EQ(outcome.exitStatus, 0) << outcome.output;
  EXPECT_EQ(readFile(dir + "/REPLY.OUT"), joined(batch.replies, batch.replies.size()));
  EXPECT_FALSE(exists(dir + "/REPLY.IN"));
}

}  // namespace
}  // namespace tarven::testing
