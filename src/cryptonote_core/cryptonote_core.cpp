/*
 * Builds the transaction pool, the chain manager, the miner and the protocol link into one object
 * and takes them down again. Pool and chain manager refer to each other, and the miner computes
 * its hashes through the chain manager. Shutdown has two parts: stop halts mining, cancels chain
 * work and ends a running update download, while deinit closes the pool and the chain and gives up
 * the store's file lock.
 */
#include "cryptonote_core/cryptonote_core.h"

#include <exception>
#include <stdexcept>

#include "common/download.h"
#include "common/notify.h"
#include "common/platform/control_signals.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {

namespace {

// The intervals are in microseconds. This factor is 64 bits wide, so products such as 604800 *
// 1000000 for the weekly timer do not overflow an int.
constexpr std::uint64_t seconds_us = 1000000;
constexpr std::uint64_t update_check_interval_us = 12 * 3600 * seconds_us;
constexpr std::uint64_t disk_space_interval_us = 10 * 60 * seconds_us;
constexpr std::uint64_t block_rate_interval_us = 90 * seconds_us;
constexpr std::uint64_t pruning_interval_us = 5 * 3600 * seconds_us;
constexpr std::uint64_t difficulty_recalc_interval_us = 7 * 24 * 3600 * seconds_us;

}  // namespace

// The members are listed in declaration order. The pool and the chain manager
// only keep references to each other while being built, so handing the pool
// the chain manager before it exists is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
core::core(i_cryptonote_protocol* pprotocol)
    : m_keep_downloaded_blocks(true),
      m_drop_download_height(0),
      m_tx_pool(m_blockchain),
      m_blockchain(m_tx_pool),
      m_protocol(nullptr),
      m_incoming_tx_lock(),
      m_miner(this,
              [this](const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int threads,
                     crypto::hash& hash) {
                // Runs only when the miner asks for a hash, not during construction, so it may use
                // m_blockchain freely.
                return get_block_longhash(&m_blockchain, b, hash, height, seed_hash, static_cast<int>(threads));
              }),
      m_data_dir(),
      m_protocol_stub(),
      m_update_check_timer{update_check_interval_us, 0},
      m_disk_space_timer{disk_space_interval_us, 0},
      m_block_rate_timer{block_rate_interval_us, platform::wall_clock_us()},
      m_pruning_timer{pruning_interval_us, 0},
      m_difficulty_recalc_timer{difficulty_recalc_interval_us, platform::wall_clock_us()},
      m_start_banner_shown(false),
      m_target_height(0),
      m_network_type(UNDEFINED),
      m_new_version_available(false),
      m_checkpoints_file(),
      m_block_sync_size(0),
      m_start_time(0),
      m_update_mode(update_mode::disabled),
      m_update_lock(),
      m_update_download(),
      m_update_progress_mark(0),
      m_offline(false),
      m_block_rate_notifier() {
  set_cryptonote_protocol(pprotocol);
}
#pragma GCC diagnostic pop

// The owner calls deinit first; nothing is stopped here.
core::~core() = default;

// A null argument selects the built-in stub, so m_protocol can be used without a check once the
// constructor has run.
void core::set_cryptonote_protocol(i_cryptonote_protocol* pprotocol) {
  m_protocol = pprotocol ? pprotocol : &m_protocol_stub;
}

bool core::is_synchronized() const { return m_protocol->is_synchronized(); }

std::uint64_t core::get_current_blockchain_height() const { return m_blockchain.get_current_blockchain_height(); }

void core::stop() {
  m_miner.stop();
  m_blockchain.cancel();
  std::shared_ptr<tools::download_thread_control> download;
  {
    tools::lock_guard lock(m_update_lock);
    // Taking the handle out under the lock leaves none behind, so a second stop does not cancel
    // the same download again.
    download = std::move(m_update_download);
    m_update_download.reset();
  }
  // Outside the lock: cancelling waits for the download thread, whose
  // completion handler takes m_update_lock.
  if (download) tools::download_cancel(download);
}

bool core::deinit() {
  m_miner.stop();
  m_tx_pool.deinit();
  const bool closed = m_blockchain.deinit();
  // Released last, and also when the chain reports a failed close; the result reflects only that
  // close.
  m_store_file_lock.release();
  return closed;
}

int core::graceful_exit() { return platform::request_graceful_stop(); }

void core::test_drop_download() { m_keep_downloaded_blocks = false; }

void core::test_drop_download_height(std::uint64_t height) { m_drop_download_height = height; }

bool core::get_test_drop_download() const { return m_keep_downloaded_blocks; }

// Zero means no height was set and always gives true. With 100 set, the answer is true up to a
// chain height of 100 and false from 101.
bool core::get_test_drop_download_height() const {
  if (m_drop_download_height == 0) return true;
  return m_drop_download_height >= get_current_blockchain_height();
}

}  // namespace cryptonote
