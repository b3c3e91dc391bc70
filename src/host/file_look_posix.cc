// Looking at files on POSIX hosts: stat(2), access(2) and a directory opened read-only.
#include "host/file_look.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/host_file.h"
#include "host/posix_stat.h"

namespace tarven {

namespace {

// The host path of the directory `name` lies in, matched as when the file is opened, into
// `path`; `path` stays empty when there is no such directory.
HostError directoryOf(const HostName& name, std::string& path) {
  path.clear();
  if (name.directory.empty()) {
    path = ".";
    return HostError::none;
  }
  if (isDirectory(name.directory)) {  // spelt as it is on disk: the common case
    path = name.directory;
    return HostError::none;
  }
  HostName directory;
  if (HostError error = mapDosName(name.directory, NameUse::open, directory);
      error != HostError::none) {
    return error;
  }
  DirectoryNames names;
  std::string found = hostPathOf(directory, names);
  if (isDirectory(found)) path = found;
  return HostError::none;
}

}  // namespace

HostError lookAtFile(const HostName& name, FileLook& look) {
  look = FileLook{};
  NativeFileSystem host;
  DirectoryNames names;
  std::string directory;
  if (HostError error = directoryOf(name, directory); error != HostError::none) return error;
  if (directory.empty()) return HostError::none;
  look.directoryExists = true;
  look.directoryWritable = access(directory.c_str(), W_OK | X_OK) == 0;
  struct stat link {};
  std::string path = hostPathOf(name, names);
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != geteuid()) {
    look.foreignLink = true;
    look.danglingLink = stat(path.c_str(), &link) != 0;
  }
  std::vector<std::string> found = host.find(name, names);
  struct stat info {};
  if (found.empty()) {
    std::string spelt = directory == "/" ? "/" + name.leaf : directory + "/" + name.leaf;
    look.inTheWay = stat(spelt.c_str(), &info) == 0;  // a directory, say, spelt as the name
    return HostError::none;
  }
  if (stat(found.front().c_str(), &info) != 0) return HostError::none;  // gone meanwhile
  look.exists = true;
  look.size = static_cast<long long>(info.st_size);
  look.writable = access(found.front().c_str(), W_OK) == 0;
  return HostError::none;
}

}  // namespace tarven
