// `tarven --put-back`: the messages a failed run held in REPLY.HLD handed back to REPLY.IN
// while a board may call at any moment. Under the station's turn, after what an earlier call or
// run left under way is finished, the held file is taken in as a served message is
// (run/message_intake.h): appended to REPLY.IN, synced, and only then deleted, with its record
// in the serve journal, so that a kill loses or doubles none of its messages. The next call or
// run answers them. Renaming the held file over REPLY.IN instead could drop a message a call
// is taking in at that moment.
//
// The status is 0 when the held messages were handed back or there were none, and 1 when the
// station stayed busy for the whole wait or the held file could not be handed back (it stays).
#pragma once

#include <cstdio>

#include "host/console_device.h"
#include "host/host_services.h"

namespace tarven {

int putBackHeld(const HostServices& host, ConsoleDevice& device, std::FILE* out, std::FILE* err);

}  // namespace tarven
