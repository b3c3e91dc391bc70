// The station on a POSIX host, with a second user: a link the running user owns is followed on
// the way to a file, and someone who may only read the station can neither lock it nor keep a
// run waiting, whatever lock they take, even on a lock file they opened before the run. The cases
// with a second user run as root (the other user is 65534) and are skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fault_support.h"
#include "run_in_process.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

void prepareStation(const std::string& dir) {
  writeFile(dir + "/PARMS.QV", "QV_SIGN = MYSTN\r\n");
  writeFile(dir + "/REPLY.TXT", "Thanks for your message.\r\n");
  writeFile(dir + "/REPLY.IN", boardMessage("CALLA", "FIRST"));
}

// A station others may enter, with a lock file left readable to all, as an earlier version or
// an operator's umask made it.
void prepareLooseStation(const std::string& dir) {
  setMode(dir, 0755);
  prepareStation(dir);
  writeFile(dir + "/TARVEN.LCK", "");
  setMode(dir + "/TARVEN.LCK", 0644);
}

mode_t modeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("no file " + path);
  return info.st_mode & 07777;
}

TEST(StationHandle, ALinkOfTheRunningUserIsFollowedOnTheWay) {
  ScratchDir root;
  fs::create_directory(root.file("station"));
  fs::create_directory(root.file("elsewhere"));
  prepareStation(root.file("station"));
  writeFile(root.file("elsewhere/MSG1.IN"), boardMessage("CALLB", "THROUGH A LINK"));
  fs::create_directory_symlink(root.file("elsewhere"), root.file("station/DATA"));

  RunOutcome run = runInProcess(root.file("station"), "/XDATA/MSG1", steppingHost());

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_FALSE(exists(root.file("elsewhere/MSG1.IN")));
  EXPECT_NE(readFile(root.file("elsewhere/MSG1.OUT")).find("Subject of Msg. THROUGH A LINK"),
            std::string::npos);
}

// In a child as `user`: 'r' when it could open the lock file for reading, 'w' for writing, 'l'
// when it could take a read lock on it, 'd' when it could flock the station directory (which
// no run heeds), each of them that it could.
std::string whatAReaderCanDo(const std::string& station, std::optional<uid_t> user) {
  int report[2];
  if (pipe(report) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    if (!becomeUser(user)) _exit(120);
    std::string done;
    std::string lock = station + "/TARVEN.LCK";
    int reading = open(lock.c_str(), O_RDONLY);
    if (reading >= 0) {
      done += 'r';
      struct flock whole {};
      whole.l_type = F_RDLCK;
      whole.l_whence = SEEK_SET;
      if (fcntl(reading, F_OFD_SETLK, &whole) == 0) done += 'l';
    }
    if (open(lock.c_str(), O_WRONLY) >= 0) done += 'w';
    int directory = open(station.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory >= 0 && flock(directory, LOCK_EX | LOCK_NB) == 0) done += 'd';
    // The locks it took stay with it until the parent has run the station.
    if (write(report[1], done.data(), done.size()) < 0 || close(report[1]) != 0) _exit(121);
    pause();
    _exit(0);
  }
  close(report[1]);
  std::string done = readAllFrom(report[0]);
  close(report[0]);
  return std::to_string(child) + ":" + done;
}

// The run `run` in `dir` went on and answered the message of `subject`.
void expectAnswered(const RunOutcome& run, const std::string& dir, const std::string& subject) {
  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_FALSE(exists(dir + "/REPLY.IN"));
  EXPECT_NE(readFileOr(dir + "/REPLY.OUT").find("Subject of Msg. " + subject), std::string::npos);
}

// Someone who opened a lock file left readable to all and holds a read lock on it before the
// run does not keep it waiting: the run puts a new lock file in its place and answers at once.
// Afterwards the reader can open the new one neither way, and the next run goes on at once too.
TEST(StationHandle, OneWhoMayOnlyReadTheStationCannotLockItNorKeepARunWaiting) {
  std::optional<uid_t> reader = unprivilegedUser();
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  ScratchBase base = scratchBaseFor(reader);
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  ScratchDir dir(base.path);
  prepareLooseStation(dir.path());
  HostServices host = steppingHost();
  host.stationLockWait = std::chrono::milliseconds::zero();

  std::string seen = whatAReaderCanDo(dir.path(), reader);
  pid_t holder = std::stoi(seen.substr(0, seen.find(':')));
  std::string done = seen.substr(seen.find(':') + 1);
  EXPECT_NE(done.find("rl"), std::string::npos) << "the reader holds no read lock: " << done;
  RunOutcome first = runInProcess(dir.path(), "", host);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  expectAnswered(first, dir.path(), "FIRST");
  EXPECT_EQ(modeOf(dir.file("TARVEN.LCK")), 0600u);  // readable only by who may write it

  seen = whatAReaderCanDo(dir.path(), reader);
  holder = std::stoi(seen.substr(0, seen.find(':')));
  done = seen.substr(seen.find(':') + 1);
  EXPECT_EQ(done.find_first_of("rwl"), std::string::npos) << done;

  // Whatever the reader holds, the next run takes the station at once and answers its batch.
  writeFile(dir.file("REPLY.IN"), boardMessage("CALLB", "SECOND"));
  RunOutcome run = runInProcess(dir.path(), "", host);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  expectAnswered(run, dir.path(), "SECOND");
}

// How many replies the reply file of `dir` holds.
std::size_t repliesIn(const std::string& dir) {
  std::string replies = readFileOr(dir + "/REPLY.OUT");
  std::size_t count = 0;
  for (std::size_t at = replies.find("Subject of Msg. "); at != std::string::npos;
       at = replies.find("Subject of Msg. ", at + 1)) {
    ++count;
  }
  return count;
}

// Two runs that both find a lock file left readable to all, and each put a new one in its
// place, still take turns: one answers the batch, the other finds nothing to do, and no reply
// is written twice.
TEST(StationHandle, RunsThatEachReplaceALooseLockFileStillTakeTurns) {
  ScratchDir base;
  constexpr std::size_t kMessages = 300;
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ScratchDir station(base.path());
    prepareLooseStation(station.path());
    std::string batch;
    for (std::size_t i = 0; i < kMessages; ++i) {
      batch += boardMessage("CALL" + std::to_string(i), "MESSAGE " + std::to_string(i));
    }
    writeFile(station.file("REPLY.IN"), batch);
    RunningChild first(station.path(), {});
    RunningChild second(station.path(), {});
    ChildOutcome one = first.wait();
    ChildOutcome two = second.wait();
    EXPECT_EQ(one.exitStatus, 0) << one.output;
    EXPECT_EQ(two.exitStatus, 0) << two.output;
    EXPECT_FALSE(exists(station.file("REPLY.IN")));
    EXPECT_EQ(repliesIn(station.path()), kMessages);
    EXPECT_EQ(modeOf(station.file("TARVEN.LCK")), 0600u);
  }
}

}  // namespace
}  // namespace tarven::testing
