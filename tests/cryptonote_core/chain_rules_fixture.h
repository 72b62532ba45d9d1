#pragma once
// A chain manager over a real LMDB store that counts the block-info reads
// its caches exist to save, with chains built through the store's ordinary
// block path from chosen timestamps, weights and cumulative difficulties.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_fixture.h"
#include "cryptonote_basic/block_reward.h"

namespace zeld_test {

class counting_store : public test_store {
 public:
  std::uint64_t get_block_timestamp(const std::uint64_t& height) const override {
    ++timestamp_reads;
    const std::uint64_t t = test_store::get_block_timestamp(height);
    // Once, on another thread, as a writer's commit would come.
    if (after_timestamp_read) std::async(std::launch::async, std::exchange(after_timestamp_read, nullptr)).get();
    return t;
  }
  difficulty_type get_block_cumulative_difficulty(const std::uint64_t& height) const override {
    ++difficulty_reads;
    return test_store::get_block_cumulative_difficulty(height);
  }
  std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t start_height, std::size_t count) const override {
    ++long_term_window_reads;
    return test_store::get_long_term_block_weights(start_height, count);
  }
  std::uint64_t get_block_long_term_weight(const std::uint64_t& height) const override {
    ++long_term_single_reads;
    return test_store::get_block_long_term_weight(height);
  }
  void correct_block_cumulative_difficulties(const std::uint64_t& start_height,
                                             const std::vector<difficulty_type>& values) override {
    if (fail_corrections) throw DB_ERROR("correction refused");
    test_store::correct_block_cumulative_difficulties(start_height, values);
  }
  void reset_counts() { timestamp_reads = difficulty_reads = long_term_window_reads = long_term_single_reads = 0; }

  mutable std::uint64_t timestamp_reads = 0;
  mutable std::uint64_t difficulty_reads = 0;
  mutable std::uint64_t long_term_window_reads = 0;
  mutable std::uint64_t long_term_single_reads = 0;
  bool fail_corrections = false;
  mutable std::function<void()> after_timestamp_read;
};

struct block_spec {
  std::uint64_t timestamp;
  difficulty_type cumulative_difficulty;
  std::uint64_t weight = 1000;
  std::uint64_t long_term_weight = 1000;
};

// Stores blocks on the tip of `store`, all in one write transaction, each
// with the version the tracker schedules for its height (at most 16, the
// last the ordinary path stores); the last block carries `txs`.
inline void store_blocks(BlockchainDB& store, const HardFork& hf, samples::maker& m,
                         const std::vector<block_spec>& specs, const std::vector<transaction>& txs = {}) {
  store.block_wtxn_start();
  try {
    for (const block_spec& s : specs) {
      const std::uint64_t height = store.height();
      block b;
      b.major_version = std::min<std::uint8_t>(hf.get_ideal_version(height), 16);
      b.minor_version = b.major_version;
      b.timestamp = s.timestamp;
      if (height > 0) b.prev_id = store.top_block_hash();
      b.miner_tx = m.miner_tx(height, 2);
      std::vector<std::pair<transaction, blobdata>> with_blobs;
      if (&s == &specs.back()) {
        for (const transaction& tx : txs) {
          b.tx_hashes.push_back(get_transaction_hash(tx));
          with_blobs.emplace_back(tx, tx_to_blob(tx));
        }
      }
      store.add_block({b, block_to_blob(b)}, s.weight, s.long_term_weight, s.cumulative_difficulty,
                      PREMINE_AMOUNT + height, with_blobs);
    }
  } catch (...) {
    store.block_wtxn_abort();
    throw;
  }
  store.block_wtxn_stop();
}

class chain_rules_fixture : public LogFixture {
 protected:
  using fork_list = std::vector<std::pair<std::uint8_t, std::uint64_t>>;

  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
  }
  void TearDown() override {
    chain.reset();
    LogFixture::TearDown();
  }

  // The main network's schedule unless told otherwise; forks are (version, first height).
  // A second call starts over on a new store.
  void start(network_type nettype = MAINNET, const fork_list& forks = {{1, 0}, {16, 1}, {17, 10000}}) {
    chain.reset();
    timestamps.clear();
    cumulative.clear();
    store = new counting_store;
    store->open(dir.file("lmdb" + std::to_string(++stores)));
    hf = new HardFork(*store);
    std::time_t t = 1;
    for (const auto& f : forks) ASSERT_TRUE(hf->add_fork(f.first, f.second, 0, t++));
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(pool());
    // From here the chain manager owns the store and the tracker.
    blockchain_test_access::attach(*chain, store, hf, nettype);
  }

  void append_all(const std::vector<block_spec>& specs, const std::vector<transaction>& txs = {}) {
    store_blocks(*store, *hf, m, specs, txs);
    for (const block_spec& s : specs) {
      timestamps.push_back(s.timestamp);
      cumulative.push_back(s.cumulative_difficulty);
    }
  }
  void append(const block_spec& s, const std::vector<transaction>& txs = {}) { append_all({s}, txs); }

  // n blocks of irregular spacing and work, so that a window shifted by one
  // block gives another difficulty.
  void grow(std::uint64_t n) {
    std::vector<block_spec> specs;
    std::uint64_t t = timestamps.empty() ? 1700000000 : timestamps.back();
    difficulty_type c = cumulative.empty() ? 0 : cumulative.back();
    for (std::uint64_t i = 0; i < n; ++i) {
      t += 20 + m.number(80);
      c += 1000 + m.number(100000);
      specs.push_back({t, c});
    }
    append_all(specs);
  }

  void pop() {
    store->pop_block();
    hf->on_block_popped(1);
    timestamps.pop_back();
    cumulative.pop_back();
  }

  // What the store holds for blocks [first, end), as the retargets take it.
  std::pair<std::vector<std::uint64_t>, std::vector<difficulty_type>> window(std::uint64_t first,
                                                                             std::uint64_t end) const {
    return {{timestamps.begin() + first, timestamps.begin() + end},
            {cumulative.begin() + first, cumulative.begin() + end}};
  }

  std::vector<std::string> logged(el::Level level, const std::string& category) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == level && r.logger == category) out.push_back(r.message);
    return out;
  }

  // The rules under test never reach the pool: the reference only has to exist.
  tx_memory_pool& pool() { return *reinterpret_cast<tx_memory_pool*>(pool_storage); }

  samples::maker m{20261217};
  temp_dir dir;
  int stores = 0;
  counting_store* store = nullptr;
  HardFork* hf = nullptr;
  std::unique_ptr<Blockchain> chain;
  // Mirrors of what was stored, by height.
  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> cumulative;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
};

}  // namespace zeld_test
