#include "common/perf_timer.h"

#include <time.h>

#include <cstdio>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "tesso/misc_log_ex.h"

namespace tools {

el::Level performance_timer_log_level = el::Level::Info;

namespace {

std::uint64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct clock_sample {
  std::uint64_t ns, ticks;
};

// Taken before main (or by the first timer of an earlier static initialiser).
const clock_sample& start_up_sample() {
  static const clock_sample sample{monotonic_ns(), get_tick_count()};
  return sample;
}
[[maybe_unused]] const clock_sample& sampled_at_start_up = start_up_sample();

// Ticks per nanosecond times 256, over the time from start-up to the first
// conversion: a start waits for nothing, and the interval is long by the time
// anything is measured. One shorter than 10 ms is waited out, which bounds the
// error of the two readings to about a part in ten thousand.
std::uint64_t calibration() {
  static const std::uint64_t ticks_per_ns = [] {
    constexpr std::uint64_t least_ns = 10000000;
    const clock_sample& from = start_up_sample();
    std::uint64_t now = monotonic_ns();
    while (now - from.ns < least_ns) {
      const std::uint64_t left = least_ns - (now - from.ns);
      const struct timespec pause = {0, static_cast<long>(left)};
      nanosleep(&pause, nullptr);
      now = monotonic_ns();
    }
    const std::uint64_t scaled = (get_tick_count() - from.ticks) << 8;
    const std::uint64_t elapsed = now - from.ns;
    return scaled < elapsed ? std::uint64_t{1} : scaled / elapsed;
  }();
  return ticks_per_ns;
}

// The running timers of this thread, innermost last. Kept with its room for
// the thread's life: every RPC call runs a timer.
thread_local std::vector<LoggingPerformanceTimer*> performance_timers;

// Through the facade's check, which refuses without the registry's lock
// while no category allows the level.
bool filter_allows(el::Level level, const std::string& category) {
  return el::Loggers::allowed(level, category.c_str());
}

}  // namespace

std::uint64_t get_tick_count() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return monotonic_ns();
#endif
}

std::uint64_t get_ticks_per_ns() {
  const std::uint64_t t0 = monotonic_ns();
  const std::uint64_t r0 = get_tick_count();
  // Sleeping through the interval gives the same count as spinning (the
  // counter runs at a constant rate), without burning a core for 0.1 s in
  // every process that starts.
  constexpr std::uint64_t interval_ns = 100000000;
  std::uint64_t t1 = t0;
  do {
    const std::uint64_t left = interval_ns + 1 - (t1 - t0);
    const struct timespec pause = {static_cast<time_t>(left / 1000000000ull), static_cast<long>(left % 1000000000ull)};
    nanosleep(&pause, nullptr);
    t1 = monotonic_ns();
  } while (t1 - t0 <= interval_ns);
  const std::uint64_t r1 = get_tick_count();
  const std::uint64_t scaled = (r1 - r0) << 8;
  const std::uint64_t elapsed = t1 - t0;
  if (scaled < elapsed) return 1;
  return scaled / elapsed;
}

std::uint64_t ticks_to_ns(std::uint64_t ticks) { return (ticks << 8) / calibration(); }

PerformanceTimer::PerformanceTimer(bool paused) : ticks(paused ? 0 : get_tick_count()), paused(paused) {}

void PerformanceTimer::pause() {
  if (paused) return;
  ticks = get_tick_count() - ticks;
  paused = true;
}

void PerformanceTimer::resume() {
  if (!paused) return;
  ticks = get_tick_count() - ticks;
  paused = false;
}

void PerformanceTimer::reset() { ticks = paused ? 0 : get_tick_count(); }

std::uint64_t PerformanceTimer::value() const { return ticks_to_ns(paused ? ticks : get_tick_count() - ticks); }

LoggingPerformanceTimer::LoggingPerformanceTimer(const std::string& name, const std::string& category,
                                                 std::uint64_t unit, el::Level level)
    : PerformanceTimer(), name(name), cat(category), unit(unit), level(level) {
  if (performance_timers.empty()) {
    if (filter_allows(level, cat)) MCLOG_FILE(level, cat.c_str(), "PERF             ----------");
    performance_timers.reserve(16);
  }
  performance_timers.push_back(this);
}

LoggingPerformanceTimer::~LoggingPerformanceTimer() {
  pause();
  performance_timers.pop_back();
  if (filter_allows(level, cat)) {
    // A unit above nanoseconds, or none, reports nanoseconds rather than divide by zero.
    const std::uint64_t divisor = unit && unit <= 1000000000ull ? 1000000000ull / unit : 1;
    std::size_t depth = 0;
    for (const LoggingPerformanceTimer* timer : performance_timers)
      if (!timer->paused) ++depth;
    MCLOG_FILE(level, cat.c_str(), format_perf_line(ticks_to_ns(ticks) / divisor, depth, name));
  }
}

std::string format_perf_line(std::uint64_t elapsed, std::size_t depth, const std::string& name) {
  char number[12];
  std::snprintf(number, sizeof(number), "%8llu  ", static_cast<unsigned long long>(elapsed));
  return std::string("PERF ") + number + std::string(2 * depth, ' ') + "  " + name;
}

void set_performance_timer_log_level(el::Level level) {
  switch (level) {
    case el::Level::Trace:
    case el::Level::Debug:
    case el::Level::Fatal:
    case el::Level::Error:
    case el::Level::Warning:
    case el::Level::Info:
      performance_timer_log_level = level;
      return;
    default:
      break;
  }
  MCERROR("perf", "Wrong log level: " << el::LevelHelper::convertToString(level) << ", using Info");
  performance_timer_log_level = el::Level::Info;
}

}  // namespace tools
