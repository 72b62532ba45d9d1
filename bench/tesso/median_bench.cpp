/*
 * Times one insert followed by one median query on a rolling median that took 100000 untimed
 * inserts before the loop, using a fixed seed for repeatable input.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "tesso/median.h"

namespace {

// The chain manager's window of long-term block weights.
void BM_RollingMedianInsert(benchmark::State& state) {
  tesso::misc_utils::rolling_median_t<std::uint64_t> median(100000);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 100000; ++i) median.insert(300000 + rng() % 100000);
  for (auto _ : state) {
    median.insert(300000 + rng() % 100000);
    benchmark::DoNotOptimize(median.median());
  }
}
BENCHMARK(BM_RollingMedianInsert);

}  // namespace
