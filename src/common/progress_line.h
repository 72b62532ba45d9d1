#pragma once
// The default log's account of a step that can run long (the store conversion, the first replay
// of the stored rounds, the check of the pooled transactions at a start): at most one line per
// interval, "<what>: <count> (P%), R <unit>/s", the rate over the time since the previous line or
// the window's opening. A step's first report, when open() did not start it, or one whose total
// changed or whose count went back (a new pass), only opens the window. The start and end lines
// are the caller's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tools {

class progress_line {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  using clock = std::function<time_point()>;
  // How the line shows the count: "<done> of <total> <unit>" or "<done> / <total>".
  enum class count { of_total, slash };

  // An empty clock is the default one (set_default_clock).
  progress_line(std::string what, std::string unit, count form = count::of_total,
                duration interval = std::chrono::seconds(5), clock now = {});

  // Opens the window now, at `done` of `total`.
  void open(std::uint64_t done, std::uint64_t total);
  // A new step named `what`: its first report opens the window.
  void begin_step(std::string what);
  void report(std::uint64_t done, std::uint64_t total);
  // Whether a progress line was written.
  bool wrote() const { return m_wrote; }
  // The seconds since the window opened first in this step or pass, to one decimal.
  std::string elapsed() const;

  void set_clock(clock now) { m_now = std::move(now); }
  // The clock of the lines that have none of their own; empty for the steady clock. Tests set it
  // for lines a call makes and drops inside.
  static void set_default_clock(clock now);

 private:
  time_point now() const;
  void open_at(time_point t, std::uint64_t done, std::uint64_t total);

  std::string m_what;
  const std::string m_unit;
  const count m_form;
  const duration m_interval;
  clock m_now;
  bool m_open = false;
  bool m_wrote = false;
  time_point m_start{}, m_since{};
  std::uint64_t m_done = 0, m_total = 0;
};

}  // namespace tools
