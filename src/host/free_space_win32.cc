// Free space of the station's file system on Windows hosts.
#include "host/free_space.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "host/win32_error.h"

namespace tarven {

HostError freeSpaceOfStation(long long& bytes) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(L".", &available, nullptr, nullptr)) {
    return hostErrorForWin32(GetLastError());
  }
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  bytes = static_cast<long long>(std::min<unsigned long long>(available.QuadPart, kMost));
  return HostError::none;
}

}  // namespace tarven
