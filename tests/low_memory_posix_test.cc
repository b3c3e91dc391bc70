// The low-memory ending on a terminal (a pseudo-terminal in a forked child): the bell sounds
// when the run stops for want of memory, and only then.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "low_memory_station.h"
#include "run_in_process.h"
#include "test_support.h"

namespace {

using tarven::testing::Console;
using tarven::testing::hostWithFreeMemory;
using tarven::testing::runInChild;
using tarven::testing::RunOutcome;
using tarven::testing::ScratchDir;
using tarven::testing::station;

TEST(LowMemory, BellSoundsOnATerminal) {
  for (long long bytes : {9999LL, 10000LL}) {
    SCOPED_TRACE(bytes);
    ScratchDir dir;
    station(dir);
    RunOutcome run = runInChild(dir.path(), "", hostWithFreeMemory(bytes), Console::terminal);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(std::count(run.console.begin(), run.console.end(), '\a'), bytes < 10000 ? 1 : 0);
    EXPECT_EQ(run.console.find(" Insufficient memory available, aborting ") != std::string::npos,
              bytes < 10000);
  }
}

}  // namespace
