// Which boot of the host a run belongs to. A progress record that was not flushed to disk is
// believed only within the boot that wrote it: after a power cut the page cache may have lost
// what the record claims.
#pragma once

#include <cstdint>

namespace tarven {

// A stamp of the current boot; 0 when the host cannot tell (then no boot is the same).
// POSIX: the kernel's boot id; Windows: the boot time in seconds.
std::uint64_t readBootStamp();

// Whether two stamps name the same boot.
bool sameBoot(std::uint64_t recorded, std::uint64_t current);

}  // namespace tarven
