// One native block of 10 ordinary transactions (2 inputs, 2 outputs,
// Bulletproof+) and one funded deposit (two stakes), stored by the live path
// into a batch on a 61-block store; the deposit's funding check is most of
// the cost. Beside it the block without the deposit, and the same ordinary
// transactions stored by the store's ordinary block path.

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/drav_native_chain.h"
#include "cryptonote_core/hardfork.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;

std::vector<transaction> ordinary_transactions(std::uint32_t seed) {
  samples::maker m{seed};
  std::vector<transaction> txs;
  for (int i = 0; i < 10; ++i) txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16));
  return txs;
}

void BM_StoreValidatedInBatch(benchmark::State& state) {
  native_chain::chain c;
  c.db().safesyncmode(false);
  HardFork tracker(c.db(), 1);
  tracker.add_fork(1, 0, 0, 0);
  tracker.add_fork(16, 1, 0, 1);
  tracker.add_fork(17, 61, 0, 2);
  tracker.init();
  std::vector<transaction> txs = ordinary_transactions(3);
  if (state.range(0) != 0) txs.push_back(c.deposit(10, {{300000, 90}, {200000, 365}}));
  const native_chain::candidate k = c.next(std::move(txs));
  for (auto _ : state) {
    state.PauseTiming();
    (void)c.db().batch_start();
    state.ResumeTiming();
    ds::native_chain_writer::store_validated_in_batch(c.db(), FAKECHAIN, k.blk, k.txs, k.weight,
                                                      native_chain::median_weight, k.weight, difficulty_type(62),
                                                      &tracker, 0);
    state.PauseTiming();
    c.db().batch_abort();
    tracker.init();  // forget the aborted block
    state.ResumeTiming();
  }
}
// Argument 1: with the deposit; 0: the ordinary transactions alone.
BENCHMARK(BM_StoreValidatedInBatch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_OrdinaryAddBlock(benchmark::State& state) {
  native_chain::chain c;
  c.db().safesyncmode(false);
  const std::vector<transaction> txs = ordinary_transactions(3);
  native_chain::candidate k = c.next(txs);
  k.blk.major_version = k.blk.minor_version = 16;
  std::vector<std::pair<transaction, blobdata>> with_blobs;
  for (const transaction& tx : txs) with_blobs.emplace_back(tx, tx_to_blob(tx));
  const blobdata blob = block_to_blob(k.blk);
  const std::uint64_t coins = c.db().get_block_already_generated_coins(60) + native_chain::first_era_reward;
  for (auto _ : state) {
    state.PauseTiming();
    (void)c.db().batch_start();
    state.ResumeTiming();
    c.db().add_block({k.blk, blob}, k.weight, k.weight, difficulty_type(62), coins, with_blobs);
    state.PauseTiming();
    c.db().batch_abort();
    c.base.hf->init();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OrdinaryAddBlock)->Unit(benchmark::kMillisecond);

}  // namespace
