/*
 * Reads the processor time used by the machine and by this process, from /proc/stat and getrusage,
 * and brings both to one unit. The output arguments are written only on success.
 */
#include "common/platform/system_times.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace platform {

bool parse_cpu_stat(const std::string& text, std::uint64_t& total_ticks, std::uint64_t& idle_ticks) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The space in the prefix keeps per-processor lines such as "cpu0" from matching.
    if (line.compare(0, 4, "cpu ") != 0) continue;
    std::istringstream fields(line.substr(4));
    // user nice system idle iowait irq softirq steal
    std::uint64_t v[8];
    for (auto& f : v)
      if (!(fields >> f)) return false;
    total_ticks = v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7];
    idle_ticks = v[3] + v[4];
    return true;
  }
  return false;
}

bool system_times(std::uint64_t& total, std::uint64_t& idle) {
  std::ifstream in("/proc/stat");
  std::string line;
  // The aggregate line comes first; the per-processor lines are not needed.
  if (!std::getline(in, line)) return false;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return false;
  std::uint64_t total_ticks = 0;
  std::uint64_t idle_ticks = 0;
  if (!parse_cpu_stat(line, total_ticks, idle_ticks)) return false;
  const auto tps = static_cast<std::uint64_t>(ticks_per_second);
  // Multiplying before dividing keeps fractions of a second: at 100 ticks per second, 250 ticks
  // become 25,000,000 units, or 2.5 s.
  total = total_ticks * 10000000 / tps;
  idle = idle_ticks * 10000000 / tps;
  return true;
}

bool process_time(std::uint64_t& total) {
  struct rusage usage;
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return false;
  auto units = [](const struct timeval& tv) {
    // A microsecond is ten units, so 1 s and 500,000 us give 15,000,000.
    return static_cast<std::uint64_t>(tv.tv_sec) * 10000000 + static_cast<std::uint64_t>(tv.tv_usec) * 10;
  };
  total = units(usage.ru_utime) + units(usage.ru_stime);
  return true;
}

}  // namespace platform
