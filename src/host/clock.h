// The host clock: local date and time of day with hundredths of a second.
#pragma once

#include <cstdint>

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

// The host's local clock. A run reads it many times a second, so the POSIX host works the
// local time of one second out once and keeps it here.
class SystemClock {
 public:
  // The current local date and time.
  ClockReading read();

 private:
  std::int64_t second_ = -1;  // the second `local_` is the local time of
  ClockReading local_;
};

}  // namespace tarven
