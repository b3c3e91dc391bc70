// Opening, reading, writing and clearing record files.
#include "recovery/record_file.h"

#include <memory>

namespace tarven {

// Keeps framed records in a file at given offsets: a write puts head and payload down in one call,
// a read takes at most kLongestRecordBytes and leaves it to readRecord whether they hold a record.
// The file must be opened first; lookAtRecordFile opens and reads in one go and turns the outcome
// into a state.
HostError RecordFile::open(HostFileSystem& system, const std::string& hostPath, FileAccess access,
                           bool create) {
  return file_.openPath(system, hostPath.c_str(), access, create, PathRule::ownFileOnly);
}

HostError RecordFile::read(std::string& storage, RecordFrame& frame, bool& found,
                           std::int64_t at) {
  found = false;
  // Read into room that is not filled first, so that only the bytes the file holds are
  // touched: a record file is mostly empty or small.
  auto room = std::make_unique_for_overwrite<char[]>(kLongestRecordBytes);
  std::size_t got = 0;
  HostError error = file_.readAt(at, room.get(), kLongestRecordBytes, got);
  // A failed read empties the storage, so nothing of an earlier read remains. The frame is parsed
  // from this string, which must stay unchanged while the frame's payload is in use.
  storage.assign(room.get(), error == HostError::none ? got : 0);
  if (error != HostError::none) return error;
  found = readRecord(storage, frame);
  return HostError::none;
}

HostError RecordFile::write(RecordKind kind, std::string_view payload, std::int64_t at) {
  if (payload.size() > kLongestPayload) return HostError::badName;
  RecordHead head = recordHead(kind, payload);
  const std::string_view pieces[] = {{head.data(), head.size()}, payload};
  std::size_t written = 0;
  return file_.writeAt(at, pieces, written);
}

HostError RecordFile::write(RecordKind kind, RecordFields& fields, std::int64_t at) {
  if (!fields.fits()) return HostError::badName;
  std::size_t written = 0;
  return file_.writeAt(at, fields.framed(kind), written);
}

// The file is not cut: the mark goes over its start and the bytes after it stay.
HostError RecordFile::clear() {
  std::size_t written = 0;
  return file_.writeAt(0, kClearedMark, written);
}

RecordLook lookAtRecordFile(HostFileSystem& system, const std::string& hostPath,
                            std::string& storage, std::string* secondStorage) {
  RecordLook look;
  RecordFile file;
  HostError error = file.open(system, hostPath, FileAccess::read, false);
  if (error == HostError::missingFile) return look;
  // A refused open is a state, not an error, so the caller can report the file and go on.
  if (error == HostError::accessDenied) {
    look.state = RecordFileState::unusable;
    return look;
  }
  if (error != HostError::none) {
    look.error = error;
    return look;
  }
  bool found = false;
  if (error = file.read(storage, look.frame, found); error != HostError::none) {
    look.error = error;
    return look;
  }
  look.state = found ? RecordFileState::record : RecordFileState::noRecord;
  // A second record is looked for only behind a valid first one.
  if (found && secondStorage != nullptr &&
      (error = file.read(*secondStorage, look.second, look.secondFound, kSecondRecordAt)) !=
          HostError::none) {
    look.error = error;
    // The first record was found, but with the second unreadable the look must not pass for a
    // usable one.
    look.state = RecordFileState::missing;
  }
  return look;
}

HostError removeRecordFile(HostFileSystem& system, const std::string& hostPath) {
  HostError error = system.remove(hostPath);
  // A file already gone counts as removed, so repeating the call does no harm.
  return error == HostError::missingFile ? HostError::none : error;
}

}  // namespace tarven
