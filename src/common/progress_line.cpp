/*
 * Turns frequent progress reports into occasional log lines. Each report is measured against a
 * window that remembers when and at what count it began, and each line written starts the next
 * window. Reports that come too early leave the window as it is, so their progress counts in the
 * next line.
 */
#include "common/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "tesso/misc_log_ex.h"

namespace tools {

namespace {

progress_line::clock& default_clock() {
  static progress_line::clock now;
  return now;
}

}  // namespace

progress_line::progress_line(std::string what, std::string unit, count form, duration interval, clock now)
    : m_what(std::move(what)), m_unit(std::move(unit)), m_form(form), m_interval(interval), m_now(std::move(now)) {}

progress_line::time_point progress_line::now() const {
  if (m_now) return m_now();
  // Looked up at each call, so a default set after this object was made still applies to it.
  const clock& c = default_clock();
  return c ? c() : std::chrono::steady_clock::now();
}

void progress_line::open_at(time_point t, std::uint64_t done, std::uint64_t total) {
  m_open = true;
  // m_since moves on with each line written, while m_start stays for elapsed().
  m_start = m_since = t;
  m_done = done;
  m_total = total;
}

void progress_line::open(std::uint64_t done, std::uint64_t total) { open_at(now(), done, total); }

void progress_line::begin_step(std::string what) {
  m_what = std::move(what);
  m_open = false;
}

void progress_line::report(std::uint64_t done, std::uint64_t total) {
  const time_point t = now();
  // A smaller count must not reach the subtraction below, which is unsigned and would wrap.
  if (!m_open || total != m_total || done < m_done) {
    open_at(t, done, total);
    return;
  }
  const auto window = t - m_since;
  if (window < m_interval) return;
  const double seconds = std::chrono::duration<double>(window).count();
  // Adding 0.5 rounds to the nearest whole: from 1,000 to 3,513 in 5 s is 502.6, written as 503.
  const auto rate = static_cast<std::uint64_t>(static_cast<double>(done - m_done) / seconds + 0.5);
  // A total of 0 leaves nothing to divide by and reads as 100%; a count beyond the total is capped
  // there too.
  const std::uint64_t percent = total == 0 ? 100 : std::min<std::uint64_t>(100, done * 100 / total);
  if (m_form == count::of_total)
    MGINFO(m_what << ": " << done << " of " << total << " " << m_unit << " (" << percent << "%), " << rate << " "
                  << m_unit << "/s");
  else
    MGINFO(m_what << ": " << done << " / " << total << " (" << percent << "%), " << rate << " " << m_unit << "/s");
  m_wrote = true;
  m_since = t;
  m_done = done;
}

std::string progress_line::elapsed() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(now() - m_start).count());
  return text;
}

void progress_line::set_default_clock(clock now) { default_clock() = std::move(now); }

}  // namespace tools
