// The station lock on POSIX hosts: flock(2) on the station directory, tried again every few
// milliseconds while another process holds it.
#include "host/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tarven {

namespace {

constexpr std::chrono::milliseconds kRetryEvery{10};

enum class Attempt { taken, busy, impossible };

Attempt tryLock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Attempt::taken;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Attempt::busy : Attempt::impossible;
  }
}

}  // namespace

StationLock::~StationLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));  // closing the last descriptor unlocks
}

bool StationLock::take(std::chrono::milliseconds wait) {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // nothing to lock with: the run goes on by itself
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    Attempt attempt = tryLock(fd);
    if (attempt == Attempt::taken) {
      handle_ = fd;
      return true;
    }
    auto now = std::chrono::steady_clock::now();
    if (attempt == Attempt::impossible || now >= deadline) {
      close(fd);
      return attempt == Attempt::impossible;
    }
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kRetryEvery, deadline - now));
  }
}

}  // namespace tarven
