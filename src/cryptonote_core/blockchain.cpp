// The chain manager's own state: construction, shutdown, storing, the user
// options, the lock and the notifiers.

#include "cryptonote_core/blockchain.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

// Keeps the background thread's run loop alive while no job is queued.
struct Blockchain::background_work_guard {
  // While this guard exists run() waits for work; once it is destroyed, run() returns as soon as
  // the queue is empty.
  explicit background_work_guard(boost::asio::io_context& service) : guard(service.get_executor()) {}
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard;
};

// Creates the job service but no thread, and no store yet: apply_init_settings supplies m_db and
// m_hardfork. Jobs posted before start_background_thread wait in the queue.
Blockchain::Blockchain(tx_memory_pool& tx_pool)
    : m_tx_pool(tx_pool), m_background_service(std::make_unique<boost::asio::io_context>()) {
  MTRACE("Blockchain::Blockchain");
}

Blockchain::~Blockchain() {
  try {
    deinit();
  } catch (...) {
    // A destructor must not throw; deinit already logged what went wrong.
  }
}

// Shuts down in a fixed order: the failure handler, the background thread, then the store. A
// second call, such as the destructor's after an explicit one, finds no threads and a null m_db
// and returns true. False means that closing threw; the store object is released all the same.
bool Blockchain::deinit() {
  MTRACE("Blockchain::deinit");
  MTRACE("Stopping blockchain read/write activity");
  // Cleared first, so a queued store that fails during the shutdown no longer calls the handler.
  set_store_failure_handler(nullptr);

  // Dropping the guard and then joining lets jobs already queued finish. They use m_db, so the
  // join has to come before the store is closed and reset.
  m_background_work_guard.reset();
  for (std::thread& t : m_background_threads)
    if (t.joinable()) t.join();
  m_background_threads.clear();
  m_background_service->stop();

  tools::lock_guard lock(m_chain_lock);
  bool closed = true;
  if (m_db) {
    try {
      m_db->close();
      MTRACE("Local blockchain read/write activity stopped successfully");
    } catch (const std::exception& e) {
      MERROR("Error closing blockchain db: " << e.what());
      closed = false;
    } catch (...) {
      MERROR("There was an issue closing/storing the blockchain, shutting down now to prevent issues!");
      closed = false;
    }
  }

  // The store's close ended a sync batch left open.
  m_sync_batch.release();
  // The fork object was built on *m_db, so it goes before the store does.
  m_hardfork.reset();
  m_db.reset();
  return closed;
}

// Pops blocks from the top until one carries the version its height calls for, and returns how
// many went. It stops at the first block that agrees and does not look below it. If heights 98 to
// 100 have a wrong version and 97 a right one, three blocks are popped.
std::uint64_t Blockchain::repair_top_version() {
  if (m_db->is_read_only()) return 0;
  std::uint64_t popped = 0;
  // The genesis block stays whatever its version.
  while (m_db->height() > 1) {
    std::uint64_t top_height = 0;
    const crypto::hash top_id = m_db->top_block_hash(&top_height);
    const block top = m_db->get_top_block();
    const std::uint8_t ideal = m_hardfork->get_ideal_version(top_height);
    // An ideal version of 0 or 1 also ends the loop, whatever version the block has.
    if (ideal <= 1 || ideal == top.major_version) break;
    if (popped == 0)
      MGINFO("Current top block " << top_id << " at height " << top_height << " has version " << int(top.major_version)
                                  << " which disagrees with the ideal version " << int(ideal));
    if (popped % 100 == 0) MGINFO("Popping blocks... " << top_height);
    // The store pops inside a write transaction of its own.
    block removed;
    std::vector<transaction> removed_txs;
    m_db->pop_block(removed, removed_txs);
    ++popped;
  }
  if (popped > 0) {
    std::uint64_t top_height = 0;
    const crypto::hash top_id = m_db->top_block_hash(&top_height);
    MGINFO("Initial popping done, top block: " << top_id << ", top height: " << top_height
                                               << ", block version: " << int(m_db->get_top_block().major_version));
    // The cached difficulty window and the fork state were derived from blocks that are now gone,
    // so both must be rebuilt from the new height.
    m_difficulty_window_height = 0;
    m_difficulty_window_stale = true;
    m_hardfork->reorganize_from_chain_height(m_db->height());
  }
  return popped;
}

void Blockchain::start_background_thread() {
  // A service that was stopped or ran out of work makes run() return at once until it is
  // restarted. The guard must also exist before the thread starts, or run() could find an empty
  // queue and end.
  m_background_service->restart();
  m_background_work_guard = std::make_unique<background_work_guard>(*m_background_service);
  m_background_threads.emplace_back([this] { m_background_service->run(); });
}

void Blockchain::post_background_store() {
  // The job captures this, which stays valid because deinit joins the thread before the object
  // goes away. An exception that left the job would escape run() and end the process.
  boost::asio::post(*m_background_service, [this] {
    try {
      store_blockchain();
    } catch (...) {
      // store_blockchain logged it; the thread stays for the next job.
    }
  });
}

// Logs the reason, keeps it in m_init_failure and returns false, so a check can refuse and return
// in one statement.
bool Blockchain::refuse_init(const std::string& why) {
  MERROR(why);
  m_init_failure = why;
  return false;
}

// Checks the store and the test options, sets the network and rule flags, then builds the fork
// schedule and hands it to the store. Nothing here takes m_chain_lock.
bool Blockchain::apply_init_settings(std::unique_ptr<BlockchainDB> db, const network_type nettype, bool offline,
                                     const cryptonote::test_options* test_opts, difficulty_type fixed_difficulty) {
  if (db == nullptr) return refuse_init("Attempted to init Blockchain with null DB");
  if (!db->is_open()) return refuse_init("Attempted to init Blockchain with unopened DB");
  // Owned from here on: a refusal further down leaves the open store in m_db until deinit closes
  // it.
  m_db = std::move(db);

  // Null for any other kind of store, which the checks below refuse for test modes 1 to 3 and for
  // mainnet without test options.
  BlockchainLMDB* const lmdb = dynamic_cast<BlockchainLMDB*>(m_db.get());
  network_type net = nettype;
  const std::uint32_t mode = test_opts ? test_opts->drav_test_mode : 0;
  if (test_opts) {
    if (mode > 3) return refuse_init("Unknown DRAV test mode " + std::to_string(mode));
    if (mode != 0) {
      if (nettype != FAKECHAIN || lmdb == nullptr) return refuse_init("DRAV staking tests require FAKECHAIN with LMDB");
      if (mode == 1 && !offline) return refuse_init("Custom DRAV staking fixtures require offline mode");
    }
    // Mode 2 brings its own schedule and must come without a table; the other modes need one. Mode
    // 2 with a table and mode 1 without one are both refused.
    if ((mode == 2) == (test_opts->hard_fork_table != nullptr))
      return refuse_init("Network regtest uses the fixed DRAV fork schedule");
    // Test options turn the network into FAKECHAIN whatever nettype was, which matters for mode 0,
    // where nettype is not checked.
    net = FAKECHAIN;
  } else if (net == MAINNET && lmdb == nullptr) {
    return refuse_init("DRAV mainnet requires an LMDB policy store");
  }

  // Mode 0 turns on the emission schedule alone, mode 1 the branch alone, mode 2 branch and
  // policy, mode 3 all three. Without test options mainnet has all three and the other networks
  // none.
  bool branch = false, policy = false, emission_schedule = false;
  if (test_opts) {
    branch = mode != 0;
    policy = mode >= 2;
    emission_schedule = mode == 0 || mode == 3;
  } else if (net == MAINNET) {
    branch = policy = emission_schedule = true;
  }
  m_nettype = net;
  m_offline = offline;
  m_fixed_difficulty = fixed_difficulty;
  m_drav_rules.branch_enabled = branch;
  m_drav_rules.policy_active = policy;
  if (lmdb) lmdb->set_native_features(emission_schedule);

  if (m_hardfork == nullptr) {
    const std::uint64_t version_1_till = net == MAINNET   ? mainnet_hard_fork_version_1_till
                                         : net == TESTNET ? testnet_hard_fork_version_1_till
                                                          : 0;
    m_hardfork = std::make_unique<HardFork>(*m_db, 1, version_1_till, 31557600, 15778800, 10080, 80);
  }
  if (test_opts && mode == 2) {
    // Arguments are version, height, threshold and time: version 1 from height 0, 16 from height 1
    // and 17 from height 10000.
    m_hardfork->add_fork(1, 0, 0, 1);
    m_hardfork->add_fork(16, 1, 0, 2);
    m_hardfork->add_fork(17, 10000, 0, 3);
  } else if (net == FAKECHAIN) {
    const std::pair<std::uint8_t, std::uint64_t>* table = test_opts->hard_fork_table;
    // An entry with version 0 ends the table. Times are made up from the position, 1, 2, 3 and so
    // on, so they rise with the entries.
    for (std::size_t n = 0; table[n].first != 0; ++n)
      m_hardfork->add_fork(table[n].first, table[n].second, 0, static_cast<std::time_t>(n + 1));
  } else {
    const fork_entry* table = net == MAINNET   ? mainnet_hard_forks
                              : net == TESTNET ? testnet_hard_forks
                                               : stagenet_hard_forks;
    const std::size_t count = net == MAINNET   ? num_mainnet_hard_forks
                              : net == TESTNET ? num_testnet_hard_forks
                                               : num_stagenet_hard_forks;
    for (std::size_t n = 0; n < count; ++n)
      m_hardfork->add_fork(table[n].version, table[n].height, table[n].threshold, table[n].time);
  }
  // Runs after the last add_fork, once the schedule is complete. The store then gets a plain
  // pointer, while m_hardfork keeps ownership.
  m_hardfork->init();
  m_db->set_hard_fork(m_hardfork.get());

  return true;
}

bool Blockchain::store_blockchain() {
  MTRACE("Blockchain::store_blockchain");
  // Uses the store's own lock rather than m_chain_lock, and dereferences m_db outside the try, so
  // a store must be set.
  tools::lock_guard lock(m_db->m_store_lock);
  const auto start = std::chrono::steady_clock::now();
  try {
    m_db->sync();
  } catch (const std::exception& e) {
    MERROR("Error syncing blockchain db: " << e.what() << "-- shutting down now to prevent issues!");
    // Runs the handler while m_store_lock is still held; the rethrow then tells the caller that
    // the data was not synced.
    stop_for_store_failure();
    throw;
  } catch (...) {
    MERROR("There was an issue storing the blockchain, shutting down now to prevent issues!");
    stop_for_store_failure();
    throw;
  }
  if (m_log_timings) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    MINFO("Blockchain stored OK, took: " << ms << " ms");
  }
  return true;
}

void Blockchain::set_store_failure_handler(std::function<void()> handler) {
  tools::lock_guard lock(m_store_failure_handler_mutex);
  m_store_failure_handler = std::move(handler);
}

void Blockchain::stop_for_store_failure() {
  // The exchange lets one caller through, so several failing stores give at most one handler call.
  // The first failure uses up that call even if no handler is set.
  if (m_store_failed.exchange(true)) return;
  tools::lock_guard lock(m_store_failure_handler_mutex);
  if (m_store_failure_handler) m_store_failure_handler();
}

void Blockchain::set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                                  blockchain_db_sync_mode sync_mode, bool fast_sync) {
  tools::lock_guard lock(m_chain_lock);
  if (sync_mode == db_defaultsync) {
    // Remembers that the user left the choice open, which is what allows safesyncmode to change
    // the mode later.
    m_sync.mode_is_default = true;
    sync_mode = db_async;
  }
  m_sync.mode = sync_mode;
  m_sync.fast_sync = fast_sync;
  m_sync.counts_blocks = sync_on_blocks;
  m_sync.threshold = sync_threshold;
  m_sync.max_batch_threads = maxthreads;
}

void Blockchain::safesyncmode(const bool onoff) {
  tools::lock_guard lock(m_chain_lock);
  // An explicit mode from the user is never overridden.
  if (!m_sync.mode_is_default) return;
  m_db->safesyncmode(onoff);
  // Keeps the recorded mode in step with the store: true records db_nosync, false db_async.
  m_sync.mode = onoff ? db_nosync : db_async;
}

void Blockchain::set_enforce_dns_checkpoints(bool enforce) { m_enforce_dns_checkpoints = enforce; }

void Blockchain::cancel() { m_cancel = true; }

// With unlock, lets a caller hold m_chain_lock across several calls, also through
// std::lock_guard<Blockchain>. The thread that locked must unlock.
void Blockchain::lock() { m_chain_lock.lock(); }

void Blockchain::unlock() { m_chain_lock.unlock(); }

// Needs m_hardfork, so it is valid only between apply_init_settings and deinit; the voting query
// below has the same condition.
HardFork::fork_state Blockchain::get_hard_fork_state() const { return m_hardfork->get_state(); }

bool Blockchain::get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                           std::uint32_t& threshold, std::uint64_t& earliest_height,
                                           std::uint8_t& voting) const {
  return m_hardfork->get_voting_info(version, window, votes, threshold, earliest_height, voting);
}

void Blockchain::flush_invalid_blocks() {
  MTRACE("Blockchain::flush_invalid_blocks");
  tools::lock_guard lock(m_chain_lock);
  // Taken after m_chain_lock, as in add_block_as_invalid. Reversing the order in one place could
  // deadlock the two.
  tools::lock_guard records(m_invalid_blocks_lock);
  m_invalid_blocks.clear();
}

bool Blockchain::add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h) {
  MTRACE("Blockchain::add_block_as_invalid");
  tools::lock_guard lock(m_chain_lock);
  tools::lock_guard records(m_invalid_blocks_lock);
  // The first record of an id stays.
  if (!m_invalid_blocks.emplace(h, bei).second) {
    MERROR("at insertion invalid by tx returned status existed");
    return false;
  }
  MINFO("BLOCK ADDED AS INVALID: " << h << "\n, prev_id=" << bei.block.prev_id
                                   << ", m_invalid_blocks count=" << m_invalid_blocks.size());
  return true;
}

// Wraps the bare block in a record whose other members keep their initial values. It takes no lock
// because the overload it calls does.
bool Blockchain::add_block_as_invalid(const block& bl, const crypto::hash& h) {
  MTRACE("Blockchain::add_block_as_invalid");
  block_extended_info bei;
  bei.block = bl;
  return add_block_as_invalid(bei, h);
}

bool Blockchain::is_within_compiled_block_hash_area(std::uint64_t) const {
  // No compiled block hash list is loaded.
  return false;
}

// Replaces the single pool callback under a mutex of its own, unlike the block and miner
// callbacks, which add up in lists under m_chain_lock.
void Blockchain::set_txpool_notify(TxpoolNotifyCallback&& notify) {
  tools::lock_guard lock(m_txpool_notifier_mutex);
  m_txpool_notifier = std::move(notify);
}

void Blockchain::add_block_notify(BlockNotifyCallback&& notify) {
  tools::lock_guard lock(m_chain_lock);
  m_block_notifiers.push_back(std::move(notify));
}

void Blockchain::add_miner_notify(MinerNotifyCallback&& notify) {
  tools::lock_guard lock(m_chain_lock);
  m_miner_notifiers.push_back(std::move(notify));
}

// Gathers the block template data once and passes the same values to each callback. It takes no
// lock itself, while add_miner_notify changes the list under m_chain_lock, so the caller should
// hold that lock. An exception from a callback passes up and skips the remaining ones.
void Blockchain::send_miner_notifications(std::uint64_t height, const crypto::hash& seed_hash,
                                          const crypto::hash& prev_id, std::uint64_t already_generated_coins) {
  // Without listeners the difficulty and the pool backlog are not computed.
  if (m_miner_notifiers.empty()) return;
  const std::uint8_t major_version = m_hardfork->get_ideal_version(height);
  const difficulty_type difficulty = get_difficulty_for_next_block();
  const std::uint64_t median_weight = m_block_weight_median;
  std::vector<tx_block_template_backlog_entry> backlog;
  m_tx_pool.get_block_template_backlog(backlog, false);
  for (const MinerNotifyCallback& notify : m_miner_notifiers)
    notify(major_version, height, prev_id, seed_hash, difficulty, median_weight, already_generated_coins, backlog);
}

void Blockchain::notify_txpool_event(std::vector<txpool_event>&& event) const {
  // Held during the callback, so set_txpool_notify in another thread waits until a running call
  // ends.
  tools::lock_guard lock(m_txpool_notifier_mutex);
  try {
    // The events are moved out, so the caller's vector must not be relied on afterwards.
    // Exceptions derived from std::exception are logged and dropped; others pass through.
    if (m_txpool_notifier) m_txpool_notifier(std::move(event));
  } catch (const std::exception& e) {
    MDEBUG("During Blockchain::notify_txpool_event(), ignored exception: " << e.what());
  }
}

}  // namespace cryptonote
