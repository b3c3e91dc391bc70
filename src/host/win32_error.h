// Win32 error codes as host errors: the Windows host's one table of them.
#pragma once

#include <cstdint>

#include "host/host_error.h"

namespace tarven {

// The kind of host error a Win32 error code (GetLastError) stands for; deviceError for any
// code not listed.
HostError hostErrorForWin32(std::uint32_t error);

}  // namespace tarven
