// Case-insensitive lookup of DOS names and the host calls behind the text layer.
#include "host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include "host/dos_name.h"

namespace tarven {

namespace {

// stat follows symbolic links, so a link to a directory passes here as a directory; a path that
// cannot be examined counts as none.
bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An empty directory means the current one and adds no prefix, so "DATA" stays "DATA" rather than
// becoming "/DATA".
std::string childPath(const std::string& directory, std::string_view name) {
  if (directory.empty() || directory == ".") return std::string(name);
  if (directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}

// The entries of `directory` whose names pass `accept`, in directory order.
template <typename Accept>
std::vector<std::string> listDirectory(const std::string& directory, Accept accept) {
  std::vector<std::string> found;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  // A directory that cannot be opened looks like an empty one: callers get no match, not an error.
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (accept(name)) found.push_back(childPath(directory, name));
  }
  closedir(dir);
  return found;
}

// The entry of `directory` spelled like `name` up to case, for which `want` holds; the
// alphabetically first when several qualify.
template <typename Want>
std::optional<std::string> matchIgnoringCase(const std::string& directory, std::string_view name,
                                             Want want) {
  std::optional<std::string> best;
  for (const std::string& path : listDirectory(
           directory, [&](std::string_view entry) { return equalsIgnoringCase(entry, name); })) {
    // Directory order is arbitrary, so the smallest path is kept to make the choice repeatable:
    // with both "Msg.txt" and "MSG.TXT" present, "MSG.TXT" wins, as capitals sort first.
    if (want(path) && (!best || path < *best)) best = path;
  }
  return best;
}

// The host path of a DOS directory, each component matched up to case; nothing when one of
// them is missing.
std::optional<std::string> resolveDirectory(const std::string& directory) {
  // The spelling as given is tried whole before any component is walked. An empty result is still
  // a success and stands for the current directory; only nullopt means missing.
  if (directory.empty() || isDirectory(directory)) return directory;
  std::string resolved = directory.front() == '/' ? "/" : "";
  std::size_t start = resolved.size();
  // For "DATA/MSG" (8 characters) the components end at 4 and 8; start then becomes 9 and the loop
  // stops. Each component is looked up below the part already resolved, so earlier ones carry
  // their spelling on disk.
  while (start <= directory.size()) {
    std::size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    std::string component = directory.substr(start, end - start);
    std::string exact = childPath(resolved, component);
    if (isDirectory(exact)) {
      resolved = exact;
    } else if (auto match = matchIgnoringCase(resolved, component, isDirectory)) {
      resolved = *match;
    } else {
      return std::nullopt;
    }
    start = end + 1;
  }
  return resolved;
}

// Entries of every kind match here, directories included; the caller decides what to do with them.
// With no match the name keeps its given spelling, ready for creation.
std::string resolveLeaf(const std::string& directory, const std::string& leaf) {
  auto match = matchIgnoringCase(directory, leaf, [](const std::string&) { return true; });
  return match ? *match : childPath(directory, leaf);
}

int openOrRaise(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) raise(codeForErrno(errno));
  return fd;
}

// fsync of one file or directory; a missing one or one that cannot be synced by its nature
// (a device, a read-only mount) is passed over.
void syncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  int synced = fsync(fd);
  // Saved at once, since close may overwrite errno.
  int error = errno;
  close(fd);
  if (synced != 0 && error != EINVAL && error != EROFS) raise(codeForErrno(error));
}

// "DATA/MSG.TXT" gives "DATA", "/MSG.TXT" gives "/", and a bare "MSG.TXT" gives ".", so the result
// can always be opened as a directory.
std::string parentDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The checked host spelling of a name being opened. A run opens the same few names for every
// message, so the last few mappings are kept (the mapping depends on the name alone).
const HostName& mappedForOpening(std::string_view dosName) {
  struct Mapping {
    std::string dosName;
    HostName name;
  };
  // Slots are replaced in rotation: the fifth distinct name takes the first slot again. The
  // returned reference therefore holds only until a later miss reuses its slot.
  static std::array<Mapping, 4> recent;
  static std::size_t next = 0;
  for (const Mapping& mapping : recent) {
    // Unused slots have an empty dosName; without this test an empty name would match one and
    // bypass mapDosName.
    if (!mapping.dosName.empty() && mapping.dosName == dosName) return mapping.name;
  }
  Mapping& slot = recent[next];
  next = (next + 1) % recent.size();
  // The key is set after the mapping, so if mapDosName throws, the slot still holds its old,
  // matching pair.
  slot.name = mapDosName(dosName, NameUse::open);
  slot.dosName = dosName;
  return slot.name;
}

}  // namespace

// ENOENT always reads as a missing file here; openDosFile raises pathNotFound itself once it knows
// that the directory is what is missing.
FailureCode codeForErrno(int error) {
  switch (error) {
    case ENOENT: return FailureCode::fileNotFound;
    case ENOTDIR:
    case ELOOP: return FailureCode::pathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return FailureCode::pathFileAccessError;
    case EROFS:
    case ETXTBSY:
    case EAGAIN:
    case EBUSY: return FailureCode::permissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FailureCode::diskFull;
    case EMFILE:
    case ENFILE: return FailureCode::tooManyFiles;
    case EIO: return FailureCode::diskMediaError;
    case ENAMETOOLONG: return FailureCode::badFileName;
    case ENOMEM: return FailureCode::outOfMemory;
    case ENXIO:
    case ENODEV: return FailureCode::deviceUnavailable;
    default: return FailureCode::deviceIoError;
  }
}

int openDosFile(std::string_view dosName, int flags, std::string& hostPath, bool* created) {
  if (created != nullptr) *created = false;
  const HostName& name = mappedForOpening(dosName);
  hostPath = childPath(name.directory, name.leaf);
  // O_CREAT is withheld on this first try; otherwise opening "LOG.TXT" would create a second file
  // beside an existing "log.txt".
  int fd = open(hostPath.c_str(), (flags & ~O_CREAT) | O_CLOEXEC);
  if (fd >= 0) return fd;
  if (errno != ENOENT && errno != ENOTDIR) raise(codeForErrno(errno));
  std::optional<std::string> directory = resolveDirectory(name.directory);
  if (!directory) raise(FailureCode::pathNotFound);
  hostPath = resolveLeaf(*directory, name.leaf);
  // A directory is let through so that open itself reports the error that fits it.
  if ((flags & O_CREAT) == 0 && !isRegularFile(hostPath) && !isDirectory(hostPath)) {
    raise(FailureCode::fileNotFound);
  }
  if ((flags & O_CREAT) != 0) {
    // O_EXCL makes success proof that this call made the file, which is what `created` reports.
    // EEXIST means that the lookup found an entry or that another process just made one, and the
    // plain open below takes it.
    fd = open(hostPath.c_str(), flags | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (created != nullptr) *created = true;
      return fd;
    }
    if (errno != EEXIST) raise(codeForErrno(errno));
  }
  return openOrRaise(hostPath, flags);
}

std::vector<std::string> findDosFiles(std::string_view dosName) {
  HostName name = mapDosName(dosName, NameUse::search);
  std::optional<std::string> directory = resolveDirectory(name.directory);
  if (!directory) return {};
  if (!hasWildcards(name.leaf)) {
    std::string exact = childPath(*directory, name.leaf);
    if (isRegularFile(exact)) return {exact};
    // Also reached when the exact spelling belongs to a directory: a regular file differing only
    // in case can still match.
    auto match = matchIgnoringCase(*directory, name.leaf, isRegularFile);
    if (match) return {*match};
    return {};
  }
  std::vector<std::string> matches = listDirectory(
      *directory, [&](std::string_view entry) { return matchesWildcard(name.leaf, entry); });
  // Types are checked only for names that matched, sparing a stat for each other entry. The result
  // keeps directory order, unsorted.
  std::erase_if(matches, [](const std::string& path) { return !isRegularFile(path); });
  return matches;
}

void removeHostFile(const std::string& hostPath) {
  if (unlink(hostPath.c_str()) != 0) raise(codeForErrno(errno));
}

// The file goes first, then its directory, because on POSIX systems syncing a file need not make
// its directory entry durable. If the first sync raises, the directory is not synced.
void syncHostFile(const std::string& hostPath) {
  syncPath(hostPath);
  syncPath(parentDirectory(hostPath));
}

}  // namespace tarven
