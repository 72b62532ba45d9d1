// Stored main-chain transactions by hash: whole or pruned blobs, the entries
// blocks travel in between peers, parsed transactions and split tuples.
// Outputs are appended to; hashes the store does not hold go to `missed`.

#include <exception>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

using split_tx = std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>;

// A false return is an ordinary miss, logged at debug level only; fill_all turns it into an entry
// in missed_txs. The overload for tx_blob_entry builds on this one for the blob itself.
bool fill(const BlockchainDB* db, const crypto::hash& tx_hash, blobdata& tx, bool pruned) {
  if (pruned ? db->get_pruned_tx_blob(tx_hash, tx) : db->get_tx_blob(tx_hash, tx)) return true;
  MDEBUG((pruned ? "Pruned transaction blob not found for " : "Transaction blob not found for ") << tx_hash);
  return false;
}

// The blob is read first because its version decides what else a pruned request needs. An unpruned
// request ends after the blob and leaves prunable_hash as the caller initialised it.
bool fill(const BlockchainDB* db, const crypto::hash& tx_hash, tx_blob_entry& tx, bool pruned) {
  if (!fill(db, tx_hash, tx.blob, pruned)) return false;
  if (!pruned) return true;
  if (is_v1_tx(tx.blob)) {
    // A version-1 transaction has no prunable hash and always travels whole.
    blobdata prunable;
    // A version-1 transaction whose second part is absent counts as a miss, even though its pruned
    // part was found.
    if (!db->get_prunable_tx_blob(tx_hash, prunable)) {
      MDEBUG("Prunable transaction blob not found for " << tx_hash);
      return false;
    }
    // The whole blob is the pruned part followed by the prunable part, so the order of this append
    // matters.
    tx.blob.append(prunable);
    return true;
  }
  // From version 2 on the prunable bytes stay out of the entry and their hash stands in for them;
  // without that hash the entry is incomplete and reported as a miss.
  if (!db->get_prunable_tx_hash(tx_hash, tx.prunable_hash)) {
    MDEBUG("Prunable transaction data hash not found for " << tx_hash);
    return false;
  }
  return true;
}

// Entry selects the fill overload. Both outputs keep the request order but not its positions: for
// ids A, B, C with B absent, txs gains A and C and missed_txs gains B. An id given twice is looked
// up twice. Misses do not change the result, which is always true; failures leave as exceptions.
template <typename Entry>
bool fill_all(const BlockchainDB* db, const std::vector<crypto::hash>& txs_ids, std::vector<Entry>& txs,
              std::vector<crypto::hash>& missed_txs, bool pruned) {
  txs.reserve(txs.size() + txs_ids.size());
  for (const crypto::hash& tx_hash : txs_ids) {
    // A fresh entry for each id, so a lookup that fails halfway leaves nothing behind for the next
    // one.
    Entry entry{};
    if (fill(db, tx_hash, entry, pruned))
      txs.push_back(std::move(entry));
    else
      missed_txs.push_back(tx_hash);
  }
  return true;
}

}  // namespace

// True does not mean that everything was found; the caller has to look at missed_txs as well. The
// lock is held for the whole list, not per transaction.
bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                                        std::vector<crypto::hash>& missed_txs, bool pruned) const {
  MTRACE("Blockchain::get_transactions_blobs");
  tools::lock_guard lock(m_chain_lock);
  try {
    return fill_all(m_db.get(), txs_ids, txs, missed_txs, pruned);
  } catch (const DB_DAMAGED&) {
    throw;  // the caller answers the damage, not a miss
  } catch (const std::exception&) {
    // Entries appended before the exception stay in txs and missed_txs, so a false result can come
    // with partial output.
    return false;
  }
}

// Same contract as the overload above, but a pruned request also yields the prunable hash, or the
// whole blob for version 1.
bool Blockchain::get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<tx_blob_entry>& txs,
                                        std::vector<crypto::hash>& missed_txs, bool pruned) const {
  MTRACE("Blockchain::get_transactions_blobs");
  tools::lock_guard lock(m_chain_lock);
  try {
    return fill_all(m_db.get(), txs_ids, txs, missed_txs, pruned);
  } catch (const DB_DAMAGED&) {
    throw;  // the caller answers the damage, not a miss
  } catch (const std::exception&) {
    return false;
  }
}

template <class t_ids_container, class t_tx_container, class t_missed_container>
bool Blockchain::get_transactions(const t_ids_container& txs_ids, t_tx_container& txs, t_missed_container& missed_txs,
                                  bool pruned) const {
  MTRACE("Blockchain::get_transactions");
  tools::lock_guard lock(m_chain_lock);
  return get_transactions_unlocked(txs_ids, txs, missed_txs, pruned);
}

// Takes no lock itself, so a caller that needs one unchanged chain across the list holds
// m_chain_lock, as get_transactions does.
template <class t_ids_container, class t_tx_container, class t_missed_container>
bool Blockchain::get_transactions_unlocked(const t_ids_container& txs_ids, t_tx_container& txs,
                                           t_missed_container& missed_txs, bool pruned) const {
  try {
    txs.reserve(txs.size() + txs_ids.size());
    for (const crypto::hash& tx_hash : txs_ids) {
      blobdata tx;
      if (!(pruned ? m_db->get_pruned_tx_blob(tx_hash, tx) : m_db->get_tx_blob(tx_hash, tx))) {
        missed_txs.push_back(tx_hash);
        continue;
      }
      // The element is appended first and parsed in place, which saves a copy. When parsing fails,
      // that element is still the last one in txs.
      txs.push_back(transaction());
      // A pruned blob ends before the prunable part, so it needs the parser that reads only the
      // base.
      const bool parsed = pruned ? parse_and_validate_tx_base_from_blob(tx, txs.back())
                                 : parse_and_validate_tx_from_blob(tx, txs.back());
      // Stored bytes that do not parse end the call at once, unlike an absent hash, which is noted
      // and skipped.
      if (!parsed) {
        MERROR("Invalid transaction");
        return false;
      }
    }
    return true;
  } catch (const DB_DAMAGED&) {
    throw;  // the caller answers the damage, not a miss
  } catch (const std::exception&) {
    return false;
  }
}

template <class t_ids_container, class t_tx_container, class t_missed_container>
bool Blockchain::get_split_transactions_blobs(const t_ids_container& txs_ids, t_tx_container& txs,
                                              t_missed_container& missed_txs) const {
  MTRACE("Blockchain::get_split_transactions_blobs");
  tools::lock_guard lock(m_chain_lock);
  return get_split_transactions_blobs_unlocked(txs_ids, txs, missed_txs);
}

// Each tuple holds the transaction hash, the pruned blob, the prunable hash and the prunable blob.
// Like the other unlocked variant, it leaves locking to the caller.
template <class t_ids_container, class t_tx_container, class t_missed_container>
bool Blockchain::get_split_transactions_blobs_unlocked(const t_ids_container& txs_ids, t_tx_container& txs,
                                                       t_missed_container& missed_txs) const {
  try {
    txs.reserve(txs.size() + txs_ids.size());
    for (const crypto::hash& tx_hash : txs_ids) {
      blobdata pruned;
      if (!m_db->get_pruned_tx_blob(tx_hash, pruned)) {
        missed_txs.push_back(tx_hash);
        continue;
      }
      txs.emplace_back(tx_hash, std::move(pruned), crypto::null_hash, blobdata());
      split_tx& entry = txs.back();
      // The version is read from the tuple because pruned was moved into it. Version 1 skips the
      // lookup and keeps null_hash. For later versions a missing hash fails the whole call, where
      // fill would report a miss.
      if (!is_v1_tx(std::get<1>(entry)) && !m_db->get_prunable_tx_hash(tx_hash, std::get<2>(entry))) {
        MERROR("Prunable data hash not found for " << tx_hash);
        return false;
      }
      // A pruned node holds no prunable blob: the tuple carries it empty.
      (void)m_db->get_prunable_tx_blob(tx_hash, std::get<3>(entry));
    }
    return true;
  } catch (const DB_DAMAGED&) {
    throw;  // the caller answers the damage, not a miss
  } catch (const std::exception&) {
    return false;
  }
}

// The template bodies live in this source file, so other translation units can link only against
// the container types instantiated here; a new combination needs its own line.
template bool Blockchain::get_transactions(const std::vector<crypto::hash>&, std::vector<transaction>&,
                                           std::vector<crypto::hash>&, bool) const;
template bool Blockchain::get_split_transactions_blobs(const std::vector<crypto::hash>&, std::vector<split_tx>&,
                                                       std::vector<crypto::hash>&) const;
template bool Blockchain::get_transactions_unlocked(const std::vector<crypto::hash>&, std::vector<transaction>&,
                                                    std::vector<crypto::hash>&, bool) const;
template bool Blockchain::get_split_transactions_blobs_unlocked(const std::vector<crypto::hash>&,
                                                                std::vector<split_tx>&,
                                                                std::vector<crypto::hash>&) const;

}  // namespace cryptonote
