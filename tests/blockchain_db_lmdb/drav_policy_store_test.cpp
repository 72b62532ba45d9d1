/*
 * Exercises the DRAV policy tables of a real LMDB store: snapshots of counters by height, staking
 * locks, and an undo journal holding locks as they stood before a block. Tests on PolicyStore
 * write raw rows and run updates and rollbacks inside one write transaction that is aborted at the
 * end. An update is built against its parent's snapshot, told of a lock before that lock changes,
 * then committed. Tests on NativeRemoval commit whole blocks and pop them, comparing dumps of the
 * chain tables before and after.
 */
#include <gtest/gtest.h>

#include <lmdb.h>

#include <functional>
#include <map>
#include <string>

#include "chain_fixture.h"
#include "blockchain_db/lmdb/drav_policy.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

using drav_policy::counters;
using drav_policy::lock_key;
using drav_policy::policy_store;
using drav_policy::storage_error;
using drav_policy::stored_lock;
using update = policy_store::update;

constexpr uint64_t MINING_CAP = 85000000000000000ull;
constexpr uint64_t STAKING_POOL = 200000000000000000ull;
const char* const UNUSABLE = "Cannot use completed or rejected DRAV policy block";
const char* const NOT_TIP = "DRAV rollback is not the current policy tip";

// Big-endian bytes sort in numeric order when compared bytewise: 10 becomes seven zero bytes and
// then 0x0a. Snapshot keys are this alone, and journal keys begin with it.
std::string be(uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}
std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::string as_string(const lock_key& k) { return std::string(k.begin(), k.end()); }

// The tag fills the key first, then bytes 32 to 39 are overwritten with the big-endian index, so
// keys differ by tag, by index or by both.
lock_key key_of(uint8_t tag, uint64_t index) {
  lock_key k{};
  k.fill(tag);
  const std::string idx = be(index);
  std::copy(idx.begin(), idx.end(), k.begin() + 32);
  return k;
}

// A lock whose reward and unlock time agree with its term.
stored_lock make_lock(uint64_t principal, uint32_t term_days, uint64_t opened_at, uint8_t owner) {
  stored_lock l;
  l.principal = principal;
  l.term_days = term_days;
  l.agreed_reward = drav_staking::stake_reward(principal, drav_staking::stake_rate_bps(term_days));
  l.opened_height = 3;
  l.opened_at = opened_at;
  // The term is widened to 64 bits before the multiplication, since a 32-bit product would wrap
  // beyond 49710 days. A term of 365 days adds 31536000 seconds, taking 1700000000 to 1731536000.
  l.unlock_at = opened_at + uint64_t{term_days} * 86400;
  l.owner.data[0] = static_cast<char>(owner);
  return l;
}

// The policy tables of a real store, worked on inside its write transaction.
class policy_tables : public chain_fixture {
 protected:
  using rows_t = std::map<std::string, std::string>;

  // Writes past the policy code, so tests can plant damaged or out-of-place records. With no flags
  // mdb_put replaces an existing row, which the tests use to change a lock. MDB_val wants a
  // mutable pointer, hence the casts.
  void put(MDB_dbi dbi, const std::string& key, const std::string& value) {
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
    check_rc(mdb_put(txn(), dbi, &k, &v, 0), "put");
  }
  void put_snapshot(uint64_t height, const crypto::hash& hash, const crypto::hash& parent, const counters& c) {
    put(tables().states, be(height), as_string(drav_policy::encode(drav_policy::snapshot{hash, parent, c})));
  }
  void put_lock(const lock_key& k, const stored_lock& l) {
    put(tables().locks, as_string(k), as_string(drav_policy::encode(l)));
  }
  // A table as the write transaction sees it.
  rows_t rows_of(MDB_dbi dbi) {
    // Keys and values are copied into strings because LMDB's pointers hold only until the next
    // write or the end of the transaction. The walk stops at the first non-zero code, so an empty
    // table gives an empty map.
    rows_t out;
    MDB_cursor* cur;
    check_rc(mdb_cursor_open(txn(), dbi, &cur), "cursor");
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST; mdb_cursor_get(cur, &k, &v, op) == 0; op = MDB_NEXT)
      out.emplace(std::string(static_cast<const char*>(k.mv_data), k.mv_size),
                  std::string(static_cast<const char*>(v.mv_data), v.mv_size));
    mdb_cursor_close(cur);
    return out;
  }
  // The order is states, locks, undo, and the rollback test indexes the result by it.
  std::vector<rows_t> policy_rows() {
    return {rows_of(tables().states), rows_of(tables().locks), rows_of(tables().undo)};
  }

  // Needs an open write transaction, as the pointer is null outside one; helpers built on this
  // share that condition.
  MDB_txn* txn() { return db.m_write_txn->m_txn; }
  const policy_store& tables() { return db.m_drav_policy; }

  // Catches storage_error alone: another exception type escapes and fails the test, and a call
  // that raises nothing returns the marker text, which matches no expected message.
  static std::string failure(const std::function<void()>& f) { return text_of<storage_error>(f); }
};

class PolicyStore : public policy_tables {
 protected:
  void SetUp() override {
    policy_tables::SetUp();
    // Opened after the base set-up, which opens the store. Nothing written here is committed, so
    // the rows live just as long as the test.
    db.block_wtxn_start();
  }
  void TearDown() override {
    if (db.m_write_txn != nullptr) db.block_wtxn_abort();
    policy_tables::TearDown();
  }

  const crypto::hash q = m.bytes<crypto::hash>();    // block 8
  const crypto::hash p = m.bytes<crypto::hash>();    // block 9
  const crypto::hash own = m.bytes<crypto::hash>();  // block 10
  // Counters run in the order mined, staking issued, staking reserved, safety issued.
  const counters at8{500, 0, 0, 0};
  const counters at9{1000, 10, 20, 0};
};

}  // namespace

TEST_F(PolicyStore, ConstructionChecksTheBoundsTheTransactionAndTheParent) {
  // Heights 8 and 9 form a proper parent and child. Height 40 holds a staking pool used up
  // exactly, STAKING_POOL - 5 issued plus 5 reserved, and height 30 holds bytes too short to be a
  // snapshot.
  put_snapshot(8, q, crypto::hash{}, at8);
  put_snapshot(9, p, q, at9);
  const crypto::hash block40 = m.bytes<crypto::hash>();  // row 41's parent
  put_snapshot(40, block40, crypto::hash{}, counters{0, STAKING_POOL - 5, 5, 9});
  put(tables().states, be(30), "damaged");
  const auto before = policy_rows();

  // A copy with the same table handles, so the flag alone can cause the refusal and the store's
  // own object stays open.
  policy_store closed = tables();
  closed.open = false;
  const crypto::hash other = m.bytes<crypto::hash>();
  struct row {
    const char* name;
    const policy_store* store;
    bool with_txn;
    uint64_t height;
    crypto::hash parent;
    counters initial;
    const char* message;  // null: accepted
  };
  // Differs from at9 by one in the mined counter, 1001 against 1000.
  const counters changed{1001, 10, 20, 0};
  // Rows with several faults fix the order of the checks. The first is closed, over the cap and
  // without a transaction, yet reports the closed store; the second, also without a transaction,
  // reports the counters. Limits are inclusive: the exact cap and exact pool pass, one more fails.
  // With no snapshot at the height below, a block may start from mined coins alone; with one, both
  // the parent hash and all counters must agree.
  const row rows[] = {
      {"closed store before anything else",
       &closed,
       false,
       10,
       p,
       {MINING_CAP + 1, 0, 0, 0},
       "DRAV policy tables are not open"},
      {"mining cap plus one", nullptr, false, 0, {}, {MINING_CAP + 1, 0, 0, 0}, "Invalid initial policy counters"},
      {"staking pool plus one", nullptr, true, 41, {}, {0, STAKING_POOL - 5, 6, 9}, "Invalid initial policy counters"},
      {"no transaction, before a damaged record is read",
       nullptr,
       false,
       30,
       {},
       {},
       "Missing outer chain transaction"},
      {"height 0 at the mining cap", nullptr, true, 0, {}, {MINING_CAP, 0, 0, 0}, nullptr},
      {"height 0 with staking issued", nullptr, true, 0, {}, {5, 1, 0, 0}, "Cannot seed non-legacy policy counters"},
      {"height 0 with safety issued", nullptr, true, 0, {}, {5, 0, 0, 1}, "Cannot seed non-legacy policy counters"},
      {"no parent snapshot seeds", nullptr, true, 20, other, {7, 0, 0, 0}, nullptr},
      {"no parent snapshot, staking reserved",
       nullptr,
       true,
       20,
       other,
       {7, 0, 1, 0},
       "Cannot seed non-legacy policy counters"},
      {"matching parent", nullptr, true, 10, p, at9, nullptr},
      {"parent with one counter off", nullptr, true, 10, p, changed, "Policy parent state mismatch"},
      {"same counters under another parent", nullptr, true, 10, other, at9, "Policy parent state mismatch"},
      {"stored height, parent matching", nullptr, true, 9, q, at8, "Duplicate policy block height"},
      {"stored damaged record", nullptr, true, 30, {}, {}, "Invalid emission snapshot size"},
      {"staking pool exactly, parent carries it", nullptr, true, 41, {}, {0, STAKING_POOL - 5, 5, 9}, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows at height 41 leave their parent empty and get the hash stored at height 40 here.
    const crypto::hash parent = r.height == 41 ? block40 : r.parent;
    const policy_store& store = r.store ? *r.store : tables();
    MDB_txn* outer = r.with_txn ? txn() : nullptr;
    if (r.message) {
      EXPECT_EQ(failure([&] { update u(store, outer, r.height, own, parent, r.initial); }), r.message);
    } else {
      // Dropped at the end of this branch without a commit. The comparison after the loop
      // therefore also shows that an abandoned update leaves no rows.
      update u(store, outer, r.height, own, parent, r.initial);
      EXPECT_EQ(u.txn, txn());
      EXPECT_EQ(u.height, r.height);
      EXPECT_EQ(u.pending.block_hash, own);
      EXPECT_EQ(u.pending.parent_hash, parent);
      EXPECT_EQ(u.pending.counters, r.initial);
      EXPECT_FALSE(u.rejected);
      EXPECT_NO_THROW(u.check_usable());
    }
  }
  EXPECT_EQ(policy_rows(), before);  // construction writes nothing
}

TEST_F(PolicyStore, TheJournalKeepsTheStateBeforeTheFirstChangeAndCommitStoresTheSnapshot) {
  put_snapshot(9, p, q, at9);
  const lock_key ka = key_of(0xaa, 1), kb = key_of(0xbb, 0);
  const stored_lock a = make_lock(20000, 365, 1700000000, 1);
  put_lock(ka, a);

  update u(tables(), txn(), 10, own, p, at9);
  // Must come before the lock is overwritten, because the journal entry is made from the row as
  // stored at that moment.
  u.remember(ka);
  stored_lock settled = a;
  settled.settled = true;
  put_lock(ka, settled);
  u.remember(ka);  // changed again in the same block: the first entry stays

  // Created and settled within the block: one entry saying it was absent.
  const stored_lock b = make_lock(9999, 10, 1700000500, 2);
  // A fixed figure: make_lock computes the reward with the staking functions themselves, so
  // comparing against them again would hide a change in the rule.
  EXPECT_EQ(b.agreed_reward, 32u);
  // No row exists under kb yet, so the entry records absence, and a rollback will delete the lock
  // rather than restore it.
  u.remember(kb);
  put_lock(kb, b);
  u.remember(kb);
  stored_lock b_settled = b;
  b_settled.settled = true;
  put_lock(kb, b_settled);

  // A journal key is the block height followed by the lock key. The value is 0x01 and the encoded
  // earlier lock, or a single zero byte for a lock that was absent. That zero needs the counted
  // constructor, since a literal would end at it and give an empty string.
  EXPECT_EQ(rows_of(tables().undo), (rows_t{{be(10) + as_string(ka), "\x01" + as_string(drav_policy::encode(a))},
                                            {be(10) + as_string(kb), std::string(1, '\0')}}));

  // Reserved staking goes from 20 to 52 here, and commit must store the changed counters, not
  // those the update began with.
  u.pending.counters.staking_reserved += b.agreed_reward;
  const counters final_counters = u.pending.counters;
  u.commit();
  // A finished update has let go of its transaction; the calls below show that it then refuses
  // checking, a second commit and further journalling alike.
  EXPECT_EQ(u.txn, nullptr);
  EXPECT_EQ(rows_of(tables().states).at(be(10)),
            as_string(drav_policy::encode(drav_policy::snapshot{own, p, final_counters})));
  EXPECT_EQ(failure([&] { u.check_usable(); }), UNUSABLE);
  EXPECT_EQ(failure([&] { u.commit(); }), UNUSABLE);
  EXPECT_EQ(failure([&] { u.remember(ka); }), UNUSABLE);

  // A rejected block refuses every use and stores nothing.
  update r(tables(), txn(), 11, own, own, final_counters);
  r.reject();
  EXPECT_EQ(failure([&] { r.check_usable(); }), UNUSABLE);
  EXPECT_EQ(failure([&] { r.commit(); }), UNUSABLE);
  EXPECT_EQ(rows_of(tables().states).count(be(11)), 0u);

  // Counters pushed past the pool are refused by the encoder; nothing is stored.
  update over(tables(), txn(), 11, own, own, final_counters);
  // With 10 already issued, reserving the whole pool exceeds it by 10. Construction checked the
  // counters when they were still good, so commit has to catch this.
  over.pending.counters.staking_reserved = STAKING_POOL;
  EXPECT_EQ(failure([&] { over.commit(); }), "Invalid emission counters");
  EXPECT_EQ(rows_of(tables().states).count(be(11)), 0u);

  // A damaged lock cannot be journalled.
  put(tables().locks, as_string(kb), "bad");
  // Neither update at height 11 was stored, so height 12 has no parent snapshot and may start from
  // zero counters. That leaves the damaged lock as the one thing to fail.
  update next(tables(), txn(), 12, m.bytes<crypto::hash>(), crypto::hash{}, counters{});
  EXPECT_EQ(failure([&] { next.remember(kb); }), "Invalid staking lock size");
}

TEST_F(PolicyStore, RollbackUndoesExactlyTheTipBlock) {
  put_snapshot(9, p, q, at9);
  const lock_key ka = key_of(0xaa, 1), kc = key_of(0xcc, 7), kd = key_of(0xdd, 2);
  const stored_lock a = make_lock(20000, 365, 1700000000, 1);
  put_lock(ka, a);
  put_lock(kd, make_lock(5000000, 90, 1700000100, 4));  // a lock the block leaves alone
  // Journal entries of other heights.
  put(tables().undo, be(3) + as_string(kd), std::string(1, '\0'));
  put(tables().undo, be(11) + as_string(ka), "\x02");
  const auto before = policy_rows();

  {
    update u(tables(), txn(), 10, own, p, at9);
    u.remember(ka);
    stored_lock settled = a;
    settled.settled = true;
    put_lock(ka, settled);
    const stored_lock c = make_lock(1000000, 30, 1700000200, 3);
    u.remember(kc);
    put_lock(kc, c);
    u.pending.counters.staking_reserved += c.agreed_reward;
    u.commit();
  }
  const auto after_block = policy_rows();

  const crypto::hash other = m.bytes<crypto::hash>();
  // Height and hash must both match the last snapshot. Tried in turn are the right height with a
  // wrong hash, a genuine snapshot below the tip, and the tip's hash one height too high.
  EXPECT_EQ(failure([&] { tables().rollback_in_transaction(txn(), 10, other); }), NOT_TIP);
  EXPECT_EQ(failure([&] { tables().rollback_in_transaction(txn(), 9, p); }), NOT_TIP);
  EXPECT_EQ(failure([&] { tables().rollback_in_transaction(txn(), 11, own); }), NOT_TIP);
  EXPECT_EQ(policy_rows(), after_block);

  // Lock A returns to its unsettled form, lock C disappears, and snapshot 10 goes with its own two
  // journal entries, while lock D and the entries at heights 3 and 11 stay.
  tables().rollback_in_transaction(txn(), 10, own);
  EXPECT_EQ(policy_rows(), before);

  // A block that changed no lock takes only its snapshot with it.
  tables().rollback_in_transaction(txn(), 9, p);
  const auto after_parent = policy_rows();
  EXPECT_TRUE(after_parent[0].empty());
  EXPECT_EQ(after_parent[1], before[1]);
  EXPECT_EQ(after_parent[2], before[2]);

  // With no snapshot left the search for the tip itself fails, so the text is LMDB's not-found
  // error rather than the tip mismatch.
  EXPECT_EQ(failure([&] { tables().rollback_in_transaction(txn(), 9, p); }),
            std::string("Find last snapshot: ") + mdb_strerror(MDB_NOTFOUND));
  policy_store closed = tables();
  closed.open = false;
  EXPECT_EQ(failure([&] { closed.rollback_in_transaction(txn(), 9, p); }), "DRAV policy tables are not open");
}

TEST_F(PolicyStore, DamagedJournalEntriesStopTheRollback) {
  const std::string lock = as_string(drav_policy::encode(make_lock(20000, 365, 1700000000, 1)));
  // The first byte of an encoded lock is its version, so this record has the right length and an
  // unsupported version.
  std::string old_version = lock;
  old_version[0] = 2;
  struct row {
    const char* name;
    std::string key_suffix;
    std::string value;
    const char* message;
  };
  const std::string ka = as_string(key_of(0xaa, 1));
  // Kind 0 allows no further bytes and kind 1 needs exactly one encoded lock. A wrong kind or
  // length is an invalid value, while an empty value or a key of the wrong size is an invalid
  // entry. A well-sized lock still goes through the lock decoder, which reports its own error.
  const row rows[] = {
      {"absent with more bytes", ka, std::string("\0\1", 2), "Invalid DRAV undo value"},
      {"unknown kind", ka, "\x02", "Invalid DRAV undo value"},
      {"unknown kind, full length", ka, "\x02" + lock, "Invalid DRAV undo value"},
      {"present, one byte short", ka, "\x01" + lock.substr(1), "Invalid DRAV undo value"},
      {"present, one byte long", ka, "\x01" + lock + "x", "Invalid DRAV undo value"},
      {"present, bad record", ka, "\x01" + old_version, "Unsupported staking lock version"},
      {"empty value", ka, "", "Invalid DRAV undo entry"},
      {"short key", "abc", std::string(1, '\0'), "Invalid DRAV undo entry"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Aborting discards the previous row's snapshot and journal entry, which were never committed,
    // so one damaged entry cannot affect the next case.
    db.block_wtxn_abort();
    db.block_wtxn_start();
    // Makes height 5 the tip under own, so the rollback passes its tip check and reaches the
    // damaged entry.
    put_snapshot(5, own, p, counters{});
    put(tables().undo, be(5) + r.key_suffix, r.value);
    EXPECT_EQ(failure([&] { tables().rollback_in_transaction(txn(), 5, own); }), r.message);
  }
}

namespace {

// Native blocks stored the way the native chain writer stores them, then popped.
class NativeRemoval : public policy_tables {
 protected:
  void SetUp() override {
    policy_tables::SetUp();
    genesis = make_block(crypto::hash{}, 1, m.miner_tx(0, 2), {});
    ASSERT_EQ(store(genesis, {}, PREMINE + 1000), 1u);
    // Lock A is committed ahead of the native block, so it belongs to the state that a removal has
    // to bring back.
    db.block_wtxn_start();
    put_lock(ka, a);
    db.block_wtxn_stop();
  }

  // Block 1 of major version 17 settles lock A and opens lock C.
  void write_native() {
    native = make_block(get_block_hash(genesis), 17, m.miner_tx(1, 2), {});
    native_id = get_block_hash(native);
    // Transaction, block metadata, policy state and fork version go into one write transaction, so
    // they appear together in a dump, which sees committed data.
    db.block_wtxn_start();
    db.add_transaction_storage(native_id, {native.miner_tx, tx_to_blob(native.miner_tx)}, nullptr, nullptr, true);
    db.add_block_metadata(native, 1000, 900, difficulty_type(100) << 71, PREMINE + 2000, native.miner_tx.vout.size(),
                          native_id, true);
    // The mined counter is the coin total beyond PREMINE: 1000 after genesis, then 2000 with this
    // block. The update starts from the parent's figure and is moved on before commit.
    update u(tables(), txn(), 1, native_id, get_block_hash(genesis), counters{1000, 0, 0, 0});
    u.pending.counters.original_mined = 2000;
    u.remember(ka);
    stored_lock settled = a;
    settled.settled = true;
    put_lock(ka, settled);
    u.remember(kc);
    put_lock(kc, c);
    u.pending.counters.staking_reserved = c.agreed_reward;
    u.commit();
    // Has to equal the block's major version, or the removal is refused.
    db.set_hard_fork_version(1, 17);
    db.block_wtxn_stop();
  }

  const lock_key ka = key_of(0xaa, 1), kc = key_of(0xcc, 0);
  const stored_lock a = make_lock(20000, 365, 1700000000, 1);
  const stored_lock c = make_lock(1000000, 30, 1700000200, 3);
  block native;
  crypto::hash native_id;
};

}  // namespace

TEST_F(NativeRemoval, APoppedNativeBlockTakesItsPolicyStateAndForkVersionWithIt) {
  const table_dump before = dump();
  write_native();
  // Reserved staking is C's reward alone; settling A in this fixture marks the lock without moving
  // a counter.
  EXPECT_EQ(db.get_block_drav_policy_counters(1), (counters{2000, 0, c.agreed_reward, 0}));
  EXPECT_EQ(db.get_hard_fork_version(1), 17);
  stored_lock got;
  ASSERT_TRUE(db.get_drav_stake_lock(kc, got));
  EXPECT_EQ(got.principal, c.principal);

  block popped;
  std::vector<transaction> txs;
  db.pop_block(popped, txs);
  EXPECT_EQ(get_block_hash(popped), native_id);
  EXPECT_EQ(db.height(), 1u);
  EXPECT_EQ(dump(), before);  // the lock A restored, C gone, journal and fork record gone
  EXPECT_FALSE(db.get_drav_stake_lock(kc, got));
}

TEST_F(NativeRemoval, ARefusedRemovalLeavesTheChainAsItWas) {
  const table_dump clean = dump();
  // Mends the later-snapshot row by deleting what its damage step added.
  const auto erase_snapshot_2 = [&] {
    const std::string k = be(2);
    MDB_val kv{k.size(), const_cast<char*>(k.data())};
    check_rc(mdb_del(txn(), tables().states, &kv, nullptr), "del");
  };
  // Damage and mend run in committed transactions of their own. A mend must put back exactly what
  // write_native stored, because the pop after it is compared with the clean chain.
  struct row {
    const char* name;
    std::function<void()> damage, mend;
    const char* message;
  };
  // The lambdas read native_id when they run, after write_native has set it for the row, so they
  // follow whatever block is current. The rows cover the fork record, the tip snapshot's hash, a
  // snapshot above the chain's top, and an unknown journal kind.
  const row rows[] = {
      {"fork version of another major", [&] { db.set_hard_fork_version(1, 16); },
       [&] { db.set_hard_fork_version(1, 17); }, "Inconsistent native hard fork metadata during undo"},
      {"snapshot of another block",
       [&] {
         put_snapshot(1, m.bytes<crypto::hash>(), get_block_hash(genesis), counters{2000, 0, 0, 0});
       },
       [&] {
         put_snapshot(1, native_id, get_block_hash(genesis), counters{2000, 0, c.agreed_reward, 0});
       },
       NOT_TIP},
      {"a later snapshot is the tip", [&] { put_snapshot(2, m.bytes<crypto::hash>(), native_id, counters{}); },
       erase_snapshot_2, NOT_TIP},
      {"damaged journal", [&] { put(tables().undo, be(1) + as_string(ka), "\x03"); },
       [&] { put(tables().undo, be(1) + as_string(ka), "\x01" + as_string(drav_policy::encode(a))); },
       "Invalid DRAV undo value"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Needs height 1 to be free, which the successful pop at the end of the previous row ensures.
    write_native();
    in_wtxn(r.damage);
    const table_dump before = dump();
    block popped;
    std::vector<transaction> txs;
    EXPECT_EQ(text_of<DB_ERROR>([&] { db.pop_block(popped, txs); }), r.message);
    EXPECT_EQ(db.height(), 2u);
    // Comparing the full dump rather than the height alone would expose a removal that was refused
    // halfway and still committed part of its work.
    EXPECT_EQ(dump(), before);

    // Mended, the block leaves cleanly, ready for the next row.
    in_wtxn(r.mend);
    db.pop_block(popped, txs);
    EXPECT_EQ(dump(), clean);
  }
}

TEST_F(NativeRemoval, AnOrdinaryBlockWithoutItsSnapshotPopsWithoutTouchingThePolicyTables) {
  const block b1 = make_block(get_block_hash(genesis), 16, m.miner_tx(1, 2), {});
  ASSERT_EQ(store(b1, {}, PREMINE + 2000), 2u);
  // An ordinary block stores a snapshot too: mdb_del would report not-found and fail the check
  // otherwise. Deleting it leaves height 1 in the chain without policy state.
  in_wtxn([&] {
    const std::string k = be(1);
    MDB_val kv{k.size(), const_cast<char*>(k.data())};
    check_rc(mdb_del(txn(), tables().states, &kv, nullptr), "del");
  });
  const table_dump before = dump();
  db.pop_block();
  const table_dump after = dump();
  // The comparison is limited to the policy tables, since popping the block does change the
  // others. Lock A is still among the rows, so the locks table is not compared empty.
  for (const char* table : {"drav_policy_states_v1", "drav_policy_locks_v1", "drav_policy_undo_v1"})
    EXPECT_EQ(after.at(table), before.at(table)) << table;
  EXPECT_EQ(db.height(), 1u);
}
