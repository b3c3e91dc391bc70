// The station check's look into the files: the station parameters and the sign, the reply
// text, the end of the reply file and the messages of the input, each read as a run reads it.
// Every function reports its findings and problems; a failure code that reading raises is
// reported as a problem, not passed on.
#pragma once

#include <optional>
#include <string_view>

#include "config/station_config.h"
#include "host/file_look.h"
#include "run/check_report.h"

namespace tarven {

// The parameter file a run would read and the sign it yields; nothing when a run would end
// with "Can't find".
std::optional<StationConfig> checkStationConfig(CheckReport& report);

// Whether `sign` is a plain call: letters and digits, and at most one "-" with a number after
// it ("N0XYZ", "N0XYZ-15").
bool isPlainCall(std::string_view sign);

// The reply text file `name`, whose look is `look`: its lines, how many a reply carries, and
// the lines a board would take for the end of the reply.
void checkReplyText(CheckReport& report, std::string_view name, const FileLook& look);

// The reply file's size and whether an end-of-file mark sits where an append looks for one.
void checkReplyEnd(CheckReport& report, std::string_view name, const FileLook& look);

// What the scan of the input found, for the checks that weigh the batch.
struct InputTally {
  long long size = 0;  // the input's size in bytes
  long long messages = 0;
  long long answered = 0;
};

// The messages of the input file, scanned as a run scans them, and what the loop guard of a
// station with `config` would leave unanswered; without a config they are counted for an
// empty sign, and the finding says so. The tally of the scan, up to where it stops; nothing
// when there is no input to scan.
std::optional<InputTally> checkMessages(CheckReport& report, std::string_view name,
                                        const FileLook& look,
                                        const std::optional<StationConfig>& config);

// Reports the progress record `name` an interrupted run left, if there is one: how far that
// run got through `inputName`, and whether the next run goes on from there.
void checkProgressRecord(CheckReport& report, std::string_view name, std::string_view inputName);

// Reports the held file `name` a failed run left, if there is one, as a problem: it holds
// messages no run will answer until they are handed over again as `inputName`.
void checkHeldFile(CheckReport& report, std::string_view name, std::string_view inputName);

}  // namespace tarven
