// Reads the local clock of a Windows host.
#include "host/clock.h"

#include <windows.h>

namespace tarven {

ClockReading SystemClock::read() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  ClockReading reading;
  reading.year = local.wYear;
  reading.month = local.wMonth;
  reading.day = local.wDay;
  reading.hour = local.wHour;
  reading.minute = local.wMinute;
  reading.second = local.wSecond;
  reading.hundredths = local.wMilliseconds / 10;
  return reading;
}

}  // namespace tarven
