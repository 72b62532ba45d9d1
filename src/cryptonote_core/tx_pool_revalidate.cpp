// Checking the pool again after the chain moved: stake claims after new
// blocks, and every transaction under the rules of a new hard-fork version.

#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/progress_line.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

void tx_memory_pool::remove_invalid_staking_claims() {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);

  // A transaction claiming several stakes is checked once.
  std::vector<crypto::hash> claimers;
  std::unordered_set<crypto::hash> seen;
  for (const auto& claim : m_stake_claims)
    if (seen.insert(claim.second).second) claimers.push_back(claim.second);

  std::vector<crypto::hash> flush;
  for (const crypto::hash& id : claimers) {
    blobdata blob;
    if (!get_transaction(id, blob, relay_category::all)) continue;
    transaction tx;
    if (!parse_and_validate_tx_from_blob(blob, tx)) {
      flush.push_back(id);
      continue;
    }
    std::uint64_t max_used_block_height = 0;
    crypto::hash max_used_block_id{};
    tx_verification_context tvc{};
    if (!m_chain.check_tx_inputs(tx, max_used_block_height, max_used_block_id, tvc, false)) flush.push_back(id);
  }
  // Each transaction it cannot take out is logged there and checked again next time.
  (void)m_chain.flush_txes_from_pool(flush);
}

std::size_t tx_memory_pool::validate(std::uint8_t version) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);

  m_added_times.clear();
  m_removed_log.clear();
  m_added_tracking_start = 0;
  m_removed_tracking_start = 0;
  MINFO("Validating txpool contents for v" << static_cast<unsigned>(version));

  LockedTXN batch(m_chain.get_db());
  // Nothing could be dropped: the rows stay until a store that takes writes checks them.
  if (!batch.usable()) {
    MERROR("Cannot check the txpool contents again for v" << static_cast<unsigned>(version) << ": " << batch.failure());
    return 0;
  }
  // Pruned rows lack the data the checks need: they are neither checked nor
  // dropped.
  std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> snapshot;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        if (!meta.pruned) snapshot.emplace_back(id, meta);
        return true;
      },
      false, relay_category::all);

  // Every start runs this, and each transaction costs a full input check (about 5 ms on a loaded
  // machine): a large pool takes seconds, which the default log shows.
  const std::size_t count = snapshot.size();
  const std::string pooled = std::to_string(count) + (count == 1 ? " pooled transaction" : " pooled transactions");
  if (count != 0) MGINFO("Checking the " << pooled << " again for version " << static_cast<unsigned>(version));
  tools::progress_line progress("Checking the pooled transactions again", "transactions");
  progress.open(0, count);
  const auto check_again = [&](const crypto::hash& id, const txpool_tx_meta_t& meta) REQUIRES(m_chain.chain_lock()) {
    try {
      transaction tx;
      blobdata blob;
      std::size_t weight = 0;
      std::uint64_t fee = 0;
      bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
      if (!take_tx(id, tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen, pruned)) {
        MERROR("Failed to get tx " << id << " from txpool for re-validation");
        return false;
      }
      tx_verification_context tvc{};
      if (!add_tx(tx, id, blob, meta.weight, tvc, meta.get_relay_method(), relayed, version, 0)) {
        MINFO("Failed to re-validate tx " << id << " for v" << static_cast<unsigned>(version) << ", dropped");
        m_chain.get_db().writer_dropped(id);
        return false;
      }
      // The transaction keeps the receive time, relay state and flags it had.
      m_chain.update_txpool_tx(id, meta);
      return true;
    } catch (const std::exception&) {
      MERROR("Failed to re-validate tx from pool");
    }
    return false;
  };
  std::size_t kept = 0, checked = 0;
  for (const auto& [id, meta] : snapshot) {
    if (check_again(id, meta)) ++kept;
    progress.report(++checked, count);
  }
  if (!batch.commit())
    MERROR("Failed to commit the re-validation of txpool contents for v" << static_cast<unsigned>(version));

  const std::size_t dropped = count - kept;
  if (count != 0)
    MGINFO("Checked the " << pooled << " again in " << progress.elapsed() << " s: " << kept << " kept, " << dropped
                          << " dropped");
  if (dropped != 0) ++m_change_count;
  return dropped;
}

}  // namespace cryptonote
