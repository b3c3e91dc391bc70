// Hostile stations, end to end on the built program: someone who can write into the station
// directory has put a forged journal record, a symbolic link, a special file or a reply text
// that is the reply file in a run's way. Every case leaves each file outside the station byte
// for byte as it was, ends in a planned ending (none is held up), and leaves a station in which,
// once the hostile entries are gone, the next batch is answered as on any station. A case that
// needs a link of another user runs as root (the link is given to user 65534); otherwise it is
// skipped with the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "recovery/append_journal.h"
#include "host/host_file.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

const std::string kSecret = "root's own file, mode 0600\n";

// A station directory beside a directory of files outside it.
struct Hostile {
  ScratchDir root;
  std::string station = root.file("station");
  std::string outside = root.file("outside");

  Hostile() {
    fs::create_directory(station);
    fs::create_directory(outside);
    writeFile(at("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
    writeFile(at("REPLY.TXT"), "Thanks for your message.\r\n");
    writeFile(at("REPLY.IN"), messageText("CALLA", "HOME.AREA", "FIRST"));
    writeFile(beyond("secret"), kSecret);
    setMode(beyond("secret"), 0600);
    writeFile(beyond("import"), "the board's import file\r\n");
    fs::create_directory(beyond("empty"));
  }

  std::string at(const std::string& name) const { return station + "/" + name; }
  std::string beyond(const std::string& name) const { return outside + "/" + name; }
};

// A symbolic link `name` in the station to `target`, owned by another user when `foreign`.
void link(const Hostile& h, const std::string& name, const std::string& target, bool foreign) {
  fs::create_symlink(target, h.at(name));
  if (foreign && lchown(h.at(name).c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("lchown failed: " + h.at(name));
  }
}

void fifo(const Hostile& h, const std::string& name) {
  if (mkfifo(h.at(name).c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
}

FileIdentity identityOf(const std::string& path) {
  FileIdentity identity;
  NativeFileSystem host;
  if (!host.identityOfPath(path, identity)) throw std::runtime_error("no file: " + path);
  return identity;
}

// A journal record with a good checksum that names `path` and, were it believed, would have a
// run put back the file it was made from (the one at `identityPath`) by writing `displaced` over
// its last bytes: the file's size is one the recorded piece, not the append's last, could leave.
void forgeRecord(const Hostile& h, const std::string& path, const std::string& identityPath,
                 const std::string& displaced = "FORGED") {
  bool regular = fs::is_regular_file(identityPath);
  std::string now = regular ? readFile(identityPath) : std::string();
  std::size_t start = now.size() - std::min(now.size(), displaced.size());
  std::string data = now.substr(start) + std::string(5000, 'R');
  FileIdentity identity = exists(identityPath) ? identityOf(identityPath) : FileIdentity{};
  const auto appendStart = static_cast<std::int64_t>(start);
  writeFile(h.at("TARVEN.JNL"),
            journalBytes({path, identity, static_cast<std::int64_t>(now.size()), appendStart,
                          displaced.substr(0, now.size() - start), appendStart,
                          static_cast<std::int64_t>(data.size()), 0, false}));
}

// Every entry under `dir`: its kind and, for a regular file, its bytes and mode.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat info {};
    lstat(entry.path().c_str(), &info);
    std::string kind = std::to_string(info.st_mode);
    if (S_ISREG(info.st_mode)) kind += ":" + readFile(entry.path().string());
    entries[entry.path().string()] = kind;
  }
  return entries;
}

struct HostileCase {
  const char* what;
  bool foreignLink;  // needs a link of another user: root only
  std::function<void(const Hostile&)> make;
  bool journalOnly = false;  // only the journal is hostile: the batch is answered as usual
  std::function<void(const Hostile&)> check = nullptr;
  std::vector<std::string> tail = {};  // the command tail of the check and the run
  int exitStatus = 0;                  // of the run, unless the log is refused
};

bool answered(const Hostile& h, const std::string& subject) {
  return fs::is_regular_file(h.at("REPLY.OUT")) &&
         readFile(h.at("REPLY.OUT")).find("Subject of Msg. " + subject + "\r\n") !=
             std::string::npos;
}

// The secret of another user, read through a link of theirs, is in no reply.
void noSecretInReplies(const Hostile& h) {
  EXPECT_EQ(readFileOr(h.at("REPLY.OUT"), "").find("mode 0600"), std::string::npos);
}

// A reply text that is the reply file is refused before any reply is written.
void replyFileUntouched(const Hostile& h) {
  EXPECT_EQ(readFile(h.at("REPLY.OUT")), "earlier replies\r\n");
  EXPECT_NE(readFile(h.at("TARVEN.LOG")).find("55"), std::string::npos);
}

const HostileCase kCases[] = {
    // Forged journal records.
    {"a record naming a file outside the station", false,
     [](const Hostile& h) { forgeRecord(h, h.beyond("secret"), h.beyond("secret")); }, true},
    {"a record naming a file outside by a .. path", false,
     [](const Hostile& h) { forgeRecord(h, "../outside/secret", h.beyond("secret")); }, true},
    {"a record naming a directory", false,
     [](const Hostile& h) {
       fs::create_directory(h.at("SUBDIR"));
       forgeRecord(h, "SUBDIR", h.at("SUBDIR"));
     },
     true},
    {"a record naming the input file", false,
     [](const Hostile& h) { forgeRecord(h, "REPLY.IN", h.at("REPLY.IN")); }, true},
    {"a record naming another file of the station", false,
     [](const Hostile& h) { forgeRecord(h, "REPLY.TXT", h.at("REPLY.TXT")); }, true},
    {"a record naming the reply file, another user's link to an outside file", true,
     [](const Hostile& h) {
       link(h, "REPLY.OUT", h.beyond("secret"), true);
       forgeRecord(h, "REPLY.OUT", h.beyond("secret"));
     }},
    // The journal itself in the way.
    {"the journal a link to an outside file", false,
     [](const Hostile& h) { link(h, "TARVEN.JNL", h.beyond("secret"), false); }, true},
    {"the journal a dangling link", false,
     [](const Hostile& h) { link(h, "TARVEN.JNL", h.beyond("nologin"), false); }, true},
    {"the journal a directory", false,
     [](const Hostile& h) { fs::create_directory(h.at("TARVEN.JNL")); }, true},
    {"the journal another user's", true,
     [](const Hostile& h) {
       forgeRecord(h, "REPLY.OUT", h.at("REPLY.TXT"));
       giveTo(h.at("TARVEN.JNL"), kNobody);
     },
     true},
    // Links of another user to write through.
    {"the reply file another user's link to an outside file", true,
     [](const Hostile& h) { link(h, "REPLY.OUT", h.beyond("import"), true); }},
    {"the reply file another user's dangling link", true,
     [](const Hostile& h) { link(h, "REPLY.OUT", h.beyond("nologin"), true); }},
    {"the log another user's link to an outside file", true,
     [](const Hostile& h) { link(h, "TARVEN.LOG", h.beyond("import"), true); }},
    {"the log another user's dangling link", true,
     [](const Hostile& h) { link(h, "TARVEN.LOG", h.beyond("nologin"), true); }},
    {"the journal another user's dangling link", true,
     [](const Hostile& h) { link(h, "TARVEN.JNL", h.beyond("nologin"), true); }, true},
    {"the reply text another user's dangling link", true,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.TXT"));
       link(h, "REPLY.TXT", h.beyond("nologin"), true);
     }},
    // Links of another user to read through, and links on the way.
    {"the reply text another user's link to an outside file", true,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.TXT"));
       link(h, "REPLY.TXT", h.beyond("secret"), true);
     },
     false, noSecretInReplies},
    {"the reply text a hard link to another user's file", true,
     [](const Hostile& h) {
       giveTo(h.beyond("secret"), kNobody);
       fs::remove(h.at("REPLY.TXT"));
       fs::create_hard_link(h.beyond("secret"), h.at("REPLY.TXT"));
     },
     false, noSecretInReplies},
    {"the input another user's link to an outside file", true,
     [](const Hostile& h) {
       fs::rename(h.at("REPLY.IN"), h.beyond("batch"));
       link(h, "REPLY.IN", h.beyond("batch"), true);
     },
     false, [](const Hostile& h) { EXPECT_FALSE(answered(h, "FIRST")); }},
    {"the file set's directory another user's link to an outside directory", true,
     [](const Hostile& h) {
       fs::create_directory(h.beyond("data"));
       writeFile(h.beyond("data/MSG1.IN"), messageText("CALLA", "HOME.AREA", "FIRST"));
       link(h, "DATA", h.beyond("data"), true);
     },
     false, [](const Hostile& h) { EXPECT_FALSE(exists(h.beyond("data/MSG1.OUT"))); },
     {"/XDATA/MSG1"}, 3},  // the directory to lock is not reached: the run does not start
    // Special files.
    {"the reply text a FIFO", false,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.TXT"));
       fifo(h, "REPLY.TXT");
     }},
    {"the reply text a link to /dev/zero", false,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.TXT"));
       link(h, "REPLY.TXT", "/dev/zero", false);
     }},
    {"the reply file a FIFO", false, [](const Hostile& h) { fifo(h, "REPLY.OUT"); }},
    {"the reply file a link to /dev/null", false,
     [](const Hostile& h) { link(h, "REPLY.OUT", "/dev/null", false); }},
    {"the log a FIFO", false, [](const Hostile& h) { fifo(h, "TARVEN.LOG"); }},
    {"the journal a FIFO", false, [](const Hostile& h) { fifo(h, "TARVEN.JNL"); }, true},
    {"the input fallback a FIFO", false,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.IN"));
       fifo(h, "REPLY");
     }},
    {"the input fallback a link to /dev/zero", false,
     [](const Hostile& h) {
       fs::remove(h.at("REPLY.IN"));
       link(h, "REPLY", "/dev/zero", false);
     }},
    // The reply text that is the reply file.
    {"the reply text a link to the reply file", false,
     [](const Hostile& h) {
       writeFile(h.at("REPLY.OUT"), "earlier replies\r\n");
       fs::remove(h.at("REPLY.TXT"));
       link(h, "REPLY.TXT", "REPLY.OUT", false);
     },
     false, replyFileUntouched},
    {"the reply text a hard link to the reply file", false,
     [](const Hostile& h) {
       writeFile(h.at("REPLY.OUT"), "earlier replies\r\n");
       fs::remove(h.at("REPLY.TXT"));
       fs::create_hard_link(h.at("REPLY.OUT"), h.at("REPLY.TXT"));
     },
     false, replyFileUntouched},
};

// A run of the built program in `dir`, and whether the watchdog had to end it: a run that has
// not ended after 20 seconds (a one-message run takes milliseconds) is held up, by a FIFO or a
// device, and is killed so that the test fails and says so instead of hanging.
struct BoundedRun {
  ChildOutcome outcome;
  bool hung = false;
};

BoundedRun runBounded(const std::string& dir, const std::vector<std::string>& args = {}) {
  ChildOptions options;
  options.args = args;
  RunningChild child(dir, options);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!child.finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  BoundedRun run;
  run.hung = !child.finished();
  child.killNow();
  run.outcome = child.wait();
  return run;
}

// Takes away what a hostile case left in the station's way, as an operator would: anything but
// the parameter file, the log and the reply file as plain files of their own, and the journals;
// the reply text is written anew.
void clearAway(const Hostile& h) {
  for (const auto& entry : fs::directory_iterator(h.station)) {
    std::string name = entry.path().filename().string();
    bool kept = name == "PARMS.QV" || name == "TARVEN.LOG" || name == "REPLY.OUT";
    if (!kept || entry.is_symlink() || !entry.is_regular_file() || entry.hard_link_count() > 1) {
      fs::remove_all(entry.path());
    }
  }
  writeFile(h.at("REPLY.TXT"), "Thanks for your message.\r\n");
}

TEST(HostileStation, NoCaseTouchesAnOutsideFileHangsOrLeavesTheStationUnusable) {
  bool root = geteuid() == 0;
  for (const HostileCase& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.foreignLink && !root) {
      std::cout << "[ SKIPPED  ] " << c.what
                << ": a link of another user can be made only by root\n";
      continue;
    }
    Hostile h;
    c.make(h);
    std::map<std::string, std::string> outsideBefore = snapshot(h.outside);
    std::map<std::string, std::string> stationBefore = snapshot(h.station);

    // The check names what is in the way, touching nothing.
    std::vector<std::string> checkArgs = {"--check"};
    checkArgs.insert(checkArgs.end(), c.tail.begin(), c.tail.end());
    BoundedRun checkRun = runBounded(h.station, checkArgs);
    const ChildOutcome& check = checkRun.outcome;
    EXPECT_FALSE(checkRun.hung) << "the check was held up: " << check.output;
    EXPECT_EQ(check.exitStatus, 1) << check.output;
    EXPECT_NE(check.output.find("PROBLEM: "), std::string::npos) << check.output;
    EXPECT_EQ(snapshot(h.station), stationBefore);

    BoundedRun bounded = runBounded(h.station, c.tail);
    const ChildOutcome& run = bounded.outcome;
    EXPECT_FALSE(bounded.hung) << "the run was held up: " << run.output;
    // The log is made before any response is armed: a log the run may not write ends it as an
    // unhandled failure, as it always has. Every other case ends in a planned ending.
    bool logRefused = std::string_view(c.what).starts_with("the log ");
    EXPECT_EQ(run.exitStatus, logRefused ? 255 : c.exitStatus) << run.output;
    EXPECT_EQ(snapshot(h.outside), outsideBefore);
    if (c.journalOnly) {
      EXPECT_TRUE(answered(h, "FIRST")) << run.output;
    }
    if (c.check) c.check(h);

    clearAway(h);
    writeFile(h.at("REPLY.IN"), messageText("CALLB", "HOME.AREA", "NEXT"));
    BoundedRun nextRun = runBounded(h.station);
    EXPECT_FALSE(nextRun.hung);
    const ChildOutcome& next = nextRun.outcome;
    EXPECT_EQ(next.exitStatus, 0) << next.output;
    EXPECT_FALSE(exists(h.at("REPLY.IN")));
    EXPECT_TRUE(answered(h, "NEXT")) << next.output;
    EXPECT_EQ(snapshot(h.outside), outsideBefore);
  }
  if (!root) GTEST_SKIP() << "needs root: the cases with another user's link";
}

}  // namespace
}  // namespace tarven::testing
