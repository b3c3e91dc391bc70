// What a host path names, looked at without opening it: nothing, an ordinary file, or
// something else (a directory, a device, a FIFO, a socket). Links are followed. One
// implementation per platform (path_kind_posix.cc) stands behind this header.
#pragma once

#include <string>

namespace tarven {

enum class PathKind { missing, regularFile, other };

PathKind kindOfPath(const std::string& path);

}  // namespace tarven
