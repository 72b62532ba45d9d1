// What this node tells another about its chain: the sparse history it asks
// with, the split point and supplement it answers with, and block batches.

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/pruning.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// One cap for two answers: the number of hashes in a supplement, and the room reserved up front
// for a block batch, so that a huge max_block_count from the caller cannot by itself cause a huge
// allocation.
constexpr std::size_t max_supplement_hashes = 10000;
constexpr std::size_t min_batch_blocks = 3;
constexpr std::size_t batch_byte_budget = 104857600;

}  // namespace

// Ids are appended newest first and the genesis id comes last, the order find_split_point_unlocked
// relies on when it reads such a list. An empty chain gives height 0, adds no id and still returns
// true.
bool Blockchain::get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& chain_height) const {
  MTRACE("Blockchain::get_short_chain_history");
  tools::lock_guard lock(m_chain_lock);
  const std::uint64_t height = m_db->height();
  chain_height = height;
  if (height == 0) return true;

  db_rtxn_guard rtxn_guard(m_db.get());
  // With only the genesis block there is nothing to walk, and the push after the loop adds it.
  if (height > 1) {
    // The 11 newest blocks one by one, then steps that double.
    std::uint64_t offset = 1, step = 1;
    // Keeping offset below height means the loop stops at height 1 at the lowest, so genesis is
    // not listed twice. With height 20, offsets 1 to 11 give heights 19 down to 9, then 13 and 17
    // give 7 and 3; the next offset, 25, ends the loop and genesis follows.
    for (std::size_t i = 0; offset < height; ++i) {
      ids.push_back(m_db->get_block_hash_from_height(height - offset));
      if (i < 10) {
        ++offset;
      } else {
        step *= 2;
        offset += step;
      }
    }
  }
  ids.push_back(m_db->get_block_hash_from_height(0));
  return true;
}

// Takes the chain lock itself, and the hash-listing overload calls it with that lock already held,
// so the lock has to allow re-entry by its own thread.
bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                            std::uint64_t& starter_offset) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard rtxn_guard(m_db.get());
  return find_split_point_unlocked(qblock_ids, starter_offset);
}

// Takes neither lock nor read transaction: the caller must have a read transaction open, so that
// all lookups see one state of the chain. starter_offset is written only on success.
bool Blockchain::find_split_point_unlocked(const std::list<crypto::hash>& qblock_ids,
                                           std::uint64_t& starter_offset) const {
  // Must come before the genesis test, since back() on an empty list is undefined.
  if (qblock_ids.empty()) {
    MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << qblock_ids.size()
                                                                                     << ", dropping connection");
    return false;
  }

  const crypto::hash genesis = m_db->get_block_hash_from_height(0);
  // A shared genesis also gives the search below a last id to fall back on, at height 0.
  if (qblock_ids.back() != genesis) {
    MCERROR("net.p2p", "Client sent wrong NOTIFY_REQUEST_CHAIN: genesis block mismatch: \nid: "
                           << qblock_ids.back() << ", \nexpected: " << genesis << ",\n dropping connection");
    return false;
  }

  // The first id found wins. As the asker lists its newest blocks first, that is the highest
  // listed block both sides have: if it sends heights 19, 18, 17 and so on, and only those from 17
  // down are known here, the answer is 17.
  for (const crypto::hash& id : qblock_ids) {
    try {
      std::uint64_t height = 0;
      if (m_db->block_exists(id, &height)) {
        starter_offset = height;
        return true;
      }
    } catch (const std::exception&) {
      MWARNING("Non-critical error trying to find block by hash in BlockchainDB, hash: " << id);
      // A failed lookup ends the search instead of moving on to an older id.
      return false;
    }
  }
  MERROR("Internal error handling connection, can't find split point");
  return false;
}

// The list starts with the shared block itself, not the one after it. Hashes and weights are
// appended to what the caller passed in, one weight per hash. start_height and current_height may
// already be set when a pruned ancestor makes the call return false.
bool Blockchain::find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                            std::vector<crypto::hash>& hashes, std::vector<std::uint64_t>* weights,
                                            std::uint64_t& start_height, std::uint64_t& current_height,
                                            bool clip_pruned) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  tools::lock_guard lock(m_chain_lock);
  // The split point and the hashes after it from one snapshot.
  db_rtxn_guard rtxn_guard(m_db.get());
  if (!find_blockchain_supplement(qblock_ids, start_height)) return false;
  // Stays the full chain height even when the list is cut short by pruning or by the cap, so the
  // asker can tell that more follows.
  current_height = m_db->height();
  std::uint64_t stop_height = current_height;
  if (clip_pruned) {
    const std::uint32_t seed = m_db->get_blockchain_pruning_seed();
    if (tools::get_next_unpruned_block_height(start_height, current_height, seed) > start_height) {
      MDEBUG("We only have a pruned version of the common ancestor");
      return false;
    }
    // The list ends where the next pruned stretch begins, so it offers only blocks this node holds
    // unpruned.
    stop_height = tools::get_next_pruned_block_height(start_height, current_height, seed);
  }

  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(stop_height - start_height, max_supplement_hashes));
  hashes.reserve(hashes.size() + wanted);
  if (weights) weights->reserve(weights->size() + wanted);
  std::size_t taken = 0;
  // With start 5000 and stop 20000, this lists heights 5000 to 14999.
  for (std::uint64_t h = start_height; h < stop_height && taken < max_supplement_hashes; ++h, ++taken) {
    hashes.push_back(m_db->get_block_hash_from_height(h));
    if (weights) weights->push_back(m_db->get_block_weight(h));
  }
  return true;
}

bool Blockchain::find_blockchain_supplement(const std::uint64_t req_start_block,
                                            const std::list<crypto::hash>& qblock_ids, block_batch& blocks,
                                            std::uint64_t& total_height, std::uint64_t& start_height, bool pruned,
                                            bool get_miner_tx_hash, std::size_t max_block_count,
                                            std::size_t max_tx_count, batch_output_indices* output_indices) const {
  MTRACE("Blockchain::find_blockchain_supplement");
  // Begun under the lock, the snapshot holds no chain change halfway; the
  // blocks are read in it outside the lock, so that a long batch holds up no
  // other user of the chain.
  std::optional<db_rtxn_guard> rtxn_guard;
  {
    tools::lock_guard lock(m_chain_lock);
    // The optional lets the transaction begin inside this scope and live until the function
    // returns; a plain local guard would end together with the lock.
    rtxn_guard.emplace(m_db.get());
  }
  return find_blockchain_supplement_unlocked(req_start_block, qblock_ids, blocks, total_height, start_height, pruned,
                                             get_miner_tx_hash, max_block_count, max_tx_count, output_indices);
}

bool Blockchain::find_blockchain_supplement_unlocked(const std::uint64_t req_start_block,
                                                     const std::list<crypto::hash>& qblock_ids, block_batch& blocks,
                                                     std::uint64_t& total_height, std::uint64_t& start_height,
                                                     bool pruned, bool get_miner_tx_hash, std::size_t max_block_count,
                                                     std::size_t max_tx_count,
                                                     batch_output_indices* output_indices) const {
  // Nothing here may take the lock: a map resize holds it while it waits for
  // every open read to end.
  db_rtxn_guard rtxn_guard(m_db.get());
  // Zero means no height was asked for, and the split point decides; any other value overrides the
  // ids, which are then not looked at.
  if (req_start_block > 0) {
    if (req_start_block >= m_db->height()) return false;
    start_height = req_start_block;
  } else if (!find_split_point_unlocked(qblock_ids, start_height)) {
    return false;
  }
  // Read in the same snapshot as the start height, which is therefore below it, so the subtraction
  // that follows cannot wrap.
  total_height = m_db->height();
  const std::uint64_t reserve =
      std::min<std::uint64_t>({max_block_count, max_supplement_hashes, total_height - start_height});
  blocks.reserve(blocks.size() + static_cast<std::size_t>(reserve));
  // Entries from here on belong to this call; earlier ones are the caller's and are left alone by
  // the reset and the hash check.
  const std::size_t first = blocks.size();
  try {
    if (!m_db->get_blocks_from(start_height, min_batch_blocks, max_block_count, max_tx_count, batch_byte_budget, blocks,
                               pruned, true, get_miner_tx_hash)) {
      MERROR("Error getting blocks");
      return false;
    }
  } catch (const DB_ERROR&) {
    // The bulk read names no height: a block it could not parse is found, and named, by the checked read.
    blocks.resize(first);
    for (std::uint64_t h = start_height; h < total_height && h - start_height < max_block_count; ++h) {
      blobdata blob;
      (void)m_db->get_checked_block_from_height(h, blob);
    }
    // Reached when none of the checked reads threw: the bulk read's own error then goes on to the
    // caller.
    throw;
  }
  // Served as read: each blob must still hash to its stored id (a damaged one throws).
  for (std::size_t i = first; i < blocks.size(); ++i) {
    // With first 2 and start_height 100, entry 2 is height 100 and entry 5 is height 103.
    const std::uint64_t h = start_height + (i - first);
    (void)BlockchainDB::checked_block(blocks[i].first.first, m_db->get_block_hash_from_height(h), h);
  }
  // In the same snapshot: once it ends, these blocks may be gone from the chain.
  return output_indices == nullptr || read_batch_output_indices(blocks, first, *output_indices);
}

// A count reaching past the tip is cut, not refused: at height 100, start 95 with count 10 gives
// the five blocks 95 to 99. Only a start at or above the height fails.
bool Blockchain::get_blocks(std::uint64_t start_offset, std::size_t count,
                            std::vector<std::pair<blobdata, block>>& blocks) const {
  MTRACE("Blockchain::get_blocks");
  tools::lock_guard lock(m_chain_lock);
  const std::uint64_t height = m_db->height();
  if (start_offset >= height) return false;
  blocks.reserve(blocks.size() + static_cast<std::size_t>(height - start_offset));
  for (std::uint64_t h = start_offset; h < start_offset + count && h < height; ++h) {
    blobdata blob;
    block b = m_db->get_checked_block_from_height(h, blob);
    blocks.emplace_back(std::move(blob), std::move(b));
  }
  return true;
}

bool Blockchain::get_blocks(std::uint64_t start_offset, std::size_t count,
                            std::vector<std::pair<blobdata, block>>& blocks, std::vector<blobdata>& txs) const {
  MTRACE("Blockchain::get_blocks");
  tools::lock_guard lock(m_chain_lock);
  if (start_offset >= m_db->height()) return false;
  if (!get_blocks(start_offset, count, blocks)) return false;
  for (const auto& entry : blocks) {
    std::vector<crypto::hash> missed;
    (void)get_transactions_blobs(entry.second.tx_hashes, txs, missed);  // missed tells
    // A block on the main chain must have its transactions in the store, so a single miss fails
    // the whole call; what was gathered until then stays in the output vectors.
    if (!missed.empty()) {
      MERROR("has missed transactions in own block in main blockchain");
      return false;
    }
  }
  return true;
}

}  // namespace cryptonote
