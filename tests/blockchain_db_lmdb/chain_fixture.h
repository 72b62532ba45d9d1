#pragma once
// A store with a stand-in hard-fork tracker, small hand-built chains, and a
// dump of every chain table for comparisons.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

namespace zeld_test {

using namespace cryptonote;

constexpr uint64_t PREMINE = 15000000000000000ull;

// Stands in for the hard-fork tracker: the store hands it each stored block.
struct vote_log final : hard_fork_votes {
  std::vector<uint64_t> heights;
  void block_stored(const block&, uint64_t height) override { heights.push_back(height); }
};

// The text of the exception `f` raises, or a marker when it raises none.
template <typename E>
std::string text_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

using table_dump = std::map<std::string, std::set<std::pair<std::string, std::string>>>;

inline const char* const chain_tables[] = {"blocks",
                                           "block_info",
                                           "block_heights",
                                           "txs_pruned",
                                           "txs_prunable",
                                           "txs_prunable_hash",
                                           "txs_prunable_tip",
                                           "tx_indices",
                                           "tx_outputs",
                                           "output_txs",
                                           "output_amounts",
                                           "spent_keys",
                                           "drav_policy_states_v1",
                                           "drav_policy_locks_v1",
                                           "drav_policy_undo_v1",
                                           "hf_versions"};

inline std::vector<std::pair<transaction, blobdata>> with_blobs(const std::vector<transaction>& txs) {
  std::vector<std::pair<transaction, blobdata>> out;
  for (const transaction& tx : txs) out.emplace_back(tx, tx_to_blob(tx));
  return out;
}

// Every chain table of `s`, read on a thread of its own, outside the store's transactions. A table the store
// lacks is an error unless `skip_missing`, when it is left out.
inline table_dump dump_tables(test_store& s, bool skip_missing = false) {
  table_dump out;
  std::thread([&] {
    MDB_txn* txn;
    check_rc(mdb_txn_begin(s.m_environment, nullptr, MDB_RDONLY, &txn), "begin");
    for (const char* name : chain_tables) {
      MDB_dbi dbi;
      const int rc = mdb_dbi_open(txn, name, 0, &dbi);
      if (skip_missing && rc != 0) continue;
      check_rc(rc, name);
      read_rows(txn, dbi, out[name]);
    }
    mdb_txn_abort(txn);
  }).join();
  return out;
}

class chain_fixture : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING", true);
    db.open(folder);
    db.set_hard_fork(&votes);
  }

  block make_block(const crypto::hash& prev, uint8_t major, const transaction& miner,
                   const std::vector<transaction>& txs) {
    block b;
    b.major_version = major;
    b.minor_version = major;
    b.timestamp = 1700000000 + db.height();
    b.prev_id = prev;
    b.miner_tx = miner;
    for (const transaction& tx : txs) b.tx_hashes.push_back(get_transaction_hash(tx));
    return b;
  }

  // One block in its own write transaction, given up entirely when refused.
  uint64_t store_blobs(const block& b, const std::vector<std::pair<transaction, blobdata>>& txs, uint64_t coins) {
    db.block_wtxn_start();
    try {
      const uint64_t h =
          db.add_block({b, block_to_blob(b)}, 1000 + b.tx_hashes.size(), 900, difficulty_type(100) << 70, coins, txs);
      db.block_wtxn_stop();
      return h;
    } catch (...) {
      db.block_wtxn_abort();
      throw;
    }
  }
  uint64_t store(const block& b, const std::vector<transaction>& txs, uint64_t coins) {
    return store_blobs(b, with_blobs(txs), coins);
  }

  // Raw changes in a write transaction of the store, committed when `f` returns.
  template <typename F>
  void in_wtxn(F f) {
    db.block_wtxn_start();
    f();
    db.block_wtxn_stop();
  }

  // Every chain table read on a thread of its own, outside the store's transactions.
  table_dump dump() { return dump_tables(db); }
  std::set<std::pair<std::string, std::string>> rows(const char* table) { return dump()[table]; }

  uint64_t tx_id(const transaction& tx) {
    uint64_t id = 999;
    EXPECT_TRUE(db.tx_exists(get_transaction_hash(tx), id));
    return id;
  }

  // Genesis (version-2 miner transaction) and a block with a version-1 miner
  // transaction, a RingCT transaction A and a version-1 transaction B.
  void store_two_blocks() {
    genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
    ASSERT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
    a = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
    b = m.v1(1, 3, 2);
    block1 = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 1), {a, b});
    ASSERT_EQ(store(block1, {a, b}, PREMINE + 2000), 2u);
  }

  vote_log votes;
  samples::maker m{20261217};
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  test_store db;
  block genesis, block1;
  transaction a, b;
};

}  // namespace zeld_test
