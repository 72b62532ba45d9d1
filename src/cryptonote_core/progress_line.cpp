/*
 * Writes throttled progress lines: at() stays silent until 5 s have passed since the previous
 * line, then logs the rate and starts a new interval from the present count.
 */
#include "cryptonote_core/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tesso/misc_log_ex.h"

namespace cryptonote {

namespace {

// A function-local static is built on first use, so a progress_line made during static
// initialisation finds it ready.
progress_line::clock& clock_in_use() {
  static progress_line::clock now;
  return now;
}

progress_line::time_point now() {
  const progress_line::clock& c = clock_in_use();
  return c ? c() : std::chrono::steady_clock::now();
}

}  // namespace

progress_line::progress_line(std::string what, std::string unit, std::uint64_t done, std::uint64_t total)
    : m_what(std::move(what)),
      m_unit(std::move(unit)),
      m_total(total),
      m_start(now()),
      m_since(m_start),
      m_since_done(done) {}

void progress_line::at(std::uint64_t done) {
  const time_point t = now();
  const auto window = t - m_since;
  if (window < std::chrono::seconds(5)) return;
  const double seconds = std::chrono::duration<double>(window).count();
  // A count that went backwards gives 0 instead of wrapping.
  const std::uint64_t moved = done > m_since_done ? done - m_since_done : 0;
  // Adding 0.5 rounds to the nearest integer: 1234 in 5 s is 246.8, shown as 247.
  const auto rate = static_cast<std::uint64_t>(static_cast<double>(moved) / seconds + 0.5);
  const std::uint64_t percent = m_total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / m_total);
  MGINFO(m_what << ": " << done << " of " << m_total << " " << m_unit << " (" << percent << "%), " << rate << " "
                << m_unit << "/s");
  m_wrote = true;
  m_since = t;
  m_since_done = done;
}

std::string progress_line::elapsed() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(now() - m_start).count());
  return text;
}

void progress_line::set_clock(clock c) { clock_in_use() = std::move(c); }

}  // namespace cryptonote
