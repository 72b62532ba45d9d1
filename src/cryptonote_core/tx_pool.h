#pragma once
// The transaction pool: in-memory indices over the pool rows that the chain
// store keeps. Everything here is rebuilt from those rows at start-up.
//
// m_pool_lock (lock() and unlock() from outside) guards every index and
// counter of the pool. It comes before the chain manager's lock: the pool
// takes the chain's lock inside its own to write its rows, and the chain
// takes the pool's first whenever a chain change may touch the pool. A map
// resize may run under it, so a read of the store must not be held across a
// take of it (the rule of resize_held_pool_mutex).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "common/thread_annotations.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/drav_policy_counters.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_core/verification_context.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "tesso/span.h"

namespace cryptonote {

class Blockchain;

// Best first: higher fee per byte, then older, then smaller id (memcmp order).
class txCompare {
 public:
  bool operator()(const std::pair<std::pair<double, std::time_t>, crypto::hash>& a,
                  const std::pair<std::pair<double, std::time_t>, crypto::hash>& b) const;
};

bool tx_sanity_check(const blobdata& tx_blob, std::uint64_t rct_outs_available);
bool tx_sanity_check(const std::set<std::uint64_t>& rct_indices, std::size_t n_indices,
                     std::uint64_t rct_outs_available);

class tx_memory_pool {
 public:
  struct removed_tx_info {
    crypto::hash txid{};
    bool sensitive = false;  // not broadcast-visible when it left
  };

  struct tx_details {
    transaction tx;
    blobdata tx_blob;  // only when asked for
    std::uint64_t blob_size = 0;
    std::uint64_t weight = 0;
    std::uint64_t fee = 0;
    crypto::hash max_used_block_id{};
    std::uint64_t max_used_block_height = 0;
    bool kept_by_block = false;
    std::uint64_t last_failed_height = 0;
    crypto::hash last_failed_id{};
    std::time_t receive_time = 0;
    std::time_t last_relayed_time = 0;
    bool relayed = false;
    bool do_not_relay = false;
    bool double_spend_seen = false;
  };

  // 32-byte transaction hash, then the output index as 8 bytes big-endian;
  // ordered byte-wise.
  using stake_outpoint = drav_staking::stake_outpoint;
  using sorted_tx_container = std::set<std::pair<std::pair<double, std::time_t>, crypto::hash>, txCompare>;

  // Last run and interval, both in microseconds of the wall clock.
  struct interval_timer {
    std::uint64_t last_run_us = 0;
    std::uint64_t interval_us = 0;
  };

  explicit tx_memory_pool(Blockchain& bchs);
  tx_memory_pool(const tx_memory_pool&) = delete;
  tx_memory_pool& operator=(const tx_memory_pool&) = delete;

  // life cycle and locks
  bool init(std::size_t max_txpool_weight = 0, bool mine_stem_txes = false);
  // The indices again from the stored rows, the settings kept: a chain
  // change that moved rows inside its batch and then gave the batch up (or
  // failed to commit it) leaves them behind the rows.
  bool reload();
  bool deinit();
  // For callers outside the pool, the chain manager above all, which holds
  // the lock across its own calls (a sync batch, from prepare to cleanup).
  // The analysis cannot follow a lock across calls, so it is told nothing
  // here; inside the pool every lock is a scoped guard it checks.
  void lock() const NO_THREAD_SAFETY_ANALYSIS;
  void unlock() const NO_THREAD_SAFETY_ANALYSIS;
  bool on_blockchain_inc(std::uint64_t new_block_height, const crypto::hash& top_block_id);
  bool on_blockchain_dec(std::uint64_t new_block_height, const crypto::hash& top_block_id);

  // The input check, key-image registration, fee-index, removal-log and
  // weight helpers below run under the lock their caller holds, and take
  // none: a caller outside the pool (a test writing pool rows) holds it
  // through `guard` first.
  class SCOPED_CAPABILITY guard {
   public:
    explicit guard(const tx_memory_pool& pool) ACQUIRE(pool.m_pool_lock) : m_lock(pool.m_pool_lock) { m_lock.lock(); }
    ~guard() RELEASE() { m_lock.unlock(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

   private:
    resize_held_pool_mutex& m_lock;
  };

  // admission
  bool add_tx(transaction& tx, const crypto::hash& id, const blobdata& blob, std::size_t tx_weight,
              tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
              std::uint8_t nic_verified_hf_version = 0);
  bool add_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed, std::uint8_t version,
              std::uint8_t nic_verified_hf_version = 0);
  bool check_tx_inputs(const std::function<cryptonote::transaction&()>& get_tx, const crypto::hash& txid,
                       std::uint64_t& max_used_block_height, crypto::hash& max_used_block_id,
                       tx_verification_context& tvc, bool kept_by_block = false) const REQUIRES(m_pool_lock);
  bool is_transaction_ready_to_go(txpool_tx_meta_t& txd, const crypto::hash& txid, const blobdata_ref& txblob,
                                  transaction& tx) const REQUIRES(m_pool_lock);
  bool is_transaction_ready_to_go(txpool_tx_meta_t& txd, const crypto::hash& txid, const blobdata& txblob,
                                  transaction& tx) const REQUIRES(m_pool_lock);

  // key images and stake claims
  bool insert_key_images(const transaction_prefix& tx, const crypto::hash& txid, relay_method tx_relay)
      REQUIRES(m_pool_lock);
  bool remove_transaction_keyimages(const transaction_prefix& tx, const crypto::hash& txid);
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im, const crypto::hash& txid) const;
  bool have_tx_keyimges_as_spent(const transaction& tx, const crypto::hash& txid) const;
  void mark_double_spend(const transaction& tx);
  static bool have_key_images(const std::unordered_set<crypto::key_image>& kic, const transaction_prefix& tx);
  static bool append_key_images(std::unordered_set<crypto::key_image>& kic, const transaction_prefix& tx);

  // fee index, addition times and removal log
  void add_tx_to_transient_lists(const crypto::hash& txid, double fee, std::time_t receive_time) REQUIRES(m_pool_lock);
  void remove_tx_from_transient_lists(const sorted_tx_container::iterator& sorted_it, const crypto::hash& txid,
                                      bool sensitive) REQUIRES(m_pool_lock);
  void track_removed_tx(const crypto::hash& txid, bool sensitive) REQUIRES(m_pool_lock);
  sorted_tx_container::iterator find_tx_in_sorted_container(const crypto::hash& id) const REQUIRES(m_pool_lock);

  // taking transactions for a block
  bool take_tx(const crypto::hash& id, transaction& tx, blobdata& txblob, std::size_t& tx_weight, std::uint64_t& fee,
               bool& relayed, bool& do_not_relay, bool& double_spend_seen, bool& pruned,
               bool suppress_missing_msgs = false);

  // block templates
  bool fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                           std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                           std::uint8_t version, const drav_policy::counters* drav_counters = nullptr,
                           std::uint64_t base_reward_override = 0);
  void get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                  bool include_sensitive = false) const;

  // weight limit and pruning
  void prune(std::size_t bytes = 0);
  void reduce_txpool_weight(std::size_t weight) REQUIRES(m_pool_lock);
  std::size_t get_txpool_weight() const;
  void set_txpool_max_weight(std::size_t bytes);

  // maintenance
  void on_idle();
  bool remove_stuck_transactions();
  void remove_invalid_staking_claims();
  std::size_t validate(std::uint8_t version);

  // relay state
  bool get_relayable_transactions(std::vector<std::tuple<crypto::hash, blobdata, relay_method>>& txs);
  void set_relayed(tesso::span<const crypto::hash> hashes, relay_method tx_relay, std::vector<bool>& just_broadcasted);

  // details, statistics and listings
  bool get_transaction_info(const crypto::hash& txid, tx_details& td, bool include_sensitive_data,
                            bool include_blob = false) const;
  bool get_transactions_info(const std::vector<crypto::hash>& txids,
                             std::vector<std::pair<crypto::hash, tx_details>>& txs,
                             bool include_sensitive_data = false) const;
  // The same from the store's pool rows alone, taking no lock: for a caller
  // that reads the chain in the same read transaction. The batch that stores
  // a block takes its transactions' rows out, and the one that pops it puts
  // them back, so one snapshot never shows a moving transaction in both
  // places, nor in neither.
  static bool read_stored_info(BlockchainDB& db, const crypto::hash& txid, tx_details& td, bool include_sensitive_data,
                               bool include_blob, const transaction* parsed = nullptr);
  static void read_stored_infos(BlockchainDB& db, const std::vector<crypto::hash>& txids,
                                std::vector<std::pair<crypto::hash, tx_details>>& txs, bool include_sensitive_data);
  // The key images the visible pool rows spend, read the same way; false
  // when the walk of the rows failed.
  static bool read_stored_key_images(BlockchainDB& db, bool include_sensitive_data,
                                     std::unordered_set<crypto::key_image>& images);
  bool get_pool_info(std::time_t start_time, bool include_sensitive, std::size_t max_tx_count,
                     std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                     std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs,
                     bool& incremental) const;
  // The pool's changes since a time as the pool alone knows them: the times
  // of its additions and its removal log are kept in memory, not in the store.
  struct change_log {
    bool incremental = false;           // false: the whole pool
    std::vector<crypto::hash> added;    // added since the time
    std::vector<crypto::hash> removed;  // left since then, visible ones only
  };
  // Begins `read` and copies the log in one hold of the pool's lock and the
  // chain's, which every change of the pool's rows or its log holds: the log
  // and the rows that read shows are one state of the pool, and so are the
  // chain's records in it. The read outlives the hold.
  void begin_read_with_changes(std::time_t start_time, bool include_sensitive, std::optional<db_rtxn_guard>& read,
                               change_log& changes) const;
  // get_pool_info's lists for `changes`, from the caller's read alone,
  // taking no lock.
  static void read_pool_info(BlockchainDB& db, const change_log& changes, bool include_sensitive,
                             std::size_t max_tx_count, std::vector<std::pair<crypto::hash, tx_details>>& added_txs,
                             std::vector<crypto::hash>& remaining_added_txids, std::vector<crypto::hash>& removed_txs);
  void get_transaction_stats(txpool_stats& stats, bool include_sensitive = false) const;
  void get_transaction_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive = false) const;
  bool get_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                            std::vector<spent_key_image_info>& key_image_infos,
                                            bool include_sensitive_data = false) const;
  bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                        bool include_sensitive_data = false) const;

  // lookups
  bool have_tx(const crypto::hash& id, relay_category tx_category) const;
  bool get_transaction(const crypto::hash& h, blobdata& txblob, relay_category tx_category) const;
  std::size_t get_transactions_count(bool include_sensitive = false) const;
  void get_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive = false) const;
  void get_transactions(std::vector<transaction>& txs, bool include_sensitive = false) const;
  bool check_for_key_images(const std::vector<crypto::key_image>& key_images, std::vector<bool>& spent) const;
  bool get_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes) const;
  std::string print_pool(bool short_format) const;

  // The pool's change counter; block templates remember it.
  std::uint64_t cookie() const { return m_change_count; }

 private:
  // Stores what a template's checks learnt of pool entries, when the store takes writes.
  void store_learnt_meta(const std::vector<std::pair<crypto::hash, txpool_tx_meta_t>>& learnt)
      REQUIRES(m_pool_lock, m_chain.chain_lock());
  friend struct tx_memory_pool_test_access;
  // Clears the indices and fills them from the stored rows, removing the rows
  // that cannot stay (mined, unreadable, clashing).
  bool load_rows() REQUIRES(m_pool_lock);
  // The steps of add_tx, and what one admission undoes when it fails.
  struct admission;
  struct admission_undo;

  // Takes a transaction's key images or stake claims out of the indices
  // without counting a change; pruning counts once per pass.
  bool withdraw_key_images(const transaction_prefix& tx, const crypto::hash& txid) REQUIRES(m_pool_lock);
  // The same for a transaction whose prefix cannot be read any more: every
  // entry naming its id goes.
  void withdraw_inputs_by_id(const crypto::hash& txid) REQUIRES(m_pool_lock);

  mutable resize_held_pool_mutex m_pool_lock;
  std::unordered_map<crypto::key_image, std::unordered_set<crypto::hash>> m_key_image_spenders GUARDED_BY(m_pool_lock);
  std::map<stake_outpoint, crypto::hash> m_stake_claims GUARDED_BY(m_pool_lock);
  // Only the idle loop's thread reads and sets it, without the lock: an idle
  // pass that is not due must not wait behind a sync batch.
  interval_timer m_stuck_check_timer{0, 30000000};
  sorted_tx_container m_fee_index GUARDED_BY(m_pool_lock);
  std::atomic<std::uint64_t> m_change_count{0};
  std::unordered_map<crypto::hash, std::time_t> m_added_times GUARDED_BY(m_pool_lock);
  std::time_t m_added_tracking_start GUARDED_BY(m_pool_lock) = 0;
  std::multimap<std::time_t, removed_tx_info> m_removed_log GUARDED_BY(m_pool_lock);
  std::time_t m_removed_tracking_start GUARDED_BY(m_pool_lock) = 0;
  std::unordered_set<crypto::hash> m_expired_txids GUARDED_BY(m_pool_lock);
  Blockchain& m_chain;
  std::uint64_t m_max_weight GUARDED_BY(m_pool_lock) = 648000000;
  std::uint64_t m_total_weight GUARDED_BY(m_pool_lock) = 0;
  bool m_template_includes_stem GUARDED_BY(m_pool_lock) = false;
  // (result, context, max used block height, max used block id) against the current tip
  mutable std::unordered_map<crypto::hash, std::tuple<bool, tx_verification_context, std::uint64_t, crypto::hash>>
      m_input_check_cache GUARDED_BY(m_pool_lock);
  std::unordered_map<crypto::hash, transaction> m_parsed_block_txs GUARDED_BY(m_pool_lock);
  std::atomic<std::time_t> m_next_relay_check;
};

}  // namespace cryptonote
