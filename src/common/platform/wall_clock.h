#pragma once
// The system wall clock as the node reads it: microseconds since 1601-01-01
// UTC, and whole seconds since the Unix epoch. A test can pin the reading.

#include <cstdint>
#include <ctime>

namespace platform {

// 1970-01-01 counted in microseconds from 1601-01-01.
constexpr std::uint64_t unix_epoch_in_us_since_1601 = 11644473600000000ull;

// Microseconds since 1601-01-01 UTC.
std::uint64_t wall_clock_us();

// Seconds since the Unix epoch, rounded down; negative for a clock set before 1970.
std::int64_t wall_clock_seconds();
inline std::time_t wall_clock_time() { return static_cast<std::time_t>(wall_clock_seconds()); }

// While a pinned reading is set, both functions above derive from it instead of the real clock.
void pin_wall_clock_us(std::uint64_t us_since_1601);
void unpin_wall_clock();

}  // namespace platform
