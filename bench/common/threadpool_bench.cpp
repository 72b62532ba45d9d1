/*
 * Times 1,000 small jobs from submission to completion, by wall clock, because the work runs on
 * pool threads.
 */
#include <benchmark/benchmark.h>

#include <atomic>

#include "common/threadpool.h"

// One verification-sized batch: 1,000 tiny jobs on the compute pool, awaited.
static void BM_ComputePoolBatch(benchmark::State& state) {
  auto& pool = tools::threadpool::getInstanceForCompute();
  std::atomic<unsigned> sink{0};
  for (auto _ : state) {
    tools::threadpool::waiter w(pool);
    // Relaxed order is enough: the additions commute, and the sum only keeps the jobs from being
    // empty.
    for (int i = 0; i < 1000; ++i) pool.submit(&w, [&sink, i] { sink.fetch_add(i, std::memory_order_relaxed); });
    if (!w.wait()) state.SkipWithError("a job failed");
  }
  benchmark::DoNotOptimize(sink.load());
}
BENCHMARK(BM_ComputePoolBatch)->Unit(benchmark::kMicrosecond)->UseRealTime();
