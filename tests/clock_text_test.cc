// Date and time texts: zero padding, and the rounding of hundredths that carries into minutes
// and hours without wrapping the hour.
#include "text/clock_text.h"

#include <gtest/gtest.h>

namespace tarven {
namespace {

// All seven parameters are plain ints, so a swapped pair still compiles; the order runs from year
// down to hundredths, and nothing here checks a range.
ClockReading at(int year, int month, int day, int hour, int minute, int second, int hundredths) {
  ClockReading reading;
  reading.year = year;
  reading.month = month;
  reading.day = day;
  reading.hour = hour;
  reading.minute = minute;
  reading.second = second;
  reading.hundredths = hundredths;
  return reading;
}

// Both texts are expected from the same reading, so a row whose time rounds up also pins what its
// date does.
struct ClockCase {
  ClockReading reading;
  const char* date;
  const char* time;
};

// Half a second rounds up: 9:05:04 with 49 hundredths stays 09:05:04, with 50 it becomes 09:05:05.
// From 9:59:59 with 99 the carry runs through seconds and minutes to 10:00:00. Year 980 pins the
// four-digit padding.
const ClockCase kClockCases[] = {
    {at(2024, 3, 7, 9, 5, 4, 0), "03-07-2024", "09:05:04"},
    {at(1999, 12, 31, 0, 0, 0, 0), "12-31-1999", "00:00:00"},
    {at(2024, 1, 2, 9, 5, 4, 49), "01-02-2024", "09:05:04"},
    {at(2024, 1, 2, 9, 5, 4, 50), "01-02-2024", "09:05:05"},
    {at(2024, 1, 2, 9, 5, 59, 50), "01-02-2024", "09:06:00"},
    {at(2024, 1, 2, 9, 59, 59, 99), "01-02-2024", "10:00:00"},
    {at(2024, 1, 2, 23, 59, 59, 49), "01-02-2024", "23:59:59"},
    {at(2024, 1, 2, 23, 59, 59, 50), "01-02-2024", "24:00:00"},  // the date stays
    {at(2024, 10, 28, 12, 30, 0, 75), "10-28-2024", "12:30:01"},
    {at(980, 1, 1, 1, 1, 1, 1), "01-01-0980", "01:01:01"},
};

TEST(ClockText, DateAndTimeTexts) {
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(dateText(c.reading), c.date);
    EXPECT_EQ(timeText(c.reading), c.time);
  }
}

}  // namespace
}  // namespace tarven
