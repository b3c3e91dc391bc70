// The append journal: a write a kill cut short is undone by the next run, and nothing else is.
#include "recovery/append_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fault_file_system.h"
#include "recovery/running_checksum.h"
#include "run_in_process.h"
#include "test_support.h"
#include "text/failure_code.h"
#include "text/text_channel.h"

namespace tarven {
namespace {

using testing::exists;
using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

NativeFileSystem host;

// Makes `dir` the station of `host`, in which the journal and relative paths are.
void holdStation(const std::string& dir) { ASSERT_EQ(host.openStation(dir), HostError::none); }

FileIdentity identityOf(const std::string& path) {
  FileIdentity identity;
  EXPECT_TRUE(host.identityOfPath(path, identity)) << path;
  return identity;
}

// Acts on the journal in the station as a run whose files are `targets` does.
JournalVerdict undoFor(std::vector<std::string> targets) {
  JournalFinding finding;
  EXPECT_EQ(undoTornAppend(host, targets, finding), HostError::none);
  return finding.verdict;
}

// The record of an append of `data` to `path`, begun at `appendStart` of a file of
// `originalSize` bytes, about to write the piece of `pieceLength` bytes (all of the data by
// default) from `pieceOffset` bytes into the data on.
AppendIntent intentFor(std::string_view path, const FileIdentity& file, std::int64_t originalSize,
                       std::int64_t appendStart, std::string_view displaced,
                       std::string_view data, bool last = true, std::size_t pieceOffset = 0,
                       std::size_t pieceLength = std::string_view::npos) {
  std::string_view piece = data.substr(pieceOffset, pieceLength);
  RunningChecksum sum;
  sum.add(piece);
  return {path,
          file,
          originalSize,
          appendStart,
          displaced,
          appendStart + static_cast<std::int64_t>(pieceOffset),
          static_cast<std::int64_t>(piece.size()),
          sum.value(),
          last};
}

struct TornCase {
  const char* name;
  std::string before;        // the file when the append began
  std::size_t appendStart;   // where the append began
  std::size_t written;       // how much of the data reached the file
  std::string changedAfter;  // appended by someone else after the kill
  bool last;                 // the piece announced is the append's last
  JournalVerdict verdict;    // torn: the next run puts the file back
  std::size_t cutTo = 0;     // when not 0: the file cut to this length after the kill
};

TEST(AppendJournal, UndoesOnlyAnAppendThatStoppedPartWay) {
  const std::string data(6000, 'R');
  const std::string tail =
      "\x1a"
      "old tail";
  const std::string plain(4000, 'p');
  const TornCase cases[] = {
      {"cut at a page boundary", plain, plain.size(), 96, "", true, JournalVerdict::torn},
      {"cut over a 0x1A tail", plain + tail, plain.size(), 4, "", true, JournalVerdict::torn},
      {"cut past a 0x1A tail", plain + tail, plain.size(), 4096, "", true, JournalVerdict::torn},
      {"nothing written", plain, plain.size(), 0, "", true, JournalVerdict::intact},
      {"nothing written over a 0x1A tail", plain + tail, plain.size(), 0, "", true,
       JournalVerdict::intact},
      {"written whole", plain, plain.size(), data.size(), "", true, JournalVerdict::intact},
      {"a piece before the last written whole", plain, plain.size(), data.size(), "", false,
       JournalVerdict::torn},
      {"changed after the kill", plain + tail, plain.size(), data.size(), "more", true,
       JournalVerdict::notBelieved},
      {"cut shorter than it was after the kill", plain, plain.size(), 0, "", true,
       JournalVerdict::notBelieved, plain.size() - 10},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    holdStation(dir.path());
    std::string path = dir.file("REPLY.OUT");
    writeFile(path, c.before);
    const auto appendStart =
        static_cast<std::int64_t>(std::min(c.appendStart, c.before.size()));
    std::string displaced = c.before.substr(static_cast<std::size_t>(appendStart));
    {
      AppendJournal journal(host);
      ASSERT_TRUE(journal.announce(intentFor(path, identityOf(path),
                                             static_cast<std::int64_t>(c.before.size()),
                                             appendStart, displaced, data, c.last)));
      // The kill: part of the data is in the file, the record is never settled.
    }
    std::string torn = c.before;
    torn.replace(static_cast<std::size_t>(appendStart),
                 std::min(c.written, torn.size() - static_cast<std::size_t>(appendStart)),
                 data.substr(0, c.written));
    if (c.cutTo != 0) torn.resize(c.cutTo);
    writeFile(path, torn + c.changedAfter);
    ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));

    EXPECT_EQ(undoFor({path}), c.verdict);
    EXPECT_EQ(readFile(path), c.verdict == JournalVerdict::torn ? c.before : torn + c.changedAfter);
    EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
    EXPECT_EQ(exists(dir.file("TARVEN.JNX")), c.verdict == JournalVerdict::notBelieved);
  }
}

// An append of several pieces killed after some of them: the next run takes all of it away,
// and the journal never held more than a few hundred bytes, whatever the append's size.
TEST(AppendJournal, AnAppendOfManyPiecesIsUndoneWholeAndItsRecordStaysSmall) {
  ScratchDir dir;
  holdStation(dir.path());
  const std::string path = dir.file("REPLY.OUT");
  const std::string before = "old replies\r\n";
  writeFile(path, before);
  const std::string data(5 * kAppendPiece + 100, 'R');
  const auto size = static_cast<std::int64_t>(before.size());
  {
    AppendJournal journal(host);
    for (std::size_t piece = 0; piece < 3; ++piece) {
      ASSERT_TRUE(journal.announce(intentFor(path, identityOf(path), size, size, "", data, false,
                                             piece * kAppendPiece, kAppendPiece)));
      EXPECT_LT(readFile(dir.file("TARVEN.JNL")).size(), 300U);
    }
  }
  writeFile(path, before + data.substr(0, 2 * kAppendPiece + 4096));
  EXPECT_EQ(undoFor({path}), JournalVerdict::torn);
  EXPECT_EQ(readFile(path), before);
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

TEST(AppendJournal, ASettledWriteLeavesNoJournalBehind) {
  ScratchDir dir;
  holdStation(dir.path());
  writeFile(dir.file("REPLY.OUT"), "x");
  AppendJournal journal(host);
  std::string data(5000, 'R');
  ASSERT_TRUE(journal.announce(
      intentFor(dir.file("REPLY.OUT"), identityOf(dir.file("REPLY.OUT")), 1, 1, "", data)));
  ASSERT_TRUE(exists(dir.file("TARVEN.JNL")));
  journal.settle();
  journal.close();
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

// One journal serves a whole run: each record, longer or shorter than the last, stands at its
// start and is believed as written, and a settled one is believed no more.
TEST(AppendJournal, EachRecordOfARunIsBelievedUntilItSettles) {
  ScratchDir dir;
  holdStation(dir.path());
  writeFile(dir.file("REPLY.OUT"), "x");
  AppendJournal journal(host);
  for (std::size_t length : {40u, 3u, 300u, 2u}) {
    SCOPED_TRACE(length);
    const std::string path = dir.file(std::string(length, 'd') + "/../REPLY.OUT");
    const std::string data(length * 10, static_cast<char>('a' + length % 26));
    const AppendIntent intent = intentFor(path, identityOf(dir.file("REPLY.OUT")), 1, 1, "", data);
    ASSERT_TRUE(journal.announce(intent));
    JournalRecord record;
    const std::string bytes = readFile(dir.file("TARVEN.JNL"));  // the record's views point here
    ASSERT_TRUE(readJournalRecord(bytes, record));
    EXPECT_EQ(record.hostPath, path);
    EXPECT_EQ(record.pieceLength, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(record.pieceChecksum, intent.pieceChecksum);
    EXPECT_EQ(record.file, intent.file);
    journal.settle();
    EXPECT_FALSE(readJournalRecord(readFile(dir.file("TARVEN.JNL")), record));
  }
  journal.close();
  EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
}

// An appending channel on a file system that counts: a long append goes in pieces of at most
// kAppendPiece bytes, each announced; when one of them fails, the file is put back as it was
// before the first, and the journal is left empty.
TEST(AppendJournal, AChannelAppendsInPiecesAndAFailedPieceTakesTheWholeAppendBack) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the fourth piece fails" : "every piece goes out");
    ScratchDir dir;
    const std::string before = "old\x1a" "tail";
    writeFile(dir.file("HELD.OUT"), before);
    std::string data;
    for (int i = 0; data.size() < 6 * kAppendPiece; ++i) data += "line " + std::to_string(i) + "\r\n";
    testing::FaultFileSystem files;
    ASSERT_EQ(files.openStation(dir.path()), HostError::none);
    if (fails) files.cutWrite(8, 100);  // record, piece, record, piece, ...: the fourth piece
    FailureCode code = testing::failureOf([&] {
      ChannelTable channels(files);
      TextChannel held(channels);
      held.openAppend("HELD.OUT");
      for (std::size_t at = 0; at < data.size(); at += 1000) held.writeText(data.substr(at, 1000));
      held.close();
    });
    testing::FileTally tally = files.tally("HELD.OUT");
    EXPECT_EQ(tally.bytesWritten > 0, true);
    EXPECT_LE(static_cast<std::size_t>(tally.bytesWritten), data.size() + before.size());
    EXPECT_EQ(code, fails ? FailureCode::diskFull : testing::kNoFailure);
    EXPECT_EQ(readFile(dir.file("HELD.OUT")), fails ? before : "old" + data);
    EXPECT_GE(tally.writes, fails ? 4 : 7);
    EXPECT_FALSE(exists(dir.file("TARVEN.JNL")));
  }
}

// The files of a directory and their contents.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    files[entry.path().filename().string()] = readFile(entry.path().string());
  }
  return files;
}

// Bytes past a record are what a longer, earlier record left there: they are passed over.
TEST(AppendJournal, BytesPastARecordArePassedOver) {
  const AppendIntent intent = intentFor("REPLY.OUT", {}, 5000, 5000, "", std::string(300, 'R'));
  const std::string earlier =
      journalBytes(intentFor(std::string(2000, 'L'), {}, 0, 0, "", std::string(300, 'L')));
  std::string bytes = journalBytes(intent);
  bytes += earlier.substr(bytes.size());
  JournalRecord record;
  ASSERT_TRUE(readJournalRecord(bytes, record));
  EXPECT_EQ(record.hostPath, "REPLY.OUT");
  EXPECT_EQ(record.pieceLength, 300);
}

// A run killed in a page-crossing append after a longer record, the journal not cut to the new
// one: the next run puts the reply file back and goes on as it would had the append never begun.
TEST(AppendJournal, AKilledAppendAfterALongerRecordIsUndoneByTheNextRun) {
  const std::string before(4000, 'p');  // the append crosses into the reply file's second page
  ScratchDir killed, untouched;
  for (const ScratchDir* dir : {&killed, &untouched}) {
    writeFile(dir->file("PARMS.QV"), "QV_SIGN = MYSTN\r\n");
    writeFile(dir->file("REPLY.IN"), testing::boardMessage("CALLA", "AFTER A KILL"));
    writeFile(dir->file("REPLY.OUT"), before);
  }
  const std::string data(300, 'R');
  const AppendIntent append =
      intentFor("REPLY.OUT", identityOf(killed.file("REPLY.OUT")), 4000, 4000, "", data);
  {
    holdStation(killed.path());
    AppendJournal journal(host);
    ASSERT_TRUE(journal.announce(
        intentFor(std::string(3000, 'L'), {}, 0, 0, "", std::string(9000, 'L'))));
    journal.settle();
    ASSERT_TRUE(journal.announce(append));
    // The kill: the first page's share of the data is in the file, the record never settles.
  }
  writeFile(killed.file("REPLY.OUT"), before + data.substr(0, 96));
  EXPECT_GT(readFile(killed.file("TARVEN.JNL")).size(), journalBytes(append).size());

  testing::RunOutcome run = testing::runInProcess(killed.path(), "", testing::steppingHost());
  testing::RunOutcome reference =
      testing::runInProcess(untouched.path(), "", testing::steppingHost());
  EXPECT_EQ(run.status, reference.status);
  EXPECT_EQ(run.console, reference.console);
  EXPECT_EQ(contentsOf(killed.path()), contentsOf(untouched.path()));
}

// A journal that cannot be trusted, and the torn reply file a trustworthy one would have put
// back. `change` spoils the journal's bytes or the file; `setAside` says whether the journal
// still holds a record (which the run then sets aside) or nothing a run wrote (which it drops).
struct CorruptCase {
  const char* what;
  std::function<void(std::string& journal, const std::string& dir)> change;
  bool setAside;
};

// Where the payload's length lies in a record's head.
constexpr std::size_t kLengthField = 8;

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
      intentFor(path, identityOf(dir + "/REPLY.OUT"), originalSize, appendStart, displaced, kData));
}

const CorruptCase kCorruptCases[] = {
    {"an empty journal", [](std::string& j, const std::string&) { j.clear(); }, false},
    {"bytes that are no record", [](std::string& j, const std::string&) { j = "not a journal"; },
     false},
    {"a bad marker", [](std::string& j, const std::string&) { j[3] = 'X'; }, false},
    {"cut short", [](std::string& j, const std::string&) { j.pop_back(); }, false},
    {"a payload length past the end",
     [](std::string& j, const std::string&) { setField(j, kLengthField, 0xFFFFFFFF, 4); }, false},
    {"a record of another kind",
     [](std::string& j, const std::string&) {
       j = recordBytes(RecordKind::progress, std::string(40, 'P'));
     },
     true},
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
    {"a file longer than the append could have made it",
     [](std::string&, const std::string& dir) {
       writeFile(dir + "/REPLY.OUT", kBefore + kData + "X");
     },
     true},
};

const std::vector<std::string> kRunFiles = {"REPLY.OUT", "TARVEN.LOG"};

TEST(AppendJournal, AJournalThatCannotBeTrustedCutsNothingAndIsSetAside) {
  // As written, the record puts the torn file back: each case below differs from it in one way.
  {
    ScratchDir dir;
    holdStation(dir.path());
    writeFile(dir.file("REPLY.OUT"), kTorn);
    writeFile(dir.file("TARVEN.JNL"), recordOf(dir.path(), 5000, 5000, ""));
    EXPECT_EQ(undoFor(kRunFiles), JournalVerdict::torn);
    EXPECT_EQ(contentsOf(dir.path()), (std::map<std::string, std::string>{{"REPLY.OUT", kBefore}}));
  }
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    holdStation(dir.path());
    writeFile(dir.file("REPLY.OUT"), kTorn);
    std::string journal = recordOf(dir.path(), 5000, 5000, "");
    c.change(journal, dir.path());
    writeFile(dir.file("TARVEN.JNL"), journal);
    std::map<std::string, std::string> before = contentsOf(dir.path());
    before.erase("TARVEN.JNL");
    if (c.setAside) before["TARVEN.JNX"] = journal;

    EXPECT_EQ(undoFor(kRunFiles), c.setAside ? JournalVerdict::notBelieved
                                             : (exists(dir.file("REPLY.OUT")) ? JournalVerdict::noRecord
                                                                    : JournalVerdict::intact));
    EXPECT_EQ(contentsOf(dir.path()), before);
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
