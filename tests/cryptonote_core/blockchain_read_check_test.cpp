// A stored block is read back only if its blob still hashes to the id the
// store keeps for it: the store has no checksums of its own, so bytes altered
// on disk would otherwise be served as the chain.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "cryptonote_core/blockchain_fixture.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "tesso/hex.h"

namespace zeld_test {
namespace {

class ReadCheck : public blockchain_fixture {
 protected:
  // Replaces the stored blob of the block at `height`, as damage on disk would.
  void overwrite_blob(std::uint64_t height, const std::string& blob) {
    in_wtxn([&] {
      MDB_val k{sizeof(height), &height}, v{blob.size(), const_cast<char*>(blob.data())};
      ASSERT_EQ(mdb_put(store->m_write_txn->m_txn, store->m_blocks, &k, &v, 0), 0);
    });
  }
};

TEST_F(ReadCheck, AnAlteredBlobIsNeverReadAsTheStoredBlock) {
  append_many(8);
  const std::uint64_t damaged = 5;
  const crypto::hash id = store->get_block_hash_from_height(damaged);
  const std::string intact = store->get_block_blob_from_height(damaged);

  // What the readers that serve or use a block see of it.
  using block_batch =
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
  struct reader {
    const char* name;
    std::function<void()> read;
  };
  const reader readers[] = {
      {"store by height", [&] { (void)store->get_block_from_height(damaged); }},
      {"store by id", [&] { (void)store->get_block(id); }},
      {"chain by id",
       [&] {
         block b;
         (void)chain->get_block_by_hash(id, b);
       }},
      {"chain range",
       [&] {
         std::vector<std::pair<blobdata, block>> blocks;
         (void)chain->get_blocks(damaged - 2, 4, blocks);
       }},
      {"sync supplement",
       [&] {
         block_batch blocks;
         std::uint64_t total = 0, start = 0;
         (void)chain->find_blockchain_supplement(damaged - 2, {}, blocks, total, start, false, false, 100, 100);
       }},
  };

  std::string header_flip = intact, tail_flip = intact;
  header_flip[10] ^= 0x01;  // inside the parent id: still parses, hashes elsewhere
  for (std::size_t i = tail_flip.size() - 8; i < tail_flip.size(); ++i) tail_flip[i] ^= 0x5a;
  const struct {
    const char* name;
    std::string blob;
  } damages[] = {{"a header bit", header_flip}, {"the tail", tail_flip}, {"cut short", intact.substr(0, 40)}};

  const std::string named = "The store is damaged: the block at height " + std::to_string(damaged);
  for (const auto& d : damages) {
    overwrite_blob(damaged, d.blob);
    for (const reader& r : readers) {
      SCOPED_TRACE(std::string(d.name) + ", " + r.name);
      capture->take();
      try {
        r.read();
        ADD_FAILURE() << "the damaged block was read";
      } catch (const cryptonote::DB_DAMAGED& e) {
        EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
      }
      bool logged_it = false;
      for (const CapturedRecord& rec : capture->take())
        logged_it |= rec.level == el::Level::Error && rec.message.rfind(named, 0) == 0;
      EXPECT_TRUE(logged_it);
    }
  }

  // The blocks around it read as before, and the mended blob reads again.
  EXPECT_NO_THROW((void)store->get_block_from_height(damaged - 1));
  EXPECT_NO_THROW((void)store->get_block_from_height(damaged + 1));
  overwrite_blob(damaged, intact);
  for (const reader& r : readers) EXPECT_NO_THROW(r.read()) << r.name;
}

// A peer asking for the damaged block among others gets the intact ones only.
TEST_F(ReadCheck, APeerIsNeverSentADamagedBlock) {
  append_many(4);
  std::string blob = store->get_block_blob_from_height(2);
  blob[10] ^= 0x01;
  overwrite_blob(2, blob);

  cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request ask;
  for (std::uint64_t h : {1, 2, 3}) ask.blocks.push_back(store->get_block_hash_from_height(h));
  cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  (void)chain->handle_get_objects(ask, answer);
  for (const cryptonote::block_complete_entry& entry : answer.blocks) {
    block b;
    crypto::hash got;
    ASSERT_TRUE(cryptonote::parse_and_validate_block_from_blob(entry.block, b, got));
    EXPECT_NE(got, ask.blocks[1]);
    EXPECT_NE(entry.block, blob) << "the altered bytes were sent";
  }
  EXPECT_EQ(answer.blocks.size(), 1u) << "what was read before the damaged block is still sent";
}

// A transaction whose stored prunable part was altered reaches neither a
// peer nor a chain reader: the peer gets the block as missed, the readers the
// damage, never a miss or the altered bytes.
TEST_F(ReadCheck, ADamagedTransactionIsNeverSentOrServed) {
  append_many(2);
  const transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
  const block b = append({tx});
  append_many(1);
  const crypto::hash id = get_transaction_hash(tx);
  std::uint64_t tx_id = 0;
  ASSERT_TRUE(store->tx_exists(id, tx_id));
  blobdata prunable;
  ASSERT_TRUE(store->get_prunable_tx_blob(id, prunable));
  prunable[prunable.size() / 2] ^= 0x01;
  in_wtxn([&] {
    MDB_val k{sizeof(tx_id), &tx_id}, v{prunable.size(), prunable.data()};
    ASSERT_EQ(mdb_put(store->m_write_txn->m_txn, store->m_txs_prunable, &k, &v, 0), 0);
  });

  cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request ask;
  ask.blocks.push_back(get_block_hash(b));
  cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request answer;
  EXPECT_FALSE(chain->handle_get_objects(ask, answer));
  EXPECT_TRUE(answer.blocks.empty() || answer.blocks.front().txs.empty()) << "the damaged transaction was sent";
  EXPECT_EQ(answer.missed_ids, std::vector<crypto::hash>{id});

  const std::string named = "The store is damaged: the transaction " + tesso::to_hex::string(tesso::as_byte_span(id)) +
                            " of the block at height 2";
  std::vector<blobdata> blobs;
  std::vector<crypto::hash> missed;
  const auto damage_of = [&](const std::function<void()>& read) {
    try {
      read();
    } catch (const cryptonote::DB_DAMAGED& e) {
      return std::string(e.what()).substr(0, named.size());
    }
    return std::string("<read>");
  };
  EXPECT_EQ(damage_of([&] { (void)chain->get_transactions_blobs({id}, blobs, missed, false); }), named);
  std::vector<transaction> txs;
  EXPECT_EQ(damage_of([&] { (void)chain->get_transactions(std::vector<crypto::hash>{id}, txs, missed, false); }),
            named);
  EXPECT_TRUE(missed.empty()) << "a damaged transaction is not a missing one";
  EXPECT_TRUE(blobs.empty());
}

}  // namespace
}  // namespace zeld_test
