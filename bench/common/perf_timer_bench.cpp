#include <benchmark/benchmark.h>

#include "common/perf_timer.h"
#include "grendax/grendax.h"

namespace {

// What a filtered-out scoped timer costs: two counter reads, two filter checks, push and pop.
void BM_FilteredScopedTimer(benchmark::State& state) {
  el::Loggers::setCategories("perf.bench:ERROR", true);
  for (auto _ : state) {
    tools::LoggingPerformanceTimer timer("bench", "perf.bench", 1000000, el::Level::Info);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FilteredScopedTimer);

}  // namespace
