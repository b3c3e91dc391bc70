// The station lock on POSIX hosts: flock(2) on the station directory, tried again every few
// milliseconds while another process holds it.
#include "host/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/lock_retry.h"

namespace tarven {

namespace {

LockAttempt tryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockAttempt::taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockAttempt::busy : LockAttempt::impossible;
  }
}

}  // namespace

StationLock::~StationLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the last descriptor unlocks
}

bool StationLock::take(std::chrono::milliseconds wait) {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // nothing to lock with: the run goes on by itself
  LockAttempt attempt = retryLock(wait, [fd] { return tryLock(fd); });
  if (attempt == LockAttempt::taken) {
    handle_ = fd;
    return true;
  }
  close(fd);
  return attempt == LockAttempt::impossible;
}

}  // namespace tarven
