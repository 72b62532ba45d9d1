/*
 * Checks how the date helpers turn a moment into text, read the clock and word a duration. The
 * format cases build a UTC moment with at() and pass it through text(), which supplies the
 * subsecond width, so expected strings can be written out in full. The time zone case changes the
 * TZ variable of the process and has to put it back, as later tests share that environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "grendax/grendax.h"

using el::base::SubsecondPrecision;
using el::base::TimestampUnit;
using el::base::utils::DateTime;
using el::base::utils::TimeVal;

namespace {

// timegm reads the fields as UTC, so the machine's zone does not shift the result as it would with
// mktime. struct tm counts years from 1900 and months from 0: December 2026 is stored as 126 and
// 11.
TimeVal at(int year, int mon, int day, int hour, int min, int sec, long usec) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return TimeVal{static_cast<std::int64_t>(timegm(&tm)), usec};
}

std::string text(const TimeVal& tv, const char* fmt, int width = 3) {
  SubsecondPrecision p(width);
  return DateTime::timevalToString(tv, fmt, &p);
}

}  // namespace

TEST(LoggingDateTime, FormatLanguage) {
  const TimeVal t = at(2026, 12, 15, 2, 54, 7, 123456);
  struct Case {
    TimeVal tv;
    const char* fmt;
    int width;
    const char* out;
  };
  // %M is the month and %m the minute, the reverse of strftime. Width 1 on 123000 microseconds
  // expects 3, the last digit of 123 milliseconds. Output stops at 30 characters: three times
  // "December " takes 27 and leaves room for "Dec".
  const Case cases[] = {
      {t, "%Y-%M-%d %H:%m:%s,%g", 3, "2026-12-15 02:54:07,123"},
      {at(2026, 1, 1, 0, 0, 0, 7000), "%g", 3, "007"},
      {at(2026, 1, 1, 0, 0, 0, 7005), "%g", 6, "007005"},
      {at(2026, 1, 1, 0, 0, 0, 123000), "%z", 1, "3"},
      {at(2026, 1, 1, 0, 0, 0, 123450), "%g", 5, "12345"},
      {t, "%y", 3, "26"},
      {at(2026, 1, 1, 12, 30, 0, 0), "%h", 3, "00"},
      {at(2026, 1, 1, 13, 30, 0, 0), "%h", 3, "01"},
      {at(2026, 1, 1, 11, 59, 0, 0), "%F", 3, "AM"},
      {at(2026, 1, 1, 12, 0, 0, 0), "%F", 3, "PM"},
      {t, "%a %A %b %B", 3, "Tue Tuesday Dec December"},
      {t, "a%qb", 3, "ab"},
      {t, "end%", 3, "end%"},
      {t, "%%d", 3, "%d"},
      {t, "abcdefghijklmnopqrstuvwxyz0123456789", 3, "abcdefghijklmnopqrstuvwxyz0123"},
      {t, "%B %B %B %B", 3, "December December December Dec"},
      {at(2040, 3, 4, 5, 6, 7, 0), "%Y-%M-%d %H", 3, "2040-03-04 05"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.tv, c.fmt, c.width), c.out) << c.fmt;
}

TEST(LoggingDateTime, IndependentOfTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned; the old pointer then serves
  // just to tell an unset variable from an empty one.
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  const std::string ny = text(at(2026, 6, 1, 10, 0, 0, 0), "%H");
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  const std::string tokyo = text(at(2026, 6, 1, 10, 0, 0, 0), "%H");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(ny, "10");
  EXPECT_EQ(tokyo, "10");
}

TEST(LoggingDateTime, CurrentTimeIsNow) {
  TimeVal tv;
  const long long before = static_cast<long long>(std::time(nullptr));
  DateTime::gettimeofday(&tv);
  const long long after = static_cast<long long>(std::time(nullptr));
  // std::time may read a coarse clock a tick behind: one second of slack
  EXPECT_GE(static_cast<long long>(tv.tv_sec), before);
  EXPECT_LE(static_cast<long long>(tv.tv_sec), after + 1);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  DateTime::gettimeofday(nullptr);
}

TEST(LoggingDateTime, Durations) {
  struct Case {
    unsigned long long time;
    TimestampUnit unit;
    const char* out;
  };
  // Values are cut, not rounded: 2500 us gives 2 ms. Microseconds turn into milliseconds from
  // 1900, not from 1000. 200000000 ms is 200000 s, about 2.3 days, shown as 2.
  const Case cases[] = {
      {999, TimestampUnit::Microsecond, "999 us"},      {1500, TimestampUnit::Microsecond, "1500 us"},
      {1899, TimestampUnit::Microsecond, "1899 us"},    {1900, TimestampUnit::Microsecond, "1 ms"},
      {2500, TimestampUnit::Microsecond, "2 ms"},       {30000, TimestampUnit::Millisecond, "30 seconds"},
      {90000, TimestampUnit::Millisecond, "1 minutes"}, {200000000, TimestampUnit::Millisecond, "2 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTime::formatTime(c.time, c.unit), c.out) << c.time;
  EXPECT_EQ(DateTime::getTimeDifference(TimeVal{10, 500}, TimeVal{9, 0}, TimestampUnit::Microsecond), 1000500u);
  // The difference of 1000500 us comes back as whole milliseconds for this unit, not as 1 second.
  EXPECT_EQ(DateTime::getTimeDifference(TimeVal{10, 500}, TimeVal{9, 0}, TimestampUnit::Second), 1000u);
}
