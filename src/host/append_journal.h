// The append journal: what a killed run leaves half-written, the next run takes away.
//
// A write to a regular file can be cut short by a kill only at a page boundary: the kernel
// copies a write page by page and stops between pages when the process is being killed. So an
// append that stays within one page reaches the file whole or not at all, and only an append
// that crosses a page boundary needs a record; it gets one whatever its size. Before such a
// write, the journal "TARVEN.JNL" in the current directory is given the file (its host path and
// its identity: volume and file number), what the file held before (its size and the bytes the
// append overwrites, at most the 128-byte tail from a 0x1A byte on) and every byte the append
// writes, from where it begins; after the write the record is cleared (its marker overwritten,
// which takes one small write where emptying the file would take the file system a truncation).
// An append whose failure could not be undone in the run leaves its record too.
//
// The journal lies in a station directory that others may write to, so the next run believes a
// record left behind only when all of these hold: it names one of the files that run appends to,
// as the run resolves their names; that file is the one the record was written for (the same
// identity); and the file's bytes from the append's start are a beginning of the recorded bytes,
// the original tail after them where the append had not reached over it. The file is then put
// back as it was before that append when the write stopped part way. A record that is not
// believed cuts and writes nothing: the journal is set aside as "TARVEN.JNX" for the operator,
// and the run goes on. Bytes that hold no record (a record cleared, or cut short by a kill while
// it was written: its marker, its lengths against the journal's or its checksum do not check
// out) are dropped. The journal is opened only as a regular file of the running user's own,
// reached by no link.
//
// The record stands at the journal's start. One that fits in a page is written there whole by one
// write, as any append within a page is, so the journal is not cut to it: bytes after it are the
// rest of a longer, earlier record and are no part of it. One longer than a page goes into an
// emptied journal and fills it exactly, so that one a kill cut short is too short for its lengths.
// A record is read and compared piece by piece, so one of any size takes no more memory.
//
// The journal uses only the host file interface; nothing here is particular to a platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/dos_name.h"
#include "host/host_error.h"
#include "host/host_file.h"

namespace tarven {

inline constexpr const char* kJournalName = "TARVEN.JNL";
inline constexpr const char* kSetAsideJournalName = "TARVEN.JNX";

// The most bytes an append overwrites: the tail from a 0x1A byte among the file's last 128.
inline constexpr std::size_t kLongestDisplaced = 128;

struct AppendIntent {
  std::string_view hostPath;
  FileIdentity file;              // the file the append goes to
  std::int64_t originalSize = 0;  // the file's size when the append began
  std::int64_t appendStart = 0;   // where the append begins (a 0x1A tail is overwritten)
  std::string_view displaced;     // the file's bytes from appendStart to originalSize
  std::string_view data;          // every byte the append writes from appendStart on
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
  // could be made or used (one in the way that is not the running user's own regular file), the
  // record could not be written whole, or a record is being kept for the next run. The write
  // then goes ahead unrecorded.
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
  bool makeRoomFor(std::uint64_t length);

  HostFileSystem& system_;
  HostFile file_;
  std::int64_t size_ = 0;  // the journal's length while it is open
  bool recorded_ = false;  // the journal holds the record of the write under way
  bool closedForRun_ = false;
};

// What a journal left by an earlier run says, judged against the files a run appends to.
enum class JournalVerdict {
  noRecord,     // no journal, or none that holds a record
  intact,       // a record believed, whose write reached its file whole or not at all
  torn,         // a record believed, whose write stopped part way: the file is put back
  notBelieved,  // set aside for the operator; nothing is cut or written
};

struct JournalFinding {
  JournalVerdict verdict = JournalVerdict::noRecord;
  std::string hostPath;   // the file the record names, when it could be read
  std::string why;        // for a record not believed: why, as a clause ("it names ...")
  bool unusable = false;  // not believed as the journal is no regular file of the user's own
};

// Judges the journal in the current directory against `targets`, the host paths of the files the
// run appends to, touching nothing. An error that stops the reading is given back.
HostError judgeJournal(HostFileSystem& system, std::span<const std::string> targets,
                       JournalFinding& finding);

// Acts on the journal an earlier run left: a torn append is undone and the journal removed; a
// record that is not believed is set aside; bytes that hold no record are removed. An error that
// stops the put-back (or the reading of a journal that is there) is given back, and the journal
// stays for the next run.
HostError undoTornAppend(HostFileSystem& system, std::span<const std::string> targets,
                         JournalFinding& finding);

// The same, the files named as a run names them (each resolved only when a record is there).
HostError undoTornAppend(HostFileSystem& system, std::span<const HostName> targets,
                         JournalFinding& finding);

// A record as the journal holds it; the views point into the bytes it was read from.
struct JournalRecord {
  FileIdentity file;
  std::int64_t originalSize = 0;
  std::int64_t appendStart = 0;
  std::string_view hostPath;
  std::string_view displaced;
  std::string_view data;
};

// The record at the start of the journal's bytes, or false when they do not hold one whose
// marker, lengths and checksum check out and whose fields fit together as a run writes them.
// Bytes past a record that fits in a page are passed over; a longer record must be all of them.
bool readJournalRecord(std::string_view bytes, JournalRecord& record);

// The bytes of the journal holding the record of `intent`.
std::string journalBytes(const AppendIntent& intent);

}  // namespace tarven
