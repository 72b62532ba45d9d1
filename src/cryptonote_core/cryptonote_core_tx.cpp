// The core's transaction paths: incoming transactions, the chain's key-image
// lookup, pool events and the relay report.

#include <exception>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/tx_semantics.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

// Takes a raw blob through size, parsing and key-image checks, then add_new_tx, and finally reads
// the verdict in tvc. A true result means handled without failure, not necessarily added: a
// duplicate also gives true, with added_to_pool unset.
bool core::handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay,
                              bool relayed) {
  // Starts from a blank verdict, so flags from an earlier transaction checked with the same object
  // cannot fail this one.
  tvc = tx_verification_context{};
  // Held until the pool has decided, so two threads bringing the same transaction here cannot both
  // pass the duplicate checks in add_new_tx.
  tools::lock_guard lock(m_incoming_tx_lock);
  try {
    // Tested before parsing, so an oversized blob costs no parsing work.
    if (tx_blob.size() > get_max_tx_size()) {
      MINFO("WRONG TRANSACTION BLOB, too big size " << tx_blob.size() << ", rejected");
      tvc.verification_failed = true;
      tvc.too_big = true;
      return false;
    }
    transaction tx;
    crypto::hash tx_hash;
    if (!parse_and_validate_tx_from_blob(tx_blob, tx, tx_hash)) {
      MINFO("Incoming transactions failed to parse, rejected");
      tvc.verification_failed = true;
      return false;
    }
    // The RingCT verifiers do not look at the key images' subgroup: a key
    // image with a small-order part added would spend the same output twice.
    if (!check_tx_inputs_keyimages_domain(tx)) {
      MCERROR("verify", "tx uses key image not in the valid domain");
      tvc.verification_failed = true;
      tvc.invalid_input = true;
      return false;
    }
    // The pool is given the weight, which is computed from the parsed transaction and its blob
    // size and can differ from that size.
    const std::size_t weight = static_cast<std::size_t>(get_transaction_weight(tx, tx_blob.size()));
    if (!add_new_tx(tx, tx_hash, tx_blob, weight, tvc, tx_relay, relayed)) return false;

    // A true from add_new_tx is not the final word; the flags that the pool left in tvc still have
    // to be read.
    if (tvc.verification_failed) {
      MCERROR("verify", "Transaction verification failed: " << tx_hash);
      return false;
    }
    if (tvc.verification_impossible) {
      MCERROR("verify", "Transaction verification impossible: " << tx_hash);
      return false;
    }
    if (tvc.added_to_pool)
      MDEBUG("tx added to pool: " << tx_hash);
    else
      MDEBUG("Transaction " << tx_hash << " not added to pool");
    return true;
  } catch (const std::exception& e) {
    // Exceptions stop here, so callers get false and need no handler of their own.
    MERROR("Exception at [core::handle_incoming_tx()], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [core::handle_incoming_tx()], generic exception \"...\"");
  }
  return false;
}

// Looks for the transaction in the pool and then in the chain before offering it to the pool. Both
// early exits return true and leave tvc untouched, which is how a duplicate passes as success.
bool core::add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                      tx_verification_context& tvc, relay_method tx_relay, bool relayed) {
  // Only the legacy category ends the search here. A transaction that the pool holds outside it
  // goes on to add_tx, so the pool can deal with its new relay method.
  if (m_tx_pool.have_tx(tx_hash, relay_category::legacy)) {
    MDEBUG("tx " << tx_hash << "already have transaction in tx_pool");
    return true;
  }
  if (m_blockchain.have_tx(tx_hash)) {
    MDEBUG("tx " << tx_hash << " already have transaction in blockchain");
    return true;
  }
  const std::uint8_t version = m_blockchain.get_current_hard_fork_version();
  const bool admitted = m_tx_pool.add_tx(tx, tx_hash, blob, tx_weight, tvc, tx_relay, relayed, version, 0);
  // The relay decision is the pool's, not the caller's request; but the pool
  // leaves the decision unset (none) for a forwarded transaction, whose row
  // stays private under its embargo, so that one must not be announced.
  const bool public_row = tx_relay != relay_method::forwarded && matches_category(tvc.relay, relay_category::legacy);
  // An event needs all three: the pool took the transaction, verification did not fail, and the
  // row is public. The tests read tvc, so they must follow add_tx.
  if (admitted && !tvc.verification_failed && public_row) {
    std::vector<txpool_event> event;
    event.push_back(txpool_event{tx, tx_hash, blob.size(), tx_weight, true});
    m_blockchain.notify_txpool_event(std::move(event));
  }
  return admitted;
}

// For callers that hold a parsed transaction: hash, blob and weight are derived from it here. The
// lock, the size limit and the key-image domain check belong to handle_incoming_tx and are not
// part of this path.
bool core::add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed) {
  const crypto::hash tx_hash = get_transaction_hash(tx);
  const blobdata blob = tx_to_blob(tx);
  const std::size_t weight = static_cast<std::size_t>(get_transaction_weight(tx, blob.size()));
  return add_new_tx(tx, tx_hash, blob, weight, tvc, tx_relay, relayed);
}

// Answers by position, from the chain alone: for three images of which the second is spent, the
// result is false, true, false. Empty input gives an empty result and true.
bool core::are_key_images_spent(const std::vector<crypto::key_image>& key_images, std::vector<bool>& spent) const {
  spent.clear();
  spent.reserve(key_images.size());
  for (const crypto::key_image& ki : key_images) spent.push_back(m_blockchain.have_tx_keyimg_as_spent(ki));
  return true;
}

bool core::check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  // The namespace must be spelled out here and in the three wrappers below. Without it the name
  // would find the member itself, not the free function.
  return cryptonote::check_tx_semantic(tx, tvc, hf_version);
}

bool core::check_tx_inputs_keyimages_diff(const transaction& tx) {
  return cryptonote::check_tx_inputs_keyimages_diff(tx);
}

bool core::check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version) {
  return cryptonote::check_tx_inputs_ring_members_diff(tx, hf_version);
}

bool core::check_tx_inputs_keyimages_domain(const transaction& tx) {
  return cryptonote::check_tx_inputs_keyimages_domain(tx);
}

bool core::notify_txpool_event(tesso::span<const blobdata> tx_blobs, tesso::span<const crypto::hash> tx_hashes,
                               tesso::span<const transaction> txs, const std::vector<bool>& just_broadcasted) const {
  // The four lists are read by one shared index, so unequal lengths are refused before any element
  // is touched.
  if (tx_blobs.size() != tx_hashes.size() || tx_blobs.size() != txs.size() ||
      tx_blobs.size() != just_broadcasted.size())
    return false;
  bool any_broadcast = false;
  for (const bool b : just_broadcasted) any_broadcast = any_broadcast || b;
  // With no fresh broadcast there is nothing to tell, and returning here avoids copying the
  // transactions. An empty batch ends here too, as a success.
  if (!any_broadcast) return true;

  std::vector<txpool_event> events;
  events.reserve(txs.size());
  // Once one flag is set, every transaction gets an event with its own flag: flags false, true
  // give two events, and listeners have to read the flag to tell them apart.
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const transaction& tx = txs[i];
    const std::uint64_t blob_size = tx_blobs[i].size();
    // A pruned transaction's blob lacks the pruned part, so its size would give too low a weight;
    // that case is worked out from the transaction alone.
    const std::uint64_t weight =
        tx.pruned ? get_pruned_transaction_weight(tx) : get_transaction_weight(tx, static_cast<std::size_t>(blob_size));
    events.push_back(txpool_event{tx, tx_hashes[i], blob_size, weight, just_broadcasted[i]});
  }
  m_blockchain.notify_txpool_event(std::move(events));
  return true;
}

}  // namespace cryptonote
