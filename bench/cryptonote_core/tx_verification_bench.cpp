// The consensus checks that need no chain: a block's supplement of
// transactions with its range proofs in one batch, against the same
// transactions checked one at a time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_values.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "helpers/tx_builder.h"

namespace {

using zeld_bench::us_per_call;

// 2 inputs, 2 outputs, rings of 16: the shape of an ordinary payment.
std::vector<zeld_test::built_tx> payments(std::size_t n) {
  zeld_test::output_store store;
  zeld_test::tx_builder builder(store, 3);
  std::vector<zeld_test::built_tx> out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = builder.fund(5000), b = builder.fund(7000);
    out.push_back(builder.build({a, b}, {8000, 3900}, 100, 16));
  }
  return out;
}

void BM_ver_non_input_consensus_supplement(benchmark::State& state) {
  cryptonote::pool_supplement ps;
  for (const auto& b : payments(std::size_t(state.range(0))))
    ps.txs_by_id[cryptonote::get_transaction_hash(b.tx)] = {b.tx, b.blob};
  for (auto _ : state) {
    ps.verified_hf_version = 0;  // check it in full every time
    cryptonote::tx_verification_context tvc{};
    if (!cryptonote::ver_non_input_consensus(ps, tvc, 16)) state.SkipWithError("verification failed");
  }
  us_per_call(state);
}

void BM_ver_non_input_consensus_one_by_one(benchmark::State& state) {
  const auto txs = payments(std::size_t(state.range(0)));
  for (auto _ : state) {
    for (const auto& b : txs) {
      cryptonote::tx_verification_context tvc{};
      if (!cryptonote::ver_non_input_consensus(b.tx, tvc, 16)) state.SkipWithError("verification failed");
    }
  }
  us_per_call(state);
}

}  // namespace

BENCHMARK(BM_ver_non_input_consensus_supplement)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ver_non_input_consensus_one_by_one)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();
