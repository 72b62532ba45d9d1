// Admission of valid type-6 transactions (two inputs with rings of 16, two
// outputs) into a pool of 1,000 over a real LMDB store, with the input check
// run cold and answered from a warm cache; and the check of every pooled
// transaction again that each start of the node runs.

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_core/spendable_outputs.h"
#include "helpers/smoke.h"
#include "helpers/tx_builder.h"

using namespace cryptonote;

namespace {

using zeld_bench::fee;
using zeld_bench::funded;

const int measured = zeld_bench::sized(48, 1);  // signed transactions per run and cache state

class admission_env : public zeld_bench::chain_env {
 public:
  // `rows`: the pool's own rows beside the signed transactions.
  explicit admission_env(bool rows = true) : chain_env(MAINNET, DB_OPEN_FAST) {
    zeld_test::spendable_outputs mined(*store, outputs);
    std::vector<zeld_test::owned_output> funds;
    for (int i = 0; i < 4 * measured; i += 32) {
      const auto paid = mined.mine(32, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    mined.age(12);
    version = chain->get_current_hard_fork_version();
    for (std::size_t i = 0; i + 1 < funds.size(); i += 2)
      signed_txs.push_back(builder.build(zeld_test::spending_order({funds[i], funds[i + 1]}, outputs, builder.device()),
                                         {funded, funded - fee}, fee, 16));
    if (rows) fill_pool();
  }
  // Pool rows of their own; admission walks and indexes them, never verifies
  // them.
  void fill_pool() {
    zeld_bench::fill_pool_rows(*chain, *pool, zeld_bench::pool_rows, [](samples::maker& m) {
      const std::uint64_t weight = 1500 + m.number(1000);
      return std::make_pair(weight, 30000000 + m.number(1000000));
    });
  }

  // With `checks_done`, the caller has run the non-input checks already.
  bool admit(zeld_test::built_tx& b, bool checks_done) {
    tx_verification_context tvc{};
    const crypto::hash id = get_transaction_hash(b.tx);
    return pool->add_tx(b.tx, id, b.blob, get_transaction_weight(b.tx, b.blob.size()), tvc, relay_method::fluff, false,
                        version, checks_done ? version : 0);
  }

  // Runs the input check now so that admission finds it cached.
  bool warm(zeld_test::built_tx& b) {
    tx_verification_context tvc{};
    std::uint64_t height = 0;
    crypto::hash top{};
    return pool->check_tx_inputs([&b]() -> transaction& { return b.tx; }, get_transaction_hash(b.tx), height, top, tvc);
  }

  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 89};
  std::vector<zeld_test::built_tx> signed_txs;
  std::uint8_t version = 0;
};

// Each iteration admits one transaction the pool has not seen.
void run_adds(benchmark::State& state, bool cached, bool checks_done = false) {
  admission_env env;
  std::size_t next = 0;
  for (auto _ : state) {
    zeld_test::built_tx& b = env.signed_txs[next++];
    if (cached) {
      state.PauseTiming();
      if (!env.warm(b)) state.SkipWithError("the input check failed");
      state.ResumeTiming();
    }
    if (!env.admit(b, checks_done)) {
      state.SkipWithError("admission refused a valid transaction");
      break;
    }
  }
  state.counters["pool"] = static_cast<double>(env.chain->get_txpool_tx_count(true));
}

void BM_add_tx_cold_cache(benchmark::State& state) { run_adds(state, false); }
void BM_add_tx_warm_cache(benchmark::State& state) { run_adds(state, true); }
// The pool's own share: rules, indices and the row write.
void BM_add_tx_warm_cache_checks_done(benchmark::State& state) { run_adds(state, true, true); }

// A pool of signed transactions checked again, as at a start or a fork: each
// is taken out and admitted anew with a cold input check.
void BM_revalidate_pool(benchmark::State& state) {
  admission_env env(false);
  for (zeld_test::built_tx& b : env.signed_txs)
    if (!env.admit(b, false)) {
      state.SkipWithError("admission refused a valid transaction");
      return;
    }
  for (auto _ : state)
    if (env.pool->validate(env.version) != 0) state.SkipWithError("the check dropped a valid transaction");
  const double txs = static_cast<double>(env.signed_txs.size());
  state.counters["txs"] = txs;
  state.counters["per_tx"] =
      benchmark::Counter(txs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_add_tx_cold_cache)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();
BENCHMARK(BM_add_tx_warm_cache)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();
BENCHMARK(BM_add_tx_warm_cache_checks_done)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();
BENCHMARK(BM_revalidate_pool)->Unit(benchmark::kMillisecond)->Iterations(zeld_bench::times(3))->UseRealTime();

}  // namespace
