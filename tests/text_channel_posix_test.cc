// Text channels under a file-size limit: a write that fails half-way puts the appended file back
// exactly as it was and raises 61. The limit is set in a forked child (setrlimit), so these
// cases run on POSIX hosts only.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven {
namespace {

using testing::failureOf;
using testing::readFile;
using testing::ScratchDir;
using testing::visible;
using testing::writeFile;

// Appends `lines` to `path` in a child whose file-size limit is `limit` bytes (SIGXFSZ
// ignored, as the program does); gives the failure code the child met, 0 for none.
int appendUnderSizeLimit(const std::string& path, rlim_t limit, std::size_t bufferSize,
                         const std::vector<std::string>& lines) {
  pid_t child = fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(200);
    FailureCode code = failureOf([&] {
      testing::TestChannels channels;
      TextChannel channel(channels, bufferSize);
      channel.openAppend(path);
      for (const std::string& line : lines) channel.writeLine(line);
      channel.close();
    });
    _exit(codeNumber(code));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TextChannelAppend, AFailedWriteRestoresTheFileAndRaises61) {
  ScratchDir dir;
  std::string path = dir.file("REPLY.OUT");
  const std::string original = "HEAD\r\n\032TAIL";
  const std::vector<std::string> lines(8, std::string(50, 'r'));
  for (std::size_t size : {std::size_t{8}, std::size_t{64}, TextChannel::kDefaultBufferSize}) {
    SCOPED_TRACE("buffer " + std::to_string(size));
    writeFile(path, original);
    EXPECT_EQ(appendUnderSizeLimit(path, original.size() + 100, size, lines), 61);
    EXPECT_EQ(visible(readFile(path)), visible(original));
  }
  // The same limit lets an append that fits through.
  writeFile(path, original);
  EXPECT_EQ(appendUnderSizeLimit(path, original.size() + 100, 8, {"ok"}), 0);
  EXPECT_EQ(visible(readFile(path)), visible("HEAD\r\nok\r\nL"));
}

}  // namespace
}  // namespace tarven
