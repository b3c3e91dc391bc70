// The append journal: a write a kill cut short is undone by the next run, and nothing else is.
#include "host/append_journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_support.h"

namespace tarven {
namespace {

using testing::exists;
using testing::InDirectory;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

struct TornCase {
  const char* name;
  std::string before;        // the file when the append began
  std::size_t appendStart;   // where the append began
  std::size_t written;       // how much of the data reached the file
  std::string changedAfter;  // appended by someone else after the kill
  bool undone;               // whether the next run puts the file back
};

TEST(AppendJournal, UndoesOnlyAWriteThatStoppedPartWay) {
  const std::string data(6000, 'R');
  const std::string tail =
      "\x1a"
      "old tail";
  const std::string plain(4000, 'p');
  const TornCase cases[] = {
      {"cut at a page boundary", plain, plain.size(), 96, "", true},
      {"cut over a 0x1A tail", plain + tail, plain.size(), 4, "", true},
      {"cut past a 0x1A tail", plain + tail, plain.size(), 4096, "", true},
      {"nothing written", plain, plain.size(), 0, "", false},
      {"written whole", plain, plain.size(), data.size(), "", false},
      {"changed after the kill", plain, plain.size(), 96, "more", false},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    InDirectory in(dir.path());
    std::string path = dir.file("REPLY.OUT");
    writeFile(path, c.before);
    std::string displaced = c.before.substr(c.appendStart);
    {
      AppendJournal journal;
      ASSERT_TRUE(journal.announce({path, static_cast<std::int64_t>(c.before.size()),
                                    static_cast<std::int64_t>(c.appendStart), displaced,
                                    static_cast<std::int64_t>(c.appendStart), data}));
      // The kill: part of the data is in the file, the record is never settled.
    }
    std::string torn = c.before;
    torn.replace(c.appendStart, std::min(c.written, torn.size() - c.appendStart),
                 data.substr(0, c.written));
    writeFile(path, torn + c.changedAfter);
    ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

    EXPECT_EQ(undoTornAppend(), HostError::none);
    EXPECT_EQ(readFile(path), c.undone ? c.before : torn + c.changedAfter);
    EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
  }
}

TEST(AppendJournal, ASettledWriteLeavesNoJournalBehind) {
  ScratchDir dir;
  InDirectory in(dir.path());
  writeFile(dir.file("REPLY.OUT"), "x");
  AppendJournal journal;
  std::string data(5000, 'R');
  ASSERT_TRUE(journal.announce({dir.file("REPLY.OUT"), 1, 1, "", 1, data}));
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));
  journal.settle();
  journal.close();
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

TEST(AppendJournal, OnlyWritesThatCrossAPageNeedARecord) {
  EXPECT_FALSE(writeCanTear(0, 4096));
  EXPECT_FALSE(writeCanTear(4000, 96));
  EXPECT_TRUE(writeCanTear(4000, 97));
  EXPECT_TRUE(writeCanTear(0, 4097));
  EXPECT_FALSE(writeCanTear(8192 + 10, 500));
}

}  // namespace
}  // namespace tarven
