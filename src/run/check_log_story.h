// The station check's reading of the activity log for what went wrong: the newest failure that
// no answered message has followed since (a run's failure block, its stop for want of memory, or
// a failed `tarven --serve` call's entry), with when it was, its code in plain words and where
// the unanswered messages are; and the replies that a failed hand-over left in the reply file.
// Each is a problem; nothing is said when the log tells of neither.
#pragma once

#include <optional>
#include <string_view>

#include "config/run_state.h"
#include "host/file_look.h"
#include "run/check_report.h"

namespace tarven {

// `files` is the run's file set; `reply` the look at its reply file, when there is one.
void checkLogStory(CheckReport& report, const FileSet& files, const std::optional<FileLook>& reply);

// What failure code `code` means, in plain words ("the disk was full").
std::string_view codeMeaning(FailureCode code);

}  // namespace tarven
