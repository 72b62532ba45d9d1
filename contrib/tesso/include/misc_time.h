#pragma once
// Interruptible sleep and the text form of a time interval.

#include <ctime>
#include <string>

namespace tesso {
namespace misc_utils {

// Sleeps max(milliseconds, 0) ms as an interruption point of boost::thread;
// an interrupted thread leaves with boost::thread_interrupted. Returns true.
bool sleep_no_w(long milliseconds);

// "d<days>.h<hours>.m<minutes>.s<seconds>", each truncated toward zero.
std::string get_time_interval_string(const std::time_t& seconds);

}  // namespace misc_utils
}  // namespace tesso
