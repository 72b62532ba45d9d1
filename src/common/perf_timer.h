#pragma once
// Elapsed time from the processor's time-stamp counter, and scoped timers
// that write one "PERF" line per measured block to the log file.

#include <cstdint>
#include <string>

#include "grendax/types.h"

namespace tools {

// The level the scoped-timer declarations pass; Info at start.
extern el::Level performance_timer_log_level;

std::uint64_t get_tick_count();
// Ticks per nanosecond times 256, measured now over 0.1 s (slept through).
std::uint64_t get_ticks_per_ns();
// With the process's calibration, taken from start-up to the first call.
std::uint64_t ticks_to_ns(std::uint64_t ticks);

class PerformanceTimer {
 public:
  explicit PerformanceTimer(bool paused = false);
  void pause();
  void resume();
  void reset();
  // Elapsed nanoseconds.
  std::uint64_t value() const;
  bool is_paused() const { return paused; }

 protected:
  std::uint64_t ticks;  // start tick while running, elapsed ticks while paused
  bool paused;
};

// Logs "PERF <elapsed in units>  <indent><name>" when it ends, indented by the
// running timers around it on this thread. `unit` is units per second.
class LoggingPerformanceTimer : public PerformanceTimer {
 public:
  LoggingPerformanceTimer(const std::string& name, const std::string& category, std::uint64_t unit,
                          el::Level level = el::Level::Info);
  ~LoggingPerformanceTimer();
  LoggingPerformanceTimer(const LoggingPerformanceTimer&) = delete;
  LoggingPerformanceTimer& operator=(const LoggingPerformanceTimer&) = delete;

 private:
  std::string name;
  std::string cat;
  std::uint64_t unit;
  el::Level level;
};

// Only TRACE, DEBUG, FATAL, ERROR, WARNING and INFO; anything else is logged and becomes INFO.
void set_performance_timer_log_level(el::Level level);

// The line a timer writes, for `elapsed` units at nesting `depth`.
std::string format_perf_line(std::uint64_t elapsed, std::size_t depth, const std::string& name);

}  // namespace tools

// A timer named after the measured operation, in the "perf." category of the
// file's default category, reporting microseconds, until the end of the block.
#define PERF_TIMER_UNIT_L(name, unit, level) \
  tools::LoggingPerformanceTimer pt_##name(#name, "perf." TARVIK_DEFAULT_LOG_CATEGORY, unit, level)
#define PERF_TIMER_UNIT(name, unit) PERF_TIMER_UNIT_L(name, unit, tools::performance_timer_log_level)
#define PERF_TIMER(name) PERF_TIMER_UNIT(name, 1000000)
#define PERF_TIMER_L(name, level) PERF_TIMER_UNIT_L(name, 1000000, level)
#define PERF_TIMER_PAUSE(name) pt_##name.pause()
#define PERF_TIMER_RESUME(name) pt_##name.resume()
