// Put-backs that cannot be completed: when a failed append cannot be undone (the kernel refuses
// to cut the file back), the put-back's own failure is raised, the failure response reports
// it, and the journal keeps the record until a later run has put the file back. The same when
// the put-back at the start of a run is refused: the run ends unhandled and touches nothing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>

#include "host/append_journal.h"
#include "host/host_services.h"
#include "run_in_process.h"
#include "syscall_fault.h"
#include "test_support.h"
#include "text/channel_table.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven::testing {
namespace {

constexpr int kSetupFailed = 200;
const std::string kOriginal(6000, 'o');  // the reply file before: its second page begun
constexpr rlim_t kRoomFor = 50;          // bytes of an append that reach the file

// The failure a forked child meets in `operation` after `prepare`, as an exit status.
int statusInChild(const std::string& dir, const std::function<void()>& prepare,
                  const std::function<void(ChannelTable&)>& operation) {
  pid_t child = fork();
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(kSetupFailed);
    prepare();
    int code = 0;
    {
      testing::TestChannels table;  // closed with its journal before the child ends
      code = codeNumber(failureOf([&] { operation(table); }));
    }
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A full disk after `kRoomFor` more bytes of the reply file, and, when `refused`, a file
// system that will not cut a file back (a failing disk's EIO).
std::function<void()> diskFullAfterTheOriginal(bool refused) {
  return [refused] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{kOriginal.size() + kRoomFor, kOriginal.size() + kRoomFor};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(kSetupFailed);
    if (refused && !refuseTruncatingToASize(EIO)) _exit(kSetupFailed);
  };
}

struct PutBackCase {
  const char* what;
  std::size_t replySize;  // 200 stays within the page, 3000 crosses into the next
  bool refused;
};

TEST(PutBack, AnAppendThatCannotBeUndoneRaisesWhyAndKeepsItsRecordForTheNextRun) {
  testing::TestChannels channels;
  if (!syscallFaultsWork()) GTEST_SKIP() << "no seccomp filter for this architecture";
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
    int status =
        statusInChild(dir.path(), diskFullAfterTheOriginal(c.refused), [&](ChannelTable& channels) {
          TextChannel out(channels);
          out.openAppend("REPLY.OUT");
          out.writeText(reply);
          out.close();
        });
    ASSERT_NE(status, kSetupFailed);
    if (!c.refused) {
      EXPECT_EQ(status, codeNumber(FailureCode::diskFull));
      EXPECT_EQ(readFile(dir.file("REPLY.OUT")), kOriginal);
      EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
      continue;
    }
    EXPECT_EQ(status, codeNumber(FailureCode::diskMediaError));
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), kOriginal + reply.substr(0, kRoomFor));
    ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

    // The next run, on a disk that works again, finishes the put-back.
    InDirectory in(dir.path());
    EXPECT_EQ(failureOf([&] { repairTornAppend(channels); }), kNoFailure);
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
  if (!syscallFaultsWork()) GTEST_SKIP() << "no seccomp filter for this architecture";
  ScratchDir dir;
  station(dir, "FIRST");
  writeFile(dir.file("REPLY.OUT"), kOriginal);
  RunOutcome failed =
      runInChild(dir.path(), "", steppingHost(), Console::plain, diskFullAfterTheOriginal(true));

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
  if (!syscallFaultsWork()) GTEST_SKIP() << "no seccomp filter for this architecture";
  ScratchDir dir;
  station(dir, "WAITING");
  const std::string data(3000, 'R');
  std::string torn = kOriginal + data.substr(0, 100);
  writeFile(dir.file("REPLY.OUT"), torn);
  {
    InDirectory in(dir.path());
    NativeFileSystem host;
    AppendJournal journal(host);
    ASSERT_TRUE(journal.announce({"REPLY.OUT", 6000, 6000, "", 6000, data}));
  }
  std::string input = readFile(dir.file("REPLY.IN"));
  RunOutcome refused = runInChild(dir.path(), "", steppingHost(), Console::plain,
                                  [] { refuseTruncatingToASize(EIO); });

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
