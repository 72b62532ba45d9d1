#pragma once
// Processor time of the whole machine and of this process, in 100-nanosecond units.

#include <cstdint>
#include <string>

namespace platform {

// Time of all processors with idle time included, and the idle part alone; false when unreadable.
bool system_times(std::uint64_t& total, std::uint64_t& idle);
// Kernel plus user time of this process; false on failure.
bool process_time(std::uint64_t& total);

// The aggregate "cpu" line of the kernel's stat file, in clock ticks: the total
// is every field up to steal (guest time is already inside user time), the idle
// part is idle plus I/O wait. False when the line is missing or short.
bool parse_cpu_stat(const std::string& text, std::uint64_t& total_ticks, std::uint64_t& idle_ticks);

}  // namespace platform
