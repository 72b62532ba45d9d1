/*
 * Runs blockchain pruning, its consistency check and its tip update on a 45000-block LMDB store,
 * and compares the tables and the log with expectations computed from a plain list of heights. The
 * chain is built once in shared_chain; SetUp copies its data file and its in-memory description,
 * so a test can delete records or append blocks without touching another test's store. Tables are
 * read through scan, records are tampered with through in_wtxn, and the expected sets come from
 * chain.txs, whose index has to equal the store's transaction id. Reading the captured log also
 * empties it, so tests clear it before the run they measure.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chain_fixture.h"
#include "common/pruning.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// At this height seed 0x180 keeps two whole stripes, 0..4095 and 32768..36863, and the tip window
// starts above both at 39500, so kept and pruned ranges alternate. Changing it shifts the literal
// heights used in the tests.
constexpr uint64_t CHAIN_HEIGHT = 45000;
constexpr uint64_t TIP = CRYPTONOTE_PRUNING_TIP_BLOCKS;
const std::string NOT_FOUND_TEXT = mdb_strerror(MDB_NOTFOUND);

struct chain_tx {
  uint64_t height;
  bool v1;
};

// Every 1000th block (from 500) has a version-1 miner transaction, every
// fourth block one RingCT transaction besides its miner transaction.
struct synthetic_chain {
  samples::maker m{4500};
  crypto::hash top{};
  std::vector<chain_tx> txs;  // by transaction id

  void append(test_store& db, uint64_t count) {
    vote_log votes;
    db.set_hard_fork(&votes);
    (void)db.batch_start(count);
    for (uint64_t i = 0; i < count; ++i) {
      // The height comes from the store while top and m carry over between calls, so a later
      // append continues the chain, provided it gets the same store or a copy of it.
      const uint64_t h = db.height();
      const bool v1 = h % 1000 == 500;
      block b;
      b.major_version = h == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + h;
      b.prev_id = top;
      b.miner_tx = m.miner_tx(h, v1 ? 1 : 2);
      // No outputs: their commitments would cost more than the rest of the chain.
      b.miner_tx.vout.clear();
      std::vector<std::pair<transaction, blobdata>> extra;
      // 500 is divisible by 4, so a version-1 height never satisfies this: a block with a RingCT
      // transaction has a version-2 miner transaction.
      if (h % 4 == 1) {
        transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
        b.tx_hashes.push_back(get_transaction_hash(tx));
        extra.emplace_back(tx, tx_to_blob(tx));
      }
      db.add_block({b, block_to_blob(b)}, 1000, 900, difficulty_type(100) * (h + 1), PREMINE + 1000 * (h + 1), extra);
      // The push order has to match the order in which the store numbers transactions, the miner
      // transaction first. Block 0 yields id 0, block 1 ids 1 and 2, block 2 id 3. If the two
      // drift apart, every expected set below is wrong.
      txs.push_back({h, v1});
      for (size_t j = 0; j < extra.size(); ++j) txs.push_back({h, false});
      top = get_block_hash(b);
    }
    db.batch_stop();
  }
};

// The long chain is written once; each test works on its own copy.
struct shared_chain {
  temp_dir dir;
  std::string folder = dir.file("lmdb");
  synthetic_chain chain;

  shared_chain() {
    test_store db;
    db.open(folder);
    chain.append(db, CHAIN_HEIGHT);
    // Closed before any test copies data.mdb, so the copy is taken from a file that no writer
    // holds open.
    db.close();
  }
  // The function-local static builds the chain on the first call and keeps it, with its directory,
  // until the process ends.
  static shared_chain& get() {
    static shared_chain c;
    return c;
  }
};

// The expected rule for the prunable part: it stays if the height lies in the seed's stripe or the
// tip window, both covered by has_unpruned_block, or if the transaction is version 1 at any
// height.
bool kept(uint64_t h, uint64_t chain_height, uint32_t seed, bool v1) {
  return tools::has_unpruned_block(h, chain_height, seed) || v1;
}

class StorePrune : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:DEBUG", true);
    const shared_chain& shared = shared_chain::get();
    // Copied by value because append changes the list, the top hash and the sample maker; the
    // shared description must keep matching the shared file.
    chain = shared.chain;
    boost::filesystem::create_directories(folder);
    boost::filesystem::copy_file(shared.folder + "/data.mdb", folder + "/data.mdb");
    db.open(folder);
    // Drops what opening the store logged, so that the first messages() of a test starts with the
    // test's own run.
    capture->take();
  }

  // Keys (and values) of one table, read on a thread of its own outside the store's transactions.
  template <typename F>
  void scan(MDB_dbi dbi, F f) {
    // LMDB ties a transaction to its thread, so a separate thread gets a fresh snapshot whatever
    // the caller's thread has open. Joining before the return keeps the captured references valid
    // and means f has finished.
    std::thread([&] {
      MDB_txn* txn;
      check_rc(mdb_txn_begin(db.m_environment, nullptr, MDB_RDONLY, &txn), "begin");
      MDB_cursor* cur;
      check_rc(mdb_cursor_open(txn, dbi, &cur), "cursor");
      MDB_val k, v;
      // k and v point into the memory map and are valid only while this transaction lives, so f
      // has to copy what it wants to keep.
      for (MDB_cursor_op op = MDB_FIRST; mdb_cursor_get(cur, &k, &v, op) == 0; op = MDB_NEXT) f(k, v);
      mdb_cursor_close(cur);
      mdb_txn_abort(txn);
    }).join();
  }
  std::set<uint64_t> prunable_ids() {
    std::set<uint64_t> ids;
    scan(db.m_txs_prunable, [&](const MDB_val& k, const MDB_val&) { ids.insert(u64(k)); });
    return ids;
  }
  std::map<uint64_t, uint64_t> tip_records() {
    std::map<uint64_t, uint64_t> tips;
    scan(db.m_txs_prunable_tip, [&](const MDB_val& k, const MDB_val& v) { tips[u64(k)] = u64(v); });
    return tips;
  }
  // Transaction ids in the order of the transaction index.
  std::vector<uint64_t> index_order() {
    std::vector<uint64_t> ids;
    scan(db.m_tx_indices, [&](const MDB_val&, const MDB_val& v) {
      ids.push_back(static_cast<const lmdb_detail::tx_index_record*>(v.mv_data)->data.tx_id);
    });
    return ids;
  }
  static uint64_t u64(const MDB_val& v) {
    uint64_t x;
    // Copied bytewise because LMDB does not promise that a value is aligned for a uint64_t.
    std::memcpy(&x, v.mv_data, sizeof(x));
    return x;
  }

  std::set<uint64_t> expected_prunable(uint32_t seed) {
    std::set<uint64_t> ids;
    for (uint64_t id = 0; id < chain.txs.size(); ++id)
      if (kept(chain.txs[id].height, db.height(), seed, chain.txs[id].v1)) ids.insert(id);
    return ids;
  }
  std::map<uint64_t, uint64_t> expected_tips() {
    std::map<uint64_t, uint64_t> tips;
    // The window includes its lower edge: at height 45000 a transaction at 39500 gives 39500 +
    // 5500 >= 45000 and has a record, one at 39499 does not.
    for (uint64_t id = 0; id < chain.txs.size(); ++id)
      if (chain.txs[id].height + TIP >= db.height()) tips[id] = chain.txs[id].height;
    return tips;
  }

  template <typename F>
  void in_wtxn(F f) {
    db.block_wtxn_start();
    f(db.m_write_txn->m_txn);
    db.block_wtxn_stop();
  }
  // Removes prunable parts behind the pruner's back, so that a later run finds them already gone.
  // The ids must be distinct and present, since deleting a missing key returns an error to
  // check_rc.
  void delete_prunable(const std::vector<uint64_t>& ids) {
    in_wtxn([&](MDB_txn* txn) {
      for (uint64_t id : ids) {
        MDB_val k = lmdb_detail::val_of(id);
        check_rc(mdb_del(txn, db.m_txs_prunable, &k, nullptr), "del");
      }
    });
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take()) out.push_back(r.message);
    return out;
  }
  static size_t count_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  // The counters of the run's summary line: pruned records, freed pages, prunable and total records.
  struct summary {
    std::string verb;
    uint64_t pruned = 0, freed = 0, prunable = 0, total = 0;
  };
  // Picks the run's statistics out of the log. Exactly one line has to match; with none the test
  // is marked failed and the counters stay 0, with several the last one wins. Changing the wording
  // of the summary line breaks this pattern.
  static summary summary_of(const std::vector<std::string>& lines) {
    static const std::regex re(
        R"(^(Pruned|Checked) blockchain in \d+ ms: [0-9.e+-]+ MB \([0-9.e+-]+ MB\) pruned in (\d+) records \((\d+)/\d+ \d+ byte pages\), (\d+)/(\d+) pruned records$)");
    summary s;
    size_t found = 0;
    for (const std::string& l : lines) {
      std::smatch mt;
      if (!std::regex_match(l, mt, re)) continue;
      ++found;
      s = {mt[1], std::stoull(mt[2]), std::stoull(mt[3]), std::stoull(mt[4]), std::stoull(mt[5])};
    }
    EXPECT_EQ(found, 1u) << "one summary line";
    return s;
  }

  synthetic_chain chain;
  temp_dir dir;
  const std::string folder = dir.file("lmdb");
  // Declared after dir, so it is destroyed first and the store is gone before its directory is
  // removed.
  test_store db;
};

// --- the full walk -----------------------------------------------------------------------------

TEST_F(StorePrune, PruneKeepsTheOwnStripeTheTipWindowAndVersionOneTransactions) {
  const uint64_t txs = chain.txs.size();
  const std::set<uint64_t> all = prunable_ids();
  ASSERT_EQ(all.size(), txs);
  EXPECT_TRUE(tip_records().empty());

  ASSERT_TRUE(db.prune_blockchain(0x180));
  EXPECT_EQ(db.get_blockchain_pruning_seed(), 0x180u);
  const std::vector<std::string> log = messages();
  EXPECT_EQ(count_prefix(log, "Pruning blockchain..."), 1u);

  const std::set<uint64_t> left = prunable_ids();
  EXPECT_EQ(left, expected_prunable(0x180));
  // Spot checks of the stripe and window edges with seed 0x180 at height 45000.
  for (uint64_t id = 0; id < txs; ++id) {
    const chain_tx& t = chain.txs[id];
    if (t.v1) continue;
    // Stripes are 4096 blocks long and repeat every 8 * 4096 = 32768 blocks, so the first stripe
    // returns at 32768..36863. These literals check the result independently of
    // has_unpruned_block, on which expected_prunable relies.
    const bool keeps = t.height < 4096 || (t.height >= 32768 && t.height < 36864) || t.height >= 39500;
    ASSERT_EQ(left.count(id), keeps ? 1u : 0u) << "height " << t.height;
  }
  const uint64_t v1_pruned_stripe = 4500;  // stripe 2, outside the window
  for (uint64_t id = 0; id < txs; ++id) {
    if (chain.txs[id].height == v1_pruned_stripe) {
      EXPECT_EQ(left.count(id), 1u) << "version 1 keeps its part";
    }
  }

  // The tip window holds 39500..44999: 39500 gets its record, 39499 does not.
  const std::map<uint64_t, uint64_t> tips = tip_records();
  EXPECT_EQ(tips, expected_tips());
  bool at_edge = false, below_edge = false;
  for (const auto& [id, h] : tips) at_edge |= h == CHAIN_HEIGHT - TIP, below_edge |= h == CHAIN_HEIGHT - TIP - 1;
  EXPECT_TRUE(at_edge);
  EXPECT_FALSE(below_edge);

  // Every deletion was counted, every transaction visited once across the checkpoints.
  const uint64_t deleted = all.size() - left.size();
  const summary s = summary_of(log);
  EXPECT_EQ(s.verb, "Pruned");
  EXPECT_EQ(s.pruned, deleted);
  EXPECT_EQ(s.prunable, deleted);
  EXPECT_EQ(s.total, txs);
  EXPECT_GT(s.freed, 0u);
  // Whole groups of 4096 deletions are committed on the way. Heights 4096..32767 and 36864..39499
  // hold 39135 transactions, 31 of them version 1, which leaves 39104 deletions and 9 checkpoints;
  // the remaining 2240 go with the final commit.
  EXPECT_EQ(count_prefix(log, "Committing txn at checkpoint..."), deleted / 4096);
  EXPECT_EQ(count_prefix(log, "Pruning at height "), deleted);

  // A consistent store checks clean and writes nothing.
  ASSERT_TRUE(db.check_pruning());
  std::vector<std::string> check_log = messages();
  EXPECT_EQ(count_prefix(check_log, "Checking blockchain pruning..."), 1u);
  const summary c = summary_of(check_log);
  EXPECT_EQ(c.verb, "Checked");
  EXPECT_EQ(c.pruned, 0u);
  EXPECT_EQ(c.freed, 0u);
  EXPECT_EQ(c.prunable, 0u);
  EXPECT_EQ(c.total, txs);
  for (const CapturedRecord& r : capture->take()) EXPECT_NE(r.level, el::Level::Error) << r.message;

  // Pruning again with the stored stripe deletes nothing.
  ASSERT_TRUE(db.prune_blockchain(0));
  EXPECT_EQ(db.get_blockchain_pruning_seed(), 0x180u);
  const std::vector<std::string> again = messages();
  const summary a = summary_of(again);
  EXPECT_EQ(a.pruned, 0u);
  // The prunable counter covers records that are already gone as well as those deleted now, so it
  // repeats the first run's number while pruned is 0.
  EXPECT_EQ(a.prunable, deleted);
  EXPECT_EQ(count_prefix(again, "Already pruned at height "), deleted);
  EXPECT_EQ(count_prefix(again, "Committing txn at checkpoint..."), 0u);
  EXPECT_EQ(prunable_ids(), left);
  EXPECT_EQ(tip_records(), tips);
}

TEST_F(StorePrune, CheckReportsEachInconsistencyAndChangesNothing) {
  ASSERT_TRUE(db.prune_blockchain(0x183));
  const std::set<uint64_t> left = prunable_ids();
  const std::map<uint64_t, uint64_t> tips = tip_records();
  // Zero doubles as "not found yet". Transaction 0 is pruned under this seed but leaves pruned_id
  // at 0, so the next match replaces it; the assertion after the loop relies on real ids being
  // nonzero.
  uint64_t pruned_id = 0, retained_id = 0, tip_id = tips.begin()->first;
  for (uint64_t id = 0; id < chain.txs.size(); ++id) {
    if (!chain.txs[id].v1 && !left.count(id) && !pruned_id) pruned_id = id;
    // Takes the last match below the tip window, so that its missing data is reported without
    // involving a tip record.
    if (!chain.txs[id].v1 && left.count(id) && chain.txs[id].height + TIP < CHAIN_HEIGHT) retained_id = id;
  }
  ASSERT_TRUE(pruned_id && retained_id);
  in_wtxn([&](MDB_txn* txn) {
    MDB_val k = lmdb_detail::val_of(pruned_id), v{3, const_cast<char*>("abc")};
    check_rc(mdb_put(txn, db.m_txs_prunable, &k, &v, 0), "put");
    k = lmdb_detail::val_of(retained_id);
    check_rc(mdb_del(txn, db.m_txs_prunable, &k, nullptr), "del");
    k = lmdb_detail::val_of(tip_id);
    check_rc(mdb_del(txn, db.m_txs_prunable_tip, &k, nullptr), "del tip");
  });
  const std::set<uint64_t> before = prunable_ids();
  capture->take();

  ASSERT_TRUE(db.check_pruning());
  std::vector<std::string> errors;
  for (const CapturedRecord& r : capture->take())
    if (r.level == el::Level::Error) errors.push_back(r.message);
  const std::string H = "/" + std::to_string(CHAIN_HEIGHT) + ", seed 183";
  // Compared as a set because the order of the reports follows the store's walk, not the ids; the
  // size check that follows catches a repeated message.
  EXPECT_EQ(
      std::set<std::string>(errors.begin(), errors.end()),
      (std::set<std::string>{
          "Prunable data found for pruned height " + std::to_string(chain.txs[pruned_id].height) + H,
          "Prunable data not found for unpruned height " + std::to_string(chain.txs[retained_id].height) + H,
          "Transaction not found in prunable tip table for height " + std::to_string(chain.txs[tip_id].height) + H}));
  EXPECT_EQ(errors.size(), 3u);
  EXPECT_EQ(prunable_ids(), before);
  EXPECT_EQ(tip_records().count(tip_id), 0u);
}

// The 4096th deletion commits right after it; one fewer commits only at the end.
TEST_F(StorePrune, CheckpointCommitFollowsThe4096thDeletion) {
  for (const uint64_t deletions : {4096u, 4095u}) {
    SCOPED_TRACE(deletions);
    temp_dir case_dir;
    const std::string case_folder = case_dir.file("lmdb");
    boost::filesystem::create_directories(case_folder);
    boost::filesystem::copy_file(shared_chain::get().folder + "/data.mdb", case_folder + "/data.mdb");
    db.close();
    db.open(case_folder);

    // Leave exactly `deletions` prunable parts for the run to delete.
    const std::set<uint64_t> keep = expected_prunable(0x180);
    std::vector<uint64_t> doomed;
    for (uint64_t id = 0; id < chain.txs.size(); ++id)
      if (!keep.count(id)) doomed.push_back(id);
    // Guarantees that begin() + deletions lies inside the vector, so some parts are left to remove
    // beforehand.
    ASSERT_GT(doomed.size(), deletions);
    delete_prunable(std::vector<uint64_t>(doomed.begin() + deletions, doomed.end()));
    capture->take();

    ASSERT_TRUE(db.prune_blockchain(0x180));
    const std::vector<std::string> log = messages();
    size_t pruning = 0, commits = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      // The counter advances only on deletion lines and reaches 4096 in the first case alone; with
      // 4095 deletions the inner check is skipped and commits stays 0.
      if (log[i].rfind("Pruning at height ", 0) == 0 && ++pruning == 4096) {
        ASSERT_LT(i + 1, log.size());
        EXPECT_EQ(log[i + 1], "Committing txn at checkpoint...");
      }
      commits += log[i] == "Committing txn at checkpoint...";
    }
    EXPECT_EQ(pruning, deletions);
    EXPECT_EQ(commits, deletions / 4096);
    EXPECT_EQ(prunable_ids(), keep);
  }
}

// A failure undoes only the work since the last checkpoint; the next run finishes it.
#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StorePrune, FailureKeepsCheckpointedWorkAndALaterRunFinishes) {
  const std::set<uint64_t> keep = expected_prunable(0x180);
  // The out-of-stripe transaction visited last has no pruned record: the run fails there.
  std::vector<uint64_t> out_of_stripe;
  // The pruner visits transactions in index order, not by id, so the list has to be in that order
  // for its last entry to be the last one visited and for its first 4096 deletions to be those
  // before the checkpoint.
  for (uint64_t id : index_order())
    if (!tools::has_unpruned_block(chain.txs[id].height, CHAIN_HEIGHT, 0x180)) out_of_stripe.push_back(id);
  const uint64_t victim = out_of_stripe.back();
  out_of_stripe.pop_back();
  std::vector<uint64_t> doomed;
  // Version-1 transactions are visited too but not deleted, so they must not count towards the
  // 4096.
  for (uint64_t id : out_of_stripe)
    if (!keep.count(id)) doomed.push_back(id);
  ASSERT_GT(doomed.size(), 4096u + 5);
  // 4096 + 5 deletions before the failure: one checkpoint, then five rolled back.
  delete_prunable(std::vector<uint64_t>(doomed.begin() + 4096 + 5, doomed.end()));
  std::string victim_pruned;
  in_wtxn([&](MDB_txn* txn) {
    MDB_val k = lmdb_detail::val_of(victim), v;
    check_rc(mdb_get(txn, db.m_txs_pruned, &k, &v), "get");
    // The bytes are copied out before the delete, which invalidates the pointer into the map; they
    // are put back later so that the second run can succeed.
    victim_pruned.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    check_rc(mdb_del(txn, db.m_txs_pruned, &k, nullptr), "del");
  });
  const std::set<uint64_t> before = prunable_ids();

  EXPECT_EQ(text_of<DB_ERROR>([&] { db.prune_blockchain(0x180); }),
            "Failed to find transaction pruned data: " + NOT_FOUND_TEXT);
  // The seed survives the failed run, which is why the later call can pass 0 and resume with the
  // same stripe.
  EXPECT_EQ(db.get_blockchain_pruning_seed(), 0x180u);
  std::set<uint64_t> expected = before;
  for (size_t i = 0; i < 4096; ++i) expected.erase(doomed[i]);
  EXPECT_EQ(prunable_ids(), expected);

  in_wtxn([&](MDB_txn* txn) {
    MDB_val k = lmdb_detail::val_of(victim), v{victim_pruned.size(), victim_pruned.data()};
    check_rc(mdb_put(txn, db.m_txs_pruned, &k, &v, 0), "put");
  });
  capture->take();
  ASSERT_TRUE(db.prune_blockchain(0));
  const summary s = summary_of(messages());
  // The five rolled-back deletions are done again, plus the victim itself unless it is version 1
  // and keeps its part.
  EXPECT_EQ(s.pruned, 5u + (keep.count(victim) ? 0 : 1));
  EXPECT_EQ(prunable_ids(), keep);
}
#pragma GCC diagnostic pop

// --- the tip walk ------------------------------------------------------------------------------

TEST_F(StorePrune, UpdatePrunesBlocksThatLeftTheWindowAndDropsTheirTipRecords) {
  ASSERT_TRUE(db.prune_blockchain(0x180));
  const size_t old_txs = chain.txs.size();
  // 4200 blocks more move 39500..43699 out of the window; the writer records the new ones.
  chain.append(db, 4200);
  const uint64_t H = db.height();
  ASSERT_EQ(H, CHAIN_HEIGHT + 4200);
  // Before the update nothing has been dropped: the first prune recorded 39500..44999 and
  // add_block recorded the 4200 new heights.
  std::map<uint64_t, uint64_t> recorded;
  for (uint64_t id = 0; id < chain.txs.size(); ++id)
    if (chain.txs[id].height >= CHAIN_HEIGHT - TIP) recorded[id] = chain.txs[id].height;
  ASSERT_EQ(tip_records(), recorded);
  ASSERT_GT(chain.txs.size(), old_txs);
  uint64_t left_window = 0, left_window_prunable = 0;
  // Counts heights 39500..43699, since the window now starts at 49200 - 5500 = 43700. None of them
  // lies in the stripe of seed 0x180, so being version 1 is the only exemption: 4200 miner and
  // 1050 RingCT transactions make 5250, less 5 of version 1 makes 5245.
  for (const chain_tx& t : chain.txs)
    if (t.height >= CHAIN_HEIGHT - TIP && t.height + TIP < H) ++left_window, left_window_prunable += !t.v1;
  capture->take();

  ASSERT_TRUE(db.update_pruning());
  const std::vector<std::string> log = messages();
  EXPECT_EQ(tip_records(), expected_tips());
  EXPECT_EQ(prunable_ids(), expected_prunable(0x180));
  // Version-1 transactions keep their part but lose their tip record too.
  const summary s = summary_of(log);
  // The update walks the tip table, so its total is the number of records that left the window,
  // not the number of transactions in the store.
  EXPECT_EQ(s.total, left_window);
  EXPECT_EQ(s.prunable, left_window_prunable);
  EXPECT_EQ(s.pruned, left_window_prunable);
  EXPECT_EQ(count_prefix(log, "Committing txn at checkpoint..."), left_window_prunable / 4096);
  // Makes sure the run crosses a checkpoint; otherwise the commit count above would compare 0 with
  // 0.
  ASSERT_GE(left_window_prunable, 4096u);

  ASSERT_TRUE(db.update_pruning());
  const summary again = summary_of(messages());
  // The first update removed the expired tip records, so a second one at the same height has
  // nothing to visit.
  EXPECT_EQ(again.total, 0u);
  EXPECT_EQ(again.pruned, 0u);

  ASSERT_TRUE(db.check_pruning());
  for (const CapturedRecord& r : capture->take()) EXPECT_NE(r.level, el::Level::Error) << r.message;
}

}  // namespace
