// Blocks from outside through the core: sync batches, single announced
// blocks, blocks found by the miner or submitted over RPC, the size bound on
// block blobs and the sync span size.

#include <atomic>
#include <exception>
#include <stdexcept>
#include <vector>

#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

// Smallest power of two at or above the epoch setting; 2048 when unset.
std::size_t sync_span_cap() {
  static const std::size_t cap = [] {
    const int setting = rx_seedhash_epoch_blocks_setting();
    if (setting <= 0) return std::size_t{2048};
    std::size_t p = 1;
    while (p < static_cast<std::size_t>(setting)) p <<= 1;
    return p;
  }();
  return cap;
}

std::atomic<bool> sync_clamp_reported{false};

}  // namespace

bool core::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                          std::vector<block>& blocks) NO_THREAD_SAFETY_ANALYSIS {
  m_incoming_tx_lock.lock();
  try {
    if (m_blockchain.prepare_handle_incoming_blocks(blocks_entry, blocks)) return true;
  } catch (const std::exception& e) {
    MERROR("Failed prepare handle incoming blocks: " << e.what());
  } catch (...) {
    MERROR("Failed prepare handling incoming blocks");
  }
  // Whatever the chain manager opened before failing is closed again, so the
  // caller never has a batch to clean up after a false prepare.
  try {
    // A false close only repeats the failure of the prepare.
    (void)m_blockchain.cleanup_handle_incoming_blocks(false);
  } catch (const std::exception& e) {
    MERROR("Failed to clean up after a failed prepare of incoming blocks: " << e.what());
  } catch (...) {
    MERROR("Failed to clean up after a failed prepare of incoming blocks");
  }
  m_incoming_tx_lock.unlock();
  return false;
}

bool core::cleanup_handle_incoming_blocks(bool force_sync) NO_THREAD_SAFETY_ANALYSIS {
  bool ok = false;
  try {
    ok = m_blockchain.cleanup_handle_incoming_blocks(force_sync);
  } catch (...) {
    ok = false;
  }
  m_incoming_tx_lock.unlock();
  return ok;
}

bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                 pool_supplement& extra_block_txs, bool update_miner_blocktemplate) {
  bvc = block_verification_context{};
  try {
    if (!check_incoming_block_size(block_blob)) {
      bvc.m_verification_failed = true;
      return false;
    }
    block parsed;
    if (b == nullptr) {
      if (!parse_and_validate_block_from_blob(block_blob, parsed)) {
        MINFO("Failed to parse and validate new block");
        bvc.m_verification_failed = true;
        return false;
      }
      b = &parsed;
    }
    // The block's fate is in bvc; the result says only that it got this far.
    (void)m_blockchain.add_new_block(*b, bvc, extra_block_txs);
    if (update_miner_blocktemplate && bvc.m_added_to_main_chain) m_miner.on_block_chain_update();
    return true;
  } catch (const std::exception& e) {
    MERROR("Exception at [core::handle_incoming_block()], what=" << e.what());
  } catch (...) {
    MERROR("Exception at [core::handle_incoming_block()], generic exception \"...\"");
  }
  return false;
}

bool core::handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                 bool update_miner_blocktemplate) {
  pool_supplement supplement;
  return handle_incoming_block(block_blob, b, bvc, supplement, update_miner_blocktemplate);
}

bool core::handle_single_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                        pool_supplement& extra_block_txs, bool update_miner_blocktemplate) {
  std::uint64_t estimate = block_blob.size();
  for (const auto& entry : extra_block_txs.txs_by_id) estimate += entry.second.second.size();

  tools::lock_guard lock(m_incoming_tx_lock);
  bool result = false;
  try {
    // It always opens the batch (or throws); the close below tells success.
    (void)m_blockchain.prepare_handle_incoming_block_no_preprocess(estimate);
    result = handle_incoming_block(block_blob, b, bvc, extra_block_txs, update_miner_blocktemplate);
  } catch (...) {
    try {
      // The exception is the caller's answer; the close is best effort.
      (void)m_blockchain.cleanup_handle_incoming_blocks(false);
    } catch (...) {
    }
    throw;
  }
  if (!m_blockchain.cleanup_handle_incoming_blocks(false)) {
    // The block is not safely stored, whatever the chain manager said.
    bvc.m_added_to_main_chain = false;
    bvc.m_verification_failed = true;
    result = false;
  }
  return result;
}

bool core::check_incoming_block_size(const blobdata& block_blob) const {
  const std::uint64_t limit = m_blockchain.get_current_cumulative_block_weight_limit() + 100;
  if (block_blob.size() > limit) {
    MINFO("WRONG BLOCK BLOB, sanity check failed on size " << block_blob.size() << ", rejected");
    return false;
  }
  return true;
}

std::size_t core::get_block_sync_size(std::uint64_t height) const {
  // Read per call: a value fixed at a first call made before init would keep
  // the undefined network's 0 for good.
  const std::uint64_t switch_height = m_network_type == MAINNET ? 1220516 : m_network_type == TESTNET ? 801219 : 0;
  std::size_t result = m_block_sync_size;
  if (result == 0) result = height < switch_height ? 100 : 20;
  const std::size_t cap = sync_span_cap();
  if (cap < result) {
    result = cap;
    if (!sync_clamp_reported.exchange(true)) MWARNING("Clamping block sync size to " << cap);
  }
  return result;
}

block_complete_entry get_block_complete_entry(block& b, tx_memory_pool& pool) {
  block_complete_entry entry;
  entry.block = block_to_blob(b);
  for (const crypto::hash& id : b.tx_hashes) {
    blobdata blob;
    if (!pool.get_transaction(id, blob, relay_category::all)) {
      MERROR("Transaction not found in pool");
      throw std::runtime_error("Transaction not found in pool");
    }
    entry.txs.push_back(tx_blob_entry{std::move(blob), crypto::null_hash});
  }
  return entry;
}

void core::pause_mine() { m_miner.pause(); }

void core::resume_mine() { m_miner.resume(); }

bool core::handle_block_found(block& b, block_verification_context& bvc) {
  bvc = block_verification_context{};
  m_miner.pause();
  std::vector<block_complete_entry> entries;
  try {
    entries.push_back(get_block_complete_entry(b, m_tx_pool));
  } catch (const std::exception&) {
    m_miner.resume();
    return false;
  }
  std::vector<block> parsed;
  if (!prepare_handle_incoming_blocks(entries, parsed)) {
    MERROR("Block found, but failed to prepare to add");
    m_miner.resume();
    return false;
  }
  // A throw here would leave the batch open and the incoming lock held.
  try {
    (void)m_blockchain.add_new_block(b, bvc);  // the verdict is in bvc
  } catch (const std::exception& e) {
    MERROR("Exception while adding a found block: " << e.what());
    bvc.m_verification_failed = true;
  }
  if (!cleanup_handle_incoming_blocks(true)) {
    bvc.m_added_to_main_chain = false;
    bvc.m_verification_failed = true;
  }
  m_miner.on_block_chain_update();
  m_miner.resume();

  if (bvc.m_verification_failed) {
    MERROR("mined block failed verification");
    return false;
  }
  if (!bvc.m_added_to_main_chain) return true;

  NOTIFY_NEW_FLUFFY_BLOCK::request arg{};
  arg.current_blockchain_height = m_blockchain.get_current_blockchain_height();
  cryptonote_connection_context exclude_context{};
  std::size_t missed = 0;
  for (const crypto::hash& id : b.tx_hashes)
    if (!m_blockchain.have_tx(id)) ++missed;
  if (missed > 0) {
    const crypto::hash id = get_block_hash(b);
    if (m_blockchain.get_block_id_by_height(get_block_height(b)) != id) {
      MINFO("Block found but, seems that reorganize just happened after that, do not relay this block");
      return true;
    }
    MERROR("can't find some transactions in found block:" << id << " b.tx_hashes.size()=" << b.tx_hashes.size()
                                                          << ", missed_txs.size()" << missed);
    return false;
  }
  arg.b.block = block_to_blob(b);
  m_protocol->relay_block(arg, exclude_context);
  return true;
}

}  // namespace cryptonote
