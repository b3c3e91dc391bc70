// The activity log "TARVEN.LOG" over whole runs: its header, one entry and separator per
// reply, the echo of each entry on the status row, removal of a header-only log, an existing
// log never emptied, and the log and replies flushed to disk before the input is deleted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/console_device.h"
#include "host/host_services.h"
#include "run/run_sequence.h"
#include "test_support.h"

namespace {

using tarven::ClockReading;
using tarven::HostServices;
using tarven::testing::exists;
using tarven::testing::InDirectory;
using tarven::testing::readFile;
using tarven::testing::ScratchDir;
using tarven::testing::writeFile;

const std::string kSeparator = std::string(66, '-') + "\r\n";

// A clock that reads 03-07-2024 13:05:0N at its Nth reading.
HostServices fakeHost() {
  HostServices host;
  auto readings = std::make_shared<int>(0);
  host.now = [readings] { return ClockReading{2024, 3, 7, 13, 5, ++*readings, 0}; };
  host.freeMemory = [] { return 500000LL; };
  return host;
}

std::string message(const std::string& from, const std::string& subject) {
  return "SP ALL < " + from + "\r\n" + subject + "\r\nHello there\r\n/EX\r\n";
}

std::string entry(int reading, const std::string& from, const std::string& subject) {
  char time[16];
  std::snprintf(time, sizeof time, "13:05:%02d", reading);
  return "03-07-2024 " + std::string(time) + "  " + from + " " + subject + " ** OK **";
}

std::string header(const std::string& sign) {
  return "SP " + sign + " < " + sign + "\r\nTARVEN log >03-07-2024 13:05:01\r\n\r\n";
}

void station(const ScratchDir& dir, const std::string& input, const std::string& sign = "MYSTN") {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = " + sign + "\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

struct Outcome {
  int status = -1;
  std::string console;
};

Outcome runHere(const ScratchDir& dir, const HostServices& host) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("tmpfile failed");
  int fd = fileno(capture);
  Outcome outcome;
  {
    InDirectory in(dir.path());
    tarven::ConsoleDevice device(fd);
    outcome.status = tarven::runOnce("", host, device);
  }
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) {
    outcome.console.append(chunk, static_cast<std::size_t>(n));
  }
  std::fclose(capture);
  return outcome;
}

// Runs the program in a child process as the unprivileged user 65534, its console a pipe.
// The directory is opened to everyone so that user can work in it.
Outcome runAsNobody(const ScratchDir& dir) {
  chmod(dir.path().c_str(), 0777);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (chdir(dir.path().c_str()) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(120);
    tarven::ConsoleDevice device(fds[1]);
    _exit(tarven::runOnce("", fakeHost(), device));
  }
  close(fds[1]);
  Outcome outcome;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
    outcome.console.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// The file's bytes, or a marker when there is no such file.
std::string contents(const std::string& path) {
  return exists(path) ? readFile(path) : "(no file)";
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(ActivityLog, FirstRunWritesTheHeaderThenEachEntryWithItsSeparatorAndEchoesIt) {
  ScratchDir dir;
  std::string longSubject = "A SUBJECT LONG ENOUGH TO BE CUT ON THE STATUS ROW";
  station(dir, message("CALLA", "first one") + message("CALLB", longSubject));
  Outcome run = runHere(dir, fakeHost());

  EXPECT_EQ(run.status, 0);
  std::string first = entry(2, "CALLA", "FIRST ONE");
  std::string second = entry(3, "CALLB", longSubject);
  ASSERT_GT(second.size(), 74u);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            header("MYSTN") + first + "\r\n" + kSeparator + second + "\r\n" + kSeparator);
  // Each echo is "SRV>:" and the first 74 characters of the entry padded with 40 spaces.
  EXPECT_NE(run.console.find("\nSRV>:" + first + "\nSRV>:" + second.substr(0, 74) + "\n"),
            std::string::npos)
      << run.console;
}

TEST(ActivityLog, LaterRunAppendsToTheLogWithoutASecondHeader) {
  ScratchDir dir;
  station(dir, message("CALLA", "first one"));
  runHere(dir, fakeHost());
  std::string afterFirstRun = readFile(dir.file("TARVEN.LOG"));

  station(dir, message("CALLB", "second one"));
  Outcome run = runHere(dir, fakeHost());

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(readFile(dir.file("TARVEN.LOG")),
            afterFirstRun + entry(1, "CALLB", "SECOND ONE") + "\r\n" + kSeparator);
}

TEST(ActivityLog, HeaderOnlyLogIsRemovedUnlessTheSignMakesIt60BytesOrMore) {
  struct Case {
    std::string sign;
    bool stays;
  };
  const Case cases[] = {{"MYSTN", false}, {"ABCDEFGH", false}, {"ABCDEFGHI", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sign);
    ScratchDir dir;
    station(dir, "no header in here\r\nnor here\r\n", c.sign);
    Outcome run = runHere(dir, fakeHost());

    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
    ASSERT_EQ(exists(dir.file("TARVEN.LOG")), c.stays);
    if (c.stays) {
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), header(c.sign));
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")).size(), 61u);
    }
  }
}

TEST(ActivityLog, ExistingLogIsRemovedOnlyBelow60Bytes) {
  for (std::size_t size : {59u, 60u}) {
    SCOPED_TRACE(size);
    ScratchDir dir;
    station(dir, "no header in here\r\n");
    std::string earlier(size, 'x');
    writeFile(dir.file("TARVEN.LOG"), earlier);
    Outcome run = runHere(dir, fakeHost());

    EXPECT_EQ(run.status, 0);
    if (size < 60) {
      EXPECT_FALSE(exists(dir.file("TARVEN.LOG")));
    } else {
      EXPECT_EQ(readFile(dir.file("TARVEN.LOG")), earlier);
    }
  }
}

TEST(ActivityLog, ExistingLogThatCannotBeReadKeepsItsContents) {
  // Write-only is the case where emptying would be possible; without any permission the log
  // could still be lost by removing and recreating it.
  for (mode_t mode : {0222u, 0000u}) {
    SCOPED_TRACE(::testing::Message() << "mode " << std::oct << mode);
    ScratchDir dir;
    station(dir, "no header in here\r\n");
    std::string history =
        "SP MYSTN < MYSTN\r\nTARVEN log >01-02-2023 08:00:00\r\n\r\nolder\r\n" + kSeparator;
    writeFile(dir.file("TARVEN.LOG"), history);
    chmod(dir.file("TARVEN.LOG").c_str(), mode);
    Outcome run = runAsNobody(dir);

    EXPECT_NE(run.status, 120) << "could not become the unprivileged user";
    EXPECT_FALSE(exists(dir.file("REPLY.IN"))) << run.console;
    EXPECT_EQ(contents(dir.file("TARVEN.LOG")), history);
  }
}

TEST(ActivityLog, EntryThatCannotBeWrittenIsNotEchoed) {
  ScratchDir dir;
  station(dir, message("CALLA", "first one"));
  std::string history = std::string(80, 'h') + "\r\n";
  writeFile(dir.file("TARVEN.LOG"), history);
  chmod(dir.file("TARVEN.LOG").c_str(), 0444);
  Outcome run = runAsNobody(dir);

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

TEST(ActivityLog, RepliesAndLogReachTheDiskBeforeTheInputIsDeleted) {
  std::string strace = findStrace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  station(dir, message("CALLA", "first one") + message("CALLB", "second one"));
  std::string trace = dir.file("trace.txt");
  std::string command = "cd '" + dir.path() + "' && " + strace + " -qq -o '" + trace +
                        "' -e trace=openat,open,fsync,fdatasync,unlink,unlinkat '" +
                        tarven::testing::programPath() + "' >/dev/null 2>&1";
  int status = std::system(command.c_str());
  if (!exists(trace) || readFile(trace).find("fsync") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here (status " << status << ")";
  }
  ASSERT_FALSE(exists(dir.file("REPLY.IN")));

  // Which file each descriptor named, and the files flushed before the input went.
  std::map<std::string, std::string> openFiles;
  std::vector<std::string> flushed;
  bool inputDeleted = false;
  const std::regex opened(R"re(open(?:at)?\((?:AT_FDCWD, )?"([^"]*)".*= (\d+)$)re");
  const std::regex synced(R"((?:fsync|fdatasync)\((\d+)\)\s*= 0)");
  const std::regex unlinked(R"re(unlink(?:at)?\((?:AT_FDCWD, )?"REPLY.IN")re");
  std::ifstream lines(trace);
  std::string line;
  std::smatch match;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, match, opened)) {
      openFiles[match[2]] = match[1];
    } else if (std::regex_search(line, match, synced)) {
      if (!inputDeleted) flushed.push_back(openFiles[match[1]]);
    } else if (std::regex_search(line, unlinked)) {
      inputDeleted = true;
    }
  }
  ASSERT_TRUE(inputDeleted) << readFile(trace);
  auto flushedBefore = [&](const std::string& name) {
    return std::find(flushed.begin(), flushed.end(), name) != flushed.end();
  };
  // Once, at the end: not once per reply.
  EXPECT_EQ(std::count(flushed.begin(), flushed.end(), "REPLY.OUT"), 1) << readFile(trace);
  EXPECT_TRUE(flushedBefore("TARVEN.LOG")) << readFile(trace);
  EXPECT_TRUE(flushedBefore(".")) << readFile(trace);
}

}  // namespace
