/*
 * Stores a small generated chain in the LMDB store and compares what the read calls return with
 * the blocks and transactions kept in memory. Apart from the empty-store test, a test first calls
 * build_chain, which commits the chain in one batch and records the same objects in `chain` and
 * `chain_txs`; these are the expected values. Some tests then delete single records underneath the
 * store to see which readers fail, and with what error text. One test reads from four threads
 * while a batch is written and then aborted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain_fixture.h"
#include "tesso/hex.h"
#include "ringct/rctOps.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// googletest builds a new fixture object for each test, so both vectors start empty and a test
// calls build_chain once, before it reads.
class StoreRead : public chain_fixture {
 protected:
  // `n` blocks after the genesis: block i carries `txs_per_block` RingCT
  // transactions; every miner output pays `miner_amount` in the clear.
  void build_chain(size_t n, size_t txs_per_block, uint64_t miner_amount = 0) {
    // An ASSERT in a helper returns from the helper alone, not from the test. Callers therefore
    // wrap build_chain in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-built chain.
    ASSERT_TRUE(db.batch_start());
    crypto::hash prev{};
    uint64_t coins = PREMINE;
    // Runs n + 1 times because height 0 is the genesis: build_chain(119, 0) leaves a store height
    // of 120.
    for (size_t h = 0; h <= n; ++h) {
      // An amount in the clear goes with a version 1 miner transaction. Without one the miner is
      // version 2 and its output counts as a RingCT output, which shifts the expected output
      // counts in the tests.
      transaction miner = m.miner_tx(h, miner_amount ? 1 : 2);
      if (miner_amount) miner.vout[0].amount = miner_amount;
      std::vector<transaction> txs;
      for (size_t i = 0; h > 0 && i < txs_per_block; ++i) txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11));
      const block b = make_block(prev, h == 0 ? 1 : 16, miner, txs);
      // Grows before the block is stored, so block h reports PREMINE + 1000 * (h + 1), the genesis
      // included.
      coins += 1000;
      // The stored values are formulas of h, so a reader that returns a neighbour's record is
      // noticed. The cumulative difficulty needs more than 64 bits: block 2 holds 3 * 2^64 + 14,
      // and losing either half would change the result.
      db.add_block({b, block_to_blob(b)}, 100 + h, 1000 + h, difficulty_type(h + 1) << 64 | (h * 7), coins,
                   with_blobs(txs));
      chain.push_back(b);
      for (const transaction& tx : txs) chain_txs.push_back(tx);
      prev = get_block_hash(b);
    }
    // Commits all blocks at once; the tests read only after this.
    db.batch_stop();
  }
  // Deletes one record straight in a write transaction of the store.
  void raw_del(MDB_dbi dbi, uint64_t key, const MDB_val* value = nullptr) {
    db.block_wtxn_start();
    MDB_val k{sizeof(key), &key};
    // With a null `value` LMDB removes the key together with all duplicates stored under it; with
    // a value it removes that one duplicate. mdb_del takes a non-const pointer, hence the cast.
    check_rc(mdb_del(db.m_write_txn->m_txn, dbi, &k, const_cast<MDB_val*>(value)), "del");
    db.block_wtxn_stop();
  }

  // Indexed by height, with the genesis at 0.
  std::vector<block> chain;
  // In chain order without the miner transactions. As the genesis carries none, transaction j of
  // block h is at (h - 1) * txs_per_block + j: with two per block, index 1 is the second
  // transaction of block 1.
  std::vector<transaction> chain_txs;
};

}  // namespace

TEST_F(StoreRead, EmptyStore) {
  EXPECT_EQ(db.height(), 0u);
  uint64_t top = 0;
  EXPECT_EQ(db.top_block_hash(&top), crypto::hash{});
  // The top height is the store height minus one, so an empty store wraps around to 2^64 - 1.
  // Callers cannot take this value for a real height.
  EXPECT_EQ(top, 18446744073709551615ull);
  EXPECT_EQ(db.get_top_block().major_version, 0);
  EXPECT_EQ(db.get_top_block_timestamp(), 0u);
  EXPECT_EQ(text_of<BLOCK_DNE>([&] { db.get_block_timestamp(0); }),
            "Attempt to get timestamp from height 0 failed -- timestamp not in db");
  // A miss must leave the caller's height alone; 77 is a marker that a stray write would change.
  uint64_t h = 77;
  EXPECT_FALSE(db.block_exists(m.bytes<crypto::hash>(), &h));
  EXPECT_EQ(h, 77u);
  EXPECT_TRUE(db.get_block_cumulative_rct_outputs({}).empty());
  std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>> got;
  EXPECT_TRUE(db.get_blocks_from(0, 3, 10, 100, 1000, got, false, true, false));
  EXPECT_TRUE(got.empty());
}

// 120 blocks spread the info records over several LMDB pages, so the window
// readers must cross from page to page.
TEST_F(StoreRead, BlockValuesByHeightHashAndWindow) {
  ASSERT_NO_FATAL_FAILURE(build_chain(119, 0));
  // The height counts blocks, so `top` is also the first height that is not stored. The refusals
  // below use it as the nearest wrong input.
  const uint64_t top = db.height();
  ASSERT_EQ(top, 120u);
  for (uint64_t h : {0ull, 1ull, 57ull, 119ull}) {
    SCOPED_TRACE(h);
    const crypto::hash id = get_block_hash(chain[h]);
    uint64_t at = 0;
    EXPECT_TRUE(db.block_exists(id, &at));
    EXPECT_EQ(at, h);
    EXPECT_EQ(db.get_block_height(id), h);
    EXPECT_EQ(db.get_block_blob(id), block_to_blob(chain[h]));
    EXPECT_EQ(db.get_block_header(id).timestamp, chain[h].timestamp);
    EXPECT_EQ(db.get_block_timestamp(h), chain[h].timestamp);
    EXPECT_EQ(db.get_block_weight(h), 100 + h);
    EXPECT_EQ(db.get_block_long_term_weight(h), 1000 + h);
    EXPECT_EQ(db.get_block_already_generated_coins(h), PREMINE + 1000 * (h + 1));
    EXPECT_EQ(db.get_block_cumulative_difficulty(h), difficulty_type(h + 1) << 64 | (h * 7));
    // Block difficulty is the difference of two neighbouring cumulative values: (h + 1) * 2^64 +
    // 7h minus h * 2^64 + 7(h - 1) gives 2^64 + 7. The genesis has no predecessor, so its
    // difficulty equals its cumulative value.
    const difficulty_type diff = h == 0 ? difficulty_type(0) << 64 : (difficulty_type(1) << 64) + 7;
    EXPECT_EQ(db.get_block_difficulty(h), h == 0 ? db.get_block_cumulative_difficulty(0) : diff);
  }
  EXPECT_EQ(db.get_top_block_timestamp(), chain.back().timestamp);
  uint64_t th = 0;
  EXPECT_EQ(db.top_block_hash(&th), get_block_hash(chain.back()));
  EXPECT_EQ(th, 119u);
  EXPECT_EQ(text_of<BLOCK_DNE>([&] { db.get_block_height(m.bytes<crypto::hash>()); }),
            "Attempted to retrieve non-existent block height");

  // Windows: every weight in one call matches the single reads.
  const std::vector<uint64_t> weights = db.get_block_weights(0, 120);
  ASSERT_EQ(weights.size(), 120u);
  for (uint64_t h = 0; h < 120; ++h) ASSERT_EQ(weights[h], 100 + h) << h;
  EXPECT_EQ(db.get_long_term_block_weights(100, 5), (std::vector<uint64_t>{1100, 1101, 1102, 1103, 1104}));
  // A window that runs past the top is cut short: from 118 only blocks 118 and 119 are left of the
  // ten asked for.
  EXPECT_EQ(db.get_block_weights(top - 2, 10).size(), 2u);
  // The start height is checked even when no entries are asked for, so a count of 0 at height 120
  // still throws.
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_block_weights(top, 0); }), "Height 120 not in blockchain");

  // Genesis has one RingCT output (its version-2 miner), each block adds one.
  EXPECT_EQ(db.get_block_cumulative_rct_outputs({3, 1, 2, 2, 50, 51, 52, 119}),
            (std::vector<uint64_t>{4, 2, 3, 3, 51, 52, 53, 120}));
  // One missing height fails the whole request although height 0 exists, and the message names the
  // missing one.
  EXPECT_EQ(text_of<BLOCK_DNE>([&] {
              db.get_block_cumulative_rct_outputs({0, top});
            }),
            "Attempt to get rct distribution from height 120");

  // An inverted range is empty here, unlike in for_blocks_range below, which still visits the
  // first block.
  EXPECT_TRUE(db.get_blocks_range(5, 3).empty());
  const std::vector<block> range = db.get_blocks_range(117, 119);
  ASSERT_EQ(range.size(), 3u);
  EXPECT_EQ(get_block_hash(range[2]), get_block_hash(chain[119]));
  EXPECT_EQ(db.get_hashes_range(0, 1), (std::vector<crypto::hash>{get_block_hash(chain[0]), get_block_hash(chain[1])}));
  // A range is not cut at the top as a weight window is; reaching the missing height 120 throws.
  EXPECT_THROW(db.get_blocks_range(118, top), BLOCK_DNE);

  std::vector<uint64_t> visited;
  const auto visit = [&](uint64_t h, const crypto::hash& id, const block& b) {
    EXPECT_EQ(id, get_block_hash(b));
    visited.push_back(h);
    return true;
  };
  EXPECT_TRUE(db.for_blocks_range(5, 7, visit));
  EXPECT_EQ(visited, (std::vector<uint64_t>{5, 6, 7}));
  visited.clear();
  EXPECT_TRUE(db.for_blocks_range(9, 3, visit));  // first above last: the first only
  EXPECT_EQ(visited, (std::vector<uint64_t>{9}));
  visited.clear();
  // Starting above the top is no error: nothing is visited and the walk counts as complete.
  EXPECT_TRUE(db.for_blocks_range(500, 600, visit));
  EXPECT_TRUE(visited.empty());
  // A callback that returns false ends the walk, and the walk passes that false on.
  EXPECT_FALSE(db.for_blocks_range(0, 10, [](uint64_t, const crypto::hash&, const block&) { return false; }));
}

TEST_F(StoreRead, TransactionsWholePrunedAndMissing) {
  ASSERT_NO_FATAL_FAILURE(build_chain(3, 2));
  const transaction& t = chain_txs[1];
  const crypto::hash id = get_transaction_hash(t);
  EXPECT_EQ(db.get_tx_unlock_time(id), t.unlock_time);
  // With two transactions per block, index 1 of `chain_txs` belongs to block 1.
  EXPECT_EQ(db.get_tx_block_height(id), 1u);
  crypto::hash ph;
  ASSERT_TRUE(db.get_prunable_tx_hash(id, ph));
  EXPECT_EQ(ph, get_transaction_prunable_hash(t));
  const crypto::hash unknown = m.bytes<crypto::hash>();
  const std::string hex = tesso::to_hex::string(tesso::as_byte_span(unknown));
  EXPECT_EQ(text_of<TX_DNE>([&] { db.get_tx_unlock_time(unknown); }),
            "tx data with hash " + hex + " not found in db: " + mdb_strerror(MDB_NOTFOUND));
  EXPECT_EQ(text_of<TX_DNE>([&] { db.get_tx_block_height(unknown); }),
            "tx_data_t with hash " + hex + " not found in db");
  EXPECT_FALSE(db.tx_exists(unknown));
  EXPECT_EQ(db.get_tx_list({get_transaction_hash(chain_txs[0]), id}).size(), 2u);

  // Pruned halves of three consecutive transactions from t on.
  std::vector<blobdata> blobs{"kept"};
  EXPECT_TRUE(db.get_pruned_tx_blobs_from(id, 3, blobs));
  ASSERT_EQ(blobs.size(), 4u);
  EXPECT_EQ(blobs[0], "kept");
  blobdata pruned_t;
  ASSERT_TRUE(db.get_pruned_tx_blob(id, pruned_t));
  EXPECT_EQ(blobs[1], pruned_t);
  blobs.clear();
  // Asking for zero blobs succeeds even for an unknown hash; asking for one makes the lookup
  // matter and fails.
  EXPECT_TRUE(db.get_pruned_tx_blobs_from(unknown, 0, blobs));
  EXPECT_FALSE(db.get_pruned_tx_blobs_from(unknown, 1, blobs));
  // False does not mean that nothing was added: the blobs read before the end stay in the vector,
  // so a caller has to look at the result and not at the size.
  EXPECT_FALSE(db.get_pruned_tx_blobs_from(id, 100, blobs));  // runs past the end
  EXPECT_GT(blobs.size(), 1u);

  // Walk in hash order.
  std::vector<crypto::hash> walked;
  EXPECT_TRUE(db.for_all_transactions(
      [&](const crypto::hash& h, const transaction& tx) {
        EXPECT_EQ(get_transaction_hash(tx), h);
        walked.push_back(h);
        return true;
      },
      false));
  ASSERT_EQ(walked.size(), db.get_tx_count());
  for (size_t i = 1; i < walked.size(); ++i) {
    const MDB_val x{32, &walked[i - 1]}, y{32, &walked[i]};
    // The order is that of the store's own hash comparison, not of the plain bytes. Strictly less
    // also shows that no transaction is visited twice.
    EXPECT_LT(BlockchainLMDB::compare_hash32(&x, &y), 0);
  }

  // The prunable half pruned away.
  uint64_t tx_id = 0;
  // The prunable table is keyed by the store's numeric transaction id, so the hash has to be
  // turned into that id before the record can be deleted.
  ASSERT_TRUE(db.tx_exists(id, tx_id));
  raw_del(db.m_txs_prunable, tx_id);
  blobdata bd;
  EXPECT_FALSE(db.get_tx_blob(id, bd));
  EXPECT_FALSE(db.get_prunable_tx_blob(id, bd));
  EXPECT_TRUE(db.get_pruned_tx_blob(id, bd));
  size_t pruned_visits = 0;
  // With the last argument true the walk reads the pruned halves alone, so it still reaches all
  // transactions. The full walk below throws at the one whose prunable half is gone.
  EXPECT_TRUE(
      db.for_all_transactions([&](const crypto::hash&, const transaction&) { return ++pruned_visits, true; }, true));
  EXPECT_EQ(pruned_visits, db.get_tx_count());
  EXPECT_EQ(text_of<DB_ERROR>(
                [&] { db.for_all_transactions([](const crypto::hash&, const transaction&) { return true; }, false); }),
            std::string("Failed to get prunable tx data the db: ") + mdb_strerror(MDB_NOTFOUND));
  EXPECT_THROW(db.get_tx_list({id}), TX_DNE);
}

TEST_F(StoreRead, OutputKeysAndTheirTransactions) {
  ASSERT_NO_FATAL_FAILURE(build_chain(3, 1, 5000));
  // Three plain miner outputs of 5000 and three transactions of two RingCT outputs.
  const std::vector<uint64_t> plain{5000};
  std::vector<output_data_t> outs;
  // A single amount applies to all offsets. The genesis miner is index 0 of amount 5000, so index
  // 2 was made at height 2.
  db.get_output_key(tesso::span<const uint64_t>(plain.data(), 1), {0, 1, 2, 3}, outs);
  ASSERT_EQ(outs.size(), 4u);
  EXPECT_EQ(outs[2].height, 2u);
  // An output with a clear amount has no commitment of its own, so the reader supplies zeroCommit
  // of the amount. A RingCT output returns the mask from its transaction, as checked further down.
  EXPECT_EQ(outs[0].commitment, rct::zeroCommit(5000));
  EXPECT_EQ(db.get_output_key(5000, 1).pubkey, outs[1].pubkey);

  const std::vector<uint64_t> zero{0};
  // Three transactions with two outputs each fill indices 0 to 5 of amount 0, so index 9 is
  // missing. The final true accepts a shortened result; with false the same request throws.
  db.get_output_key(tesso::span<const uint64_t>(zero.data(), 1), {0, 1, 9}, outs, true);
  ASSERT_EQ(outs.size(), 2u);  // stops at the missing third
  EXPECT_EQ(outs[1].commitment, chain_txs[0].rct_signatures.outPk[1].mask);
  EXPECT_EQ(text_of<OUTPUT_DNE>([&] {
              db.get_output_key(tesso::span<const uint64_t>(zero.data(), 1), {0, 1, 9}, outs, false);
            }),
            "Attempting to get output pubkey by global index (amount 0, index 9, count 6), but key does not exist "
            "(current height 4)");
  const std::vector<uint64_t> two{0, 5000};
  // Two amounts against three offsets cannot be paired, and unlike a single amount they are not
  // spread over the offsets.
  EXPECT_EQ(text_of<DB_ERROR>([&] {
              db.get_output_key(tesso::span<const uint64_t>(two.data(), 2), {0, 1, 2}, outs);
            }),
            "Invalid sizes of amounts and offsets");
  db.get_output_key(tesso::span<const uint64_t>(), {}, outs);
  EXPECT_TRUE(outs.empty());
  // Index 6 is the first free one after the six stored outputs.
  EXPECT_EQ(text_of<OUTPUT_DNE>([&] { db.get_output_key(0, 6); }),
            "Attempting to get output pubkey by index, but key does not exist: amount 0, index 6");

  const crypto::hash t0 = get_transaction_hash(chain_txs[0]);
  // Under amount 0 the count starts with the first RingCT transaction, so index 1 is its second
  // output. The global index below runs over all amounts and starts with the genesis miner.
  EXPECT_EQ(db.get_output_tx_and_index(0, 1), tx_out_index(t0, 1));
  std::vector<tx_out_index> idx;
  db.get_output_tx_and_index(0, {}, idx);
  EXPECT_TRUE(idx.empty());
  EXPECT_EQ(db.get_output_tx_and_index_from_global(0), tx_out_index(get_transaction_hash(chain[0].miner_tx), 0));
  EXPECT_THROW(db.get_output_tx_and_index_from_global(100), OUTPUT_DNE);

  size_t all = 0;
  EXPECT_TRUE(db.for_all_outputs([&](uint64_t, const crypto::hash&, uint64_t, size_t) { return ++all, true; }));
  EXPECT_EQ(all, db.num_outputs());
  std::vector<uint64_t> heights;
  EXPECT_TRUE(db.for_all_outputs(5000, [&](uint64_t h) { return heights.push_back(h), true; }));
  EXPECT_EQ(heights, (std::vector<uint64_t>{0, 1, 2, 3}));
  // An amount without outputs never reaches the callback, so its false has no effect and the walk
  // returns true. With stored outputs, as in the next check, the false comes through.
  EXPECT_TRUE(db.for_all_outputs(77, [](uint64_t) { return false; }));
  EXPECT_FALSE(db.for_all_outputs(5000, [](uint64_t) { return false; }));
}

// Workers look up output keys while the writer stores a batch: each sees the
// committed outputs only, and none fails.
TEST_F(StoreRead, BulkKeyLookupsRunBesideABatch) {
  ASSERT_NO_FATAL_FAILURE(build_chain(20, 1));
  // Taken before the batch opens, this is the count each lookup must go on returning, whatever the
  // writer has added so far.
  const uint64_t committed = db.get_num_outputs(0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      const std::vector<uint64_t> zero{0};
      std::vector<uint64_t> offsets(committed);
      for (uint64_t i = 0; i < committed; ++i) offsets[i] = i;
      while (!stop) {
        std::vector<output_data_t> outs;
        try {
          db.get_output_key(tesso::span<const uint64_t>(zero.data(), 1), offsets, outs, true);
          if (outs.size() != committed) ++failures;
        } catch (...) {
          ++failures;
        }
      }
    });
  ASSERT_TRUE(db.batch_start());
  crypto::hash prev = get_block_hash(chain.back());
  for (int i = 0; i < 20; ++i) {
    const transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
    const block b = make_block(prev, 16, m.miner_tx(21 + i, 2), {tx});
    db.add_block({b, block_to_blob(b)}, 1, 1, 1, PREMINE + 100000 + i, with_blobs({tx}));
    prev = get_block_hash(b);
  }
  // The batch is dropped, so the count checked at the end must equal the one taken before it
  // began.
  db.batch_abort();
  stop = true;
  // The workers hold references to this function's locals, so they have to finish before it
  // returns.
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db.get_num_outputs(0), committed);
}

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreRead, BlocksFromTheirBudgets) {
  ASSERT_NO_FATAL_FAILURE(build_chain(5, 2));
  using entries =
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
  entries got;
  // The numeric arguments are start height, least and greatest number of blocks, transaction
  // budget and byte budget. A budget of one byte would stop after the first block, were it not for
  // the minimum of three.
  EXPECT_TRUE(db.get_blocks_from(1, 3, 10, 1000, 1, got, false, true, true));
  ASSERT_EQ(got.size(), 3u);  // the minimum beats the byte budget
  EXPECT_EQ(got[0].first.first, block_to_blob(chain[1]));
  EXPECT_EQ(got[0].first.second, get_transaction_hash(chain[1].miner_tx));
  ASSERT_EQ(got[0].second.size(), 2u);
  EXPECT_EQ(got[0].second[1].first, chain[1].tx_hashes[1]);
  EXPECT_EQ(got[0].second[1].second, tx_to_blob(chain_txs[1]));
  got.clear();
  EXPECT_TRUE(db.get_blocks_from(4, 3, 10, 1000, 1, got, true, true, false));
  ASSERT_EQ(got.size(), 2u);  // only two remain
  // The last argument asks for the miner transaction's hash; with false the field stays zero.
  EXPECT_EQ(got[0].first.second, crypto::hash{});
  blobdata pruned;
  ASSERT_TRUE(db.get_pruned_tx_blob(got[0].second[0].first, pruned));
  EXPECT_EQ(got[0].second[0].second, pruned);
  got.clear();
  // A maximum of 0 blocks wins over the minimum of 1, and the call still succeeds.
  EXPECT_TRUE(db.get_blocks_from(0, 1, 0, 1000, 1000000, got, false, true, false));
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(db.get_blocks_from(0, 1, 1, 1000, 1000000, got, false, true, false));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].second.empty());  // the genesis holds its miner transaction only
  got.clear();
  // With the second flag false the miner transaction counts toward the budget of 3, yet the
  // returned list still holds just the two others.
  EXPECT_TRUE(db.get_blocks_from(1, 1, 10, 3, 1000000, got, false, false, false));
  EXPECT_EQ(got.size(), 1u);  // 2 transactions and the miner reach the count of 3
  ASSERT_EQ(got[0].second.size(), 2u);
  EXPECT_EQ(got[0].second[0].second, tx_to_blob(chain_txs[0]));

  // A pruned record in the middle: the halves of different transactions must not be joined.
  uint64_t tx_id = 0;
  ASSERT_TRUE(db.tx_exists(chain[2].tx_hashes[0], tx_id));
  raw_del(db.m_txs_prunable, tx_id);
  got.clear();
  EXPECT_THROW(db.get_blocks_from(1, 3, 10, 1000, 1000000, got, false, true, false), DB_ERROR);
  got.clear();
  EXPECT_TRUE(db.get_blocks_from(1, 3, 10, 1000, 1000000, got, true, true, false));  // pruned reads still work

  // A start block whose miner transaction is not indexed.
  const crypto::hash miner = get_transaction_hash(chain[3].miner_tx);
  db.block_wtxn_start();
  // This table keeps its records as duplicates under one shared key, ordered by hash. The 32 bytes
  // in `v` pick out the record, and deleting with flags 0 removes that duplicate and leaves the
  // rest.
  MDB_val k = lmdb_detail::zerokval, v{32, const_cast<crypto::hash*>(&miner)};
  MDB_cursor* c;
  check_rc(mdb_cursor_open(db.m_write_txn->m_txn, db.m_tx_indices, &c), "cursor");
  check_rc(mdb_cursor_get(c, &k, &v, MDB_GET_BOTH), "find");
  check_rc(mdb_cursor_del(c, 0), "del");
  // The cursor is not closed by hand: LMDB closes a cursor of a write transaction when that
  // transaction ends.
  db.block_wtxn_stop();
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_blocks_from(3, 1, 10, 1000, 1000000, got, true, true, false); }),
            std::string("Error attempting to retrieve block coinbase transaction from the db: ") +
                mdb_strerror(MDB_NOTFOUND));
}
#pragma GCC diagnostic pop

TEST_F(StoreRead, OutputHistogramAndDistribution) {
  ASSERT_NO_FATAL_FAILURE(build_chain(11, 0, 5000));  // H = 12, one output of 5000 per block
  const uint64_t top = db.height();
  ASSERT_EQ(top, 12u);
  using counts = std::tuple<uint64_t, uint64_t, uint64_t>;
  // An empty amount list means all amounts. The three counts are total, unlocked and recent; the
  // last two stay 0 unless they are asked for.
  auto hist = db.get_output_histogram({}, false, 0, 0);
  EXPECT_EQ(hist, (std::map<uint64_t, counts>{{5000, counts{12, 0, 0}}}));
  // Blocks 0..2 are at least 10 below the top; block 3 is not.
  hist = db.get_output_histogram({5000}, true, 0, 0);
  EXPECT_EQ(hist[5000], counts(12, 3, 0));
  // Recent: unlocked outputs from the newest back while not older than the cutoff.
  hist = db.get_output_histogram({5000, 42}, false, chain[1].timestamp, 0);
  EXPECT_EQ(hist[5000], counts(12, 3, 2));
  EXPECT_EQ(hist[42], counts(0, 0, 0));
  // An amount that was asked for by name but has no outputs is listed with zeros while the minimum
  // is 0; a minimum of 1 drops it. In the same way 12 outputs fall short of 13.
  EXPECT_EQ(db.get_output_histogram({42}, false, 0, 1).count(42), 0u);
  EXPECT_TRUE(db.get_output_histogram({5000}, false, 0, 13).empty());

  std::vector<uint64_t> dist;
  uint64_t base = 99;
  // The entries are running totals by height, and an end height of 0 means up to the top. Entry 4
  // covers blocks 0 to 4 and is therefore 5.
  ASSERT_TRUE(db.get_output_distribution(5000, 0, 0, dist, base));
  ASSERT_EQ(dist.size(), top);
  EXPECT_EQ(dist.back(), 12u);
  EXPECT_EQ(dist[4], 5u);
  EXPECT_EQ(base, 0u);
  ASSERT_TRUE(db.get_output_distribution(5000, 5, 0, dist, base));
  ASSERT_EQ(dist.size(), top - 5);
  // Entry 0 stands for height 5: five outputs from blocks 0 to 4 plus its own make 6.
  EXPECT_EQ(dist[0], 6u);  // the outputs below the start are in the first entry
  ASSERT_TRUE(db.get_output_distribution(42, 3, 0, dist, base));
  EXPECT_EQ(dist, std::vector<uint64_t>(top - 3, 0));
  // A start equal to the store height is one past the last block; the call fails and leaves no old
  // entries in `dist`.
  EXPECT_FALSE(db.get_output_distribution(5000, top, 0, dist, base));
  EXPECT_TRUE(dist.empty());
}
