// The failure response where only a POSIX host can set the scene, in a forked child: the console
// on a pseudo-terminal (the bell, the cursor put back after an aborting text).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "failure_texts.h"
#include "run_in_process.h"
#include "test_support.h"

namespace {

using namespace tarven::testing::failure_texts;
using tarven::FailureCode;
using tarven::testing::boardMessage;
using tarven::testing::Console;
using tarven::testing::endsWith;
using tarven::testing::exists;
using tarven::testing::readFile;
using tarven::testing::runInChild;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::steppingHost;
using tarven::testing::writeFile;

TEST(FailureResponse, BellSoundsOnATerminalForLoggedFailuresOnly) {
  struct Case {
    const char* name;
    std::string input;
    int hookAt;
    std::function<void()> hook;
    long bells;
  };
  const Case cases[] = {
      {"76", boardMessage("CALLA", "one") + boardMessage("CALLB", "two"), 3,
       throwCode(FailureCode::pathNotFound), 1},
      {"62", headerAsLastLine(), 0, {}, 1},
      {"14", overlongLine(), 0, {}, 1},
      {"normal end", boardMessage("CALLA", "one"), 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    station(dir, c.input);
    RunOutcome run = runInChild(dir.path(), "", steppingHost(c.hookAt, c.hook), Console::terminal);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), c.bells);
    EXPECT_FALSE(exists(dir.file("REPLY.IN")));
  }
}

TEST(FailureResponse, AbortingOnATerminalPutsTheCursorBackRightAfterTheText) {
  ScratchDir dir;
  std::string tail = longNameStation(dir);
  RunOutcome run = runInChild(dir.path(), tail, steppingHost(), Console::terminal);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), 0);
  // The text wraps on the 80-column screen; its end is followed at once by the move back to
  // row 10, column 5 and the cursor shown again.
  EXPECT_TRUE(endsWith(run.console, ".EXE\x1b[10;5H\x1b[?25h")) << run.console;
  EXPECT_NE(run.console.find("program aborting "), std::string::npos);
}

}  // namespace
