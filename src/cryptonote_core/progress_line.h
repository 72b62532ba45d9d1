#pragma once
// The default log's account of a step that can run long (the first replay of the stored rounds,
// the check of the pooled transactions at a start): at most one line per 5 s,
// "<what>: <done> of <total> <unit> (P%), R <unit>/s", the rate over the time since the previous
// line or the step's start. The start and end lines are the caller's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace cryptonote {

class progress_line {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using clock = std::function<time_point()>;

  progress_line(std::string what, std::string unit, std::uint64_t done, std::uint64_t total);
  void at(std::uint64_t done);
  // Whether a progress line was written.
  bool wrote() const { return m_wrote; }
  // The seconds since the step started, to one decimal.
  std::string elapsed() const;

  // The clock of every progress line; empty for the steady clock. Tests set it.
  static void set_clock(clock now);

 private:
  const std::string m_what, m_unit;
  const std::uint64_t m_total;
  const time_point m_start;
  time_point m_since;
  std::uint64_t m_since_done;
  bool m_wrote = false;
};

}  // namespace cryptonote
