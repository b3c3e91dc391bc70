// What a host path names, looked at without opening it: nothing, an ordinary file, or
// something else (a directory, a device, a FIFO, a socket, another user's link). Asked of the
// run's file system (HostFileSystem::kind); one implementation per platform
// (path_kind_posix.cc).
#pragma once

namespace tarven {

enum class PathKind { missing, regularFile, other };

}  // namespace tarven
