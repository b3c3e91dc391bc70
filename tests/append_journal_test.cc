// The append journal: a write a kill cut short is undone by the next run, and nothing else is.
#include "host/append_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "run_in_process.h"
#include "test_support.h"

namespace tarven {
namespace {

using testing::exists;
using testing::InDirectory;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

NativeFileSystem host;

FileIdentity identityOf(const std::string& path) {
  FileIdentity identity;
  EXPECT_TRUE(host.identityOfPath(path, identity)) << path;
  return identity;
}

// Acts on the journal in the current directory as a run whose files are `targets` does.
JournalVerdict undoFor(std::vector<std::string> targets) {
  JournalFinding finding;
  EXPECT_EQ(undoTornAppend(host, targets, finding), HostError::none);
  return finding.verdict;
}

struct TornCase {
  const char* name;
  std::string before;        // the file when the append began
  std::size_t appendStart;   // where the append began
  std::size_t written;       // how much of the data reached the file
  std::string changedAfter;  // appended by someone else after the kill
  JournalVerdict verdict;    // torn: the next run puts the file back
};

TEST(AppendJournal, UndoesOnlyAWriteThatStoppedPartWay) {
  const std::string data(6000, 'R');
  const std::string tail =
      "\x1a"
      "old tail";
  const std::string plain(4000, 'p');
  const TornCase cases[] = {
      {"cut at a page boundary", plain, plain.size(), 96, "", JournalVerdict::torn},
      {"cut over a 0x1A tail", plain + tail, plain.size(), 4, "", JournalVerdict::torn},
      {"cut past a 0x1A tail", plain + tail, plain.size(), 4096, "", JournalVerdict::torn},
      {"nothing written", plain, plain.size(), 0, "", JournalVerdict::intact},
      {"nothing written over a 0x1A tail", plain + tail, plain.size(), 0, "",
       JournalVerdict::intact},
      {"written whole", plain, plain.size(), data.size(), "", JournalVerdict::intact},
      {"changed after the kill", plain, plain.size(), 96, "more", JournalVerdict::notBelieved},
      {"nothing written, then changed", plain, plain.size(), 0, "more",
       JournalVerdict::notBelieved},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    InDirectory in(dir.path());
    std::string path = dir.file("REPLY.OUT");
    writeFile(path, c.before);
    std::string displaced = c.before.substr(c.appendStart);
    {
      AppendJournal journal(host);
      ASSERT_TRUE(
          journal.announce({path, identityOf(path), static_cast<std::int64_t>(c.before.size()),
                            static_cast<std::int64_t>(c.appendStart), displaced, data}));
      // The kill: part of the data is in the file, the record is never settled.
    }
    std::string torn = c.before;
    torn.replace(c.appendStart, std::min(c.written, torn.size() - c.appendStart),
                 data.substr(0, c.written));
    writeFile(path, torn + c.changedAfter);
    ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

    EXPECT_EQ(undoFor({path}), c.verdict);
    EXPECT_EQ(readFile(path), c.verdict == JournalVerdict::torn ? c.before : torn + c.changedAfter);
    EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
    EXPECT_EQ(exists(dir.file("TARVEN.JNX")), c.verdict == JournalVerdict::notBelieved);
  }
}

// A kill while an append of any size is written: the record holds every byte of it, and the
// next run puts the file back. (The size is past what a record once could hold.)
TEST(AppendJournal, AnAppendOfAnySizeIsRecordedAndUndone) {
  ScratchDir dir;
  InDirectory in(dir.path());
  const std::string path = dir.file("REPLY.OUT");
  const std::string before = "old replies\r\n";
  writeFile(path, before);
  std::string data(70 * 1024 * 1024, 'R');
  data[data.size() / 2] = 'M';
  {
    AppendJournal journal(host);
    const auto size = static_cast<std::int64_t>(before.size());
    ASSERT_TRUE(journal.announce({path, identityOf(path), size, size, "", data}));
  }
  writeFile(path, before + data.substr(0, data.size() / 2 + 4096));
  EXPECT_EQ(undoFor({path}), JournalVerdict::torn);
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

TEST(AppendJournal, ASettledWriteLeavesNoJournalBehind) {
  ScratchDir dir;
  InDirectory in(dir.path());
  writeFile(dir.file("REPLY.OUT"), "x");
  AppendJournal journal(host);
  std::string data(5000, 'R');
  ASSERT_TRUE(
      journal.announce({dir.file("REPLY.OUT"), identityOf(dir.file("REPLY.OUT")), 1, 1, "", data}));
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));
  journal.settle();
  journal.close();
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

// One journal serves a whole run: each record, longer or shorter than the last, stands at its
// start and is believed as written, and a settled one is believed no more. A record that fits in
// a page leaves the journal as long as it was; a longer one makes it exactly its own length.
TEST(AppendJournal, EachRecordOfARunIsBelievedUntilItSettles) {
  ScratchDir dir;
  InDirectory in(dir.path());
  const std::string path = dir.file("REPLY.OUT");
  writeFile(path, "x");
  AppendJournal journal(host);
  std::size_t journalLength = 0;
  for (std::size_t size : {5000u, 300u, 300u, 299u, 9000u, 200u, 4000u, 5000u}) {
    SCOPED_TRACE(size);
    std::string data(size, static_cast<char>('a' + size % 26));
    const AppendIntent intent{path, identityOf(path), 1, 1, "", data};
    ASSERT_TRUE(journal.announce(intent));
    const std::size_t recordLength = journalBytes(intent).size();
    journalLength = recordLength > 4096 ? recordLength : std::max(journalLength, recordLength);
    JournalRecord record;
    const std::string bytes = readFile(dir.file("TARVEN.JNL"));  // the record's views point here
    EXPECT_EQ(bytes.size(), journalLength);
    ASSERT_TRUE(readJournalRecord(bytes, record));
    EXPECT_EQ(record.data, data);
    journal.settle();
    EXPECT_FALSE(readJournalRecord(readFile(dir.file("TARVEN.JNL")), record));
  }
  journal.close();
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

// The files of a directory and their contents.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

struct LeftoverCase {
  const char* what;
  std::size_t dataSize;  // the record is 81 bytes more: its head and the path REPLY.OUT
  std::size_t leftover;  // bytes of a longer, earlier record after it
  bool believed;
};

// The journal's length against a record's lengths: bytes past a record that fits in a page are
// what a longer, earlier record left there; a record longer than a page must be the whole journal.
TEST(AppendJournal, BytesPastARecordArePassedOverOnlyWhenItFitsInAPage) {
  const LeftoverCase cases[] = {
      {"a one-page record, exactly", 300, 0, true},
      {"a one-page record and an earlier record's rest", 300, 2000, true},
      {"a record filling its page, and one byte more", 4015, 1, true},
      {"a record one byte over a page, exactly", 4016, 0, true},
      {"a record one byte over a page, and one byte more", 4016, 1, false},
      {"a record over a page and an earlier record's rest", 6000, 3000, false},
  };
  for (const LeftoverCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string data(c.dataSize, 'R');
    std::string bytes = journalBytes({"REPLY.OUT", {}, 5000, 5000, "", data});
    const std::size_t earlierHead = 82;  // its head and the path TARVEN.LOG
    const std::string earlier = journalBytes(
        {"TARVEN.LOG", {}, 0, 0, "", std::string(bytes.size() + c.leftover - earlierHead, 'L')});
    bytes += earlier.substr(bytes.size());
    JournalRecord record;
    EXPECT_EQ(readJournalRecord(bytes, record), c.believed);
    if (c.believed) {
      EXPECT_EQ(record.hostPath, "REPLY.OUT");
      EXPECT_EQ(record.data, data);
    }
  }
}

struct KilledAppendCase {
  const char* what;
  std::size_t earlierSize;  // the data of the settled record before
  std::size_t dataSize;     // the data of the append the kill cut short
};

// A run killed in a page-crossing append after a longer record, the journal not cut to the new
// one: the next run puts the reply file back and goes on as it would had the append never begun.
TEST(AppendJournal, AKilledAppendAfterALongerRecordIsUndoneByTheNextRun) {
  const KilledAppendCase cases[] = {
      {"one page after a record over a page", 9000, 300},
      {"one page after a longer one-page record", 3000, 300},
      {"over a page after a longer record", 9000, 6000},
  };
  const std::string before(4000, 'p');  // the appends cross into the reply file's second page
  for (const KilledAppendCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir killed, untouched;
    for (const ScratchDir* dir : {&killed, &untouched}) {
      writeFile(dir->file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
      writeFile(dir->file("REPLY.IN"), testing::boardMessage("CALLA", "AFTER A KILL"));
      writeFile(dir->file("REPLY.OUT"), before);
    }
    const std::string data(c.dataSize, 'R');
    const AppendIntent append{"REPLY.OUT", identityOf(killed.file("REPLY.OUT")), 4000, 4000, "",
                              data};
    {
      InDirectory in(killed.path());
      AppendJournal journal(host);
      ASSERT_TRUE(journal.announce({"TARVEN.LOG", {}, 0, 0, "", std::string(c.earlierSize, 'L')}));
      journal.settle();
      ASSERT_TRUE(journal.announce(append));
      // The kill: the first page's share of the data is in the file, the record never settles.
    }
    writeFile(killed.file("REPLY.OUT"), before + data.substr(0, 96));
    const std::size_t recordLength = journalBytes(append).size();
    const std::size_t journalLength = readFile(killed.file("TARVEN.JNL")).size();
    if (recordLength > 4096) {
      EXPECT_EQ(journalLength, recordLength);
    } else {
      EXPECT_GT(journalLength, recordLength);
    }

    testing::RunOutcome run = testing::runInProcess(killed.path(), "", testing::steppingHost());
    testing::RunOutcome reference =
        testing::runInProcess(untouched.path(), "", testing::steppingHost());
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.console, reference.console);
    EXPECT_EQ(contentsOf(killed.path()), contentsOf(untouched.path()));
  }
}

// A journal that cannot be trusted, and the torn reply file a trustworthy one would have put
// back. `change` spoils the journal's bytes or the file; `setAside` says whether the journal
// still holds a record (which the run then sets aside) or nothing a run wrote (which it drops).
struct CorruptCase {
  const char* what;
  std::function<void(std::string& journal, const std::string& dir)> change;
  bool setAside;
};

// Where the fields of a record's head lie in the journal.
constexpr std::size_t kPathLengthField = 48;
constexpr std::size_t kDataLengthField = 56;

void setField(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
    bytes[at + i] = static_cast<char>(value >> (8 * i));
  }
}

const std::string kBefore(5000, 'o');
const std::string kData(6000, 'R');
const std::string kTorn = kBefore + kData.substr(0, 96);

// A record with a good checksum for the reply file in `dir`, as given.
std::string recordOf(const std::string& dir, std::int64_t originalSize, std::int64_t appendStart,
                     std::string_view displaced, std::string_view path = "REPLY.OUT") {
  return journalBytes(
      {path, identityOf(dir + "/REPLY.OUT"), originalSize, appendStart, displaced, kData});
}

const CorruptCase kCorruptCases[] = {
    {"an empty journal", [](std::string& j, const std::string&) { j.clear(); }, false},
    {"bytes that are no record", [](std::string& j, const std::string&) { j = "not a journal"; },
     false},
    {"a bad marker", [](std::string& j, const std::string&) { j[3] = 'X'; }, false},
    {"cut short", [](std::string& j, const std::string&) { j.pop_back(); }, false},
    {"over a page and longer than its lengths",
     [](std::string& j, const std::string&) { j += 'R'; }, false},
    {"a path length past the end",
     [](std::string& j, const std::string&) { setField(j, kPathLengthField, 0xFFFFFFFF, 4); },
     false},
    {"a data length that wraps the sum",
     [](std::string& j, const std::string&) {
       setField(j, kDataLengthField, ~std::uint64_t{0} - 60, 8);
     },
     false},
    {"a byte changed after it was written",
     [](std::string& j, const std::string&) { j[j.size() - 10] = 'X'; }, false},
    {"a file that no longer exists",
     [](std::string&, const std::string& dir) { std::filesystem::remove(dir + "/REPLY.OUT"); },
     false},
    {"an append start past the original end",
     [](std::string& j, const std::string& dir) { j = recordOf(dir, 5000, 5001, ""); }, true},
    {"displaced bytes the file never had",
     [](std::string& j, const std::string& dir) { j = recordOf(dir, 5000, 5000, "xx"); }, true},
    {"more displaced bytes than an append overwrites",
     [](std::string& j, const std::string& dir) {
       j = recordOf(dir, 5000, 4800, kBefore.substr(4800));
     },
     true},
    {"a path with a NUL in it",
     [](std::string& j, const std::string& dir) {
       j = recordOf(dir, 5000, 5000, "", std::string_view("REPLY.OUT\0X", 11));
     },
     true},
    {"another file of the station",
     [](std::string& j, const std::string& dir) {
       writeFile(dir + "/REPLY.IN2", kTorn);
       j = recordOf(dir, 5000, 5000, "", "REPLY.IN2");
     },
     true},
    {"a path out of the station",
     [](std::string& j, const std::string& dir) {
       j = recordOf(dir, 5000, 5000, "", "../REPLY.OUT");
     },
     true},
    {"a file put in the reply file's place",
     [](std::string& j, const std::string& dir) {
       j = recordOf(dir, 5000, 5000, "");
       std::filesystem::rename(dir + "/REPLY.OUT", dir + "/REPLY.OLD");
       writeFile(dir + "/REPLY.OUT", kTorn);
       std::filesystem::remove(dir + "/REPLY.OLD");
     },
     true},
    {"a file shorter than the recorded size",
     [](std::string& j, const std::string& dir) {
       // The record of an append over a 0x1A tail, its file since cut inside that tail.
       j = recordOf(dir, 5000, 4990, "\x1a" + kBefore.substr(4991));
       writeFile(dir + "/REPLY.OUT", kBefore.substr(0, 4990) + kData.substr(0, 5));
     },
     true},
    {"bytes from the append start that the record does not begin with",
     [](std::string&, const std::string& dir) {
       writeFile(dir + "/REPLY.OUT", kBefore + "X" + kData.substr(1, 95));
     },
     true},
};

const std::vector<std::string> kRunFiles = {"REPLY.OUT", "TARVEN.LOG"};

TEST(AppendJournal, AJournalThatCannotBeTrustedCutsNothingAndIsSetAside) {
  // As written, the record puts the torn file back: each case below differs from it in one way.
  {
    ScratchDir dir;
    InDirectory in(dir.path());
    writeFile("REPLY.OUT", kTorn);
    writeFile("TARVEN.JNL", recordOf(".", 5000, 5000, ""));
    EXPECT_EQ(undoFor(kRunFiles), JournalVerdict::torn);
    EXPECT_EQ(contentsOf("."), (std::map<std::string, std::string>{{"REPLY.OUT", kBefore}}));
  }
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    InDirectory in(dir.path());
    writeFile("REPLY.OUT", kTorn);
    std::string journal = recordOf(".", 5000, 5000, "");
    c.change(journal, ".");
    writeFile("TARVEN.JNL", journal);
    std::map<std::string, std::string> before = contentsOf(".");
    before.erase("TARVEN.JNL");
    if (c.setAside) before["TARVEN.JNX"] = journal;

    EXPECT_EQ(undoFor(kRunFiles), c.setAside ? JournalVerdict::notBelieved
                                             : (exists("REPLY.OUT") ? JournalVerdict::noRecord
                                                                    : JournalVerdict::intact));
    EXPECT_EQ(contentsOf("."), before);
  }
}

// A corrupt journal left before a run: the run goes as it would without one, to the byte and on
// the console, and leaves no journal; a record not believed is left set aside.
TEST(AppendJournal, ARunAfterACorruptJournalSaysAndDoesWhatItWouldWithoutOne) {
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.what);
    ScratchDir withJournal, without;
    for (const ScratchDir* dir : {&withJournal, &without}) {
      writeFile(dir->file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
      writeFile(dir->file("REPLY.IN"), testing::boardMessage("CALLA", "AFTER A KILL"));
      writeFile(dir->file("REPLY.OUT"), kTorn);
    }
    std::string journal = recordOf(withJournal.path(), 5000, 5000, "");
    c.change(journal, withJournal.path());
    std::string unused = recordOf(without.path(), 5000, 5000, "");
    c.change(unused, without.path());  // what the case does to the files
    writeFile(withJournal.file("TARVEN.JNL"), journal);

    testing::RunOutcome run =
        testing::runInProcess(withJournal.path(), "", testing::steppingHost());
    testing::RunOutcome reference =
        testing::runInProcess(without.path(), "", testing::steppingHost());
    EXPECT_EQ(run.status, reference.status);
    EXPECT_EQ(run.console, reference.console);
    std::map<std::string, std::string> left = contentsOf(withJournal.path());
    EXPECT_EQ(left.count("TARVEN.JNX"), c.setAside ? 1U : 0U);
    left.erase("TARVEN.JNX");
    EXPECT_EQ(left, contentsOf(without.path()));
  }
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
