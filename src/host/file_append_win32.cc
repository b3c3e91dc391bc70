// Appending to a file other programs append to as well, on Windows: each write at the offset
// that means the file's end (both halves 0xFFFFFFFF), which the system resolves at the moment of
// the write as it does for a handle opened with FILE_APPEND_DATA alone; and the exclusive
// LockFileEx lock of the whole file's range, which cooperating writers take too.
#include <windows.h>

#include <algorithm>

#include "host/host_file.h"
#include "host/win32_error.h"

namespace tarven {

namespace {

HANDLE handleOf(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

HostError NativeFileSystem::openForAppend(const char* path, FileHandle& handle) {
  return openPath(path, FileAccess::readWrite, true, PathRule::asWritten, handle);
}

HostError NativeFileSystem::append(FileHandle handle, std::string_view bytes,
                                   std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    OVERLAPPED end{};
    end.Offset = 0xFFFFFFFFU;
    end.OffsetHigh = 0xFFFFFFFFU;
    auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1U << 30));
    DWORD done = 0;
    if (!WriteFile(handleOf(handle), bytes.data() + written, size, &done, &end)) {
      return hostErrorForWin32(GetLastError());
    }
    if (done == 0) return HostError::diskFull;
    written += done;
  }
  return HostError::none;
}

LockAttempt NativeFileSystem::tryLockWhole(FileHandle handle) {
  OVERLAPPED from{};
  if (LockFileEx(handleOf(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 MAXDWORD, MAXDWORD, &from)) {
    return LockAttempt::taken;
  }
  DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockAttempt::busy
                                                                      : LockAttempt::impossible;
}

}  // namespace tarven
