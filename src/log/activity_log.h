// The activity log "TARVEN.LOG": a running record of the run, laid out as a message from the
// station to itself.
//
// The header ("SP sign < sign", "TARVEN log >" date and time, an empty line) is written when
// the log does not exist yet; an existing log is only ever appended to, never emptied. Each
// entry is one line followed by a separator of 66 dashes. A log that still holds less than 60
// bytes when a run ends (its header alone) is removed.
#pragma once

#include <string_view>

#include "host/host_services.h"

namespace tarven {

struct RunContext;
struct StationConfig;

inline constexpr std::string_view kLogName = "TARVEN.LOG";
inline constexpr std::string_view kSeparatorLine =
    "------------------------------------------------------------------";

// Creates the log with its header when there is none; the clock is read only then, for the
// header's date and time. A failure while creating it is not handled here.
void ensureLog(const StationConfig& config, const HostServices& host);

// Records `entry` as the most recent entry, appends it and the separator to the log, and only
// then pads the recorded entry with 40 spaces and echoes it on the status row.
void writeEntry(RunContext& run, std::string_view entry);

// Removes the log when it is below 60 bytes.
void dropIfEmpty();

}  // namespace tarven
