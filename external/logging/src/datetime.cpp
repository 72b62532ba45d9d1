/*
 * Turns clock readings into text and measures the time between them. For a date, gettimeofday
 * takes the wall clock, buildTimeInfo splits it into UTC fields, and parseFormat writes these into
 * a small buffer as the format string directs. For durations, getTimeDifference subtracts two
 * readings, and formatTime picks a readable unit from kTimeFormats. Nothing changeable is shared
 * between calls.
 */
#include "grendax/datetime.h"

#include <ctime>
#include <sstream>

#include "grendax/str.h"

namespace el {
namespace base {
namespace consts {
// Indexed by tm_wday, which counts from Sunday = 0; the month tables are indexed by tm_mon, where
// January is 0.
const char* const kDaysAbbrev[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthsAbbrev[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
struct TimeFormat {
  // How many of this unit make one of the next entry's unit.
  double value;
  const char* unit;
};
const TimeFormat kTimeFormats[] = {{1000.0, "us"},    {1000.0, "ms"},  {60.0, "seconds"},
                                   {60.0, "minutes"}, {24.0, "hours"}, {7.0, "days"}};
const int kTimeFormatsCount = sizeof(kTimeFormats) / sizeof(kTimeFormats[0]);
}  // namespace consts

namespace utils {

void DateTime::gettimeofday(TimeVal* tv) {
  if (tv == nullptr) return;
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tv->tv_sec = static_cast<std::int64_t>(ts.tv_sec);
  // Nanoseconds are cut, not rounded, to whole microseconds.
  tv->tv_usec = static_cast<std::int64_t>(ts.tv_nsec / 1000);
}

std::string DateTime::getDateTime(const char* format, const SubsecondPrecision* ssPrec) {
  TimeVal currTime;
  gettimeofday(&currTime);
  return timevalToString(currTime, format, ssPrec);
}

std::string DateTime::timevalToString(TimeVal tval, const char* format, const SubsecondPrecision* ssPrec) {
  struct ::tm timeInfo {};
  buildTimeInfo(&tval, &timeInfo);
  const int kBuffSize = 30;
  // One byte more than the limit given to parseFormat, kept for the terminating null written
  // afterwards. Output beyond 30 characters is cut off.
  char buff_[kBuffSize + 1] = "";
  char* end = parseFormat(buff_, kBuffSize, format, &timeInfo,
                          static_cast<std::size_t>(tval.tv_usec / ssPrec->m_offset), ssPrec);
  *end = '\0';
  return std::string(buff_);
}

std::string DateTime::formatTime(unsigned long long time, TimestampUnit timestampUnit) {
  // The enum's value is used as an index, so its order has to match that of kTimeFormats.
  int start = static_cast<int>(timestampUnit);
  const char* unit = consts::kTimeFormats[start].unit;
  // Stops before the last entry because the body reads entry i + 1; days are therefore never
  // divided further.
  for (int i = start; i < consts::kTimeFormatsCount - 1; ++i) {
    if (time <= consts::kTimeFormats[i].value) break;
    // Keeps small amounts exact where the step is 1000: 1500 us stays "1500 us", as 1.5 is below
    // 1.9, while 2500 us goes on to the next unit.
    if (consts::kTimeFormats[i].value == 1000.0 && static_cast<float>(time) / 1000.0f < 1.9f) break;
    // Whole-number division drops the remainder: 2500 us becomes "2 ms" and 90 seconds becomes "1
    // minutes".
    time /= static_cast<decltype(time)>(consts::kTimeFormats[i].value);
    unit = consts::kTimeFormats[i + 1].unit;
  }
  std::stringstream ss;
  ss << time << " " << unit;
  return ss.str();
}

unsigned long long DateTime::getTimeDifference(const TimeVal& endTime, const TimeVal& startTime,
                                               TimestampUnit timestampUnit) {
  const long long endUs = endTime.tv_sec * 1000000LL + endTime.tv_usec;
  const long long startUs = startTime.tv_sec * 1000000LL + startTime.tv_usec;
  // endTime must not be earlier than startTime: a negative difference would turn into a huge
  // unsigned number on return.
  const long long diff = endUs - startUs;
  if (timestampUnit == TimestampUnit::Microsecond) return static_cast<unsigned long long>(diff);
  // Every unit other than Microsecond is answered in whole milliseconds, so 1999 microseconds give
  // 1.
  return static_cast<unsigned long long>(diff / 1000);
}

struct ::tm* DateTime::buildTimeInfo(TimeVal* currTime, struct ::tm* timeInfo) {
  // The fields are in UTC, not local time. gmtime_r fills the caller's struct instead of a shared
  // static one, so threads do not disturb each other.
  const time_t rawTime = static_cast<time_t>(currTime->tv_sec);
  ::gmtime_r(&rawTime, timeInfo);
  return timeInfo;
}

char* DateTime::parseFormat(char* buf, std::size_t bufSz, const char* format, const struct tm* tInfo, std::size_t msec,
                            const SubsecondPrecision* ssPrec) {
  // Writing stops at bufLim, and no null is added: the caller puts it at the returned position, so
  // the buffer needs one byte beyond bufSz.
  const char* bufLim = buf + bufSz;
  for (; *format; ++format) {
    // A '%' at the very end has no letter after it and is copied as plain text.
    if (*format == '%' && format[1] != '\0') {
      // The letters are not those of strftime: M is the month and m the minute, s the second, and
      // F gives AM or PM. A continue here goes on with the outer loop, whose ++format steps over
      // the letter.
      switch (*++format) {
        case '%':
          break;  // copied below as one '%'
        case 'd':
          buf = Str::convertAndAddToBuff(tInfo->tm_mday, 2, buf, bufLim, true);
          continue;
        case 'a':
          buf = Str::addToBuff(consts::kDaysAbbrev[tInfo->tm_wday], buf, bufLim);
          continue;
        case 'A':
          buf = Str::addToBuff(consts::kDays[tInfo->tm_wday], buf, bufLim);
          continue;
        case 'M':
          // tm_mon counts from 0, so December is stored as 11 and printed as 12.
          buf = Str::convertAndAddToBuff(tInfo->tm_mon + 1, 2, buf, bufLim, true);
          continue;
        case 'b':
          buf = Str::addToBuff(consts::kMonthsAbbrev[tInfo->tm_mon], buf, bufLim);
          continue;
        case 'B':
          buf = Str::addToBuff(consts::kMonths[tInfo->tm_mon], buf, bufLim);
          continue;
        case 'y':
          buf = Str::convertAndAddToBuff(tInfo->tm_year + 1900, 2, buf, bufLim, true);
          continue;
        case 'Y':
          buf = Str::convertAndAddToBuff(tInfo->tm_year + 1900, 4, buf, bufLim, true);
          continue;
        case 'h':
          buf = Str::convertAndAddToBuff(tInfo->tm_hour % 12, 2, buf, bufLim, true);
          continue;
        case 'H':
          buf = Str::convertAndAddToBuff(tInfo->tm_hour, 2, buf, bufLim, true);
          continue;
        case 'm':
          buf = Str::convertAndAddToBuff(tInfo->tm_min, 2, buf, bufLim, true);
          continue;
        case 's':
          buf = Str::convertAndAddToBuff(tInfo->tm_sec, 2, buf, bufLim, true);
          continue;
        case 'z':
        case 'g':
          buf = Str::convertAndAddToBuff(msec, ssPrec->m_width, buf, bufLim, true);
          continue;
        case 'F':
          buf = Str::addToBuff(tInfo->tm_hour >= 12 ? "PM" : "AM", buf, bufLim);
          continue;
        default:
          continue;  // unknown letter: both characters consumed, nothing printed
      }
    }
    if (buf == bufLim) break;
    *buf++ = *format;
  }
  return buf;
}

}  // namespace utils
}  // namespace base
}  // namespace el
