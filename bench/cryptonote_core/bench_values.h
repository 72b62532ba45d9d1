#pragma once
// Amounts, sizes and counters that several benchmarks of this area use alike.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "chain_types/rctTypes.h"

namespace zeld_bench {

// What each funding output holds and what each spend pays.
constexpr rct::tvk_amount funded = 1000000000000ull;
constexpr rct::tvk_amount fee = 20000000000ull;
constexpr std::size_t txs_per_block = 4;
// The wall clock the pool and template benchmarks pin, in seconds since 1970.
constexpr std::uint64_t now = 1800000000;

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline void ms_per_tx(benchmark::State& state) {
  state.counters["ms_per_tx"] =
      benchmark::Counter(double(state.iterations()) / 1e3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

inline void us_per_call(benchmark::State& state) {
  state.counters["us_per_call"] =
      benchmark::Counter(double(state.iterations()) / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace zeld_bench
