// Pruning 1,000 transactions from a pool of 10,000 over a real LMDB store:
// the cheapest 1,000 go each pass and are written back, untimed, before the next.

#include <benchmark/benchmark.h>

#include "tx_pool_bench_env.h"

namespace {

using namespace zeld_bench;

void BM_prune_1000_of_10000(benchmark::State& state) {
  pool_env env;
  const std::size_t target = static_cast<std::size_t>(pool_size - pruned_per_pass) * tx_weight;
  for (auto _ : state) {
    env.pool->prune(target);
    state.PauseTiming();
    if (env.chain->get_txpool_tx_count(true) != pool_size - pruned_per_pass) state.SkipWithError("wrong prune count");
    env.add(env.cheap);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_prune_1000_of_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
