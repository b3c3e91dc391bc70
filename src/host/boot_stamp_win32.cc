// The boot stamp on Windows: the time the host was started, in seconds since 1601, worked
// out from the clock and the time since the start.
#include "host/boot_stamp.h"

#include <windows.h>

namespace tarven {

namespace {
// The clock and the time since the start are read a moment apart, and the clock may be set
// meanwhile by a second or so: stamps this close name the same boot.
constexpr std::uint64_t kSlack = 2;
}  // namespace

std::uint64_t readBootStamp() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  std::uint64_t ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  std::uint64_t seconds = ticks / 10000000ULL;
  std::uint64_t up = GetTickCount64() / 1000ULL;
  return seconds > up ? seconds - up : 0;
}

bool sameBoot(std::uint64_t recorded, std::uint64_t current) {
  if (current == 0 || recorded == 0) return false;
  std::uint64_t apart = recorded > current ? recorded - current : current - recorded;
  return apart <= kSlack;
}

}  // namespace tarven
