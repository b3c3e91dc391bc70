// The station check's look at what someone who may write into the station could have put in a
// run's way: a journal record a run would not believe, a journal an earlier run set aside,
// another user's symbolic link where a run writes, an input that is no regular file, and a
// reply text that is the reply file. Each is a problem; nothing is reported when none is there.
#pragma once

#include <string>

#include "config/run_state.h"
#include "run/check_report.h"

namespace tarven {

// `files` is the run's file set, `namedInput` the input the command tail named before the
// fallback.
void checkStationFiles(CheckReport& report, const FileSet& files, const std::string& namedInput);

}  // namespace tarven
