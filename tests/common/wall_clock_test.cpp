// The wall clock in its two units, real and pinned.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "common/platform/wall_clock.h"

namespace {

TEST(wall_clock, real_reading_is_the_unix_time_plus_the_1601_offset) {
  // A pin holds for the whole process, so the real clock is restored before it is read.
  platform::unpin_wall_clock();
  // The same clock as the one read: time() may run on a coarser one that lags it.
  const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::uint64_t us = platform::wall_clock_us();
  const std::int64_t s = platform::wall_clock_seconds();
  const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The two outer readings bracket the real one, so the test holds even if a second ticks over in
  // between.
  EXPECT_GE(us / 1000000, platform::unix_epoch_in_us_since_1601 / 1000000 + static_cast<std::uint64_t>(before));
  EXPECT_LE(us / 1000000, platform::unix_epoch_in_us_since_1601 / 1000000 + static_cast<std::uint64_t>(after));
  EXPECT_GE(s, before);
  EXPECT_LE(s, after);
}

// The negative rows tell rounding down from truncation: one microsecond before 1970 is second -1,
// not 0, and -1000001 is -2.
TEST(wall_clock, pinned_reading_converts_to_seconds_rounding_down) {
  const struct {
    std::int64_t offset_us;  // from 1970
    std::int64_t seconds;
  } rows[] = {{0, 0},
              {999999, 0},
              {1000000, 1},
              {-1, -1},
              {-1000000, -1},
              {-1000001, -2},
              {1800000000LL * 1000000 + 5, 1800000000}};
  for (const auto& r : rows) {
    // The sum is done in signed arithmetic so that a negative offset moves the time back from
    // 1970.
    platform::pin_wall_clock_us(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(platform::unix_epoch_in_us_since_1601) + r.offset_us));
    EXPECT_EQ(platform::wall_clock_seconds(), r.seconds) << r.offset_us;
  }
  // Zero is a time like any other, not a mark for "unpinned": it reads back as 1601.
  platform::pin_wall_clock_us(0);
  EXPECT_EQ(platform::wall_clock_us(), 0u);
  EXPECT_EQ(platform::wall_clock_seconds(), -11644473600LL);
  // Left pinned, the clock would stay at 1601 for later tests in this process.
  platform::unpin_wall_clock();
  EXPECT_GT(platform::wall_clock_us(), platform::unix_epoch_in_us_since_1601);
}

}  // namespace
