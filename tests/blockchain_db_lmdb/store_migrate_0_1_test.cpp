/*
 * Writes stores in the layout of schema version 0 by hand, opens them, and checks what the
 * conversion to the current layout makes of them. write_v0_store fills the old tables through raw
 * LMDB calls from a chain that next_block builds, and open_migrating opens the folder as a store,
 * which runs the conversion and leaves its log records in capture. One test compares the result
 * with the same blocks stored through add_block; the others cover steps already done, a stop
 * between two batches, and damaged input. Raw environment and store take turns on a folder, since
 * LMDB forbids opening an environment twice in one process.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_fixture.h"
#include "old_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// One block with the totals that the old layout keeps in separate tables. The miner transaction is
// found inside b alone, so write_v0_store makes no row for it in txs.
struct v0_block {
  block b;
  std::vector<transaction> txs;
  uint64_t weight = 0;
  uint64_t difficulty = 0;
  uint64_t coins = 0;
};

struct v0_options {
  // Stores the size of block 1 in four bytes and the others in eight, so that the conversion meets
  // both widths in one table.
  bool four_byte_size_at_1 = true;
  std::vector<std::string> missing_indices;
  // Goes far past the three-block chain, so a conversion that stopped copying versions at the
  // chain's height would be noticed.
  size_t hf_records = 300;
  // Transactions that a block still names but that get no row in txs, which makes the conversion
  // fail when it reaches that block.
  std::vector<crypto::hash> txs_left_out;
};

// Four of these names, output_txs, spent_keys, output_amounts and tx_outputs, belong to tables of
// the current layout as well. A filler row that survived in one of them would show up in the
// comparison with the ordinary store.
const char* const old_indices[] = {"tx_heights", "output_txs",     "output_indices", "output_keys",
                                   "spent_keys", "output_amounts", "tx_outputs",     "tx_unlocks"};

// A store of schema version 0 holding `chain`, as that layout kept it.
void write_v0_store(const std::string& folder, const std::vector<v0_block>& chain, const v0_options& o) {
  // LMDB opens an environment only in a directory that already exists.
  boost::filesystem::create_directories(folder);
  raw_env env(folder, 0, 1ull << 30);
  raw_writer w(env);
  const MDB_dbi blocks = w.table("blocks", RAW_I);
  // LMDB does not record a table's comparison function. The rows have to be written in the same
  // order that a reader will search by, or lookups by hash would miss them.
  const MDB_dbi heights = w.table("block_heights", 0, BlockchainLMDB::compare_hash32);
  const MDB_dbi coins = w.table("block_coins", RAW_I), diffs = w.table("block_diffs", RAW_I),
                hashes = w.table("block_hashes", RAW_I), sizes = w.table("block_sizes", RAW_I),
                timestamps = w.table("block_timestamps", RAW_I);
  const MDB_dbi txs = w.table("txs", 0, BlockchainLMDB::compare_hash32);
  for (uint64_t h = 0; h < chain.size(); ++h) {
    const v0_block& v = chain[h];
    const crypto::hash id = get_block_hash(v.b);
    w.put(blocks, u64s({h}), block_to_blob(v.b));
    w.put(heights, bytes_of(id), u64s({h}));
    w.put(coins, u64s({h}), u64s({v.coins}));
    // The other per-block tables keyed differently: only their order counts.
    const std::string other = u64s({h * 3 + 11});
    w.put(diffs, other, u64s({v.difficulty}));
    w.put(hashes, other, bytes_of(id));
    w.put(sizes, other,
          h == 1 && o.four_byte_size_at_1 ? u32_value(static_cast<uint32_t>(v.weight)) : u64s({v.weight}));
    w.put(timestamps, other, u64s({v.b.timestamp}));
    for (const transaction& tx : v.txs) {
      const crypto::hash th = get_transaction_hash(tx);
      if (std::find(o.txs_left_out.begin(), o.txs_left_out.end(), th) == o.txs_left_out.end())
        w.put(txs, bytes_of(th), tx_to_blob(tx));
    }
  }
  const MDB_dbi hf = w.table("hf_versions");
  // The versions run from 1 to 7 in a cycle, one byte each: height 6 gets 7 and height 7 gets 1
  // again.
  for (uint64_t h = 0; h < o.hf_records; ++h) w.put(hf, u64s({h}), std::string(1, static_cast<char>(h % 7 + 1)));
  for (const char* name : old_indices)
    if (std::find(o.missing_indices.begin(), o.missing_indices.end(), name) == o.missing_indices.end())
      w.put(w.table(name), "old key", "old value");
  w.put(w.table("properties"), version_key(), u32_value(0));
  w.commit();
}

const char* const compared_tables[] = {"blocks",       "block_info",        "block_heights", "txs_pruned",
                                       "txs_prunable", "txs_prunable_hash", "tx_indices",    "tx_outputs",
                                       "output_txs",   "output_amounts",    "spent_keys"};

class StoreMigrateZero : public chain_fixture {
 protected:
  void SetUp() override {
    chain_fixture::SetUp();
    // Easylogging++ ends the process on a fatal record unless told otherwise, which would cut off
    // the tests that expect an open to fail.
    el::Loggers::addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  }

  // Appends a block linked to the last one, or to the null hash when the chain is empty. The
  // numbers come from the chain's size before the push, which is the new block's height: at height
  // 2 the weight is 1020, the difficulty 300 and the coins PREMINE + 3000.
  v0_block next_block(std::vector<v0_block>& chain, uint8_t major, const transaction& miner,
                      const std::vector<transaction>& txs) {
    v0_block v;
    const crypto::hash prev = chain.empty() ? crypto::hash{} : get_block_hash(chain.back().b);
    v.b = make_block(prev, major, miner, txs);
    v.b.timestamp = 1700000000 + chain.size();
    v.txs = txs;
    v.weight = 1000 + 10 * chain.size();
    v.difficulty = 100 * (chain.size() + 1);
    v.coins = PREMINE + 1000 * (chain.size() + 1);
    chain.push_back(v);
    return v;
  }

  // The three-block chain of the comparisons, stored the ordinary way in `db`.
  std::vector<v0_block> three_blocks() {
    std::vector<v0_block> chain;
    next_block(chain, 1, m.miner_tx(0, 2), {});
    next_block(chain, 16, m.miner_tx(1, 1), {m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11), m.v1(1, 3, 2)});
    next_block(chain, 16, m.miner_tx(2, 2), {m.rct(rct::RCTSigBulletproofPlus, 2, 2, 11)});
    for (const v0_block& v : chain) {
      db.block_wtxn_start();
      // The weight also serves as the long-term weight. Weights near 1000 lie far below the
      // long-term cap, so the converted store must arrive at the same two values.
      db.add_block({v.b, block_to_blob(v.b)}, v.weight, v.weight, difficulty_type(v.difficulty), v.coins,
                   with_blobs(v.txs));
      db.block_wtxn_stop();
    }
    return chain;
  }

  // Opens the store with INFO records on and returns what went to standard output. Old records are
  // taken out first, so that info_lines afterwards sees this open alone. When the open throws, the
  // capture is ended before the exception goes on, because gtest allows just one stdout capture at
  // a time.
  std::string open_migrating(test_store& store, const std::string& f) {
    el::Loggers::setCategories("*:WARNING,global:INFO,blockchain.db.lmdb:INFO", true);
    capture->take();
    testing::internal::CaptureStdout();
    try {
      store.open(f, DB_OPEN_FAST);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      el::Loggers::setCategories("*:WARNING", true);
      throw;
    }
    el::Loggers::setCategories("*:WARNING", true);
    return testing::internal::GetCapturedStdout();
  }

  // Taking the records empties the capture, so a caller that checks several things keeps the
  // returned list instead of calling again.
  std::vector<std::string> info_lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Info) out.push_back(r.message);
    return out;
  }

  // True when the wanted lines occur in this order, with other lines allowed between them: {a, c}
  // is found in {a, b, c}, {c, a} is not. Stepping past each match means that a line wanted twice
  // must also be logged twice.
  static bool contains(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }
};

}  // namespace

TEST_F(StoreMigrateZero, ConvertedStoreEqualsTheSameBlocksWrittenTheOrdinaryWay) {
  const std::vector<v0_block> chain = three_blocks();
  const table_dump ordinary = dump();

  struct layout_case {
    const char* name;
    v0_options options;
    std::vector<std::string> index_lines;
  };
  std::vector<std::string> all_index_lines;
  for (const char* t : old_indices) all_index_lines.push_back(std::string("  ") + t + ":");
  v0_options rerun, wide;
  // A rerun of the index step after two tables were already dropped.
  rerun.missing_indices = {"tx_heights", "output_txs"};
  wide.four_byte_size_at_1 = false;
  // The second case still expects a line for each of the eight indices: the step logs a table's
  // name even if the table is already gone.
  const std::vector<layout_case> cases = {
      {"whole version 0", {}, all_index_lines},
      {"two indices gone", rerun, all_index_lines},
      {"8-byte sizes only", wide, all_index_lines},
  };
  for (const auto& c : cases) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    write_v0_store(f, chain, c.options);
    {
      // The scope ends the store's life before raw_env opens the same folder below.
      test_store store;
      open_migrating(store, f);
      ASSERT_TRUE(store.is_open()) << c.name;
      const auto lines = info_lines();
      EXPECT_TRUE(contains(
          lines,
          {"updating blocks, hf_versions, outputs, txs, and spent_keys tables...", "Total number of blocks: 3",
           "block migration will update block_heights, block_info, and hf_versions...",
           "migrating block_heights:", "migrating block info:", "migrating hf_versions:", "deleting old indices:"}))
          << c.name;
      EXPECT_TRUE(contains(lines, c.index_lines)) << c.name;
      // Each call searches from the first line again, so the order of this line relative to the
      // index lines is not part of the check.
      EXPECT_TRUE(contains(lines, {"migrating txs and outputs:"})) << c.name;
      for (uint64_t h = 0; h < 300; ++h) ASSERT_EQ(store.get_hard_fork_version(h), h % 7 + 1) << c.name << h;
      EXPECT_EQ(store.get_tx_count(), 6u);
    }
    raw_env env(f);
    for (const char* t : compared_tables) EXPECT_EQ(env.entries(t), ordinary.at(t)) << c.name << ": " << t;
    EXPECT_EQ(env.entries("txs"), (std::set<std::pair<std::string, std::string>>{})) << c.name;
    const auto tables = env.tables();
    // The old indices whose names live on in the current layout are not listed here; their
    // contents were compared above.
    for (const char* gone :
         {"block_coins", "block_diffs", "block_hashes", "block_sizes", "block_timestamps", "tx_heights",
          "output_indices", "output_keys", "tx_unlocks", "block_heightr", "hf_versionr", "txr", "block_infn"})
      EXPECT_FALSE(tables.count(gone)) << c.name << ": " << gone;
    // The length of 6 takes in the terminating zero byte, which is part of the key. The record
    // marks how far the transaction step has come and has to be gone once that step is complete.
    for (const auto& kv : env.entries("properties")) EXPECT_NE(kv.first, std::string("txblk", 6)) << c.name;
  }
}

TEST_F(StoreMigrateZero, StoreWithEveryStepDoneSkipsThemAndWritesOne) {
  const std::string f = dir.file("done");
  write_old_store(f, 1, old_chain{});
  // The tables already have the layout of version 1 and just the number says 0, so each part of
  // the first step finds its work done. The temporary environment closes at the end of this
  // statement, before the store opens the folder.
  raw_env(f).put("properties", version_key(), u32_value(0), 0);
  test_store store;
  open_migrating(store, f);
  ASSERT_TRUE(store.is_open());
  const auto lines = info_lines();
  EXPECT_TRUE(
      contains(lines, {"  block_heights already migrated", "  block_info already migrated",
                       "  hf_versions already migrated", "  old indices already deleted", "  txs already migrated",
                       "Migrating blockchain from DB version 1 to 2 - this may take a while:"}));
  store.close();
  raw_env env(f);
  EXPECT_EQ(env.entries("properties"), (std::set<std::pair<std::string, std::string>>{{version_key(), u32_value(5)}}));
}

TEST_F(StoreMigrateZero, InterruptedTransactionStepGoesOnAfterItsLastCommittedBatch) {
  std::vector<v0_block> chain;
  next_block(chain, 1, m.miner_tx(0, 2), {});
  const transaction early = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
  const transaction late = m.v1(1, 3, 2);
  // The two extra transactions sit on either side of the batch border at 1000. Blocks 0 to 999
  // hold 1000 miner transactions and the early one, 1001 in all, while the late one belongs to the
  // batch that fails.
  for (uint64_t h = 1; h < 1200; ++h) {
    std::vector<transaction> txs;
    if (h == 5) txs = {early};
    if (h == 1100) txs = {late};
    next_block(chain, 16, m.miner_tx(h, 2), txs);
  }
  const std::string f = dir.file("v0");
  v0_options o;
  o.txs_left_out = {get_transaction_hash(late)};
  write_v0_store(f, chain, o);
  {
    test_store store;
    std::string out;
    EXPECT_EQ(text_of<DB_ERROR>([&] { out = open_migrating(store, f); }),
              std::string("Failed to get record from txs: ") + mdb_strerror(MDB_NOTFOUND));
    EXPECT_FALSE(store.is_open());
  }
  {
    raw_env env(f);
    bool marked = false;
    for (const auto& kv : env.entries("properties")) {
      if (kv.first == version_key()) {
        EXPECT_EQ(kv.second, u32_value(0));
      }
      // The mark is the height of the first block still to convert: 1000 means that heights 0 to
      // 999 are committed.
      if (kv.first == std::string("txblk", 6)) {
        EXPECT_EQ(kv.second, u64s({1000}));
        marked = true;
      }
    }
    EXPECT_TRUE(marked);
    // The first 1000 blocks' transactions are stored, the failed batch is not.
    EXPECT_EQ(env.entries("tx_indices").size(), 1001u);
    // Puts the absent transaction back, so that the next open can get past block 1100.
    raw_writer w(env);
    w.put(w.table("txs", 0, BlockchainLMDB::compare_hash32), bytes_of(get_transaction_hash(late)), tx_to_blob(late));
    w.commit();
  }
  test_store store;
  EXPECT_EQ(open_migrating(store, f), "1000 / 1200  \r1000 / 1200  \r1000 / 1200  \r");
  ASSERT_TRUE(store.is_open());
  // 1200 miner transactions plus the early and the late one. A batch converted twice or skipped
  // would change the count.
  EXPECT_EQ(store.get_tx_count(), 1202u);
  EXPECT_EQ(store.get_tx_block_height(get_transaction_hash(early)), 5u);
  EXPECT_EQ(store.get_tx_block_height(get_transaction_hash(late)), 1100u);
  EXPECT_EQ(store.get_tx_block_height(get_transaction_hash(chain[1199].b.miner_tx)), 1199u);
  EXPECT_EQ(store.get_tx_block_height(get_transaction_hash(chain[3].b.miner_tx)), 3u);
  EXPECT_TRUE(store.has_key_image(boost::get<txin_to_key>(late.vin[0]).k_image));
  store.close();
  raw_env env(f);
  EXPECT_EQ(env.entries("properties"), (std::set<std::pair<std::string, std::string>>{{version_key(), u32_value(5)}}));
}

TEST_F(StoreMigrateZero, FailuresLeaveVersionZero) {
  std::vector<v0_block> chain;
  next_block(chain, 1, m.miner_tx(0, 2), {});
  next_block(chain, 16, m.miner_tx(1, 2), {});
  struct failure_case {
    const char* name;
    std::function<void(raw_writer&)> damage;
    std::string error;
  };
  const std::vector<failure_case> cases = {
      {"short per-block table",
       [](raw_writer& w) {
         // Key 14 is the size record of block 1 under the shifted keys of write_v0_store. Without
         // it the table runs out one record before blocks does.
         const std::string key = u64s({1 * 3 + 11});
         MDB_val k{key.size(), const_cast<char*>(key.data())};
         check_rc(mdb_del(w.txn, w.table("block_sizes", RAW_I), &k, nullptr), "del");
       },
       std::string("Failed to get a record from block_sizes: ") + mdb_strerror(MDB_NOTFOUND)},
      {"unparsable block", [](raw_writer& w) { w.put(w.table("blocks", RAW_I), u64s({1}), "\x10junk"); },
       "Failed to parse block from blob retrieved from the db"},
  };
  for (const auto& c : cases) {
    temp_dir d;
    const std::string f = d.file("lmdb");
    write_v0_store(f, chain, {});
    {
      raw_env env(f);
      raw_writer w(env);
      c.damage(w);
      w.commit();
    }
    {
      test_store store;
      EXPECT_EQ(text_of<DB_ERROR>([&] { open_migrating(store, f); }), c.error) << c.name;
      EXPECT_FALSE(store.is_open());
    }
    raw_env env(f);
    for (const auto& kv : env.entries("properties")) {
      if (kv.first == version_key()) {
        EXPECT_EQ(kv.second, u32_value(0)) << c.name;
      }
    }
  }
}
