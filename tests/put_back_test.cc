// Put-backs that cannot be completed: when a failed append cannot be undone (the file system
// refuses to cut the file back), the put-back's own failure is raised, the failure response
// reports it, and the journal keeps the record until a later run has put the file back. The
// same when the put-back at the start of a run is refused: the run ends unhandled and touches
// nothing. The faults are injected in this process (the fault-injecting file system), so these
// cases run on every host.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fault_file_system.h"
#include "recovery/append_journal.h"
#include "host/host_services.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven::testing {
namespace {

// The files a run appends to, as far as these cases go: the reply file.
constexpr std::string_view kReplyFileAloneNames[] = {"REPLY.OUT"};
constexpr std::span<const std::string_view> kReplyFileAlone{kReplyFileAloneNames};

const std::string kOriginal(6000, 'o');  // the reply file before: its second page begun
constexpr std::size_t kRoomFor = 50;     // bytes of an append that reach the file

// The append's write (after its journal record when it crosses a page) takes only `kRoomFor`
// bytes and fails on a full disk; when `refused`, the file system will not cut a file back
// either (a failing disk's media error).
std::shared_ptr<FaultFileSystem> diskFullAfterTheOriginal(bool refused, bool journaled) {
  auto files = std::make_shared<FaultFileSystem>();
  files->cutWrite(journaled ? 2 : 1, kRoomFor);
  if (refused) files->failAt(FileOperation::truncate, 1, HostError::mediaError, true);
  return files;
}

struct PutBackCase {
  const char* what;
  std::size_t replySize;  // 200 stays within the page, 3000 crosses into the next
  bool refused;
};

TEST(PutBack, AnAppendThatCannotBeUndoneRaisesWhyAndKeepsItsRecordForTheNextRun) {
  const PutBackCase cases[] = {
      {"within a page, put back", 200, false},
      {"within a page, refused", 200, true},
      {"across a page, put back", 3000, false},
      {"across a page, refused", 3000, true},
  };
  for (const PutBackCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile(dir.file("REPLY.OUT"), kOriginal);
    const std::string reply(c.replySize, 'R');
    auto files = diskFullAfterTheOriginal(
        c.refused, writeCanTear(static_cast<std::int64_t>(kOriginal.size()), reply.size()));
    ASSERT_EQ(files->openStation(dir.path()), HostError::none);
    FailureCode code = failureOf([&] {
      ChannelTable channels(*files);
      TextChannel out(channels);
      out.openAppend("REPLY.OUT");
      out.writeText(reply);
      out.close();
    });
    if (!c.refused) {
      EXPECT_EQ(code, FailureCode::diskFull);
      EXPECT_EQ(readFile(dir.file("REPLY.OUT")), kOriginal);
      EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
      continue;
    }
    EXPECT_EQ(code, FailureCode::diskMediaError);
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), kOriginal + reply.substr(0, kRoomFor));
    ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

    // The next run, on a disk that works again, finishes the put-back.
    TestChannels channels(dir.path());
    EXPECT_EQ(failureOf([&] { repairTornAppend(channels, kReplyFileAlone); }), kNoFailure);
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), kOriginal);
    EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
  }
}

void station(const ScratchDir& dir, const std::string& subject) {
  writeFile(dir.file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
  writeFile(dir.file("REPLY.TXT"), crlfText({std::string(3000, 'b')}));
  writeFile(dir.file("REPLY.IN"), boardMessage("CALLA", subject));
}

TEST(PutBack, TheFailureResponseReportsARefusedPutBackAndTheNextBatchFinishesIt) {
  ScratchDir dir;
  station(dir, "FIRST");
  writeFile(dir.file("REPLY.OUT"), kOriginal);
  HostServices host = steppingHost();
  auto files = std::make_shared<FaultFileSystem>();
  // The first truncation is the put-back: the new log, just made, is not emptied.
  files->failAt(FileOperation::truncate, 1, HostError::mediaError, true);
  // The reply's write: after the log's header, the progress record's start record and first
  // point, and the journal's record.
  files->cutWrite(5, kRoomFor);
  host.files = files;
  RunOutcome failed = runInProcess(dir.path(), "", host);

  EXPECT_EQ(failed.status, 0) << failed.console;
  EXPECT_NE(failed.console.find("Contact MORVE with this number > 72"), std::string::npos)
      << failed.console;
  EXPECT_NE(readFile(dir.file("TARVEN.LOG")).find("Contact MORVE with this number > 72"),
            std::string::npos);
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));  // the failure response ends the batch
  std::string torn = readFile(dir.file("REPLY.OUT"));
  EXPECT_EQ(torn.size(), kOriginal.size() + kRoomFor);
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

  // The next batch: the reply file is put back before anything is appended to it.
  writeFile(dir.file("REPLY.IN"), boardMessage("CALLB", "SECOND"));
  RunOutcome next = runInProcess(dir.path(), "", steppingHost());
  EXPECT_EQ(next.status, 0) << next.console;
  std::string replies = readFile(dir.file("REPLY.OUT"));
  ASSERT_GT(replies.size(), kOriginal.size());
  EXPECT_EQ(replies.substr(0, kOriginal.size()), kOriginal);
  EXPECT_EQ(replies.substr(kOriginal.size(), 16), "SP CALLB < MYSTN");
  EXPECT_EQ(replies.find("SP CALLA"), std::string::npos);
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

TEST(PutBack, ARunWhoseStartingPutBackIsRefusedEndsUnhandledAndTouchesNothing) {
  ScratchDir dir;
  station(dir, "WAITING");
  const std::string data(3000, 'R');
  std::string torn = kOriginal + data.substr(0, 100);
  writeFile(dir.file("REPLY.OUT"), torn);
  {
    NativeFileSystem native;
    ASSERT_EQ(native.openStation(dir.path()), HostError::none);
    AppendJournal journal(native);
    FileIdentity file;
    ASSERT_TRUE(native.identityOfPath("REPLY.OUT", file));
    ASSERT_TRUE(journal.announce({"REPLY.OUT", file, 6000, 6000, "", 6000, 3000, 0, true}));
  }
  std::string input = readFile(dir.file("REPLY.IN"));
  HostServices host = steppingHost();
  host.station = dir.path();
  auto files = std::make_shared<FaultFileSystem>();
  files->failAt(FileOperation::truncate, 1, HostError::mediaError, true);
  host.files = files;
  RunOutcome refused = runInProcess(dir.path(), "", host);

  EXPECT_EQ(refused.status, 255) << refused.console;
  EXPECT_NE(refused.console.find("Disk-media error"), std::string::npos) << refused.console;
  EXPECT_EQ(readFile(dir.file("REPLY.OUT")), torn);
  EXPECT_EQ(readFile(dir.file("REPLY.IN")), input);
  EXPECT_FALSE(exists(dir.file("TARVEN.LOG")));
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

  RunOutcome rerun = runInProcess(dir.path(), "", steppingHost());
  EXPECT_EQ(rerun.status, 0) << rerun.console;
  std::string replies = readFile(dir.file("REPLY.OUT"));
  EXPECT_EQ(replies.substr(0, kOriginal.size() + 16), kOriginal + "SP CALLA < MYSTN");
  EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

}  // namespace
}  // namespace tarven::testing
