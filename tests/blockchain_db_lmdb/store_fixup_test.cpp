/*
 * Runs the LMDB store's fixup step against a small chain on disk and checks what it changes, what
 * it logs and how it leaves batch mode. The fixup tests first store two blocks, then judge the
 * outcome by captured log lines, key image lookups or a table dump taken beforehand. The last test
 * instead builds a store through the factory and takes it through open, one block write and close.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "tesso/hex.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

class StoreFixup : public chain_fixture {
 protected:
  // Taking the records also empties the capture, so a call sees only what was logged since the
  // previous take. Records of other levels or loggers are dropped along the way.
  std::vector<std::string> info_lines(const char* category) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == el::Level::Info && r.logger == category) out.push_back(r.message);
    return out;
  }
  static std::string hex(const crypto::key_image& k) { return tesso::to_hex::string(tesso::as_byte_span(k)); }
};

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreFixup, ReadOnlyStoreIsSkipped) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  db.close();
  test_store reader;
  reader.open(folder, DB_OPEN_READ_ONLY);
  reader.set_batch_transactions(false);
  el::Loggers::setCategories("*:WARNING,blockchain.db:INFO", true);
  // Discards whatever opening the store logged, so the exact comparison below sees fixup's output
  // alone.
  capture->take();
  reader.fixup();
  EXPECT_EQ(info_lines("blockchain.db"),
            std::vector<std::string>{"Database is opened read only - skipping fixup check"});
  EXPECT_EQ(reader.m_batch_txn, nullptr);
  // Batch mode was not switched on either: a batch is still refused.
  EXPECT_THROW(reader.batch_start(), DB_ERROR);
}
#pragma GCC diagnostic pop

TEST_F(StoreFixup, AnotherChainGetsAnEmptyBatchAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const table_dump before = dump();
  // Starting with batch mode off makes the later batch_start meaningful: it can succeed only if
  // fixup switched the mode on and left it on.
  db.set_batch_transactions(false);
  for (int run = 0; run < 2; ++run) {
    db.fixup();
    EXPECT_EQ(db.m_batch_txn, nullptr) << "the batch was committed";
    EXPECT_TRUE(dump() == before);
  }
  EXPECT_TRUE(db.batch_start()) << "batch mode stays enabled";
  db.batch_stop();
}

// The repair itself, pointed at this chain: lists apply above their heights,
// present images are skipped silently, and a second run adds nothing.
TEST_F(StoreFixup, RepairAddsMissingKeyImagesAboveTheirHeights) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());  // height 2
  const crypto::key_image present = boost::get<txin_to_key>(a.vin[0]).k_image;
  ASSERT_TRUE(db.has_key_image(present));
  const crypto::key_image missing1 = m.bytes<crypto::key_image>(), missing2 = m.bytes<crypto::key_image>();
  const crypto::key_image not_yet = m.bytes<crypto::key_image>();
  // These strings must outlive the pointer arrays below, which borrow their buffers. The present
  // image sits between the two missing ones, so skipping it must not end the pass.
  const std::string h1 = hex(missing1), h2 = hex(present), h3 = hex(missing2), h4 = hex(not_yet);
  const char* const first[] = {h1.c_str(), h2.c_str(), h3.c_str()};
  const char* const second[] = {h4.c_str()};
  const std::string genesis_hex = tesso::to_hex::string(tesso::as_byte_span(get_block_hash(genesis)));
  const std::string other_hex(64, 'a');
  el::Loggers::setCategories("*:WARNING,blockchain.db:INFO", true);
  capture->take();

  // Height 2 is above 1, so the first list would apply here; only the differing genesis hash holds
  // it back.
  db.repair_spent_keys(other_hex.c_str(), {{1, first}, {2, second}});
  EXPECT_TRUE(info_lines("blockchain.db").empty());
  EXPECT_FALSE(db.has_key_image(missing1));

  for (int run = 0; run < 2; ++run) {
    db.repair_spent_keys(genesis_hex.c_str(), {{1, first}, {2, second}});
    if (run == 0)
      EXPECT_EQ(info_lines("blockchain.db"),
                (std::vector<std::string>{"Fixup: adding missing spent key <" + h1 + ">",
                                          "Fixup: adding missing spent key <" + h3 + ">"}));
    else
      EXPECT_TRUE(info_lines("blockchain.db").empty());
    EXPECT_TRUE(db.has_key_image(missing1));
    EXPECT_TRUE(db.has_key_image(missing2));
    EXPECT_FALSE(db.has_key_image(not_yet)) << "height 2 is not above 2";
    EXPECT_EQ(db.m_batch_txn, nullptr);
  }
}

TEST_F(StoreFixup, NewDbGivesAWorkingStore) {
  genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  // LMDB must not have one environment open twice in a process, so the fixture's store releases
  // the folder first.
  db.close();
  std::unique_ptr<BlockchainDB> store(new_db());
  ASSERT_NE(dynamic_cast<BlockchainLMDB*>(store.get()), nullptr);
  store->open(folder);
  store->set_hard_fork(&votes);
  store->block_wtxn_start();
  store->add_block({genesis, block_to_blob(genesis)}, 1000, 900, 100, PREMINE + 1000, {});
  store->block_wtxn_stop();
  // Height counts blocks, so a lone genesis at index 0 gives 1.
  EXPECT_EQ(store->height(), 1u);
  EXPECT_EQ(store->get_block_hash_from_height(0), get_block_hash(genesis));
  EXPECT_EQ(store->get_blockchain_pruning_seed(), 0u);
  store->close();
  EXPECT_FALSE(store->is_open());
}

}  // namespace
