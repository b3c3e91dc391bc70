// The failure response: the run's answer to any failure while it is armed.
//
// It names the failure in words the operator can act on, records it in the activity log for
// most codes and tells the operator on the console; then the run ends through the termination
// sequence. Code 7 (out of memory) is only named on the console, and the run ends at once,
// leaving input and log alone. The response closes the run's files before it writes the log
// and again before it tells the operator. It says which of the two endings follows; the run
// sequence carries it out. A failure while the response runs is not handled here: it is an
// unhandled failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/failure_code.h"

namespace tarven {

class ChannelTable;
class StatusLine;
struct RunState;

// What the operator is told of the run's prospects.
enum class FailureSeverity {
  recovering,            // "Recovering if possible"
  recoveringWithAdvice,  // the same, and advice on the installation
  aborting,              // "program aborting"
};

struct FailureClass {
  std::string text;
  FailureSeverity severity = FailureSeverity::recovering;
  bool logBlock = false;  // the failure block goes into the log
  bool bell = false;      // the bell sounds before it is written
};

FailureClass classifyFailure(FailureCode code);

// The failure block's lines as the log holds them, for a reader of the log: its first line, the
// beginning of the line that names the failure by its class text, and the beginning of the line
// that names the held file.
inline constexpr std::string_view kFailureBlockStart =
    "*** TARVEN   *** Execution error ( Error #7 is out of memory )";
inline constexpr std::string_view kTypeOfError = "Type of error > ";
inline constexpr std::string_view kKeptIn = "Unanswered messages kept in ";
// The entry of a run that stopped for want of free memory.
inline constexpr std::string_view kMemoryAbortEntry =
    "*** TARVEN aborted, not enough memory available try re-booting system";

// The code whose class text the "Type of error" line of a failure block holds, from that line;
// nothing when it names none.
std::optional<FailureCode> codeOfTypeLine(std::string_view line);

// How the run ends after the failure response has spoken.
enum class FailureEnding {
  throughTermination,  // the termination sequence: the input is deleted
  atOnce,              // files closed and the cursor put back; the input stays
};

// Responds to `code` for the run whose state is `state`, files `channels` and console
// `console`; returns the ending the run must take next. `keptIn` names the held file the
// unanswered messages went to ("" when none did): the log block and the console say so.
FailureEnding respond(FailureCode code, const RunState& state, ChannelTable& channels,
                      StatusLine& console, std::string_view keptIn = {});

// The operator told of `code` on the console as `respond` tells them, with nothing logged: for
// a failure that may not write the log.
void tellOfFailure(FailureCode code, const RunState& state, StatusLine& console);

// The line that says where the unanswered messages went: "Unanswered messages kept in " and
// the held file's name.
std::string keptLine(std::string_view keptIn);

}  // namespace tarven
