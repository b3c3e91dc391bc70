// `tarven --serve FILE IMPORT`: one call of a board that runs a server program once per
// message, in the station directory.
//
// In order: FILE must be a regular file (else one line on standard error, status 2, nothing
// touched); wait for the station's turn, as a run does; put back a reply or entry a killed run
// left half-written and finish what an earlier call left under way (run/serve_record.h), which
// may be FILE's own intake; take FILE in (run/message_intake.h); run the batch exactly as a run
// with no command tail; and, once the batch has ended (the input file is gone), hand the
// replies over to IMPORT (run/hand_over.h). A batch that has not ended (the parameter file
// missing, a stop asked for, the low-memory ending) keeps its replies in the reply file: they
// belong to messages that may not be done yet, and go with the call that ends the batch.
//
// The status is 0 when the batch ended and the hand-over is done, and 1 when the message could
// not be taken in (FILE stays), the station stayed busy for the whole wait (FILE stays), the
// batch did not end or the hand-over could not be done (FILE is gone: the replies stay in the
// reply file, and a later call hands them over with its own). Every other status is the run's
// (255 after an unhandled failure), after the hand-over.
#pragma once

#include <cstdio>
#include <string>

#include "host/console_device.h"
#include "host/host_services.h"

namespace tarven {

inline constexpr int kServeRefused = 2;
inline constexpr int kServeNotDone = 1;

int serveOnce(const std::string& messagePath, const std::string& importPath,
              const HostServices& host, ConsoleDevice& device, std::FILE* err);

}  // namespace tarven
