// Switching between two competing chains on the test network with
// difficulty 1: each pass adds one block to the lighter chain, which then
// outweighs the other, so the chain manager pops the main chain back to the
// fork, applies the alternative blocks and keeps the popped ones aside.

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <new>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "helpers/smoke.h"

namespace {

using namespace cryptonote;

class switch_env {
 public:
  switch_env() {
    store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), DB_OPEN_FAST);
    hf = new HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(*reinterpret_cast<tx_memory_pool*>(pool_storage));
    blockchain_test_access::attach(*chain, store, hf, TESTNET);
    blockchain_test_access::set_fixed_difficulty(*chain, 1);
    pool = new (pool_storage) tx_memory_pool(*chain);

    const network_config& config = get_config(TESTNET);
    ok = generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce);
    block_verification_context bvc{};
    ok = ok && add(genesis, bvc);
    ok = ok && get_block_reward(0, 0, store->get_block_already_generated_coins(0), reward, 16);
  }
  ~switch_env() {
    chain.reset();
    pool->~tx_memory_pool();
  }

  // A block on `parent` at `height`; its proof of work counts as already
  // hashed on the main-chain path, as after a sync batch.
  block child_of(const block& parent, std::uint64_t height, std::uint64_t salt) {
    block b;
    b.major_version = b.minor_version = 16;
    b.timestamp = 1700000000 + 120 * height + salt;
    b.prev_id = get_block_hash(parent);
    b.miner_tx.set_null();
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = height + 60;
    b.miner_tx.vin.push_back(txin_gen{height});
    b.miner_tx.vout.push_back(m.tagged_output(reward));
    b.miner_tx.extra.assign(33, static_cast<std::uint8_t>(salt));
    b.miner_tx.rct_signatures.type = rct::RCTSigNull;
    blockchain_test_access::batch_pow_hashes(*chain)[get_block_hash(b)] = crypto::null_hash;
    return b;
  }

  bool add(const block& b, block_verification_context& bvc) {
    (void)store->batch_start();
    const bool added = chain->add_new_block(b, bvc);
    store->batch_stop();
    return added;
  }

  samples::maker m{31};
  zeld_test::temp_dir dir;
  zeld_test::test_store* store = nullptr;
  HardFork* hf = nullptr;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
  tx_memory_pool* pool = nullptr;
  block genesis;
  std::uint64_t reward = 0;
  bool ok = false;
};

void BM_switch_competing_chains(benchmark::State& state) {
  el::Loggers::setCategories("*:FATAL", true);
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  switch_env env;
  if (!env.ok) state.SkipWithError("no genesis block");
  // Two chains of `depth` blocks from the genesis block: the first is the main chain.
  std::vector<block> tips(2, env.genesis);
  for (std::uint64_t salt = 0; salt < 2 && env.ok; ++salt)
    for (std::uint64_t h = 1; h <= depth; ++h) {
      tips[salt] = env.child_of(tips[salt], h, salt);
      block_verification_context bvc{};
      env.add(tips[salt], bvc);
    }
  std::uint64_t heights[2] = {depth, depth};
  std::size_t lighter = 1, main = 0;
  std::uint64_t switched = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Up to a tie, which stays aside; the next block outweighs.
    while (heights[lighter] < heights[main]) {
      tips[lighter] = env.child_of(tips[lighter], ++heights[lighter], lighter);
      block_verification_context tie{};
      env.add(tips[lighter], tie);
    }
    tips[lighter] = env.child_of(tips[lighter], ++heights[lighter], lighter);
    block_verification_context bvc{};
    state.ResumeTiming();
    if (!env.add(tips[lighter], bvc) || !bvc.m_added_to_main_chain) {
      state.SkipWithError("the heavier chain was not switched to");
      break;
    }
    switched += heights[lighter];
    std::swap(lighter, main);
  }
  state.counters["blocks_applied_per_s"] =
      benchmark::Counter(static_cast<double>(switched), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_switch_competing_chains)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(zeld_bench::times(6));

}  // namespace
