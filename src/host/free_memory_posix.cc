// Free memory as a Linux host sees it: the kernel's free memory, the process limits and the
// cgroup. The free memory is one sysinfo call; the limits are read once a run, each file with
// one open, one read and one close into a buffer on the stack, and the process's own sizes only
// under a limit that needs them. /proc/meminfo, whose "available" figure counts the caches the
// kernel could give back, is not read: making its text costs a one-message run about a
// twentieth of its time.
#include "host/free_memory.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace tarven {

namespace {

constexpr long long kUnlimited = std::numeric_limits<long long>::max();

// The start of the file at `path` (up to the buffer's size), or "" when it cannot be read.
template <std::size_t Size>
std::string_view readStart(const char* path, std::array<char, Size>& buffer) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  return got > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(got)) : "";
}

// The decimal number after any blanks at the start of `text`, or -1.
long long leadingNumber(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return -1;
  long long value = -1;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  return error == std::errc() && value >= 0 ? value : -1;
}

// A "Key:  value kB" line of a /proc file's text, in bytes, or -1. A line the text cuts off
// (it has no line end) is not taken.
long long procField(std::string_view text, std::string_view key) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) {
      long long kib = leadingNumber(line.substr(key.size()));
      return kib < 0 || kib > kUnlimited / 1024 ? -1 : kib * 1024;
    }
    at = end + 1;
  }
  return -1;
}

// The soft limit on `resource`, or kUnlimited.
long long softLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<long long>(std::min(limit.rlim_cur, static_cast<rlim_t>(kUnlimited)));
}

long long headroom(long long limit, long long used) {
  if (limit == kUnlimited || used < 0) return kUnlimited;
  return std::max(0LL, limit - used);
}

long long cgroupLimit() {
  std::array<char, 64> buffer{};
  long long limit = leadingNumber(readStart("/sys/fs/cgroup/memory.max", buffer));  // "max": -1
  return limit < 0 ? kUnlimited : limit;
}

long long cgroupHeadroom(long long limit) {
  if (limit == kUnlimited) return kUnlimited;
  std::array<char, 64> buffer{};
  return headroom(limit, leadingNumber(readStart("/sys/fs/cgroup/memory.current", buffer)));
}

// The headroom under the address-space and data-segment limits; the process's sizes are read
// only when one of them is set.
long long processHeadroom(long long addressSpace, long long data) {
  if (addressSpace == kUnlimited && data == kUnlimited) return kUnlimited;
  std::array<char, 16384> buffer{};  // room for a long Groups line before the sizes
  std::string_view status = readStart("/proc/self/status", buffer);
  return std::min(headroom(addressSpace, procField(status, "VmSize:")),
                  headroom(data, procField(status, "VmData:")));
}

// The memory the kernel has free, or kUnlimited when it cannot be told.
long long systemFreeMemory() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return kUnlimited;
  auto unit = static_cast<long long>(info.mem_unit == 0 ? 1 : info.mem_unit);
  auto free = static_cast<long long>(info.freeram);
  return free > kUnlimited / unit ? kUnlimited : free * unit;
}

}  // namespace

long long FreeMemoryProbe::read() {
  if (!probed_) {
    probed_ = true;
    limits_ = {cgroupLimit(), softLimit(RLIMIT_AS), softLimit(RLIMIT_DATA)};
  }
  return std::min(
      {systemFreeMemory(), cgroupHeadroom(limits_[0]), processHeadroom(limits_[1], limits_[2])});
}

long long readFreeMemory() { return FreeMemoryProbe().read(); }

}  // namespace tarven
