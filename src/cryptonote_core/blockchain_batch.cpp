// The store batch of one chain change, given up with the state derived from
// it when the change does not finish.

#include <cstdint>
#include <exception>

#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

bool Blockchain::batch_guard::start(std::uint64_t blocks, std::uint64_t bytes) {
  if (m_open) return false;
  const guard lock(m_chain);
  m_blocks_since_sync = m_chain.m_blocks_since_sync;
  m_batch_ok = m_chain.m_batch_ok;
  m_open = m_chain.m_db->batch_start(blocks, bytes);
  return m_open;
}

void Blockchain::batch_guard::commit() {
  if (!m_open) return;
  m_chain.m_db->batch_stop();
  m_open = false;
}

void Blockchain::batch_guard::abort() {
  if (!m_open) return;
  m_open = false;
  m_chain.m_db->batch_abort();
}

Blockchain::batch_guard::~batch_guard() {
  if (!m_open) return;
  try {
    abort();
    if (m_restore & chain_state) {
      m_chain.m_blocks_since_sync = m_blocks_since_sync;
      m_chain.m_batch_ok = m_batch_ok;
      // The tracker followed every write; after the abort it follows the store again.
      m_chain.rescan_drav_tip();
    }
    if (m_restore & pool) m_chain.m_tx_pool.on_blockchain_dec(m_chain.m_db->height(), m_chain.m_db->top_block_hash());
  } catch (const std::exception& e) {
    MERROR("Failed to give up the batch of " << m_what << ": " << e.what());
  }
}

}  // namespace cryptonote
