// The native file system on POSIX: DOS names matched case-insensitively against the disk,
// paths resolved from the held station (StationTree), descriptors as handles, and errno values
// as host errors.
#include "host/host_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>

#include "host/posix_error.h"
#include "host/station_tree_posix.h"
#include "host/stop_requests.h"

namespace tarven {

namespace {

// `name` in `directory`, into `path` (its storage is reused).
void joinPath(std::string& path, const std::string& directory, std::string_view name) {
  path.clear();
  if (!directory.empty() && directory != ".") {
    path.append(directory);
    if (directory.back() != '/') path.push_back('/');
  }
  path.append(name);
}

std::string childPath(const std::string& directory, std::string_view name) {
  std::string path;
  joinPath(path, directory, name);
  return path;
}

bool isDirectory(StationTree& tree, const std::string& path) {
  struct stat info {};
  return tree.stat(path, info, true) && S_ISDIR(info.st_mode);
}

bool isRegularFile(StationTree& tree, const std::string& path) {
  struct stat info {};
  return tree.stat(path, info, true) && S_ISREG(info.st_mode);
}

const std::vector<std::string> kNoNames;

// The names in the open directory `fd` (read from its start) but "." and "..", into `found`. On
// Linux read straight from the descriptor: a directory stream would first look at the
// descriptor twice more.
bool listEntries(int fd, std::vector<std::string>& found) {
#ifdef __linux__
  alignas(dirent64) char buffer[32768];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") found.emplace_back(name);
      at += entry->d_reclen;
    }
  }
#else
  // The stream takes a descriptor of its own to close, so that the held one stays open.
  int own = dup(fd);
  DIR* dir = own < 0 ? nullptr : fdopendir(own);
  if (dir == nullptr) {
    if (own >= 0) ::close(own);
    return false;
  }
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") found.emplace_back(name);
  }
  closedir(dir);
  return true;
#endif
}

// The names in `directory`, in directory order: those the run keeps, else listed now and
// kept. A directory that cannot be listed has no names, and is tried again next time.
const std::vector<std::string>& namesIn(StationTree& tree, const std::string& directory,
                                        DirectoryNames& names) {
  if (const std::vector<std::string>* kept = names.find(directory)) return *kept;
  int fd = tree.readable(directory, true);
  if (fd < 0) return kNoNames;
  std::vector<std::string> found;
  if (!listEntries(fd, found)) return kNoNames;
  return names.keep(directory, std::move(found));
}

// The entries of `directory` whose names pass `accept`, in directory order, as paths.
template <typename Accept>
std::vector<std::string> listDirectory(StationTree& tree, const std::string& directory,
                                       DirectoryNames& names, Accept accept) {
  std::vector<std::string> found;
  for (const std::string& name : namesIn(tree, directory, names)) {
    if (accept(name)) found.push_back(childPath(directory, name));
  }
  return found;
}

// The entry of `directory` spelled like `name` up to case, for which `want` holds; the
// alphabetically first when several qualify.
template <typename Want>
std::optional<std::string> matchIgnoringCase(StationTree& tree, const std::string& directory,
                                             std::string_view name, DirectoryNames& names,
                                             Want want) {
  std::optional<std::string> best;
  for (const std::string& path :
       listDirectory(tree, directory, names,
                     [&](std::string_view entry) { return equalsIgnoringCase(entry, name); })) {
    if (want(path) && (!best || path < *best)) best = path;
  }
  return best;
}

// The host path of a DOS directory, each component matched up to case; nothing when one of
// them is missing.
std::optional<std::string> resolveDirectory(StationTree& tree, const std::string& directory,
                                            DirectoryNames& names) {
  // A directory opened once is held from then on, whatever is done to its name meanwhile.
  if (directory.empty() || tree.directory(directory) >= 0) return directory;
  std::string resolved = directory.front() == '/' ? "/" : "";
  std::size_t start = resolved.size();
  auto isDirectoryHere = [&](const std::string& path) { return isDirectory(tree, path); };
  while (start <= directory.size()) {
    std::size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    std::string component = directory.substr(start, end - start);
    std::string exact = childPath(resolved, component);
    if (isDirectory(tree, exact)) {
      resolved = exact;
    } else if (auto match = matchIgnoringCase(tree, resolved, component, names, isDirectoryHere)) {
      resolved = *match;
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  return resolved;
}

// The spelling of `leaf` among the names `listed`: the leaf itself when it is there, else the
// alphabetically first other spelling; nullptr when there is none.
const std::string* spellingIn(const std::vector<std::string>& listed, const std::string& leaf) {
  const std::string* best = nullptr;
  for (const std::string& entry : listed) {
    if (entry == leaf) return &entry;
    if (equalsIgnoringCase(entry, leaf) && (best == nullptr || entry < *best)) best = &entry;
  }
  return best;
}

// Whether the run's listing of the directory `name` is in, as spelt, holds no spelling of its
// leaf: the file was not there, nor made by the run since. Another program may have made it
// meanwhile, so this only spares a look for a file about to be made or named anyway.
bool listedAsMissing(const HostName& name, const DirectoryNames& names) {
  const std::vector<std::string>* listed = names.find(name.directory);
  return listed != nullptr && spellingIn(*listed, name.leaf) == nullptr;
}

// The spelling of `name`'s leaf in the run's listing of its directory, when the directory as
// spelt is listed: the one the listing holds, or the leaf as given when it holds none.
std::optional<std::string> listedSpelling(const HostName& name, const DirectoryNames& names) {
  const std::vector<std::string>* listed = names.find(name.directory);
  if (listed == nullptr) return std::nullopt;
  const std::string* spelling = spellingIn(*listed, name.leaf);
  return spelling == nullptr ? name.leaf : *spelling;
}

std::string resolveLeaf(StationTree& tree, const std::string& directory, const std::string& leaf,
                        DirectoryNames& names) {
  auto match =
      matchIgnoringCase(tree, directory, leaf, names, [](const std::string&) { return true; });
  return match ? *match : childPath(directory, leaf);
}

int openFlags(FileAccess access) {
  switch (access) {
    case FileAccess::read: return O_RDONLY;
    case FileAccess::write: return O_WRONLY;
    case FileAccess::readWrite: return O_RDWR;
  }
  return O_RDONLY;
}

std::string parentDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// fsync of one file or directory, passed over as syncPath describes.
HostError syncDescriptor(int fd) {
  if (fd < 0) return HostError::none;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) return hostErrorForErrno(errno);
  return HostError::none;
}

HostError syncFile(StationTree& tree, const std::string& path) {
  int fd = tree.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, true);
  HostError error = syncDescriptor(fd);
  if (fd >= 0) ::close(fd);
  return error;
}

// The directory through the descriptor the station holds for it, which stays open.
HostError syncDirectory(StationTree& tree, const std::string& directory) {
  return syncDescriptor(tree.readable(directory, false));
}

int descriptor(FileHandle handle) { return static_cast<int>(handle); }

// What the program needs to know of an open file: its kind, owner, number of names and
// identity. On Linux only these are asked for: a query that includes the file's times makes
// the kernel give its next write a finer time stamp, and write the inode again for every
// append.
struct Described {
  bool regular = false;
  unsigned owner = 0;
  std::uint64_t links = 1;
  FileIdentity identity;
  std::int64_t size = 0;
};

#ifdef __linux__
// The birth time is not one of the times whose query costs a write its coarse stamp.
constexpr unsigned kDescribed =
    STATX_TYPE | STATX_UID | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BTIME;

FileIdentity identityFrom(const struct statx& info) {
  std::uint64_t birth = 0;
  if ((info.stx_mask & STATX_BTIME) != 0) {
    birth = static_cast<std::uint64_t>(info.stx_btime.tv_sec) * 1000000000ULL +
            info.stx_btime.tv_nsec;
  }
  return {static_cast<std::uint64_t>(makedev(info.stx_dev_major, info.stx_dev_minor)),
          info.stx_ino, 0, birth};
}
#endif

bool describe(int fd, Described& described) {
#ifdef __linux__
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, kDescribed, &info) != 0) return false;
  described.regular = S_ISREG(info.stx_mode);
  described.owner = info.stx_uid;
  described.links = info.stx_nlink;
  described.identity = identityFrom(info);
  described.size = static_cast<std::int64_t>(info.stx_size);
#else
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  described.regular = S_ISREG(info.st_mode);
  described.owner = info.st_uid;
  described.links = info.st_nlink;
  described.identity = {static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino), 0};
  described.size = static_cast<std::int64_t>(info.st_size);
#endif
  return true;
}

// The host error of an open that failed: a link that is not followed, and a special file that
// could not be opened without blocking (a FIFO nobody reads), are refused like a file one may
// not open.
HostError openError(StationTree& tree, const char* path, int error) {
  struct stat info {};
  if (error == ELOOP && tree.stat(path, info, false) && S_ISLNK(info.st_mode)) {
    return HostError::accessDenied;
  }
  if ((error == ENXIO || error == ENODEV || error == EWOULDBLOCK) && tree.stat(path, info, true) &&
      !S_ISREG(info.st_mode)) {
    return HostError::accessDenied;
  }
  return hostErrorForErrno(error);
}

// Whether an open file may be used: a regular file; with `ownedOnly` the running user's own
// with no other name; and no second name of another user's file, which a hard link made by
// someone who can write the directory would be.
bool usable(const Described& described, bool ownedOnly) {
  if (!described.regular) return false;
  if (ownedOnly) return described.links == 1 && described.owner == geteuid();
  if (described.links <= 1) return true;  // whoever owns it: no need to ask
  return described.owner == geteuid();
}

// Opens a file as every file of a run is opened: never waiting (a FIFO or a device does not
// hold the run in open), used only when `usable`, and reached through a symbolic link at its
// end only when `follow` (and the link's owner is trusted). -1 with `error` set when it cannot
// be used; else the descriptor, with what was looked at of the file in `described`.
int openFile(StationTree& tree, const char* path, int flags, bool follow, bool ownedOnly,
             HostError& error, Described& described) {
  flags |= O_CLOEXEC | O_NONBLOCK;
  int fd = tree.open(path, flags, follow);
  if (fd < 0) {
    int failed = errno;
    error = openError(tree, path, failed);
    errno = failed;
    return -1;
  }
  if (!describe(fd, described) || !usable(described, ownedOnly)) {
    ::close(fd);
    error = HostError::accessDenied;
    errno = EACCES;
    return -1;
  }
  error = HostError::none;
  return fd;
}

}  // namespace

HostError hostErrorForErrno(int error) {
  switch (error) {
    case ENOENT: return HostError::missingFile;
    case ENOTDIR:
    case ELOOP: return HostError::missingDirectory;
    case EACCES:
    case EPERM:
    case EISDIR: return HostError::accessDenied;
    case EROFS: return HostError::writeProtected;
    case ETXTBSY:
    case EAGAIN:
    case EBUSY: return HostError::inUse;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return HostError::diskFull;
    case EMFILE:
    case ENFILE: return HostError::tooManyFiles;
    case EIO: return HostError::mediaError;
    case ENAMETOOLONG: return HostError::badName;
    case ENOMEM: return HostError::outOfMemory;
    case ENXIO:
    case ENODEV: return HostError::deviceUnavailable;
    default: return HostError::deviceError;
  }
}

// pwritev gathers: nothing to join in.
NativeFileSystem::NativeFileSystem() : tree_(std::make_unique<StationTree>()) {}

NativeFileSystem::~NativeFileSystem() = default;

HostError NativeFileSystem::openStation(const std::string& directory) {
  int error = tree_->hold(directory);
  return error == 0 ? HostError::none : hostErrorForErrno(error);
}

HostError NativeFileSystem::open(const HostName& name, FileAccess access, DirectoryNames& names,
                                 std::string& path, OpenedFile& opened) {
  opened = {};
  int flags = openFlags(access);
  bool create = access != FileAccess::read;
  StationTree& tree = *tree_;
  joinPath(path, name.directory, name.leaf);
  HostError error = HostError::none;
  Described described;
  int fd = -1;
  if (create && listedAsMissing(name, names)) {
    // Made at once; when another program made it meanwhile (or took the directory away), it
    // is opened as below.
    fd = openFile(tree, path.c_str(), flags | O_CREAT | O_EXCL, true, false, error, described);
    if (fd < 0 && errno != EEXIST && errno != ENOENT) return error;
    opened.created = fd >= 0;
  }
  if (fd < 0) fd = openFile(tree, path.c_str(), flags, true, false, error, described);
  if (fd < 0 && error != HostError::missingFile && error != HostError::missingDirectory) {
    return error;
  }
  if (fd < 0) {
    std::optional<std::string> directory = resolveDirectory(tree, name.directory, names);
    if (!directory) return HostError::missingDirectory;
    std::string tried = std::move(path);
    path = resolveLeaf(tree, *directory, name.leaf, names);
    // The spelling as given was tried just now; another is looked at before it is used.
    if (!create && (path == tried || (!isRegularFile(tree, path) && !isDirectory(tree, path)))) {
      return HostError::missingFile;
    }
    if (create) {
      fd = openFile(tree, path.c_str(), flags | O_CREAT | O_EXCL, true, false, error, described);
      if (fd < 0 && errno != EEXIST) return error;
      opened.created = fd >= 0;
    }
    if (fd < 0) {
      fd = openFile(tree, path.c_str(), flags | (create ? O_CREAT : 0), true, false, error,
                    described);
    }
    if (fd < 0) return error;
  }
  if (opened.created) names.added(path);
  opened.handle = fd;
  opened.identity = described.identity;
  opened.size = described.size;
  return HostError::none;
}

HostError NativeFileSystem::openPath(const char* path, FileAccess access, bool create,
                                     PathRule pathRule, FileHandle& handle) {
  OpenedFile opened;
  bool looked = false;
  HostError error = openPathLooked(path, access, create, pathRule, opened, looked);
  if (error == HostError::none) handle = opened.handle;
  return error;
}

HostError NativeFileSystem::openPathLooked(const char* path, FileAccess access, bool create,
                                           PathRule pathRule, OpenedFile& opened, bool& looked) {
  opened = {};
  looked = false;
  int flags = openFlags(access) | (create ? O_CREAT : 0);
  bool own = pathRule == PathRule::ownFileOnly;
  HostError error = HostError::none;
  Described described;
  int fd = openFile(*tree_, path, flags, !own, own, error, described);
  if (fd < 0) return error;
  opened.handle = fd;
  opened.identity = described.identity;
  opened.size = described.size;
  looked = true;
  return HostError::none;
}

HostError NativeFileSystem::read(FileHandle handle, std::int64_t offset, char* into,
                                 std::size_t size, std::size_t& got) {
  ssize_t n;
  do {
    n = pread(descriptor(handle), into, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  got = n > 0 ? static_cast<std::size_t>(n) : 0;
  return n < 0 ? hostErrorForErrno(errno) : HostError::none;
}

HostError NativeFileSystem::dataFrom(FileHandle handle, std::int64_t offset, std::int64_t& dataAt) {
  dataAt = offset;
  off_t data = lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_DATA);
  if (data >= 0) {
    dataAt = static_cast<std::int64_t>(data);
  } else if (errno == ENXIO) {
    return size(handle, dataAt);  // a hole up to the end, or `offset` at or past it
  }
  return HostError::none;  // a file system without SEEK_DATA: no holes known
}

HostError NativeFileSystem::holeFrom(FileHandle handle, std::int64_t offset, std::int64_t& holeAt) {
  off_t hole = lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_HOLE);
  holeAt = hole >= 0 ? static_cast<std::int64_t>(hole) : errno == ENXIO ? offset : kNoHole;
  return HostError::none;
}

HostError NativeFileSystem::write(FileHandle handle, std::int64_t offset,
                                  std::span<const std::string_view> pieces, std::size_t& written) {
  constexpr std::size_t kVectors = 8;
  written = 0;
  std::size_t piece = 0;  // the next byte to write is pieces[piece][skip]
  std::size_t skip = 0;
  while (piece < pieces.size()) {
    std::array<iovec, kVectors> vectors{};
    std::size_t count = 0;
    for (std::size_t i = piece; i < pieces.size() && count < kVectors; ++i) {
      std::string_view rest = pieces[i].substr(i == piece ? skip : 0);
      if (!rest.empty()) vectors[count++] = {const_cast<char*>(rest.data()), rest.size()};
    }
    if (count == 0) break;
    auto at = static_cast<off_t>(offset) + static_cast<off_t>(written);
    // One piece goes by pwrite, which the kernel takes a little quicker than a vector.
    ssize_t n = count == 1
                    ? pwrite(descriptor(handle), vectors[0].iov_base, vectors[0].iov_len, at)
                    : pwritev(descriptor(handle), vectors.data(), static_cast<int>(count), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return hostErrorForErrno(errno);
    if (n == 0) return HostError::diskFull;
    auto left = static_cast<std::size_t>(n);
    written += left;
    while (piece < pieces.size() && left >= pieces[piece].size() - skip) {
      left -= pieces[piece].size() - skip;
      ++piece;
      skip = 0;
    }
    skip += left;
  }
  return HostError::none;
}

HostError NativeFileSystem::truncate(FileHandle handle, std::int64_t size) {
  if (ftruncate(descriptor(handle), static_cast<off_t>(size)) != 0) return hostErrorForErrno(errno);
  return HostError::none;
}

// The end found by seeking rather than by fstat: asking for a file's times makes the kernel
// give its next write a finer time stamp, and write the inode again for every append.
HostError NativeFileSystem::size(FileHandle handle, std::int64_t& size) {
  off_t end = lseek(descriptor(handle), 0, SEEK_END);
  if (end < 0) return hostErrorForErrno(errno);
  size = static_cast<std::int64_t>(end);
  return HostError::none;
}

HostError NativeFileSystem::sync(FileHandle handle) {
  if (fsync(descriptor(handle)) != 0) return hostErrorForErrno(errno);
  return HostError::none;
}

HostError NativeFileSystem::identity(FileHandle handle, FileIdentity& identity) {
  Described described;
  if (!describe(descriptor(handle), described)) return hostErrorForErrno(errno);
  identity = described.identity;
  return HostError::none;
}

void NativeFileSystem::close(FileHandle handle) {
  if (handle == lock_.handle) lock_ = {};  // the number may name another file next
  ::close(descriptor(handle));
}

std::vector<std::string> NativeFileSystem::find(const HostName& pattern, DirectoryNames& names) {
  StationTree& tree = *tree_;
  std::optional<std::string> directory = resolveDirectory(tree, pattern.directory, names);
  if (!directory) return {};
  if (!hasWildcards(pattern.leaf)) {
    std::string exact = childPath(*directory, pattern.leaf);
    if (isRegularFile(tree, exact)) return {exact};
    auto match =
        matchIgnoringCase(tree, *directory, pattern.leaf, names, [&](const std::string& path) {
          return path != exact && isRegularFile(tree, path);  // the spelling given was looked at
        });
    if (match) return {*match};
    return {};
  }
  std::vector<std::string> matches =
      listDirectory(tree, *directory, names,
                    [&](std::string_view entry) { return matchesWildcard(pattern.leaf, entry); });
  std::erase_if(matches, [&](const std::string& path) { return !isRegularFile(tree, path); });
  return matches;
}

// The path is looked up as a run follows it (trusted links only); on Linux with the birth time,
// from one statx of the entry unless it is a link.
bool NativeFileSystem::identityOfPath(const std::string& path, FileIdentity& identity) {
#ifdef __linux__
  std::string leaf;
  int at = tree_->parent(path, leaf);
  struct statx described {};
  if (at < 0) return false;
  if (leaf == ".") {  // a directory the tree holds
    if (!tree_->describeHeld(at, kDescribed, described)) return false;
  } else if (statx(at, leaf.c_str(), AT_SYMLINK_NOFOLLOW, kDescribed, &described) != 0) {
    return false;
  }
  if (S_ISLNK(described.stx_mode)) {
    struct stat info {};
    if (!tree_->stat(path, info, true) || statx(at, leaf.c_str(), 0, kDescribed, &described) != 0) {
      return false;
    }
  }
  identity = identityFrom(described);
#else
  struct stat info {};
  if (!tree_->stat(path, info, true)) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), 0};
#endif
  return true;
}

bool NativeFileSystem::directoryIdentityOf(const std::string& path, FileIdentity& identity) {
  bool owned = false;
  int fd = tree_->fileDirectory(path, owned);
  if (fd < 0) return false;
#ifdef __linux__
  if (!owned) {  // a directory the tree holds
    struct statx held {};
    if (!tree_->describeHeld(fd, kDescribed, held)) return false;
    identity = identityFrom(held);
    return true;
  }
#endif
  Described described;
  bool known = describe(fd, described);
  if (owned) ::close(fd);
  if (known) identity = described.identity;
  return known;
}

HostError NativeFileSystem::remove(const std::string& path) {
  std::string leaf;
  int at = tree_->parent(path, leaf);
  if (at < 0 || unlinkat(at, leaf.c_str(), 0) != 0) return hostErrorForErrno(errno);
  return HostError::none;
}

HostError NativeFileSystem::freeSpace(long long& bytes) {
  struct statvfs system {};
  int station = tree_->directory("");
  if (station < 0 || fstatvfs(station, &system) != 0) return hostErrorForErrno(errno);
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  unsigned long long blocks = system.f_bavail;
  unsigned long long size = system.f_frsize != 0 ? system.f_frsize : system.f_bsize;
  bytes = size != 0 && blocks > kMost / size ? std::numeric_limits<long long>::max()
                                             : static_cast<long long>(blocks * size);
  return HostError::none;
}

std::string NativeFileSystem::pathOf(const HostName& name, DirectoryNames& names) {
  if (std::optional<std::string> leaf = listedSpelling(name, names)) {
    return childPath(name.directory, *leaf);
  }
  std::string path = childPath(name.directory, name.leaf);
  struct stat info {};
  if (tree_->stat(path, info, false)) return path;
  std::optional<std::string> directory = resolveDirectory(*tree_, name.directory, names);
  return directory ? resolveLeaf(*tree_, *directory, name.leaf, names) : path;
}

std::string NativeFileSystem::ownPathOf(const HostName& name, DirectoryNames& names) {
  return childPath(directoryOf(name, names), name.leaf);
}

std::string NativeFileSystem::directoryOf(const HostName& name, DirectoryNames& names) {
  return resolveDirectory(*tree_, name.directory, names).value_or(name.directory);
}

HostError NativeFileSystem::rename(const std::string& from, const std::string& to) {
  std::string fromLeaf, toLeaf;
  int fromAt = tree_->parent(from, fromLeaf);
  if (fromAt < 0) return hostErrorForErrno(errno);
  int toAt = tree_->parent(to, toLeaf);
  if (toAt < 0 || renameat(fromAt, fromLeaf.c_str(), toAt, toLeaf.c_str()) != 0) {
    return hostErrorForErrno(errno);
  }
  return HostError::none;
}

HostError NativeFileSystem::syncPath(const std::string& path) {
  if (HostError error = syncFile(*tree_, path); error != HostError::none) return error;
  return syncDirectory(*tree_, parentDirectory(path));
}

HostError NativeFileSystem::syncNamed(FileHandle handle, const std::string& path) {
  if (HostError error = syncDescriptor(descriptor(handle)); error != HostError::none) return error;
  return syncDirectory(*tree_, parentDirectory(path));
}

HostError NativeFileSystem::syncRemoval(const std::string& path) {
  return syncDirectory(*tree_, parentDirectory(path));
}

// The files first, then each directory that names them once.
HostError NativeFileSystem::syncPaths(std::span<const std::string> paths) {
  std::vector<std::string> directories;
  for (const std::string& path : paths) {
    if (HostError error = syncFile(*tree_, path); error != HostError::none) return error;
    std::string directory = parentDirectory(path);
    if (std::find(directories.begin(), directories.end(), directory) == directories.end()) {
      directories.push_back(std::move(directory));
    }
  }
  for (const std::string& directory : directories) {
    if (HostError error = syncDirectory(*tree_, directory); error != HostError::none) {
      return error;
    }
  }
  return HostError::none;
}

}  // namespace tarven
