/*
 * Checks the list median, the rolling median, the interval text and the interruptible sleep. The
 * list median is tested first against fixed values and later serves as the reference for the
 * rolling one, so a fault in it can show up in both places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <vector>

#include "helpers/wait.h"
#include "tesso/median.h"
#include "tesso/misc_time.h"

namespace {

using tesso::misc_utils::median;
using tesso::misc_utils::rolling_median_t;

TEST(Median, ListCases) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct median_case {
    std::vector<std::uint64_t> values;
    std::uint64_t expected;
  };
  // An even count gives the mean of the two middle values, rounded down: {1, 2} gives 1 and {7, 9}
  // gives 8. The pairs near max catch a plain sum, since max + max wraps to max - 1. An empty list
  // gives 0.
  const median_case cases[] = {
      {{}, 0},           {{5}, 5},    {{3, 1, 2}, 2}, {{1, 2}, 1}, {{max, max}, max}, {{max - 1, max}, max - 1},
      {{4, 1, 3, 2}, 2}, {{7, 9}, 8},
  };
  // Taken by value because median sorts the vector it is given, and the cases are const.
  for (median_case c : cases) {
    EXPECT_EQ(median(c.values), c.expected);
    EXPECT_TRUE(std::is_sorted(c.values.begin(), c.values.end()));
  }
  std::vector<std::uint32_t> narrow{9, 1, 4};
  EXPECT_EQ(median(narrow), 4u);
  EXPECT_EQ(narrow, (std::vector<std::uint32_t>{1, 4, 9}));
}

TEST(RollingMedian, SmallWindow) {
  rolling_median_t<std::uint64_t> m(3);
  // With a window of 3, the values held are {5}, {5, 1}, {5, 1, 9} and then {1, 9, 7}, as 7 pushes
  // out the oldest value, 5. Their medians are 5, 3, 5 and 7.
  const std::uint64_t fed[] = {5, 1, 9, 7};
  const std::uint64_t reported[] = {5, 3, 5, 7};
  for (std::size_t i = 0; i < 4; ++i) {
    m.insert(fed[i]);
    EXPECT_EQ(m.median(), reported[i]) << i;
  }
  EXPECT_EQ(m.size(), 3u);
  m.clear();
  EXPECT_EQ(m.size(), 0u);
  m.insert(42);
  EXPECT_EQ(m.median(), 42u);
}

TEST(RollingMedian, CopyTakesHypotheticalValues) {
  rolling_median_t<std::uint64_t> source(5);
  for (std::uint64_t v : {10, 20, 30}) source.insert(v);
  // The copy must share no state with its source: trial grows to {10, 20, 30, 1000, 2000} with
  // median 30, while source keeps three values and median 20.
  rolling_median_t<std::uint64_t> trial(source);
  trial.insert(1000);
  trial.insert(2000);
  EXPECT_EQ(trial.median(), 30u);
  EXPECT_EQ(trial.size(), 5u);
  EXPECT_EQ(source.median(), 20u);
  EXPECT_EQ(source.size(), 3u);
  source.insert(40);
  EXPECT_EQ(source.median(), 25u);
  trial = source;
  EXPECT_EQ(trial.median(), 25u);
}

// Against a sorted copy of the window, for several window sizes.
TEST(RollingMedian, MatchesSortedWindow) {
  std::mt19937_64 rng(12345);
  for (std::size_t window : {1u, 2u, 7u, 64u, 1001u}) {
    rolling_median_t<std::uint64_t> m(window);
    std::deque<std::uint64_t> recent;
    // The largest window needs more inserts to be replaced many times over; 5000 would turn 1001
    // values over only about four times.
    const int inserts = window == 1001 ? 100000 : 5000;
    for (int i = 0; i < inserts; ++i) {
      // Small ranges make ties; large ones test the mean without overflow.
      const std::uint64_t v = (i % 3 == 0) ? rng() % 10 : rng();
      m.insert(v);
      recent.push_back(v);
      if (recent.size() > window) recent.pop_front();
      // Sorting happens on a copy, because recent has to keep arrival order to drop the oldest
      // value.
      std::vector<std::uint64_t> sorted(recent.begin(), recent.end());
      ASSERT_EQ(m.median(), median(sorted)) << "window " << window << " insert " << i;
      ASSERT_EQ(m.size(), recent.size());
    }
  }
}

TEST(TimeInterval, Text) {
  // 90061 is 86400 + 3600 + 60 + 1, one of each unit. For negative input each nonzero part carries
  // the sign, so -61 becomes m-1.s-1.
  const std::pair<std::time_t, const char*> cases[] = {
      {90061, "d1.h1.m1.s1"},    {0, "d0.h0.m0.s0"},          {-61, "d0.h0.m-1.s-1"},
      {86399, "d0.h23.m59.s59"}, {-90061, "d-1.h-1.m-1.s-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(tesso::misc_utils::get_time_interval_string(c.first), c.second);
}

TEST(SleepNoW, NegativeReturnsAtOnceAndSleepIsInterruptible) {
  // a minute's worth: a sleep taken for its size would show far past any delay
  // a loaded machine adds
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tesso::misc_utils::sleep_no_w(-60000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(10)));

  bool interrupted = false;
  boost::thread sleeper([&interrupted] {
    try {
      tesso::misc_utils::sleep_no_w(60000);
    } catch (const boost::thread_interrupted&) {
      interrupted = true;
    }
  });
  // The request may come before the thread sleeps; Boost keeps it pending until the next
  // interruption point, so no delay is needed here.
  sleeper.interrupt();
  sleeper.join();
  EXPECT_TRUE(interrupted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(30)));
}

}  // namespace
