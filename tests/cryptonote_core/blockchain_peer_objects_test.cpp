// The chain entry answered to a peer's history and the blocks it asks for by
// id, with their transactions.

#include <gtest/gtest.h>

#include <list>
#include <vector>

#include "common/pruning.h"
#include "cryptonote_core/blockchain_fixture.h"

namespace zeld_test {
namespace {

class PeerObjects : public blockchain_fixture {};

TEST_F(PeerObjects, ChainEntryCarriesTheTipDifficultyInTwoHalves) {
  for (int i = 0; i < 4; ++i) append();
  // A tip whose cumulative difficulty needs more than 64 bits.
  cryptonote::block b;
  b.major_version = b.minor_version = 16;
  b.timestamp = 1700000000 + 60 * 4;
  b.prev_id = store->top_block_hash();
  b.miner_tx = m.miner_tx(4, 2);
  // The two halves are 3 and 17. As they differ, swapped or truncated halves would show in the
  // checks below.
  const cryptonote::difficulty_type wide = (cryptonote::difficulty_type(3) << 64) + 17;
  // Stored directly so that the test can choose the cumulative difficulty. The weight of 1234 also
  // sets this block apart from the 1000 of the others.
  in_wtxn([&] { store->add_block({b, cryptonote::block_to_blob(b)}, 1234, 1234, wide, premine + 5000, {}); });

  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request resp{};
  resp.cumulative_difficulty = 99;
  // The peer lists its newest block first. The first known id, at height 2, is the split point,
  // and the answer includes it: heights 2, 3 and 4 give three ids.
  const std::list<crypto::hash> peer = {store->get_block_hash_from_height(2), store->get_block_hash_from_height(0)};
  ASSERT_TRUE(chain->find_blockchain_supplement(peer, false, resp));
  EXPECT_EQ(2u, resp.start_height);
  EXPECT_EQ(5u, resp.total_height);
  ASSERT_EQ(3u, resp.m_block_ids.size());
  EXPECT_EQ(store->top_block_hash(), resp.m_block_ids.back());
  EXPECT_EQ((std::vector<std::uint64_t>{1000, 1000, 1234}), resp.m_block_weights);
  EXPECT_EQ(17u, resp.cumulative_difficulty);
  EXPECT_EQ(3u, resp.cumulative_difficulty_top64);

  // A failed split point leaves the difficulty fields alone.
  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request other{};
  other.cumulative_difficulty = 99;
  // The history holds only an unknown id, so there is no common block to start from.
  EXPECT_FALSE(chain->find_blockchain_supplement(std::list<crypto::hash>{m.bytes<crypto::hash>()}, false, other));
  EXPECT_EQ(99u, other.cumulative_difficulty);
}

TEST_F(PeerObjects, ClippingStopsBeforeTheFirstPrunedBlock) {
  // Stripe 1 of 8 keeps heights 0..4095 in full; 4096 up to the tip window of
  // 5,500 blocks is pruned.
  append_many(9700 - store->height());
  ASSERT_TRUE(store->prune_blockchain(0x180));
  // Pins the boundary used below. The tip window starts at 9700 - 5500 = 4200, so the pruned
  // blocks are 4096 to 4199.
  ASSERT_EQ(4096u, tools::get_next_pruned_block_height(0, 9700, 0x180));

  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request resp{};
  ASSERT_TRUE(
      chain->find_blockchain_supplement(std::list<crypto::hash>{store->get_block_hash_from_height(0)}, true, resp));
  ASSERT_EQ(4096u, resp.m_block_ids.size());
  EXPECT_EQ(store->get_block_hash_from_height(4095), resp.m_block_ids.back());
  // The weights must be cut together with the ids, since the two lists are matched by position.
  EXPECT_EQ(4096u, resp.m_block_weights.size());

  // Unclipped, the same question runs on into the pruned range.
  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request full{};
  ASSERT_TRUE(
      chain->find_blockchain_supplement(std::list<crypto::hash>{store->get_block_hash_from_height(0)}, false, full));
  EXPECT_EQ(9700u, full.m_block_ids.size());

  // Height 4100 is in the pruned range. It is the newest block in common, and the search does not
  // fall back to height 0, so a clipped answer has no block to begin with and the call fails.
  const std::list<crypto::hash> pruned_split = {store->get_block_hash_from_height(4100),
                                                store->get_block_hash_from_height(0)};
  cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request refused{};
  EXPECT_FALSE(chain->find_blockchain_supplement(pruned_split, true, refused));
  EXPECT_TRUE(refused.m_block_ids.empty());
}

TEST_F(PeerObjects, GetObjectsAnswersKnownBlocksInRequestOrder) {
  append();
  const cryptonote::transaction v2 = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16);
  const cryptonote::block with_tx = append({v2});
  const cryptonote::block empty = append();
  const crypto::hash unknown = m.bytes<crypto::hash>();

  for (const bool prune : {false, true}) {
    SCOPED_TRACE(prune);
    cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request req{};
    // The blocks are asked for against chain order, height 2 before height 1. The unknown id
    // between them goes to the missed list and leaves no gap in the answer.
    req.blocks = {cryptonote::get_block_hash(empty), unknown, cryptonote::get_block_hash(with_tx)};
    req.prune = prune;
    cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request rsp{};
    ASSERT_TRUE(chain->handle_get_objects(req, rsp));
    EXPECT_EQ(3u, rsp.current_blockchain_height);
    EXPECT_EQ(std::vector<crypto::hash>{unknown}, rsp.missed_ids);
    // Stops the test before the entries are read by index.
    ASSERT_EQ(2u, rsp.blocks.size());
    EXPECT_EQ(cryptonote::block_to_blob(empty), rsp.blocks[0].block);
    EXPECT_TRUE(rsp.blocks[0].txs.empty());
    EXPECT_EQ(cryptonote::block_to_blob(with_tx), rsp.blocks[1].block);
    ASSERT_EQ(1u, rsp.blocks[1].txs.size());
    EXPECT_EQ(prune, rsp.blocks[1].pruned);
    // Only a pruned answer tells the weight.
    EXPECT_EQ(prune ? 1000u : 0u, rsp.blocks[1].block_weight);
    if (prune) {
      cryptonote::blobdata pruned;
      ASSERT_TRUE(store->get_pruned_tx_blob(cryptonote::get_transaction_hash(v2), pruned));
      EXPECT_EQ(pruned, rsp.blocks[1].txs[0].blob);
      // The receiver needs this hash because the pruned blob lacks the data that the full
      // transaction id of a version 2 transaction covers.
      EXPECT_NE(crypto::null_hash, rsp.blocks[1].txs[0].prunable_hash);
    } else {
      EXPECT_EQ(cryptonote::tx_to_blob(v2), rsp.blocks[1].txs[0].blob);
    }
  }
}

}  // namespace
}  // namespace zeld_test
