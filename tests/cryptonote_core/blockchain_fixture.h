#pragma once
// A chain manager over a real LMDB store in a temporary folder, with a real
// hard-fork tracker; blocks go in through the store's own write path.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/tx_pool.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"

namespace cryptonote {

// The members a test sets or inspects directly. Those read or set by value
// take the chain's lock; those handed out by reference cannot keep it, so a
// test uses them from its own thread only, while no chain thread runs (each
// such reach-in escapes the lock analysis).
struct blockchain_test_access {
  static void attach(Blockchain& bc, BlockchainDB* db, HardFork* hf, network_type nettype) {
    // Takes the store over without deleting the one it had: a test detaches a
    // store by attaching none.
    static_cast<void>(bc.m_db.release());
    bc.m_db.reset(db);
    static_cast<void>(bc.m_hardfork.release());
    bc.m_hardfork.reset(hf);
    bc.m_nettype = nettype;
  }
  static std::unordered_map<crypto::hash, Blockchain::block_extended_info>& invalid_blocks(Blockchain& bc)
      NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_invalid_blocks;
  }
  static std::vector<crypto::hash> batch_pow_seeds(const Blockchain& bc, std::uint64_t height, std::size_t count) {
    const Blockchain::guard lock(bc);
    return bc.batch_pow_seeds(height, count);
  }
  static void set_pending_batch(Blockchain& bc, std::uint64_t start, const std::vector<block>* blocks) {
    const Blockchain::guard lock(bc);
    bc.m_batch_start_height = start;
    bc.m_batch_block_count = blocks ? blocks->size() : 0;
    bc.m_batch_blocks = blocks;
  }
  // Set up before the chain runs, so no lock is needed.
  static Blockchain::TxpoolNotifyCallback& txpool_notifier(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_txpool_notifier;
  }
  static std::vector<Blockchain::BlockNotifyCallback>& block_notifiers(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_block_notifiers;
  }
  static std::vector<Blockchain::MinerNotifyCallback>& miner_notifiers(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_miner_notifiers;
  }
  static Blockchain::sync_options sync_options(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_sync;
  }
  static blockchain_db_sync_mode sync_mode(const Blockchain& bc) { return sync_options(bc).mode; }
  static bool sync_mode_is_default(const Blockchain& bc) { return sync_options(bc).mode_is_default; }
  static std::uint64_t max_batch_threads(const Blockchain& bc) { return sync_options(bc).max_batch_threads; }
  static bool sync_counts_blocks(const Blockchain& bc) { return sync_options(bc).counts_blocks; }
  static std::uint64_t sync_threshold(const Blockchain& bc) { return sync_options(bc).threshold; }
  static bool fast_sync(const Blockchain& bc) { return sync_options(bc).fast_sync; }
  static bool cancelled(const Blockchain& bc) { return bc.m_cancel; }
  static bool enforce_dns_checkpoints(const Blockchain& bc) { return bc.m_enforce_dns_checkpoints; }
  static resize_held_mutex& chain_lock(Blockchain& bc) { return bc.m_chain_lock; }
  static bool apply_init_settings(Blockchain& bc, BlockchainDB* db, network_type nettype, bool offline,
                                  const test_options* opts, difficulty_type fixed_difficulty = 0) {
    const Blockchain::guard lock(bc);
    return bc.apply_init_settings(std::unique_ptr<BlockchainDB>(db), nettype, offline, opts, fixed_difficulty);
  }
  static BlockchainDB* db(const Blockchain& bc) { return bc.m_db.get(); }
  static HardFork* hardfork(const Blockchain& bc) { return bc.m_hardfork.get(); }
  static bool drav_branch_enabled(const Blockchain& bc) { return bc.m_drav_rules.branch_enabled; }
  static bool drav_policy_active(const Blockchain& bc) { return bc.m_drav_rules.policy_active; }
  static bool offline(const Blockchain& bc) { return bc.m_offline; }
  static difficulty_type fixed_difficulty(const Blockchain& bc) { return bc.m_fixed_difficulty; }
  static std::uint64_t repair_top_version(Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.repair_top_version();
  }
  static void start_background_thread(Blockchain& bc) { bc.start_background_thread(); }
  static void post_background_store(Blockchain& bc) { bc.post_background_store(); }

  // chain rules: difficulty window, weights, network settings
  static void set_nettype(Blockchain& bc, network_type nettype) { bc.m_nettype = nettype; }
  static void set_fixed_difficulty(Blockchain& bc, difficulty_type d) { bc.m_fixed_difficulty = d; }
  static void set_drav_branch_enabled(Blockchain& bc, bool on) { bc.m_drav_rules.branch_enabled = on; }
  static bool& difficulty_window_stale(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_difficulty_window_stale;
  }
  static std::uint64_t difficulty_window_height(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_difficulty_window_height;
  }
  static crypto::hash next_difficulty_tip(Blockchain& bc) {
    tools::lock_guard lock(bc.m_difficulty_lock);
    return bc.m_next_difficulty_tip;
  }
  static void forget_next_difficulty(Blockchain& bc) {
    tools::lock_guard lock(bc.m_difficulty_lock);
    bc.m_next_difficulty_tip = crypto::null_hash;
  }
  static void set_long_term_window(Blockchain& bc, std::uint64_t window) {
    const Blockchain::guard lock(bc);
    bc.m_long_term_weight_window = window;
    bc.m_long_term_median_cache = tesso::misc_utils::rolling_median_t<std::uint64_t>(window);
  }
  static std::uint64_t& long_term_effective_median(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_long_term_effective_median;
  }
  static std::vector<std::pair<crypto::hash, std::uint64_t>>& blocks_hash_check(Blockchain& bc)
      NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_blocks_hash_check;
  }

  // block path, coinbase, reward and input checks
  static std::unordered_map<crypto::hash, crypto::hash>& batch_pow_hashes(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_batch_pow_hashes;
  }
  static void set_verified_round(Blockchain& bc, const crypto::hash& id, difficulty_type difficulty) {
    const Blockchain::guard lock(bc);
    bc.m_verified_round_block_id = id;
    bc.m_verified_round_difficulty = difficulty;
  }
  static bool& batch_ok(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS { return bc.m_batch_ok; }
  static bool verified_round_cleared(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_verified_round_difficulty == 0 && bc.m_verified_round_block_id == crypto::null_hash;
  }
  static bool branch_replay_active(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_branch_replay_active;
  }
  static void set_branch_replay(Blockchain& bc, bool on) {
    const Blockchain::guard lock(bc);
    bc.m_branch_replay_active = on;
  }
  static bool& batch_drav_active(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS { return bc.m_drav.batch_active; }
  static std::uint64_t blocks_since_sync(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_blocks_since_sync;
  }
  static std::atomic<std::uint64_t>& block_weight_median(Blockchain& bc) { return bc.m_block_weight_median; }
  static void set_drav_policy_active(Blockchain& bc, bool on) { bc.m_drav_rules.policy_active = on; }
  static std::vector<blobdata>& drav_pool_readd_blobs(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_drav_pool_readd_blobs;
  }
  static bool drav_pool_resync_pending(const Blockchain& bc) {
    const Blockchain::guard lock(bc);
    return bc.m_drav.pool_resync_pending;
  }
  static std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>>&
  batch_ring_outputs(Blockchain& bc) NO_THREAD_SAFETY_ANALYSIS {
    return bc.m_batch_ring_outputs;
  }
};

}  // namespace cryptonote

namespace zeld_test {

using cryptonote::blockchain_test_access;

// A real store that counts and can fail the calls the chain manager makes.
class probe_store : public test_store {
 public:
  explicit probe_store(std::atomic<bool>& deleted) : deleted_(deleted) {}
  ~probe_store() override { deleted_ = true; }

  void sync() override {
    ++syncs;
    if (sync_failure == 1) throw std::runtime_error("disk full");
    if (sync_failure == 2) throw 7;
    test_store::sync();
  }
  void safesyncmode(const bool onoff) override {
    safe_calls.push_back(onoff);
    test_store::safesyncmode(onoff);
  }
  void close() override {
    if (fail_close) throw std::runtime_error("close failed");
    test_store::close();
  }
  // The next `fail_commits` write transactions fail their commit inside LMDB's wrapper.
  void block_wtxn_stop() override {
    if (fail_commits > 0 && m_write_txn != nullptr) {
      --fail_commits;
      m_write_txn->m_invalidated = true;
    }
    test_store::block_wtxn_stop();
  }

  std::atomic<int> syncs{0};
  std::atomic<int> sync_failure{0};  // 0 none, 1 a standard exception, 2 any other
  std::vector<bool> safe_calls;
  bool fail_close = false;
  int fail_commits = 0;

 private:
  std::atomic<bool>& deleted_;
};

class blockchain_fixture : public LogFixture {
 protected:
  // The store SetUp opens; a fixture may bring one with hooks of its own.
  virtual test_store* new_store() { return new test_store; }
  static constexpr std::uint64_t premine = 15000000000000000ull;

  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    store = new_store();
    store->open(folder);
    hf = new HardFork(*store);
    ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
    ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(pool());
    // From here the chain manager owns the store and the tracker.
    blockchain_test_access::attach(*chain, store, hf, cryptonote::MAINNET);
  }
  void TearDown() override {
    chain.reset();
    LogFixture::TearDown();
  }

  // Appends a block on the tip with the given transactions; returns it with its id cached.
  block append(const std::vector<transaction>& txs = {}) {
    block b;
    in_wtxn([&] { b = append_in_txn(txs); });
    return b;
  }

  // `n` blocks as append() makes them, in one write transaction: a long chain
  // without a commit per block.
  void append_many(std::size_t n) {
    in_wtxn([&] {
      for (std::size_t i = 0; i < n; ++i) append_in_txn({});
    });
  }

  // One block on the tip, inside the caller's write transaction.
  block append_in_txn(const std::vector<transaction>& txs) {
    const std::uint64_t height = store->height();
    block b;
    b.major_version = height == 0 ? 1 : 16;
    b.minor_version = b.major_version;
    b.timestamp = 1700000000 + 60 * height;
    if (height > 0) b.prev_id = store->top_block_hash();
    b.miner_tx = m.miner_tx(height, 2);
    std::vector<std::pair<transaction, blobdata>> with_blobs;
    for (const transaction& tx : txs) {
      b.tx_hashes.push_back(get_transaction_hash(tx));
      with_blobs.emplace_back(tx, tx_to_blob(tx));
    }
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(height + 1), premine + 1000 * (height + 1),
                     with_blobs);
    get_block_hash(b);
    return b;
  }

  // Raw writes in a write transaction of their own, given up when they throw.
  template <typename F>
  void in_wtxn(F f) {
    store->block_wtxn_start();
    try {
      f();
    } catch (...) {
      store->block_wtxn_abort();
      throw;
    }
    store->block_wtxn_stop();
  }

  // Messages logged at `level` in category `category`, taken out of the capture.
  std::vector<std::string> logged(el::Level level, const std::string& category) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == level && r.logger == category) out.push_back(r.message);
    return out;
  }

  // The queries under test never reach the pool, and no pool can be built
  // here yet: the reference only has to exist.
  tx_memory_pool& pool() { return *reinterpret_cast<tx_memory_pool*>(pool_storage); }

  samples::maker m{20261217};
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  test_store* store = nullptr;
  HardFork* hf = nullptr;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
};

}  // namespace zeld_test
