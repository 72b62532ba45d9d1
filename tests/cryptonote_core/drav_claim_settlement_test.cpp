// Claims and deposits applied to a block's policy update over a real store:
// what they write, how the counters move, and how refusals end the update.
#include <gtest/gtest.h>

#include <lmdb.h>

#include <memory>
#include <string>
#include <vector>

#include "cryptonote_core/drav_claim_settlement.h"
#include "cryptonote_core/drav_native_chain.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using vs = ds::validation_status;
using drav_policy::counters;
using drav_policy::lock_key;
using drav_policy::stored_lock;
using native_chain::stake_ref;
using update = drav_policy::policy_store::update;

// Bound on staking_issued plus staking_reserved: a deposit may bring the sum to exactly this
// value, and one unit more is refused.
constexpr std::uint64_t pool = 200000000000000000ull;
const char* const unusable = "Cannot use completed or rejected DRAV policy block";

// Eight bytes, most significant first, as the states table is keyed and the undo keys begin: 61
// gives seven zero bytes and then 0x3d.
std::string be(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<char>(v & 0xff);
  return out;
}

// Catches E alone, so an exception of another type escapes and fails the test: the comparison
// covers the type as well as the text.
template <typename E, typename F>
std::string text_of(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

// A block's update on top of the 61-block chain, inside the store's write transaction.
class DravClaimSettlement : public ::testing::Test {
 protected:
  void SetUp() override { ctx = c.context(); }
  void TearDown() override { end(); }

  // Gives the tip the counters `parent` and opens the next block's update on them.
  void begin(const counters& parent) {
    // Drops the update and transaction of an earlier call, so a test can loop over rows that each
    // start from the same stored chain.
    end();
    c.db().block_wtxn_start();
    const std::uint64_t h = c.height();
    // The parent's record sits one height below the candidate, key 60 for block 61, and is written
    // before the update opens so that both hold the same counters.
    put(c.db().m_drav_policy.states, be(h - 1),
        drav_policy::encode(drav_policy::snapshot{c.db().top_block_hash(), crypto::hash{}, parent}));
    u = std::make_unique<update>(c.db().m_drav_policy, txn(), h, crypto::hash{{7}}, c.db().top_block_hash(), parent);
  }
  void end() {
    // The update was opened on the raw transaction, so it is destroyed before that transaction is
    // aborted. Nothing a test writes here is ever committed.
    u.reset();
    if (c.db().m_write_txn != nullptr) c.db().block_wtxn_abort();
  }

  MDB_txn* txn() { return c.db().m_write_txn->m_txn; }
  void put(MDB_dbi table, const std::string& key, const std::vector<std::uint8_t>& value) {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{value.size(), const_cast<std::uint8_t*>(value.data())};
    native_chain::check_rc(mdb_put(txn(), table, &k, &v, 0), "put");
  }
  // The raw record under `key` in `table`, or "<none>".
  std::string raw(MDB_dbi table, const std::string& key) {
    // The bytes are copied out because LMDB's pointer into the page holds only until the next
    // write or the end of the transaction.
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
    if (mdb_get(txn(), table, &k, &v) != 0) return "<none>";
    return std::string(static_cast<const char*>(v.mv_data), v.mv_size);
  }
  static std::string key_text(const lock_key& k) { return std::string(k.begin(), k.end()); }
  stored_lock lock_at(const crypto::hash& tx, std::uint64_t index) {
    const std::string record = raw(c.db().m_drav_policy.locks, key_text(ds::outpoint(tx, index)));
    MDB_val v{record.size(), const_cast<char*>(record.data())};
    return drav_policy::decode_lock(v);
  }

  vs reserve(const transaction& tx) {
    ds::chain_funding_view view(c.db());
    return ds::validate_and_reserve_deposit(*u, tx, ctx, view.ledger());
  }
  vs settle(const transaction& tx, ds::claim_totals& totals, const ds::claim_origin_check& origin = {}) {
    return ds::validate_and_settle_claim(*u, tx, ctx, totals, origin);
  }

  // A stake written straight into the lock table, with the key that claims it.
  stake_ref put_lock(std::uint64_t principal, std::uint32_t term_days, std::uint64_t opened_at) {
    // The hash is built from the low seven bits of the principal, so locks of equal principal
    // share one outpoint: 1,000,000 gives 64 as first byte. A second one in the same transaction
    // would replace the first.
    stake_ref s{crypto::hash{{static_cast<char>(principal & 0x7f), 1}}, 2, {}, {}, principal};
    crypto::crypto_ops::generate_keys(s.owner, s.secret);
    stored_lock l;
    l.principal = principal;
    l.term_days = term_days;
    l.agreed_reward = ds::stake_reward(principal, ds::stake_rate_bps(term_days));
    l.opened_height = 20;
    l.opened_at = opened_at;
    // Widened before multiplying: in 32 bits the product would wrap for terms above 49,710 days.
    l.unlock_at = opened_at + std::uint64_t{term_days} * 86400;
    l.owner = s.owner;
    // Bypasses the update, so no undo record is written and no reward is reserved; the caller has
    // to include the reward in the counters given to begin().
    put(c.db().m_drav_policy.locks, key_text(ds::outpoint(s.tx_hash, s.index)), drav_policy::encode(l));
    return s;
  }

  // Declared before the update, hence destroyed after it.
  native_chain::chain c;
  ds::context ctx;
  std::unique_ptr<update> u;
};

TEST_F(DravClaimSettlement, ADepositsLocksAreSeenByALaterClaimOfTheSameBlock) {
  // The first three values are original_mined, staking_issued and staking_reserved; the fourth
  // stays 0 throughout these tests.
  const counters parent{123456, 40, 300, 0};
  std::vector<stake_ref> stakes;
  const transaction deposit = c.deposit(10, {{9999, 10}, {20000, 365}}, &stakes);
  begin(parent);
  ASSERT_EQ(reserve(deposit), vs::valid);

  const stored_lock first = lock_at(stakes[0].tx_hash, 0), second = lock_at(stakes[1].tx_hash, 1);
  EXPECT_EQ(first.agreed_reward, 32u);  // (9,999 x 33) / 10,000
  // 20,000 at 1,000 basis points.
  EXPECT_EQ(second.agreed_reward, 2000u);
  EXPECT_EQ(first.opened_height, c.height());
  EXPECT_EQ(first.opened_at, ctx.chain_time);
  EXPECT_EQ(first.unlock_at, ctx.chain_time + 10 * 86400);
  EXPECT_EQ(second.unlock_at, ctx.chain_time + 365 * 86400);
  EXPECT_EQ(first.owner, stakes[0].owner);
  EXPECT_FALSE(first.settled);
  // A deposit moves the reservation alone: 32 + 2,000 is added to the 300 and staking_issued stays
  // at 40.
  EXPECT_EQ(u->pending.counters, (counters{123456, 40, 300 + 2032, 0}));

  // Claimed in the same block: immature, so the principal comes back without the reward.
  ds::claim_totals totals;
  ASSERT_EQ(settle(native_chain::chain::claim(ctx, {stakes[0]}, 0), totals), vs::valid);
  EXPECT_EQ(totals.principal, 9999u);
  EXPECT_EQ(totals.reward, 0u);
  EXPECT_EQ(totals.fee, 1000u);
  EXPECT_TRUE(lock_at(stakes[0].tx_hash, 0).settled);
  // The 32 reserved for this stake is dropped without being paid, so staking_issued does not grow.
  EXPECT_EQ(u->pending.counters, (counters{123456, 40, 300 + 2000, 0}));
  // The journal keeps the state before the block: no lock.
  EXPECT_EQ(raw(c.db().m_drav_policy.undo, be(c.height()) + key_text(ds::outpoint(stakes[0].tx_hash, 0))),
            std::string(1, '\0'));

  // A second claim of the same lock is refused by the claim rules and ends the update.
  ds::claim_totals untouched{1, 2, 3};
  EXPECT_EQ(settle(native_chain::chain::claim(ctx, {stakes[0]}, 0, 2000), untouched), vs::stake_settled);
  EXPECT_TRUE(u->rejected);
  // A refused claim leaves the caller's totals as they were.
  EXPECT_EQ(untouched.principal, 1u);
  // This stake is still unsettled, so the refusal comes from the update having ended. It arrives
  // as an exception and not as a status code.
  EXPECT_EQ(
      text_of<drav_policy::storage_error>([&] { settle(native_chain::chain::claim(ctx, {stakes[1]}, 0), totals); }),
      unusable);
  EXPECT_EQ(text_of<drav_policy::storage_error>([&] { reserve(c.deposit(40, {{50000, 30}})); }), unusable);
}

TEST_F(DravClaimSettlement, MaturityDecidesThePaidRewardAndTheWholeReservationIsReleased) {
  const std::uint64_t reward = 10000;  // 1,000,000 for 30 days at 100 basis points
  const std::uint64_t unlock_at = 5000 + 30 * 86400;
  struct row {
    const char* name;
    std::uint64_t chain_time, reserved, paid;
    vs expected;
  };
  // From a reservation of 10,005 the first two rows leave 5, and staking_issued goes from 77 to
  // 10,077 or stays at 77. In the last row 9,999 cannot give back 10,000.
  const row rows[] = {
      {"at unlock_at", unlock_at, reward + 5, reward, vs::valid},
      {"one second early", unlock_at - 1, reward + 5, 0, vs::valid},
      {"reservation below the agreed reward", unlock_at, reward - 1, reward, vs::ledger_invalid},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    begin(counters{1000, 77, r.reserved, 0});
    // Needs the transaction that begin() opened. The previous row's lock went with its abort, so
    // the same outpoint is free again.
    const stake_ref s = put_lock(1000000, 30, 5000);
    // Set before the claim is built, since signing and settling both take this context.
    ctx.chain_time = r.chain_time;
    ds::claim_totals totals;
    EXPECT_EQ(settle(native_chain::chain::claim(ctx, {s}, r.paid), totals), r.expected);
    if (r.expected != vs::valid) {
      EXPECT_TRUE(u->rejected);
      continue;
    }
    EXPECT_EQ(totals.reward, r.paid);
    EXPECT_EQ(u->pending.counters, (counters{1000, 77 + r.paid, r.reserved - reward, 0}));
    EXPECT_TRUE(lock_at(s.tx_hash, s.index).settled);
  }
}

TEST_F(DravClaimSettlement, ADepositNeverReplacesALock) {
  std::vector<stake_ref> stakes;
  const transaction deposit = c.deposit(10, {{20000, 365}}, &stakes);
  const counters parent{1000, 0, 0, 0};
  begin(parent);
  stored_lock existing;
  existing.principal = 50000;
  existing.term_days = 10;
  // 50,000 at 33 basis points, so the planted lock is consistent in itself and differs from the
  // deposit's own.
  existing.agreed_reward = 165;
  existing.opened_at = 9;
  existing.unlock_at = 9 + 10 * 86400;
  existing.owner = stakes[0].owner;
  // The outpoint that the deposit's first output would open.
  const std::string key = key_text(ds::outpoint(stakes[0].tx_hash, 0));
  put(c.db().m_drav_policy.locks, key, drav_policy::encode(existing));
  const std::string before = raw(c.db().m_drav_policy.locks, key);

  EXPECT_EQ(reserve(deposit), vs::ledger_invalid);
  EXPECT_TRUE(u->rejected);
  EXPECT_EQ(raw(c.db().m_drav_policy.locks, key), before);
  // The refusal must leave no undo record either, nor the 2,000 added to the pending counters.
  EXPECT_EQ(raw(c.db().m_drav_policy.undo, be(c.height()) + key), "<none>");
  EXPECT_EQ(u->pending.counters, parent);
}

TEST_F(DravClaimSettlement, TheRemainingReserveBoundsADeposit) {
  const std::uint64_t reward = 2000;  // 20,000 for 365 days
  struct row {
    const char* name;
    std::uint64_t issued;
    vs expected;
  };
  // The deposit rules see the reserve first and refuse with their own code.
  const row rows[] = {{"reserve used up exactly", pool - reward - 7, vs::valid},
                      {"one unit short", pool - reward - 6, vs::reserve_exceeded}};
  // One deposit serves both rows because it is never stored in a block and each begin() discards
  // the row before.
  const transaction deposit = c.deposit(10, {{20000, 365}});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // With 7 already reserved, the first row adds up to pool - 2,007 + 7 + 2,000, exactly the
    // pool; the second starts one unit higher.
    begin(counters{1000, r.issued, 7, 0});
    EXPECT_EQ(reserve(deposit), r.expected);
    if (r.expected == vs::valid)
      EXPECT_EQ(u->pending.counters.staking_issued + u->pending.counters.staking_reserved, pool);
    else
      EXPECT_TRUE(u->rejected);
  }

  // Counters already out of bounds refuse before the rules read the ledger.
  begin(counters{1000, 0, 0, 0});
  // Changed after opening, so the parent record stays valid and only the pending counters are out
  // of bounds.
  u->pending.counters.staking_reserved = pool + 1;
  ds::funding_ledger untouchable;
  // Any read marks the test as failed; the false is there because ADD_FAILURE does not stop the
  // callback.
  untouchable.output_at = [](std::uint64_t, ds::funding_output&) -> bool {
    ADD_FAILURE() << "ledger read";
    return false;
  };
  untouchable.is_spent = [](const crypto::key_image&) -> bool {
    ADD_FAILURE() << "ledger read";
    return false;
  };
  // Called directly because reserve() would supply the chain's own ledger.
  EXPECT_EQ(ds::validate_and_reserve_deposit(*u, deposit, ctx, untouchable), vs::ledger_invalid);
  EXPECT_TRUE(u->rejected);
}

TEST_F(DravClaimSettlement, ExceptionsAndRuleCodesBothEndTheUpdate) {
  ds::claim_totals totals;

  // 50,000 reserved is well above the 10,000 this stake needs, so the counters cannot be what ends
  // the update.
  begin(counters{1000, 0, 50000, 0});
  const stake_ref s = put_lock(1000000, 30, 5000);
  EXPECT_EQ(text_of<DB_ERROR>([&] {
              settle(native_chain::chain::claim(ctx, {s}, 0), totals,
                     [](const crypto::hash&, std::uint64_t, const stored_lock&) { throw DB_ERROR("origin refused"); });
            }),
            "origin refused");
  EXPECT_TRUE(u->rejected);

  begin(counters{1000, 0, 50000, 0});
  const stake_ref damaged = put_lock(1000000, 30, 5000);
  // Overwrites the good lock with a record of the wrong size; the decoder throws before any claim
  // rule can return a code.
  put(c.db().m_drav_policy.locks, key_text(ds::outpoint(damaged.tx_hash, damaged.index)),
      std::vector<std::uint8_t>(81, 1));
  EXPECT_EQ(text_of<drav_policy::storage_error>([&] { settle(native_chain::chain::claim(ctx, {damaged}, 0), totals); }),
            "Invalid staking lock size");
  EXPECT_TRUE(u->rejected);

  begin(counters{1000, 0, 50000, 0});
  // Borrows the keys of the first stake so that the claim can be signed, but names an outpoint
  // that has no lock.
  const stake_ref missing{crypto::hash{{9}}, 0, s.owner, s.secret, 1000000};
  EXPECT_EQ(settle(native_chain::chain::claim(ctx, {missing}, 0), totals), vs::stake_missing);
  EXPECT_TRUE(u->rejected);
}

}  // namespace
