// The replay of a stored chain of three-lane rounds: from the genesis block, and through the states
// kept for recent tips, at 1,000 and 10,000 blocks. Every round append, mining job and mana request
// pays one replay.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "cryptonote_core/htp_chain.h"
#include "helpers/smoke.h"

using namespace htp_chain;

namespace {

// Stored chains of on-pace rounds, built once per size.
Chain& chain_of(uint64_t rounds) {
  static std::map<uint64_t, std::unique_ptr<Chain>> chains;
  std::unique_ptr<Chain>& c = chains[rounds];
  if (!c) {
    c = std::make_unique<Chain>();
    c->db.safesyncmode(false);  // scratch data: no flush per append
    (void)c->db.batch_start();
    c->append_three_lane(rounds, 180);
    c->db.batch_stop();
  }
  return *c;
}

void BM_LoadParentFromGenesis(benchmark::State& state) {
  Chain& c = chain_of(static_cast<uint64_t>(state.range(0)));
  const crypto::hash top = c.top();
  for (auto _ : state) {
    detail::State s;
    if (!detail::replay_chain(c.db, top, s, false)) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["blocks"] = static_cast<double>(c.height());
  state.counters["per_block"] = benchmark::Counter(
      static_cast<double>(c.height()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoadParentFromGenesis)
    ->Arg(333)
    ->Arg(zeld_bench::sized(1000, 333))
    ->Arg(zeld_bench::sized(3333, 333))
    ->Unit(benchmark::kMillisecond);

// The tip's state is kept: a repeated request copies it.
void BM_LoadParentCachedTip(benchmark::State& state) {
  Chain& c = chain_of(static_cast<uint64_t>(state.range(0)));
  const crypto::hash top = c.top();
  detail::forget_replay_states();
  detail::State warm;
  if (!detail::load_parent(c.db, top, warm)) state.SkipWithError("replay failed");
  for (auto _ : state) {
    detail::State s;
    if (!detail::load_parent(c.db, top, s)) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(s);
  }
  state.counters["blocks"] = static_cast<double>(c.height());
}
BENCHMARK(BM_LoadParentCachedTip)->Arg(333)->Arg(zeld_bench::sized(3333, 333))->Unit(benchmark::kMicrosecond);

// A new round on a kept tip: the replay resumes there and reads the new round only.
void BM_LoadParentAfterNewRound(benchmark::State& state) {
  Chain& c = chain_of(static_cast<uint64_t>(state.range(0)));
  detail::forget_replay_states();
  detail::State warm;
  if (!detail::load_parent(c.db, c.top(), warm)) state.SkipWithError("replay failed");
  for (auto _ : state) {
    state.PauseTiming();
    c.append_unmined(7, c.last_time() + 180);
    const crypto::hash top = c.top();
    state.ResumeTiming();
    detail::State s;
    if (!detail::load_parent(c.db, top, s)) state.SkipWithError("replay failed");
    benchmark::DoNotOptimize(s);
    state.PauseTiming();
    for (int i = 0; i < 3; ++i) {
      cryptonote::block b;
      std::vector<cryptonote::transaction> txs;
      c.db.pop_block(b, txs);
    }
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(c.height());
}
// Each iteration also stores and pops a round outside the timing, so the count is fixed.
BENCHMARK(BM_LoadParentAfterNewRound)
    ->Arg(333)
    ->Arg(zeld_bench::sized(3333, 333))
    ->Iterations(zeld_bench::times(200))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
