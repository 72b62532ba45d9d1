// The complete check of a funded deposit (2 inputs over 16-member rings, 2
// stakes and change) on a warm store: 32 ring member reads, then one RingCT
// verification of two CLSAGs and one Bulletproof+ proof over 3 outputs.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cryptonote_core/drav_staking_chain.h"
#include "cryptonote_core/drav_staking_deposit.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;

void BM_ValidateFundedDeposit(benchmark::State& state) {
  drav_chain::Chain chain;
  chain.db.safesyncmode(false);
  chain.grow(64);
  const transaction tx = drav_chain::make_deposit(
      chain, {drav_chain::consecutive_ring(10, 3), drav_chain::consecutive_ring(60, 9)}, {{800000, 90}, {500000, 365}});
  ds::chain_funding_view view(chain.db);
  const ds::context ctx = ds::make_context(MAINNET, view.genesis(), 17, view.chain_time());
  const ds::funding_ledger ledger = view.ledger();
  std::vector<ds::lock_candidate> candidates;
  if (ds::validate_funded_deposit(tx, ctx, 1000000, ledger, candidates) != ds::validation_status::valid)
    state.SkipWithError("deposit refused");
  for (auto _ : state) {
    const ds::validation_status s = ds::validate_funded_deposit(tx, ctx, 1000000, ledger, candidates);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ValidateFundedDeposit)->Unit(benchmark::kMillisecond);

}  // namespace
