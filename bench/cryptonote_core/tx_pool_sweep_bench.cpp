// The stuck sweep over a pool of 10,000 rows of which 1,000 have expired; the
// expired ones are written back, untimed, before the next pass.

#include <benchmark/benchmark.h>

#include "bench_values.h"
#include "common/platform/wall_clock.h"
#include "tx_pool_bench_env.h"

namespace {

using namespace zeld_bench;

constexpr std::uint64_t four_days = 4 * 86400;

void BM_sweep_1000_expired_of_10000(benchmark::State& state) {
  platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 + now * 1000000);
  pool_env env([](int i) { return i < pruned_per_pass ? now - four_days : now - i % 3600; });
  for (auto _ : state) {
    env.pool->remove_stuck_transactions();
    state.PauseTiming();
    if (env.chain->get_txpool_tx_count(true) != pool_size - pruned_per_pass) state.SkipWithError("wrong expiry count");
    env.add(env.cheap);
    state.ResumeTiming();
  }
  platform::unpin_wall_clock();
}
BENCHMARK(BM_sweep_1000_expired_of_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
