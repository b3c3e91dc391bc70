// The activity log where only a POSIX host can set the scene: a log the unprivileged user
// cannot read or write (setuid in a forked child), and the order in which the files reach the
// disk as strace sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "run_in_process.h"
#include "test_support.h"
#include "unprivileged_user.h"

namespace {

using tarven::testing::becomeUser;
using tarven::testing::boardMessage;
using tarven::testing::Console;
using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::giveTo;
using tarven::testing::readFile;
using tarven::testing::runInChild;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchBase;
using tarven::testing::scratchBaseFor;
using tarven::testing::ScratchDir;
using tarven::testing::steppingHost;
using tarven::testing::unprivilegedUser;
using tarven::testing::writeFile;

const std::string kSeparator = std::string(66, '-') + "\r\n";

void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

// Runs the program in a child process as the unprivileged user (the tests' own user unless
// they run as root), its console a pipe, after giving that user the directory and its files.
RunOutcome runUnprivileged(const ScratchDir& dir) {
  std::optional<uid_t> user = unprivilegedUser();
  giveTo(dir.path(), user);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    giveTo(entry.path().string(), user);
  }
  return runInChild(dir.path(), "", steppingHost(), Console::plain, [user] {
    if (!becomeUser(user)) _exit(120);
  });
}

// The file's bytes, or a marker when there is no such file.
std::string contents(const std::string& path) {
  return exists(path) ? readFile(path) : "(no file)";
}

TEST(ActivityLog, ExistingLogThatCannotBeReadKeepsItsContents) {
  // Write-only is the case where emptying would be possible; without any permission the log
  // could still be lost by removing and recreating it.
  for (mode_t mode : {0222u, 0000u}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    ScratchBase base = scratchBaseFor(unprivilegedUser());
    if (base.path.empty()) GTEST_SKIP() << base.whyNone;
    ScratchDir dir(base.path);
    station(dir, "no header in here\r\n");
    std::string history =
        "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2023 08:00:00\r\n\r\nolder\r\n" + kSeparator;
    writeFile(dir.file("TARVEN.LOG"), history);
    chmod(dir.file("TARVEN.LOG").c_str(), mode);
    RunOutcome run = runUnprivileged(dir);
    chmod(dir.file("TARVEN.LOG").c_str(), 0644);  // readable again, for any user

    EXPECT_NE(run.status, 120) << "could not become the unprivileged user";
    EXPECT_FALSE(exists(dir.file("REPLY.IN"))) << run.console;
    EXPECT_EQ(contents(dir.file("TARVEN.LOG")), history);
  }
}

TEST(ActivityLog, EntryThatCannotBeWrittenIsNotEchoed) {
  ScratchBase base = scratchBaseFor(unprivilegedUser());
  if (base.path.empty()) GTEST_SKIP() << base.whyNone;
  ScratchDir dir(base.path);
  station(dir, boardMessage("CALLA", "first one"));
  std::string history = std::string(80, 'h') + "\r\n";
  writeFile(dir.file("TARVEN.LOG"), history);
  chmod(dir.file("TARVEN.LOG").c_str(), 0444);
  RunOutcome run = runUnprivileged(dir);
  chmod(dir.file("TARVEN.LOG").c_str(), 0644);

  // The reply went out, the log refused the entry, and the failure block cannot be added
  // either: the run ends as unhandled, with no echo of the entry before it.
  EXPECT_EQ(run.status, 255);
  EXPECT_TRUE(endsWith(run.console, "Mem = 500000\nPath/File access error\n")) << run.console;
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), history);
  EXPECT_NE(readFile(dir.file("REPLY.OUT")).find("Subject of Msg. FIRST ONE"), std::string::npos);
}

std::string findStrace() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// One line of strace's output, such as `openat(AT_FDCWD, "REPLY.OUT", O_WRONLY|O_CREAT, 0666) = 4`
// or `fsync(4) = 0`: the call's name, its first quoted argument, its first argument when that is
// a descriptor, and its result (empty for a failure).
struct TracedCall {
  std::string name;
  std::string path;
  std::string descriptor;
  std::string result;
};

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TracedCall tracedCall(const std::string& line) {
  TracedCall call;
  std::size_t open = line.find('(');
  std::size_t equals = line.rfind(" = ");
  std::size_t close = line.rfind(')', equals);
  if (open == std::string::npos || equals == std::string::npos || close == std::string::npos ||
      close < open) {
    return call;
  }
  call.name = line.substr(0, open);
  std::string arguments = line.substr(open + 1, close - open - 1);
  std::size_t quote = arguments.find('"');
  std::size_t closing = quote == std::string::npos ? quote : arguments.find('"', quote + 1);
  if (closing != std::string::npos) call.path = arguments.substr(quote + 1, closing - quote - 1);
  std::string first = arguments.substr(0, arguments.find(','));
  if (allDigits(first)) call.descriptor = first;
  std::string result = line.substr(equals + 3);
  result = result.substr(0, result.find(' '));
  if (allDigits(result)) call.result = result;
  return call;
}

TEST(ActivityLog, RepliesAndLogReachTheDiskBeforeTheInputIsDeleted) {
  std::string strace = findStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  station(dir, boardMessage("CALLA", "first one") + boardMessage("CALLB", "second one"));
  std::string trace = dir.file("trace.txt");
  tarven::testing::ProgramResult traced =
      tarven::testing::runCommand(dir.path(), {strace, "-qq", "-o", trace, "-e",
                                               "trace=openat,open,fsync,fdatasync,unlink,unlinkat",
                                               tarven::testing::programPath()});
  if (!exists(trace) || readFile(trace).find("fsync") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here (status " << traced.exitStatus
                 << "): " << traced.output;
  }
  ASSERT_FALSE(exists(dir.file("REPLY.IN")));

  // Which file each descriptor named, and the files flushed before the input went.
  std::map<std::string, std::string> openFiles;
  std::vector<std::string> flushed;
  bool inputDeleted = false;
  std::ifstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    TracedCall call = tracedCall(line);
    if (call.name == "open" || call.name == "openat") {
      if (!call.path.empty() && !call.result.empty()) openFiles[call.result] = call.path;
    } else if (call.name == "fsync" || call.name == "fdatasync") {
      if (call.result == "0" && !inputDeleted) flushed.push_back(openFiles[call.descriptor]);
    } else if (call.name == "unlink" || call.name == "unlinkat") {
      inputDeleted = inputDeleted || call.path == "REPLY.IN";
    }
  }
  ASSERT_TRUE(inputDeleted) << readFile(trace);
  auto flushedBefore = [&](const std::string& name) {
    return std::find(flushed.begin(), flushed.end(), name) != flushed.end();
  };
  // Once, at the end: not once per reply; the directory that holds both files once too, and
  // once before, with the progress record's start record, which a power cut must not lose.
  EXPECT_EQ(std::count(flushed.begin(), flushed.end(), "REPLY.OUT"), 1) << readFile(trace);
  EXPECT_TRUE(flushedBefore("TARVEN.LOG")) << readFile(trace);
  EXPECT_EQ(std::count(flushed.begin(), flushed.end(), "REPLY.PRG"), 1) << readFile(trace);
  EXPECT_EQ(std::count(flushed.begin(), flushed.end(), "."), 2) << readFile(trace);
}

}  // namespace
