// Paths on Windows hosts, shared by the host files of this platform: host paths are kept as
// UTF-8 and turned into UTF-16 for each call; DOS names are spelt the Windows way.
#pragma once

#include <windows.h>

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
  explicit WidePath(std::string_view utf8) {
    int size = static_cast<int>(utf8.size());
    int units = size == 0 ? 0 : MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    wchar_t* into = inPlace_.data();
    if (static_cast<std::size_t>(units) >= inPlace_.size()) {
      long_.resize(static_cast<std::size_t>(units) + 1);
      into = long_.data();
    }
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, into, units);
    into[units] = L'\0';
    text_ = into;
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

}  // namespace tarven
