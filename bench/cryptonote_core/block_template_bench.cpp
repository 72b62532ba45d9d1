// Block templates over a real LMDB chain: the pool's choice from 5,000 ready
// transactions, a whole template on a cold cache with 1,000 in the pool, and
// a 10,000-hash chain supplement.

#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "blockchain_db_lmdb/test_store.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/tx_pool.h"
#include "device/device_test_keys.h"
#include "helpers/temp_dir.h"

namespace cryptonote {

struct blockchain_test_access {
  static void attach_with_forks(Blockchain& bc, BlockchainDB* db, HardFork* hf) {
    bc.m_db = db;
    bc.m_hardfork = hf;
    bc.m_nettype = MAINNET;
  }
};
struct tx_memory_pool_test_access {
  static void mark_inputs_checked(tx_memory_pool& p, const crypto::hash& id) {
    p.m_input_check_cache[id] = std::make_tuple(true, tx_verification_context{}, 0, crypto::null_hash);
  }
};

}  // namespace cryptonote

namespace {

using namespace cryptonote;

constexpr std::uint64_t now = 1800000000;
constexpr std::uint64_t premine = 15000000000000000ull;

struct template_env {
  explicit template_env(std::size_t blocks, int pool_txs) {
    platform::pin_wall_clock_us(platform::unix_epoch_in_us_since_1601 + now * 1000000);
    store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), DB_OPEN_FAST);
    hf = new HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(*reinterpret_cast<tx_memory_pool*>(pool_storage));
    blockchain_test_access::attach_with_forks(*chain, store, hf);
    pool = new (pool_storage) tx_memory_pool(*chain);

    store->block_wtxn_start();
    for (std::size_t h = 0; h < blocks; ++h) {
      block b;
      b.major_version = b.minor_version = h == 0 ? 1 : 16;
      b.timestamp = 1700000000 + 60 * h;
      if (h > 0) b.prev_id = store->top_block_hash();
      b.miner_tx = m.miner_tx(h, 2);
      store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1), premine + 1000 * (h + 1), {});
    }
    // Templates take their median from the weight limit the chain keeps.
    chain->update_next_cumulative_weight_limit();
    store->block_wtxn_stop();

    std::lock_guard<Blockchain> chain_guard(*chain);
    LockedTXN batch(chain->get_db());
    for (int i = 0; i < pool_txs; ++i) {
      transaction tx;
      tx.set_null();
      tx.version = 2;
      tx.extra.assign(33, static_cast<std::uint8_t>(i));
      for (int k = 0; k < 2; ++k) {
        txin_to_key in;
        in.key_offsets = {1 + m.number(1000)};
        in.k_image = m.bytes<crypto::key_image>();
        tx.vin.push_back(in);
      }
      const crypto::hash id = get_transaction_hash(tx);
      txpool_tx_meta_t meta{};
      meta.weight = 2000;
      meta.fee = 100000 + m.number(50000);
      meta.receive_time = now;
      meta.set_relay_method(relay_method::fluff);
      pool->insert_key_images(tx, id, relay_method::fluff);
      chain->add_txpool_tx(id, tx_to_blob(tx), meta);
      pool->add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / 2000, static_cast<std::time_t>(now));
      tx_memory_pool_test_access::mark_inputs_checked(*pool, id);
    }
    batch.commit();
  }
  ~template_env() {
    chain.reset();
    pool->~tx_memory_pool();
    platform::unpin_wall_clock();
  }

  zeld_test::temp_dir dir;
  samples::maker m{91};
  zeld_test::test_store* store = nullptr;
  HardFork* hf = nullptr;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
  tx_memory_pool* pool = nullptr;
};

void BM_fill_block_template_5000_ready(benchmark::State& state) {
  template_env env(3, 5000);
  // Room for every transaction: 5,000 × 2,000 under 2 × median − 600.
  const std::size_t median = 6000000;
  for (auto _ : state) {
    block b;
    std::size_t weight = 0;
    std::uint64_t fee = 0, reward = 0;
    env.pool->fill_block_template(b, median, premine + 3000, weight, fee, reward, 16);
    if (b.tx_hashes.size() != 5000) state.SkipWithError("not every transaction was chosen");
    benchmark::DoNotOptimize(reward);
  }
}
BENCHMARK(BM_fill_block_template_5000_ready)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_create_block_template_cold_1000(benchmark::State& state) {
  template_env env(3, 1000);
  const account_public_address miner = device_test::account("bench miner").account_address;
  for (auto _ : state) {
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
  template_env env(10050, 0);
  const std::list<crypto::hash> peer = {env.store->get_block_hash_from_height(0)};
  for (auto _ : state) {
    std::vector<crypto::hash> hashes;
    std::uint64_t start = 0, height = 0;
    env.chain->find_blockchain_supplement(peer, hashes, nullptr, start, height, false);
    if (hashes.size() != 10000) state.SkipWithError("wrong answer size");
  }
}
BENCHMARK(BM_find_blockchain_supplement_10000_hashes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
