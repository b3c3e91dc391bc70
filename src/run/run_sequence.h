// The run sequence: one invocation of the program from its command tail to its exit.
//
// In order: wait for the station's turn (runs in one station directory take turns); save the
// cursor; work out the file set; fall back to the input name without
// extension; probe the input (a run with no input ends quietly); read the station
// parameters; show "processing begun"; make sure the log exists; check free memory; answer
// every message of the input; show "processing ended"; terminate.
//
// Exactly one response is armed at a time: none while the file set is worked out (a failure
// there is unhandled), the quiet end around the input probe, the parameter-file response from
// the choice of the parameter file to "processing begun", none while the log is made sure
// of, and the failure response from then on. An unhandled failure shows its text, closes all
// files and ends with exit status 255; every other ending exits with 0.
#pragma once

#include <string_view>

#include "host/console_device.h"
#include "host/host_services.h"

namespace tarven {

struct RunContext;

// Runs the program once for the command tail; returns the exit status.
int runOnce(std::string_view tail, const HostServices& host, ConsoleDevice& device);

// The termination sequence: the replies and the log are flushed to disk, the input file is
// deleted, a header-only log is dropped, all files are closed and the cursor put back.
// Returns the exit status.
int terminate(RunContext& run);

}  // namespace tarven
