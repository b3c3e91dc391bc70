// Failure codes: how every file, text and memory failure of a run is named.
//
// Operations of the text layer raise a `Failure` carrying one of these codes; whichever
// response is armed at that moment catches it. The numbers matter outside the program: the
// failure response prints them, and operators look them up.
#pragma once

#include <optional>
#include <string_view>

namespace tarven {

enum class FailureCode : int {
  illegalFunctionCall = 5,
  outOfMemory = 7,
  outOfStringSpace = 14,
  badFileNameOrNumber = 52,
  fileNotFound = 53,
  badFileMode = 54,
  fileAlreadyOpen = 55,
  deviceIoError = 57,
  diskFull = 61,
  inputPastEnd = 62,
  badFileName = 64,
  tooManyFiles = 67,
  deviceUnavailable = 68,
  permissionDenied = 70,
  diskNotReady = 71,
  diskMediaError = 72,
  pathFileAccessError = 75,
  pathNotFound = 76,
};

// Every code, in order.
inline constexpr FailureCode kFailureCodes[] = {
    FailureCode::illegalFunctionCall,
    FailureCode::outOfMemory,
    FailureCode::outOfStringSpace,
    FailureCode::badFileNameOrNumber,
    FailureCode::fileNotFound,
    FailureCode::badFileMode,
    FailureCode::fileAlreadyOpen,
    FailureCode::deviceIoError,
    FailureCode::diskFull,
    FailureCode::inputPastEnd,
    FailureCode::badFileName,
    FailureCode::tooManyFiles,
    FailureCode::deviceUnavailable,
    FailureCode::permissionDenied,
    FailureCode::diskNotReady,
    FailureCode::diskMediaError,
    FailureCode::pathFileAccessError,
    FailureCode::pathNotFound,
};

// What is thrown when an operation fails. Never caught except by an armed response.
struct Failure {
  FailureCode code;
};

[[noreturn]] void raise(FailureCode code);

// The failure's own text, for instance "Disk full" for 61.
std::string_view failureText(FailureCode code);

inline int codeNumber(FailureCode code) { return static_cast<int>(code); }

// Runs `body`; the failure it raised, if any.
template <typename Body>
std::optional<FailureCode> failureIn(Body body) {
  try {
    body();
    return std::nullopt;
  } catch (const Failure& failure) {
    return failure.code;
  }
}

}  // namespace tarven
