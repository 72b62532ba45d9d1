// The core's transaction paths: incoming transactions, the chain's key-image
// lookup, pool events and the relay report.

#include <exception>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

bool core::notify_txpool_event(tesso::span<const blobdata> tx_blobs, tesso::span<const crypto::hash> tx_hashes,
                               tesso::span<const transaction> txs, const std::vector<bool>& just_broadcasted) const {
  if (tx_blobs.size() != tx_hashes.size() || tx_blobs.size() != txs.size() ||
      tx_blobs.size() != just_broadcasted.size())
    return false;
  bool any_broadcast = false;
  for (const bool b : just_broadcasted) any_broadcast = any_broadcast || b;
  if (!any_broadcast) return true;

  std::vector<txpool_event> events;
  events.reserve(txs.size());
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const transaction& tx = txs[i];
    const std::uint64_t blob_size = tx_blobs[i].size();
    const std::uint64_t weight =
        tx.pruned ? get_pruned_transaction_weight(tx) : get_transaction_weight(tx, static_cast<std::size_t>(blob_size));
    events.push_back(txpool_event{tx, tx_hashes[i], blob_size, weight, just_broadcasted[i]});
  }
  m_blockchain.notify_txpool_event(std::move(events));
  return true;
}

// The pool keeps no relay state yet, so a relay report cannot be recorded.
void core::on_transactions_relayed(tesso::span<const blobdata>, relay_method) {
  MERROR("Relayed transactions not recorded: the pool keeps no relay state yet");
}

}  // namespace cryptonote
