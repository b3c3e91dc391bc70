// Free memory as a Linux host sees it: /proc, the process limits and the cgroup.
#include "host/free_memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace tarven {

namespace {

constexpr long long kUnlimited = std::numeric_limits<long long>::max();

long long firstNumberIn(const std::string& path) {
  std::ifstream in(path);
  long long value = -1;
  if (!(in >> value)) return -1;
  return value;
}

// A "Key:  value kB" field of a /proc file, in bytes, or -1.
long long procField(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    long long kib = -1;
    fields >> kib;
    return kib < 0 ? -1 : kib * 1024;
  }
  return -1;
}

long long limitHeadroom(int resource, long long used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  if (used < 0) return kUnlimited;
  return std::max(0LL, static_cast<long long>(limit.rlim_cur) - used);
}

long long cgroupHeadroom() {
  long long limit = firstNumberIn("/sys/fs/cgroup/memory.max");  // "max" reads as -1
  long long current = firstNumberIn("/sys/fs/cgroup/memory.current");
  if (limit < 0 || current < 0) return kUnlimited;
  return std::max(0LL, limit - current);
}

}  // namespace

long long readFreeMemory() {
  long long available = procField("/proc/meminfo", "MemAvailable:");
  if (available < 0) available = kUnlimited;
  long long free = std::min(available, cgroupHeadroom());
  free = std::min(free, limitHeadroom(RLIMIT_AS, procField("/proc/self/status", "VmSize:")));
  free = std::min(free, limitHeadroom(RLIMIT_DATA, procField("/proc/self/status", "VmData:")));
  return free;
}

}  // namespace tarven
