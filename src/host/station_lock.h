// The station lock: runs in one station directory take turns.
//
// Two runs at once in one station would position their appends over each other's bytes, log
// twice, delete the input under each other, and take the other's append in progress for one a
// killed run left half-written. So a run takes an exclusive lock on its station, the current
// directory (where the log and the append journal live), before it looks at any file there, and
// holds it until it ends. The lock belongs to the process: the system drops it however the run
// ends, a kill included, so a stale lock is never left behind.
//
// POSIX hosts: flock(2) on the directory itself; no file is needed.
// Windows hosts: an exclusive LockFileEx on the lock file "TARVEN.LCK" in the station
// directory, opened with read, write and delete sharing and created when it is missing. The
// file stays once made: a lock file made and removed by each run would let two runs lock two
// different files of the same name.
//
// A station the host cannot lock at all (a directory this user may not read, a file system
// without locks) does not stop the run: it goes on unlocked, as it would on its own.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarven {

// How long a run waits for another run in its station to end.
inline constexpr std::chrono::milliseconds kStationLockWait = std::chrono::minutes(10);

class StationLock {
 public:
  StationLock() = default;
  ~StationLock();  // drops the lock
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the lock on the current directory, waiting up to `wait` while another process
  // holds it; the wait shows and writes nothing. False only when the wait ran out.
  bool take(std::chrono::milliseconds wait);

 private:
  std::intptr_t handle_ = -1;  // the host's descriptor or handle of what is locked
};

}  // namespace tarven
