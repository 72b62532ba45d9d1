#pragma once
// UTC date-time text in the library's own small date-format language.

#include <cstdint>
#include <string>

#include "grendax/format.h"

namespace el {
namespace base {
namespace utils {

struct TimeVal {
  std::int64_t tv_sec;  // 64-bit so times past 2038 print correctly
  std::int64_t tv_usec;
};

class DateTime {
 public:
  DateTime() = delete;
  static void gettimeofday(TimeVal* tv);
  static std::string getDateTime(const char* format, const SubsecondPrecision* ssPrec);
  static std::string timevalToString(TimeVal tval, const char* format, const SubsecondPrecision* ssPrec);
  static std::string formatTime(unsigned long long time, TimestampUnit timestampUnit);
  static unsigned long long getTimeDifference(const TimeVal& endTime, const TimeVal& startTime,
                                              TimestampUnit timestampUnit);
  static struct ::tm* buildTimeInfo(TimeVal* currTime, struct ::tm* timeInfo);
  static char* parseFormat(char* buf, std::size_t bufSz, const char* format, const struct ::tm* tInfo, std::size_t msec,
                           const SubsecondPrecision* ssPrec);
};

}  // namespace utils
}  // namespace base
}  // namespace el
