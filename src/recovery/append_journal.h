// The append journal: what a killed run leaves half-written, the next run takes away.
//
// An append goes to its file in pieces of at most kAppendPiece bytes, one write each. A write to
// a regular file can be cut short by a kill only at a page boundary (the kernel copies a write
// page by page and stops between pages when the process is being killed), so an append of one
// piece that stays within a page reaches the file whole or not at all and needs no record. Any
// other append (one that crosses a page boundary, or one of several pieces, which must not be
// left with only some of them) is announced in the journal "TARVEN.JNL" before each of its
// pieces: the file (its host path and its identity), what the append needs to be undone (the
// file's size when it began, where it began and the at most 128 bytes from there to the old end,
// the tail from a 0x1A byte on, which it writes over), and the piece about to be written (where
// it starts, its length, the checksum of its bytes and whether it is the append's last). A
// record holds no copy of what is written, so the journal is small whatever the append's size.
// After the append's last piece the record is cleared. An append whose failure could not be
// undone in the run leaves its record too.
//
// The next run judges a record left behind against its file. It believes it only when it names
// one of the files that run appends to, as the run resolves their names, that file is the one
// it was written for (the same identity, which tells a new file on a reused inode apart where
// the host gives a birth time), and the file's size is one the announced piece's write could
// have left. The append was then whole when its last piece stands complete in the file (its
// checksum checks out) and not begun when the file is as it was; anything else is torn: the
// file is put back as it was before the append (cut to its old size, the old tail written
// back). A record that is not believed cuts and writes nothing: the journal is set aside as
// "TARVEN.JNX" for the operator, and the run goes on. The journal is a record file
// (recovery/record_file.h), trusted by that one rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/dos_name.h"
#include "host/host_error.h"
#include "host/host_file.h"
#include "recovery/record_file.h"

namespace tarven {

inline constexpr const char* kJournalName = "TARVEN.JNL";
inline constexpr const char* kSetAsideJournalName = "TARVEN.JNX";

// The most bytes an append overwrites: the tail from a 0x1A byte among the file's last 128.
inline constexpr std::size_t kLongestDisplaced = 128;
// The most bytes one write of an append puts in its file.
inline constexpr std::size_t kAppendPiece = 64 * 1024;

struct AppendIntent {
  std::string_view hostPath;
  FileIdentity file;              // the file the append goes to
  std::int64_t originalSize = 0;  // the file's size when the append began
  std::int64_t appendStart = 0;   // where the append begins (a 0x1A tail is overwritten)
  std::string_view displaced;     // the file's bytes from appendStart to originalSize
  // The piece about to be written: `pieceLength` bytes from `pieceStart` on, whose checksum
  // (RunningChecksum) is `pieceChecksum`; `last` when the append ends with it.
  std::int64_t pieceStart = 0;
  std::int64_t pieceLength = 0;
  std::uint64_t pieceChecksum = 0;
  bool last = true;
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

  // Records the piece about to be written (over the record of the append's earlier piece).
  // False when there is no record of it: no journal file could be made or used (one in the way
  // that is not the running user's own regular file), the record could not be written whole,
  // or a record is being kept for the next run. The write then goes ahead unrecorded.
  bool announce(const AppendIntent& intent);

  // The announced append is over: done, or undone after a failure. When the record cannot be
  // cleared it stays behind, describing an append its file no longer shows torn, and the
  // journal takes no further record in this run so that none is written over it.
  void settle();

  // A failed write that could not be undone: its record (made now when the write had none)
  // stays for the next run to finish the put-back, and is never written over in this run.
  void keepForNextRun(const AppendIntent& intent);

  // Removes the journal when it holds no record (the end of every run).
  void close();

 private:
  bool open();

  HostFileSystem& system_;
  RecordFile file_;
  bool recorded_ = false;  // the journal holds the record of the append under way
  bool closedForRun_ = false;
};

// What a journal left by an earlier run says, judged against the files a run appends to.
enum class JournalVerdict {
  noRecord,     // no journal, or none that holds a record
  intact,       // a record believed, whose append reached its file whole or not at all
  torn,         // a record believed, whose append stopped part way: the file is put back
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
  std::int64_t pieceStart = 0;
  std::int64_t pieceLength = 0;
  std::uint64_t pieceChecksum = 0;
  bool last = true;
};

// The append record at the start of the journal's bytes, or false when they do not hold one
// that checks out (record_format.h) and whose fields fit together as a run writes them.
bool readJournalRecord(std::string_view bytes, JournalRecord& record);

// The bytes of the journal holding the record of `intent`.
std::string journalBytes(const AppendIntent& intent);

}  // namespace tarven
