// The per-block costs of the chain rules in steady state: the next-block
// difficulty after one new block (the sliding window) and the weight-limit
// update on a chain longer than the long-term window (the rolling median).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_core/chain_rules_fixture.h"
#include "helpers/smoke.h"

namespace {

using zeld_bench::seconds_since;

using namespace cryptonote;
using zeld_test::block_spec;

// Appending the block is set-up, so only the call itself is timed.
// A main-network chain manager over a fresh LMDB store.
struct rules_chain : zeld_bench::chain_env {
  rules_chain() {
    hf->add_fork(17, 10000, 0, 3);
    hf->init();
  }
  void grow(std::uint64_t n) {
    std::vector<block_spec> specs;
    for (std::uint64_t i = 0; i < n; ++i) {
      t += 20 + m.number(80);
      c += 1000 + m.number(100000);
      specs.push_back({t, c, 1000 + m.number(300000), 1000 + m.number(300000)});
    }
    zeld_test::store_blocks(*store, *hf, m, specs);
  }

  samples::maker m{7};
  std::uint64_t t = 1700000000;
  difficulty_type c = 0;
};

// One block on a full window, then the query: one timestamp and one
// cumulative difficulty read, the window slid, the retarget on 735 entries.
void BM_NextDifficultyAfterOneBlock(benchmark::State& state) {
  rules_chain b;
  blockchain_test_access::difficulty_window_stale(*b.chain) = false;
  b.grow(800);
  b.chain->get_difficulty_for_next_block();
  for (auto _ : state) {
    b.grow(1);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.chain->get_difficulty_for_next_block());
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_NextDifficultyAfterOneBlock)
    ->Iterations(zeld_bench::times(2000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same with the window marked stale, as after a reorganisation: 735
// timestamps and cumulative difficulties read.
void BM_NextDifficultyFullReload(benchmark::State& state) {
  rules_chain b;
  b.grow(800);
  for (auto _ : state) {
    b.grow(1);
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.chain->get_difficulty_for_next_block());
    state.SetIterationTime(seconds_since(start));
  }
}
BENCHMARK(BM_NextDifficultyFullReload)
    ->Iterations(zeld_bench::times(500))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The same tip asked again: the cached answer.
void BM_NextDifficultySameTip(benchmark::State& state) {
  rules_chain b;
  b.grow(800);
  b.chain->get_difficulty_for_next_block();
  for (auto _ : state) benchmark::DoNotOptimize(b.chain->get_difficulty_for_next_block());
}
BENCHMARK(BM_NextDifficultySameTip)->Unit(benchmark::kMicrosecond);

// One block on a chain of more than 100000, then the limit update: the
// long-term median slides by one block, the last 100 weights are read.
void BM_WeightLimitUpdateAfterOneBlock(benchmark::State& state) {
  rules_chain b;
  b.grow(100500);
  // The first two updates rebuild the cache; from the third it slides.
  for (int i = 0; i < 2; ++i) {
    if (i) b.grow(1);
    b.store->block_wtxn_start();
    b.chain->update_next_cumulative_weight_limit();
    b.store->block_wtxn_stop();
  }
  for (auto _ : state) {
    b.grow(1);
    b.store->block_wtxn_start();
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(b.chain->update_next_cumulative_weight_limit());
    state.SetIterationTime(seconds_since(start));
    b.store->block_wtxn_stop();
  }
}
BENCHMARK(BM_WeightLimitUpdateAfterOneBlock)
    ->Iterations(zeld_bench::times(2000))
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
