// The station lock: runs in one station directory take turns.
//
// Two runs at once in one station would position their appends over each other's bytes, log
// twice, delete the input under each other, and take the other's append in progress for one a
// killed run left half-written. So a run takes an exclusive lock on every directory it writes
// before it looks at any file there, and holds them until it ends: its station, the current
// directory (where the log and the append journal live), and the directory of its file set when
// the command tail names another one (two stations may share one file set). The locks are taken
// in one order, that of the directories' identities (volume, then file number), so two runs that
// need the same two directories never each hold one and wait for the other. A lock belongs to
// the process: the system drops it however the run ends, a kill included, so a stale lock is
// never left behind.
//
// POSIX hosts: flock(2) on each directory itself; no file is needed.
// Windows hosts: an exclusive LockFileEx on the lock file "TARVEN.LCK" in each directory,
// opened with read, write and delete sharing and created when it is missing. The file stays
// once made: a lock file made and removed by each run would let two runs lock two different
// files of the same name.
//
// A directory the host cannot lock at all (one this user may not read, a file system without
// locks) does not stop the run: it goes on without that lock, as it would on its own.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "host/lock_retry.h"

namespace tarven {

// How long a run waits for another run in its station to end.
inline constexpr std::chrono::milliseconds kStationLockWait = std::chrono::minutes(10);

class StationLock {
 public:
  StationLock() = default;
  ~StationLock();  // drops the lock
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the locks on the current directory and on `otherDirectory` (a host path; empty or the
  // same directory for none), waiting up to `wait` on `clock` in all while other processes hold
  // them; the wait shows and writes nothing. False only when the wait ran out (nothing is held
  // then).
  bool take(std::chrono::milliseconds wait, const std::string& otherDirectory = "",
            const LockWaitClock& clock = {});

 private:
  void drop();

  std::array<std::intptr_t, 2> handles_{-1, -1};  // what is locked, in the order taken
};

// Whether another process holds the lock on the station in the current directory now. Takes
// no lock that outlasts the call and creates nothing (on Windows a missing lock file means no
// run holds it); false when the host cannot tell.
bool stationHeldByAnotherRun();

}  // namespace tarven
