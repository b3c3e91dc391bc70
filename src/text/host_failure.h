// Host errors as failure codes: the one place where the host layer's kinds of error become
// the codes a run reports.
#pragma once

#include "host/host_error.h"
#include "text/failure_code.h"

namespace tarven {

// The failure code for a host error (none has no code and must not be asked for).
FailureCode failureCodeFor(HostError error);

// Raises the failure code for `error` unless it is none.
inline void raiseOnError(HostError error) {
  if (error != HostError::none) raise(failureCodeFor(error));
}

}  // namespace tarven
