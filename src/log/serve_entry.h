// The activity log's entry for a `tarven --serve` call that failed of its own: the message not
// taken in, the batch not answered for want of the parameter file, the replies not handed over.
// A board runs its server calls from a daemon whose standard error may go nowhere, so the log,
// where the operator looks, says it too.
//
// The entry is one line in the log's own form, followed by the separator: the date and time,
// two spaces, the mark "*** TARVEN --serve ***", what failed and what stays where, as in
// "03-07-2024 13:05:02  *** TARVEN --serve *** hand-over failed: the replies cannot be handed
// over to /board/import (...); they stay in REPLY.OUT". Control bytes of the text (a file name
// holds what its maker gave it) are written as "?", so that the entry stays one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/clock.h"
#include "host/host_services.h"

namespace tarven {

class ChannelTable;

// What a failed call did not get done.
enum class ServeFailure {
  intake,    // the message was not taken in
  batch,     // the batch was not answered
  handOver,  // the replies were not handed over
};

inline constexpr std::string_view kServeEntryMark = "*** TARVEN --serve *** ";

// The entry for `failure`, told by `text`, at `now`.
std::string serveFailureEntry(ServeFailure failure, std::string_view text, const ClockReading& now);

// Appends the entry to the log, first giving a log that is missing or empty its header (its
// sign from the parameter file, as a run reads it, or empty when that cannot be read). Raises
// the failure that stops it.
void logServeFailure(ChannelTable& channels, const HostServices& host, ServeFailure failure,
                     std::string_view text);

// A serve entry read back from a log line: its kind, when it was written ("03-07-2024
// 13:05:02") and its text after the kind. Nothing when the line is no serve entry.
struct ServeEntryReading {
  ServeFailure failure = ServeFailure::intake;
  std::string when;
  std::string text;
};
std::optional<ServeEntryReading> readServeEntry(std::string_view line);

}  // namespace tarven
