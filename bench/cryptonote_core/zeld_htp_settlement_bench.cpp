// One round's settlement with 16 receipts and their proof checks: 16 portable-template
// rebuilds and 16 RandomX hashes keyed with the genesis id.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cryptonote_core/mana_samples.h"
#include "cryptonote_core/zeld_htp_detail.h"
#include "helpers/smoke.h"

using namespace cryptonote::zeld_htp::detail;

namespace {

void BM_SettleClaims16(benchmark::State& state) {
  const crypto::hash genesis = crypto::cn_fast_hash("genesis", 7);
  const crypto::hash parent = crypto::cn_fast_hash("parent", 6), current = crypto::cn_fast_hash("current", 7);
  State base;
  base.next_height = 200;
  base.randomx_difficulties.assign(11, uint512_t(6000000000ULL));
  base.recent_times = {1804636800};
  base.last_time = 1804636000;
  enter_mana_anchor(base, parent);
  base.last_time = 1804636600;
  enter_mana_anchor(base, current);

  // units 1: the target admits every hash, so all 16 checks run to the end and pass.
  std::vector<mana_samples::Wallet> payees(16);
  std::vector<std::string> receipts;
  for (uint32_t i = 0; i < 16; ++i)
    receipts.push_back(mana_samples::receipt(parent, 1804636100 + i, mana_samples::job_for(payees[i], 1), i));
  std::sort(receipts.begin(), receipts.end());

  {
    State warm = base;
    Payouts p;
    if (!settle_claims(warm, {receipts[0]}, genesis, 1804636800, true, p)) state.SkipWithError("warm-up failed");
  }
  for (auto _ : state) {
    State s = base;
    Payouts payouts;
    if (!settle_claims(s, receipts, genesis, 1804636800, true, payouts)) state.SkipWithError("settlement failed");
    benchmark::DoNotOptimize(payouts);
  }
  state.SetLabel("per round of 16 receipts");
}
BENCHMARK(BM_SettleClaims16)->Unit(benchmark::kMicrosecond)->MinTime(zeld_bench::min_time(2.0));

}  // namespace
