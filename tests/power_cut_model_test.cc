// The fault file system's stops and power cuts, on real files in a scratch directory: a stop
// fails its change and everything after it until the run is resumed; a power cut keeps what
// was synced, file data and directory names each by their own sync, and of the rest only
// states the host may leave (writes cut short or at a sector boundary, sizes with zero bytes,
// names kept or lost).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "fault_file_system.h"
#include "test_support.h"

namespace tarven::testing {
namespace {

namespace fs = std::filesystem;

class PowerCutModelTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch_.file(name); }

  // Opens (making it when `make`) and writes `bytes` at `offset`.
  void put(HostFile& file, const std::string& name, std::int64_t offset, const std::string& bytes,
           bool make = true) {
    if (!file.isOpen()) {
      ASSERT_EQ(file.openPath(files_, path(name).c_str(), FileAccess::readWrite, make),
                HostError::none);
    }
    std::size_t written = 0;
    ASSERT_EQ(file.writeAt(offset, bytes, written), HostError::none);
    ASSERT_EQ(written, bytes.size());
  }

  std::string now(const std::string& name) const {
    return exists(path(name)) ? readFile(path(name)) : "<none>";
  }

  ScratchDir scratch_;
  FaultFileSystem files_;
  std::mt19937 random_{1};
};

TEST_F(PowerCutModelTest, LosingAllKeepsOnlyWhatEachSyncMadeDurable) {
  writeFile(path("OLD"), "settled before");  // made outside the program: taken as synced
  HostFile named;
  put(named, "NAMED", 0, "name and data synced");
  ASSERT_EQ(files_.syncPath(path("NAMED")), HostError::none);  // the directory's names too
  put(named, "NAMED", 20, " and a tail not");
  HostFile made;
  put(made, "MADE", 0, "data synced, name not");
  ASSERT_EQ(made.sync(), HostError::none);
  HostFile old;
  put(old, "OLD", 0, "overwritten", false);
  made.close();
  named.close();
  old.close();

  files_.cutPower(PowerCutPick::loseAll, random_);
  EXPECT_EQ(now("MADE"), "<none>");
  EXPECT_EQ(now("NAMED"), "name and data synced");
  EXPECT_EQ(now("OLD"), "settled before");
}

TEST_F(PowerCutModelTest, ARemovalKeptOrLostByTheDirectorysSync) {
  fs::create_directory(path("kept"));
  files_.keepRemovedIn(path("kept"));
  writeFile(path("GONE"), "removed before the directory's sync");
  writeFile(path("AWAY"), "removed, then synced by its path");
  writeFile(path("BACK"), "removed after the sync");
  ASSERT_EQ(files_.remove(path("GONE")), HostError::none);
  ASSERT_EQ(files_.remove(path("AWAY")), HostError::none);
  ASSERT_EQ(files_.syncPath(path("AWAY")), HostError::none);  // syncs the directory: both go
  ASSERT_EQ(files_.remove(path("BACK")), HostError::none);

  files_.cutPower(PowerCutPick::loseAll, random_);
  EXPECT_EQ(now("GONE"), "<none>");
  EXPECT_EQ(now("AWAY"), "<none>");
  EXPECT_EQ(now("BACK"), "removed after the sync");
  EXPECT_TRUE(fs::is_empty(path("kept")));  // its second name given back
}

TEST_F(PowerCutModelTest, TheFileItselfComesBackWhenItsRemovalIsLost) {
  fs::create_directory(path("kept"));
  files_.keepRemovedIn(path("kept"));
  writeFile(path("INPUT"), "the batch");
  FileIdentity before;
  ASSERT_TRUE(files_.identityOfPath(path("INPUT"), before));
  ASSERT_EQ(files_.remove(path("INPUT")), HostError::none);
  HostFile again;
  put(again, "INPUT", 0, "a new file of the same name");  // made, directory not synced
  again.close();

  files_.cutPower(PowerCutPick::loseAll, random_);
  EXPECT_EQ(now("INPUT"), "the batch");
  FileIdentity after;
  ASSERT_TRUE(files_.identityOfPath(path("INPUT"), after));
  EXPECT_EQ(after, before);
}

TEST_F(PowerCutModelTest, ZeroDataKeepsEveryNameAndTheUnsyncedSizesWithZeroBytes) {
  writeFile(path("LOG"), "synced head|");
  HostFile log;
  put(log, "LOG", 12, "unsynced tail", false);
  HostFile made;
  put(made, "MADE", 0, "new");
  log.close();
  made.close();

  PowerCutTally tally = files_.cutPower(PowerCutPick::zeroData, random_);
  EXPECT_EQ(now("LOG"), "synced head|" + std::string(13, '\0'));
  EXPECT_EQ(now("MADE"), std::string(3, '\0'));
  EXPECT_EQ(tally.namesKept, 1);
  EXPECT_EQ(tally.filesCut, 2);
}

// Every state a random cut leaves is the synced head with some of the unsynced writes after
// it: a prefix of them, whole or cut at any byte, or zero-filled; over many cuts each kind
// shows up, cuts at sector boundaries among them.
TEST_F(PowerCutModelTest, RandomCutsLeaveOnlyPrefixesOfTheUnsyncedWrites) {
  const std::string head(700, 'h');
  const std::string first(900, 'a');
  const std::string second(600, 'b');
  std::set<std::size_t> lengths;
  bool zeros = false;
  for (int cut = 0; cut < 200; ++cut) {
    writeFile(path("OUT"), head);
    files_.settle(path("OUT"));
    HostFile out;
    put(out, "OUT", 700, first, false);
    put(out, "OUT", 1600, second, false);
    out.close();
    files_.cutPower(PowerCutPick::anyOfThem, random_);
    std::string left = now("OUT");
    std::string whole = head + first + second;
    std::string zeroed = head + std::string(first.size() + second.size(), '\0');
    bool prefix = left.size() >= head.size() && whole.compare(0, left.size(), left) == 0;
    ASSERT_TRUE(prefix || left == zeroed) << left.size() << " bytes: " << visible(left);
    if (prefix) lengths.insert(left.size());
    zeros = zeros || left == zeroed;
  }
  EXPECT_TRUE(zeros);
  EXPECT_TRUE(lengths.count(head.size()));
  EXPECT_TRUE(lengths.count(head.size() + first.size() + second.size()));
  EXPECT_TRUE(lengths.count(1024) || lengths.count(1536) || lengths.count(2048));
  EXPECT_GT(lengths.size(), 6u);  // cuts at other bytes too
}

TEST_F(PowerCutModelTest, AStopFailsItsChangeAndEveryCallAfterUntilResumed) {
  HostFile out;
  put(out, "OUT", 0, "first");
  files_.stopAt(2, Stop::kill);
  std::size_t written = 0;
  EXPECT_EQ(out.writeAt(5, " second", written), HostError::none);  // change 1
  EXPECT_EQ(out.writeAt(12, " third", written), HostError::deviceError);
  EXPECT_TRUE(files_.stopped());
  EXPECT_EQ(files_.stoppedAt(), "write OUT");
  std::int64_t size = 0;
  EXPECT_EQ(out.size(size), HostError::deviceError);
  EXPECT_EQ(files_.remove(path("OUT")), HostError::deviceError);
  out.close();
  EXPECT_EQ(now("OUT"), "first second");

  files_.resume(PowerCutPick::loseAll, random_);  // a kill: what was written stays
  EXPECT_FALSE(files_.stopped());
  EXPECT_EQ(now("OUT"), "first second");
  EXPECT_EQ(files_.remove(path("OUT")), HostError::none);
}

TEST_F(PowerCutModelTest, APowerCutStopLeavesTheStateAtTheStop) {
  HostFile out;
  put(out, "OUT", 0, "synced");
  ASSERT_EQ(files_.syncPath(path("OUT")), HostError::none);
  files_.stopAt(2, Stop::powerCut);
  std::size_t written = 0;
  EXPECT_EQ(out.writeAt(6, " lost", written), HostError::none);
  EXPECT_EQ(out.sync(), HostError::deviceError);  // the sync the power did not wait for
  out.close();
  files_.resume(PowerCutPick::loseAll, random_);
  EXPECT_EQ(now("OUT"), "synced");
}

}  // namespace
}  // namespace tarven::testing
