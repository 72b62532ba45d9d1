// The chain manager's entry point for one block: to the main chain when it
// extends the tip, else to the alternative-chain path.

#include <exception>
#include <mutex>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Blocks up to this store height may still go to the alternative path on a
// chain with the drav branch enabled.
constexpr std::uint64_t legacy_alt_height = 10000;

}  // namespace

bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc) {
  pool_supplement supplement;
  return add_new_block(bl, bvc, supplement);
}

bool Blockchain::add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra_block_txs) {
  try {
    MTRACE("Blockchain::add_new_block");
    const crypto::hash id = get_block_hash(bl);
    std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
    tools::lock_guard chain_lock(m_chain_lock);
    db_rtxn_guard rtxn_guard(m_db.get());

    if (have_block(id)) {
      MTRACE("block with id = " << id << " already exists");
      bvc.m_already_exists = true;
      return false;
    }
    // An earlier block of this drav sync batch failed: the batch is lost.
    if (m_drav.batch_active && !m_batch_ok) return false;

    if (bl.prev_id == get_tail_id()) {
      rtxn_guard.stop();
      const bool added = handle_block_to_main_chain(bl, id, bvc, extra_block_txs);
      if (!added && m_drav.batch_active) m_batch_ok = false;
      return added;
    }

    bvc.m_added_to_main_chain = false;
    // These networks take blocks only as members of verified rounds on the tip.
    if (m_nettype == MAINNET || m_nettype == FAKECHAIN) {
      bvc.m_verification_failed = true;
      return false;
    }
    rtxn_guard.stop();
    if (!m_drav_rules.branch_enabled || m_drav.batch_active ||
        (bl.major_version <= 16 && m_db->height() <= legacy_alt_height)) {
      const bool handled = handle_alternative_block(bl, id, bvc, extra_block_txs);
      if (m_drav.batch_active && (!handled || bvc.m_verification_failed)) m_batch_ok = false;
      return handled;
    }
    bvc.m_verification_failed = true;
    return false;
  } catch (const std::exception& e) {
    // Both locks are released by now.
    if (m_drav.batch_active) m_batch_ok = false;
    MERROR("Exception at [add_new_block], what=" << e.what());
    bvc.m_verification_failed = true;
    return false;
  }
}

}  // namespace cryptonote
