// The station lock on POSIX hosts: a write lock (fcntl) on the lock file of each directory,
// opened for writing, so that only who may write the station can hold it; the file is readable
// only by those who may write it, since a read lock would keep runs waiting too. An open file
// description's lock where the host has it (Linux): it belongs to the one open file, so runs in
// one process exclude each other too, and closing another descriptor of the file keeps it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/host_file.h"
#include "host/posix_error.h"
#include "host/station_tree_posix.h"

namespace tarven {

namespace {

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

// The whole file, exclusively (F_WRLCK) or only asked about.
struct flock wholeFile(short type) {
  struct flock region {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = 0;
  region.l_len = 0;
  region.l_pid = 0;  // an open file description's lock asks for 0
  return region;
}

// A lock file is made readable by its owner alone, and writable by whom the umask lets write:
// only writers can lock it, and no one but the owner can take a read lock.
constexpr mode_t kLockMode = 0622;

// The mode bits that let someone read the lock file who may not write it: whoever can read a
// file can take a read lock on it, which would keep every run waiting as a run's lock does.
mode_t readWithoutWrite(mode_t mode) {
  mode_t bits = 0;
  if ((mode & S_IWUSR) == 0) bits |= mode & S_IRUSR;
  if ((mode & S_IWGRP) == 0) bits |= mode & S_IRGRP;
  if ((mode & S_IWOTH) == 0) bits |= mode & S_IROTH;
  return bits;
}

// Opens the lock file of the held directory `at` with `flags`: a regular file reached by no
// link; -1 with errno set. A lock file of the running user's own that those who may not write
// it could read is made unreadable to them.
int openLockFile(int at, int flags) {
  int fd = openat(at, kStationLockName, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockMode);
  if (fd < 0) return -1;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  mode_t loose = readWithoutWrite(info.st_mode);
  if (loose != 0 && info.st_uid == geteuid() && (flags & O_ACCMODE) != O_RDONLY) {
    (void)fchmod(fd, (info.st_mode & 07777) & ~loose);
  }
  return fd;
}

}  // namespace

HostError NativeFileSystem::openLock(const std::string& directory, FileHandle& lock) {
  int at = tree_->directory(directory);
  int fd = at < 0 ? -1 : openLockFile(at, O_WRONLY | O_CREAT);
  if (fd < 0) return errno == ELOOP ? HostError::accessDenied : hostErrorForErrno(errno);
  lock = fd;
  return HostError::none;
}

LockAttempt NativeFileSystem::tryLock(FileHandle lock, HostError& why) {
  struct flock region = wholeFile(F_WRLCK);
  for (;;) {
    if (fcntl(static_cast<int>(lock), kSetLock, &region) == 0) return LockAttempt::taken;
    if (errno != EINTR) break;
  }
  if (errno == EAGAIN || errno == EACCES) return LockAttempt::busy;
  why = hostErrorForErrno(errno);
  return LockAttempt::impossible;
}

bool NativeFileSystem::lockHeld(const std::string& directory) {
  int at = tree_->directory(directory);
  int fd = at < 0 ? -1 : openLockFile(at, O_RDONLY);
  if (fd < 0) return false;
  struct flock region = wholeFile(F_WRLCK);
  bool held = fcntl(fd, kGetLock, &region) == 0 && region.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace tarven
