// A sparse input: its holes read as the NUL bytes they stand for, without being read. Each input
// is run in this process twice, once as a sparse file and once with its holes written out as
// NULs, and both runs leave the same reply file, log and held file; a run stopped in a sparse
// input is gone on with by the next; and a hole of 10 GiB is passed over, not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "fault_file_system.h"
#include "reply_texts.h"
#include "run_in_process.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A piece of the input's data at its offset; what lies between the pieces is a hole.
struct Piece {
  std::int64_t at;
  std::string bytes;
};

// The input at `path`, `size` bytes long: the pieces at their offsets and NULs between them,
// left as holes when `sparse`, else written out.
void writeInput(const std::string& path, const std::vector<Piece>& pieces, std::int64_t size,
                bool sparse) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot make " + path);
  const std::string zeros(static_cast<std::size_t>(kMiB), '\0');
  for (std::int64_t at = 0; !sparse && at < size; at += kMiB) {
    auto count = static_cast<std::size_t>(std::min(kMiB, size - at));
    if (pwrite(fd, zeros.data(), count, at) != static_cast<ssize_t>(count)) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  for (const Piece& piece : pieces) {
    if (pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.at) !=
        static_cast<ssize_t>(piece.bytes.size())) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  if (ftruncate(fd, size) != 0) throw std::runtime_error("cannot size " + path);
  close(fd);
}

// Whether the file system keeps the file's holes: fewer bytes on disk than it is long.
bool keepsHoles(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && info.st_blocks * 512 < info.st_size;
}

void station(const ScratchDir& dir) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), "Thanks for your message.\r\n");
}

struct Left {
  std::string replies, log, held;
  bool inputStays = false;
};

Left leftIn(const ScratchDir& dir) {
  return {readFileOr(dir.file("REPLY.OUT"), "(none)"), readFileOr(dir.file("TARVEN.LOG"), "(none)"),
          readFileOr(dir.file("REPLY.HLD"), "(none)"), exists(dir.file("REPLY.IN"))};
}

TEST(SparseInput, HolesReadAsTheNulBytesTheyStandFor) {
  const std::string first = messageText("CALLA", "HOME.AREA", "FIRST");
  const std::string endsInCr = "SP ALL < CALLB\r\nSecond\r\nBody\r";
  const std::int64_t bufferEnd = 64 * 1024;  // a channel's read buffer
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    std::int64_t size;
    std::size_t replies;  // how many messages the input answers
  };
  const Case cases[] = {
      {"between two messages",
       {{0, first}, {2 * kMiB, messageText("CALLB", "", "SECOND")}},
       2 * kMiB + 40,
       2},
      {"inside a body line",
       {{0, "SP ALL < CALLB\r\nSecond\r\nBody"}, {2 * kMiB, " text\r\n/EX\r\n"}},
       2 * kMiB + 13,
       1},
      {"between a CR and its LF",
       {{0, first + "SP ALL < CALLB\r\nSecond\r\nBody\r"}, {2 * kMiB, "\nmore\r\n/EX\r\n"}},
       2 * kMiB + 12,
       2},
      {"after a CR that ends a read buffer, before its LF",
       {{0, first},
        {bufferEnd - std::int64_t(endsInCr.size()), endsInCr},
        {2 * kMiB, "\nmore\r\n/EX\r\n"}},
       2 * kMiB + 12,
       2},
      {"before the first message", {{2 * kMiB, first}}, 2 * kMiB + std::int64_t(first.size()), 1},
      {"after the last message", {{0, first}}, 4 * kMiB, 1},
      {"after a header on the last line (a failure; the rest is held)",
       {{0, first + "SP ALL < CALLZ\r\n"}},
       3 * kMiB,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir sparse;
    ScratchDir dense;
    station(sparse);
    station(dense);
    writeInput(sparse.file("REPLY.IN"), c.pieces, c.size, true);
    writeInput(dense.file("REPLY.IN"), c.pieces, c.size, false);
    if (!keepsHoles(sparse.file("REPLY.IN"))) {
      GTEST_SKIP() << "the scratch directory's file system keeps no holes";
    }
    RunOutcome sparseRun = runInProcess(sparse.path(), "", steppingHost());
    RunOutcome denseRun = runInProcess(dense.path(), "", steppingHost());

    EXPECT_EQ(sparseRun.status, denseRun.status);
    EXPECT_EQ(sparseRun.console, denseRun.console);
    Left fromSparse = leftIn(sparse);
    Left fromDense = leftIn(dense);
    EXPECT_EQ(readReplies(fromDense.replies).replies.size(), c.replies) << fromDense.log;
    EXPECT_EQ(fromSparse.replies, fromDense.replies);
    EXPECT_EQ(fromSparse.log, fromDense.log);
    EXPECT_TRUE(fromSparse.held == fromDense.held) << "the held files differ";
    EXPECT_EQ(fromSparse.inputStays, fromDense.inputStays);
  }
}

// Stopped after its second message, past a hole, a run leaves a record of how far it got in the
// sparse input, which the next run believes: each message is answered once.
TEST(SparseInput, ARunStoppedInASparseInputIsGoneOnWith) {
  ScratchDir dir;
  station(dir);
  writeInput(dir.file("REPLY.IN"),
             {{0, messageText("CALLA", "", "FIRST")},
              {2 * kMiB, messageText("CALLB", "", "SECOND")},
              {5 * kMiB, messageText("CALLC", "", "THIRD")}},
             7 * kMiB, true);
  if (!keepsHoles(dir.file("REPLY.IN"))) GTEST_SKIP() << "the file system keeps no holes";
  HostServices stopping = steppingHost();
  int asked = 0;
  stopping.stopRequested = [&] { return ++asked == 3; };  // before the third message
  ASSERT_EQ(runInProcess(dir.path(), "", stopping).status, 0);
  ASSERT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).subjects,
            (std::vector<std::string>{"FIRST", "SECOND"}));

  ASSERT_EQ(runInProcess(dir.path(), "", steppingHost()).status, 0);
  EXPECT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).subjects,
            (std::vector<std::string>{"FIRST", "SECOND", "THIRD"}));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
}

// `truncate -s 10G` and more: the run reads the input's data, not its 10 GiB of hole.
TEST(SparseInput, AHugeHoleIsNotRead) {
  ScratchDir dir;
  station(dir);
  const std::int64_t hole = 10 * 1024 * kMiB;
  writeInput(dir.file("REPLY.IN"),
             {{0, messageText("CALLA", "", "FIRST")}, {hole, messageText("CALLB", "", "SECOND")}},
             hole + 4 * kMiB, true);
  if (!keepsHoles(dir.file("REPLY.IN"))) GTEST_SKIP() << "the file system keeps no holes";
  auto files = std::make_shared<FaultFileSystem>();
  files->modelNoPowerCuts();  // it would hold the input's 10 GiB of zeros in memory
  HostServices host = steppingHost();
  host.files = files;
  RunOutcome run = runInProcess(dir.path(), "", host);

  EXPECT_EQ(run.status, 0) << run.console;
  EXPECT_EQ(readReplies(readFileOr(dir.file("REPLY.OUT"))).subjects,
            (std::vector<std::string>{"FIRST", "SECOND"}));
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  std::int64_t read = files->tally("REPLY.IN").bytesRead;
  std::cout << "[sparse input] " << read << " bytes read of an input of " << hole + 4 * kMiB
            << "\n";
  EXPECT_LT(read, 4 * kMiB);
}

}  // namespace
}  // namespace tarven::testing
