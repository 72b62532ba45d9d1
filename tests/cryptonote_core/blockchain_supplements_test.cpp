// What the chain tells peers: the sparse history, the split point, hash
// supplements with their bound, RPC block batches and block ranges.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <tuple>
#include <vector>

#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/blockchain_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::block;

class Supplements : public blockchain_fixture {
 protected:
  void grow(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) append();
  }
  std::vector<std::uint64_t> heights_of(const std::list<crypto::hash>& ids) {
    std::vector<std::uint64_t> out;
    for (const crypto::hash& id : ids) out.push_back(store->get_block_height(id));
    return out;
  }
  std::list<crypto::hash> peer_list(std::initializer_list<std::uint64_t> heights) {
    std::list<crypto::hash> ids;
    for (std::uint64_t h : heights) ids.push_back(store->get_block_hash_from_height(h));
    return ids;
  }
};

TEST_F(Supplements, ShortHistoryStepsBackDoublingAndEndsAtGenesis) {
  std::list<crypto::hash> ids;
  std::uint64_t height = 7;
  EXPECT_TRUE(chain->get_short_chain_history(ids, height));
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(height, 0u);

  struct row {
    std::size_t blocks;
    std::vector<std::uint64_t> heights;
  };
  const std::vector<row> rows = {
      {1, {0}},
      {13, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 0}},
      {100, {99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.blocks);
    grow(r.blocks - store->height());
    ids.clear();
    EXPECT_TRUE(chain->get_short_chain_history(ids, height));
    EXPECT_EQ(height, r.blocks);
    EXPECT_EQ(heights_of(ids), r.heights);
  }
}

TEST_F(Supplements, SplitPointNeedsOurGenesisAndSkipsUnknownBlocks) {
  grow(20);
  std::uint64_t split = 0;
  EXPECT_FALSE(chain->find_blockchain_supplement(std::list<crypto::hash>{}, split));
  EXPECT_EQ(logged(el::Level::Error, "net.p2p").size(), 1u);

  // Known hashes do not help a list that ends in another genesis block.
  std::list<crypto::hash> foreign = peer_list({15, 10});
  foreign.push_back(m.bytes<crypto::hash>());
  EXPECT_FALSE(chain->find_blockchain_supplement(foreign, split));
  const std::vector<std::string> errors = logged(el::Level::Error, "net.p2p");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("genesis block mismatch: \nid: "), std::string::npos);

  // An unknown (or alternative) block is passed over; the first main-chain block splits.
  std::list<crypto::hash> ids = peer_list({12, 5, 0});
  ids.push_front(m.bytes<crypto::hash>());
  EXPECT_TRUE(chain->find_blockchain_supplement(ids, split));
  EXPECT_EQ(split, 12u);
}

TEST_F(Supplements, HashSupplementStartsAtTheSplitAndIsBounded) {
  append_many(10005);
  std::vector<crypto::hash> hashes;
  std::vector<std::uint64_t> weights;
  std::uint64_t start = 0, height = 0;
  // A level peer gets its own tip back.
  ASSERT_TRUE(chain->find_blockchain_supplement(peer_list({10004, 0}), hashes, &weights, start, height, false));
  EXPECT_EQ(start, 10004u);
  EXPECT_EQ(height, 10005u);
  EXPECT_EQ(hashes, (std::vector<crypto::hash>{store->top_block_hash()}));

  hashes.clear();
  weights.clear();
  ASSERT_TRUE(chain->find_blockchain_supplement(peer_list({0}), hashes, &weights, start, height, false));
  EXPECT_EQ(start, 0u);
  ASSERT_EQ(hashes.size(), 10000u);
  EXPECT_EQ(weights.size(), 10000u);
  EXPECT_EQ(hashes.front(), store->get_block_hash_from_height(0));
  EXPECT_EQ(hashes.back(), store->get_block_hash_from_height(9999));
  EXPECT_EQ(weights.back(), store->get_block_weight(9999));
}

TEST_F(Supplements, RpcBatchesFollowStartCountAndBudgets) {
  grow(10);
  cryptonote::Blockchain::block_batch blocks;
  std::uint64_t total = 0, start = 0;
  EXPECT_FALSE(chain->find_blockchain_supplement(10, {}, blocks, total, start, false, false, 100, 100));

  struct row {
    std::uint64_t start;
    std::size_t max_blocks, max_txs, expected;
  };
  const std::vector<row> rows = {{9, 100, 100, 1}, {2, 1, 100, 1}, {1, 100, 0, 3}, {1, 100, 100, 9}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.start);
    blocks.clear();
    ASSERT_TRUE(
        chain->find_blockchain_supplement(r.start, {}, blocks, total, start, false, true, r.max_blocks, r.max_txs));
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(start, r.start);
    ASSERT_EQ(blocks.size(), r.expected);
    const block first = store->get_block_from_height(r.start);
    EXPECT_EQ(blocks[0].first.first, cryptonote::block_to_blob(first));
    EXPECT_EQ(blocks[0].first.second, cryptonote::get_transaction_hash(first.miner_tx));
  }
}

// A store whose bulk block read, once armed, stops until the test lets it go on.
class pausing_store : public test_store {
 public:
  bool get_blocks_from(std::uint64_t start_height, std::size_t min_block_count, std::size_t max_block_count,
                       std::size_t max_tx_count, std::size_t max_size, cryptonote::Blockchain::block_batch& blocks,
                       bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override {
    if (armed.exchange(false)) {
      reading.set_value();
      go_on.get_future().wait();
    }
    return test_store::get_blocks_from(start_height, min_block_count, max_block_count, max_tx_count, max_size, blocks,
                                       pruned, skip_coinbase, get_miner_tx_hash);
  }

  mutable std::atomic<bool> armed{false};
  mutable std::promise<void> reading, go_on;
};

class PausedSupplements : public Supplements {
 protected:
  test_store* new_store() override { return paused = new pausing_store; }
  pausing_store* paused = nullptr;
};

// The batch is read in the snapshot taken under the chain lock, with the lock
// let go: a block goes on the chain meanwhile, and the answer stands for the
// top the read began on.
TEST_F(PausedSupplements, RpcBatchIsReadWithoutTheChainLockAndStandsForItsTop) {
  grow(10);
  paused->armed = true;
  auto read = std::async(std::launch::async, [&] {
    cryptonote::Blockchain::block_batch blocks;
    std::uint64_t total = 0, start = 0;
    const bool ok = chain->find_blockchain_supplement(1, {}, blocks, total, start, false, true, 100, 100);
    return std::make_tuple(ok, blocks, total);
  });
  paused->reading.get_future().wait();
  auto write = std::async(std::launch::async, [&] {
    const cryptonote::Blockchain::guard lock(*chain);
    return append();
  });
  // A read that held the lock would hold the write until it is let go on.
  EXPECT_EQ(write.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  paused->go_on.set_value();
  const block added = write.get();
  const auto [ok, blocks, total] = read.get();
  ASSERT_TRUE(ok);
  EXPECT_EQ(total, 10u);
  ASSERT_EQ(blocks.size(), 9u);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(blocks[i].first.first, cryptonote::block_to_blob(store->get_block_from_height(i + 1))) << i;
  EXPECT_EQ(store->height(), 11u);
  EXPECT_EQ(chain->get_tail_id(), cryptonote::get_block_hash(added));
}

TEST_F(Supplements, BlockRangesStopAtTheTip) {
  grow(5);
  std::vector<std::pair<cryptonote::blobdata, block>> blocks;
  EXPECT_TRUE(chain->get_blocks(1, 0, blocks));
  EXPECT_TRUE(blocks.empty());
  EXPECT_FALSE(chain->get_blocks(5, 1, blocks));
  EXPECT_TRUE(chain->get_blocks(3, 10, blocks));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(cryptonote::get_block_hash(blocks[1].second), store->top_block_hash());

  // The form with transactions lists each block's transactions after the blocks already there.
  const cryptonote::transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  append({tx});
  std::vector<cryptonote::blobdata> txs;
  blocks.clear();
  EXPECT_TRUE(chain->get_blocks(4, 2, blocks, txs));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(txs, (std::vector<cryptonote::blobdata>{cryptonote::tx_to_blob(tx)}));
}

TEST_F(Supplements, TransactionBlobsComeWholePrunedOrSplit) {
  const cryptonote::transaction v1 = m.v1(1, 3);
  const cryptonote::transaction v2 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  append({v1, v2});
  const crypto::hash id1 = cryptonote::get_transaction_hash(v1), id2 = cryptonote::get_transaction_hash(v2);
  const crypto::hash unknown = m.bytes<crypto::hash>();
  crypto::hash prunable_hash{};
  ASSERT_TRUE(store->get_prunable_tx_hash(id2, prunable_hash));
  cryptonote::blobdata pruned2;
  ASSERT_TRUE(store->get_pruned_tx_blob(id2, pruned2));

  std::vector<cryptonote::tx_blob_entry> entries;
  std::vector<crypto::hash> missed;
  ASSERT_TRUE(chain->get_transactions_blobs({id1, unknown, id2}, entries, missed, true));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].blob, cryptonote::tx_to_blob(v1));  // a version-1 transaction travels whole
  EXPECT_EQ(entries[0].prunable_hash, crypto::null_hash);
  EXPECT_EQ(entries[1].blob, pruned2);
  EXPECT_EQ(entries[1].prunable_hash, prunable_hash);
  EXPECT_EQ(missed, (std::vector<crypto::hash>{unknown}));

  entries.clear();
  ASSERT_TRUE(chain->get_transactions_blobs({id2}, entries, missed, false));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].blob, cryptonote::tx_to_blob(v2));
  EXPECT_EQ(entries[0].prunable_hash, crypto::null_hash);

  std::vector<std::tuple<crypto::hash, cryptonote::blobdata, crypto::hash, cryptonote::blobdata>> split;
  missed.clear();
  ASSERT_TRUE(chain->get_split_transactions_blobs(std::vector<crypto::hash>{unknown, id2}, split, missed));
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(std::get<0>(split[0]), id2);
  EXPECT_EQ(std::get<1>(split[0]) + std::get<3>(split[0]), cryptonote::tx_to_blob(v2));
  EXPECT_EQ(std::get<2>(split[0]), prunable_hash);
  EXPECT_EQ(missed, (std::vector<crypto::hash>{unknown}));

  std::vector<cryptonote::transaction> txs;
  missed.clear();
  ASSERT_TRUE(chain->get_transactions(std::vector<crypto::hash>{id2, unknown}, txs, missed));
  ASSERT_EQ(txs.size(), 1u);
  EXPECT_EQ(cryptonote::get_transaction_hash(txs[0]), id2);
}

}  // namespace
}  // namespace zeld_test
