// Free space of the station's file system on POSIX hosts.
#include "host/free_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "host/posix_error.h"

namespace tarven {

// Asks statvfs about the current directory and turns its block count into bytes; when the call
// fails, `bytes` keeps its old value.
HostError freeSpaceOfStation(long long& bytes) {
  struct statvfs system {};
  if (statvfs(".", &system) != 0) return hostErrorForErrno(errno);
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  unsigned long long blocks = system.f_bavail;
  unsigned long long size = system.f_frsize != 0 ? system.f_frsize : system.f_bsize;
  // Dividing first avoids a wrapped product: with 4096-byte units, 2^51 blocks or more give the
  // largest long long.
  bytes = size != 0 && blocks > kMost / size ? std::numeric_limits<long long>::max()
                                             : static_cast<long long>(blocks * size);
  return HostError::none;
}

}  // namespace tarven
