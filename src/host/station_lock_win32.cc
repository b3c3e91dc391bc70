// The station lock on Windows hosts: an exclusive LockFileEx on "TARVEN.LCK" in each directory
// a run writes, in the order of the lock files' identities, tried again every few milliseconds
// while another process holds one.
#include "host/station_lock.h"

#include <windows.h>

#include <algorithm>

#include "host/lock_retry.h"
#include "host/win32_path.h"

namespace tarven {

namespace {

constexpr const wchar_t* kLockName = L"TARVEN.LCK";

LockAttempt tryLock(HANDLE file) {
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole)) {
    return LockAttempt::taken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::busy : LockAttempt::impossible;
}

// A directory's lock file: its handle and identity.
struct LockFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  std::uint64_t volume = 0;
  std::uint64_t number = 0;

  bool operator<(const LockFile& other) const {
    return volume != other.volume ? volume < other.volume : number < other.number;
  }
};

bool openLockFile(const std::wstring& path, LockFile& lock) {
  lock.file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock.file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(lock.file, &info)) {
    CloseHandle(lock.file);
    lock.file = INVALID_HANDLE_VALUE;
    return false;
  }
  lock.volume = info.dwVolumeSerialNumber;
  lock.number = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace

StationLock::~StationLock() { drop(); }

void StationLock::drop() {
  // Closing a handle drops its lock.
  for (std::intptr_t& handle : handles_) {
    if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
  }
}

bool StationLock::take(std::chrono::milliseconds wait, const std::string& otherDirectory,
                       const LockWaitClock& clock) {
  std::array<LockFile, 2> locks;
  std::size_t count = 0;
  if (openLockFile(kLockName, locks[count])) ++count;  // else the run goes on by itself
  if (!otherDirectory.empty() &&
      openLockFile(childPath(std::wstring(WidePath(otherDirectory).c_str()), kLockName),
                   locks[count])) {
    bool same =
        count == 1 && locks[0].volume == locks[1].volume && locks[0].number == locks[1].number;
    if (same) {
      CloseHandle(locks[1].file);
    } else {
      ++count;
    }
  }
  std::sort(locks.begin(), locks.begin() + static_cast<long>(count));
  std::size_t held = 0;
  bool taken = takeInOrder(
      std::span(locks.data(), count), wait, clock,
      [](const LockFile& lock) { return tryLock(lock.file); },
      [&](const LockFile& lock) { handles_[held++] = reinterpret_cast<std::intptr_t>(lock.file); },
      [](const LockFile& lock) { CloseHandle(lock.file); });
  if (!taken) drop();
  return taken;
}

bool stationHeldByAnotherRun() {
  // Every run makes the lock file before it locks it: without one, no run holds the station.
  HANDLE file =
      CreateFileW(kLockName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A shared lock is refused only while a run holds its exclusive one.
  OVERLAPPED whole{};
  bool held = false;
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  } else {
    held = GetLastError() == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(file);
  return held;
}

}  // namespace tarven
