// The station lock: runs in one station directory take turns.
//
// Two runs at once in one station would position their appends over each other's bytes, log
// twice, delete the input under each other, and take the other's append in progress for one a
// killed run left half-written. So a run takes an exclusive lock on every directory it writes
// before it looks at any file there, and holds them until it ends: its station (where the log
// and the append journal live), and the directory of its file set when the command tail names
// another one (two stations may share one file set). The locks are taken in one order, that of
// the lock files' identities (volume, then file number), so two runs that need the same two
// directories never each hold one and wait for the other. A lock belongs to its open lock
// file: the system drops it however the run ends, a kill included, so a stale lock is never
// left behind.
//
// The lock is a lock on the lock file kStationLockName in each directory, opened for writing
// and made when it is missing, so that only who may write the directory can hold it (a reader
// of the station cannot keep every run waiting). The file stays once made: a lock file made and
// removed by each run would let two runs lock two different files of the same name.
// POSIX hosts: an fcntl write lock; Windows hosts: an exclusive LockFileEx.
//
// A directory whose lock cannot be had at all (a lock file that cannot be opened for writing or
// made, a file system without locks) stops the run before it touches anything: it would
// otherwise go on beside another run.
#pragma once

#include <array>
#include <chrono>
#include <string>

#include "host/host_file.h"
#include "host/lock_retry.h"

namespace tarven {

// How long a run waits for another run in its station to end.
inline constexpr std::chrono::milliseconds kStationLockWait = std::chrono::minutes(10);

// How taking the station's locks ended; for impossible, which directory's lock could not be
// had (a host path, empty for the station) and why.
struct StationLockOutcome {
  LockAttempt attempt = LockAttempt::taken;
  std::string directory;
  HostError why = HostError::none;
};

class StationLock {
 public:
  StationLock() = default;
  ~StationLock();  // drops the lock
  StationLock(const StationLock&) = delete;
  StationLock& operator=(const StationLock&) = delete;

  // Takes the locks on the station of `files` and on `otherDirectory` (a host path; empty or
  // the same directory for none), waiting up to `wait` on `clock` in all while other processes
  // hold them; the wait shows and writes nothing. Nothing is held unless all were taken.
  StationLockOutcome take(HostFileSystem& files, std::chrono::milliseconds wait,
                          const std::string& otherDirectory = "", const LockWaitClock& clock = {});

 private:
  void drop();

  HostFileSystem* files_ = nullptr;
  std::array<FileHandle, 2> handles_{kNoHandle, kNoHandle};  // what is locked, in the order taken
};

// Whether another process holds the lock on the station of `files` now (see
// HostFileSystem::lockHeld).
inline bool stationHeldByAnotherRun(HostFileSystem& files) { return files.lockHeld(""); }

}  // namespace tarven
