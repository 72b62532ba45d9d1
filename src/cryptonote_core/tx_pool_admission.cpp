// Admission of transactions into the pool, the cached input check and the
// readiness check of stored rows.

#include <cassert>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include "blockchain_db/locked_txn.h"
#include "common/perf_timer.h"
#include "common/platform/wall_clock.h"
#include "crypto/random.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_verification_utils.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

// In bytes. check_rules applies it to transactions that no block carries; an extra of exactly 1060
// bytes still passes.
constexpr std::size_t max_tx_extra_size = 1060;
// Mean of a Poisson draw in whole seconds: most draws land near 22, and a draw of 0 is possible.
constexpr double forward_embargo_mean_s = 22.0;
// The largest 64-bit value, stored as the last relay time of a checked row that is not a forwarded
// one.
constexpr std::uint64_t never_relayed = ~0ull;

// A fee of 3000 at weight 1500 gives 2.0. A zero weight yields the fee itself, since a division by
// zero would put an infinity or a NaN into the fee index, and a NaN has no place in its order.
double fee_per_byte_of(std::uint64_t fee, std::size_t weight) {
  return weight == 0 ? static_cast<double>(fee) : static_cast<double>(fee) / static_cast<double>(weight);
}

std::time_t draw_forward_embargo() {
  crypto::random_device rng;
  std::poisson_distribution<unsigned> draw{forward_embargo_mean_s};
  return static_cast<std::time_t>(draw(rng));
}

// Stands in for the non-input consensus check when a transaction uses staking features. Every
// input must be of the kind its version calls for: version 3 takes only stake inputs, version 2
// only key inputs, so one stray input refuses the whole transaction.
bool staking_rules_hold(const Blockchain& chain, const transaction& tx, const blobdata& blob, std::size_t weight,
                        std::uint8_t version) {
  if (!chain.allows_drav_staking_pool(version)) return false;
  if (tx.version != 3 && tx.version != 2) return false;
  if (tx.pruned) return false;
  if (blob.size() > get_max_tx_size()) return false;
  if (weight > get_transaction_weight_limit(version)) return false;
  for (const txin_variant& in : tx.vin) {
    const bool fits =
        tx.version == 3 ? boost::get<txin_from_stake>(&in) != nullptr : boost::get<txin_to_key>(&in) != nullptr;
    if (!fits) return false;
  }
  return true;
}

}  // namespace

// What one admission changed in memory before its batch was committed, so that
// a refused or failed write leaves the indices as they were. It and the steps
// below run inside add_tx, under the pool lock.
struct tx_memory_pool::admission_undo {
  // Keeps references, not copies, so the transaction and the id must outlive this object; add_tx's
  // own parameters do.
  admission_undo(tx_memory_pool& pool, const transaction_prefix& tx, const crypto::hash& txid)
      : m_pool(pool), m_tx(tx), m_txid(txid) {}

  // Its maker holds the lock of the pool it was made on; this tells the lock
  // analysis that it is this one's.
  void lock_held_by(const tx_memory_pool& owner) const ASSERT_CAPABILITY(m_pool.m_pool_lock) {
    assert(&owner == &m_pool);
    (void)owner;
  }

  // Puts the copy into the parsed-transaction cache; an entry already there stays.
  void cache_parsed(const transaction& tx) REQUIRES(m_pool.m_pool_lock) {
    // The flag is true only when emplace really inserted, so the destructor never erases an entry
    // that an earlier call cached.
    m_cached_parsed = m_pool.m_parsed_block_txs.emplace(m_txid, tx).second;
  }

  // Before `insert_key_images`: which of the transaction's entries exist already.
  void before_registration() REQUIRES(m_pool.m_pool_lock) {
    m_registered_before.clear();
    for (const txin_variant& in : m_tx.vin) {
      // An input of neither kind is recorded as not held, which keeps one flag per input and the
      // positions in step with vin.
      bool held = false;
      if (const auto* key = boost::get<txin_to_key>(&in)) {
        const auto spenders = m_pool.m_key_image_spenders.find(key->k_image);
        held = spenders != m_pool.m_key_image_spenders.end() && spenders->second.count(m_txid) != 0;
      } else if (const auto* claim = boost::get<txin_from_stake>(&in)) {
        const auto owner =
            m_pool.m_stake_claims.find(drav_staking::outpoint(claim->transaction_id, claim->output_index));
        // A stake outpoint has a single owner, so the id is compared; a key image has a set of
        // spenders, so there the set is searched.
        held = owner != m_pool.m_stake_claims.end() && owner->second == m_txid;
      }
      m_registered_before.push_back(held);
    }
    // Raised only when the flags are complete, and before insert_key_images runs: a throw in the
    // loop above leaves nothing to withdraw, while a registration that stops half way is still
    // undone.
    m_registering = true;
  }

  // Before `add_tx_to_transient_lists`. Only a re-added transaction has a
  // fee-index entry to remember, so a new one costs no scan of the index.
  void before_transient_lists() REQUIRES(m_pool.m_pool_lock) {
    const auto added = m_pool.m_added_times.find(m_txid);
    if (added != m_pool.m_added_times.end()) {
      m_added_time = added->second;
      const auto sorted = m_pool.find_tx_in_sorted_container(m_txid);
      // Copied by value, because an iterator would dangle if the entry were erased before the undo
      // needs it.
      if (sorted != m_pool.m_fee_index.end()) m_fee_entry = *sorted;
    }
    m_added_start = m_pool.m_added_tracking_start;
    m_listing = true;
  }

  // Call it only after the batch has committed; from then on the destructor leaves the indices
  // alone.
  void committed() { m_done = true; }

  // Runs on each early return and after a caught exception. The admit steps declare the undo
  // outside their try block, so the batch and the chain guard are gone by then, while add_tx still
  // holds the pool lock these changes need.
  ~admission_undo() {
    if (m_done) return;
    if (m_cached_parsed) m_pool.m_parsed_block_txs.erase(m_txid);
    if (m_registering) withdraw_new_registrations();
    if (m_listing) restore_transient_lists();
  }

  admission_undo(const admission_undo&) = delete;
  admission_undo& operator=(const admission_undo&) = delete;

  // Only the entries this admission made: an earlier registration of the same
  // transaction (a private row seen again) keeps its own.
  void withdraw_new_registrations() REQUIRES(m_pool.m_pool_lock) {
    for (std::size_t i = 0; i < m_tx.vin.size() && i < m_registered_before.size(); ++i) {
      if (m_registered_before[i]) continue;
      const txin_variant& in = m_tx.vin[i];
      if (const auto* key = boost::get<txin_to_key>(&in)) {
        const auto spenders = m_pool.m_key_image_spenders.find(key->k_image);
        // insert_key_images may have stopped before it reached this input, so a missing entry is
        // normal here.
        if (spenders == m_pool.m_key_image_spenders.end()) continue;
        spenders->second.erase(m_txid);
        // An image spent by transactions A and B keeps A when B is withdrawn; when B was the only
        // spender the whole entry goes, so no image stays listed without a spender.
        if (spenders->second.empty()) m_pool.m_key_image_spenders.erase(spenders);
      } else if (const auto* claim = boost::get<txin_from_stake>(&in)) {
        const auto owner =
            m_pool.m_stake_claims.find(drav_staking::outpoint(claim->transaction_id, claim->output_index));
        // If registration failed because another transaction owns this outpoint, that owner's
        // claim has to stay.
        if (owner != m_pool.m_stake_claims.end() && owner->second == m_txid) m_pool.m_stake_claims.erase(owner);
      }
    }
  }

  void restore_transient_lists() REQUIRES(m_pool.m_pool_lock) {
    // The index is ordered by fee rate and time, so the present entry is searched by id. It must
    // go before the remembered one returns: if a re-add changed the rate from 2.0 to 2.5,
    // inserting alone would list the id twice.
    const auto sorted = m_pool.find_tx_in_sorted_container(m_txid);
    if (sorted != m_pool.m_fee_index.end()) m_pool.m_fee_index.erase(sorted);
    if (m_fee_entry) m_pool.m_fee_index.insert(*m_fee_entry);
    // No remembered time means the id was not listed before this admission, so its entry is
    // dropped rather than reset.
    if (m_added_time)
      m_pool.m_added_times[m_txid] = *m_added_time;
    else
      m_pool.m_added_times.erase(m_txid);
    m_pool.m_added_tracking_start = m_added_start;
  }

  tx_memory_pool& m_pool;
  const transaction_prefix& m_tx;
  const crypto::hash& m_txid;
  bool m_cached_parsed = false;
  bool m_registering = false;
  // One flag per input, in the order of vin: true where the entry existed before this admission.
  std::vector<bool> m_registered_before;
  bool m_listing = false;
  std::optional<std::time_t> m_added_time;
  // Empty for a new transaction, in which case the undo only removes.
  std::optional<sorted_tx_container::value_type> m_fee_entry;
  std::time_t m_added_start = 0;
  bool m_done = false;
};

// One transaction on its way into the pool, and the steps it takes there.
struct tx_memory_pool::admission {
  // add_tx fills this struct with a brace list, so the first nine members must stay in this order.
  tx_memory_pool& pool;
  transaction& tx;
  const crypto::hash& id;
  const blobdata& blob;
  const std::size_t tx_weight;
  tx_verification_context& tvc;
  const relay_method tx_relay;
  const bool relayed;
  const std::uint8_t version;

  // This and the next member are computed from tx and tx_relay, so they must be declared after
  // them: members are initialised in declaration order.
  const bool staking = drav_staking::has_native_features(tx);
  const bool kept_by_block = tx_relay == relay_method::block;
  std::uint64_t fee = 0;
  double fee_per_byte = 0;
  std::time_t receive_time = 0;
  std::uint64_t max_used_block_height = 0;
  crypto::hash max_used_block_id = crypto::null_hash;
  // What add_tx reports for relaying. It differs from tx_relay only when a stem transaction that
  // arrived again is turned into fluff.
  relay_method reported_relay = tx_relay;

  // add_tx holds the lock of the pool it made the step on; this tells the
  // lock analysis that it is the step's pool's.
  void lock_held_by(const tx_memory_pool& owner) const ASSERT_CAPABILITY(pool.m_pool_lock) {
    assert(&owner == &pool);
    (void)owner;
  }

  // Must run first: it also sets fee and fee_per_byte, which the row and the fee index take later.
  bool check_rules(std::uint8_t nic_verified_hf_version) REQUIRES(pool.m_pool_lock);
  // `reason` is one of the flags of tvc. The result is always false, so a rule can refuse with a
  // single return statement.
  bool refuse_keeping_peer(bool& reason) {
    tvc.verification_failed = true;
    tvc.keep_peer = true;
    reason = true;
    return false;
  }
  bool check_inputs() REQUIRES(pool.m_pool_lock) {
    return pool.check_tx_inputs([this]() -> transaction& { return tx; }, id, max_used_block_height, max_used_block_id,
                                tvc, kept_by_block);
  }
  bool admit_unverified() REQUIRES(pool.m_pool_lock);
  bool admit_verified() REQUIRES(pool.m_pool_lock);
  // Changes the memory indices and the caller's open batch together. On false or a throw the
  // caller must leave without committing and let `undo` restore the indices.
  bool register_tx(admission_undo& undo, const txpool_tx_meta_t& meta, relay_method method, bool replace_row)
      REQUIRES(pool.m_pool_lock, pool.m_chain.chain_lock());
};

// The rules a transaction meets before its inputs are checked: not expired,
// its consensus or staking rules, and unless a block carries it the relay
// rules and unspent key images.
bool tx_memory_pool::admission::check_rules(std::uint8_t nic_verified_hf_version) {
  // A transaction carried by a block gets past this even if its id has expired from the pool.
  if (tx_relay != relay_method::block && pool.m_expired_txids.count(id)) {
    tvc.verification_failed = true;
    return false;
  }

  // Staking transactions meet their own rules in place of the general ones. For the rest, a
  // nic_verified_hf_version equal to `version` means the non-input check was already done for
  // these rules and is skipped; any other value, such as the default 0 under a later version, runs
  // it.
  if (staking) {
    if (!staking_rules_hold(pool.m_chain, tx, blob, tx_weight, version)) {
      tvc.verification_failed = true;
      tvc.invalid_input = true;
      return false;
    }
  } else if (version != nic_verified_hf_version && !ver_non_input_consensus(tx, tvc, version)) {
    MINFO("transaction " << id << " failed non-input consensus rule checks");
    tvc.verification_failed = true;
    return false;
  }

  // Needed for a block's transactions too, although the minimum fee is not asked of them.
  fee = get_tx_fee(tx);
  fee_per_byte = fee_per_byte_of(fee, tx_weight);
  if (tx_relay != relay_method::block) {
    // The first rule broken ends the check, so only one reason is reported: a transaction with
    // both a low fee and an unlock time shows just fee_too_low.
    if (!pool.m_chain.check_fee(tx_weight, fee)) return refuse_keeping_peer(tvc.fee_too_low);
    if (tx.extra.size() > max_tx_extra_size) {
      MINFO("transaction tx-extra is too big: " << tx.extra.size() << " bytes, the limit is: " << max_tx_extra_size);
      return refuse_keeping_peer(tvc.tx_extra_too_big);
    }
    if (tx.unlock_time != 0) {
      MINFO("transaction unlock time is not zero: " << tx.unlock_time);
      return refuse_keeping_peer(tvc.nonzero_unlock_time);
    }
    if (pool.have_tx_keyimges_as_spent(tx, id)) {
      if (tx.version != 3) pool.mark_double_spend(tx);
      MINFO("Transaction with id= " << id << " used already spent key images");
      return refuse_keeping_peer(tvc.double_spend);
    }
  } else if (tx.version == 3 && pool.have_tx_keyimges_as_spent(tx, id)) {
    // A stake outpoint can have one claimant in the index, so a clash is refused even when a block
    // carries the transaction. Key images allow several spenders, so other versions from a block
    // go on.
    MINFO("Transaction with id= " << id << " used already spent key images");
    return refuse_keeping_peer(tvc.double_spend);
  }
  return true;
}

// The key images or stake claims, the row and the fee index of an admitted
// transaction; `replace_row` drops a row of the same id first.
bool tx_memory_pool::admission::register_tx(admission_undo& undo, const txpool_tx_meta_t& meta, relay_method method,
                                            bool replace_row) {
  undo.lock_held_by(pool);
  // Has to come before the insertion, or this admission's own entries would pass for older ones
  // and survive an undo.
  undo.before_registration();
  if (!pool.insert_key_images(tx, id, method)) return false;
  if (replace_row) pool.m_chain.remove_txpool_tx(id);
  pool.m_chain.add_txpool_tx(id, blob, meta);
  // Same order here: the old fee entry and addition time must be remembered before the lists
  // change.
  undo.before_transient_lists();
  pool.add_tx_to_transient_lists(id, fee_per_byte, receive_time);
  return true;
}

// A block's transaction whose inputs do not check against the current chain
// (it may once the chain switches) is kept, marked as unverified.
bool tx_memory_pool::admission::admit_unverified() {
  // Only a block's transaction may stay without valid inputs, and a staking one not even then.
  if (!kept_by_block || staking) {
    MINFO("tx used wrong inputs, rejected");
    tvc.invalid_input = true;
    return false;
  }
  txpool_tx_meta_t meta{};
  meta.set_relay_method(relay_method::block);
  meta.weight = tx_weight;
  meta.fee = fee;
  meta.receive_time = static_cast<std::uint64_t>(receive_time);
  meta.last_relayed_time = static_cast<std::uint64_t>(platform::wall_clock_time());
  meta.relayed = relayed;
  // Read before register_tx adds this transaction's own images. A clash does not stop the
  // admission; the row just records it.
  meta.double_spend_seen = pool.have_tx_keyimges_as_spent(tx, id);
  meta.pruned = tx.pruned;

  admission_undo undo(pool, tx, id);
  undo.lock_held_by(pool);
  try {
    undo.cache_parsed(tx);
    Blockchain::guard chain_guard(pool.m_chain);
    LockedTXN batch(pool.m_chain.get_db());
    if (!batch.usable()) {
      MERROR("Error adding transaction to txpool: " << batch.failure());
      return false;
    }
    // The row is added without dropping an earlier one of the same id.
    if (!register_tx(undo, meta, relay_method::block, false)) return false;
    if (!batch.commit()) return false;
    undo.committed();
  } catch (const std::exception& e) {
    MERROR("Error adding transaction to txpool: " << e.what());
    return false;
  }
  // Success with a caveat: verification_impossible tells the caller that the transaction is held
  // although its inputs did not check.
  tvc.verification_failed = false;
  tvc.verification_impossible = true;
  tvc.added_to_pool = true;
  // Counted after the commit, because the undo object does not track the total weight.
  pool.m_total_weight += tx_weight;
  return true;
}

// A transaction whose inputs check: written, or for one the pool already
// holds, its relay method upgraded (a stem seen twice goes out as fluff).
bool tx_memory_pool::admission::admit_verified() {
  admission_undo undo(pool, tx, id);
  undo.lock_held_by(pool);
  // Lives outside the try block because the result flags and the weight below depend on it.
  bool existed = false;
  try {
    if (kept_by_block) undo.cache_parsed(tx);
    Blockchain::guard chain_guard(pool.m_chain);
    LockedTXN batch(pool.m_chain.get_db());
    if (!batch.usable()) {
      MERROR("Error adding transaction to txpool: " << batch.failure());
      return false;
    }
    txpool_tx_meta_t stored{};
    existed = pool.m_chain.get_txpool_tx_meta(id, stored);
    relay_method method = tx_relay;
    bool write = true;
    if (existed) {
      if (tx_relay == relay_method::stem && stored.get_relay_method() == relay_method::stem) {
        // A second stem arrival means the stem looped back: broadcast it.
        method = relay_method::fluff;
        reported_relay = relay_method::fluff;
      } else {
        // False means the stored method needs no change: nothing is written, yet the call still
        // succeeds with added_to_pool false.
        write = stored.upgrade_relay_method(tx_relay);
        method = stored.get_relay_method();
      }
    }
    if (write) {
      txpool_tx_meta_t meta{};
      meta.set_relay_method(method);
      meta.max_used_block_id = max_used_block_id;
      meta.weight = tx_weight;
      meta.fee = fee;
      meta.max_used_block_height = max_used_block_height;
      meta.receive_time = static_cast<std::uint64_t>(receive_time);
      meta.last_relayed_time = never_relayed;
      // For a forwarded transaction the field holds a time to come, the end of its embargo: at
      // time 1000 a draw of 22 stores 1022.
      if (method == relay_method::forwarded) {
        const std::time_t expiry = platform::wall_clock_time() + draw_forward_embargo();
        meta.last_relayed_time = static_cast<std::uint64_t>(expiry);
        // Lowers the next relay check to this expiry if it is earlier. With next at 1050 and
        // expiry 1022 it becomes 1022; if another thread stores 1010 first, the failed exchange
        // reloads next and the loop ends, so a later time never replaces an earlier one.
        std::time_t next = pool.m_next_relay_check.load();
        while (expiry < next && !pool.m_next_relay_check.compare_exchange_weak(next, expiry)) {
        }
      }
      meta.relayed = relayed;
      meta.pruned = tx.pruned;
      // Passes true for new and known ids alike, so an upgraded row replaces the stored one
      // instead of standing beside it.
      if (!register_tx(undo, meta, method, true)) return false;
    }
    if (!batch.commit()) return false;
    undo.committed();
  } catch (const std::exception& e) {
    MERROR("internal error: error adding transaction to txpool: " << e.what());
    return false;
  }
  // A known transaction that was upgraded or left alone is no addition, and its weight is already
  // in the total.
  tvc.added_to_pool = !existed;
  tvc.verification_failed = false;
  if (tvc.added_to_pool) pool.m_total_weight += tx_weight;
  return true;
}

// Holds the pool lock from the first rule to the final prune, so no other holder sees a half-made
// admission. True also covers a transaction the pool already had; tvc.added_to_pool tells the two
// apart.
bool tx_memory_pool::add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
                            tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
                            std::uint8_t nic_verified_hf_version) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  PERF_TIMER(add_tx);

  admission step{*this, tx, id, blob, tx_weight, tvc, tx_relay, relayed, version};
  step.lock_held_by(*this);
  if (!step.check_rules(nic_verified_hf_version)) return false;

  // Set ahead of the input check; both admit steps clear it only once their batch has committed.
  tvc.verification_failed = true;
  step.receive_time = platform::wall_clock_time();
  // Failed inputs do not end the admission here: admit_unverified decides whether the transaction
  // is kept.
  if (!(step.check_inputs() ? step.admit_verified() : step.admit_unverified())) return false;

  // With a zero fee or a forwarded transaction tvc.relay stays as it was.
  if (step.fee > 0 && tx_relay != relay_method::forwarded) tvc.relay = step.reported_relay;

  // Moves on every success, even when a known row was left as it stood.
  ++m_change_count;
  MINFO("Transaction added to pool: txid " << id << " weight: " << tx_weight << " fee/byte: " << step.fee_per_byte
                                           << ", count: " << m_added_times.size());
  // Comes after the weight is counted, so the total it finds includes this transaction.
  prune(m_max_weight);
  return true;
}

// Derives the blob, id and weight for callers that have only the transaction. A failure to do so
// returns false with tvc untouched.
bool tx_memory_pool::add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                            std::uint8_t version, std::uint8_t nic_verified_hf_version) {
  blobdata blob;
  if (!tx_to_blob(tx, blob) || blob.empty()) return false;
  crypto::hash id;
  if (!get_transaction_hash(tx, id)) return false;
  const std::size_t weight = static_cast<std::size_t>(get_transaction_weight(tx, blob.size()));
  return add_tx(tx, id, blob, weight, tvc, tx_relay, relayed, version, nic_verified_hf_version);
}

// Results are remembered by id, failures included, and hold only for the current tip. get_tx is
// called only when a check really runs, so a remembered result spares the caller the parse.
bool tx_memory_pool::check_tx_inputs(const std::function<cryptonote::transaction&()>& get_tx, const crypto::hash& txid,
                                     std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                                     tx_verification_context& tvc, bool kept_by_block) const {
  // Transactions from blocks are checked afresh: their outcome decides whether
  // they are kept despite failing.
  if (kept_by_block) return m_chain.check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, true);

  const auto cached = m_input_check_cache.find(txid);
  if (cached != m_input_check_cache.end()) {
    // Replaces the caller's whole context, not just the flags that the check sets.
    tvc = std::get<1>(cached->second);
    max_used_block_height = std::get<2>(cached->second);
    max_used_block_id = std::get<3>(cached->second);
    return std::get<0>(cached->second);
  }
  const bool ok = m_chain.check_tx_inputs(get_tx(), max_used_block_height, max_used_block_id, tvc, false);
  m_input_check_cache.emplace(txid, std::make_tuple(ok, tvc, max_used_block_height, max_used_block_id));
  return ok;
}

// Updates txd in place and writes nothing to the store, so keeping what was learnt is the caller's
// task. A blob that does not parse throws instead of returning false.
bool tx_memory_pool::is_transaction_ready_to_go(txpool_tx_meta_t& txd, const crypto::hash& txid,
                                                const blobdata_ref& txblob, transaction& tx) const {
  // The height counts blocks, so with 100 blocks the top one is at height 99.
  const std::uint64_t top_height = m_chain.get_current_blockchain_height() - 1;
  const crypto::hash top_id = m_chain.get_block_id_by_height(top_height);
  // The inputs already failed against this very tip, so the check is not repeated until the top
  // block changes.
  if (txd.last_failed_id == top_id) return false;

  bool parsed = false;
  // Parses at most once, on first use, since the input check may ask for the transaction or may
  // answer from its cache.
  const auto parse = [&]() -> transaction& {
    if (!parsed) {
      if (!parse_and_validate_tx_from_blob(txblob, tx)) throw std::runtime_error("failed to parse transaction blob");
      tx.set_hash(txid);
      parsed = true;
    }
    return tx;
  };

  tx_verification_context tvc{};
  // The packed row's fields are copied out and back rather than bound by reference.
  std::uint64_t max_used_height = txd.max_used_block_height;
  crypto::hash max_used_id = txd.max_used_block_id;
  const bool ok = check_tx_inputs(parse, txid, max_used_height, max_used_id, tvc, false);
  txd.max_used_block_height = max_used_height;
  txd.max_used_block_id = max_used_id;
  if (!ok) {
    // If a check fails with block 99 on top, later calls given this txd return at once until
    // another block is on top.
    txd.last_failed_height = top_height;
    txd.last_failed_id = top_id;
    return false;
  }
  // On a cached result nothing has parsed the blob yet, and the caller expects tx to be filled
  // when the answer is true.
  parse();
  return true;
}

bool tx_memory_pool::is_transaction_ready_to_go(txpool_tx_meta_t& txd, const crypto::hash& txid, const blobdata& txblob,
                                                transaction& tx) const {
  return is_transaction_ready_to_go(txd, txid, blobdata_ref(txblob), tx);
}

}  // namespace cryptonote
