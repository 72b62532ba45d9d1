// add_block carries what it wrote for one block into the next. Each case below changes the chain under it in
// another way and checks the result against a store that was given the final chain straight.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chain_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

struct chain_block {
  block blk;
  std::vector<transaction> txs;
  uint64_t coins;
};

class StoreTipMemo : public chain_fixture {
 protected:
  // A block on `prev` with a version-2 miner transaction and `n` RingCT transactions, all paying amount 0.
  chain_block next(const chain_block* prev, uint64_t height, size_t n) {
    chain_block c;
    for (size_t i = 0; i < n; ++i) c.txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11));
    c.blk = make_block(prev ? get_block_hash(prev->blk) : crypto::hash{}, prev ? 16 : 1, m.miner_tx(height), c.txs);
    c.blk.timestamp = 1700000000 + height * 7 + n;
    c.coins = PREMINE + 1000 * (height + 1) + n;
    return c;
  }
  static void add(test_store& s, const chain_block& c) {
    (void)s.add_block({c.blk, block_to_blob(c.blk)}, 1000, 900, difficulty_type(100) << 70, c.coins, with_blobs(c.txs));
  }
  static void add_alone(test_store& s, const chain_block& c) {
    s.block_wtxn_start();
    try {
      add(s, c);
    } catch (...) {
      s.block_wtxn_abort();
      throw;
    }
    s.block_wtxn_stop();
  }
  // The chain tables of a second store given `chain` one block per transaction.
  table_dump straight(const std::vector<const chain_block*>& chain) {
    test_store other;
    vote_log other_votes;
    other.open(dir.file("straight" + std::to_string(straight_stores++)));
    other.set_hard_fork(&other_votes);
    for (const chain_block* c : chain) add_alone(other, *c);
    return dump_tables(other);
  }
  int straight_stores = 0;
};

// Popping blocks and adding another branch, inside one batch (the pops leave LMDB's transaction number as it
// was) or one block per transaction, leaves the output indices, amount-0 counts and block records of a store that
// never saw the first branch.
TEST_F(StoreTipMemo, AReorgStoresWhatAStraightChainStores) {
  for (const bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "in a batch" : "a transaction per block");
    test_store s;
    vote_log v;
    s.open(dir.file(batch ? "reorg_batch" : "reorg_single"));
    s.set_hard_fork(&v);
    const chain_block g = next(nullptr, 0, 0);
    const chain_block b1 = next(&g, 1, 2);
    const chain_block b2 = next(&b1, 2, 3);
    const chain_block b3 = next(&b2, 3, 1);
    const chain_block c2 = next(&b1, 2, 1);
    const chain_block c3 = next(&c2, 3, 2);
    const chain_block c4 = next(&c3, 4, 0);
    for (const chain_block* c : {&g, &b1, &b2, &b3}) add_alone(s, *c);
    if (batch) {
      ASSERT_TRUE(s.batch_start());
    }
    block popped;
    std::vector<transaction> popped_txs;
    if (batch) add(s, next(&b3, 4, 1));  // the batch's own block, taken out again below
    for (int i = 0; i < (batch ? 3 : 2); ++i) s.pop_block(popped, popped_txs);
    for (const chain_block* c : {&c2, &c3, &c4}) batch ? add(s, *c) : add_alone(s, *c);
    if (batch) s.batch_stop();
    EXPECT_EQ(dump_tables(s), straight({&g, &b1, &c2, &c3, &c4}));
  }
}

// A block written and given up, then another at its height: the second does not follow the first's ids, even when
// another writer committed in between.
TEST_F(StoreTipMemo, AnAbortedBlockLeavesNoTrace) {
  const chain_block g = next(nullptr, 0, 0);
  const chain_block b1 = next(&g, 1, 2);
  const chain_block b2 = next(&b1, 2, 3);
  const chain_block c2 = next(&b1, 2, 1);
  add_alone(db, g);
  add_alone(db, b1);
  db.block_wtxn_start();
  add(db, b2);
  db.block_wtxn_abort();
  // Another writer's commit takes the number the given-up transaction had.
  MDB_txn* txn;
  check_rc(mdb_txn_begin(db.m_environment, nullptr, 0, &txn), "begin");
  MDB_dbi props;
  check_rc(mdb_dbi_open(txn, "properties", 0, &props), "properties");
  MDB_val key{6, const_cast<char*>("other")}, value{1, const_cast<char*>("x")};
  check_rc(mdb_put(txn, props, &key, &value, 0), "put");
  check_rc(mdb_txn_commit(txn), "commit");
  add_alone(db, c2);
  EXPECT_EQ(dump(), straight({&g, &b1, &c2}));
}

// Another writer on the environment adds an amount-0 output between two blocks: the next block's outputs follow it.
TEST_F(StoreTipMemo, AnotherWritersOutputIsCounted) {
  const chain_block g = next(nullptr, 0, 0);
  const chain_block b1 = next(&g, 1, 1);
  const chain_block b2 = next(&b1, 2, 1);
  add_alone(db, g);
  add_alone(db, b1);
  const uint64_t outputs = db.num_outputs(), rct_outputs = db.get_num_outputs(0);

  MDB_txn* txn;
  check_rc(mdb_txn_begin(db.m_environment, nullptr, 0, &txn), "begin");
  // The last record of each output table, copied one index on.
  const auto append_copy = [&](const char* name, uint64_t key, size_t id_offset) {
    MDB_dbi dbi;
    check_rc(mdb_dbi_open(txn, name, 0, &dbi), name);
    MDB_cursor* cur;
    check_rc(mdb_cursor_open(txn, dbi, &cur), "cursor");
    MDB_val k{sizeof(key), &key}, v;
    check_rc(mdb_cursor_get(cur, &k, &v, MDB_SET), "set");
    check_rc(mdb_cursor_get(cur, &k, &v, MDB_LAST_DUP), "last");
    std::string record(static_cast<const char*>(v.mv_data), v.mv_size);
    uint64_t n;
    for (size_t at = 0; at <= id_offset; at += 8) {
      std::memcpy(&n, &record[at], 8);
      ++n;
      std::memcpy(&record[at], &n, 8);
    }
    MDB_val nv{record.size(), record.data()};
    check_rc(mdb_cursor_put(cur, &k, &nv, MDB_APPENDDUP), "put");
    mdb_cursor_close(cur);
  };
  append_copy("output_txs", 0, 0);      // output id
  append_copy("output_amounts", 0, 8);  // amount index, output id
  check_rc(mdb_txn_commit(txn), "commit");
  ASSERT_EQ(db.num_outputs(), outputs + 1);
  ASSERT_EQ(db.get_num_outputs(0), rct_outputs + 1);

  add_alone(db, b2);
  const auto indices = db.get_tx_amount_output_indices(tx_id(b2.blk.miner_tx), 2);
  ASSERT_EQ(indices.size(), 2u);
  EXPECT_EQ(indices[0], std::vector<uint64_t>{rct_outputs + 1});
  EXPECT_EQ(indices[1], (std::vector<uint64_t>{rct_outputs + 2, rct_outputs + 3}));
  EXPECT_EQ(db.num_outputs(), outputs + 4);
}

}  // namespace
