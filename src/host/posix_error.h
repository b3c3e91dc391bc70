// errno values as host errors: the POSIX host's one table of them.
#pragma once

#include "host/host_error.h"

namespace tarven {

// The kind of host error an errno value stands for; deviceError for any value not listed.
HostError hostErrorForErrno(int error);

}  // namespace tarven
