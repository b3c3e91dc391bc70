// Kills and power cuts at every change of a board's workload. A workload is a few calls as a
// board makes them (`--serve` calls with their message files, plain runs, an operator handing
// held messages back); each replay of it is stopped at one change of one call (a write,
// truncation, sync, removal, rename or opening that may make a file, counted over the
// whole workload; a call that only reads leaves the disk as the change after it does, so these
// are every distinct stop), by a kill or by a power cut, and then goes on as the board would: it
// takes its import after each of its calls that returned or was killed (not after a power
// cut, when it calls again first, nor after an operator's plain run), sends a message file a
// call left again, and after a power cut runs under another boot, with the state the host may
// have left of what was not synced. At the end the board sends empty messages until nothing
// is left to answer, and the sweep checks that every message was answered and handed over
// exactly once, none lost, every reply whole and byte-exact; a reply may reach the board twice
// only in the window the manual page names (a call killed after the replies reached the import
// and before the reply file was emptied, with the board taking its import in between), and the
// import may hold torn bytes only in the power cut's window it names (below, at `tornTail_`).
//
// Each change gets one kill and four power cuts: everything unsynced lost; every name kept with
// the unsynced data reached as zero-filled sizes only; and two states chosen at random (seeded
// by the change), each name made or removed since its directory's sync kept or lost and each
// file's unsynced writes lost, kept, cut at any byte or at a 512-byte boundary, or zero-filled.
// A replay is stopped once; the calls after its stop run to their end. The power cuts between
// calls alone (at each call's first change) are a sweep of their own: what every call must
// leave on disk when it returns.
// The runs are in this process, one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fault_file_system.h"
#include "host/console_device.h"
#include "reply_texts.h"
#include "run/serve_sequence.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSign = "MYSTN";
const std::vector<std::string> kBody = {"Thanks for your message.", "The station is unattended."};

// What a board does in a workload, one thing after another.
enum class Act {
  serve,         // a `--serve` call with the next message (or the same one again, on a retry)
  plain,         // a plain run in the station, as an operator starts one
  failingPlain,  // a plain run that fails at its second reply, holding the rest
  handBack,      // the operator hands the held messages back: REPLY.HLD renamed to REPLY.IN
};

// Where the board sends a message file its call left behind.
enum class Retry { atOnce, afterTheOthers };

struct Workload {
  std::string name;
  std::vector<Act> acts;
  int plainMessages = 0;  // messages in REPLY.IN before the first act
  int servedMessages = 0;
  Retry retry = Retry::atOnce;
  bool handsOver = true;  // the replies reach the board's import; else they stay in REPLY.OUT
};

std::string subjectOf(int message) { return "MESSAGE " + std::to_string(message); }
std::string callOf(int message) { return "CALL" + std::to_string(message); }

std::string messageOf(int message) {
  return messageText(callOf(message), "HOME.AREA", subjectOf(message));
}

std::string replyOf(int message) {
  return replyText(callOf(message) + "@HOME.AREA", kSign, subjectOf(message), kBody);
}

// The messages whose replies, whole and byte-exact, make up `text` from its start, in order;
// `end` is where they end (at the first bytes that are no reply of these messages).
std::vector<int> repliesAtStart(const std::string& text, int messages, std::size_t& end) {
  std::vector<int> found;
  for (end = 0; end < text.size();) {
    int next = -1;
    for (int m = 0; m < messages && next < 0; ++m) {
      if (text.compare(end, replyOf(m).size(), replyOf(m)) == 0) next = m;
    }
    if (next < 0) break;
    found.push_back(next);
    end += replyOf(next).size();
  }
  return found;
}

// How one replay is stopped.
struct StopPlan {
  int change = 0;  // 0: not at all
  Stop how = Stop::kill;
  PowerCutPick pick = PowerCutPick::loseAll;
  std::uint32_t seed = 0;
};

std::string describe(const StopPlan& plan) {
  if (plan.change == 0) return "no stop";
  std::string how = plan.how == Stop::kill               ? "kill"
                    : plan.pick == PowerCutPick::loseAll ? "power cut losing all"
                    : plan.pick == PowerCutPick::zeroData
                        ? "power cut, zero-filled data"
                        : "power cut, random state " + std::to_string(plan.seed);
  return how + " at change " + std::to_string(plan.change);
}

// What one replay came to.
struct Outcome {
  std::string received;               // what the board took in, in order
  std::string replyFile;              // REPLY.OUT at the end, for workloads without hand-over
  std::string log;                    // TARVEN.LOG at the end
  std::set<int> mayComeTwice;         // messages in the documented window
  int tornTails = 0;                  // torn import tails left in the power cut's window
  std::string windowProblem;          // what the call after that window did wrong
  std::vector<std::string> leftOver;  // files that must be gone at the end but are not
  std::string stoppedAt;              // the change the stop hit, and in which call
  std::string station;                // the station's files and their sizes at the end
  int changes = 0;                    // the changes of the whole replay
  std::vector<int> callStarts;        // the first change of each call
  PowerCutTally cut;
};

class Replay {
 public:
  Replay(const std::string& root, const Workload& workload, const StopPlan& plan)
      : root_(root), workload_(workload), plan_(plan) {
    fs::remove_all(root_);
    // The board keeps its message files and its import in directories of their own.
    for (const char* dir : {"station", "messages", "board", "kept"}) {
      fs::create_directories(root_ + "/" + dir);
    }
    writeFile(station("PARMS.QV"), "QV_SIGN = " + std::string(kSign) + "\r\n");
    writeFile(station("REPLY.TXT"), crlfText(kBody));
    std::string input;
    for (int m = 0; m < workload.plainMessages; ++m) input += messageOf(m);
    if (!input.empty()) writeFile(station("REPLY.IN"), input);
    files_->keepRemovedIn(root_ + "/kept");
    if (plan.change > 0) files_->stopAt(plan.change, plan.how);
  }

  Outcome run() {
    int nextMessage = workload_.plainMessages;
    std::vector<std::string> later;  // message files left for after the others
    for (Act act : workload_.acts) {
      if (act == Act::serve) {
        std::string file = messageFile(nextMessage++);
        serveUntilTaken(file, later);
      } else if (act == Act::handBack) {
        handBack();
      } else {
        plainRun(act == Act::failingPlain);
      }
    }
    for (std::size_t i = 0; i < later.size(); ++i) serveUntilTaken(later[i], later);
    drain();
    outcome_.changes = files_->changes();
    outcome_.replyFile = readOr(station("REPLY.OUT"));
    outcome_.log = readOr(station("TARVEN.LOG"));
    for (const char* name : {"REPLY.IN", "REPLY.HLD", "TARVEN.SRV", "TARVEN.JNL", "REPLY.PRG"}) {
      if (exists(station(name))) outcome_.leftOver.push_back(name);
    }
    for (const auto& entry : fs::directory_iterator(root_ + "/station")) {
      outcome_.station +=
          entry.path().filename().string() + ":" + std::to_string(entry.file_size()) + " ";
    }
    if (std::string left = leftMessageFile(); !left.empty()) outcome_.leftOver.push_back(left);
    return outcome_;
  }

 private:
  std::string station(const std::string& name) const { return root_ + "/station/" + name; }
  std::string import() const { return root_ + "/board/IMPORT"; }

  static std::string readOr(const std::string& path) { return exists(path) ? readFile(path) : ""; }

  std::string messageFile(int message) {
    std::string path = root_ + "/messages/MSG" + std::to_string(message);
    writeFile(path, messageOf(message));
    files_->settle(path);
    return path;
  }

  HostServices host() {
    HostServices services = steppingHost();
    services.files = files_;
    services.bootStamp = [boot = boot_] { return boot; };
    services.stopRequested = [] { return false; };
    return services;
  }

  // After each call: a stop is resumed from as the host leaves it, and after one of its own
  // calls the board takes its import, unless the call died with the power (a board restarted
  // after a power cut calls again before it imports). Gives whether the call was stopped.
  bool afterCall(int importBytesBefore, bool boardsCall) {
    ++calls_;
    bool stopped = files_->stopped();
    bool cut = stopped && plan_.how == Stop::powerCut;
    if (stopped) {
      const std::string at = files_->stoppedAt();
      outcome_.stoppedAt = at + " in call " + std::to_string(calls_);
      std::mt19937 random(plan_.seed);
      outcome_.cut = files_->resume(plan_.pick, random);
      if (cut) boot_ += kBootsApart;
      if (cut && inTheHandOversWindow(importBytesBefore, at)) tornTail_ = readOr(import());
    }
    if (!boardsCall || cut) return stopped;
    // The window: the call stopped at the change right after its append to the import, the
    // journal's record that the append is done.
    bool handingOver = files_->tally("IMPORT").bytesWritten > importBytesBefore;
    std::string taken = readOr(import());
    if (stopped && handingOver && plan_.change == files_->lastWriteTo("IMPORT") + 1) {
      ReplyFileReading reading = readReplies(taken);
      for (const std::string& subject : reading.subjects) {
        for (int m = 0; m < 100; ++m) {
          if (subjectOf(m) == subject) outcome_.mayComeTwice.insert(m);
        }
      }
    }
    if (!tornTail_.empty()) takeTornTail(taken);
    outcome_.received += taken;
    std::error_code ignored;
    fs::remove(import(), ignored);
    files_->settle(import());
    return stopped;
  }

  int importBytes() { return static_cast<int>(files_->tally("IMPORT").bytesWritten); }

  // The power cut's window the manual page names: the cut fell after the hand-over's write to
  // the import and at or before the import's sync (the journal's record that the write is done,
  // then the sync), so the import's new bytes may be torn. The import is the board's, shared
  // with others: the station only appends to it, and cannot take a torn tail back.
  bool inTheHandOversWindow(int importBytesBefore, const std::string& at) const {
    const int written = files_->lastWriteTo("IMPORT");
    return files_->tally("IMPORT").bytesWritten > importBytesBefore && written > 0 &&
           ((plan_.change == written + 1 && at == "write TARVEN.SRV") ||
            (plan_.change == written + 2 && (at == "sync IMPORT" || at == "syncPath IMPORT")));
  }

  // What the manual page says the board then finds: the torn tail as the cut left it, never
  // shortened or written over, and after it a line end (as after any import that does not end
  // in one) and the replies handed over whole again. The torn tail and that line end are passed
  // over; the replies whole in the tail may come twice. A tail the next call could finish (a
  // beginning of the replies, cut short) is no torn tail: the import is then judged whole.
  void takeTornTail(std::string& taken) {
    const std::string tail = std::exchange(tornTail_, "");
    const int messages = workload_.plainMessages + workload_.servedMessages;
    std::size_t end = 0;
    repliesAtStart(taken, messages, end);
    if (end == taken.size()) return;
    if (taken.compare(0, tail.size(), tail) != 0) {
      outcome_.windowProblem = "the torn tail in the import was written over; ";
      return;
    }
    ++outcome_.tornTails;
    for (int m : repliesAtStart(tail, messages, end)) outcome_.mayComeTwice.insert(m);
    const bool lead =
        tail.back() != '\n' && tail.back() != '\r' && taken.compare(tail.size(), 2, "\r\n") == 0;
    taken.erase(0, tail.size() + (lead ? 2 : 0));
  }

  bool serve(const std::string& file) {
    outcome_.callStarts.push_back(files_->changes() + 1);
    int before = importBytes();
    std::FILE* console = captureFile();
    std::FILE* err = captureFile();
    {
      HostServices services = host();
      services.station = root_ + "/station";
      ConsoleDevice device(fileno(console));
      serveOnce(file, import(), services, device, err);
    }
    std::fclose(console);
    std::fclose(err);
    return afterCall(before, true);
  }

  // The board calls with `file` until it is gone, or leaves it for after the others.
  void serveUntilTaken(const std::string& file, std::vector<std::string>& later) {
    for (int attempt = 0; attempt < 4 && exists(file); ++attempt) {
      serve(file);
      if (workload_.retry == Retry::afterTheOthers && exists(file)) {
        if (std::find(later.begin(), later.end(), file) == later.end()) later.push_back(file);
        return;
      }
    }
  }

  bool plainRun(bool failing) {
    outcome_.callStarts.push_back(files_->changes() + 1);
    // The second reply finds the disk full: the first message is answered, the rest held.
    if (failing) files_->failWriteTo("REPLY.OUT", 2);
    runInProcess(root_ + "/station", "", host());
    return afterCall(0, false);
  }

  // As the manual page says: renamed to the input file's name when there is none.
  void handBack() {
    if (!exists(station("REPLY.HLD")) || exists(station("REPLY.IN"))) return;
    fs::rename(station("REPLY.HLD"), station("REPLY.IN"));
    files_->settle(station("REPLY.HLD"));
    files_->settle(station("REPLY.IN"));
  }

  // Leftovers answered and handed over with no new message: the board's empty messages (a
  // message file a call left goes first), or an operator's plain runs with the held messages
  // handed back; until a call that was not stopped finds nothing left to do.
  void drain() {
    for (int round = 0; round < 6; ++round) {
      bool stopped = false;
      if (workload_.handsOver) {
        std::string file = leftMessageFile();
        if (file.empty()) {
          file = root_ + "/messages/EMPTY" + std::to_string(round);
          writeFile(file, "");
          files_->settle(file);
        }
        stopped = serve(file);
      } else {
        handBack();
        stopped = plainRun(false);
      }
      if (!stopped && round > 0 && nothingLeft()) return;
    }
  }

  std::string leftMessageFile() const {
    fs::directory_iterator files(root_ + "/messages");
    return files == fs::directory_iterator() ? "" : files->path().string();
  }

  bool nothingLeft() const {
    return leftMessageFile().empty() && !exists(station("REPLY.IN")) &&
           !exists(station("REPLY.HLD")) && !exists(station("TARVEN.SRV")) &&
           (!workload_.handsOver || readOr(station("REPLY.OUT")).empty());
  }

  std::string root_;
  Workload workload_;
  StopPlan plan_;
  std::shared_ptr<FaultFileSystem> files_ = std::make_shared<FaultFileSystem>();
  // The host's boot stamp: on Windows hosts the boot's time in seconds, and stamps a few seconds
  // apart name one boot, so a boot after a power cut is a day later.
  static constexpr std::uint64_t kBootsApart = 86400;
  std::uint64_t boot_ = 1000000;
  int calls_ = 0;
  std::string tornTail_;  // the import as a power cut in the hand-over's window left it
  Outcome outcome_;
};

// What is wrong with an outcome; empty when nothing is.
std::string judge(const Workload& workload, const Outcome& outcome, int& windowDoubles) {
  int messages = workload.plainMessages + workload.servedMessages;
  std::string replies = workload.handsOver ? outcome.received : outcome.replyFile;
  std::ostringstream problems;
  std::map<int, int> answered;
  std::size_t end = 0;
  for (int m : repliesAtStart(replies, messages, end)) ++answered[m];
  if (end < replies.size()) {
    problems << "torn or foreign bytes at " << end << ": " << visible(replies.substr(end, 80))
             << "; ";
  }
  for (int m = 0; m < messages; ++m) {
    int times = answered[m];
    if (times == 0) problems << subjectOf(m) << " lost; ";
    if (times == 2 && outcome.mayComeTwice.count(m)) ++windowDoubles;
    if (times > 2 || (times == 2 && !outcome.mayComeTwice.count(m))) {
      problems << subjectOf(m) << " answered " << times << " times; ";
    }
  }
  if (workload.handsOver && !outcome.replyFile.empty()) problems << "REPLY.OUT not emptied; ";
  // The log begins with its header and holds no torn bytes.
  const std::string header = "SP " + std::string(kSign) + " < " + std::string(kSign) + "\r\n";
  if (!outcome.log.starts_with(header) || outcome.log.find('\0') != std::string::npos) {
    problems << "log torn: " << visible(outcome.log.substr(0, 80)) << "; ";
  }
  problems << outcome.windowProblem;
  for (const std::string& left : outcome.leftOver) problems << left << " left; ";
  return problems.str();
}

struct SweepFigures {
  int states = 0;
  int failures = 0;
  int windowDoubles = 0;  // replies that reached the board twice in the documented window
  int tornTails = 0;      // torn import tails the board found in the power cut's window
  PowerCutTally cuts;
};

// The stops of one change: a kill, or the four power cuts.
std::vector<StopPlan> stopsAt(int change, Stop how) {
  if (how == Stop::kill) return {{change, Stop::kill}};
  std::vector<StopPlan> plans = {{change, Stop::powerCut, PowerCutPick::loseAll},
                                 {change, Stop::powerCut, PowerCutPick::zeroData}};
  for (std::uint32_t r = 0; r < 2; ++r) {
    plans.push_back({change, Stop::powerCut, PowerCutPick::anyOfThem,
                     static_cast<std::uint32_t>(change) * 7919u + r});
  }
  return plans;
}

// Where in a workload the stops fall: at every change, or only between calls (at the first
// change of each call, which finds the disk as the call before and the board left it).
enum class Where { everyChange, betweenCalls };

// Replays `workload` stopped at its changes in the ways of `how`; gives the figures and
// reports each failing state (the first few in full).
SweepFigures sweep(const Workload& workload, Stop how, Where where, const std::string& root) {
  Outcome reference = Replay(root, workload, {}).run();
  int referenceDoubles = 0;
  std::string wrong = judge(workload, reference, referenceDoubles);
  EXPECT_EQ(wrong, "") << workload.name << ": the workload fails with no stop at all";
  std::vector<int> changes = reference.callStarts;
  if (where == Where::everyChange) {
    changes.clear();
    for (int change = 1; change <= reference.changes; ++change) changes.push_back(change);
  }
  SweepFigures figures;
  int reported = 0;
  for (int change : changes) {
    for (const StopPlan& plan : stopsAt(change, how)) {
      Outcome outcome = Replay(root, workload, plan).run();
      ++figures.states;
      figures.cuts.namesKept += outcome.cut.namesKept;
      figures.cuts.namesLost += outcome.cut.namesLost;
      figures.cuts.filesCut += outcome.cut.filesCut;
      figures.tornTails += outcome.tornTails;
      std::string problem = judge(workload, outcome, figures.windowDoubles);
      if (problem.empty()) continue;
      ++figures.failures;
      if (++reported <= 6) {
        ADD_FAILURE() << workload.name << ", " << describe(plan) << " (" << outcome.stoppedAt
                      << "): " << problem << "\nstation at the end: " << outcome.station;
      }
    }
  }
  std::cout << "[crash sweep] " << workload.name << ", "
            << (how == Stop::kill ? "kills" : "power cuts")
            << (where == Where::betweenCalls ? " between calls" : "") << ": " << reference.changes
            << " changes, " << figures.states << " crash states, " << figures.failures
            << " failing; replies handed over twice in the window " << figures.windowDoubles
            << "; torn import tails in the power cut's window " << figures.tornTails;
  if (how == Stop::powerCut) {
    std::cout << "; unsynced names kept " << figures.cuts.namesKept << ", lost "
              << figures.cuts.namesLost << "; files cut short or zero-filled "
              << figures.cuts.filesCut;
  }
  std::cout << "\n";
  return figures;
}

const Workload kServeAndRetry{"a --serve call and the board's retry", {Act::serve}, 0, 1};
const Workload kAnotherFilesCall{"a call stopped and another file's call",
                                 {Act::serve, Act::serve},
                                 0,
                                 2,
                                 Retry::afterTheOthers};
const Workload kServeAndPlain{
    "a --serve call and a plain run", {Act::serve, Act::plain, Act::serve}, 0, 2};
const Workload kFailedAndHandedBack{"a failed run and the held messages handed back",
                                    {Act::failingPlain, Act::handBack, Act::plain},
                                    3,
                                    0,
                                    Retry::atOnce,
                                    false};

struct SweepCase {
  std::string name;
  const Workload* workload;
  Stop how;
  Where where;
};

const SweepCase kCases[] = {
    {"KillsInAServeCallAndTheBoardsRetry", &kServeAndRetry, Stop::kill, Where::everyChange},
    {"KillsInACallAndAnotherFilesCall", &kAnotherFilesCall, Stop::kill, Where::everyChange},
    {"KillsInAServeCallAndAPlainRun", &kServeAndPlain, Stop::kill, Where::everyChange},
    {"KillsInAFailedRunAndTheHeldMessagesHandedBack", &kFailedAndHandedBack, Stop::kill,
     Where::everyChange},
    {"PowerCutsInAServeCallAndTheBoardsRetry", &kServeAndRetry, Stop::powerCut, Where::everyChange},
    {"PowerCutsInACallAndAnotherFilesCall", &kAnotherFilesCall, Stop::powerCut, Where::everyChange},
    {"PowerCutsInAServeCallAndAPlainRun", &kServeAndPlain, Stop::powerCut, Where::everyChange},
    {"PowerCutsInAFailedRunAndTheHeldMessagesHandedBack", &kFailedAndHandedBack, Stop::powerCut,
     Where::everyChange},
    {"PowerCutsBetweenAServeCallAndTheBoardsRetry", &kServeAndRetry, Stop::powerCut,
     Where::betweenCalls},
    {"PowerCutsBetweenACallAndAnotherFilesCall", &kAnotherFilesCall, Stop::powerCut,
     Where::betweenCalls},
    {"PowerCutsBetweenAServeCallAndAPlainRun", &kServeAndPlain, Stop::powerCut,
     Where::betweenCalls},
    {"PowerCutsBetweenAFailedRunAndTheHeldMessagesHandedBack", &kFailedAndHandedBack,
     Stop::powerCut, Where::betweenCalls},
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

class CrashPointSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CrashPointSweep, AnswersAndHandsOverEachMessageOnce) {
  const SweepCase& c = GetParam();
  ScratchDir scratch;
  EXPECT_EQ(sweep(*c.workload, c.how, c.where, scratch.file("replay")).failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Workloads, CrashPointSweep, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SweepCase>& param) {
                           return param.param.name;
                         });

}  // namespace
}  // namespace tarven::testing
