// Formatting of the clock for the log and its entries.
#include "text/clock_text.h"

namespace tarven {

namespace {
// The last `width` decimal digits of a non-negative value, zero-padded, at `out`.
void putDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}
}  // namespace

std::string dateText(const ClockReading& now) {
  std::string text = "00-00-0000";
  putDigits(text.data(), now.month % 100, 2);
  putDigits(text.data() + 3, now.day % 100, 2);
  putDigits(text.data() + 6, now.year % 10000, 4);
  return text;
}

std::string timeText(const ClockReading& now) {
  int seconds = now.hour * 3600 + now.minute * 60 + now.second + (now.hundredths >= 50 ? 1 : 0);
  std::string text = "00:00:00";
  putDigits(text.data(), (seconds / 3600) % 100, 2);
  putDigits(text.data() + 3, (seconds / 60) % 60, 2);
  putDigits(text.data() + 6, seconds % 60, 2);
  return text;
}

}  // namespace tarven
