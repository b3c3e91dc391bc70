// How much memory the process may still take from the host.
#pragma once

namespace tarven {

// The bytes still available to this process: the least of the memory the system has available
// and the headroom under each limit set for the process (on POSIX the cgroup's, the address
// space's and the data segment's; on Windows the memory limit of its job object).
long long readFreeMemory();

}  // namespace tarven
