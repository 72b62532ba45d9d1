/*
 * Tests how blocks, transactions, key images, index lists and emission snapshots are written to
 * the store, read back, popped and refused. Most tests share the fixture's store db, its maker m
 * of sample transactions and the tracker votes; they store a genesis block and then check both the
 * public getters and the raw table rows. A dump of the tables taken before an operation serves as
 * the reference that a pop or a refusal must restore exactly. Heights and ids count from 0, and
 * storing a block returns the new chain height.
 */
#include <gtest/gtest.h>

#include <boost/endian/conversion.hpp>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "blockchain_db/lmdb/drav_policy.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "raw_lmdb.h"
#include "ringct/rctOps.h"
#include "chain_fixture.h"
#include "test_store.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {
class StoreChain : public chain_fixture {};
}  // namespace

// --- storing and popping ------------------------------------------------------------------

TEST_F(StoreChain, PopRestoresEveryTableAndStoringAgainReusesTheIds) {
  genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  EXPECT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
  // Taken with genesis alone in the store, this is the state the pop further down has to bring
  // back byte for byte.
  const table_dump before = dump();

  const transaction ta = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 11);
  const transaction tb = m.v1(1, 3, 2);
  const transaction tc = m.rct(rct::RCTSigCLSAG, 1, 3, 11);
  const block blk = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 2), {ta, tb, tc});
  EXPECT_EQ(store(blk, {ta, tb, tc}, PREMINE + 2000), 2u);
  EXPECT_EQ(votes.heights, (std::vector<uint64_t>{0, 1}));
  const uint64_t ids[] = {tx_id(blk.miner_tx), tx_id(ta), tx_id(tb), tx_id(tc)};
  // Ids follow storing order, the miner transaction first: genesis's miner has 0, this block's
  // miner 1, then ta 2, tb 3 and tc 4.
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[3], 4u);
  const uint64_t outputs = db.num_outputs();
  // Genesis's miner, this block's miner, ta, tb and tc in turn, 9 outputs in all.
  EXPECT_EQ(outputs, 1u + 1 + 2 + 2 + 3);

  block popped;
  std::vector<transaction> txs;
  db.pop_block(popped, txs);
  EXPECT_EQ(get_block_hash(popped), get_block_hash(blk));
  ASSERT_EQ(txs.size(), 3u);
  // The popped transactions come back last to first, the reverse of their order in the block.
  EXPECT_EQ(get_transaction_hash(txs[0]), get_transaction_hash(tc));
  EXPECT_EQ(get_transaction_hash(txs[1]), get_transaction_hash(tb));
  EXPECT_EQ(get_transaction_hash(txs[2]), get_transaction_hash(ta));
  EXPECT_EQ(db.height(), 1u);
  EXPECT_TRUE(dump() == before);
  EXPECT_FALSE(db.has_key_image(boost::get<txin_to_key>(ta.vin[0]).k_image));

  // The ids and the output count must match the first run, which shows that the pop left no
  // counter advanced.
  EXPECT_EQ(store(blk, {ta, tb, tc}, PREMINE + 2000), 2u);
  EXPECT_EQ(tx_id(blk.miner_tx), ids[0]);
  EXPECT_EQ(tx_id(tc), ids[3]);
  EXPECT_EQ(db.num_outputs(), outputs);
}

// A pruning store records each transaction's height in txs_prunable_tip; a
// pop, also of several blocks inside one batch, must take those records too.
TEST_F(StoreChain, PopInABatchOfAPruningStoreRestoresEveryTable) {
  // The seed goes straight into the properties table through the store's own write transaction. It
  // has to be there before genesis is stored, or genesis's miner transaction would get no tip
  // record.
  db.block_wtxn_start();
  const char seed_key[] = "pruning_seed";
  uint32_t seed = 0x181;
  // sizeof counts the terminating NUL, so the key is 13 bytes long.
  MDB_val k{sizeof(seed_key), const_cast<char*>(seed_key)}, v{sizeof(seed), &seed};
  check_rc(mdb_put(db.m_write_txn->m_txn, db.m_properties, &k, &v, 0), "pruning seed");
  db.block_wtxn_stop();
  ASSERT_EQ(db.get_blockchain_pruning_seed(), seed);

  genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  ASSERT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
  const table_dump before = dump();
  ASSERT_EQ(before.at("txs_prunable_tip").size(), 1u);

  const transaction ta = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 11);
  const transaction tb = m.v1(1, 3, 2);
  const block b1 = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 2), {ta});
  const block b2 = make_block(get_block_hash(b1), 16, m.miner_tx(2, 1), {tb});
  // Both blocks are added in one batch, so the second is checked against a parent that is not
  // committed yet.
  ASSERT_TRUE(db.batch_start());
  EXPECT_EQ(db.add_block({b1, block_to_blob(b1)}, 1001, 900, 100, PREMINE + 2000, with_blobs({ta})), 2u);
  EXPECT_EQ(db.add_block({b2, block_to_blob(b2)}, 1001, 900, 200, PREMINE + 3000, with_blobs({tb})), 3u);
  db.batch_stop();

  // One tip record per transaction, holding the height of its block.
  std::map<uint64_t, uint64_t> tips;
  for (const auto& [key, value] : rows("txs_prunable_tip")) {
    uint64_t id, h;
    ASSERT_EQ(value.size(), 8u);
    std::memcpy(&id, key.data(), 8);
    std::memcpy(&h, value.data(), 8);
    // The numeric map makes the comparison below independent of the byte order of the rows.
    tips[id] = h;
  }
  // Id 0 is genesis's miner at height 0; ids 1 and 2 are b1's miner and ta at height 1; ids 3 and
  // 4 are b2's miner and tb at height 2.
  EXPECT_EQ(tips, (std::map<uint64_t, uint64_t>{{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}));

  ASSERT_TRUE(db.batch_start());
  block popped;
  std::vector<transaction> txs;
  db.pop_block(popped, txs);
  EXPECT_EQ(get_block_hash(popped), get_block_hash(b2));
  // The second pop runs before the first is committed, so it has to find b1 as the top through the
  // batch's own view.
  db.pop_block(popped, txs);
  EXPECT_EQ(get_block_hash(popped), get_block_hash(b1));
  db.batch_stop();
  EXPECT_EQ(db.height(), 1u);
  EXPECT_TRUE(dump() == before);
}

TEST_F(StoreChain, RecordsKeepTheirLayouts) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  EXPECT_EQ(tx_id(genesis.miner_tx), 0u);
  // Block 1's miner transaction took id 1, so A has 2 and B has 3.
  EXPECT_EQ(tx_id(a), 2u);
  EXPECT_EQ(db.get_tx_count(), 4u);

  // The version-2 miner output sits under amount 0 with the commitment of its
  // clear amount; the version-1 miner output and B's outputs keep their amounts.
  const uint64_t genesis_amount = genesis.miner_tx.vout[0].amount;
  size_t rct_records = 0, plain_records = 0;
  bool genesis_output_seen = false;
  for (const auto& [key, value] : rows("output_amounts")) {
    uint64_t amount;
    std::memcpy(&amount, key.data(), 8);
    if (amount == 0) {
      // A record under amount 0 is 96 bytes, with its index within the amount at 0, the output id
      // at 8 and the commitment at 64. Other amounts have no commitment and end at 64 bytes.
      ASSERT_EQ(value.size(), 96u);
      ++rct_records;
      uint64_t output_id;
      std::memcpy(&output_id, value.data() + 8, 8);
      // Output id 0 is the first output ever stored, genesis's miner output.
      if (output_id == 0) {
        genesis_output_seen = true;
        EXPECT_EQ(std::memcmp(value.data() + 64, rct::zeroCommit(genesis_amount).bytes, 32), 0);
        EXPECT_EQ(std::memcmp(value.data(), "\0\0\0\0\0\0\0\0", 8), 0);  // first amount index
      }
    } else {
      EXPECT_EQ(value.size(), 64u);
      ++plain_records;
    }
  }
  EXPECT_TRUE(genesis_output_seen);
  EXPECT_EQ(rct_records, 3u);    // genesis miner, A's two
  EXPECT_EQ(plain_records, 3u);  // block 1 miner, B's two
  EXPECT_EQ(db.get_num_outputs(0), 3u);
  EXPECT_EQ(db.get_num_outputs(block1.miner_tx.vout[0].amount), 1u);
  // Genesis's miner output already holds index 0 of amount 0, so A's two outputs get 1 and 2.
  EXPECT_EQ(db.get_tx_amount_output_indices(tx_id(a)), (std::vector<std::vector<uint64_t>>{{1, 2}}));

  // Running RingCT output count from major version 4: genesis 1, block 1 adds A's 2.
  std::vector<uint64_t> cumulative;
  for (const auto& row : rows("block_info")) {
    ASSERT_EQ(row.second.size(), 96u);
    uint64_t v;
    std::memcpy(&v, row.second.data() + 80, 8);
    cumulative.push_back(v);
  }
  EXPECT_EQ(cumulative, (std::vector<uint64_t>{1, 3}));

  // Halves: the version-2 miner transaction has nothing prunable; B (version 1)
  // has no prunable hash; the halves join to the blob.
  const std::string miner_id = u64_key(0);
  for (const auto& [key, value] : rows("txs_prunable"))
    if (key == miner_id) {
      EXPECT_TRUE(value.empty());
    }
  std::set<std::string> hashed;
  const crypto::hash hash_of_nothing = crypto::cn_fast_hash("", 0);
  for (const auto& row : rows("txs_prunable_hash")) {
    hashed.insert(row.first);
    // The miner transaction has no prunable bytes: its hash is that of nothing.
    if (row.first == miner_id) {
      EXPECT_EQ(row.second, std::string(hash_of_nothing.data, sizeof hash_of_nothing));
    }
  }
  // Ids 0 and 2 are genesis's miner and A. Ids 1 and 3, block 1's miner and B, are version 1 and
  // have no row here.
  EXPECT_EQ(hashed, (std::set<std::string>{u64_key(0), u64_key(2)}));
  blobdata full, pruned;
  ASSERT_TRUE(db.get_tx_blob(get_transaction_hash(a), full));
  ASSERT_TRUE(db.get_pruned_tx_blob(get_transaction_hash(a), pruned));
  EXPECT_EQ(full, tx_to_blob(a));
  EXPECT_LT(pruned.size(), full.size());
  // The pruned blob must be a strict prefix of the full one: shorter, and equal over its whole
  // length.
  EXPECT_EQ(full.compare(0, pruned.size(), pruned), 0);
  // This store has no pruning seed, so no tips are recorded.
  EXPECT_TRUE(rows("txs_prunable_tip").empty());

  EXPECT_EQ(db.get_block_hash_from_height(1), get_block_hash(block1));
  EXPECT_EQ(get_block_hash(db.get_top_block()), get_block_hash(block1));
}

// The blocks table holds the block as block_to_blob writes it, and the miner
// transaction's records hold its own serialization, whether the blob handed
// with the block is its own or not. Header and hash-count varints of more than
// one byte put the miner transaction at another offset.
TEST_F(StoreChain, TheStoredBlobIsTheBlockSerializedWhateverBlobComesWithIt) {
  genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  ASSERT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
  std::vector<transaction> txs;
  // A count of 130 is past 127, so its varint takes two bytes; the minor version 200 below does
  // too.
  for (int i = 0; i < 130; ++i) txs.push_back(m.v1(1, 1, 1));
  block b = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 2), txs);
  b.minor_version = 200;
  b.timestamp = 0x123456789abull;
  b.nonce = 0xa1b2c3d4;
  const blobdata blob = block_to_blob(b);
  blobdata changed_hash = blob, changed_header = blob;
  // Flips one bit of the last byte, which lies in the last transaction hash of the list. The blob
  // keeps its length and still has the shape of a block.
  changed_hash[changed_hash.size() - 1] ^= 1;
  changed_header[4] ^= 1;  // in the timestamp

  const struct {
    const char* name;
    blobdata given;
  } cases[] = {{"its own blob", blob},
               {"no blob", ""},
               {"another block's blob", block_to_blob(genesis)},
               {"a hash changed", changed_hash},
               {"the header changed", changed_header},
               {"cut short", blob.substr(0, 40)}};
  const auto txs_with_blobs = with_blobs(txs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in a transaction that is aborted at its end, so the same block can be added
    // again at height 1 for the next blob.
    db.block_wtxn_start();
    EXPECT_EQ(db.add_block({b, c.given}, 1000, 900, 1, PREMINE + 2000, txs_with_blobs), 2u);
    // The expected blob is the same in all cases, whatever was passed in.
    EXPECT_EQ(db.get_block_blob_from_height(1), blob);
    blobdata miner;
    EXPECT_TRUE(db.get_tx_blob(get_transaction_hash(b.miner_tx), miner));
    EXPECT_EQ(miner, tx_to_blob(b.miner_tx));
    db.block_wtxn_abort();
  }
}

// Inside a block each amount's indices and the output ids go on from what is
// stored, also for amounts met again in the block; a refused block leaves the
// next one counting from the stored records.
TEST_F(StoreChain, AmountIndicesAndOutputIdsRunOnThroughABlockAndAfterARefusedOne) {
  genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  ASSERT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
  // Makes a version 1 transaction with one output per given amount, then overwrites the amounts.
  // This has to happen before the block is built, since the block refers to the transaction's
  // hash.
  const auto with_amounts = [&](std::vector<uint64_t> amounts) {
    transaction tx = m.v1(1, 1, amounts.size());
    for (size_t i = 0; i < amounts.size(); ++i) tx.vout[i].amount = amounts[i];
    return tx;
  };
  const transaction t1 = with_amounts({5, 5}), t2 = with_amounts({7, 5});
  const transaction r = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
  const block b1 = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 1), {t1, r, t2});
  ASSERT_EQ(store(b1, {t1, r, t2}, PREMINE + 2000), 2u);
  EXPECT_EQ(db.get_tx_amount_output_indices(tx_id(t1)), (std::vector<std::vector<uint64_t>>{{0, 1}}));
  EXPECT_EQ(db.get_tx_amount_output_indices(tx_id(r)), (std::vector<std::vector<uint64_t>>{{1, 2}}));
  // Amount 7 is new and gives index 0; amount 5 already has indices 0 and 1 from t1 in the same
  // block, so this output gets 2.
  EXPECT_EQ(db.get_tx_amount_output_indices(tx_id(t2)), (std::vector<std::vector<uint64_t>>{{0, 2}}));

  // Refused at the second transaction's key image, after the first one's outputs.
  const transaction t3 = with_amounts({5});
  transaction again = with_amounts({5});
  // Borrows the key image t1 has already spent, so storing fails here after t3 has gone in.
  boost::get<txin_to_key>(again.vin[0]).k_image = boost::get<txin_to_key>(t1.vin[0]).k_image;
  const block refused = make_block(get_block_hash(b1), 16, m.miner_tx(2, 1), {t3, again});
  EXPECT_THROW(store(refused, {t3, again}, PREMINE + 3000), KEY_IMAGE_EXISTS);
  // A transaction stored on its own, as the native chain writer does, counts from the table too.
  db.block_wtxn_start();
  db.add_transaction_storage(get_block_hash(b1), {t3, tx_to_blob(t3)}, nullptr, nullptr, false);
  // Ids 0 to 4 belong to genesis's miner, b1's miner, t1, r and t2. Getting 5, and index 3 for
  // amount 5, shows that the refused block advanced neither count.
  EXPECT_EQ(tx_id(t3), 5u);
  EXPECT_EQ(db.get_tx_amount_output_indices(5), (std::vector<std::vector<uint64_t>>{{3}}));
  // Takes t3 out again, so t4 below can claim the same index 3.
  db.block_wtxn_abort();

  const transaction t4 = with_amounts({5, 7});
  const block b2 = make_block(get_block_hash(b1), 16, m.miner_tx(2, 1), {t4});
  ASSERT_EQ(store(b2, {t4}, PREMINE + 3000), 3u);
  // Amount 5 has indices 0 to 2 in use and amount 7 has index 0, so t4's outputs get 3 and 1.
  EXPECT_EQ(db.get_tx_amount_output_indices(tx_id(t4)), (std::vector<std::vector<uint64_t>>{{3, 1}}));
  EXPECT_EQ(db.get_tx_count(), 7u);
  // genesis 1, b1's miner 1 and 6 more, b2's miner 1 and 2 more
  EXPECT_EQ(db.num_outputs(), 11u);
  EXPECT_EQ(db.get_output_tx_and_index(5, 2), tx_out_index(get_transaction_hash(t2), 1));
  EXPECT_EQ(db.get_output_tx_and_index(5, 3), tx_out_index(get_transaction_hash(t4), 0));
  // With 11 outputs the ids run from 0 to 10, so 10 is t4's second output.
  EXPECT_EQ(db.get_output_tx_and_index_from_global(10), tx_out_index(get_transaction_hash(t4), 1));
}

TEST_F(StoreChain, RefusedInputLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const crypto::hash top = get_block_hash(block1);
  const table_dump before = dump();

  struct refusal {
    const char* name;
    std::function<void()> attempt;
    std::string message;  // the whole text, or its start when it ends with ": "
  };
  // Builds a block on the current top with a fresh miner transaction, so that a case fails for its
  // own defect and not for its parent or a repeated id.
  const auto next = [&](const std::vector<transaction>& txs, uint8_t major = 16) {
    return make_block(top, major, m.miner_tx(2, 2), txs);
  };
  // A RingCT transaction without a signature carries no commitments.
  const transaction no_commitment = m.rct(rct::RCTSigNull, 1, 2, 11);
  transaction script_target = m.v1(1, 3, 1);
  script_target.vout[0].target = txout_to_script{};
  transaction same_image = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
  boost::get<txin_to_key>(same_image.vin[0]).k_image = boost::get<txin_to_key>(a.vin[0]).k_image;
  transaction staking = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11, 3);
  // Several cases use this transaction again, which works because each refusal must leave no trace
  // of it.
  const transaction fresh = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);

  const std::vector<refusal> cases = {
      {"lists of different lengths", [&] { store_blobs(next({fresh}), {}, PREMINE + 3000); },
       "Inconsistent tx/hashes sizes"},
      // The miner transaction goes first, so the same block again meets it.
      {"stored block",
       [&] {
         store(block1, {a, b}, PREMINE + 3000);
       },
       "Attempting to add transaction that's already in the db (tx id 1)"},
      {"stored hash",
       [&] {
         // Calls the metadata step on its own, as storing the whole block would already stop at
         // its miner transaction. The abort ends the write transaction before the exception goes
         // on to the loop, which compares the tables.
         db.block_wtxn_start();
         try {
           db.add_block_metadata(block1, 1, 1, 1, PREMINE + 3000, 0, get_block_hash(block1), false);
         } catch (...) {
           db.block_wtxn_abort();
           throw;
         }
       },
       "Attempting to add block that's already in the db"},
      {"unknown parent",
       [&] { store(make_block(m.bytes<crypto::hash>(), 16, m.miner_tx(2, 2), {}), {}, PREMINE + 3000); },
       "Failed to get top block hash to check for new block's parent: "},
      {"parent below the top",
       [&] { store(make_block(get_block_hash(genesis), 16, m.miner_tx(2, 2), {}), {}, PREMINE + 3000); },
       "Top block is not new block's parent"},
      {"major version 17", [&] { store(next({}, 17), {}, PREMINE + 3000); },
       "DRAV v1.2 active consensus integration is not complete"},
      {"stored transaction", [&] { store(make_block(top, 16, block1.miner_tx, {}), {}, PREMINE + 3000); },
       "Attempting to add transaction that's already in the db (tx id 1)"},
      {"native staking", [&] { store(next({staking}), {staking}, PREMINE + 3000); },
       "Native staking transaction admission is not implemented"},
      {"amount 0 without commitment", [&] { store(next({no_commitment}), {no_commitment}, PREMINE + 3000); },
       "RCT output without commitment"},
      {"script target", [&] { store(next({script_target}), {script_target}, PREMINE + 3000); },
       "Could not get an output public key from a tx output."},
      {"spent key image",
       [&] {
         // fresh is stored first and same_image fails after it, so the first transaction's rows
         // have to be rolled back too.
         store(next({fresh, same_image}), {fresh, same_image}, PREMINE + 3000);
       },
       "Attempting to add spent key image that's already in the db"},
      {"coins below the premine", [&] { store(next({}), {}, PREMINE - 1); }, "Invalid legacy emission total"},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.attempt();
      ADD_FAILURE() << "not refused";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      // A message ending in ": " is matched as a prefix, since variable text follows it; any other
      // must match in full.
      if (c.message.size() > 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0)
        EXPECT_EQ(what.substr(0, c.message.size()), c.message);
      else
        EXPECT_EQ(what, c.message);
    }
    // Checked after each case, so a leftover is reported under the name of the case that made it.
    EXPECT_EQ(db.height(), 2u);
    EXPECT_TRUE(dump() == before);
  }
  // The tracker has seen the two stored blocks and none of the refused ones.
  EXPECT_EQ(votes.heights, (std::vector<uint64_t>{0, 1}));

  // The ordinary storing path refuses a stake output even when asked directly.
  transaction stake_out = fresh;
  stake_out.vout[1].target = txout_to_stake{};
  db.block_wtxn_start();
  EXPECT_THROW(
      {
        try {
          db.add_transaction_storage(top, {stake_out, tx_to_blob(stake_out)}, nullptr, nullptr, false);
        } catch (const DB_ERROR& e) {
          // The text is checked here and the exception thrown on, so that EXPECT_THROW can check
          // its type.
          EXPECT_STREQ(e.what(), "Stake output on ordinary transaction storage path");
          throw;
        }
      },
      DB_ERROR);
  db.block_wtxn_abort();
  EXPECT_TRUE(dump() == before);
}

TEST_F(StoreChain, WritersNeedTheWriteTransactionAndATracker) {
  const block g = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
  const crypto::key_image ki = m.bytes<crypto::key_image>();
  // No write transaction at all, and one owned by another thread.
  EXPECT_THROW(db.add_block({g, block_to_blob(g)}, 1, 1, 1, PREMINE, {}), DB_ERROR_TXN_START);
  // The owner stays alive until it ends its transaction itself: LMDB's writer
  // lock must be released by the thread that took it.
  std::promise<void> begun, checked;
  // Two promises order the threads: begun says that the owner holds the write transaction, checked
  // lets it finish. The checks in between therefore run while another thread is the writer.
  std::thread owner([&] {
    db.block_wtxn_start();
    begun.set_value();
    checked.get_future().wait();
    db.block_wtxn_abort();
  });
  begun.get_future().wait();
  EXPECT_THROW(db.add_spent_key(ki), DB_ERROR_TXN_START);
  // Ending the transaction is refused to other threads as well, so the owner's own abort still
  // finds it open.
  EXPECT_THROW(db.block_wtxn_abort(), DB_ERROR_TXN_START);
  checked.set_value();
  owner.join();

  // A tracker must be known before anything is written.
  db.set_hard_fork(nullptr);
  // The refusal has to come before the first write, so the height stays 0 and the transaction
  // table empty.
  EXPECT_THROW(store(g, {}, PREMINE), DB_ERROR);
  EXPECT_EQ(db.height(), 0u);
  EXPECT_TRUE(rows("txs_pruned").empty());
}

// --- key images ------------------------------------------------------------------------------

TEST_F(StoreChain, KeyImagesInABatchAreSeenByTheWriterOnly) {
  const crypto::key_image ki = m.bytes<crypto::key_image>();
  const auto seen_elsewhere = [&] {
    bool seen = true;
    // A new thread does not share the batch's write transaction, so it sees committed data only.
    // The join makes the result ready before it is returned.
    std::thread([&] { seen = db.has_key_image(ki); }).join();
    return seen;
  };
  EXPECT_FALSE(db.has_key_image(ki));
  ASSERT_TRUE(db.batch_start());
  db.add_spent_key(ki);
  EXPECT_TRUE(db.has_key_image(ki));
  EXPECT_FALSE(seen_elsewhere());
  // A repeated key image throws but does not end the batch: the first insert is still committed by
  // batch_stop.
  EXPECT_THROW(db.add_spent_key(ki), KEY_IMAGE_EXISTS);
  db.remove_spent_key(m.bytes<crypto::key_image>());  // not stored: no error
  db.batch_stop();
  EXPECT_TRUE(seen_elsewhere());

  // The walk follows the comparator, which reads the last word first.
  crypto::key_image low{}, high{};
  low.data[0] = 1;
  high.data[0] = 2;
  db.block_wtxn_start();
  // high goes in before low, so finding low first below shows that the walk follows the sort order
  // and not the order of insertion.
  db.add_spent_key(high);
  db.add_spent_key(low);
  // Removes the image from the batch, so the walk meets just the two made here.
  db.remove_spent_key(ki);
  db.block_wtxn_stop();
  std::vector<crypto::key_image> walked;
  EXPECT_TRUE(db.for_all_key_images([&](const crypto::key_image& k) {
    walked.push_back(k);
    return true;
  }));
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0], low);
  EXPECT_EQ(walked[1], high);
  size_t calls = 0;
  // A callback that returns false stops the walk at once and makes the whole call return false;
  // one call is counted although two images are stored.
  EXPECT_FALSE(db.for_all_key_images([&](const crypto::key_image&) { return ++calls, false; }));
  EXPECT_EQ(calls, 1u);
}

// --- output index lists --------------------------------------------------------------------

TEST_F(StoreChain, IndexListsAreReadByIdAcrossAGap) {
  db.block_wtxn_start();
  db.add_tx_amount_output_indices(0, {5});
  // Id 1 is skipped on purpose, and id 3 gets a list that is stored but empty.
  db.add_tx_amount_output_indices(2, {7, 8});
  db.add_tx_amount_output_indices(3, {});
  EXPECT_THROW(db.add_tx_amount_output_indices(1, {9}), DB_ERROR);  // ids only rise
  db.block_wtxn_stop();
  // The arguments are the first id and the number of ids. The missing id 1 and the empty list of
  // id 3 both read as an empty list, and the later lists keep their places.
  EXPECT_EQ(db.get_tx_amount_output_indices(0, 4), (std::vector<std::vector<uint64_t>>{{5}, {}, {7, 8}, {}}));
  EXPECT_TRUE(db.get_tx_amount_output_indices(0, 0).empty());
}

// --- emission snapshots -----------------------------------------------------------------------

TEST(ZeldBlockCounters, FollowTheSchedule) {
  struct row {
    uint64_t height;
    uint64_t main;
    uint64_t tail;
  };
  // The first 2125000 blocks add 20000000000 each and the next one adds half of that. At 74375001
  // the main part reaches 85000000000000000, with a last step of 23375000, and from 74375002 on
  // the tail grows instead.
  const row rows[] = {
      {0, 0, 0},
      {1, 20000000000ull, 0},
      {2125001, 2125000ull * 20000000000ull + 10000000000ull, 0},
      {74375000, 84999999976625000ull, 0},
      {74375001, 85000000000000000ull, 0},
      {74375002, 85000000000000000ull, 750000000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.height);
    // The smallest total accepted at this height: the premine plus both parts of the schedule.
    const uint64_t needed = PREMINE + r.main + r.tail;
    const drav_policy::counters c = zeld_block_counters(r.height, needed);
    EXPECT_EQ(c.original_mined, r.main);
    EXPECT_EQ(c.safety_issued, r.tail);
    EXPECT_EQ(c.staking_issued + c.staking_reserved, 0u);
    // Height 0 is left out because it does not take a larger total, as the check after the loop
    // shows.
    if (r.height > 0) {
      EXPECT_THROW(zeld_block_counters(r.height, needed - 1), drav_policy::storage_error);
      EXPECT_EQ(zeld_block_counters(r.height, needed + 5).original_mined, r.main);  // a lower bound only
    }
  }
  EXPECT_THROW(zeld_block_counters(0, PREMINE + 1), drav_policy::storage_error);
  EXPECT_THROW(zeld_block_counters(1, PREMINE - 1), drav_policy::storage_error);
  try {
    // At 750000000 a block from height 74375002 on, the tail alone would come to 24595658765 *
    // 750000000 = 18446744073750000000, just above the largest uint64. So even the greatest
    // possible total has to be refused.
    zeld_block_counters(24670033766ull, ~0ull);
    ADD_FAILURE();
  } catch (const drav_policy::storage_error& e) {
    EXPECT_STREQ(e.what(), "Invalid ZELD emission total at height 24670033766");
  }
}

TEST_F(StoreChain, EverySnapshotNamesItsBlockAndItsTotals) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const auto states = rows("drav_policy_states_v1");
  ASSERT_EQ(states.size(), 2u);
  const auto& second = *std::next(states.begin());
  // Big-endian keys sort by height even when compared as plain bytes, so the second row is height
  // 1 and the last row is the top block.
  EXPECT_EQ(second.first, std::string("\0\0\0\0\0\0\0\1", 8));  // big-endian height
  const auto decode = [](const std::string& v) {
    // The MDB_val points into the string and copies nothing, so the string must live through the
    // decoding.
    return drav_policy::decode_snapshot(MDB_val{v.size(), const_cast<char*>(v.data())});
  };
  const drav_policy::snapshot s = decode(second.second);
  EXPECT_EQ(s.block_hash, get_block_hash(block1));
  EXPECT_EQ(s.parent_hash, get_block_hash(genesis));
  EXPECT_EQ(s.counters.original_mined, 2000u);  // legacy split: everything after the premine

  // With the schedule the generated total must reach it.
  db.set_native_features(true);
  const block short_of_it = make_block(get_block_hash(block1), 16, m.miner_tx(2, 2), {});
  try {
    // At height 2 the schedule asks for 2 * 20000000000 beyond the premine, and this total is one
    // unit short.
    store(short_of_it, {}, PREMINE + 2 * 20000000000ull - 1);
    ADD_FAILURE();
  } catch (const DB_ERROR& e) {
    EXPECT_STREQ(e.what(), "Invalid ZELD emission total at height 2");
  }
  // The same block is accepted once its total reaches the bound exactly, so the refusal left
  // nothing in its way.
  EXPECT_EQ(store(short_of_it, {}, PREMINE + 2 * 20000000000ull), 3u);
  const auto last = *rows("drav_policy_states_v1").rbegin();
  EXPECT_EQ(decode(last.second).counters.original_mined, 2 * 20000000000ull);
}

// --- rewrites of stored blocks -----------------------------------------------------------------

TEST_F(StoreChain, CumulativeDifficultiesAndTheLargestBlockSize) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  const auto before = rows("block_info");
  // The list must reach from the start height to the top. With two blocks, start 0 needs two
  // values, so one is refused and the rows stay as they were; start 2 needs none, so the empty
  // list passes.
  EXPECT_THROW(db.correct_block_cumulative_difficulties(0, {1}), DB_ERROR);
  EXPECT_TRUE(rows("block_info") == before);
  EXPECT_NO_THROW(db.correct_block_cumulative_difficulties(2, {}));

  // Needs more than 64 bits, to show that both halves are stored: the low word 9 at offset 32 and
  // the high word 7 at offset 40.
  const difficulty_type big = (difficulty_type(7) << 64) + 9;
  db.correct_block_cumulative_difficulties(1, {big});
  const std::string info = std::next(rows("block_info").begin())->second;
  uint64_t low, high;
  std::memcpy(&low, info.data() + 32, 8);
  std::memcpy(&high, info.data() + 40, 8);
  EXPECT_EQ(low, 9u);
  EXPECT_EQ(high, 7u);

  // Until a size has been added, the getter reports the largest uint64, meaning no limit is known.
  EXPECT_EQ(db.get_max_block_size(), std::numeric_limits<uint64_t>::max());
  db.block_wtxn_start();
  db.add_max_block_size(5);
  // A smaller size does not replace a larger one, so 5 remains.
  db.add_max_block_size(3);
  db.block_wtxn_stop();
  EXPECT_EQ(db.get_max_block_size(), 5u);
}
