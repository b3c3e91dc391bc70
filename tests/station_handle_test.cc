// The station is the directory a run is given, and every host call of a run or a check goes
// through the run's file system: in-process runs in different stations go side by side in one
// process (none depends on the process's current directory), and a file system that fails any
// one host call, of any kind, at any point of a run or a check leaves it ending in a planned
// way with no message lost and, for the check, nothing touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_file_system.h"
#include "run/station_check.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

// A station with `count` messages waiting, each with a subject of its own.
std::vector<std::string> prepareStation(const ScratchDir& dir, int count) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), "Thanks for your message.\r\n");
  std::vector<std::string> subjects;
  std::string input;
  for (int i = 0; i < count; ++i) {
    subjects.push_back("SUBJECT " + std::to_string(i));
    input += boardMessage("CALL" + std::to_string(i), subjects.back());
  }
  writeFile(dir.file("REPLY.IN"), input);
  return subjects;
}

std::string contentOr(const std::string& path) { return exists(path) ? readFile(path) : ""; }

bool answered(const ScratchDir& dir, const std::string& subject) {
  return contentOr(dir.file("REPLY.OUT")).find("Subject of Msg. " + subject + "\r\n") !=
         std::string::npos;
}

// Whether the message of `subject` is still waiting: in the input, or kept in the held file.
bool waiting(const ScratchDir& dir, const std::string& subject) {
  std::string line = "\r\n" + subject + "\r\n";
  return contentOr(dir.file("REPLY.IN")).find(line) != std::string::npos ||
         contentOr(dir.file("REPLY.HLD")).find(line) != std::string::npos;
}

// Every regular file of the station with its bytes.
std::map<std::string, std::string> filesOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

TEST(StationHandle, InProcessRunsInDifferentStationsGoSideBySide) {
  constexpr std::size_t kStations = 4;
  constexpr int kMessages = 40;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::vector<std::string>> subjects;
  for (std::size_t i = 0; i < kStations; ++i) {
    dirs.push_back(std::make_unique<ScratchDir>());
    subjects.push_back(prepareStation(*dirs.back(), kMessages));
  }
  std::vector<int> statuses(kStations, -1);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < kStations; ++i) {
    runs.emplace_back(
        [&, i] { statuses[i] = runInProcess(dirs[i]->path(), "", steppingHost()).status; });
  }
  for (std::thread& run : runs) run.join();
  for (std::size_t i = 0; i < kStations; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], 0);
    EXPECT_FALSE(exists(dirs[i]->file("REPLY.IN")));
    for (const std::string& subject : subjects[i]) EXPECT_TRUE(answered(*dirs[i], subject));
  }
}

// The kinds of host call a fault can be set on, with a name for the trace.
const std::pair<FileOperation, const char*> kKinds[] = {
    {FileOperation::open, "open"},         {FileOperation::read, "read"},
    {FileOperation::write, "write"},       {FileOperation::truncate, "truncate"},
    {FileOperation::size, "size"},         {FileOperation::sync, "sync"},
    {FileOperation::identity, "identity"}, {FileOperation::find, "find"},
    {FileOperation::remove, "remove"},     {FileOperation::syncPath, "syncPath"},
    {FileOperation::station, "station"},   {FileOperation::rename, "rename"},
    {FileOperation::kind, "kind"},         {FileOperation::look, "look"},
    {FileOperation::lock, "lock"},         {FileOperation::stop, "stop"},
};

// Enough messages that a run asks for a stop request (at every 32nd message boundary).
constexpr int kSweepMessages = 33;

// How many calls of each kind a run of the sweep's station makes when nothing fails.
std::map<FileOperation, int> callsOfACleanRun() {
  ScratchDir dir;
  prepareStation(dir, kSweepMessages);
  auto files = std::make_shared<FaultFileSystem>();
  HostServices host = steppingHost();
  host.files = files;
  EXPECT_EQ(runInProcess(dir.path(), "", host).status, 0);
  std::map<FileOperation, int> calls;
  for (const auto& [kind, name] : kKinds) calls[kind] = files->count(kind);
  return calls;
}

TEST(StationHandle, EveryHostCallOfARunFailingInTurnEndsPlannedAndLosesNoMessage) {
  const std::map<FileOperation, int> calls = callsOfACleanRun();
  EXPECT_GT(calls.at(FileOperation::station), 0);
  EXPECT_GT(calls.at(FileOperation::lock), 0);
  EXPECT_GT(calls.at(FileOperation::stop), 0);
  for (const auto& [kind, name] : kKinds) {
    for (int nth = 1; nth <= calls.at(kind); ++nth) {
      SCOPED_TRACE(std::string(name) + " #" + std::to_string(nth));
      ScratchDir dir;
      std::vector<std::string> subjects = prepareStation(dir, kSweepMessages);
      const std::string input = readFile(dir.file("REPLY.IN"));
      auto files = std::make_shared<FaultFileSystem>();
      files->failAt(kind, nth, HostError::mediaError);
      HostServices host = steppingHost();
      host.files = files;
      RunOutcome run = runInProcess(dir.path(), "", host);

      EXPECT_TRUE(run.status == 0 || run.status == 3 || run.status == 255) << run.console;
      if (run.status == 3) {
        // Not run at all: the one line says why, and nothing was touched.
        EXPECT_NE(run.console.find("tarven: the station"), std::string::npos) << run.console;
        EXPECT_EQ(readFile(dir.file("REPLY.IN")), input);
        EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
        EXPECT_FALSE(exists(dir.file("TARVEN.LOG")));
      }
      for (const std::string& subject : subjects) {
        EXPECT_TRUE(answered(dir, subject) || waiting(dir, subject))
            << subject << " is lost\n"
            << run.console;
      }
    }
  }
}

TEST(StationHandle, EveryHostCallOfACheckFailingInTurnEndsPlannedAndTouchesNothing) {
  ScratchDir counted;
  prepareStation(counted, 3);
  FaultFileSystem counting;
  ASSERT_EQ(counting.openStation(counted.path()), HostError::none);
  std::map<FileOperation, int> before;
  for (const auto& [kind, name] : kKinds) before[kind] = counting.count(kind);
  std::FILE* out = captureFile();
  EXPECT_EQ(checkStation("", counting, out, out), 0) << contentOf(out);
  std::fclose(out);
  EXPECT_GT(counting.count(FileOperation::look), before[FileOperation::look]);
  EXPECT_GT(counting.count(FileOperation::lock), before[FileOperation::lock]);
  for (const auto& [kind, name] : kKinds) {
    for (int nth = 1; nth <= counting.count(kind) - before[kind]; ++nth) {
      SCOPED_TRACE(std::string(name) + " #" + std::to_string(nth));
      ScratchDir dir;
      prepareStation(dir, 3);
      const std::map<std::string, std::string> untouched = filesOf(dir.path());
      FaultFileSystem files;
      ASSERT_EQ(files.openStation(dir.path()), HostError::none);
      files.failAt(kind, nth, HostError::mediaError);
      std::FILE* findings = captureFile();
      int status = checkStation("", files, findings, findings);
      EXPECT_TRUE(status == 0 || status == 1 || status == 2) << contentOf(findings);
      std::fclose(findings);
      EXPECT_EQ(filesOf(dir.path()), untouched);
    }
  }
}

}  // namespace
}  // namespace tarven::testing
