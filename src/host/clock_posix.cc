// The host clock on POSIX: gettimeofday and localtime_r.
#include "host/clock.h"

#include <sys/time.h>

#include <ctime>

namespace tarven {

ClockReading SystemClock::read() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // Testing for inequality, not for a later second, also catches a clock that was set back.
  if (now.tv_sec != second_) {
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    local_.year = local.tm_year + 1900;
    local_.month = local.tm_mon + 1;
    local_.day = local.tm_mday;
    local_.hour = local.tm_hour;
    local_.minute = local.tm_min;
    local_.second = local.tm_sec;
    second_ = now.tv_sec;
  }
  // The hundredths go into a copy, so the kept second stays as it was; 987654 microseconds divide
  // down to 98.
  ClockReading reading = local_;
  reading.hundredths = static_cast<int>(now.tv_usec / 10000);
  return reading;
}

}  // namespace tarven
