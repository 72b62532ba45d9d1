// Block templates over a real LMDB chain: the pool's choice from 5,000 ready
// transactions, a whole template on a cold cache with 1,000 in the pool, and
// a 10,000-hash chain supplement.

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <tuple>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/tx_pool_fixture.h"
#include "device/device_test_keys.h"

namespace {

using zeld_bench::now;

using namespace cryptonote;

// `blocks` main-chain blocks and `pool_txs` pool rows whose input checks at
// the tip have already passed, so every row is ready for a template.
struct template_env : zeld_bench::chain_env {
  template_env(std::size_t blocks, int pool_txs) {
    // The pinned clock takes microseconds since 1601, so the Unix seconds are scaled and shifted.
    // It agrees with the pool rows, whose receive times start at the same second, and lies after
    // the block times: with 10050 blocks the last is 1700602940.
    platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 + now * 1000000);
    samples::maker m{91};
    // One write transaction covers all the blocks and the weight-limit update, instead of a commit
    // for each block. It is closed before fill_pool_rows opens its own batch.
    store->block_wtxn_start();
    for (std::size_t h = 0; h < blocks; ++h) {
      block b;
      // The versions follow the fork table of chain_env: 1 at height 0 and 16 from height 1.
      b.major_version = b.minor_version = h == 0 ? 1 : 16;
      b.timestamp = 1700000000 + 60 * h;
      if (h > 0) b.prev_id = store->top_block_hash();
      b.miner_tx = m.miner_tx(h, 2);
      // Cumulative difficulty grows by 1 and generated coins by 1000 per block, so block 2 stores
      // difficulty 3 and the premine plus 3000.
      store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1),
                       cryptonote::PREMINE_AMOUNT + 1000 * (h + 1), {});
    }
    // Templates take their median from the weight limit the chain keeps.
    chain->update_next_cumulative_weight_limit();
    store->block_wtxn_stop();

    zeld_bench::fill_pool_rows(*chain, *pool, pool_txs, [](samples::maker& mk) {
      // Equal weights keep the total predictable, while the drawn fees vary the fee rate from 50
      // per weight unit upwards, giving the pool an order to work out.
      return std::make_pair(std::uint64_t{2000}, 100000 + mk.number(50000));
    });
    chain->for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t&, const blobdata_ref*) {
          // The cached verdict is keyed by transaction id, so this walk has to come after the rows
          // are written.
          zeld_test::access::input_cache(*pool)[id] =
              std::make_tuple(true, tx_verification_context{}, 0, crypto::null_hash);
          return true;
        },
        false, relay_category::all);
  }
  // Runs before the base class tears down the chain and pool, and leaves later benchmarks with the
  // real clock.
  ~template_env() { platform::unpin_wall_clock(); }
};

void BM_fill_block_template_5000_ready(benchmark::State& state) {
  template_env env(3, 5000);
  // Room for every transaction: 5,000 × 2,000 under 2 × median − 600.
  const std::size_t median = 6000000;
  for (auto _ : state) {
    block b;
    std::size_t weight = 0;
    std::uint64_t fee = 0, reward = 0;
    // The coin total matches what the three-block chain stores at its tip. The choice leaves the
    // pool as it was, so each pass starts from the same 5,000 rows.
    env.pool->fill_block_template(b, median, cryptonote::PREMINE_AMOUNT + 3000, weight, fee, reward, 16);
    if (b.tx_hashes.size() != 5000) state.SkipWithError("not every transaction was chosen");
    benchmark::DoNotOptimize(reward);
  }
}
BENCHMARK(BM_fill_block_template_5000_ready)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_create_block_template_cold_1000(benchmark::State& state) {
  template_env env(3, 1000);
  const account_public_address miner = device_test::account("bench miner").account_address;
  for (auto _ : state) {
    // Without this, later passes could be answered from the template the first one cached. The
    // call is part of the measured time.
    env.chain->invalidate_block_template_cache();
    block b;
    difficulty_type diff = 0;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed_hash{};
    if (!env.chain->create_block_template(b, miner, diff, height, reward, "nonce", seed_height, seed_hash))
      state.SkipWithError("no template");
    benchmark::DoNotOptimize(b.tx_hashes.data());
  }
}
BENCHMARK(BM_create_block_template_cold_1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_find_blockchain_supplement_10000_hashes(benchmark::State& state) {
  // The chain is 50 blocks longer than the expected answer, so the result is cut at 10,000 hashes
  // and does not end at the tip. No pool rows are needed.
  template_env env(10050, 0);
  // The peer knows only the genesis block, which makes that the common point and forces the
  // longest possible answer.
  const std::list<crypto::hash> peer = {env.store->get_block_hash_from_height(0)};
  for (auto _ : state) {
    std::vector<crypto::hash> hashes;
    std::uint64_t start = 0, height = 0;
    (void)env.chain->find_blockchain_supplement(peer, hashes, nullptr, start, height, false);
    if (hashes.size() != 10000) state.SkipWithError("wrong answer size");
  }
}
BENCHMARK(BM_find_blockchain_supplement_10000_hashes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
