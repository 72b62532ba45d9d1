/*
 * Sleeps the calling thread for some milliseconds, and formats a count of seconds as days, hours,
 * minutes and seconds.
 */
#include "tesso/misc_time.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>
#include <cstdio>

namespace tesso {
namespace misc_utils {

bool sleep_no_w(long milliseconds) {
  // A negative duration counts as zero.
  boost::this_thread::sleep(boost::posix_time::microsec_clock::universal_time() +
                            boost::posix_time::milliseconds(std::max(milliseconds, 0L)));
  return true;
}

std::string get_time_interval_string(const std::time_t& seconds) {
  // 93784 seconds leave 7384 in the last day, giving "d1.h2.m3.s4".
  const std::time_t in_day = seconds % 86400;
  char text[64] = {};
  std::snprintf(text, 63, "d%d.h%d.m%d.s%d", static_cast<int>(seconds / 86400), static_cast<int>(in_day / 3600),
                static_cast<int>(in_day % 3600 / 60), static_cast<int>(seconds % 60));
  return text;
}

}  // namespace misc_utils
}  // namespace tesso
