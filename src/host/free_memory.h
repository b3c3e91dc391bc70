// How much memory the process may still take from the host.
#pragma once

#include <array>

namespace tarven {

// The free-memory figures of one run, one probe for each figure shown. The limits set for the
// process, which the run does not change, are read at the first probe; what is used under them
// and what the system has free are read at every probe.
class FreeMemoryProbe {
 public:
  // The bytes still available to this process: the least of the memory the system has free
  // (on Linux the kernel's free memory, not counting the caches it could give back; on Windows
  // the available physical memory) and the headroom under each limit set for the process (on
  // POSIX the cgroup's, the address space's and the data segment's; on Windows the memory limit
  // of its job object).
  long long read();

 private:
  bool probed_ = false;
  std::array<long long, 3> limits_{};  // the limits set for the process, as the host has them
};

// One probe that keeps nothing: every source read.
long long readFreeMemory();

}  // namespace tarven
