// Rebuilding the pool's indices from the stored rows: at start-up, and after
// a chain change that moved rows was given up.

#include <mutex>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

constexpr std::uint64_t default_max_weight = 648000000;

}  // namespace

bool tx_memory_pool::init(std::size_t max_txpool_weight, bool mine_stem_txes) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  m_max_weight = max_txpool_weight ? max_txpool_weight : default_max_weight;
  if (!load_rows()) return false;
  m_template_includes_stem = mine_stem_txes;
  m_change_count = 0;
  return true;
}

bool tx_memory_pool::reload() {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  const bool loaded = load_rows();
  ++m_change_count;
  return loaded;
}

bool tx_memory_pool::load_rows() {
  Blockchain::guard chain_guard(m_chain);
  m_fee_index.clear();
  m_added_times.clear();
  m_removed_log.clear();
  m_key_image_spenders.clear();
  m_stake_claims.clear();
  m_added_tracking_start = 0;
  m_removed_tracking_start = 0;
  m_total_weight = 0;

  const bool staking_allowed = m_chain.allows_drav_staking_pool(m_chain.get_current_hard_fork_version());
  std::vector<crypto::hash> doomed;
  // Rows from blocks load last: their key images may repeat those of rows loaded before them.
  for (const bool kept_by_block : {false, true}) {
    // Added up outside the walk's callback, which the lock analysis cannot see into.
    std::uint64_t loaded_weight = 0;
    const bool walked = m_chain.for_all_txpool_txes(
        [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref* blob)
            REQUIRES(m_pool_lock, m_chain.chain_lock()) {
              if ((meta.kept_by_block != 0) != kept_by_block) return true;
              if (m_chain.have_tx(id)) {
                doomed.push_back(id);
                return true;
              }
              transaction_prefix prefix;
              if (!parse_and_validate_tx_prefix_from_blob(*blob, prefix)) {
                MWARNING("Failed to parse tx from txpool, removing");
                doomed.push_back(id);
                return true;
              }
              if (drav_staking::has_native_features(prefix) && !staking_allowed) {
                doomed.push_back(id);
                return true;
              }
              // A row whose inputs clash with a row loaded before it (two stored
              // rows spending one key image) could never be mined beside it; it
              // goes, rather than keeping the node from starting.
              if (!insert_key_images(prefix, id, meta.get_relay_method())) {
                MWARNING("Failed to insert spent inputs from txpool tx " << id << ", removing");
                doomed.push_back(id);
                return true;
              }
              add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                        static_cast<std::time_t>(meta.receive_time));
              loaded_weight += meta.weight;
              return true;
            },
        true, relay_category::all);
    m_total_weight += loaded_weight;
    if (!walked) {
      MFATAL("Failed to walk the stored txpool rows");
      return false;
    }
  }

  if (!doomed.empty()) {
    LockedTXN batch(m_chain.get_db());
    for (const crypto::hash& id : doomed) {
      if (!batch.usable()) break;
      try {
        m_chain.remove_txpool_tx(id);
      } catch (const std::exception&) {
        MWARNING("Failed to remove corrupt transaction: " << id);
      }
    }
    // Rows that stay are not indexed; the next start tries them again.
    if (!batch.commit()) MERROR("Failed to commit the removal of " << doomed.size() << " txpool rows");
  }
  return true;
}

}  // namespace cryptonote
