// How much memory the process may still take from the host.
#pragma once

#include <array>

namespace tarven {

// The free-memory figures of one run, one probe for each figure shown. The first probe reads
// every source the host has. A later one takes from it what the run cannot have changed (the
// limits set for the process) and what is costly to read: the memory the system has available
// is then the first probe's, moved by as much as the system's free memory, a cheap figure, has
// moved since. The usage under a limit is read afresh each time.
class FreeMemoryProbe {
 public:
  // The bytes still available to this process: the least of the memory the system has
  // available and the headroom under each limit set for the process (on POSIX the cgroup's,
  // the address space's and the data segment's; on Windows the memory limit of its job object).
  long long read();

 private:
  bool probed_ = false;
  long long available_ = 0;            // the system's available memory at the first probe
  long long free_ = 0;                 // the system's free memory then; -1 when unknown
  std::array<long long, 3> limits_{};  // the limits set for the process, as the host has them
};

// One probe that keeps nothing: every source read.
long long readFreeMemory();

}  // namespace tarven
