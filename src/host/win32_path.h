// Paths on Windows hosts, shared by the host files of this platform: host paths are kept as
// UTF-8 and turned into UTF-16 for each call; DOS names are spelt the Windows way.
#pragma once

#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "host/dos_name.h"

namespace tarven {

// A UTF-8 host path as UTF-16 for one call. A path of the usual length is converted in place,
// with no memory taken, so that the append journal can be written out and removed when memory
// has run out.
class WidePath {
 public:
  explicit WidePath(std::string_view utf8) : WidePath(std::wstring_view(), utf8) {}

  // `utf8` in the directory `station` (its full path ending in a backslash, or empty for the
  // current directory) when it is a relative path.
  WidePath(std::wstring_view station, std::string_view utf8) {
    if (onDriveOf(station, utf8)) {
      utf8.remove_prefix(2);  // "C:NAME" on the station's drive: in the station, as under DOS
    } else if (isAbsolute(utf8)) {
      station = {};
    }
    int size = static_cast<int>(utf8.size());
    int units = size == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::size_t total = station.size() + static_cast<std::size_t>(units);
    wchar_t* into = inPlace_.data();
    if (total >= inPlace_.size()) {
      long_.resize(total + 1);
      into = long_.data();
    }
    std::copy(station.begin(), station.end(), into);
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, into + station.size(), units);
    into[total] = L'\0';
    text_ = into;
  }

  // Whether `path` is "C:NAME", relative to the current directory of the drive the station is
  // on, which is the station while a run holds it.
  static bool onDriveOf(std::wstring_view station, std::string_view path) {
    if (station.size() < 2 || station[1] != L':' || path.size() < 2 || path[1] != ':') return false;
    if (path.size() > 2 && (path[2] == '\\' || path[2] == '/')) return false;
    auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
    return upper(static_cast<unsigned>(station[0])) ==
           upper(static_cast<unsigned char>(path[0]));
  }

  // Whether a path names its place without the current directory: "\\server", "\\dir",
  // "C:\dir" (and "C:dir", the drive's own current directory).
  static bool isAbsolute(std::string_view path) {
    return path.starts_with('\\') || path.starts_with('/') || (path.size() >= 2 && path[1] == ':');
  }
  WidePath(const WidePath&) = delete;
  WidePath& operator=(const WidePath&) = delete;

  const wchar_t* c_str() const { return text_; }

 private:
  std::array<wchar_t, MAX_PATH> inPlace_;
  std::wstring long_;
  const wchar_t* text_ = nullptr;
};

std::string utf8Path(std::wstring_view wide);

// The directory of a checked DOS name in Windows spelling: "C:", "C:\\BBS", "DATA\\MSG" or "".
std::wstring directoryPath(const HostName& name);

// `leaf` in `directory` ("" for the current directory).
std::wstring childPath(const std::wstring& directory, std::wstring_view leaf);

// The station a Windows host holds: the station directory's full path, and the directory
// itself held open (shared for reading and writing, not for deleting) so that it can be neither
// removed nor renamed while the run lasts. Relative host paths are made full in it (WidePath).
class StationTree {
 public:
  StationTree() = default;
  ~StationTree() { release(); }
  StationTree(const StationTree&) = delete;
  StationTree& operator=(const StationTree&) = delete;

  // Holds `station`; what was held before is let go. The Win32 error, or 0.
  DWORD hold(const std::string& station);

  // The full path of the station ending in a backslash; empty for the current directory.
  const std::wstring& prefix() const { return prefix_; }

  // A host path as the host takes it.
  WidePath wide(std::string_view path) const { return WidePath(prefix_, path); }

 private:
  void release();

  std::wstring prefix_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace tarven
