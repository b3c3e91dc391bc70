// The station lock on POSIX hosts: flock(2) on each directory a run writes, in the order of
// their identities, tried again every few milliseconds while another process holds one.
#include "host/station_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// A directory to lock: its descriptor and identity.
struct Directory {
  int fd = -1;
  dev_t volume = 0;
  ino_t number = 0;

  bool operator<(const Directory& other) const {
    return volume != other.volume ? volume < other.volume : number < other.number;
  }
};

bool openDirectory(const char* path, Directory& directory) {
  directory.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  return directory.fd >= 0;
}

// Learns the identity of an open directory; false when the host does not tell it.
bool identify(Directory& directory) {
  struct stat info {};
  if (fstat(directory.fd, &info) != 0) return false;
  directory.volume = info.st_dev;
  directory.number = info.st_ino;
  return true;
}

}  // namespace

StationLock::~StationLock() { drop(); }

void StationLock::drop() {
  for (std::intptr_t& handle : handles_) {
    if (handle >= 0) close(static_cast<int>(handle));  // closing the last descriptor unlocks
    handle = -1;
  }
}

bool StationLock::take(std::chrono::milliseconds wait, const std::string& otherDirectory,
                       const LockWaitClock& clock) {
  std::array<Directory, 2> directories;
  std::size_t count = 0;
  if (openDirectory(".", directories[count])) ++count;  // else the run goes on by itself
  // Only a second directory needs the identities: to be told from the first, and ordered.
  if (!otherDirectory.empty() && openDirectory(otherDirectory.c_str(), directories[count])) {
    bool known = count == 0 || (identify(directories[0]) && identify(directories[1]));
    bool same = count == 1 && known && directories[0].volume == directories[1].volume &&
                directories[0].number == directories[1].number;
    if (same || !known) {
      close(directories[count].fd);  // unknown: the run goes on with the one lock it has
    } else {
      ++count;
    }
  }
  std::sort(directories.begin(), directories.begin() + static_cast<long>(count));
  std::size_t held = 0;
  bool taken = takeInOrder(
      std::span(directories.data(), count), wait, clock,
      [](const Directory& directory) { return tryLock(directory.fd); },
      [&](const Directory& directory) { handles_[held++] = directory.fd; },
      [](const Directory& directory) { close(directory.fd); });
  if (!taken) drop();
  return taken;
}

bool stationHeldByAnotherRun() {
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused only while a run holds its exclusive one; closing drops it again.
  int taken = 0;
  do {
    taken = flock(fd, LOCK_SH | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  bool held = taken != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace tarven
