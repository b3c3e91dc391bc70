// The host clock on POSIX: gettimeofday and localtime_r.
#include "host/clock.h"

#include <sys/time.h>

#include <ctime>

namespace tarven {

ClockReading readSystemClock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // The local time of one second is worked out once: runs ask many times a second.
  thread_local time_t second = -1;
  thread_local std::tm local{};
  if (now.tv_sec != second) {
    localtime_r(&now.tv_sec, &local);
    second = now.tv_sec;
  }
  ClockReading reading;
  reading.year = local.tm_year + 1900;
  reading.month = local.tm_mon + 1;
  reading.day = local.tm_mday;
  reading.hour = local.tm_hour;
  reading.minute = local.tm_min;
  reading.second = local.tm_sec;
  reading.hundredths = static_cast<int>(now.tv_usec / 10000);
  return reading;
}

}  // namespace tarven
