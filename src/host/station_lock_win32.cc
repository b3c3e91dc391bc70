// The station lock on Windows hosts: an exclusive LockFileEx on "TARVEN.LCK" in the station
// directory, tried again every few milliseconds while another process holds it.
#include "host/station_lock.h"

#include <windows.h>

#include "host/lock_retry.h"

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

}  // namespace

StationLock::~StationLock() {
  // Closing the handle drops the lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool StationLock::take(std::chrono::milliseconds wait) {
  HANDLE file = CreateFileW(kLockName, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;  // nothing to lock with: the run goes on alone
  LockAttempt attempt = retryLock(wait, [file] { return tryLock(file); });
  if (attempt == LockAttempt::taken) {
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
  }
  CloseHandle(file);
  return attempt == LockAttempt::impossible;
}

}  // namespace tarven
