// The station check's note on a UTF-8 byte-order mark that an editor put at the start of the
// parameter file, the reply text or the input: a run reads past it, so it is told, not counted
// as a problem.
#pragma once

#include <initializer_list>
#include <string_view>

#include "run/check_report.h"

namespace tarven {

// Notes each of the files `dosNames` that is there and begins with the mark.
void noteByteOrderMarks(CheckReport& report, std::initializer_list<std::string_view> dosNames);

}  // namespace tarven
