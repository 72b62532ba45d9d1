#pragma once
// Interruptible sleep and the text form of a time interval.

#include <chrono>
#include <ctime>
#include <string>

namespace tesso {
namespace misc_utils {

// Sleeps max(milliseconds, 0) ms as an interruption point of boost::thread;
// an interrupted thread leaves with boost::thread_interrupted. Returns true.
bool sleep_no_w(long milliseconds);

// "d<days>.h<hours>.m<minutes>.s<seconds>", each truncated toward zero.
std::string get_time_interval_string(const std::time_t& seconds);

// now + timeout on the steady clock, saturated at the clock's maximum; a
// timeout of zero or less is due at once. The comparison is made in
// milliseconds: a large timeout converted to the clock's nanoseconds would
// wrap and put the deadline in the past.
inline std::chrono::steady_clock::time_point steady_deadline_after(std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto now = clock::now();
  if (timeout.count() <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
  return timeout >= room ? clock::time_point::max() : now + timeout;
}

}  // namespace misc_utils
}  // namespace tesso
