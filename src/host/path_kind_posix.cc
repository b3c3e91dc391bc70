// What a host path names, on POSIX hosts: stat(2).
#include "host/path_kind.h"

#include <sys/stat.h>

#include <cerrno>

namespace tarven {

PathKind kindOfPath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathKind::missing : PathKind::other;
  }
  return S_ISREG(info.st_mode) ? PathKind::regularFile : PathKind::other;
}

}  // namespace tarven
