// Texts of the failure codes.
#include "text/failure_code.h"

namespace tarven {

// Throws the code by value as a `Failure`, which `failureIn` turns back into a plain code for
// callers that want a result instead of an exception.
void raise(FailureCode code) { throw Failure{code}; }

std::string_view failureText(FailureCode code) {
  // There is no default label, so a compiler that checks switches over enums can point out a new
  // code without a text. The views refer to string literals and stay valid for the whole run.
  switch (code) {
    case FailureCode::illegalFunctionCall: return "Illegal function call";
    case FailureCode::outOfMemory: return "Out of memory";
    case FailureCode::outOfStringSpace: return "Out of string space";
    case FailureCode::badFileNameOrNumber: return "Bad file name or number";
    case FailureCode::fileNotFound: return "File not found";
    case FailureCode::badFileMode: return "Bad file mode";
    case FailureCode::fileAlreadyOpen: return "File already open";
    case FailureCode::deviceIoError: return "Device I/O error";
    case FailureCode::diskFull: return "Disk full";
    case FailureCode::inputPastEnd: return "Input past end of file";
    case FailureCode::badFileName: return "Bad file name";
    case FailureCode::tooManyFiles: return "Too many files";
    case FailureCode::deviceUnavailable: return "Device unavailable";
    case FailureCode::permissionDenied: return "Permission denied";
    case FailureCode::diskNotReady: return "Disk not ready";
    case FailureCode::diskMediaError: return "Disk-media error";
    case FailureCode::pathFileAccessError: return "Path/File access error";
    case FailureCode::pathNotFound: return "Path not found";
  }
  // Reached only by a value outside the enumerators, such as 99 cast to `FailureCode`.
  return "Unprintable error";
}

}  // namespace tarven
