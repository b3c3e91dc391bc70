// The table from host errors to failure codes.
#include "text/host_failure.h"

namespace tarven {

FailureCode failureCodeFor(HostError error) {
  switch (error) {
    // Leaves the switch and so comes out as code 57; `raiseOnError` filters this value out before
    // calling.
    case HostError::none: break;
    case HostError::emptyName: return FailureCode::badFileNameOrNumber;
    case HostError::badName: return FailureCode::badFileName;
    case HostError::missingFile: return FailureCode::fileNotFound;
    case HostError::missingDirectory: return FailureCode::pathNotFound;
    case HostError::accessDenied: return FailureCode::pathFileAccessError;
    // Both give 70, while `accessDenied` above gives 75, so the operator sees different numbers
    // for them.
    case HostError::writeProtected:
    case HostError::inUse: return FailureCode::permissionDenied;
    case HostError::diskFull: return FailureCode::diskFull;
    case HostError::tooManyFiles: return FailureCode::tooManyFiles;
    case HostError::mediaError: return FailureCode::diskMediaError;
    case HostError::deviceUnavailable: return FailureCode::deviceUnavailable;
    case HostError::notReady: return FailureCode::diskNotReady;
    case HostError::outOfMemory: return FailureCode::outOfMemory;
    // A failed channel write does not arrive here with this value: `writeError` has already turned
    // it into `diskFull`, giving 61.
    case HostError::deviceError: return FailureCode::deviceIoError;
  }
  return FailureCode::deviceIoError;
}

}  // namespace tarven
