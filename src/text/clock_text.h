// Date and time as the run writes them: "MM-DD-YYYY" and "HH:MM:SS".
#pragma once

#include <string>

#include "host/clock.h"

namespace tarven {

std::string dateText(const ClockReading& now);

// Hundredths of 50 or more round up to the next second, carrying into minutes and hours; the
// hour does not wrap, so the last half second of a day reads "24:00:00".
std::string timeText(const ClockReading& now);

}  // namespace tarven
