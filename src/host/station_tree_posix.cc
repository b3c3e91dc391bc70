// The held station on POSIX hosts: descriptors of its directories, and paths walked from them.
#include "host/station_tree_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstdint>

namespace tarven {

namespace {

// A directory is held for looking up names in it only: O_PATH needs no read permission.
#ifdef O_PATH
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

constexpr int kMostLinks = 40;  // as the kernel allows on one path

// Closes `fd` keeping errno.
void closeKeepingErrno(int fd) {
  int error = errno;
  ::close(fd);
  errno = error;
}

// The link `name` in `at`, when it may be followed: its target, and what lstat said of it. False
// with errno set: EACCES for another user's link, EINVAL when it is no link.
bool trustedTarget(int at, const std::string& name, std::string& target, struct stat& link) {
  if (fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(link.st_mode)) {
    errno = EINVAL;
    return false;
  }
  if (!trustedLinkOwner(link.st_uid)) {
    errno = EACCES;
    return false;
  }
  char buffer[PATH_MAX];
  ssize_t length = readlinkat(at, name.c_str(), buffer, sizeof buffer);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) == sizeof buffer) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buffer, static_cast<std::size_t>(length));
  return true;
}

// Whether the link `name` in `at` is still the one `trustedTarget` looked at, not one put in its
// place meanwhile.
bool sameLink(int at, const std::string& name, const struct stat& link) {
  struct stat now {};
  return fstatat(at, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(now.st_mode) &&
         now.st_ino == link.st_ino && now.st_dev == link.st_dev && now.st_uid == link.st_uid;
}

// Splits `path` at its last '/': the directory part ("" for none, "/" for the root) and the leaf.
void splitLast(std::string_view path, std::string_view& directory, std::string& leaf) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    directory = {};
    leaf.assign(path);
    return;
  }
  directory = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  leaf.assign(path.substr(slash + 1));
}

int walk(int base, std::string_view path, int depth);

// The directory `name` in `at`, a trusted link followed; a new descriptor or -1.
int stepInto(int at, const std::string& name, int depth) {
  int next = openat(at, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
  if (next >= 0 || (errno != ELOOP && errno != ENOTDIR)) return next;
  int failed = errno;
  std::string target;
  struct stat link {};
  if (!trustedTarget(at, name, target, link)) {
    if (errno == EINVAL) errno = failed;  // no link: a file where a directory was wanted
    return -1;
  }
  if (depth >= kMostLinks) {
    errno = ELOOP;
    return -1;
  }
  next = walk(at, target, depth + 1);
  if (next >= 0 && !sameLink(at, name, link)) {
    ::close(next);
    errno = EACCES;
    return -1;
  }
  return next;
}

// The directory `path` from `base` in one call when no part of it is a link (Linux 5.6 and
// later); -1 with errno set otherwise (ELOOP for a link on the way, ENOSYS without the call).
int openWithoutLinks(int base, std::string_view path) {
#if defined(__linux__) && defined(SYS_openat2)
  std::string spelt(path);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kDirectoryFlags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, base, spelt.c_str(), &how, sizeof how));
#else
  (void)base;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

// Opens the directory `path` from `base` (absolute paths from the root), one component at a
// time; a new descriptor, or -1 with errno set.
int walk(int base, std::string_view path, int depth) {
  int direct = openWithoutLinks(base, path);
  // Only a link on the way, or a kernel without the call, needs the walk; anything else would
  // fail the walk the same way.
  if (direct >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM && errno != EINVAL &&
                      errno != E2BIG)) {
    return direct;
  }
  int at = -1;  // owned; -1 while still at `base`
  if (path.starts_with('/')) {
    at = ::open("/", kDirectoryFlags);
    if (at < 0) return -1;
  }
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string name(path.substr(start, end - start));
    start = end + 1;
    if (name.empty() || name == ".") continue;
    int next = stepInto(at >= 0 ? at : base, name, depth);
    if (at >= 0) closeKeepingErrno(at);
    if (next < 0) return -1;
    at = next;
  }
  return at >= 0 ? at : openat(base, ".", kDirectoryFlags);
}

// The directory the target `target` of a link in `at`, followed at link depth `depth`, lies
// in: `at` itself when the target has no directory part, else a new descriptor; its last
// component in `targetLeaf`. -1 with errno set (ELOOP past the most links).
int targetDirectory(int at, const std::string& target, int depth, std::string& targetLeaf) {
  if (depth >= kMostLinks) {
    errno = ELOOP;
    return -1;
  }
  std::string_view directory;
  splitLast(target, directory, targetLeaf);
  return directory.empty() ? at : walk(at, directory, depth + 1);
}

// Opens `leaf` in `at` as StationTree::open describes.
int openIn(int at, const std::string& leaf, int flags, bool follow, int depth) {
  int fd = openat(at, leaf.c_str(), flags | O_NOFOLLOW, 0666);
  if (fd >= 0 || errno != ELOOP || !follow) return fd;
  std::string target;
  struct stat link {};
  if (!trustedTarget(at, leaf, target, link)) {
    if (errno == EINVAL) errno = ELOOP;
    return -1;
  }
  std::string targetLeaf;
  int within = targetDirectory(at, target, depth, targetLeaf);
  if (within < 0) return -1;
  fd = openIn(within, targetLeaf, flags, true, depth + 1);
  if (within != at) closeKeepingErrno(within);
  if (fd >= 0 && !sameLink(at, leaf, link)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// stat of `leaf` in `at` as StationTree::stat describes.
bool statIn(int at, const std::string& leaf, struct stat& info, bool follow, int depth) {
  if (fstatat(at, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISLNK(info.st_mode) || !follow) return true;
  std::string target;
  struct stat link {};
  if (!trustedTarget(at, leaf, target, link)) return false;
  std::string targetLeaf;
  int within = targetDirectory(at, target, depth, targetLeaf);
  if (within < 0) return false;
  bool found = targetLeaf.empty() ? fstat(within, &info) == 0
                                  : statIn(within, targetLeaf, info, true, depth + 1);
  if (within != at) closeKeepingErrno(within);
  return found;
}

// A descriptor of the directory `leaf` in `at` is in, or would be made in, as
// StationTree::fileDirectory describes: `at` itself (`owned` false) or a new one; -1 with errno
// set.
int fileDirectoryIn(int at, const std::string& leaf, int depth, bool& owned) {
  owned = false;
  std::string target;
  struct stat link {};
  // Not there, no link, or a link an open does not follow: an open makes or finds it in `at`.
  if (!trustedTarget(at, leaf, target, link)) return at;
  std::string targetLeaf;
  int within = targetDirectory(at, target, depth, targetLeaf);
  if (within < 0) return -1;
  const bool withinOwned = within != at;
  if (targetLeaf.empty()) {
    owned = withinOwned;
    return within;
  }
  bool innerOwned = false;
  int fd = fileDirectoryIn(within, targetLeaf, depth + 1, innerOwned);
  if (fd == within) {  // the target's directory is `within` itself
    owned = withinOwned;
    return fd;
  }
  if (withinOwned) closeKeepingErrno(within);
  owned = innerOwned;
  return fd;
}

}  // namespace

bool trustedLinkOwner(uid_t owner) { return owner == geteuid() || owner == 0; }

StationTree::~StationTree() { release(); }

void StationTree::release() {
  if (station_ >= 0) ::close(station_);
  if (stationReading_.fd >= 0) ::close(stationReading_.fd);
  station_ = -1;
  stationReading_ = {};
  stationDescribed_ = {};
  for (Held& held : held_) {
    ::close(held.fd);
    if (held.reading.fd >= 0) ::close(held.reading.fd);
  }
  held_.clear();
}

int StationTree::hold(const std::string& station) {
  int fd = walk(AT_FDCWD, station.empty() ? "." : station, 0);
  if (fd < 0) return errno;
  release();
  station_ = fd;
  return 0;
}

int StationTree::directory(std::string_view path) {
  if (station_ < 0) {
    // No station given: the current directory, as the process found it.
    if (int error = hold("."); error != 0) {
      errno = error;
      return -1;
    }
  }
  if (path.empty() || path == ".") return station_;
  for (const Held& held : held_) {
    if (held.path == path) return held.fd;
  }
  int fd = walk(station_, path, 0);
  if (fd < 0) return -1;
  held_.push_back({std::string(path), fd, {}, {}});
  return fd;
}

int StationTree::parent(std::string_view path, std::string& leaf) {
  std::string_view directoryPart;
  splitLast(path, directoryPart, leaf);
  if (leaf.empty()) leaf = ".";  // "/", or a path ending in '/': the directory itself
  return directory(directoryPart);
}

int StationTree::open(std::string_view path, int flags, bool follow) {
  std::string leaf;
  int at = parent(path, leaf);
  if (at < 0) return -1;
  return openIn(at, leaf, flags, follow, 0);
}

bool StationTree::stat(std::string_view path, struct stat& info, bool follow) {
  std::string leaf;
  int at = parent(path, leaf);
  if (at < 0) return false;
  return statIn(at, leaf, info, follow, 0);
}

int StationTree::fileDirectory(std::string_view path, bool& owned) {
  owned = false;
  std::string leaf;
  int at = parent(path, leaf);
  if (at < 0) return -1;
  return fileDirectoryIn(at, leaf, 0, owned);
}

#ifdef __linux__
bool StationTree::describeHeld(int fd, unsigned mask, struct statx& info) {
  Described* described = fd == station_ && fd >= 0 ? &stationDescribed_ : nullptr;
  for (Held& held : held_) {
    if (held.fd == fd) described = &held.described;
  }
  if (described != nullptr && described->mask == mask) {
    info = described->info;
    return true;
  }
  if (statx(fd, "", AT_EMPTY_PATH, mask, &info) != 0) return false;
  if (described != nullptr) *described = {mask, info};
  return true;
}
#endif

int StationTree::readable(std::string_view path, bool fromStart) {
  int at = directory(path);
  if (at < 0) return -1;
  Readable* reading = &stationReading_;
  if (at != station_) {
    for (Held& held : held_) {
      if (held.fd == at) reading = &held.reading;
    }
  }
  if (reading->fd < 0) {
    reading->fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (reading->fd < 0) return -1;
  } else if (fromStart && reading->listed && lseek(reading->fd, 0, SEEK_SET) != 0) {
    return -1;
  }
  if (fromStart) reading->listed = true;
  return reading->fd;
}

}  // namespace tarven
