// A reply that fails half-way leaves the reply file exactly as it was and raises the failure:
// the composer on a file system that fills up at every byte of the reply, that cuts the
// reply's write short, or that refuses the put-back. The faults are injected in this process
// (the fault-injecting file system), so these cases run on every host.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/run_state.h"
#include "fault_file_system.h"
#include "messages/message_scanner.h"
#include "messages/reply_composer.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven {
namespace {

// The files a run appends to, as far as these cases go: the reply file.
constexpr std::string_view kReplyFileAloneNames[] = {"REPLY.OUT"};
constexpr std::span<const std::string_view> kReplyFileAlone{kReplyFileAloneNames};

using testing::exists;
using testing::FaultFileSystem;
using testing::FileOperation;
using testing::readFile;
using testing::ScratchDir;
using testing::steppingHost;
using testing::writeFile;

const ScannedMessage kExample{"CALLA@HOMEBD.AREA", " CALLB @ BOARDB ", "MEETING TONIGHT"};

struct Station {
  std::optional<std::string> replyFile;  // before the reply; none: no reply file yet
  std::string text;                      // the reply text file
  bool journaled = false;                // the reply crosses a page: its record goes first
};

// The failure code of one reply composed on `files` in `dir`; 0 when it went through.
int composeOn(const std::string& dir, const std::shared_ptr<FaultFileSystem>& files) {
  HostServices host = steppingHost();
  host.station = dir;
  host.files = files;
  return codeNumber(
      testing::failureOf([&] { testing::composeFirstReply(kExample, "MYSTN", FileSet{}, host); }));
}

void prepare(const ScratchDir& dir, const Station& station) {
  std::filesystem::remove(dir.file("REPLY.OUT"));
  if (station.replyFile) writeFile(dir.file("REPLY.OUT"), *station.replyFile);
  writeFile(dir.file("REPLY.TXT"), station.text);
}

void expectReplyFileAsBefore(const ScratchDir& dir, const Station& station) {
  if (station.replyFile) {
    ASSERT_TRUE(exists(dir.file("REPLY.OUT")));
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), *station.replyFile);
  } else {
    EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
  }
}

// The reply file as it was before the reply: the earlier bytes, or no file at all. A journal
// the full disk kept from being cleared is not believed: the next run's repair changes nothing
// and takes it away.
void expectUntouched(const ScratchDir& dir, const Station& station) {
  expectReplyFileAsBefore(dir, station);
  EXPECT_EQ(readFile(dir.file("REPLY.TXT")), station.text);
  if (!exists(dir.file("TARVEN.JNL"))) return;
  testing::TestChannels channels(dir.path());
  EXPECT_EQ(testing::failureOf([&] { repairTornAppend(channels, kReplyFileAlone); }),
            testing::kNoFailure);
  expectReplyFileAsBefore(dir, station);
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

const std::string kEarlier = "SP OLD < MYSTN\r\nold body\r\n/EX\r\n";

// An earlier reply that ends just short of the reply file's first page boundary (at 3983): the
// next reply crosses it, so that its append is announced in the journal first.
std::string nearlyAPage() { return "SP OLD < MYSTN\r\n" + std::string(3960, 'o') + "\r\n/EX\r\n"; }

std::vector<std::pair<const char*, Station>> stations() {
  return {
      {"after earlier replies", {kEarlier, "Body\r\n"}},
      {"over an end-of-file byte", {kEarlier + "\x1a", "Body\r\n"}},
      {"over an end-of-file byte with bytes after it", {kEarlier + "\x1atail\x1a", "Body\r\n"}},
      {"a reply that crosses a page", {nearlyAPage(), "Body\r\n", true}},
      {"no reply file yet", {std::nullopt, "Body\r\n"}},
  };
}

TEST(ReplyOnFullDisk, EveryByteOfRoomShortOfTheReplyLeavesTheFileAsItWasAndRaises61) {
  ScratchDir dir;
  for (const auto& [what, station] : stations()) {
    SCOPED_TRACE(what);
    prepare(dir, station);
    ASSERT_EQ(composeOn(dir.path(), std::make_shared<FaultFileSystem>()), 0);
    std::size_t before = station.replyFile ? station.replyFile->size() : 0;
    std::string whole = readFile(dir.file("REPLY.OUT"));
    ASSERT_GT(whole.size(), before);
    // From no room at all, byte by byte, until the reply has gone through on a few rooms in a
    // row: every room in between fails whole or goes through whole.
    std::size_t refused = 0;
    int fitted = 0;
    for (std::int64_t room = 0; fitted < 16; ++room) {
      ASSERT_LT(room, 100000) << "no room was enough";
      prepare(dir, station);
      auto files = std::make_shared<FaultFileSystem>();
      files->leaveRoom(room);
      int code = composeOn(dir.path(), files);
      if (code == 0) {
        ++fitted;
        EXPECT_EQ(readFile(dir.file("REPLY.OUT")), whole) << "room " << room;
        continue;
      }
      fitted = 0;
      ++refused;
      ASSERT_EQ(code, codeNumber(FailureCode::diskFull)) << "room " << room;
      bool failedBefore = ::testing::Test::HasFailure();
      expectUntouched(dir, station);
      if (!failedBefore && ::testing::Test::HasFailure()) FAIL() << "room " << room;
    }
    EXPECT_GE(refused, whole.size() - before);  // every room short of the reply, and more
  }
}

TEST(ReplyOnFullDisk, AWriteCutShortIsPutBackAndRaisesWhatTheHostSaid) {
  ScratchDir dir;
  const std::pair<HostError, FailureCode> errors[] = {
      {HostError::diskFull, FailureCode::diskFull},
      {HostError::deviceError, FailureCode::diskFull},  // a reason the host does not name
      {HostError::mediaError, FailureCode::diskMediaError},
      {HostError::writeProtected, FailureCode::permissionDenied},
  };
  for (const auto& [what, station] : stations()) {
    for (const auto& [error, code] : errors) {
      SCOPED_TRACE(std::string(what) + ", failure " + std::to_string(codeNumber(code)));
      for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        prepare(dir, station);
        auto files = std::make_shared<FaultFileSystem>();
        files->cutWrite(station.journaled ? 2 : 1, cut, error);
        EXPECT_EQ(composeOn(dir.path(), files), codeNumber(code)) << "cut at " << cut;
        expectUntouched(dir, station);
      }
    }
  }
}

TEST(ReplyOnFullDisk, APutBackTheHostRefusesRaisesItsFailureAndKeepsTheRecordForTheNextRun) {
  ScratchDir dir;
  const Station station{nearlyAPage(), "Body\r\n", true};
  prepare(dir, station);
  auto files = std::make_shared<FaultFileSystem>();
  files->cutWrite(2, 100);                                           // the reply, after its record
  files->failAt(FileOperation::truncate, 1, HostError::mediaError);  // the put-back
  EXPECT_EQ(composeOn(dir.path(), files), codeNumber(FailureCode::diskMediaError));
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")).size(), station.replyFile->size() + 100);
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

  // The next run, on a file system that works, finishes the put-back.
  testing::TestChannels channels(dir.path());
  EXPECT_EQ(testing::failureOf([&] { repairTornAppend(channels, kReplyFileAlone); }),
            testing::kNoFailure);
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), *station.replyFile);
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

}  // namespace
}  // namespace tarven
