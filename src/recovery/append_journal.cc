// The journal's record, written as a record file's one record; judging a record left behind
// against its file, and the put-back. Nothing here is particular to a platform.
#include "recovery/append_journal.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "recovery/file_ranges.h"

namespace tarven {

namespace {

constexpr std::int64_t kPageSize = 4096;
constexpr std::int64_t kLargestOffset = std::numeric_limits<std::int64_t>::max() / 2;

void addIdentity(RecordFields& fields, const FileIdentity& identity) {
  fields.number(identity.volume);
  fields.number(identity.number);
  fields.number(identity.numberHigh);
  fields.number(identity.birth);
}

void fieldsOf(const AppendIntent& intent, RecordFields& fields) {
  fields.bytes(intent.hostPath);
  addIdentity(fields, intent.file);
  fields.number(static_cast<std::uint64_t>(intent.originalSize));
  fields.number(static_cast<std::uint64_t>(intent.appendStart));
  fields.bytes(intent.displaced);
  fields.number(static_cast<std::uint64_t>(intent.pieceStart));
  fields.number(static_cast<std::uint64_t>(intent.pieceLength));
  fields.number(intent.pieceChecksum);
  fields.number(intent.last ? 1 : 0);
}

// The fields of an append record, and whether they fit together the way a run writes them: the
// append starts within the original file and overwrites at most the 128-byte tail an append
// overwrites, the displaced bytes are that tail, the piece lies at or after the append's start
// and writes something, and the path holds no NUL.
bool parseFields(std::string_view payload, JournalRecord& record) {
  FieldReader fields(payload);
  std::uint64_t last = 0;
  if (!fields.bytes(record.hostPath) || !fields.number(record.file.volume) ||
      !fields.number(record.file.number) || !fields.number(record.file.numberHigh) ||
      !fields.number(record.file.birth) || !fields.offset(record.originalSize) ||
      !fields.offset(record.appendStart) || !fields.bytes(record.displaced) ||
      !fields.offset(record.pieceStart) || !fields.offset(record.pieceLength) ||
      !fields.number(record.pieceChecksum) || !fields.number(last) || !fields.atEnd() || last > 1) {
    return false;
  }
  record.last = last == 1;
  if (record.originalSize > kLargestOffset || record.appendStart > record.originalSize) {
    return false;
  }
  if (static_cast<std::uint64_t>(record.originalSize - record.appendStart) !=
          record.displaced.size() ||
      record.displaced.size() > kLongestDisplaced) {
    return false;
  }
  if (record.pieceStart < record.appendStart || record.pieceStart > kLargestOffset ||
      record.pieceLength <= 0 || record.pieceLength > kLargestOffset) {
    return false;
  }
  return !record.hostPath.empty() && record.hostPath.find('\0') == std::string_view::npos;
}

// What the record's file shows of its append: whole (its last piece complete, by its
// checksum) or not begun (the file as it was), else torn; or a size the piece's write could not
// have left (and so a record not to be believed).
HostError stateOf(HostFile& file, const JournalRecord& record, JournalVerdict& verdict) {
  verdict = JournalVerdict::notBelieved;
  std::int64_t size = 0;
  if (HostError error = file.size(size); error != HostError::none) return error;
  std::int64_t pieceEnd = record.pieceStart + record.pieceLength;
  if (size < std::max(record.originalSize, record.pieceStart) ||
      size > std::max(record.originalSize, pieceEnd)) {
    return HostError::none;
  }
  bool whole = false;
  if (record.last && size == pieceEnd) {
    std::uint64_t checksum = 0;
    bool there = false;
    if (HostError error =
            checksumOfRange(file, record.pieceStart, record.pieceLength, checksum, there);
        error != HostError::none) {
      return error;
    }
    whole = there && checksum == record.pieceChecksum;
  }
  bool notBegun = false;
  if (!whole && record.pieceStart == record.appendStart && size == record.originalSize) {
    if (HostError error = holdsBytes(file, record.appendStart, record.displaced, notBegun);
        error != HostError::none) {
      return error;
    }
  }
  verdict = whole || notBegun ? JournalVerdict::intact : JournalVerdict::torn;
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
// of a torn append. `storage` holds the record's bytes.
HostError judge(HostFileSystem& system, const TargetTest& isTarget, FileAccess access,
                JournalFinding& finding, HostFile& target, std::string& storage,
                JournalRecord& record, bool& present) {
  finding = JournalFinding{};
  RecordLook look = lookAtRecordFile(system, kJournalName, storage);
  present = look.state != RecordFileState::missing;
  if (look.error != HostError::none) return look.error;
  if (look.state == RecordFileState::unusable) {
    notBelieved(finding, "it is not a regular file of the user who runs tarven");
    finding.unusable = true;
    return HostError::none;
  }
  if (look.state != RecordFileState::record) return HostError::none;
  if (look.frame.kind != RecordKind::append || !parseFields(look.frame.payload, record)) {
    notBelieved(finding, "its fields do not fit together as a run writes them");
    return HostError::none;
  }
  std::string path(record.hostPath);
  finding.hostPath = path;
  if (!isTarget(path)) {
    notBelieved(finding, "it names " + path + ", which is not a file this run appends to");
    return HostError::none;
  }
  HostError error = target.openPath(system, path.c_str(), access, false, PathRule::asWritten);
  if (error == HostError::missingFile || error == HostError::missingDirectory) {
    finding.verdict = JournalVerdict::intact;  // the file is gone: there is nothing to put back
    return HostError::none;
  }
  if (error == HostError::accessDenied) {
    notBelieved(finding, path + " is not a regular file this run may write");
    return HostError::none;
  }
  if (error != HostError::none) return error;
  FileIdentity identity;
  if (error = target.identity(identity); error != HostError::none) return error;
  if (identity != record.file) {
    notBelieved(finding, path + " is not the file it was written for");
    return HostError::none;
  }
  if (error = stateOf(target, record, finding.verdict); error != HostError::none) return error;
  if (finding.verdict == JournalVerdict::notBelieved) {
    finding.why = path + " does not hold what a torn append of it would leave";
  }
  return HostError::none;
}

}  // namespace

bool writeCanTear(std::int64_t offset, std::size_t size) {
  return offset % kPageSize + static_cast<std::int64_t>(size) > kPageSize;
}

bool readJournalRecord(std::string_view bytes, JournalRecord& record) {
  RecordFrame frame;
  return readRecord(bytes, frame) && frame.kind == RecordKind::append &&
         parseFields(frame.payload, record);
}

std::string journalBytes(const AppendIntent& intent) {
  RecordFields fields;
  fieldsOf(intent, fields);
  return recordBytes(RecordKind::append, fields.payload());
}

bool AppendJournal::open() {
  if (file_.isOpen()) return true;
  return file_.open(system_, kJournalName, FileAccess::readWrite, true) == HostError::none;
}

bool AppendJournal::announce(const AppendIntent& intent) {
  if (closedForRun_ || !open()) return false;  // the append then goes ahead unrecorded
  RecordFields fields;
  fieldsOf(intent, fields);
  recorded_ = file_.write(RecordKind::append, fields) == HostError::none;
  return recorded_;
}

void AppendJournal::settle() {
  recorded_ = false;
  if (closedForRun_ || !file_.isOpen()) return;
  if (file_.clear() == HostError::none) return;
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
    [[maybe_unused]] HostError ignored = removeRecordFile(system_, kJournalName);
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
TargetTest anyOf(HostFileSystem& system, std::span<const HostName> targets) {
  return [&system, targets](const std::string& path) {
    DirectoryNames names;
    return std::any_of(targets.begin(), targets.end(), [&](const HostName& name) {
      return system.pathOf(name, names) == path;
    });
  };
}

// Cuts the file back to its size before the append and writes back the tail it wrote over.
HostError putBack(HostFile& target, const JournalRecord& record) {
  if (HostError error = target.truncate(record.originalSize); error != HostError::none) {
    return error;
  }
  if (record.displaced.empty()) return HostError::none;
  std::size_t written = 0;
  return target.writeAt(record.appendStart, record.displaced, written);
}

HostError undo(HostFileSystem& system, const TargetTest& isTarget, JournalFinding& finding) {
  HostFile target;
  std::string storage;
  JournalRecord record;
  bool present = false;
  if (HostError error = judge(system, isTarget, FileAccess::readWrite, finding, target, storage,
                              record, present);
      error != HostError::none) {
    return error;
  }
  if (!present) return HostError::none;
  if (finding.verdict == JournalVerdict::notBelieved) {
    // Set aside for the operator; when it cannot be moved, the journal is not used in this run
    // unless it is the run's own, and then a new record is written over it.
    [[maybe_unused]] HostError ignored = system.rename(kJournalName, kSetAsideJournalName);
    return HostError::none;
  }
  if (finding.verdict == JournalVerdict::torn) {
    if (HostError error = putBack(target, record); error != HostError::none) return error;
  }
  target.close();
  // A record that is done with, or no record at all: when it cannot be removed, the next run
  // finds it again and its file no longer in the state it describes.
  [[maybe_unused]] HostError ignored = removeRecordFile(system, kJournalName);
  return HostError::none;
}

}  // namespace

HostError judgeJournal(HostFileSystem& system, std::span<const std::string> targets,
                       JournalFinding& finding) {
  HostFile target;
  std::string storage;
  JournalRecord record;
  bool present = false;
  return judge(system, anyOf(targets), FileAccess::read, finding, target, storage, record,
               present);
}

HostError undoTornAppend(HostFileSystem& system, std::span<const std::string> targets,
                         JournalFinding& finding) {
  return undo(system, anyOf(targets), finding);
}

HostError undoTornAppend(HostFileSystem& system, std::span<const HostName> targets,
                         JournalFinding& finding) {
  return undo(system, anyOf(system, targets), finding);
}

}  // namespace tarven
