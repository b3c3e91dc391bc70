// The station check's findings on the records a killed `--serve` call or run leaves behind for
// the next one: a pending serve record (run/serve_journal.h), a journal in its place that a call
// would set aside, one that was set aside, and a progress record whose input is gone. Each says
// in words what the next call or run does with it, and what the operator may do.
#pragma once

#include "run/check_report.h"
#include "run/file_set.h"

namespace tarven {

void checkServeRecords(CheckReport& report, const FileSet& files);

}  // namespace tarven
