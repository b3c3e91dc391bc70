// The command line on POSIX hosts: the help and version texts written to a full device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace tarven {
namespace {

using testing::programPath;
using testing::runCommand;
using testing::ScratchDir;

// A text that cannot be written is no answer: status 2 and one line on standard error, and
// nothing in the directory.
TEST(CommandLine, HelpAndVersionThatCannotBeWrittenEndWithStatus2) {
  struct Invocation {
    std::string option;
    std::string errorLine;
  };
  const std::vector<Invocation> invocations = {
      {"--help", "tarven: the help text cannot be written: No space left on device\n"},
      {"-h", "tarven: the help text cannot be written: No space left on device\n"},
      {"/?", "tarven: the help text cannot be written: No space left on device\n"},
      {"--version", "tarven: the version cannot be written: No space left on device\n"},
  };
  for (const Invocation& call : invocations) {
    ScratchDir dir;
    // Standard output on the full device, standard error on the pipe that the result holds.
    testing::ProgramResult result = runCommand(
        dir.path(), {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", programPath(), call.option});

    EXPECT_EQ(result.exitStatus, 2) << call.option;
    EXPECT_EQ(result.output, call.errorLine) << call.option;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << call.option;
  }
}

}  // namespace
}  // namespace tarven
