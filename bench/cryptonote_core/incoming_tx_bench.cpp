// Offering valid type-6 transactions (two inputs with rings of 16, two
// outputs) to the node core when its pool already holds 1,000 rows, over a
// real LMDB store. Each admission is a fresh transaction; the warm case has
// run the pool's input check for it beforehand, untimed.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/spendable_outputs.h"
#include "helpers/smoke.h"
#include "helpers/tx_builder.h"

using namespace cryptonote;

namespace {

using zeld_bench::fee;
using zeld_bench::funded;

const int admissions = zeld_bench::sized(100, 1);  // per benchmark

class core_env {
 public:
  core_env() {
    const auto [store, hf] = zeld_bench::open_store(dir.file("lmdb"), DB_OPEN_FAST);
    node = std::make_unique<core>(nullptr);
    blockchain_test_access::attach(node->get_blockchain(), store, hf, MAINNET);

    zeld_test::spendable_outputs chain_outputs(*store, outputs);
    std::vector<zeld_test::owned_output> funds;
    for (int i = 0; i < 2 * 2 * admissions / 50 + 2; ++i) {
      const std::vector<zeld_test::owned_output> paid = chain_outputs.mine(50, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    chain_outputs.age(12);
    for (int i = 0; i < 2 * admissions; ++i)
      txs.push_back(
          builder.build(zeld_test::spending_order({funds[2 * i], funds[2 * i + 1]}, outputs, builder.device()),
                        {funded, funded - fee}, fee, 16));
    fill_pool();
  }

  // 1,000 public rows of plain transactions with fresh key images, written as
  // admission writes them.
  void fill_pool() {
    zeld_bench::fill_pool_rows(
        node->get_blockchain(), node->get_tx_pool(), zeld_bench::pool_rows,
        [](samples::maker& m) { return std::make_pair(std::uint64_t{2000}, 100000 + m.number(50000)); });
  }

  void warm(const zeld_test::built_tx& b) {
    const crypto::hash id = get_transaction_hash(b.tx);
    transaction tx = b.tx;
    std::uint64_t height = 0;
    crypto::hash top;
    tx_verification_context tvc{};
    node->get_tx_pool().check_tx_inputs([&]() -> transaction& { return tx; }, id, height, top, tvc);
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<core> node;
  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 89};
  std::vector<zeld_test::built_tx> txs;  // the first half for the cold case, the second for the warm
};

core_env& env() {
  static core_env e;
  return e;
}

void offer(benchmark::State& state, std::size_t first, bool warm) {
  core_env& e = env();
  std::size_t next = first;
  for (auto _ : state) {
    const zeld_test::built_tx& b = e.txs[next++];
    if (warm) {
      state.PauseTiming();
      e.warm(b);
      state.ResumeTiming();
    }
    tx_verification_context tvc{};
    if (!e.node->handle_incoming_tx(b.blob, tvc, relay_method::fluff, true) || !tvc.added_to_pool)
      state.SkipWithError("a valid transaction was not admitted");
  }
}

void BM_handle_incoming_tx_cold_input_cache(benchmark::State& state) { offer(state, 0, false); }
void BM_handle_incoming_tx_warm_input_cache(benchmark::State& state) { offer(state, admissions, true); }
BENCHMARK(BM_handle_incoming_tx_cold_input_cache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(admissions);
BENCHMARK(BM_handle_incoming_tx_warm_input_cache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(admissions);

}  // namespace
