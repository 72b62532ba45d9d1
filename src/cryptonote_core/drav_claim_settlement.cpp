// Claim settlement and deposit reservation inside a block's policy update.

#include "cryptonote_core/drav_claim_settlement.h"

#include <lmdb.h>

#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/drav_staking_deposit.h"

namespace cryptonote {
namespace drav_staking {

namespace {

using drav_policy::lock_key;
using drav_policy::policy_store;
using drav_policy::stored_lock;

// Ceiling for issued and reserved rewards together. With a pool of 1000, 200 issued and 300
// reserved, new deposits can still be promised 500.
constexpr std::uint64_t staking_pool = drav_policy::max_staking_total;

// Borrows the key's bytes, so the key must outlive the LMDB call. The cast is there because
// mv_data is a non-const pointer; LMDB does not write through a key passed in.
MDB_val val_of(const lock_key& key) { return MDB_val{key.size(), const_cast<std::uint8_t*>(key.data())}; }

// Reads through the update's transaction, so earlier writes of the block are seen.
bool read_lock(const policy_store::update& u, const lock_key& key, stored_lock& out) {
  MDB_val k = val_of(key), v;
  const int rc = mdb_get(u.txn, u.store.locks, &k, &v);
  if (rc == MDB_NOTFOUND) return false;
  drav_policy::db_check(rc, "Read DRAV staking lock");
  // Decoded at once, because the memory LMDB returns is valid just until the next write in the
  // same transaction.
  out = drav_policy::decode_lock(v);
  return true;
}

// Flag 0 lets the put replace an existing record, which is how a settled lock overwrites its open
// form.
void write_lock(policy_store::update& u, const lock_key& key, const stored_lock& lock) {
  std::vector<std::uint8_t> record = drav_policy::encode(lock);
  MDB_val k = val_of(key);
  MDB_val v{record.size(), record.data()};
  drav_policy::db_check(mdb_put(u.txn, u.store.locks, &k, &v, 0), "Write DRAV staking lock");
}

// On overflow the sum already holds the wrapped value, so a false result has to end in a refusal.
bool add(std::uint64_t& sum, std::uint64_t v) { return !__builtin_add_overflow(sum, v, &sum); }

validation_status reject(policy_store::update& u, validation_status status = validation_status::ledger_invalid) {
  u.reject();
  return status;
}

// Rejects the update on the way out of any exception.
template <typename F>
validation_status rejecting_on_throw(policy_store::update& u, F&& body) {
  try {
    return body();
  } catch (...) {
    u.reject();
    throw;
  }
}

}  // namespace

// Works in two passes. validate_claim first applies the rules, reading locks through the lookup
// without writing; the loop then reads each lock again, settles it and moves the counters. Because
// locks are written one by one, a refusal can follow earlier writes, and write_block turns such a
// status into an exception.
validation_status validate_and_settle_claim(policy_store::update& u, const transaction& tx, const context& ctx,
                                            claim_totals& totals, const claim_origin_check& origin) {
  return rejecting_on_throw(u, [&] {
    const stake_lookup lookup = [&](const crypto::hash& id, std::uint64_t index, stake_record& record) {
      const lock_key key = outpoint(id, index);
      u.check_usable();
      stored_lock lock;
      if (!read_lock(u, key, lock)) return false;
      // Runs during the first pass, so a lock that disagrees with the chain throws before this
      // claim has written anything.
      if (origin) origin(id, index, lock);
      record.owner = lock.owner;
      record.principal = lock.principal;
      record.reward = lock.agreed_reward;
      record.opened_at = lock.opened_at;
      record.unlock_at = lock.unlock_at;
      record.term_days = lock.term_days;
      record.settled = lock.settled;
      return true;
    };

    claim_totals local;
    const validation_status status = validate_claim(tx, ctx, lookup, local);
    if (status != validation_status::valid) return reject(u, status);

    drav_policy::counters& c = u.pending.counters;
    std::uint64_t principal_sum = 0, paid_sum = 0;
    for (const txin_variant& in : tx.vin) {
      const txin_from_stake* claim = boost::get<txin_from_stake>(&in);
      if (claim == nullptr) return reject(u);
      const lock_key key = outpoint(claim->transaction_id, claim->output_index);
      u.check_usable();
      stored_lock lock;
      // Reading again matters: an outpoint named twice in one transaction finds settled set by its
      // first use. The test on staking_reserved keeps the subtraction below from wrapping.
      if (!read_lock(u, key, lock) || lock.settled || ctx.chain_time < lock.opened_at ||
          c.staking_reserved < lock.agreed_reward)
        return reject(u);
      // Claimed before maturity: the principal comes back, the reward is forfeit.
      const std::uint64_t paid = ctx.chain_time >= lock.unlock_at ? lock.agreed_reward : 0;

      u.remember(key);
      lock.settled = true;
      write_lock(u, key, lock);
      // With 500 reserved and an agreed reward of 40, a mature claim issues 40 and leaves 460
      // reserved. An early one issues 0 and also leaves 460, so the 40 becomes available to later
      // deposits.
      if (!add(c.staking_issued, paid)) return reject(u);
      c.staking_reserved -= lock.agreed_reward;
      if (!add(principal_sum, lock.principal) || !add(paid_sum, paid)) return reject(u);
    }
    // The sums taken from the stored locks must match what validate_claim reported, before the
    // caller's totals are touched.
    if (principal_sum != local.principal || paid_sum != local.reward) return reject(u);
    totals = local;
    return validation_status::valid;
  });
}

validation_status validate_and_reserve_deposit(policy_store::update& u, const transaction& tx, const context& ctx,
                                               const funding_ledger& ledger) {
  return rejecting_on_throw(u, [&] {
    drav_policy::counters& c = u.pending.counters;
    // Precedes the unsigned subtraction in the next call, which would wrap if issued and reserved
    // exceeded the pool.
    if (!drav_policy::counters_in_bounds(c)) return reject(u);

    std::vector<lock_candidate> candidates;
    const validation_status status =
        validate_funded_deposit(tx, ctx, staking_pool - c.staking_issued - c.staking_reserved, ledger, candidates);
    if (status != validation_status::valid) return reject(u, status);

    // The caller's cached hash is not trusted: the lock keys come from the bytes.
    transaction fresh = tx;
    fresh.invalidate_hashes();
    const crypto::hash tx_hash = get_transaction_hash(fresh);

    for (const lock_candidate& candidate : candidates) {
      const lock_key key = outpoint(tx_hash, candidate.output_index);
      u.check_usable();
      stored_lock existing;
      // A deposit never replaces a lock.
      if (read_lock(u, key, existing)) return reject(u);

      const std::uint64_t rate = stake_rate_bps(candidate.term_days);
      // A zero rate or zero principal opens no lock, nor does a reward that comes out as 0.
      if (rate == 0 || candidate.principal == 0) return reject(u);
      const std::uint64_t reward = stake_reward(candidate.principal, rate);
      std::uint64_t total = candidate.principal;
      // Principal plus reward has to fit in 64 bits; the sum itself is not kept.
      if (reward == 0 || !add(total, reward)) return reject(u);
      std::uint64_t unlock_at = ctx.chain_time;
      // The term is widened before the multiplication, so the product is computed in 64 bits.
      if (!add(unlock_at, std::uint64_t{candidate.term_days} * seconds_per_day)) return reject(u);
      // Repeated per candidate because staking_reserved grows inside the loop. With 100 left and
      // two rewards of 60, the first passes and the second meets a remainder of 40 and is refused.
      if (!drav_policy::counters_in_bounds(c) || reward > staking_pool - c.staking_issued - c.staking_reserved)
        return reject(u);

      stored_lock lock;
      lock.principal = candidate.principal;
      lock.agreed_reward = reward;
      // check_claim_origin later compares this with the height of the block that holds the
      // deposit.
      lock.opened_height = u.height;
      lock.opened_at = ctx.chain_time;
      lock.unlock_at = unlock_at;
      lock.term_days = candidate.term_days;
      lock.owner = candidate.owner;
      lock.settled = false;
      u.remember(key);
      write_lock(u, key, lock);
      c.staking_reserved += reward;
    }
    return validation_status::valid;
  });
}

}  // namespace drav_staking
}  // namespace cryptonote
