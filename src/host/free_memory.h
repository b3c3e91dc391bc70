// How much memory the process may still take from the host.
#pragma once

namespace tarven {

// The bytes still available to this process: the least of the cgroup limit's headroom, the
// address-space and data-segment limits' headroom, and the memory the system has available.
long long readFreeMemory();

}  // namespace tarven
