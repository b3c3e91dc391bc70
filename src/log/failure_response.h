// The failure response: the run's answer to any failure while it is armed.
//
// It names the failure in words the operator can act on, records it in the activity log for
// most codes and tells the operator on the console; then the run ends through the termination
// sequence. Code 7 (out of memory) is only named on the console, and the run ends at once,
// leaving input and log alone. The response says which of the two endings follows; the run
// sequence carries it out. A failure while the response runs is not handled here: it is an
// unhandled failure.
#pragma once

#include <string>

#include "text/failure_code.h"

namespace tarven {

struct RunContext;

struct FailureClass {
  std::string text;
  int severity = 0;  // 2: aborting; 0 and 1: "recovering"; 1 adds installation advice
  bool logBlock = false;
  bool bell = false;
};

FailureClass classifyFailure(FailureCode code);

// How the run ends after the failure response has spoken.
enum class FailureEnding {
  throughTermination,  // the termination sequence: the input is deleted
  atOnce,              // files closed and the cursor put back; the input stays
};

// Responds to `code`; returns the ending the run must take next.
FailureEnding respond(FailureCode code, RunContext& run);

}  // namespace tarven
