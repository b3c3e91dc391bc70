// The append journal: what a killed run leaves half-written, the next run takes away.
//
// A write to a regular file can be cut short by a kill only at a page boundary: the kernel
// copies a write page by page and stops between pages when the process is being killed. So an
// append that stays within one page reaches the file whole or not at all, and only an append
// that crosses a page boundary needs a record. Before such a write, the journal "TARVEN.JNL"
// in the current directory is given the file, where the write goes, what the file held before
// (its size and the bytes the append overwrites) and the bytes being written; after the write
// the record is cleared. The next run looks at a record left behind: when the file holds
// exactly a beginning of the announced bytes and nothing else changed, the file is put back as
// it was before that append. Anything else leaves the file alone.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tarven {

struct AppendIntent {
  std::string_view hostPath;
  off_t originalSize = 0;      // the file's size when the append began
  off_t appendStart = 0;       // where the append began (a 0x1A tail is overwritten)
  std::string_view displaced;  // the file's bytes from appendStart to originalSize
  off_t writeOffset = 0;       // where this write goes
  std::string_view data;       // what this write puts there
};

// Whether a write of `size` bytes at `offset` could be cut short by a kill.
bool writeCanTear(off_t offset, std::size_t size);

// Records the write about to happen.
void announceAppend(const AppendIntent& intent);

// The announced write is over (done, or undone after a failure).
void appendSettled();

// Undoes an announced append that a killed run left incomplete. Best effort: a journal that
// cannot be read or a file that cannot be opened leaves everything as it is.
void repairTornAppend();

// Removes the journal when it holds no record (the end of every run).
void closeJournal();

}  // namespace tarven
