// Start-up of the chain manager over an open store, the genesis reset, and
// the operations that need the pool lock besides the chain lock.

#include <cstdint>
#include <exception>
#include <string>
#include <ctime>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "crypto/rx-slow-hash.h"
#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Stands in for the top block's time when it carries none.
constexpr std::int64_t fallback_block_time = 1397818133;

std::string age_text(std::int64_t seconds) {
  std::ostringstream out;
  out << 'd' << seconds / 86400 << ".h" << (seconds % 86400) / 3600 << ".m" << (seconds % 3600) / 60 << ".s"
      << seconds % 60;
  return out.str();
}

// How many of the top blocks a start reads back and checks before it serves.
constexpr std::uint64_t checked_top_blocks = 6;

bool make_genesis_block(block& bl, network_type nettype) {
  const network_config& config = get_config(nettype);
  return generate_genesis_block(bl, config.genesis_tx, config.genesis_nonce);
}

}  // namespace

bool Blockchain::init(std::unique_ptr<BlockchainDB> db, const network_type nettype, bool offline,
                      const cryptonote::test_options* test_opts, difficulty_type fixed_difficulty,
                      const GetCheckpointsCallback&) {
  MTRACE("Blockchain::init");
  m_init_failure.clear();
  if (nettype == FAKECHAIN && test_opts == nullptr) return refuse_init("fake chain network type used without options");

  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);

  // A damaged block read on the way (the fork tracker reads its window) stops the start just the same.
  // The top blocks' spent key images are checked too: one lost from its table would let the same
  // output be spent again.
  try {
    if (!apply_init_settings(std::move(db), nettype, offline, test_opts, fixed_difficulty)) return false;
    db_rtxn_guard rtxn_guard(m_db.get());
    const std::uint64_t height = m_db->height();
    for (std::uint64_t h = height > checked_top_blocks ? height - checked_top_blocks : 0; h < height; ++h)
      m_db->check_spent_key_images(m_db->get_block_from_height(h), h);
  } catch (const DB_DAMAGED& e) {
    m_init_failure = std::string("Refusing to start on a damaged blockchain store: ") + e.what();
    MERROR(m_init_failure);
    return false;
  }

  if (m_db->height() == 0 && !store_genesis_block()) return false;

  if (m_nettype == TESTNET || m_nettype == STAGENET) m_db->fixup();

  {
    db_rtxn_guard rtxn_guard(m_db.get());
    const std::uint64_t top_time = m_db->get_top_block_timestamp();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t age = now - (top_time ? static_cast<std::int64_t>(top_time) : fallback_block_time);
    start_background_thread();
    MINFO("Blockchain initialized. last block: " << m_db->height() - 1 << ", " << age_text(age)
                                                 << " time ago, current difficulty: "
                                                 << get_difficulty_for_next_block());
    rtxn_guard.stop();
  }

  if (repair_top_version() > 0) m_tx_pool.on_blockchain_dec(m_db->height(), m_db->top_block_hash());

  if (test_opts && test_opts->long_term_weight_window) {
    m_long_term_weight_window = test_opts->long_term_weight_window;
    m_long_term_median_cache = tesso::misc_utils::rolling_median_t<std::uint64_t>(m_long_term_weight_window);
  }

  {
    const std::pair<bool, std::uint64_t> drift = check_difficulty_checkpoints();
    if (!drift.first) {
      MERROR("Difficulty drift detected!");
      recalculate_difficulties(drift.second);
    }
  }

  if (m_db->is_read_only()) {
    db_rtxn_guard rtxn_guard(m_db.get());
    update_next_cumulative_weight_limit();
  } else {
    try {
      db_wtxn_guard wtxn_guard(m_db.get());
      update_next_cumulative_weight_limit();
      wtxn_guard.stop();
    } catch (const std::exception& e) {
      return refuse_init(std::string("The chain's block weight limit could not be stored: ") + e.what());
    }
  }

  if (m_hardfork->get_current_version() >= 12) {
    const crypto::hash seed = get_block_id_by_height(rx_seedheight(m_db->height()));
    if (seed != crypto::null_hash) rx_set_main_seedhash(seed.data, std::thread::hardware_concurrency());
  }
  return true;
}

// A new store's first block, committed here so that a store that cannot keep
// it (a full disk, say) refuses the start instead of serving an empty chain.
bool Blockchain::store_genesis_block() {
  MINFO("Blockchain not loaded, generating genesis block.");
  block bl;
  if (!make_genesis_block(bl, m_nettype)) return refuse_init("Failed to add genesis block to blockchain");
  block_verification_context bvc{};
  try {
    db_wtxn_guard wtxn_guard(m_db.get());
    (void)add_new_block(bl, bvc);  // the verdict is in bvc
    wtxn_guard.stop();
  } catch (const std::exception& e) {
    return refuse_init(std::string("The genesis block could not be stored: ") + e.what());
  }
  if (bvc.m_verification_failed || m_db->height() == 0) return refuse_init("Failed to add genesis block to blockchain");
  return true;
}

bool Blockchain::init(std::unique_ptr<BlockchainDB> db, HardFork*& hf, const network_type nettype, bool offline) {
  // The chain takes over a tracker handed in, and lends its own otherwise.
  if (hf != nullptr && hf != m_hardfork.get()) m_hardfork.reset(hf);
  const bool res = init(std::move(db), nettype, offline, nullptr, 0, nullptr);
  if (hf == nullptr) hf = m_hardfork.get();
  return res;
}

bool Blockchain::reset_and_set_genesis_block(const block& b) {
  MTRACE("Blockchain::reset_and_set_genesis_block");
  tools::lock_guard lock(m_chain_lock);
  m_difficulty_window_stale = true;
  m_difficulty_window_height = 0;
  invalidate_block_template_cache();
  m_db->reset();
  m_db->drop_alt_blocks();
  m_hardfork->init();

  db_wtxn_guard wtxn_guard(m_db.get());
  block_verification_context bvc{};
  pool_supplement supplement;
  (void)add_new_block(b, bvc, supplement);  // the verdict is in bvc
  update_next_cumulative_weight_limit();
  wtxn_guard.stop();
  return bvc.m_added_to_main_chain && !bvc.m_verification_failed;
}

bool Blockchain::prune_blockchain(std::uint32_t pruning_seed) {
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  return m_db->prune_blockchain(pruning_seed);
}

bool Blockchain::update_blockchain_pruning() {
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  return m_db->update_pruning();
}

bool Blockchain::check_blockchain_pruning() {
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  tools::lock_guard chain_lock(m_chain_lock);
  return m_db->check_pruning();
}

bool Blockchain::flush_txes_from_pool(const std::vector<crypto::hash>& txids) {
  std::lock_guard<tx_memory_pool> pool_lock(m_tx_pool);
  bool res = true;
  for (const crypto::hash& txid : txids) {
    MINFO("Removing txid " << txid << " from the pool");
    if (!m_tx_pool.have_tx(txid, relay_category::all)) continue;
    transaction tx;
    blobdata blob;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
    // Taken by a decision, for no block; known before the take's commit.
    m_db->writer_dropped(txid);
    if (!m_tx_pool.take_tx(txid, tx, blob, weight, fee, relayed, do_not_relay, double_spend_seen, pruned)) {
      MERROR("Failed to remove txid " << txid << " from the pool");
      res = false;
    }
  }
  return res;
}

}  // namespace cryptonote
