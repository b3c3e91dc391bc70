// The host clock: local date and time of day with hundredths of a second.
#pragma once

namespace tarven {

struct ClockReading {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

// The current local date and time.
ClockReading readSystemClock();

}  // namespace tarven
