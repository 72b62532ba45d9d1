// Taking a transaction out of the pool for a block.

#include <mutex>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

bool tx_memory_pool::take_tx(const crypto::hash& id, transaction& tx, blobdata& txblob, std::size_t& tx_weight,
                             std::uint64_t& fee, bool& relayed, bool& do_not_relay, bool& double_spend_seen,
                             bool& pruned, bool suppress_missing_msgs) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);

  bool sensitive = false;
  try {
    LockedTXN batch(m_chain.get_db());
    if (!batch.usable()) {
      MERROR("Failed to remove tx from txpool: " << batch.failure());
      return false;
    }
    txpool_tx_meta_t meta;
    if (!m_chain.get_txpool_tx_meta(id, meta)) {
      if (!suppress_missing_msgs) MERROR("Failed to find tx_meta in txpool");
      return false;
    }
    txblob = m_chain.get_txpool_tx_blob(id, relay_category::all);

    const auto cached = m_parsed_block_txs.find(id);
    if (cached != m_parsed_block_txs.end()) {
      tx = cached->second;
    } else {
      const bool parsed =
          meta.pruned ? parse_and_validate_tx_base_from_blob(txblob, tx) : parse_and_validate_tx_from_blob(txblob, tx);
      if (!parsed) {
        MERROR("Failed to parse tx from txpool");
        return false;
      }
      tx.set_hash(id);
    }

    tx_weight = meta.weight;
    fee = meta.fee;
    relayed = meta.relayed != 0;
    do_not_relay = meta.do_not_relay != 0;
    double_spend_seen = meta.double_spend_seen;
    pruned = meta.pruned;
    sensitive = !matches_category(meta.get_relay_method(), relay_category::broadcasted);

    m_chain.remove_txpool_tx(id);
    // Out of the pool, so into the chain in this commit: a block's, or a decision's.
    m_chain.get_db().writer_moved(id);
    MDEBUG("Taking tx " << id << " out of txpool, weight " << meta.weight);
    // The indices follow the rows only once the removal is stored: a batch
    // that does not commit leaves the row, so it must leave its entries too.
    if (!batch.commit()) {
      MERROR("Failed to remove tx from txpool: the batch did not commit");
      return false;
    }
  } catch (const std::exception& e) {
    MERROR("Failed to remove tx from txpool: " << e.what());
    return false;
  }

  reduce_txpool_weight(tx_weight);
  remove_transaction_keyimages(tx, id);
  remove_tx_from_transient_lists(find_tx_in_sorted_container(id), id, sensitive);
  ++m_change_count;
  return true;
}

}  // namespace cryptonote
