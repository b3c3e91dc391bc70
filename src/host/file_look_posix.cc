// Looking at files on POSIX hosts: fstatat(2) and faccessat(2) from the held station.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "host/station_tree_posix.h"

namespace tarven {

namespace {

// The host path of the directory `name` lies in, matched as when the file is opened, into
// `path`; `path` stays empty when there is no such directory.
HostError lookedUpDirectory(HostFileSystem& files, StationTree& tree, const HostName& name,
                      std::string& path) {
  path.clear();
  struct stat info {};
  if (name.directory.empty() || (tree.stat(name.directory, info, true) && S_ISDIR(info.st_mode))) {
    path = name.directory;  // spelt as it is on disk: the common case
    return HostError::none;
  }
  HostName directory;
  if (HostError error = mapDosName(name.directory, NameUse::open, directory);
      error != HostError::none) {
    return error;
  }
  DirectoryNames names;
  std::string found = files.pathOf(directory, names);
  if (tree.stat(found, info, true) && S_ISDIR(info.st_mode)) path = found.empty() ? "." : found;
  return HostError::none;
}

// Whether the real user may `mode` the entry `leaf` of the held directory `at`.
bool accessible(int at, const char* leaf, int mode) { return faccessat(at, leaf, mode, 0) == 0; }

}  // namespace

HostError NativeFileSystem::look(const HostName& name, FileLook& look) {
  look = FileLook{};
  StationTree& tree = *tree_;
  DirectoryNames names;
  std::string directory;
  if (HostError error = lookedUpDirectory(*this, tree, name, directory); error != HostError::none) {
    return error;
  }
  if (directory.empty() && !name.directory.empty()) {
    struct stat info {};
    look.foreignLinkOnTheWay = !tree.stat(name.directory, info, true) && errno == EACCES;
    return HostError::none;
  }
  int at = tree.directory(directory);
  if (at < 0) {
    look.foreignLinkOnTheWay = errno == EACCES;
    return HostError::none;
  }
  look.directoryExists = true;
  look.directoryWritable = accessible(at, ".", W_OK | X_OK);
  std::string path = pathOf(name, names);
  struct stat link {};
  if (tree.stat(path, link, false) && S_ISLNK(link.st_mode) && !trustedLinkOwner(link.st_uid)) {
    look.foreignLink = true;
    // Only looked through, to say whether it leads anywhere; a run does not follow it.
    std::string leaf;
    int within = tree.parent(path, leaf);
    struct stat target {};
    look.danglingLink = within >= 0 && fstatat(within, leaf.c_str(), &target, 0) != 0;
  }
  std::vector<std::string> found = find(name, names);
  struct stat info {};
  if (found.empty()) {
    std::string spelt = directory == "/" ? "/" + name.leaf
                        : directory.empty() || directory == "."
                            ? name.leaf
                            : directory + "/" + name.leaf;
    look.inTheWay = tree.stat(spelt, info, true);  // a directory, say, spelt as the name
    return HostError::none;
  }
  std::string leaf;
  int within = tree.parent(found.front(), leaf);
  if (within < 0 || !tree.stat(found.front(), info, true)) return HostError::none;  // gone
  look.exists = true;
  look.size = static_cast<long long>(info.st_size);
  look.writable = accessible(within, leaf.c_str(), W_OK);
  look.foreignHardLink = info.st_nlink > 1 && info.st_uid != geteuid();
  return HostError::none;
}

}  // namespace tarven
