// The journal file: one record at its start, written with a single positional write; a record
// that fits in a page may be followed by what a longer, earlier record left.
#include "host/append_journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace tarven {

namespace {

constexpr const char* kJournalName = "TARVEN.JNL";
constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'J', 'N', 'L', '1'};
constexpr char kCleared[8] = {};  // written over the marker of a record that is done with
constexpr std::int64_t kPageSize = 4096;
constexpr std::uint64_t kLargestRecord = 64ULL * 1024 * 1024;
constexpr std::uint64_t kLargestOffset = std::numeric_limits<std::int64_t>::max() / 2;

struct RecordHead {
  char magic[8];
  std::uint64_t originalSize;
  std::uint64_t appendStart;
  std::uint64_t writeOffset;
  std::uint32_t pathLength;
  std::uint32_t displacedLength;
  std::uint64_t dataLength;
  std::uint64_t checksum;
};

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
  head.writeOffset = static_cast<std::uint64_t>(intent.writeOffset);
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

// Whether the fields of a record fit together the way a run writes them.
bool fieldsAgree(const RecordHead& head, const JournalRecord& record) {
  if (head.originalSize > kLargestOffset || head.writeOffset > kLargestOffset) return false;
  return head.appendStart <= head.originalSize &&
         head.originalSize - head.appendStart == head.displacedLength &&
         head.writeOffset >= head.appendStart && !record.data.empty() && !record.hostPath.empty() &&
         record.hostPath.find('\0') == std::string_view::npos;
}

// How many leading bytes of `data` the file holds at `offset`; `fileSize` is its size.
HostError matchedPrefix(HostFile& file, std::int64_t offset, std::int64_t fileSize,
                        std::string_view data, std::size_t& matched) {
  matched = 0;
  std::int64_t available = std::max<std::int64_t>(0, fileSize - offset);
  std::size_t wanted = std::min(static_cast<std::size_t>(available), data.size());
  std::array<char, 4096> chunk;
  while (matched < wanted) {
    std::size_t got = 0;
    std::size_t step = std::min(chunk.size(), wanted - matched);
    HostError error =
        file.readAt(offset + static_cast<std::int64_t>(matched), chunk.data(), step, got);
    if (error != HostError::none) return error;
    auto mismatch = std::mismatch(chunk.begin(), chunk.begin() + static_cast<long>(got),
                                  data.begin() + static_cast<long>(matched));
    matched += static_cast<std::size_t>(mismatch.first - chunk.begin());
    if (mismatch.first != chunk.begin() + static_cast<long>(got) || got < step) break;
  }
  return HostError::none;
}

// Puts the file of a record back as it was before the append, when it holds exactly a
// beginning of the record's bytes and nothing else changed; leaves it alone otherwise.
HostError undoRecord(HostFileSystem& system, const JournalRecord& record) {
  std::string path(record.hostPath);
  HostFile file;
  HostError error = file.openPath(system, path.c_str(), FileAccess::readWrite, false);
  if (error == HostError::missingFile || error == HostError::missingDirectory) {
    return HostError::none;  // the file is gone: there is nothing to put back
  }
  if (error != HostError::none) return error;
  std::int64_t size = 0;
  std::size_t written = 0;
  if (error = file.size(size); error != HostError::none) return error;
  error = matchedPrefix(file, record.writeOffset, size, record.data, written);
  if (error != HostError::none) return error;
  std::int64_t tornSize =
      std::max(record.originalSize, record.writeOffset + static_cast<std::int64_t>(written));
  if (written == 0 || written == record.data.size() || size != tornSize) return HostError::none;
  if (error = file.truncate(record.originalSize); error != HostError::none) return error;
  if (record.displaced.empty()) return HostError::none;
  std::size_t putBack = 0;
  return file.writeAt(record.appendStart, record.displaced, putBack);
}

HostError readJournal(HostFile& journal, std::string& bytes) {
  std::int64_t size = 0;
  if (HostError error = journal.size(size); error != HostError::none) return error;
  if (size < static_cast<std::int64_t>(sizeof(RecordHead)) ||
      static_cast<std::uint64_t>(size) > kLargestRecord) {
    return HostError::none;  // no record fits: the bytes stay unread
  }
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  HostError error = journal.readAt(0, bytes.data(), bytes.size(), got);
  bytes.resize(got);
  return error;
}

// Whether a record of `length` bytes can stand at the start of a journal of `journalLength`
// bytes: one that fits in a page was written whole and may be followed by the rest of a longer,
// earlier record; a longer one fills the journal exactly.
bool lengthFits(std::uint64_t length, std::size_t journalLength) {
  if (length == journalLength) return true;
  return length < journalLength && length <= static_cast<std::uint64_t>(kPageSize);
}

}  // namespace

bool writeCanTear(std::int64_t offset, std::size_t size) {
  return offset % kPageSize + static_cast<std::int64_t>(size) > kPageSize;
}

bool readJournalRecord(std::string_view bytes, JournalRecord& record) {
  RecordHead head{};
  if (bytes.size() < sizeof head || bytes.size() > kLargestRecord) return false;
  std::memcpy(&head, bytes.data(), sizeof head);
  if (std::memcmp(head.magic, kMagic, sizeof kMagic) != 0 || head.dataLength > kLargestRecord) {
    return false;
  }
  std::uint64_t length =
      sizeof head + std::uint64_t{head.pathLength} + head.displacedLength + head.dataLength;
  if (!lengthFits(length, bytes.size())) return false;
  std::string_view body = bytes.substr(sizeof head, static_cast<std::size_t>(length) - sizeof head);
  if (checksumOf(body, checksumOf(headBytes(head))) != head.checksum) return false;
  JournalRecord found;
  found.hostPath = body.substr(0, head.pathLength);
  found.displaced = body.substr(head.pathLength, head.displacedLength);
  found.data = body.substr(std::size_t{head.pathLength} + head.displacedLength);
  if (!fieldsAgree(head, found)) return false;
  found.originalSize = static_cast<std::int64_t>(head.originalSize);
  found.appendStart = static_cast<std::int64_t>(head.appendStart);
  found.writeOffset = static_cast<std::int64_t>(head.writeOffset);
  record = found;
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
  if (file_.openPath(system_, kJournalName, FileAccess::readWrite, true) != HostError::none)
    return false;
  if (file_.size(size_) == HostError::none) return true;
  file_.close();
  return false;
}

// A record that fits in a page is written whole over whatever the journal holds: the journal is
// left as long as it is, and what a longer, earlier record left after it is passed over by the
// reader. A record that a kill could cut short (one longer than a page) goes into an emptied
// journal, so that a cut one is always too short for its lengths.
bool AppendJournal::makeRoomFor(std::size_t length) {
  if (length > kLargestRecord) return false;  // the next run would not believe it
  if (!writeCanTear(0, length) || size_ == 0) return true;
  if (file_.truncate(0) != HostError::none) return false;
  size_ = 0;
  return true;
}

bool AppendJournal::announce(const AppendIntent& intent) {
  if (closedForRun_ || !open()) return false;  // the append then goes ahead unrecorded
  RecordHead head = headFor(intent);
  const std::string_view pieces[] = {wholeHead(head), intent.hostPath, intent.displaced,
                                     intent.data};
  if (!makeRoomFor(sizeof head + intent.hostPath.size() + intent.displaced.size() +
                   intent.data.size())) {
    return false;
  }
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

HostError undoTornAppend(HostFileSystem& system) {
  HostFile journal;
  HostError error = journal.openPath(system, kJournalName, FileAccess::read, false);
  if (error == HostError::missingFile) return HostError::none;
  if (error != HostError::none) return error;
  std::string bytes;
  if (error = readJournal(journal, bytes); error != HostError::none) return error;
  journal.close();
  JournalRecord record;
  if (readJournalRecord(bytes, record)) {
    if (error = undoRecord(system, record); error != HostError::none) return error;
  }
  // A record that is done with, or was never believed: when it cannot be removed, the next run
  // finds it again and its file no longer in the state it describes.
  [[maybe_unused]] HostError ignored = system.remove(kJournalName);
  return HostError::none;
}

}  // namespace tarven
