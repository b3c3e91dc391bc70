// Appending to a file other programs append to as well, on POSIX hosts: O_APPEND set on the
// open file, so that each write lands at the end the kernel knows at that moment; the room for
// a write reserved first where the host can (Linux: fallocate without growing the file), so
// that a full disk refuses the write as a whole instead of taking a beginning of it; and the
// whole-file write lock of fcntl(2), which only who may write the file can take, and which the
// lockf(3) of other programs takes too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_file.h"
#include "host/posix_error.h"

namespace tarven {

namespace {

int descriptorOf(FileHandle handle) { return static_cast<int>(handle); }

// Reserves room for `size` more bytes after the file's end without making the file longer.
// Only a full disk is an error: a host or file system that cannot reserve writes all the same.
HostError reserve([[maybe_unused]] int fd, [[maybe_unused]] std::size_t size) {
#if defined(__linux__)
  struct stat info {};
  if (fstat(fd, &info) != 0) return HostError::none;
  int reserved;
  do {
    reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(size));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0 && (errno == ENOSPC || errno == EDQUOT)) return hostErrorForErrno(errno);
#endif
  return HostError::none;
}

}  // namespace

HostError NativeFileSystem::openForAppend(const char* path, FileHandle& handle) {
  if (HostError error = openPath(path, FileAccess::readWrite, true, PathRule::asWritten, handle);
      error != HostError::none) {
    return error;
  }
  // The status flags the file was opened with (it never waits), and O_APPEND.
  if (fcntl(descriptorOf(handle), F_SETFL, O_NONBLOCK | O_APPEND) != 0) {
    HostError error = hostErrorForErrno(errno);
    close(handle);
    handle = kNoHandle;
    return error;
  }
  return HostError::none;
}

HostError NativeFileSystem::append(FileHandle handle, std::string_view bytes,
                                   std::size_t& written) {
  written = 0;
  int fd = descriptorOf(handle);
  if (HostError error = reserve(fd, bytes.size()); error != HostError::none) return error;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hostErrorForErrno(errno);
    if (n == 0) return HostError::diskFull;
    written += static_cast<std::size_t>(n);
  }
  return HostError::none;
}

LockAttempt NativeFileSystem::tryLockWhole(FileHandle handle) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, l_len 0: to any end the file will have
  for (;;) {
    if (fcntl(descriptorOf(handle), F_SETLK, &whole) == 0) return LockAttempt::taken;
    if (errno == EINTR) continue;
    return errno == EACCES || errno == EAGAIN ? LockAttempt::busy : LockAttempt::impossible;
  }
}

}  // namespace tarven
