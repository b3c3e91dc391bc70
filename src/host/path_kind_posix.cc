// What a host path names, on POSIX hosts: stat from the held station, a link followed only as
// a run follows it.
#include <sys/stat.h>

#include <cerrno>

#include "host/host_file.h"
#include "host/station_tree_posix.h"

namespace tarven {

PathKind NativeFileSystem::kind(const std::string& path) {
  struct stat info {};
  if (!tree_->stat(path, info, true)) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
  }
  return S_ISREG(info.st_mode) ? PathKind::regularFile : PathKind::other;
}

}  // namespace tarven
