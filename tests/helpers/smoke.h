#pragma once
// Benchmark sizes. ZELD_BENCH_SMOKE=1 (CI's smoke run) shrinks every fixed
// iteration count, repetition count, minimum time and chain size to its
// smallest, so that each benchmark still runs once, and checks what it checks,
// in a fraction of a second; figures come from runs without it.

#include <cstdlib>
#include <cstring>

namespace zeld_bench {

inline bool smoke() {
  static const bool on = [] {
    const char* text = std::getenv("ZELD_BENCH_SMOKE");
    return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
  }();
  return on;
}

// `measured` in a measured run, `small` in a smoke run.
template <class T>
T sized(T measured, T small) {
  return smoke() ? small : measured;
}

// A fixed count of iterations or repetitions: one in a smoke run.
template <class T>
T times(T measured) {
  return smoke() ? T(1) : measured;
}

// A minimum time in seconds: none to speak of in a smoke run.
inline double min_time(double measured) { return smoke() ? 1e-6 : measured; }

}  // namespace zeld_bench
