// The activity log's line for one message of the input: when it was handled, who sent it, its
// subject and what became of it.
#pragma once

#include <string>
#include <string_view>

#include "host/clock.h"

namespace tarven {

struct ScannedMessage;

// Date, time, two spaces, sender address, subject and "** status **":
// "03-07-2024 13:05:02  CALLA@HOME.AREA SUBJECT ** OK **".
std::string messageEntry(const ScannedMessage& message, std::string_view status,
                         const ClockReading& now);

}  // namespace tarven
