// The activity log "TARVEN.LOG": a running record of the run, laid out as a message from the
// station to itself.
//
// The header ("SP sign < sign", "TARVEN log >" date and time, an empty line) is written when
// the log does not exist yet or is empty; an existing log is only ever appended to, never emptied. Each
// entry is one line followed by a separator of 66 dashes. A log that still holds less than
// kLogKeptFrom (60) bytes when a run ends (its header alone) is removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/host_file.h"
#include "host/host_services.h"

namespace tarven {

class ChannelTable;
struct RunState;
struct StationConfig;

inline constexpr std::string_view kLogName = "TARVEN.LOG";
inline constexpr long long kLogKeptFrom = 60;
inline constexpr std::string_view kSeparatorLine =
    "------------------------------------------------------------------";

// Creates the log with its header when there is none, and writes the header into one that is
// empty, shorter than a header or begins with a NUL byte (torn by a power cut: it is emptied
// first); the clock is read only then, for the header's date and time. Gives the log's size
// then, when it could be told. A failure while creating it is not handled here.
std::optional<std::int64_t> ensureLog(const StationConfig& config, ChannelTable& channels,
                                      const HostServices& host);

// Records `entry` as the most recent entry of `state`, appends it and the separator to the
// log, and only then pads the recorded entry with 40 spaces, the form the status row echoes.
void writeEntry(ChannelTable& channels, RunState& state, std::string_view entry);

// Whether `log` holds from `at` on `entry` and its separator line as writeEntry writes them, at
// whatever date and time: of the entry's date and time (all before its first two spaces) only
// the shape must match, a digit where `entry` has one. `end` is then where they end.
bool entryFoundAt(HostFile& log, std::int64_t at, std::string_view entry, std::int64_t& end);

// Removes the log when it is below kLogKeptFrom bytes. A log the run has added an entry to is
// longer (its separator line alone is 68 bytes with its line end), and is not looked at again.
void dropIfEmpty(ChannelTable& channels, const RunState& state);

}  // namespace tarven
