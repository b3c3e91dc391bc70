// The station lock on Windows hosts: an exclusive LockFileEx on "TARVEN.LCK" in the station
// directory, tried again every few milliseconds while another process holds it.
#include "host/station_lock.h"

#include <windows.h>

#include <algorithm>
#include <thread>

namespace tarven {

namespace {

constexpr std::chrono::milliseconds kRetryEvery{10};
constexpr const wchar_t* kLockName = L"TARVEN.LCK";

enum class Attempt { taken, busy, impossible };

Attempt tryLock(HANDLE file) {
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                 &whole)) {
    return Attempt::taken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? Attempt::busy : Attempt::impossible;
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
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Attempt attempt = tryLock(file);
    if (attempt == Attempt::taken) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (attempt == Attempt::impossible || now >= deadline) {
      CloseHandle(file);
      return attempt == Attempt::impossible;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kRetryEvery, deadline - now));
  }
}

}  // namespace tarven
