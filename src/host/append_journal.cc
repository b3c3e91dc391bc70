// The journal file: one record at its start, written with a single positional write; a record
// that fits in a page may be followed by what a longer, earlier record left. Reading a record
// and judging it against its file go piece by piece, through one small buffer.
#include "host/append_journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

namespace tarven {

namespace {

constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'J', 'N', 'L', '2'};
constexpr char kCleared[8] = {};  // written over the marker of a record that is done with
constexpr std::int64_t kPageSize = 4096;
constexpr std::uint64_t kLargestOffset = std::numeric_limits<std::int64_t>::max() / 2;
constexpr std::uint32_t kLongestPath = 32 * 1024;
constexpr std::size_t kPiece = 4096;  // bytes read at a time when a record is checked

struct RecordHead {
  char magic[8];
  std::uint64_t originalSize;
  std::uint64_t appendStart;
  std::uint64_t volume;
  std::uint64_t number;
  std::uint64_t numberHigh;
  std::uint32_t pathLength;
  std::uint32_t displacedLength;
  std::uint64_t dataLength;
  std::uint64_t checksum;
};
static_assert(sizeof(RecordHead) == 72, "the head is written as it lies in memory");

std::uint64_t checksumOf(std::string_view bytes, std::uint64_t hash = 1469598103934665603ULL) {
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string_view headBytes(const RecordHead& head) {
  return {reinterpret_cast<const char*>(&head), offsetof(RecordHead, checksum)};
}

std::string_view wholeHead(const RecordHead& head) {
  return {reinterpret_cast<const char*>(&head), sizeof head};
}

RecordHead headFor(const AppendIntent& intent) {
  RecordHead head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.originalSize = static_cast<std::uint64_t>(intent.originalSize);
  head.appendStart = static_cast<std::uint64_t>(intent.appendStart);
  head.volume = intent.file.volume;
  head.number = intent.file.number;
  head.numberHigh = intent.file.numberHigh;
  head.pathLength = static_cast<std::uint32_t>(intent.hostPath.size());
  head.displacedLength = static_cast<std::uint32_t>(intent.displaced.size());
  head.dataLength = intent.data.size();
  std::uint64_t hash = checksumOf(headBytes(head));
  for (std::string_view piece : {intent.hostPath, intent.displaced, intent.data}) {
    hash = checksumOf(piece, hash);
  }
  head.checksum = hash;
  return head;
}

std::uint64_t recordLength(const AppendIntent& intent) {
  return sizeof(RecordHead) + intent.hostPath.size() + intent.displaced.size() + intent.data.size();
}

// Whether a record of `length` bytes can stand at the start of a journal of `journalLength`
// bytes: one that fits in a page was written whole and may be followed by the rest of a longer,
// earlier record; a longer one fills the journal exactly.
bool lengthFits(std::uint64_t length, std::uint64_t journalLength) {
  if (length == journalLength) return true;
  return length < journalLength && length <= static_cast<std::uint64_t>(kPageSize);
}

// A record read from the journal: its head, and its path and displaced bytes when they are no
// longer than a run ever writes them. The data stays in the journal, from `dataOffset` on.
struct ParsedRecord {
  RecordHead head{};
  std::string path;
  std::string displaced;
  std::uint64_t dataOffset = 0;
};

// Reads `size` bytes at `offset` of the journal into `into`; false when they are not all there.
template <typename ReadAt>
bool readWhole(ReadAt& readAt, std::uint64_t offset, char* into, std::size_t size) {
  std::size_t got = 0;
  return readAt(offset, into, size, got) == HostError::none && got == size;
}

// Whether the journal of `journalLength` bytes that `readAt` reads holds a record at its start
// whose marker, lengths and checksum check out; `error` is a failure of the reading.
template <typename ReadAt>
bool parseRecord(ReadAt readAt, std::uint64_t journalLength, ParsedRecord& record,
                 HostError& error) {
  error = HostError::none;
  RecordHead& head = record.head;
  if (journalLength < sizeof head) return false;
  std::size_t got = 0;
  if (error = readAt(0, reinterpret_cast<char*>(&head), sizeof head, got);
      error != HostError::none || got != sizeof head) {
    return false;
  }
  if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 || head.dataLength > kLargestOffset) {
    return false;
  }
  std::uint64_t length =
      sizeof head + std::uint64_t{head.pathLength} + head.displacedLength + head.dataLength;
  if (!lengthFits(length, journalLength)) return false;
  std::array<char, kPiece> piece;
  std::uint64_t hash = checksumOf(headBytes(head));
  for (std::uint64_t at = sizeof head; at < length;) {
    auto step = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - at));
    if (error = readAt(at, piece.data(), step, got); error != HostError::none || got != step) {
      return false;
    }
    hash = checksumOf(std::string_view(piece.data(), step), hash);
    at += step;
  }
  if (hash != head.checksum) return false;
  if (head.pathLength <= kLongestPath) {
    record.path.resize(head.pathLength);
    if (!readWhole(readAt, sizeof head, record.path.data(), head.pathLength)) return false;
  }
  if (head.displacedLength <= kLongestDisplaced) {
    record.displaced.resize(head.displacedLength);
    if (!readWhole(readAt, sizeof head + head.pathLength, record.displaced.data(),
                   head.displacedLength)) {
      return false;
    }
  }
  record.dataOffset = sizeof head + std::uint64_t{head.pathLength} + head.displacedLength;
  return true;
}

// Whether the fields of a record fit together the way a run writes them: the append starts
// within the original file, it overwrites at most the 128-byte tail an append overwrites, the
// displaced bytes are that tail, and it writes something to a path without a NUL.
bool fieldsAgree(const ParsedRecord& record) {
  const RecordHead& head = record.head;
  if (head.originalSize > kLargestOffset || head.appendStart > head.originalSize) return false;
  if (head.originalSize - head.appendStart != head.displacedLength) return false;
  if (head.displacedLength > kLongestDisplaced || head.pathLength > kLongestPath) return false;
  return head.dataLength > 0 && !record.path.empty() && record.path.find('\0') == std::string::npos;
}

// How many leading bytes of the record's data the file holds from the append's start, the
// data read through `readAt`; `fileSize` is the file's size.
template <typename ReadAt>
HostError matchedPrefix(HostFile& file, std::int64_t fileSize, ReadAt& readAt,
                        const ParsedRecord& record, std::uint64_t& matched) {
  matched = 0;
  auto start = static_cast<std::int64_t>(record.head.appendStart);
  std::uint64_t wanted =
      std::min(static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize - start)),
               record.head.dataLength);
  std::array<char, kPiece> inFile;
  std::array<char, kPiece> inRecord;
  while (matched < wanted) {
    auto step = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, wanted - matched));
    std::size_t got = 0;
    HostError error =
        file.readAt(start + static_cast<std::int64_t>(matched), inFile.data(), step, got);
    if (error != HostError::none) return error;
    if (!readWhole(readAt, record.dataOffset + matched, inRecord.data(), got)) {
      return HostError::mediaError;  // the journal was checked whole a moment ago
    }
    auto mismatch =
        std::mismatch(inFile.begin(), inFile.begin() + static_cast<long>(got), inRecord.begin());
    matched += static_cast<std::uint64_t>(mismatch.first - inFile.begin());
    if (mismatch.first != inFile.begin() + static_cast<long>(got) || got < step) break;
  }
  return HostError::none;
}

// What the record's file shows of its append: whole or not begun, torn, or something the append
// never left (and so a record not to be believed). A torn file holds a beginning of the data from
// the append's start, and past it, up to the original end, the original tail.
template <typename ReadAt>
HostError stateOf(HostFile& file, ReadAt& readAt, const ParsedRecord& record,
                  JournalVerdict& verdict) {
  verdict = JournalVerdict::notBelieved;
  std::int64_t size = 0;
  if (HostError error = file.size(size); error != HostError::none) return error;
  auto originalSize = static_cast<std::int64_t>(record.head.originalSize);
  auto start = static_cast<std::int64_t>(record.head.appendStart);
  if (size < start) return HostError::none;
  std::uint64_t matched = 0;
  if (HostError error = matchedPrefix(file, size, readAt, record, matched);
      error != HostError::none) {
    return error;
  }
  std::int64_t reached = start + static_cast<std::int64_t>(matched);
  if (size != std::max(originalSize, reached)) return HostError::none;
  if (reached < originalSize) {
    std::array<char, kLongestDisplaced> tail;
    auto rest = static_cast<std::size_t>(originalSize - reached);
    std::size_t got = 0;
    if (HostError error = file.readAt(reached, tail.data(), rest, got); error != HostError::none) {
      return error;
    }
    if (std::string_view(tail.data(), got) != std::string_view(record.displaced).substr(matched)) {
      return HostError::none;
    }
  }
  bool whole = matched == record.head.dataLength;
  verdict = matched == 0 || whole ? JournalVerdict::intact : JournalVerdict::torn;
  return HostError::none;
}

void notBelieved(JournalFinding& finding, std::string why) {
  finding.verdict = JournalVerdict::notBelieved;
  finding.why = std::move(why);
}

// Whether a host path is one of the files the run appends to.
using TargetTest = std::function<bool(const std::string& hostPath)>;

// Judges the journal's record, if there is a journal (`present`), against the files `isTarget`
// accepts; with `access` readWrite, `target` is left open on the record's file for the put-back
// of a torn append.
HostError judge(HostFileSystem& system, const TargetTest& isTarget, FileAccess access,
                JournalFinding& finding, HostFile& target, ParsedRecord& record, bool& present) {
  finding = JournalFinding{};
  HostFile journal;
  HostError error =
      journal.openPath(system, kJournalName, FileAccess::read, false, PathRule::ownFileOnly);
  present = error != HostError::missingFile;
  if (error == HostError::missingFile) return HostError::none;
  if (error == HostError::accessDenied) {
    notBelieved(finding, "it is not a regular file of the user who runs tarven");
    finding.unusable = true;
    return HostError::none;
  }
  if (error != HostError::none) return error;
  std::int64_t journalLength = 0;
  if (error = journal.size(journalLength); error != HostError::none) return error;
  auto readAt = [&journal](std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    return journal.readAt(static_cast<std::int64_t>(offset), into, size, got);
  };
  if (!parseRecord(readAt, static_cast<std::uint64_t>(journalLength), record, error)) return error;
  finding.hostPath = record.path;
  if (!fieldsAgree(record)) {
    notBelieved(finding, "its fields do not fit together as a run writes them");
    return HostError::none;
  }
  if (!isTarget(record.path)) {
    notBelieved(finding, "it names " + record.path + ", which is not a file this run appends to");
    return HostError::none;
  }
  error = target.openPath(system, record.path.c_str(), access, false, PathRule::asWritten);
  if (error == HostError::missingFile || error == HostError::missingDirectory) {
    finding.verdict = JournalVerdict::intact;  // the file is gone: there is nothing to put back
    return HostError::none;
  }
  if (error == HostError::accessDenied) {
    notBelieved(finding, record.path + " is not a regular file this run may write");
    return HostError::none;
  }
  if (error != HostError::none) return error;
  FileIdentity identity;
  if (error = target.identity(identity); error != HostError::none) return error;
  const RecordHead& head = record.head;
  if (identity != FileIdentity{head.volume, head.number, head.numberHigh}) {
    notBelieved(finding, record.path + " is not the file it was written for");
    return HostError::none;
  }
  if (error = stateOf(target, readAt, record, finding.verdict); error != HostError::none) {
    return error;
  }
  if (finding.verdict == JournalVerdict::notBelieved) {
    finding.why = record.path + " does not hold what a torn append of it would leave";
  }
  return HostError::none;
}

}  // namespace

bool writeCanTear(std::int64_t offset, std::size_t size) {
  return offset % kPageSize + static_cast<std::int64_t>(size) > kPageSize;
}

bool readJournalRecord(std::string_view bytes, JournalRecord& record) {
  auto readAt = [bytes](std::uint64_t offset, char* into, std::size_t size, std::size_t& got) {
    got = 0;
    if (offset < bytes.size()) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - offset));
      std::memcpy(into, bytes.data() + offset, got);
    }
    return HostError::none;
  };
  ParsedRecord parsed;
  HostError error = HostError::none;
  if (!parseRecord(readAt, bytes.size(), parsed, error) || !fieldsAgree(parsed)) return false;
  const RecordHead& head = parsed.head;
  record.file = {head.volume, head.number, head.numberHigh};
  record.originalSize = static_cast<std::int64_t>(head.originalSize);
  record.appendStart = static_cast<std::int64_t>(head.appendStart);
  record.hostPath = bytes.substr(sizeof head, head.pathLength);
  record.displaced = bytes.substr(sizeof head + head.pathLength, head.displacedLength);
  record.data = bytes.substr(static_cast<std::size_t>(parsed.dataOffset),
                             static_cast<std::size_t>(head.dataLength));
  return true;
}

std::string journalBytes(const AppendIntent& intent) {
  RecordHead head = headFor(intent);
  std::string bytes(wholeHead(head));
  bytes.append(intent.hostPath).append(intent.displaced).append(intent.data);
  return bytes;
}

bool AppendJournal::open() {
  if (file_.isOpen()) return true;
  if (file_.openPath(system_, kJournalName, FileAccess::readWrite, true, PathRule::ownFileOnly) !=
      HostError::none) {
    return false;
  }
  if (file_.size(size_) == HostError::none) return true;
  file_.close();
  return false;
}

// A record that fits in a page is written whole over whatever the journal holds: the journal is
// left as long as it is, and what a longer, earlier record left after it is passed over by the
// reader. A record that a kill could cut short (one longer than a page) goes into an emptied
// journal, so that a cut one is always too short for its lengths.
bool AppendJournal::makeRoomFor(std::uint64_t length) {
  if (length <= static_cast<std::uint64_t>(kPageSize) || size_ == 0) return true;
  if (file_.truncate(0) != HostError::none) return false;
  size_ = 0;
  return true;
}

bool AppendJournal::announce(const AppendIntent& intent) {
  if (closedForRun_ || !open()) return false;  // the append then goes ahead unrecorded
  RecordHead head = headFor(intent);
  const std::string_view pieces[] = {wholeHead(head), intent.hostPath, intent.displaced,
                                     intent.data};
  if (!makeRoomFor(recordLength(intent))) return false;
  std::size_t written = 0;
  recorded_ = file_.writeAt(0, pieces, written) == HostError::none;
  size_ = std::max(size_, static_cast<std::int64_t>(written));
  if (!recorded_ && written > 0) settle();  // a record cut short would not be believed anyway
  return recorded_;
}

// Clearing the marker in place costs one small write; emptying the file would cost the
// file system a truncation and a new block for every record.
void AppendJournal::settle() {
  recorded_ = false;
  if (closedForRun_ || !file_.isOpen()) return;
  std::size_t written = 0;
  if (file_.writeAt(0, std::string_view(kCleared, sizeof kCleared), written) == HostError::none)
    return;
  closedForRun_ = true;
  file_.close();
}

void AppendJournal::keepForNextRun(const AppendIntent& intent) {
  if (!recorded_) announce(intent);
  closedForRun_ = true;
  file_.close();
}

void AppendJournal::close() {
  if (!file_.isOpen()) return;
  if (!recorded_) {
    // A journal of cleared records left behind is harmless: the next run believes none of it.
    [[maybe_unused]] HostError ignored = system_.remove(kJournalName);
  }
  file_.close();
}

namespace {

TargetTest anyOf(std::span<const std::string> targets) {
  return [targets](const std::string& path) {
    return std::find(targets.begin(), targets.end(), path) != targets.end();
  };
}

// The names are resolved only when a record names a file, so that a run without a journal
// costs no more than the journal's open.
TargetTest anyOf(std::span<const HostName> targets) {
  return [targets](const std::string& path) {
    DirectoryNames names;
    return std::any_of(targets.begin(), targets.end(),
                       [&](const HostName& name) { return hostPathOf(name, names) == path; });
  };
}

HostError undo(HostFileSystem& system, const TargetTest& isTarget, JournalFinding& finding) {
  HostFile target;
  ParsedRecord record;
  bool present = false;
  if (HostError error =
          judge(system, isTarget, FileAccess::readWrite, finding, target, record, present);
      error != HostError::none) {
    return error;
  }
  if (!present) return HostError::none;
  if (finding.verdict == JournalVerdict::notBelieved) {
    // Set aside for the operator; when it cannot be moved, the journal is not used in this run
    // unless it is the run's own, and then a new record is written over it.
    [[maybe_unused]] HostError ignored = renameHostFile(kJournalName, kSetAsideJournalName);
    return HostError::none;
  }
  if (finding.verdict == JournalVerdict::torn) {
    if (HostError error = target.truncate(static_cast<std::int64_t>(record.head.originalSize));
        error != HostError::none) {
      return error;
    }
    if (!record.displaced.empty()) {
      std::size_t written = 0;
      if (HostError error = target.writeAt(static_cast<std::int64_t>(record.head.appendStart),
                                           record.displaced, written);
          error != HostError::none) {
        return error;
      }
    }
  }
  target.close();
  // A record that is done with, or no record at all: when it cannot be removed, the next run
  // finds it again and its file no longer in the state it describes.
  [[maybe_unused]] HostError ignored = system.remove(kJournalName);
  return HostError::none;
}

}  // namespace

HostError judgeJournal(HostFileSystem& system, std::span<const std::string> targets,
                       JournalFinding& finding) {
  HostFile target;
  ParsedRecord record;
  bool present = false;
  return judge(system, anyOf(targets), FileAccess::read, finding, target, record, present);
}

HostError undoTornAppend(HostFileSystem& system, std::span<const std::string> targets,
                         JournalFinding& finding) {
  return undo(system, anyOf(targets), finding);
}

HostError undoTornAppend(HostFileSystem& system, std::span<const HostName> targets,
                         JournalFinding& finding) {
  return undo(system, anyOf(targets), finding);
}

}  // namespace tarven
