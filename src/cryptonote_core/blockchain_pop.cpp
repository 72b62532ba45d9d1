// Removing top blocks: one at a time for the block paths, many at once on
// request, and the tip state rebuilt after the chain changed underneath.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/util.h"
#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Native blocks carry policy state of their own; they stand at version 17 and up.
constexpr std::uint8_t first_native_version = 17;
// From this version on the proof of work needs a RandomX seed.
constexpr std::uint8_t last_version_without_seed = 11;

}  // namespace

block Blockchain::pop_block_from_blockchain() {
  MTRACE("Blockchain::pop_block_from_blockchain");
  // Pool before chain, as every writer takes them: the pop hands its
  // transactions to the pool.
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard lock(m_chain_lock);

  m_difficulty_window_stale = true;
  m_difficulty_window_height = 0;

  if (m_db->height() <= 1) {
    MERROR("Cannot pop the genesis block");
    throw std::runtime_error("Cannot pop the genesis block");
  }

  const std::uint8_t version_before = m_hardfork->get_current_version();
  // Each goes back to the pool in the pop's commit, or is dropped there; told
  // before a pop outside any batch commits itself.
  m_db->writer_moved(m_db->get_top_block().tx_hashes);
  block popped;
  std::vector<transaction> popped_txs;
  m_db->pop_block(popped, popped_txs);

  // The store already undid a native block's fork record; the tracker rereads it.
  const bool native = m_drav_rules.branch_enabled && popped.major_version >= first_native_version;
  if (native)
    m_hardfork->init();
  else
    m_hardfork->on_block_popped(1);

  if (m_branch_replay_active) {
    // The replaying operation refills the pool and moves its tip itself.
    m_batch_pow_hashes.clear();
    m_batch_ring_outputs.clear();
    invalidate_block_template_cache();
    return popped;
  }

  const std::uint8_t version = m_hardfork->get_ideal_version(m_db->height());
  std::size_t pruned = 0;
  // Handed back last first.
  for (std::size_t i = 0; i < popped_txs.size(); ++i) {
    transaction& tx = popped_txs[i];
    const crypto::hash& id = popped.tx_hashes[popped.tx_hashes.size() - 1 - i];
    if (tx.pruned) {
      ++pruned;
      m_db->writer_dropped(id);
      continue;
    }
    if (is_coinbase(tx) || native) {
      m_db->writer_dropped(id);
      continue;
    }
    tx_verification_context tvc{};
    if (m_tx_pool.add_tx(tx, tvc, relay_method::block, true, version, version)) continue;
    MERROR("Error returning transaction to tx_pool");
    m_db->writer_dropped(id);
  }
  if (pruned > 0) MWARNING(pruned << " pruned txes could not be added back to the txpool");

  m_batch_pow_hashes.clear();
  m_batch_ring_outputs.clear();
  std::uint64_t top_height = 0;
  const crypto::hash top_id = get_tail_id(top_height);
  m_tx_pool.on_blockchain_dec(top_height, top_id);
  invalidate_block_template_cache();

  const std::uint8_t version_after = m_hardfork->get_current_version();
  if (version_after != version_before) {
    MINFO("Validating txpool for v" << static_cast<unsigned>(version_after));
    m_tx_pool.validate(version_after);
  }
  return popped;
}

bool Blockchain::pop_blocks(std::uint64_t nblocks) {
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard lock(m_chain_lock);

  // The genesis block stays; an empty store is left to the first pop to refuse.
  const std::uint64_t height = m_db->height();
  if (height > 0 && nblocks > height - 1) nblocks = height - 1;

  // Here only whole HTP rounds may leave the chain.
  if ((m_nettype == MAINNET || m_nettype == FAKECHAIN) && !zeld_htp::can_pop_blocks(*m_db, nblocks)) return false;

  // Not started: a batch of the caller's is running and takes the pops.
  // Given up, the popped transactions the pool took back leave its indices again.
  batch_guard batch(*this, batch_guard::chain_state | batch_guard::pool, "popped blocks");
  (void)batch.start(0, 0);
  std::uint64_t popped = 0;
  try {
    for (; popped < nblocks; ++popped) pop_block_from_blockchain();
  } catch (const std::exception& e) {
    MERROR("Error when popping blocks after processing " << popped << " blocks: " << e.what());
    return false;
  }

  update_next_cumulative_weight_limit();
  batch.commit();

  if (m_hardfork->get_current_version() > last_version_without_seed) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(m_db->height()));
    rx_set_main_seedhash(seed.data, tools::get_max_concurrency());
  }
  return true;
}

void Blockchain::rescan_drav_tip() {
  m_hardfork->init();
  m_difficulty_window_stale = false;
  m_difficulty_window_height = 0;
  invalidate_block_template_cache();

  if (m_db->height() == 0) return;
  {
    db_wtxn_guard guard(m_db.get());
    update_next_cumulative_weight_limit();
    guard.stop();
  }
  if (m_hardfork->get_current_version() > last_version_without_seed) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(m_db->height()));
    rx_set_main_seedhash(seed.data, tools::get_max_concurrency());
  }
}

}  // namespace cryptonote
