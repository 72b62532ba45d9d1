#pragma once
// A real store that, once armed, has a chain change committed on a thread of
// its own right after one read of a reader's, while that reader waits: the
// change lands between that read and the reader's next. Armed for several
// landings, it lands after each such read until they are spent. Armed with
// `arm_here`, the reader takes the step itself, on its own thread, as a
// handler reading something more at that point would.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"

namespace zeld_test {

class switching_store : public test_store {
 public:
  enum class after {
    nothing,
    top,
    block_batch,
    height,
    block_id,
    block,
    tx_blob,
    rct_counts,
    key_image,
    alt_blocks,
    output,
    timestamp,
    pool_tx
  };
  using batch =
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;

  // The change runs after each of the next `times` reads of that kind.
  void arm(after read, std::function<void()> change, int times = 1) {
    m_here = false;
    m_change = std::move(change);
    m_landings = 0;
    m_left = times;
    m_armed = read;
  }
  // The reader takes `step` itself, on its own thread, after each of the next `times` reads of that kind.
  void arm_here(after read, std::function<void()> step, int times = 1) {
    arm(read, std::move(step), times);
    m_here = true;
  }
  void disarm() { m_armed = after::nothing; }
  bool landed() const { return m_landings > 0; }
  int landings() const { return m_landings; }

  chain_tip current_tip() const override {
    const chain_tip tip = test_store::current_tip();
    land(after::top);
    return tip;
  }
  crypto::hash top_block_hash(uint64_t* block_height = nullptr) const override {
    const crypto::hash id = test_store::top_block_hash(block_height);
    land(after::top);
    return id;
  }
  uint64_t height() const override {
    const uint64_t h = test_store::height();
    land(after::height);
    return h;
  }
  crypto::hash get_block_hash_from_height(const uint64_t& height) const override {
    const crypto::hash id = test_store::get_block_hash_from_height(height);
    land(after::block_id);
    return id;
  }
  uint64_t get_block_timestamp(const uint64_t& height) const override {
    const uint64_t t = test_store::get_block_timestamp(height);
    land(after::timestamp);
    return t;
  }
  block get_block(const crypto::hash& h) const override {
    block b = test_store::get_block(h);
    land(after::block);
    return b;
  }
  bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override {
    const bool read = test_store::get_tx_blob(h, tx);
    land(after::tx_blob);
    return read;
  }
  bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override {
    const bool read = test_store::get_pruned_tx_blob(h, tx);
    land(after::tx_blob);
    return read;
  }
  std::vector<uint64_t> get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const override {
    std::vector<uint64_t> counts = test_store::get_block_cumulative_rct_outputs(heights);
    land(after::rct_counts);
    return counts;
  }
  bool has_key_image(const crypto::key_image& img) const override {
    const bool spent = test_store::has_key_image(img);
    land(after::key_image);
    return spent;
  }
  bool for_all_alt_blocks(std::function<bool(const crypto::hash&, const alt_block_data_t&, const blobdata_ref*)> f,
                          bool include_blob = false) const override {
    const bool walked = test_store::for_all_alt_blocks(std::move(f), include_blob);
    land(after::alt_blocks);
    return walked;
  }
  output_data_t get_output_key(const uint64_t& amount, const uint64_t& index,
                               bool include_commitment = true) const override {
    const output_data_t o = test_store::get_output_key(amount, index, include_commitment);
    land(after::output);
    return o;
  }
  using test_store::get_output_key;
  bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override {
    const bool read = test_store::get_txpool_tx_meta(txid, meta);
    land(after::pool_tx);
    return read;
  }
  bool get_blocks_from(uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count,
                       size_t max_size, batch& blocks, bool pruned, bool skip_coinbase,
                       bool get_miner_tx_hash) const override {
    const bool read = test_store::get_blocks_from(start_height, min_block_count, max_block_count, max_tx_count,
                                                  max_size, blocks, pruned, skip_coinbase, get_miner_tx_hash);
    land(after::block_batch);
    return read;
  }

 private:
  void land(after read) const {
    // Reads of the change itself land nothing.
    if (m_armed != read || m_changing.exchange(true)) return;
    if (m_armed == read && m_left > 0) {
      if (--m_left == 0) m_armed = after::nothing;
      // Another thread, as a writer is: this one may hold a read of its own.
      try {
        if (m_here)
          m_change();
        else
          std::async(std::launch::async, m_change).get();
        ++m_landings;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the chain change failed: " << e.what();
      }
    }
    m_changing = false;
  }

  mutable std::atomic<after> m_armed{after::nothing};
  mutable std::atomic<int> m_left{0};
  mutable std::atomic<int> m_landings{0};
  mutable std::atomic<bool> m_changing{false};
  std::atomic<bool> m_here{false};
  std::function<void()> m_change;
};

}  // namespace zeld_test
