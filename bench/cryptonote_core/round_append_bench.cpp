// Appending 100 two-lane HTP rounds with 4 signed transactions in each last
// member on the fake chain over a real LMDB store, the sync of the store after
// every round included (argument 0) or left out (argument 1). Signing, mining
// and a separate timing of the round check happen outside the measured time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_core/round_chain.h"
#include "cryptonote_core/spendable_outputs.h"
#include "cryptonote_core/zeld_htp.h"
#include "helpers/smoke.h"
#include "helpers/tx_builder.h"

using namespace cryptonote;

namespace {

using zeld_bench::fee;
using zeld_bench::funded;
using zeld_bench::seconds_since;

const std::size_t rounds_per_run = zeld_bench::sized<std::size_t>(100, 1);
constexpr std::size_t txs_per_round = 4;

using clock_type = std::chrono::steady_clock;

class round_env : public zeld_bench::chain_env {
 public:
  round_env() : chain_env(FAKECHAIN) {
    el::Loggers::setCategories("*:WARNING", true);
    blockchain_test_access::set_fixed_difficulty(*chain, 1);
    rounds = std::make_unique<zeld_test::round_chain>(*store, outputs);
    // 10 outputs in the genesis block and in each of the 40 funding blocks.
    funds = rounds->seed(20, 10, funded);
  }
  std::vector<zeld_test::built_tx> next_txs() {
    std::vector<zeld_test::built_tx> txs;
    for (std::size_t i = 0; i < txs_per_round; ++i) {
      const zeld_test::owned_output& in = funds.at(used++);
      txs.push_back(builder.build(zeld_test::spending_order({in}, outputs, builder.device()),
                                  {funded / 2, funded / 2 - fee}, fee, 16));
    }
    return txs;
  }

  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 7};
  std::unique_ptr<zeld_test::round_chain> rounds;
  std::vector<zeld_test::owned_output> funds;
  std::size_t used = 0;
};

void BM_round_append(benchmark::State& state) {
  double append_seconds = 0, verify_seconds = 0;
  std::size_t appended = 0;
  for (auto _ : state) {
    round_env env;
    // Argument 1 leaves the store unsynced, to tell the sync's share.
    if (state.range(0) == 1) env.chain->set_user_options(1, true, 1, db_nosync, true);
    double run_seconds = 0;
    for (std::size_t r = 0; r < rounds_per_run; ++r) {
      const std::vector<zeld_test::built_tx> txs = env.next_txs();
      const std::vector<block> round = env.rounds->mine(zeld_test::round_chain::txs_of(txs));

      // The round check alone, as the append runs it first.
      std::vector<difficulty_type> difficulties;
      const clock_type::time_point verify_start = clock_type::now();
      const bool verified = zeld_htp::verify_round(round, *env.store, round.front().timestamp, difficulties);
      verify_seconds += seconds_since(verify_start);
      if (!verified) {
        state.SkipWithError("the mined round does not verify");
        return;
      }

      const clock_type::time_point start = clock_type::now();
      const bool ok = env.chain->append_zeld_round(round, zeld_test::round_chain::supplement_of(txs));
      run_seconds += seconds_since(start);
      if (!ok) {
        state.SkipWithError("append_zeld_round refused the round");
        return;
      }
      env.rounds->took(round);
      ++appended;
    }
    append_seconds += run_seconds;
    state.SetIterationTime(run_seconds);
  }
  state.counters["rounds_per_s"] = static_cast<double>(appended) / append_seconds;
  state.counters["ms_per_round"] = 1000.0 * append_seconds / static_cast<double>(appended);
  state.counters["verify_ms_per_round"] = 1000.0 * verify_seconds / static_cast<double>(appended);
}
BENCHMARK(BM_round_append)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
