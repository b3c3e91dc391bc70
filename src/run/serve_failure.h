// Telling a failure of a `tarven --serve` call of its own where an operator looks: one line on
// standard error, as ever, and one entry in the activity log (log/serve_entry.h) whenever the
// log can be written. It is told after the call's files are closed, and only by a call that
// holds the station: while another run holds it, that run may be appending to the log, and a
// call that cannot lock the station at all may not write it (the lock is for who may write the
// station). Nor is the log written while the append journal holds a record, which the next
// call's put-back of a torn append needs as it stands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "host/host_services.h"
#include "log/serve_entry.h"
#include "run/run_sequence.h"

namespace tarven {

// Says `text` on `err` and logs it as `failure`.
void tellServeFailure(const HostServices& host, std::FILE* err, ServeFailure failure,
                      const std::string& text);

// What a run that ended for want of its parameter file (the run itself tells only the console)
// left where: the batch stays in `inputName`.
std::string parameterFileFailure(const RunEnding& ending, std::string_view inputName);

}  // namespace tarven
