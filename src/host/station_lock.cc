// The station lock, the same on every host: the lock files opened, put in the order of their
// identities, and locked under one deadline.
#include "host/station_lock.h"

#include <algorithm>
#include <span>

namespace tarven {

namespace {

// How often one attempt opens the lock file again when the one it locked was replaced
// meanwhile: each replacement is of a loose lock file, and the new one is never loose, so twice
// is plenty; past that the attempt counts as busy and is made again after the usual pause.
constexpr int kReopensAtMost = 2;

// A directory to lock: its open lock file and the file's identity.
struct LockFile {
  std::string directory;
  FileHandle handle = kNoHandle;
  FileIdentity identity;

  bool operator<(const LockFile& other) const {
    return other.identity.volume != identity.volume ? identity.volume < other.identity.volume
                                                    : identity.number < other.identity.number;
  }
};

}  // namespace

StationLock::~StationLock() { drop(); }

void StationLock::drop() {
  for (FileHandle& handle : handles_) {
    if (handle != kNoHandle) files_->close(handle);  // closing the lock file drops its lock
    handle = kNoHandle;
  }
}

StationLockOutcome StationLock::take(HostFileSystem& files, std::chrono::milliseconds wait,
                                     const std::string& otherDirectory,
                                     const LockWaitClock& clock) {
  drop();
  files_ = &files;
  std::array<LockFile, 2> locks;
  locks[1].directory = otherDirectory;
  std::size_t count = otherDirectory.empty() ? 1 : 2;
  StationLockOutcome outcome;
  auto closeAll = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (locks[i].handle != kNoHandle) files.close(locks[i].handle);
    }
  };
  for (std::size_t i = 0; i < count; ++i) {
    LockFile& lock = locks[i];
    outcome.why = files.openLock(lock.directory, lock.handle);
    // Only a second directory needs the identities: to be told from the first, and ordered.
    if (outcome.why == HostError::none && count == 2) {
      outcome.why = files.identity(lock.handle, lock.identity);
    }
    if (outcome.why != HostError::none) {
      lock.handle = kNoHandle;
      closeAll();
      return {LockAttempt::impossible, lock.directory, outcome.why};
    }
  }
  if (count == 2 && locks[0].identity == locks[1].identity) {
    files.close(locks[1].handle);  // one directory by two names
    count = 1;
  }
  if (count == 2 && locks[1] < locks[0]) std::swap(locks[0], locks[1]);
  std::size_t held = 0;
  outcome.attempt = takeInOrder(
      std::span(locks.data(), count), wait, clock,
      [&](LockFile& lock) {
        LockAttempt attempt = files.tryLock(lock.handle, outcome.why);
        // Another run put a new lock file in the old one's place between the open and the
        // lock: the lock is to be had on the file the name leads to now.
        for (int again = 0;
             attempt == LockAttempt::taken && !files.lockFileNamed(lock.directory, lock.handle);
             ++again) {
          if (again == kReopensAtMost) return LockAttempt::busy;  // asked again after a pause
          files.close(lock.handle);
          lock.handle = kNoHandle;
          outcome.why = files.openLock(lock.directory, lock.handle);
          if (outcome.why != HostError::none) {
            lock.handle = kNoHandle;
            attempt = LockAttempt::impossible;
            break;
          }
          attempt = files.tryLock(lock.handle, outcome.why);
        }
        if (attempt == LockAttempt::impossible) outcome.directory = lock.directory;
        return attempt;
      },
      [&](LockFile& lock) { handles_[held++] = lock.handle; },
      [&](LockFile& lock) {
        if (lock.handle != kNoHandle) files.close(lock.handle);
      });
  if (outcome.attempt != LockAttempt::taken) drop();
  return outcome;
}

}  // namespace tarven
