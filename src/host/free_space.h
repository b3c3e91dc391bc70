// How much the running user may still write on the file system of the station directory (the
// current directory), for the station check to weigh against what a batch needs.
//
// POSIX hosts: statvfs(2), the blocks available to unprivileged users times the fragment size.
// Windows hosts: GetDiskFreeSpaceEx, the bytes available to the caller (quotas counted).
#pragma once

#include "host/host_error.h"

namespace tarven {

// The bytes free for the running user on the station's file system.
HostError freeSpaceOfStation(long long& bytes);

}  // namespace tarven
