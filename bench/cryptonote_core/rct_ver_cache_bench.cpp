// Ring-signature verification of a 2-input, 2-output Bulletproof+ payment
// through the cache: a hit against a miss that verifies.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_values.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "helpers/tx_builder.h"

namespace {

using zeld_bench::us_per_call;

const zeld_test::built_tx& payment() {
  // Built once, on the first call, and shared by both benchmarks, so the cost of signing stays out
  // of their loops. The store and builder end with the lambda; the result carries the transaction
  // and the mix ring that verification needs. The amounts must balance: 5000 + 7000 in, 8000 +
  // 3900 out and a fee of 100.
  static const zeld_test::built_tx b = [] {
    zeld_test::output_store store;
    zeld_test::tx_builder builder(store, 9);
    const auto a = builder.fund(5000), c = builder.fund(7000);
    return builder.build({a, c}, {8000, 3900}, 100, 16);
  }();
  return b;
}

void BM_ver_rct_non_semantics_simple_cached_hit(benchmark::State& state) {
  const zeld_test::built_tx& b = payment();
  auto cache = std::make_unique<cryptonote::rct_ver_cache_t>();
  cryptonote::transaction first = b.tx;
  // This untimed call verifies in full and fills the cache. The loop repeats it with the same
  // transaction, ring and cache, which is what makes each timed call a hit.
  if (!cryptonote::ver_rct_non_semantics_simple_cached(first, b.mix_ring, *cache, 6)) state.SkipWithError("failed");
  for (auto _ : state)
    if (!cryptonote::ver_rct_non_semantics_simple_cached(first, b.mix_ring, *cache, 6)) state.SkipWithError("failed");
  us_per_call(state);
}

void BM_ver_rct_non_semantics_simple_cached_miss(benchmark::State& state) {
  const zeld_test::built_tx& b = payment();
  cryptonote::transaction tx = b.tx;
  std::unique_ptr<cryptonote::rct_ver_cache_t> cache;
  for (auto _ : state) {
    // Freeing the old cache and allocating the new one stay outside the measured time.
    state.PauseTiming();
    cache = std::make_unique<cryptonote::rct_ver_cache_t>();  // empty again: every call misses
    state.ResumeTiming();
    if (!cryptonote::ver_rct_non_semantics_simple_cached(tx, b.mix_ring, *cache, 6)) state.SkipWithError("failed");
  }
  us_per_call(state);
}

}  // namespace

BENCHMARK(BM_ver_rct_non_semantics_simple_cached_hit)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ver_rct_non_semantics_simple_cached_miss)->Unit(benchmark::kMicrosecond)->UseRealTime();
