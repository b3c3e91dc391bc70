// The station check: what a run in the current directory would meet, reported before the
// batch is handed over, touching nothing.
//
// The command tail is read as a run reads it, and the check looks at what the run would look
// at: the three files of the file set (after the fallback to the input name without its
// extension), the station parameter file and its sign, the reply text, the reply file and the
// log; it scans the input as a run would, loop guard included, and counts what would be
// answered. It creates, writes and deletes nothing, leaves the console's cursor alone, opens
// nothing for writing (whether a file could be written is asked of the host), and reads only
// files a run would read. A missing reply text, which a run would create, stays missing.
//
// Each finding is one plain line on `out`; a problem is marked "PROBLEM:" and says what to do.
#pragma once

#include <cstdio>
#include <string_view>

#include "host/host_file.h"

namespace tarven {

// Exit status of the check: nothing found that would stop a run or spoil its replies; at
// least one problem; the check itself could not run (told on `err`).
inline constexpr int kCheckPassed = 0;
inline constexpr int kCheckFoundProblems = 1;
inline constexpr int kCheckFailed = 2;

// Checks the station in the current directory for the command tail `tail`, reading its files
// through `files`, the file system a run would use.
int checkStation(std::string_view tail, HostFileSystem& files, std::FILE* out, std::FILE* err);

}  // namespace tarven
