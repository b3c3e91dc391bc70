// The station lock on POSIX hosts: a write lock (fcntl) on the lock file of each directory,
// opened for writing, so that only who may write the station can hold it; the file is readable
// only by those who may write it, since a read lock would keep runs waiting too. A lock file of
// the running user's own that others could open without the right to write the station is
// replaced by a new one (made under another name and renamed over it), since whoever opened
// the old one may hold a lock on it already; a run that took its lock checks that the name
// still leads to the file it locked, so two runs never hold locks on two files. An open file
// description's lock where the host has it (Linux): it belongs to the one open file, so runs in
// one process exclude each other too, and closing another descriptor of the file keeps it.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// The write bits of the lock file's group and others that the directory does not give them:
// someone who may not write the station could still lock it.
mode_t writeWithoutStation(mode_t mode, mode_t directoryMode) {
  return mode & (S_IWGRP | S_IWOTH) & ~directoryMode;
}

// Opens the lock file of the held directory `at` with `flags`: a regular file reached by no
// link; -1 with errno set. With `loose`, whether it is the running user's own and others who
// may not write the station could open it (readable without write, or writable by more than
// the directory is); the directory is looked at only for a file others may write.
int openLockFile(int at, int flags, bool* loose = nullptr, struct stat* opened = nullptr) {
  int fd = openat(at, kStationLockName, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kLockMode);
  if (fd < 0) return -1;
  struct stat own {};
  struct stat& info = opened != nullptr ? *opened : own;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  if (loose != nullptr) {
    *loose = false;
    if (info.st_uid == geteuid()) {
      struct stat directory {};
      *loose = readWithoutWrite(info.st_mode) != 0 ||
               ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
                (fstat(at, &directory) != 0 ||
                 writeWithoutStation(info.st_mode, directory.st_mode) != 0));
    }
  }
  return fd;
}

// Takes from the open lock file `fd` the bits that let others open it who may not write the
// station; who opened it before keeps what they opened.
void tightenLockFile(int at, int fd) {
  struct stat info {};
  struct stat directory {};
  if (fstat(fd, &info) != 0 || fstat(at, &directory) != 0) return;
  (void)fchmod(fd,
               (info.st_mode & 07777) & ~(readWithoutWrite(info.st_mode) |
                                          writeWithoutStation(info.st_mode, directory.st_mode)));
}

// Whether the file `name` in `at` leads to (no link followed) is the one `open` describes.
bool isNamed(int at, const char* name, const struct stat& open) {
  struct stat named {};
  return fstatat(at, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

// Whether the open file `fd` is the file `name` in `at` leads to (no link followed).
bool isNamed(int at, const char* name, int fd) {
  struct stat open {};
  return fstat(fd, &open) == 0 && isNamed(at, name, open);
}

// One attempt at the write lock of `fd`, without waiting.
bool lockedAtOnce(int fd) {
  struct flock region = wholeFile(F_WRLCK);
  return fcntl(fd, kSetLock, &region) == 0;
}

// Puts a new lock file in place of the loose one `loose` in `at`: made under a name of this
// open's own, writable by whom the directory lets write and by the umask, readable by the owner
// alone, locked, and then exchanged with kStationLockName in one step where the host can
// (Linux), so that the run sees what it replaced. When that was not the loose file but another
// run's new one that a run holds, the exchange is undone and that one is used: a run never puts
// its file over a lock file a run holds. The descriptor to lock, or -1 with errno set.
int replaceLockFile(int at, int loose) {
  struct stat directory {};
  if (fstat(at, &directory) != 0) return -1;
  const std::string fresh =
      std::string(kStationLockName) + "." + std::to_string(getpid()) + "." + std::to_string(loose);
  const mode_t mode = S_IRUSR | S_IWUSR | (directory.st_mode & (S_IWGRP | S_IWOTH));
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = openat(at, fresh.c_str(), flags, mode);
  if (fd < 0 && errno == EEXIST) {  // left by a killed process of the same number
    (void)unlinkat(at, fresh.c_str(), 0);
    fd = openat(at, fresh.c_str(), flags, mode);
  }
  if (fd < 0) return -1;
  auto fail = [&] {
    int error = errno;
    (void)unlinkat(at, fresh.c_str(), 0);
    ::close(fd);
    errno = error;
    return -1;
  };
  // Locked before it has the name: whoever opens it by that name waits for this run.
  if (!lockedAtOnce(fd)) return fail();
#ifdef RENAME_EXCHANGE
  if (renameat2(at, fresh.c_str(), at, kStationLockName, RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return fail();
    if (renameat(at, fresh.c_str(), at, kStationLockName) != 0) return fail();
    return fd;  // a file system without the exchange: replaced as a rename replaces
  }
  // What had the name has the fresh one's now.
  if (isNamed(at, fresh.c_str(), loose)) {
    (void)unlinkat(at, fresh.c_str(), 0);
    return fd;
  }
  int other = openat(at, fresh.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (other < 0 || lockedAtOnce(other)) {  // held by no run: the fresh file stands
    if (other >= 0) ::close(other);
    (void)unlinkat(at, fresh.c_str(), 0);
    return fd;
  }
  // Another run's lock file, held: it gets its name back, and this run waits for it.
  if (renameat2(at, fresh.c_str(), at, kStationLockName, RENAME_EXCHANGE) != 0) {
    ::close(other);
    return fail();
  }
  (void)unlinkat(at, fresh.c_str(), 0);
  ::close(fd);
  return other;
#else
  if (renameat(at, fresh.c_str(), at, kStationLockName) != 0) return fail();
  return fd;
#endif
}

}  // namespace

HostError NativeFileSystem::openLock(const std::string& directory, FileHandle& lock) {
  int at = tree_->directory(directory);
  bool loose = false;
  struct stat opened {};
  int fd = at < 0 ? -1 : openLockFile(at, O_WRONLY | O_CREAT, &loose, &opened);
  if (fd >= 0 && loose) {
    int fresh = replaceLockFile(at, fd);
    if (fresh >= 0) {
      ::close(fd);
      fd = fresh;
      if (fstat(fd, &opened) != 0) opened = {};  // then the name is compared with nothing
    } else {
      // A directory the run may not add a file to: the old file, closed to new openers at least.
      tightenLockFile(at, fd);
    }
  }
  if (fd < 0) return errno == ELOOP ? HostError::accessDenied : hostErrorForErrno(errno);
  lock = fd;
  lock_ = {lock, static_cast<std::uint64_t>(opened.st_dev),
           static_cast<std::uint64_t>(opened.st_ino)};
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

bool NativeFileSystem::lockFileNamed(const std::string& directory, FileHandle lock) {
  int at = tree_->directory(directory);
  if (at < 0) return false;
  if (lock != lock_.handle) return isNamed(at, kStationLockName, static_cast<int>(lock));
  struct stat opened {};
  opened.st_dev = static_cast<dev_t>(lock_.volume);
  opened.st_ino = static_cast<ino_t>(lock_.number);
  return isNamed(at, kStationLockName, opened);
}

}  // namespace tarven
