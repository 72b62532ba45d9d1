// The store batch of one chain change, given up with the state derived from
// it when the change does not finish.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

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
  m_stop_failed = false;
  m_pool_cookie = m_chain.m_tx_pool.cookie();
  m_open = m_chain.m_db->batch_start(blocks, bytes);
  // Only the batch's owner names the writer: a caller's batch has its own name.
  if (m_open) m_writer.emplace(*m_chain.m_db, m_what);
  return m_open;
}

void Blockchain::batch_guard::commit() {
  if (!m_open) return;
  try {
    m_chain.m_db->batch_stop();
  } catch (...) {
    // The store ends a batch whose commit fails (a full disk): nothing is left
    // to give up, but what the chain derived from the batch is still to undo.
    m_open = false;
    m_stop_failed = true;
    m_writer.reset();
    throw;
  }
  m_open = false;
  m_writer.reset();
}

bool Blockchain::batch_guard::pool_moved() const { return m_chain.m_tx_pool.cookie() != m_pool_cookie; }

void Blockchain::batch_guard::abort() {
  if (!m_open) return;
  m_open = false;
  m_writer.reset();
  m_chain.m_db->batch_abort();
}

Blockchain::batch_guard::~batch_guard() {
  if (!m_open && !m_stop_failed) return;
  const auto line = [this](const char* what) {
    if (m_failure_line != nullptr) return std::string(m_failure_line) + what;
    return "Failed to " + std::string(what) + " after " + m_what;
  };
  const auto step = [&line](const char* what, auto&& run) {
    try {
      run();
    } catch (const std::exception& e) {
      MERROR(line(what) << ": " << e.what());
    } catch (...) {
      MERROR(line(what));
    }
  };
  // Each step runs whatever the one before did: the store is where it is.
  if (m_open) step("give up the batch", [this] { abort(); });
  if (m_restore & chain_state) {
    // The chain lock is recursive: a holder takes it again at no cost.
    const guard lock(m_chain);
    m_chain.m_blocks_since_sync = m_blocks_since_sync;
    m_chain.m_batch_ok = m_batch_ok;
    // The tracker followed every write; after the give-up it follows the store again.
    step("rescan the chain tip", [this] {
      const guard relock(m_chain);
      m_chain.rescan_drav_tip();
    });
  }
  if (m_restore & pool) {
    // Rows the batch moved came back without their entries in the indices.
    if (pool_moved())
      step("reload the pool", [this] {
        if (!m_chain.m_tx_pool.reload()) throw std::runtime_error("its stored rows could not be walked");
      });
    step("tell the pool of the chain's top",
         [this] { m_chain.m_tx_pool.on_blockchain_dec(m_chain.m_db->height(), m_chain.m_db->top_block_hash()); });
  }
}

}  // namespace cryptonote
