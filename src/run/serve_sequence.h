// `tarven --serve FILE IMPORT`: one call of a board that runs a server program once per
// message, in the station directory.
//
// In order: FILE must be a regular file (else one line on standard error, status 2, nothing
// touched); wait for the station's turn, as a run does; finish a hand-over an earlier call left
// under way (run/hand_over.h) and put back an append a killed run left half-written; append
// FILE's bytes, whole, to the input file REPLY.IN, sync it, and delete FILE; run the batch
// exactly as a run with no command tail; hand the replies over to IMPORT.
//
// The status is 0 when the batch ended and the hand-over is done, and 1 when the message could
// not be taken in, the station stayed busy for the whole wait, or the hand-over could not be
// done: the replies then stay in the reply file, and the next call hands them over with its
// own. Every other status is the run's (255 after an unhandled failure), after the hand-over.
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
