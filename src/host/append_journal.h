// The append journal: what a killed run leaves half-written, the next run takes away.
//
// A write to a regular file can be cut short by a kill only at a page boundary: the kernel
// copies a write page by page and stops between pages when the process is being killed. So an
// append that stays within one page reaches the file whole or not at all, and only an append
// that crosses a page boundary needs a record. Before such a write, the journal "TARVEN.JNL"
// in the current directory is given the file, where the write goes, what the file held before
// (its size and the bytes the append overwrites) and the bytes being written; after the write
// the record is cleared (its marker overwritten, which takes one small write where emptying the
// file would take the file system a truncation). An append whose failure could not be undone in the
// run leaves its record too. The next run looks at a record left behind: when the file holds
// exactly a beginning of the announced bytes and nothing else changed, the file is put back as it
// was before that append. Anything else leaves the file alone, and a record that does not check out
// (its marker, its lengths against the journal's, its checksum, its fields against each other) is
// not believed.
//
// The record stands at the journal's start. One that fits in a page is written there whole by one
// write, as any append within a page is, so the journal is not cut to it: bytes after it are the
// rest of a longer, earlier record and are no part of it. One longer than a page goes into an
// emptied journal and fills it exactly, so that one a kill cut short is too short for its lengths.
//
// The journal uses only the host file interface; nothing here is particular to a platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

struct AppendIntent {
  std::string_view hostPath;
  std::int64_t originalSize = 0;  // the file's size when the append began
  std::int64_t appendStart = 0;   // where the append began (a 0x1A tail is overwritten)
  std::string_view displaced;     // the file's bytes from appendStart to originalSize
  std::int64_t writeOffset = 0;   // where this write goes
  std::string_view data;          // what this write puts there
};

// Whether a write of `size` bytes at `offset` could be cut short by a kill.
bool writeCanTear(std::int64_t offset, std::size_t size);

// The journal as one run writes it. Announcing, settling and keeping a record take no memory,
// so they cannot fail for want of it (they run when a destructor closes a channel).
class AppendJournal {
 public:
  // The journal of the station the current directory holds, reached through `system`.
  explicit AppendJournal(HostFileSystem& system) : system_(system) {}
  ~AppendJournal() { close(); }
  AppendJournal(const AppendJournal&) = delete;
  AppendJournal& operator=(const AppendJournal&) = delete;

  // Records the write about to happen. False when there is no record of it: no journal file
  // could be made, the record could not be written whole or would be too long for the next run
  // to read, or a record is being kept for the next run. The write then goes ahead unrecorded.
  bool announce(const AppendIntent& intent);

  // The announced write is over: done, or undone after a failure. When the record cannot be
  // cleared it stays behind, describing a write its file no longer shows torn, and the journal
  // takes no further record in this run so that none is written over it.
  void settle();

  // A failed write that could not be undone: its record (made now when the write had none)
  // stays for the next run to finish the put-back, and is never written over in this run.
  void keepForNextRun(const AppendIntent& intent);

  // Removes the journal when it holds no record (the end of every run).
  void close();

 private:
  bool open();
  bool makeRoomFor(std::size_t length);

  HostFileSystem& system_;
  HostFile file_;
  std::int64_t size_ = 0;  // the journal's length while it is open
  bool recorded_ = false;  // the journal holds the record of the write under way
  bool closedForRun_ = false;
};

// Undoes an announced append that an earlier run left incomplete, then removes the journal.
// A record that does not check out, or whose file is gone or no longer in the state the
// record describes, is dropped without touching any file. An error that stops the put-back
// (or the reading of a journal that is there) is given back, and the journal stays for the
// next run.
HostError undoTornAppend(HostFileSystem& system);

// A record as the journal holds it; the views point into the bytes it was read from.
struct JournalRecord {
  std::int64_t originalSize = 0;
  std::int64_t appendStart = 0;
  std::int64_t writeOffset = 0;
  std::string_view hostPath;
  std::string_view displaced;
  std::string_view data;
};

// The record at the start of the journal's bytes, or false when they do not hold one that checks
// out. Bytes past a record that fits in a page are passed over; a longer record must be all of
// them.
bool readJournalRecord(std::string_view bytes, JournalRecord& record);

// The bytes of the journal holding the record of `intent`.
std::string journalBytes(const AppendIntent& intent);

}  // namespace tarven
