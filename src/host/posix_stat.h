// What stat(2) says a POSIX path names, for the POSIX host's files and looks.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tarven {

inline bool isDirectory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

inline bool isRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace tarven
