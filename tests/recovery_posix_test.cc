// The progress record against what the host's file system does under it, on the real file
// system: another process cutting the record short while a run writes it, and a new input that
// the file system gives the inode of a deleted one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "host/console_device.h"
#include "reply_texts.h"
#include "run/run_sequence.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

struct Killed {};

std::string batch(int count) {
  std::string input;
  for (int n = 1; n <= count; ++n) {
    input += boardMessage("CALL" + std::to_string(n), "SUBJECT " + std::to_string(n));
  }
  return input;
}

void station(const ScratchDir& dir, const std::string& input) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), "Thanks.\r\n");
  writeFile(dir.file("REPLY.IN"), input);
}

std::map<std::string, int> answered(const ScratchDir& dir) {
  ReplyFileReading reading = readReplies(readFileOr(dir.file("REPLY.OUT")));
  EXPECT_EQ(reading.problem, "");
  std::map<std::string, int> counts;
  for (const std::string& subject : reading.subjects) ++counts[subject];
  return counts;
}

// While the built program answers a batch, another process cuts REPLY.PRG to nothing again and
// again. A record written through a mapping faults (SIGBUS) on the next store; one written with
// positional writes is only written again: the run ends normally and answers each message once.
TEST(RecoveryOnTheHost, ARecordCutShortUnderTheRunCostsTheRunNothing) {
  constexpr int kMessages = 20000;
  ScratchDir dir;
  station(dir, batch(kMessages));
  const std::string record = dir.file("REPLY.PRG");
  std::atomic<bool> done{false};
  std::atomic<long> cuts{0};
  std::thread cutter([&] {
    while (!done) {
      if (::truncate(record.c_str(), 0) == 0) ++cuts;
    }
  });
  ProgramResult run = runProgram(dir.path());
  done = true;
  cutter.join();

  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_GT(cuts.load(), 0) << "the record was never there to be cut";
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  std::map<std::string, int> counts = answered(dir);
  EXPECT_EQ(counts.size(), static_cast<std::size_t>(kMessages));
  for (const auto& [subject, count] : counts) ASSERT_EQ(count, 1) << subject;
}

// A run killed after its third reply leaves its record; the board then takes the input away and
// brings a new batch of the same bytes, which the file system puts on the old inode. The record
// is not the new input's: its birth time differs, and every message of it is answered.
TEST(RecoveryOnTheHost, ANewInputOnAReusedInodeIsNotTakenForTheOld) {
  ScratchDir dir;
  const std::string input = batch(5);
  station(dir, input);
  HostServices host = steppingHost(5, [] { throw Killed{}; });  // 1: the log's header, n + 1:
                                                                // the nth reply's entry
  host.station = dir.path();
  std::FILE* capture = captureFile();
  {
    ConsoleDevice device(fileno(capture));
    EXPECT_THROW(runOnce("", host, device), Killed);
  }
  std::fclose(capture);
  ASSERT_TRUE(exists(dir.file("REPLY.PRG")));

  struct statx before {};
  ASSERT_EQ(statx(AT_FDCWD, dir.file("REPLY.IN").c_str(), 0, STATX_INO | STATX_BTIME, &before), 0);
  // A file made within the same tick of the file system's clock as the old input has its birth
  // time too, and on its inode would be the same file to any host: probe files are made until
  // one is born in a later tick.
  for (int n = 0; n < 1000000; ++n) {
    struct statx probe {};
    writeFile(dir.file("TICK"), "");
    ASSERT_EQ(statx(AT_FDCWD, dir.file("TICK").c_str(), 0, STATX_BTIME, &probe), 0);
    std::filesystem::remove(dir.file("TICK"));
    if (probe.stx_btime.tv_sec != before.stx_btime.tv_sec ||
        probe.stx_btime.tv_nsec != before.stx_btime.tv_nsec) {
      break;
    }
  }
  std::filesystem::remove(dir.file("REPLY.IN"));
  // Files are made until the file system gives one the freed inode; that one, with the batch's
  // bytes, becomes the new input.
  bool reused = false;
  struct statx made {};
  for (int n = 0; n < 5000 && !reused; ++n) {
    const std::string path = dir.file("NEW" + std::to_string(n));
    writeFile(path, input);
    ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_INO | STATX_BTIME, &made), 0);
    reused = made.stx_ino == before.stx_ino;
    if (reused) std::filesystem::rename(path, dir.file("REPLY.IN"));
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with("NEW")) std::filesystem::remove(entry);
  }
  if (!reused) GTEST_SKIP() << "the file system gave no new file the freed inode";
  if ((made.stx_mask & STATX_BTIME) == 0) {
    GTEST_SKIP() << "the file system keeps no birth time";
  }

  RunOutcome rerun = runInProcess(dir.path(), "", steppingHost());
  EXPECT_EQ(rerun.status, 0) << rerun.console;
  std::map<std::string, int> counts = answered(dir);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(counts["SUBJECT " + std::to_string(n)], n <= 4 ? 2 : 1) << n;
  }
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("REPLY.PRG")));
}

// How many messages a file holds, by their "/EX" lines.
std::size_t messagesIn(const std::string& file) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = file.find("\r\n/EX\r\n", at)) != std::string::npos; ++at) ++count;
  return count;
}

// The built program under address-space limits from one it cannot even be loaded under up to
// one it answers the batch under, a step at a time: no limit ends it by a signal (an abort of
// the runtime, which needs memory to raise a failure), and each run leaves the input as it was
// or answers or holds every message of it.
TEST(RecoveryOnTheHost, NoMemoryLimitEndsARunByASignalOrLosesTheBatch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
#endif
  constexpr std::size_t kMessages = 200;
  const std::string input = batch(kMessages);
  bool done = false;
  for (long kilobytes = 1024; !done && kilobytes < 256 * 1024; kilobytes += 16) {
    SCOPED_TRACE(std::to_string(kilobytes) + " KiB");
    ScratchDir dir;
    station(dir, input);
    const std::string limit = "ulimit -v " + std::to_string(kilobytes) + "; exec " + programPath();
    // Under a limit the program cannot even show its version under, the loader fails before the
    // program's first instruction (by a signal, or with 127): that says nothing of a run.
    if (runCommand(dir.path(), {"/bin/sh", "-c", limit + " --version"}).exitStatus != 0) continue;
    ProgramResult run = runCommand(dir.path(), {"/bin/sh", "-c", limit});
    ASSERT_LT(run.exitStatus, 128) << run.output;
    if (exists(dir.file("REPLY.IN"))) {
      ASSERT_EQ(readFile(dir.file("REPLY.IN")), input);
      continue;
    }
    EXPECT_EQ(messagesIn(readFileOr(dir.file("REPLY.OUT"))) +
                  messagesIn(readFileOr(dir.file("REPLY.HLD"))),
              kMessages);
    done = true;
  }
  EXPECT_TRUE(done) << "no limit let the run answer the batch";
}

}  // namespace
}  // namespace tarven::testing
