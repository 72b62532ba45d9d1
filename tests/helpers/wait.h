#pragma once
// Waiting in tests: on a condition, never on the clock. A limit only decides
// how long a broken test takes to fail, so limits are generous, and every one
// is scaled by ZELD_TEST_TIMEOUT_FACTOR (sanitizer builds and busy machines set
// it) so that a sound test never fails for being slow.

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zeld_test {

// ZELD_TEST_TIMEOUT_FACTOR, at least 1.
inline double timeout_factor() {
  static const double factor = [] {
    const char* text = std::getenv("ZELD_TEST_TIMEOUT_FACTOR");
    const double f = text ? std::strtod(text, nullptr) : 1.0;
    return f >= 1.0 ? f : 1.0;
  }();
  return factor;
}

// `limit` scaled by the timeout factor.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(limit.count() * timeout_factor()));
}

inline constexpr std::chrono::milliseconds default_wait_limit{30000};

// Polls `pred` every `step` until it holds (true) or the scaled limit passes
// (false, after one last look).
template <class Pred>
bool wait_until(Pred&& pred, std::chrono::milliseconds limit = default_wait_limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);  // the poll's step; the deadline above bounds it
  }
  return static_cast<bool>(pred());
}

}  // namespace zeld_test
