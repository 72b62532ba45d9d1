// Key images of ordinary pool transactions and stake claims of claim
// transactions: registration, withdrawal, conflict queries and marking.

#include <cstring>
#include <mutex>
#include <set>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Keeps two in-memory indices for the pool: each key image with the set of transaction ids
// spending it, and each stake output with the one transaction claiming it. The transaction version
// decides which index applies. Registration and withdrawal take no pool lock of their own and rely
// on the caller holding it. The queries and the marking that read the indices lock the pool first
// and the chain second. Successful registration raises the shared change counter, while the bare
// withdrawal leaves that to its caller.
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

// The reference form of boost::get throws on another input type, so this is for inputs of claim
// transactions only.
drav_staking::stake_outpoint claim_outpoint(const txin_variant& in) {
  const auto& claim = boost::get<txin_from_stake>(in);
  return drav_staking::outpoint(claim.transaction_id, claim.output_index);
}

// Claim transactions spend stake outputs; every other version spends key images.
bool claims_stakes(const transaction_prefix& tx) { return tx.version == 3; }

// Returns null, after logging, for an input that is no key spend. The pointer refers into the
// input and must not outlive it.
const txin_to_key* key_input(const txin_variant& in) {
  const auto* key = boost::get<txin_to_key>(&in);
  if (!key) MERROR("wrong variant type: " << input_type_name(in) << ", expected " << input_type_name(txin_to_key{}));
  return key;
}

}  // namespace

// Returns false with the index as it was before the call. Claims get there by checking all inputs
// before writing, key images by undoing what was written.
bool tx_memory_pool::insert_key_images(const transaction_prefix& tx, const crypto::hash& txid, relay_method tx_relay) {
  if (claims_stakes(tx)) {
    std::set<stake_outpoint> claims;
    for (const txin_variant& in : tx.vin) {
      const auto* claim = boost::get<txin_from_stake>(&in);
      if (!claim) return false;
      const stake_outpoint key = drav_staking::outpoint(claim->transaction_id, claim->output_index);
      // The local set catches one transaction claiming the same output twice, which the shared
      // index cannot show because nothing is written to it yet.
      if (!claims.insert(key).second) return false;
      const auto held = m_stake_claims.find(key);
      // An output already held by this same txid passes, and the emplace below then changes
      // nothing.
      if (held != m_stake_claims.end() && held->second != txid) return false;
    }
    for (const stake_outpoint& key : claims) m_stake_claims.emplace(key, txid);
    ++m_change_count;
    return true;
  }

  // Entries this call made; withdrawn again when a later input fails, so a
  // refused transaction leaves nothing that would make others look like double spends.
  std::vector<crypto::key_image> made;
  // Returns false so that a failing path can undo and report in one statement. Emptied sets are
  // dropped because withdraw_key_images treats an empty set as an error.
  const auto withdraw_made = [&]() REQUIRES(m_pool_lock) {
    for (const crypto::key_image& image : made) {
      const auto spenders = m_key_image_spenders.find(image);
      if (spenders == m_key_image_spenders.end()) continue;
      spenders->second.erase(txid);
      if (spenders->second.empty()) m_key_image_spenders.erase(spenders);
    }
    return false;
  };
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return withdraw_made();
    // Creates an empty set for a new image. No path below leaves it empty: a refusal here needs a
    // spender already present, and otherwise the txid goes in.
    std::unordered_set<crypto::hash>& spenders = m_key_image_spenders[key->k_image];
    // Only block relay may join other spenders. With A registered, B arriving by another method is
    // refused, while B arriving with a block makes the set {A, B}. A set holding just this txid
    // passes, so a transaction can be registered again.
    if (tx_relay != relay_method::block && !spenders.empty() && !(spenders.size() == 1 && spenders.count(txid))) {
      MERROR("internal error: tx_relay=" << static_cast<unsigned>(tx_relay) << ", kei_image_set.size()="
                                         << spenders.size() << "\ntxin.k_image=" << key->k_image << "\ntx_id=" << txid);
      return withdraw_made();
    }
    if (spenders.insert(txid).second) {
      // An entry that existed before this call is not recorded here, so undoing never removes it.
      made.push_back(key->k_image);
    } else if (Blockchain::guard chain_guard(m_chain);
               m_chain.txpool_tx_matches_category(txid, relay_category::legacy)) {
      MERROR("internal error: try to insert duplicate iterator in key_image set");
      return withdraw_made();
    }
  }
  ++m_change_count;
  return true;
}

// Undoes insert_key_images for one txid. The key image path stops at the first inconsistency, and
// inputs handled before it stay withdrawn.
bool tx_memory_pool::withdraw_key_images(const transaction_prefix& tx, const crypto::hash& txid) {
  if (claims_stakes(tx)) {
    for (const txin_variant& in : tx.vin) {
      const auto held = m_stake_claims.find(claim_outpoint(in));
      // An output held by another transaction is left alone, so withdrawing a loser cannot release
      // the winner's claim.
      if (held != m_stake_claims.end() && held->second == txid) m_stake_claims.erase(held);
    }
    return true;
  }
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    const auto spenders = m_key_image_spenders.find(key->k_image);
    if (spenders == m_key_image_spenders.end()) {
      MERROR("failed to find transaction input in key images. img=" << key->k_image << "\ntransaction id = " << txid);
      return false;
    }
    if (spenders->second.empty()) {
      MERROR("empty key_image set, img=" << key->k_image << "\ntransaction id = " << txid);
      return false;
    }
    if (spenders->second.erase(txid) == 0) {
      MERROR("transaction id not found in key_image set, img=" << key->k_image << "\ntransaction id = " << txid);
      return false;
    }
    // Other spenders keep the image listed: withdrawing A from {A, B} leaves {B}, and withdrawing
    // B then drops the image.
    if (spenders->second.empty()) m_key_image_spenders.erase(spenders);
  }
  return true;
}

// Locking wrapper around withdraw_key_images that also counts the change, but only after full
// success.
bool tx_memory_pool::remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& txid) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  if (!withdraw_key_images(tx, txid)) return false;
  ++m_change_count;
  return true;
}

// Any spender other than txid makes this true. With {A}, asking for B gives true, while asking for
// A depends on whether A is stored in the legacy category.
bool tx_memory_pool::have_tx_keyimg_as_spent(const crypto::key_image& key_im, const crypto::hash& txid) const {
  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);
  const auto spenders = m_key_image_spenders.find(key_im);
  if (spenders == m_key_image_spenders.end() || spenders->second.empty()) return false;
  // A transaction's own private entry is no conflict; its own public one is.
  if (spenders->second.size() == 1 && spenders->second.count(txid)) {
    // The pool's rows are read under the chain's lock, as everywhere else.
    Blockchain::guard chain_guard(m_chain);
    return m_chain.txpool_tx_matches_category(txid, relay_category::legacy);
  }
  return true;
}

// Holds both locks across all inputs so the answer describes one state. The per-image query locks
// again on the same thread, so both locks must stay re-entrant.
bool tx_memory_pool::have_tx_keyimges_as_spent(const transaction& tx, const crypto::hash& txid) const {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  if (claims_stakes(tx)) {
    for (const txin_variant& in : tx.vin) {
      const auto held = m_stake_claims.find(claim_outpoint(in));
      if (held != m_stake_claims.end() && held->second != txid) return true;
    }
    return false;
  }
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    // An input of the wrong type counts as spent, which errs towards refusal.
    if (!key || have_tx_keyimg_as_spent(key->k_image, txid)) return true;
  }
  return false;
}

// Flags the pool transactions that share a key image with tx, in one database batch.
void tx_memory_pool::mark_double_spend(const transaction& tx) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);
  LockedTXN batch(m_chain.get_db());
  // The mark only spares later checks: a store that takes no writes goes without it.
  if (!batch.usable()) return;
  bool changed = false;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return;  // the guard aborts the batch
    const auto spenders = m_key_image_spenders.find(key->k_image);
    if (spenders == m_key_image_spenders.end()) continue;
    for (const crypto::hash& spender : spenders->second) {
      txpool_tx_meta_t meta;
      if (!m_chain.get_txpool_tx_meta(spender, meta)) {
        MERROR("Failed to find tx meta in txpool");
        continue;
      }
      // Rows already flagged are skipped, so a repeated conflict costs no write and does not raise
      // the change counter.
      if (meta.double_spend_seen) continue;
      MDEBUG("Marking " << spender << " as double spending " << key->k_image);
      meta.double_spend_seen = true;
      try {
        m_chain.update_txpool_tx(spender, meta);
      } catch (const std::exception& e) {
        MERROR("Failed to update tx meta: " << e.what());
      }
      changed = true;
    }
  }
  batch.commit();
  if (changed) ++m_change_count;
}

// Tells whether tx spends an image already in the caller's set. It reads no pool state, and claim
// transactions spend no key images, so they never match.
bool tx_memory_pool::have_key_images(const std::unordered_set<crypto::key_image>& kic, const transaction_prefix& tx) {
  if (claims_stakes(tx)) return false;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    if (kic.count(key->k_image)) return true;
  }
  return false;
}

// Adds the images of tx to the caller's set. On false, images inserted before the failing input
// remain in the set.
bool tx_memory_pool::append_key_images(std::unordered_set<crypto::key_image>& kic, const transaction_prefix& tx) {
  if (claims_stakes(tx)) return true;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key = key_input(in);
    if (!key) return false;
    if (!kic.insert(key->k_image).second) {
      MERROR("internal error: key images pool cache - inserted duplicate image in set: " << key->k_image);
      return false;
    }
  }
  return true;
}

}  // namespace cryptonote
