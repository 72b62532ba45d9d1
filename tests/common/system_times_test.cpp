#include "common/platform/system_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

TEST(SystemTimes, CpuStatLine) {
  struct stat_case {
    std::string text;
    bool parsed;
    std::uint64_t total, idle;
  };
  for (const stat_case& c : {// user nice system idle iowait irq softirq steal guest guest_nice
                             stat_case{"cpu  10 20 30 400 5 6 7 8 100 200\ncpu0 1 1 1 1 1 1 1 1 0 0\n", true, 486, 405},
                             stat_case{"intr 1 2\ncpu  1 2 3 4 5 6 7 8\n", true, 36, 9},
                             stat_case{"cpu0 10 20 30 400 5 6 7 8\n", false, 0, 0},  // only the aggregate line counts
                             stat_case{"cpu  10 20 30 400 5 6 7\n", false, 0, 0},
                             stat_case{"cpu  10 20 x 400 5 6 7 8\n", false, 0, 0}, stat_case{"", false, 0, 0}}) {
    std::uint64_t total = 0, idle = 0;
    EXPECT_EQ(platform::parse_cpu_stat(c.text, total, idle), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(total, c.total) << c.text;
      EXPECT_EQ(idle, c.idle) << c.text;
    }
  }
}

TEST(SystemTimes, RealSourcesAreSane) {
  std::uint64_t total1 = 0, idle1 = 0, own1 = 0;
  ASSERT_TRUE(platform::system_times(total1, idle1));
  ASSERT_TRUE(platform::process_time(own1));
  EXPECT_GT(total1, 0u);
  EXPECT_GE(total1, idle1);

  // Burn some processor time so that both clocks move.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  volatile std::uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < until) spin = spin + 1;

  std::uint64_t total2 = 0, idle2 = 0, own2 = 0;
  ASSERT_TRUE(platform::system_times(total2, idle2));
  ASSERT_TRUE(platform::process_time(own2));
  EXPECT_GE(total2, total1);
  EXPECT_GE(idle2, idle1);
  EXPECT_GT(own2, own1);
  EXPECT_GE(total2, idle2);
}
