// The failure response: the run's answer to any failure while it is armed.
//
// It names the failure in words the operator can act on, records it in the activity log for
// most codes, tells the operator on the console and ends the run through the termination
// sequence. Code 7 (out of memory) ends the run at once instead, leaving input and log alone.
// A failure while the response runs is not handled here: it is an unhandled failure.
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

// Responds to `code` and ends the run; returns the exit status.
int respond(FailureCode code, RunContext& run);

}  // namespace tarven
