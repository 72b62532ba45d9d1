// The native chain writer over a real store on the fake network: blocks with
// deposits and claims, every refusal leaving nothing behind, batches that can
// only be aborted after a failure, the emission schedule and the stake origin.
#include <gtest/gtest.h>

#include <lmdb.h>

#include <functional>
#include <string>
#include <vector>

#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/drav_native_chain.h"
#include "cryptonote_core/hardfork.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using drav_policy::counters;
using drav_policy::stored_lock;
using native_chain::candidate;
using native_chain::chain;
using native_chain::first_era_reward;
using native_chain::stake_ref;
using writer = ds::native_chain_writer;

// Part of the generated coins that original_mined leaves out: generated coins minus this gives
// original_mined while no staking reward has been issued.
constexpr std::uint64_t premine = 15000000000000000ull;
// The most original_mined can reach; a parent one unit above it is refused.
constexpr std::uint64_t cap = 85000000000000000ull;
const char* const coinbase_shape = "Invalid native storage coinbase shape";
const char* const reward_mismatch = "Native storage coinbase reward/fee mismatch";
const char* const hash_type = "Native storage transaction hash/type mismatch";
const char* const outside_fork = "Native storage outside its scheduled network fork";

// The text of whatever `f` throws, or a marker when it throws nothing.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no exception>";
}

// Heights as the states table is keyed: 60 ends in byte 0x3c after seven zero bytes.
std::string be(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

class DravNativeWriter : public ::testing::Test {
 protected:
  zeld_test::test_store& db() { return c.db(); }

  // Raw writes into the policy tables, committed at once.
  void put(MDB_dbi table, const std::string& key, const std::vector<std::uint8_t>& value) {
    // Opens and commits a transaction of its own, so no block transaction or batch may be open
    // here. The record is then in place before the writer starts its own.
    db().block_wtxn_start();
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
    native_chain::check_rc(mdb_put(db().m_write_txn->m_txn, table, &k, &v, 0), "put");
    db().block_wtxn_stop();
  }
  void erase(MDB_dbi table, const std::string& key) {
    db().block_wtxn_start();
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    // With null data the whole key is removed. LMDB reports an absent key as an error code, so the
    // record has to exist.
    native_chain::check_rc(mdb_del(db().m_write_txn->m_txn, table, &k, nullptr), "del");
    db().block_wtxn_stop();
  }
  static std::string key_of(const crypto::hash& tx, std::uint64_t index) {
    const ds::stake_outpoint k = ds::outpoint(tx, index);
    return std::string(k.begin(), k.end());
  }
  stored_lock lock_of(const stake_ref& s) {
    stored_lock l;
    // A missing lock is recorded as a failure, but the test goes on with a default lock.
    EXPECT_TRUE(db().get_drav_stake_lock(ds::outpoint(s.tx_hash, s.index), l));
    return l;
  }
  // Removes blocks from the tip downwards and discards what they held.
  void pop(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      block b;
      std::vector<transaction> txs;
      db().pop_block(b, txs);
    }
  }

  // Block 60 written by hand with `generated` coins and no snapshot, so that
  // the writer seeds the parent snapshot itself; the caller popped the old one.
  void legacy_parent(std::uint64_t generated) {
    // The height is fixed at 60, so the chain must have been popped to exactly 60 blocks. The
    // timestamp follows the same rule as the blocks made by next().
    block legacy;
    legacy.major_version = legacy.minor_version = 16;
    legacy.timestamp = c.base.first_time + 60;
    legacy.prev_id = db().top_block_hash();
    legacy.miner_tx = c.coinbase(1000);
    // Taken once all fields are set, since the hash covers them and both records below are filed
    // with it.
    const crypto::hash legacy_id = get_block_hash(legacy);
    db().block_wtxn_start();
    db().add_transaction_storage(legacy_id, {legacy.miner_tx, tx_to_blob(legacy.miner_tx)}, nullptr, nullptr, false);
    db().add_block_metadata(legacy, 1000, 1000, difficulty_type(61), generated, 1, legacy_id, true);
    // Version 16 marks the block as older than the native fork, which is what lets the writer
    // derive its counters.
    db().set_hard_fork_version(60, 16);
    db().block_wtxn_stop();
  }

  chain c;
};

TEST_F(DravNativeWriter, StoresADepositAndItsClaimAndPopsBackToTheParentState) {
  // A copy of every table, so the comparison after popping also catches leftovers in tables no
  // other check reads.
  const native_chain::table_dump before = c.dump();
  const counters parent = db().get_block_drav_policy_counters(60);
  ASSERT_EQ(parent.staking_reserved, 0u);

  std::vector<stake_ref> stakes;
  // Taken before the block is stored, because the lock must carry the clock of the parent chain.
  const ds::context ctx = c.context();
  c.store(c.next({c.deposit(10, {{20000, 365}, {9999, 10}}, &stakes)}));
  ASSERT_EQ(c.height(), 62u);
  // The reservation is 2,000 for 20,000 over 365 days plus 32 for 9,999 over 10 days.
  const counters at61{parent.original_mined + first_era_reward, 0, 2032, 0};
  EXPECT_EQ(db().get_block_drav_policy_counters(61), at61);
  // Reserved rewards are not coins yet, so the generated total grows by the block subsidy alone.
  EXPECT_EQ(db().get_block_already_generated_coins(61), premine + at61.original_mined);
  EXPECT_EQ(db().get_hard_fork_version(61), 17);
  const stored_lock opened = lock_of(stakes[0]);
  EXPECT_EQ(opened.opened_height, 61u);
  EXPECT_EQ(opened.opened_at, ctx.chain_time);
  EXPECT_EQ(opened.agreed_reward, 2000u);

  ds::stake_record record;
  ASSERT_TRUE(writer::lookup_claim(db(), stakes[0].tx_hash, 0, record));
  EXPECT_EQ(record.owner, stakes[0].owner);
  EXPECT_EQ(record.principal, 20000u);
  EXPECT_EQ(record.reward, 2000u);
  EXPECT_EQ(record.opened_at, ctx.chain_time);
  EXPECT_EQ(record.unlock_at, ctx.chain_time + 365 * 86400);
  EXPECT_EQ(record.term_days, 365u);
  EXPECT_FALSE(record.settled);

  // Claimed a block later, long before maturity: the reservation goes, nothing is issued.
  c.store(c.next({chain::claim(c.context(), {stakes[0]}, 0)}));
  // 2,032 less the released 2,000 leaves the 32 of the stake that is still open.
  EXPECT_EQ(db().get_block_drav_policy_counters(62), (counters{at61.original_mined + first_era_reward, 0, 32, 0}));
  // A settled lock stays in the table with its flag set, so lookup still finds it.
  ASSERT_TRUE(writer::lookup_claim(db(), stakes[0].tx_hash, 0, record));
  EXPECT_TRUE(record.settled);

  pop(2);
  EXPECT_EQ(c.height(), 61u);
  // Popping undoes the claim first and then the deposit, which must restore the locks, journal and
  // snapshots byte for byte.
  EXPECT_EQ(c.dump(), before);
  EXPECT_FALSE(writer::lookup_claim(db(), stakes[0].tx_hash, 0, record));
}

TEST_F(DravNativeWriter, AClaimMeetsTheLockThatADepositOfTheSameBlockOpened) {
  std::vector<stake_ref> stakes;
  const transaction deposit = c.deposit(10, {{20000, 365}}, &stakes);
  // The order matters: the deposit has to be applied first for the claim to find its lock. The
  // 2,000 reserved by one is released by the other, so the block ends with nothing reserved.
  c.store(c.next({deposit, chain::claim(c.context(), stakes, 0)}));
  EXPECT_EQ(db().get_block_drav_policy_counters(61).staking_reserved, 0u);
  EXPECT_EQ(db().get_block_drav_policy_counters(61).staking_issued, 0u);
  EXPECT_TRUE(lock_of(stakes[0]).settled);
}

TEST_F(DravNativeWriter, RefusedBlocksLeaveNothingBehind) {
  const native_chain::table_dump before = c.dump();
  samples::maker m{5};
  // Each call spends the same ring, which works because no block made here is ever stored.
  const auto with_deposit = [&] { return c.next({c.deposit(10, {{20000, 30}})}); };
  const auto coinbase_only = [&] { return c.next({}); };
  // A row builds a good block and then spoils one thing. Resealing recomputes hashes and weight so
  // that they do not fail first; `keep` is for rows where the stale hashes or weight are the
  // fault, or where the block must stay as built.
  struct row {
    const char* name;
    std::function<candidate()> make;
    std::function<void(candidate&)> change;  // followed by a reseal unless `keep` is set
    bool keep;
    const char* message;
  };
  const row rows[] = {
      {"major version 16", coinbase_only, [](candidate& k) { k.blk.major_version = 16; }, false,
       "Invalid native storage block shape"},
      {"one transaction short of the hash list", with_deposit, [](candidate& k) { k.txs.clear(); }, true,
       "Invalid native storage block shape"},
      {"another parent", coinbase_only, [&](candidate& k) { k.blk.prev_id = m.bytes<crypto::hash>(); }, false,
       "Native storage parent mismatch"},
      {"coinbase unlock at height + 59", coinbase_only, [](candidate& k) { --k.blk.miner_tx.unlock_time; }, false,
       coinbase_shape},
      {"two coinbase inputs", coinbase_only, [&](candidate& k) { k.blk.miner_tx.vin.push_back(txin_gen{c.height()}); },
       false, coinbase_shape},
      {"1,061 bytes of coinbase extra", coinbase_only, [](candidate& k) { k.blk.miner_tx.extra.resize(1061, 2); },
       false, coinbase_shape},
      {"coinbase version 1", coinbase_only, [](candidate& k) { k.blk.miner_tx.version = 1; }, false, coinbase_shape},
      {"coinbase with RingCT data", coinbase_only,
       [&](candidate& k) {
         k.blk.miner_tx.rct_signatures = m.rct(rct::RCTSigBulletproofPlus, 1, 1, 1).rct_signatures;
         // A fee of 0 leaves the RingCT data itself as the thing to refuse.
         k.blk.miner_tx.rct_signatures.txnFee = 0;
       },
       false, coinbase_shape},
      {"coinbase one unit over", with_deposit, [](candidate& k) { ++k.blk.miner_tx.vout[0].amount; }, false,
       reward_mismatch},
      {"coinbase one unit under", with_deposit, [](candidate& k) { --k.blk.miner_tx.vout[0].amount; }, false,
       reward_mismatch},
      {"coinbase output of amount 0", coinbase_only,
       [](candidate& k) {
         // An extra output of 0 leaves the coinbase sum right, so the reward comparison could not
         // catch it.
         k.blk.miner_tx.vout.push_back(k.blk.miner_tx.vout[0]);
         k.blk.miner_tx.vout.back().amount = 0;
       },
       false, "Invalid native storage coinbase output"},
      {"coinbase output to a script", coinbase_only,
       [](candidate& k) { k.blk.miner_tx.vout[0].target = txout_to_script{}; }, false,
       "Invalid native storage coinbase output"},
      {"the same deposit twice", with_deposit, [](candidate& k) { k.txs.push_back(k.txs[0]); }, false, hash_type},
      {"an ordinary transaction without a tracker", coinbase_only,
       [&](candidate& k) { k.txs.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 16)); }, false, hash_type},
      {"a hash list naming another transaction", with_deposit,
       [&](candidate& k) { k.blk.tx_hashes[0] = m.bytes<crypto::hash>(); }, true, hash_type},
      {"weight one unit over", with_deposit, [](candidate& k) { ++k.weight; }, true,
       "Incorrect canonical native block weight"},
      {"a claim of no stake",
       [&] {
         // No lock exists under this random hash. The keys are real so that the claim can be
         // signed and the refusal comes from the lookup.
         stake_ref s{m.bytes<crypto::hash>(), 0, {}, {}, 5000};
         crypto::crypto_ops::generate_keys(s.owner, s.secret);
         return c.next({chain::claim(c.context(), {s}, 0)});
       },
       [](candidate&) {}, true, "Native storage transaction verification failed"},
      {"a claim of 600,001 bytes of extra",
       [&] {
         stake_ref s{m.bytes<crypto::hash>(), 0, {}, {}, 5000};
         crypto::crypto_ops::generate_keys(s.owner, s.secret);
         transaction big = chain::claim(c.context(), {s}, 0);
         // Twice the median weight of 300,000 is 600,000, and the extra alone is past that. The
         // stake is missing too, so the expected message also shows that weight is checked before
         // the transaction is verified.
         big.extra.resize(600001);
         return c.next({big});
       },
       [](candidate&) {}, true, "Native block exceeds the consensus weight limit"},
      {"an undecodable deposit", with_deposit, [](candidate& k) { k.txs[0].rct_signatures.type = 99; }, true,
       "Invalid native storage transaction encoding"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    candidate k = r.make();
    r.change(k);
    if (!r.keep) chain::seal(k);
    EXPECT_EQ(failure([&] { c.store(k); }), r.message);
    // Checked for each row: a transaction left open would block the next store, and the dump shows
    // that nothing was committed.
    EXPECT_EQ(db().m_write_txn, nullptr);
    EXPECT_EQ(c.dump(), before);
  }

  candidate k = c.next({});
  EXPECT_EQ(failure([&] {
              // Doubling 2^63 gives 2^64, which does not fit in 64 bits. The writer is called
              // directly because the chain's own store() passes a fixed median.
              writer::store(db(), FAKECHAIN, k.blk, k.txs, k.weight, std::uint64_t{1} << 63, k.weight,
                            difficulty_type(62));
            }),
            "Native block weight limit overflow");

  // The largest coinbase extra is accepted.
  k = c.next({});
  // One byte below the refused 1,061. The longer extra changes hash and weight, so the block is
  // sealed again.
  k.blk.miner_tx.extra.resize(1060, 2);
  chain::seal(k);
  c.store(k);
  EXPECT_EQ(c.height(), 62u);
}

TEST_F(DravNativeWriter, StoringNeedsTheRightNetworkAndTransaction) {
  // Built once for all calls, as none of them gets as far as storing it.
  const candidate k = c.next({});
  HardFork tracker(db(), 1);
  tracker.init();
  const auto in_batch = [&](network_type net, HardFork* hf, std::uint64_t mana) {
    // The parameters are captured by value because this closure runs after in_batch has returned;
    // the block and the store are locals of the test and outlive it.
    return [&, net, hf, mana] {
      writer::store_validated_in_batch(db(), net, k.blk, k.txs, k.weight, native_chain::median_weight, k.weight,
                                       difficulty_type(62), hf, mana);
    };
  };
  struct row {
    const char* name;
    std::function<void()> call;
    const char* message;
  };
  // No batch is open for any of these rows, yet only the last one is refused for that: the network
  // and fork check comes first.
  const row rows[] = {
      {"store on the main network",
       [&] {
         writer::store(db(), MAINNET, k.blk, k.txs, k.weight, native_chain::median_weight, k.weight,
                       difficulty_type(62));
       },
       "Experimental native storage is restricted to isolated FAKECHAIN fixtures"},
      {"test network", in_batch(TESTNET, &tracker, 0), outside_fork},
      {"stage network", in_batch(STAGENET, &tracker, 0), outside_fork},
      {"main network without a tracker", in_batch(MAINNET, nullptr, 0), outside_fork},
      {"main network below its fork height", in_batch(MAINNET, &tracker, 0), outside_fork},
      {"fake network outside a batch", in_batch(FAKECHAIN, nullptr, 0),
       "Native batch storage requires an active caller batch"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(failure(r.call), r.message);
  }

  // Inside a batch: `store` wants a transaction of its own; mana needs the ZELD flag.
  (void)db().batch_start();
  EXPECT_EQ(failure([&] { c.store(k); }), "Native storage requires its own non-batch transaction");
  // The flag is clear in this chain, so any mana other than 0 is refused even inside a valid
  // batch.
  EXPECT_EQ(failure(in_batch(FAKECHAIN, nullptr, 5)), "Unexpected ZELD mana on another network");
  db().batch_abort();
  EXPECT_EQ(c.height(), 61u);
}

TEST_F(DravNativeWriter, AFailedBlockInABatchLeavesOnlyTheAbort) {
  const native_chain::table_dump before = c.dump();
  (void)db().batch_start();
  c.store_in_batch(c.next({c.deposit(10, {{20000, 30}})}));
  // The batch sees its own uncommitted block, which is why the next candidate is built for height
  // 62.
  ASSERT_EQ(c.height(), 62u);

  // Uses outputs 40 to 55, clear of the first deposit's 10 to 25, so the coinbase amount is the
  // only fault.
  candidate bad = c.next({c.deposit(40, {{50000, 90}})});
  ++bad.blk.miner_tx.vout[0].amount;
  chain::seal(bad);
  EXPECT_EQ(failure([&] { c.store_in_batch(bad); }), reward_mismatch);
  // This block is sound; it is refused because the failure before it invalidated the batch.
  EXPECT_EQ(failure([&] { c.store_in_batch(c.next({})); }),
            "Attempted to write in an unavailable or invalidated LMDB batch");
  EXPECT_EQ(failure([&] { db().batch_commit(); }), "Cannot commit an invalidated LMDB write transaction");
  db().batch_abort();
  // The first block was stored correctly but goes with the abort as well.
  EXPECT_EQ(c.height(), 61u);
  EXPECT_EQ(c.dump(), before);
}

TEST_F(DravNativeWriter, FewerThanSixtyBlocksStopAtTheStakingClock) {
  // Genesis plus 58 blocks makes 59. The block stored carries no stake at all, so the clock is
  // needed for every native block.
  chain short_chain(58);
  ASSERT_EQ(short_chain.height(), 59u);
  EXPECT_EQ(failure([&] { short_chain.store(short_chain.next({})); }),
            "Insufficient parent history for native staking clock");
}

TEST_F(DravNativeWriter, WithATrackerOrdinaryTransactionsAreStoredAndTheForkAdvances) {
  HardFork tracker(db(), 1);
  ASSERT_TRUE(tracker.add_fork(1, 0, 0, 0));
  ASSERT_TRUE(tracker.add_fork(16, 1, 0, 1));
  // Version 17 starts at height 61, the very block stored below, so the tracker has to move on
  // while storing it. The forks are added before init(), which works from that table.
  ASSERT_TRUE(tracker.add_fork(17, 61, 0, 2));
  tracker.init();
  samples::maker m{9};
  // The ordinary transaction comes first and so is tx_hashes[0]. Without a tracker its kind is
  // refused with the hash/type message.
  const candidate k = c.next({m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16), c.deposit(10, {{20000, 30}})});
  (void)db().batch_start();
  writer::store_validated_in_batch(db(), FAKECHAIN, k.blk, k.txs, k.weight, native_chain::median_weight, k.weight,
                                   difficulty_type(62), &tracker, 0);
  db().batch_stop();
  EXPECT_EQ(c.height(), 62u);
  EXPECT_EQ(tracker.get_current_version(), 17);
  EXPECT_EQ(db().get_hard_fork_version(61), 17);
  EXPECT_TRUE(db().tx_exists(k.blk.tx_hashes[0]));
  // 20,000 for 30 days at 100 basis points.
  EXPECT_EQ(db().get_block_drav_policy_counters(61).staking_reserved, 200u);
}

TEST_F(DravNativeWriter, TheHalvingScheduleRunsFromTheParentsOriginalMined) {
  struct row {
    std::uint64_t generated;
    std::uint64_t subsidy;
    const char* message;  // null: stored
  };
  // The subsidy halves once original_mined reaches 42,500,000,000,000,000, half the cap; one unit
  // below, it is still whole. In the fourth row just 23,375,000 is left under the cap, and that is
  // the whole subsidy. At the cap 750,000,000 is still paid, and totals outside premine to premine
  // + cap are refused.
  const row rows[] = {
      {premine, first_era_reward, nullptr},
      {premine + 42499999999999999ull, first_era_reward, nullptr},
      {premine + 42500000000000000ull, 10000000000ull, nullptr},
      {premine + 84999999976625000ull, 23375000, nullptr},
      {premine + cap, 750000000, nullptr},
      {premine + cap + 1, 0, "Invalid legacy emission total"},
      {premine - 1, 0, "Invalid legacy emission total"},
  };
  // With the ZELD flag clear the parent's counters come from its generated coins alone.
  pop(1);
  for (const row& r : rows) {
    SCOPED_TRACE(r.generated);
    // Each row starts with 60 blocks, so this becomes block 60 and the candidate block 61.
    legacy_parent(r.generated);

    candidate k = c.next({}, r.subsidy);
    EXPECT_EQ(failure([&] { c.store(k); }), r.message ? r.message : "<no exception>");
    if (r.message == nullptr) {
      const std::uint64_t mined = r.generated - premine;
      // No snapshot was written for block 60, so this one was seeded by the writer from the
      // generated coins.
      EXPECT_EQ(db().get_block_drav_policy_counters(60), (counters{mined, 0, 0, 0}));
      // At the cap original_mined stands still and the subsidy goes to the fourth counter; below
      // it the subsidy is added to original_mined.
      const counters after = mined == cap ? counters{cap, 0, 0, r.subsidy} : counters{mined + r.subsidy, 0, 0, 0};
      EXPECT_EQ(db().get_block_drav_policy_counters(61), after);
      EXPECT_EQ(db().get_block_already_generated_coins(61), r.generated + r.subsidy);
      // Removes block 61, which exists only if the row was stored; the pop after it removes the
      // legacy block in either case.
      pop(1);
    }
    pop(1);
  }
}

TEST_F(DravNativeWriter, TheParentSnapshotMustAgreeWithTheParent) {
  const counters parent = db().get_block_drav_policy_counters(60);
  const crypto::hash tip = db().top_block_hash();
  // The record names the right block but counts one unit too many. That is a contradiction, so the
  // writer refuses instead of replacing it.
  put(db().m_drav_policy.states, be(60),
      drav_policy::encode(drav_policy::snapshot{tip, crypto::hash{}, counters{parent.original_mined + 1, 0, 0, 0}}));
  EXPECT_EQ(failure([&] { c.store(c.next({})); }), "Inconsistent legacy parent counters");

  // A stale record of another block is replaced by the parent's own.
  put(db().m_drav_policy.states, be(60),
      drav_policy::encode(drav_policy::snapshot{crypto::hash{{3}}, crypto::hash{}, counters{5, 0, 0, 0}}));
  c.store(c.next({}));
  EXPECT_EQ(db().get_block_drav_policy_counters(60), parent);

  // A native parent has no legacy fallback.
  erase(db().m_drav_policy.states, be(61));
  EXPECT_EQ(failure([&] { c.store(c.next({})); }), "Missing canonical post-fork native storage counters");
}

TEST_F(DravNativeWriter, StakeLocksMustAgreeWithTheirOriginOutput) {
  std::vector<stake_ref> stakes;
  c.store(c.next({c.deposit(10, {{1000000, 30}}, &stakes)}));
  const stake_ref s = stakes[0];
  const stored_lock good = lock_of(s);
  const std::string key = key_of(s.tx_hash, 0);

  // Each altered lock is still valid in itself, so the origin check is what must notice: this one
  // claims height 60 while its deposit is in block 61.
  stored_lock moved = good;
  moved.opened_height = 60;
  stored_lock richer = good;
  richer.principal = 2000000;
  // 2,000,000 at 100 basis points, kept in step with the new principal.
  richer.agreed_reward = 20000;
  struct row {
    const char* name;
    std::string key;
    stored_lock lock;
    std::uint64_t index;
    const char* message;
  };
  // The last two rows plant a good lock under an output that cannot carry it: index 1 is not a
  // stake, and index 7 does not exist.
  const row rows[] = {
      {"mined at another height", key, moved, 0, "Stake lock does not match its transaction height"},
      {"another principal", key, richer, 0, "Stake lock differs from its transaction output"},
      {"an ordinary output", key_of(s.tx_hash, 1), good, 1, "Stake origin is not a stake anchor"},
      {"past the outputs", key_of(s.tx_hash, 7), good, 7, "Invalid stake origin transaction"},
  };
  ds::stake_record record;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put(db().m_drav_policy.locks, r.key, drav_policy::encode(r.lock));
    EXPECT_EQ(failure([&] { writer::lookup_claim(db(), s.tx_hash, r.index, record); }), r.message);
    // Restores the real lock for the next row. The locks planted at indexes 1 and 7 stay in the
    // table.
    put(db().m_drav_policy.locks, key, drav_policy::encode(good));
  }

  // A claim in a block meets the same check.
  put(db().m_drav_policy.locks, key, drav_policy::encode(richer));
  stake_ref claimed = s;
  // The claim pays out what the altered lock says, so its amounts balance and only the comparison
  // with the deposit's output can refuse it.
  claimed.principal = richer.principal;
  const native_chain::table_dump before = c.dump();
  EXPECT_EQ(failure([&] { c.store(c.next({chain::claim(c.context(), {claimed}, 0)})); }),
            "Stake lock differs from its transaction output");
  EXPECT_EQ(c.dump(), before);

  record.principal = 77;
  // No row planted a lock at index 5. A missing lock is reported as false, without an exception,
  // and the caller's record keeps its 77.
  EXPECT_FALSE(writer::lookup_claim(db(), s.tx_hash, 5, record));
  EXPECT_EQ(record.principal, 77u);
}

}  // namespace

TEST_F(DravNativeWriter, WithTheZeldFlagManaIsPaidAndGeneratedCoinsCarryOn) {
  // Block 60 on the ZELD schedule: 60 blocks of the first era, and 999 more.
  const std::uint64_t generated = premine + 60 * first_era_reward + 999;
  // Makes room for the hand-written block 60, whose generated coins include 999 that the schedule
  // does not account for.
  pop(1);
  legacy_parent(generated);
  // With the flag set, the parent's original_mined comes from the schedule, 60 rewards of
  // 20,000,000,000. Subtracting the premine from the generated coins would give 999 more.
  db().set_native_features(true);
  // The coinbase pays 5 over the subsidy, matching the mana of 5 passed to the writer.
  const candidate k = c.next({}, first_era_reward, 5);
  (void)db().batch_start();
  writer::store_validated_in_batch(db(), FAKECHAIN, k.blk, k.txs, k.weight, native_chain::median_weight, k.weight,
                                   difficulty_type(62), nullptr, 5);
  db().batch_stop();
  // The generated total keeps both the 999 and the 5 of mana.
  EXPECT_EQ(db().get_block_already_generated_coins(61), generated + first_era_reward + 5);
  db().set_native_features(false);  // the stored snapshots, not the schedule
  EXPECT_EQ(db().get_block_drav_policy_counters(60), (counters{60 * first_era_reward, 0, 0, 0}));
  // The mana does not count as mined: original_mined is 61 plain rewards, 1,220,000,000,000.
  EXPECT_EQ(db().get_block_drav_policy_counters(61), (counters{61 * first_era_reward, 0, 0, 0}));
}
