// A record file: a file of the station's own that holds one record (record_format.h) at its
// start, and the one rule by which a run trusts such a file.
//
// The trust rule, the same for every record file (the append journal, the progress record, the
// serve journal): a run reads a record file, believes it or writes it only when it is a regular
// file owned by the running user, reached through no symbolic link (nor, on Windows, any
// reparse point), under the one name the program gives it and no other (a file with a further
// hard link is refused). A record file is looked for by that spelling only, never matched
// without regard to case. Anything else of that name was put
// there by another hand and is "unusable": a run neither believes nor writes it, and the
// station check reports it.
//
// A record is written with one positional write at the file's start; bytes after it are left
// as they are and passed over by the reader. A write of a record within the file's first page
// is not cut short by a kill (the kernel copies a write page by page), and one that is cut
// short anywhere else does not check out. A record is cleared by writing zeros over its mark,
// one small write where emptying the file would cost the file system a truncation and a new
// block for the next record. Nothing of a record file is mapped into memory: a file shortened
// by another process under a run is read as shorter, never faulted on.
//
// How to use it (every user does the same):
//   RecordFile file;
//   HostError error = file.open(system, path, FileAccess::readWrite, true);  // accessDenied:
//                                                                           // unusable
//   RecordFields fields; fields.number(...); fields.bytes(...);
//   error = file.write(RecordKind::..., fields.payload());
//   ... the work the record describes ...
//   error = file.clear();  or removeRecordFile(system, path)
// and at the start of a later run:
//   RecordLook look = lookAtRecordFile(system, path, storage);  // then FieldReader on
//                                                               // look.frame.payload
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/host_file.h"
#include "recovery/record_format.h"

namespace tarven {

// Where a record file's second record goes: past the longest record its start may hold, on a
// sector of its own, so that writing either never tears the other.
inline constexpr std::int64_t kSecondRecordAt = (kLongestRecordBytes + 511) / 512 * 512;

class RecordFile {
 public:
  // Opens the record file at `hostPath` under the trust rule, for `access`, made when missing
  // with `create`. missingFile when there is none; accessDenied when one is there that is
  // unusable.
  HostError open(HostFileSystem& system, const std::string& hostPath, FileAccess access,
                 bool create);
  bool isOpen() const { return file_.isOpen(); }

  // The record the file holds, its payload read into `storage` (reused): `found` is false when
  // the file holds none that checks out (empty, cleared, cut short, changed).
  // A record file may hold a second record further on, written at `at` (the same offset for
  // reading it back), which the writes at the start never reach.
  HostError read(std::string& storage, RecordFrame& frame, bool& found, std::int64_t at = 0);

  // Writes a record of `kind` holding `payload` at the file's start (or at `at`), in one write.
  // Takes no memory. A write that reached the file only in part leaves no record that checks
  // out.
  HostError write(RecordKind kind, std::string_view payload, std::int64_t at = 0);
  // The same for the record `fields` make, written from their storage as one piece.
  HostError write(RecordKind kind, RecordFields& fields, std::int64_t at = 0);

  // Writes zeros over the record's mark: the file then holds no record.
  HostError clear();

  HostError sync() { return file_.sync(); }
  // The same, and the directory entry by which `hostPath` names it.
  HostError syncWithName(const std::string& hostPath) { return file_.syncWithName(hostPath); }
  void close() { file_.close(); }

 private:
  HostFile file_;
};

// What a record file holds, looked at without changing anything.
enum class RecordFileState {
  missing,   // no file of that name
  unusable,  // a file of that name the trust rule refuses
  noRecord,  // the station's own record file, holding no record that checks out
  record,    // a record, in `frame`
};

struct RecordLook {
  RecordFileState state = RecordFileState::missing;
  RecordFrame frame;        // for state record: a view into the storage given
  // The record at kSecondRecordAt, when one was asked for and checks out: a view into the
  // second storage given.
  bool secondFound = false;
  RecordFrame second;
  HostError error = HostError::none;  // a failure of the reading; state is then missing
};

RecordLook lookAtRecordFile(HostFileSystem& system, const std::string& hostPath,
                            std::string& storage, std::string* secondStorage = nullptr);

// Removes the record file; one that is not there is no error.
HostError removeRecordFile(HostFileSystem& system, const std::string& hostPath);

}  // namespace tarven
