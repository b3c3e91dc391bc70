// A reply that fails half-way on a full disk leaves the reply file exactly as it was and raises
// 61. The disk is made full by a file-size limit in a forked child (setrlimit), so these cases
// run on POSIX hosts only.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "messages/message_scanner.h"
#include "messages/reply_composer.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"

namespace tarven {
namespace {

using testing::exists;
using testing::InDirectory;
using testing::readFile;
using testing::ScratchDir;
using testing::steppingHost;
using testing::writeFile;

const ScannedMessage kExample{"CALLA@HOMEBD.AREA", " CALLB @ BOARDB ", "MEETING TONIGHT"};

// Runs composeReply in a child whose file-size limit stops the reply file growing past
// `limit` bytes; returns the failure code the child saw (0 for none, -1 for anything else).
int composeUnderSizeLimit(const std::string& dir, rlim_t limit) {
  pid_t child = fork();
  if (child == 0) {
    int status = 100;
    try {
      InDirectory here(dir);
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit cap{limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(101);
      HostServices host = steppingHost();
      composeReply(kExample, "MYSTN", FileSet{}, host);
      status = 0;
    } catch (const Failure& failure) {
      status = codeNumber(failure.code);
    } catch (...) {
      status = 102;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code >= 100 ? -1 : code;
}

struct DiskFullCase {
  const char* name;
  std::optional<std::string> replyFile;  // before the reply; none: no reply file yet
  std::string text;                      // the reply text file
  std::size_t room;                      // bytes the limit leaves past the current size
};

std::vector<DiskFullCase> diskFullCases() {
  const std::string earlier = "SP OLD < MYSTN\r\nold body\r\n/EX\r\n";
  std::string longText;
  for (int i = 0; i < 4000; ++i) longText += std::string(48, 'x') + "\r\n";
  return {
      {"AfterEarlierReplies", earlier, "Body\r\n", 10},
      {"OverEndOfFileByte", earlier + "\x1a", "Body\r\n", 10},
      {"OverEndOfFileByteWithBytesAfterIt",
       earlier + "\x1a"
                 "tail\x1a",
       "Body\r\n", 30},
      {"ReplyLargerThanOneBuffer", earlier, longText, 100000},
      {"NoReplyFileYet", std::nullopt, "Body\r\n", 10},
  };
}

void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class ReplyOnFullDisk : public ::testing::TestWithParam<DiskFullCase> {};

TEST_P(ReplyOnFullDisk, LeavesTheReplyFileAsItWasAndRaises61) {
  const DiskFullCase& c = GetParam();
  ScratchDir dir;
  if (c.replyFile) writeFile(dir.file("REPLY.OUT"), *c.replyFile);
  writeFile(dir.file("REPLY.TXT"), c.text);
  std::size_t size = c.replyFile ? c.replyFile->size() : 0;

  EXPECT_EQ(composeUnderSizeLimit(dir.path(), size + c.room), 61);

  if (c.replyFile) {
    ASSERT_TRUE(exists(dir.file("REPLY.OUT")));
    EXPECT_EQ(readFile(dir.file("REPLY.OUT")), *c.replyFile);
  } else {
    EXPECT_FALSE(exists(dir.file("REPLY.OUT")));
  }
  EXPECT_EQ(readFile(dir.file("REPLY.TXT")), c.text);

  // With room enough the same reply goes through, so the limit was what stopped it.
  EXPECT_EQ(composeUnderSizeLimit(dir.path(), size + c.text.size() + 1000), 0);
  EXPECT_GT(std::filesystem::file_size(dir.file("REPLY.OUT")), size + c.room);
}

std::string diskFullName(const ::testing::TestParamInfo<DiskFullCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyOnFullDisk, ::testing::ValuesIn(diskFullCases()),
                         diskFullName);

}  // namespace
}  // namespace tarven
