#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

const std::string NOT_FOUND_TEXT = mdb_strerror(MDB_NOTFOUND);

std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

class StorePruneSeed : public chain_fixture {
 protected:
  std::vector<std::string> messages(el::Level level) {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.level == level) out.push_back(r.message);
    return out;
  }
};

struct seed_case {
  std::optional<std::string> stored;  // the raw "pruning_seed" value, none when absent
  uint32_t requested;
  std::string error;  // empty when the run succeeds
  uint32_t after;     // the seed stored afterwards; 0 for "one of 0x180..0x187"
};

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StorePruneSeed, SeedValidationAndResolution) {
  const seed_case cases[] = {
      {std::nullopt, 0x200, "Pruning seed not in range", 0},
      {std::nullopt, 0x188, "Pruning seed not in range", 0},
      {std::nullopt, 0x187, "", 0x187},
      {std::nullopt, 5, "", 0x185},
      {std::nullopt, 0, "", 0},
      {u32_value(0x184), 0, "", 0x184},
      {u32_value(0x184), 0x184, "", 0x184},
      {u32_value(0x184), 4, "", 0x184},
      {u32_value(0x184), 0x182, "Blockchain already pruned with different seed", 0x184},
      {u32_value(0), 0x181, "Blockchain already pruned with different seed", 0},
      {u32_value(0), 0, "Blockchain already pruned with different base", 0},
      {u32_value(0x100), 0, "Blockchain already pruned with different base", 0x100},
      {u32_value(0x201), 0x181, "Blockchain already pruned with different base", 0x201},
      {std::string(3, '\x01'), 0, "Failed to retrieve or create pruning seed: unexpected value size", 0},
      {std::string(8, '\x01'), 0x181, "Failed to retrieve or create pruning seed: unexpected value size", 0},
  };
  for (const seed_case& c : cases) {
    SCOPED_TRACE("stored " + (c.stored ? hex_of(*c.stored) : std::string("none")) + ", requested " +
                 std::to_string(c.requested));
    temp_dir case_dir;
    test_store store;
    store.open(case_dir.file("lmdb"));
    store.set_hard_fork(&votes);
    if (c.stored) {
      store.block_wtxn_start();
      const char key[] = "pruning_seed";
      MDB_val k{sizeof(key), const_cast<char*>(key)}, v{c.stored->size(), const_cast<char*>(c.stored->data())};
      check_rc(mdb_put(store.m_write_txn->m_txn, store.m_properties, &k, &v, 0), "put");
      store.block_wtxn_stop();
    }
    if (!c.error.empty()) {
      EXPECT_EQ(text_of<DB_ERROR>([&] { store.prune_blockchain(c.requested); }), c.error);
      if (c.stored && c.stored->size() != 4)
        EXPECT_EQ(text_of<DB_ERROR>([&] { store.get_blockchain_pruning_seed(); }), c.error);
      else
        EXPECT_EQ(store.get_blockchain_pruning_seed(), c.after) << "nothing written";
      continue;
    }
    EXPECT_TRUE(store.prune_blockchain(c.requested));
    const uint32_t seed = store.get_blockchain_pruning_seed();
    if (c.after)
      EXPECT_EQ(seed, c.after);
    else
      EXPECT_TRUE(seed >= 0x180 && seed <= 0x187) << seed;
  }

  // The seed is checked before the store is: a closed store refuses it alike.
  test_store closed;
  EXPECT_EQ(text_of<DB_ERROR>([&] { closed.prune_blockchain(0x200); }), "Pruning seed not in range");
  EXPECT_EQ(text_of<DB_ERROR>([&] { closed.prune_blockchain(0x188); }), "Pruning seed not in range");
  EXPECT_EQ(text_of<DB_ERROR>([&] { closed.prune_blockchain(0x187); }),
            "DB operation attempted on a not-open DB instance");
}
#pragma GCC diagnostic pop

TEST_F(StorePruneSeed, UpdateAndCheckOnAnUnprunedStoreDoNothing) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:DEBUG", true);
  const table_dump before = dump();
  capture->take();
  EXPECT_TRUE(db.update_pruning());
  EXPECT_TRUE(db.check_pruning());
  EXPECT_EQ(messages(el::Level::Debug),
            (std::vector<std::string>{"Pruning not enabled, nothing to do", "Pruning not enabled, nothing to do"}));
  EXPECT_TRUE(dump() == before);
  EXPECT_EQ(db.get_blockchain_pruning_seed(), 0u);
}

// A young chain lies in the tip window: everything is kept and recorded.
#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StorePruneSeed, PruningAYoungChainKeepsEverythingAndRecordsTheTip) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const table_dump before = dump();
  ASSERT_TRUE(db.prune_blockchain(0x186));
  table_dump after = dump();
  EXPECT_EQ(after.at("txs_prunable"), before.at("txs_prunable"));
  std::set<std::pair<std::string, std::string>> tips;
  for (const transaction* tx : {&genesis.miner_tx, &block1.miner_tx, &a, &b})
    tips.emplace(u64_key(tx_id(*tx)), u64_key(tx == &genesis.miner_tx ? 0 : 1));
  EXPECT_EQ(after.at("txs_prunable_tip"), tips);
  after.erase("txs_prunable_tip");
  table_dump rest = before;
  rest.erase("txs_prunable_tip");
  EXPECT_TRUE(after == rest);

  // Pruning while holding the store's write transaction would wait for itself.
  db.block_wtxn_start();
  EXPECT_THROW(db.prune_blockchain(0), DB_ERROR_TXN_START);
  db.block_wtxn_stop();
}
#pragma GCC diagnostic pop

// add_block keeps the pruning seed from one block to the next only while nothing else committed in between:
// a prune between two blocks, and a seed changed under the number of an aborted block's transaction, are both read.
TEST_F(StorePruneSeed, TheSeedABlockUsesIsReadAgainAfterAPruneOrAnAbort) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const auto tips_at = [&](uint64_t height) {
    size_t n = 0;
    for (const auto& row : rows("txs_prunable_tip")) n += row.second == u64_key(height);
    return n;
  };
  std::vector<block> blocks{block1};
  std::vector<transaction> txs;
  for (uint64_t h = 2; h <= 3; ++h) {
    txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11));
    blocks.push_back(make_block(get_block_hash(blocks.back()), 16, m.miner_tx(h), {txs.back()}));
  }

  ASSERT_TRUE(db.prune_blockchain(0x186));
  ASSERT_EQ(store(blocks[1], {txs[0]}, PREMINE + 3000), 3u);
  EXPECT_EQ(tips_at(2), 2u);  // the miner transaction and the other

  // Block 3 is written and given up; the seed is then removed by a writer of its own, whose commit takes the
  // number the aborted transaction had.
  db.block_wtxn_start();
  (void)db.add_block({blocks[2], block_to_blob(blocks[2])}, 1001, 900, difficulty_type(100) << 70, PREMINE + 4000,
                     with_blobs({txs[1]}));
  db.block_wtxn_abort();
  MDB_txn* txn;
  check_rc(mdb_txn_begin(db.m_environment, nullptr, 0, &txn), "begin");
  MDB_dbi props;
  check_rc(mdb_dbi_open(txn, "properties", 0, &props), "properties");
  MDB_val key{std::strlen("pruning_seed") + 1, const_cast<char*>("pruning_seed")};
  check_rc(mdb_del(txn, props, &key, nullptr), "del");
  check_rc(mdb_txn_commit(txn), "commit");
  ASSERT_EQ(db.get_blockchain_pruning_seed(), 0u);

  ASSERT_EQ(store(blocks[2], {txs[1]}, PREMINE + 4000), 4u);
  EXPECT_EQ(tips_at(3), 0u);
}

// --- outputs of one amount ---------------------------------------------------------------------

TEST_F(StorePruneSeed, PruneOutputsRemovesOneAmountFromBothOutputTables) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:INFO", true);
  const table_dump before = dump();
  const uint64_t absent = 7;
  for (const tx_out& o : b.vout) ASSERT_NE(o.amount, absent);
  capture->take();

  in_wtxn([&] { db.prune_outputs(absent); });
  EXPECT_EQ(messages(el::Level::Info), std::vector<std::string>{"Pruning outputs for amount 7"});
  EXPECT_TRUE(dump() == before);

  // B's first output is the only one of its amount.
  const uint64_t amount = b.vout[0].amount;
  ASSERT_NE(amount, b.vout[1].amount);
  ASSERT_NE(amount, block1.miner_tx.vout[0].amount);
  in_wtxn([&] { db.prune_outputs(amount); });
  EXPECT_EQ(messages(el::Level::Info),
            (std::vector<std::string>{"Pruning outputs for amount " + std::to_string(amount), "1 outputs found"}));
  const table_dump after = dump();
  const auto gone = [&](const table_dump& from, const table_dump& to, const char* table) {
    std::set<std::pair<std::string, std::string>> rows;
    for (const auto& row : from.at(table))
      if (!to.at(table).count(row)) rows.insert(row);
    EXPECT_EQ(from.at(table).size() - rows.size(), to.at(table).size()) << "nothing added to " << table;
    return rows;
  };
  const auto gone_amounts = gone(before, after, "output_amounts");
  const auto gone_txs = gone(before, after, "output_txs");
  ASSERT_EQ(gone_amounts.size(), 1u);
  ASSERT_EQ(gone_txs.size(), 1u);
  EXPECT_EQ(gone_amounts.begin()->first, u64_key(amount));
  // The global id in the amount record names the output_txs record that went.
  EXPECT_EQ(gone_amounts.begin()->second.substr(8, 8), gone_txs.begin()->second.substr(0, 8));
  const auto without_outputs = [](table_dump t) {
    t.erase("output_amounts");
    t.erase("output_txs");
    return t;
  };
  EXPECT_TRUE(without_outputs(after) == without_outputs(before)) << "tx_outputs and every other table stay";

  // Amount 0 holds the outputs of the version-2 miner transaction and of A.
  size_t zero_rows = 0;
  for (const auto& row : after.at("output_amounts")) zero_rows += row.first == u64_key(0);
  EXPECT_EQ(zero_rows, genesis.miner_tx.vout.size() + a.vout.size());
  in_wtxn([&] { db.prune_outputs(0); });
  const table_dump cleared = dump();
  const auto gone_zero = gone(after, cleared, "output_amounts");
  EXPECT_EQ(gone_zero.size(), zero_rows);
  for (const auto& row : gone_zero) EXPECT_EQ(row.first, u64_key(0));
  EXPECT_EQ(gone(after, cleared, "output_txs").size(), zero_rows);
  EXPECT_TRUE(without_outputs(cleared) == without_outputs(before));
}

TEST_F(StorePruneSeed, PruneOutputsFailures) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const table_dump before = dump();
  const uint64_t amount = b.vout[0].amount;

  // Its output_txs record is gone: the lookup fails after the amount's values went.
  db.block_wtxn_start();
  {
    MDB_cursor* cur;
    check_rc(mdb_cursor_open(db.m_write_txn->m_txn, db.m_output_amounts, &cur), "cursor");
    MDB_val k = lmdb_detail::val_of(amount), v;
    check_rc(mdb_cursor_get(cur, &k, &v, MDB_SET), "find amount");
    uint64_t output_id;
    std::memcpy(&output_id, static_cast<const char*>(v.mv_data) + 8, 8);
    mdb_cursor_close(cur);
    MDB_val key = lmdb_detail::zerokval, id = lmdb_detail::val_of(output_id);
    check_rc(mdb_cursor_open(db.m_write_txn->m_txn, db.m_output_txs, &cur), "cursor");
    check_rc(mdb_cursor_get(cur, &key, &id, MDB_GET_BOTH), "find output");
    check_rc(mdb_cursor_del(cur, 0), "del");
    mdb_cursor_close(cur);
  }
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.prune_outputs(amount); }), "Error looking up output: " + NOT_FOUND_TEXT);
  EXPECT_EQ(db.get_num_outputs(amount), 0u) << "deleted in the open transaction";
  db.block_wtxn_abort();
  EXPECT_TRUE(dump() == before);

  // Without the store's write transaction there is nothing to write into.
  EXPECT_THROW(db.prune_outputs(amount), DB_ERROR_TXN_START);
  EXPECT_TRUE(dump() == before);
}

}  // namespace
