/*
 * Checks a pausable timer built on tick counts, the layout of its log line, the logging timer that
 * writes nested PERF records, and the tick calibration. The timing tests spin in busy_wait and
 * compare tick results with steady_clock readings taken around the same work. The logging tests
 * end timers by closing scopes, then read what was written through capture->take(). Depth is
 * shared between live timers, so the order in which scopes open and close decides both the record
 * order and the indent.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <regex>
#include <thread>

#include "common/perf_timer.h"
#include "logging/log_fixture.h"

namespace {

using tools::LoggingPerformanceTimer;
using tools::PerformanceTimer;

// The span is a minimum: the loop ends only once steady_clock reaches the deadline, and preemption
// can make it much longer. Callers therefore use it for lower bounds or measure the real time
// themselves.
void busy_wait(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(PerformanceTimer, PauseResumeSpansAddUp) {
  // Passing true creates the timer paused, so 5 ms of real time must leave the value at exactly 0.
  PerformanceTimer paused{true};
  busy_wait(std::chrono::milliseconds(5));
  EXPECT_EQ(paused.value(), 0u);

  // Each running span is bracketed by clock readings, so a loaded machine
  // that stretches the spans does not fail the test; the paused 30 ms must
  // stay out of the total.
  using clock = std::chrono::steady_clock;
  auto ns = [](clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  PerformanceTimer timer{true};
  std::uint64_t inner = 0, outer = 0;
  for (int span = 0; span < 2; ++span) {
    // The order of readings matters. started to stopping lies wholly inside the running span, and
    // before to after encloses it, so moving a reading across resume() or pause() would break one
    // of the two bounds.
    const auto before = clock::now();
    timer.resume();
    const auto started = clock::now();
    busy_wait(std::chrono::milliseconds(20));
    const auto stopping = clock::now();
    timer.pause();
    const auto after = clock::now();
    inner += ns(stopping - started);
    outer += ns(after - before);
    if (span == 0) {
      // The timer is already paused here, so the two values must match exactly, with no tolerance.
      const std::uint64_t first = timer.value();
      busy_wait(std::chrono::milliseconds(30));  // paused: not counted
      EXPECT_EQ(timer.value(), first);
    }
  }
  // The tick calibration is not exact: allow 10 % either way.
  EXPECT_GE(timer.value(), inner * 9 / 10);
  // Two spans of 20 ms put this limit near 44 ms on an idle machine, while counting the 30 ms
  // pause would give about 70 ms. Multiplying before dividing keeps the integer arithmetic from
  // losing the fraction.
  EXPECT_LE(timer.value(), outer * 11 / 10);
  timer.reset();
  EXPECT_EQ(timer.value(), 0u);
}

TEST(PerformanceTimer, LineFormat) {
  // The number is right-aligned in eight columns, then come four spaces plus two for each level of
  // depth: depth 2 puts eight spaces before the name.
  EXPECT_EQ(tools::format_perf_line(1234, 0, "get_info"), "PERF     1234    get_info");
  EXPECT_EQ(tools::format_perf_line(1234, 2, "x"), "PERF     1234        x");
  EXPECT_EQ(tools::format_perf_line(123456789012ull, 0, "y"), "PERF 12345678901  y");  // cut at 11 characters
}

class PerfLog : public LogFixture {};

TEST_F(PerfLog, NestedTimersLogInnermostFirst) {
  el::Loggers::setCategories("perf.test:INFO", true);
  {
    LoggingPerformanceTimer outer("outer", "perf.test", 1000000, el::Level::Info);
    {
      LoggingPerformanceTimer inner("inner", "perf.test", 1000000, el::Level::Info);
      busy_wait(std::chrono::milliseconds(2));
    }
  }
  const auto records = capture->take();
  // A fatal assertion, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "PERF             ----------");
  EXPECT_TRUE(std::regex_match(records[1].message, std::regex("PERF [ 0-9]{7}[0-9]      inner"))) << records[1].message;
  EXPECT_TRUE(std::regex_match(records[2].message, std::regex("PERF [ 0-9]{7}[0-9]    outer"))) << records[2].message;
  for (const auto& r : records) {
    EXPECT_EQ(r.logger, "perf.test");
    EXPECT_EQ(r.mode, el::base::DispatchMode::ToFileOnly);
  }
  // Skips the five characters of "PERF " and reads the eight-column number; stoi passes over the
  // leading blanks. The 2 ms wait should give about 2000, so 1500 leaves some slack.
  const int inner_us = std::stoi(records[1].message.substr(5, 8));
  EXPECT_GE(inner_us, 1500);

  // The header comes back with the next outermost timer.
  { LoggingPerformanceTimer again("again", "perf.test", 1000000, el::Level::Info); }
  // A size of 2 also depends on the earlier take() having emptied the capture.
  const auto next = capture->take();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].message, "PERF             ----------");
}

TEST_F(PerfLog, FilteredTimerCountsInDepthOnly) {
  el::Loggers::setCategories("perf.test:INFO", true);
  {
    // Debug is filtered out by the INFO category, so this timer writes neither header nor line. It
    // still counts as one level, which gives "shown" six spaces instead of four.
    LoggingPerformanceTimer hidden("hidden", "perf.test", 1000000, el::Level::Debug);
    { LoggingPerformanceTimer shown("shown", "perf.test", 1000000, el::Level::Info); }
  }
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);  // no header: the outermost timer was filtered
  EXPECT_TRUE(std::regex_match(records[0].message, std::regex("PERF [ 0-9]{7}[0-9]      shown"))) << records[0].message;
}

TEST_F(PerfLog, PausedOuterTimerLeavesTheIndent) {
  el::Loggers::setCategories("perf.test:INFO", true);
  {
    LoggingPerformanceTimer outer("outer", "perf.test", 1000000, el::Level::Info);
    // A paused timer stops counting as a level, so "inner" gets the four spaces of depth 0
    // although outer is still alive. Outer's own line is still written, hence three records.
    outer.pause();
    { LoggingPerformanceTimer inner("inner", "perf.test", 1000000, el::Level::Info); }
  }
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(std::regex_match(records[1].message, std::regex("PERF [ 0-9]{7}[0-9]    inner"))) << records[1].message;
}

TEST_F(PerfLog, LogLevelSetting) {
  el::Loggers::setCategories("perf:ERROR", true);
  tools::set_performance_timer_log_level(el::Level::Debug);
  EXPECT_EQ(tools::performance_timer_log_level, el::Level::Debug);
  EXPECT_TRUE(capture->take().empty());
  // Verbose is refused: the level becomes Info and one message is logged, whereas Debug above was
  // accepted silently. The level is shared by the whole program and stays at Info after this test.
  tools::set_performance_timer_log_level(el::Level::Verbose);
  EXPECT_EQ(tools::performance_timer_log_level, el::Level::Info);
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "perf");
  EXPECT_EQ(records[0].message, "Wrong log level: VERBOSE, using Info");
}

TEST(PerformanceTimer, Calibrated) {
  EXPECT_GE(tools::get_ticks_per_ns(), 1u);
  // The ticks are read between two pairs of clock readings: within 10 % of the
  // outer span at most and of the inner span at least, however long
  // preemption made either.
  auto ns_of = [](std::chrono::steady_clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  };
  const auto before = std::chrono::steady_clock::now();
  const std::uint64_t start = tools::get_tick_count();
  const auto started = std::chrono::steady_clock::now();
  busy_wait(std::chrono::milliseconds(10));
  const auto stopping = std::chrono::steady_clock::now();
  const std::uint64_t ns = tools::ticks_to_ns(tools::get_tick_count() - start);
  const auto after = std::chrono::steady_clock::now();
  // The 10 ms wait is 10000000 ns, so this fixed floor leaves 20 % for calibration error.
  EXPECT_GT(ns, 8000000u);
  EXPECT_LT(ns, ns_of(after - before) * 11 / 10);
  EXPECT_GT(ns, ns_of(stopping - started) * 9 / 10);
}

// An explicit measurement pays its 0.1 s in time, not in CPU.
TEST(PerformanceTimer, CalibrationSleepsThroughItsInterval) {
  auto thread_cpu_ns = [] {
    struct timespec ts;
    // This clock advances only while the calling thread runs, so sleeping shows up in wall time
    // but not here.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
  };
  const auto wall_start = std::chrono::steady_clock::now();
  const std::uint64_t cpu_start = thread_cpu_ns();
  // Called for its cost, not its result. Returning a value kept from an earlier call would fail
  // the 100 ms check.
  tools::get_ticks_per_ns();
  const std::uint64_t cpu_used = thread_cpu_ns() - cpu_start;
  EXPECT_GT(std::chrono::steady_clock::now() - wall_start, std::chrono::milliseconds(100));
  // 20 ms is a fifth of the interval; spinning through it would use about 100 ms of CPU.
  EXPECT_LT(cpu_used, 20000000u);
}

}  // namespace
