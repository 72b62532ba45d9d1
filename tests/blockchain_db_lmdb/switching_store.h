#pragma once
// A real store that, once armed, has a chain change committed on a thread of
// its own right after one read of a reader's, while that reader waits: the
// change lands between that read and the reader's next.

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
  enum class after { nothing, top, block_batch };
  using batch =
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;

  // The change runs once, after the next read of that kind.
  void arm(after read, std::function<void()> change) {
    m_change = std::move(change);
    m_armed = read;
  }
  bool landed() const { return m_landed; }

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
    after armed = read;
    if (!m_armed.compare_exchange_strong(armed, after::nothing)) return;
    // Another thread, as a writer is: this one may hold a read of its own.
    try {
      std::async(std::launch::async, m_change).get();
      m_landed = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the chain change failed: " << e.what();
    }
  }

  mutable std::atomic<after> m_armed{after::nothing};
  mutable std::atomic<bool> m_landed{false};
  std::function<void()> m_change;
};

}  // namespace zeld_test
