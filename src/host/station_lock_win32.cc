// The station lock on Windows hosts: an exclusive LockFileEx on the lock file of each directory,
// opened for reading and writing with read, write and delete sharing.
#include <windows.h>

#include "host/host_file.h"
#include "host/win32_error.h"
#include "host/win32_path.h"

namespace tarven {

namespace {

// The lock file of the directory `directory` (a host path, empty for the station).
std::string lockPath(const std::string& directory) {
  if (directory.empty()) return kStationLockName;
  char last = directory.back();
  return directory + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + kStationLockName;
}

}  // namespace

HostError NativeFileSystem::openLock(const std::string& directory, FileHandle& lock) {
  HANDLE file = CreateFileW(tree_->wide(lockPath(directory)).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return hostErrorForWin32(GetLastError());
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return HostError::accessDenied;
  }
  lock = reinterpret_cast<FileHandle>(file);
  return HostError::none;
}

LockAttempt NativeFileSystem::tryLock(FileHandle lock, HostError& why) {
  OVERLAPPED whole{};
  if (LockFileEx(reinterpret_cast<HANDLE>(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                 0, MAXDWORD, MAXDWORD, &whole)) {
    return LockAttempt::taken;
  }
  DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION) return LockAttempt::busy;
  why = hostErrorForWin32(error);
  return LockAttempt::impossible;
}

// The lock file is never replaced on Windows: the name leads to the file opened.
bool NativeFileSystem::lockFileNamed(const std::string&, FileHandle) { return true; }

bool NativeFileSystem::lockHeld(const std::string& directory) {
  // Every run makes the lock file before it locks it: without one, no run holds the station.
  HANDLE file = CreateFileW(tree_->wide(lockPath(directory)).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
