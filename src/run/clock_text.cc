// Formatting of the clock for the log and its entries.
#include "run/clock_text.h"

#include <cstdio>

namespace tarven {

std::string dateText(const ClockReading& now) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", now.month % 100, now.day % 100,
                now.year % 10000);
  return text;
}

std::string timeText(const ClockReading& now) {
  int seconds = now.hour * 3600 + now.minute * 60 + now.second + (now.hundredths >= 50 ? 1 : 0);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", (seconds / 3600) % 100, (seconds / 60) % 60,
                seconds % 60);
  return text;
}

}  // namespace tarven
