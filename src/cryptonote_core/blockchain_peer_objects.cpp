// The chain entry a peer gets for its sparse history, and the blocks with
// their transactions that it asks for by id.

#include <cstdint>
#include <exception>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include "common/pruning.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                            NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  tools::lock_guard lock(m_chain_lock);
  if (!find_blockchain_supplement(qblock_ids, resp.m_block_ids, &resp.m_block_weights, resp.start_height,
                                  resp.total_height, clip_pruned))
    return false;
  // The wire carries the 128-bit total in two halves.
  const difficulty_type cumulative = m_db->get_block_cumulative_difficulty(resp.total_height - 1);
  resp.cumulative_difficulty = static_cast<std::uint64_t>(cumulative & 0xffffffffffffffffull);
  resp.cumulative_difficulty_top64 = static_cast<std::uint64_t>(cumulative >> 64);
  return true;
}

bool Blockchain::handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                    NOTIFY_RESPONSE_GET_OBJECTS::request& rsp) {
  MTRACE("Blockchain::handle_get_objects");
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard rtxn_guard(m_db.get());
  rsp.current_blockchain_height = m_db->height();

  std::vector<std::pair<blobdata, block>> blocks;
  {
    MTRACE("Blockchain::get_blocks");
    blocks.reserve(arg.blocks.size());
    try {
      for (const crypto::hash& id : arg.blocks) {
        std::uint64_t height = 0;
        if (!m_db->block_exists(id, &height)) {
          rsp.missed_ids.push_back(id);
          continue;
        }
        // A damaged block throws (logged there) before it joins the answer.
        blobdata blob;
        block b = m_db->get_checked_block_from_height(height, blob);
        blocks.emplace_back(std::move(blob), std::move(b));
      }
    } catch (const std::exception&) {
      // What was found so far is still answered.
    }
  }

  for (auto& found : blocks) {
    rsp.blocks.emplace_back();
    block_complete_entry& entry = rsp.blocks.back();
    entry.pruned = arg.prune;
    std::vector<crypto::hash> missed;
    try {
      (void)get_transactions_blobs(found.second.tx_hashes, entry.txs, missed, arg.prune);  // missed tells
    } catch (const DB_DAMAGED&) {
      // Logged where it was found: the block goes as missed, never with the damaged bytes.
      missed = found.second.tx_hashes;
    }
    if (!missed.empty()) {
      const std::uint32_t seed = m_db->get_blockchain_pruning_seed();
      const std::uint64_t block_height = get_block_height(found.second);
      if (tools::has_unpruned_block(block_height, m_db->height(), seed))
        MERROR("Error retrieving blocks, missed "
               << missed.size() << " transactions for block with hash: " << get_block_hash(found.second) << "\n");
      rsp.missed_ids.insert(rsp.missed_ids.end(), missed.begin(), missed.end());
      return false;
    }
    entry.block = std::move(found.first);
    entry.block_weight = arg.prune ? m_db->get_block_weight(get_block_height(found.second)) : 0;
  }
  return true;
}

}  // namespace cryptonote
