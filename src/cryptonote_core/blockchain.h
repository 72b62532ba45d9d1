#pragma once
// The chain manager: owns the chain store, feeds and drains the pool, and
// guards every chain operation with one recursive lock.
//
// Locks, in the order they are taken:
//   1. the pool's lock (tx_memory_pool::lock()): every write of the chain that
//      may hand transactions back to the pool takes it first, and a sync batch
//      holds it from prepare_handle_incoming_blocks to
//      cleanup_handle_incoming_blocks;
//   2. m_chain_lock: the store's chain writes and every member marked
//      GUARDED_BY(m_chain_lock), as the compiler's lock analysis checks;
//      members set by init or a setter before the chain runs are read
//      without it, and those read from outside without it are atomic;
//   3. m_difficulty_lock: the cached next difficulty and the tip it is for;
//   m_txpool_notifier_mutex: the pool notifier alone, taken last;
//   m_invalid_blocks_lock: the invalid-block records alone, taken last.
// Never take the pool's lock while holding m_chain_lock.
// The top of the stored chain is read without m_chain_lock: the store
// publishes it at each commit, under a lock of its own held for the copy. A
// long read begins its read transaction under m_chain_lock, for one tip, and
// may let the lock go while it reads from it; it then must not take it again
// before the read ends, as a map resize holds it and waits for every read.

#include <atomic>
#include <boost/optional/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "chain_types/account_public_address.h"
#include "chain_types/rctTypes.h"
#include "checkpoints/checkpoints.h"
#include "common/data_cache.h"
#include "common/thread_annotations.h"
#include "common/network_type.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/drav_policy_counters.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_core/txpool_event.h"
#include "cryptonote_core/verification_context.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "tesso/median.h"
#include "tesso/span.h"

namespace boost {
namespace asio {
class io_context;
}  // namespace asio
}  // namespace boost

namespace tools {
class Notify;
}  // namespace tools

namespace cryptonote {

// The hard-fork version whose blocks carry the drav rules.
inline constexpr std::uint8_t DRAV_VERSION = 17;

class tx_memory_pool;

// What the node core sets up for a test chain.
struct test_options {
  // (version, height) pairs, ended by a pair whose version is 0.
  const std::pair<std::uint8_t, std::uint64_t>* hard_fork_table = nullptr;
  std::uint64_t long_term_weight_window = 0;  // 0 keeps the default
  // 0 none, 1 custom staking fixtures, 2 fixed fork schedule, 3 custom
  // schedule with the full staking policy.
  std::uint32_t drav_test_mode = 0;
};

// Compiled checkpoint data by network; accepted by init and not used.
using GetCheckpointsCallback = std::function<tesso::span<const unsigned char>(network_type)>;

class Blockchain {
 public:
  // One block with its chain values: an alternative-chain element and an
  // invalid-block record.
  struct block_extended_info {
    cryptonote::block block;
    std::uint64_t height = 0;
    std::uint64_t block_weight = 0;  // 0 when a transaction's weight was not found
    difficulty_type cumulative_difficulty = 0;
    std::uint64_t already_generated_coins = 0;
  };

  // One HTP round of a branch.
  struct zeld_round_data {
    std::vector<cryptonote::block> blocks;  // chain order; only the last carries transactions
    pool_supplement supplement;             // offered to the last block only
  };

  using key_images_container = std::unordered_set<crypto::key_image>;
  using TxpoolNotifyCallback = std::function<void(std::vector<txpool_event>)>;
  using BlockNotifyCallback = std::function<void(std::uint64_t, tesso::span<const cryptonote::block>)>;
  // Previous block id before seed hash.
  using MinerNotifyCallback =
      std::function<void(std::uint8_t, std::uint64_t, const crypto::hash&, const crypto::hash&, difficulty_type,
                         std::uint64_t, std::uint64_t, const std::vector<tx_block_template_backlog_entry>&)>;
  // The RPC block query's answer, one entry per block:
  // ((block blob, miner transaction hash or zero), [(tx hash, tx blob)]).
  using block_batch =
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;
  // One entry per block of a batch: the global output indices of each of its
  // transactions, its miner transaction's first when the batch has its hash.
  using batch_output_indices = std::vector<std::vector<std::vector<std::uint64_t>>>;

  explicit Blockchain(tx_memory_pool& tx_pool);
  ~Blockchain();
  Blockchain(const Blockchain&) = delete;
  Blockchain& operator=(const Blockchain&) = delete;

  // life cycle
  // The chain owns the store from here on, whether init succeeds or not.
  [[nodiscard]] bool init(std::unique_ptr<BlockchainDB> db, const network_type nettype = MAINNET, bool offline = false,
                          const cryptonote::test_options* test_opts = nullptr, difficulty_type fixed_difficulty = 0,
                          const GetCheckpointsCallback& get_checkpoints = nullptr);
  [[nodiscard]] bool init(std::unique_ptr<BlockchainDB> db, HardFork*& hf, const network_type nettype = MAINNET,
                          bool offline = false);
  // The line that refused the last init; empty when it did not refuse.
  const std::string& init_failure() const { return m_init_failure; }
  // False when the store could not be closed cleanly (its last sync failed, say); logged.
  bool deinit();
  [[nodiscard]] bool reset_and_set_genesis_block(const block& b);
  // Syncs the store to the disk. A failed sync throws, and the store takes no
  // more writes: the node is then asked to stop through the handler below.
  bool store_blockchain();
  // What a failed sync runs once: the node's stop. Cleared by deinit, whose
  // own close may fail to sync while the node stops anyway.
  void set_store_failure_handler(std::function<void()> handler);
  // Whether a sync failed during this run: the node that stops for it fails.
  bool store_failed() const { return m_store_failed.load(); }
  void set_user_options(std::uint64_t maxthreads, bool sync_on_blocks, std::uint64_t sync_threshold,
                        blockchain_db_sync_mode sync_mode, bool fast_sync);
  void safesyncmode(const bool onoff);
  void set_enforce_dns_checkpoints(bool enforce);
  void cancel();
  // The chain's lock from outside: the pool takes it inside its own to
  // reach its rows in the store. `guard` holds it for a scope, where the
  // lock analysis sees it held.
  void lock() ACQUIRE(m_chain_lock);
  void unlock() RELEASE(m_chain_lock);
  // For REQUIRES outside the class: names the lock for the analysis.
  resize_held_mutex& chain_lock() const RETURN_CAPABILITY(m_chain_lock) { return m_chain_lock; }
  class SCOPED_CAPABILITY guard {
   public:
    explicit guard(const Blockchain& chain) ACQUIRE(chain.m_chain_lock) : m_lock(chain.m_chain_lock) { m_lock.lock(); }
    ~guard() RELEASE() { m_lock.unlock(); }
    guard(const guard&) = delete;
    guard& operator=(const guard&) = delete;

   private:
    resize_held_mutex& m_lock;
  };
  HardFork::fork_state get_hard_fork_state() const;
  [[nodiscard]] bool get_hard_fork_voting_info(std::uint8_t version, std::uint32_t& window, std::uint32_t& votes,
                                               std::uint32_t& threshold, std::uint64_t& earliest_height,
                                               std::uint8_t& voting) const;
  [[nodiscard]] bool prune_blockchain(std::uint32_t pruning_seed = 0);
  [[nodiscard]] bool update_blockchain_pruning();
  [[nodiscard]] bool check_blockchain_pruning();
  void flush_invalid_blocks();
  [[nodiscard]] bool flush_txes_from_pool(const std::vector<crypto::hash>& txids);
  bool is_within_compiled_block_hash_area(std::uint64_t height) const;

  // settings and accessors the core and the pool use
  BlockchainDB& get_db() { return *m_db; }
  const BlockchainDB& get_db() const { return *m_db; }
  network_type get_nettype() const { return m_nettype; }
  const checkpoints& get_checkpoints() const { return m_checkpoints; }
  void set_checkpoints(checkpoints&& points) {
    guard lock(*this);
    m_checkpoints = std::move(points);
  }
  void set_reorg_notify(const std::shared_ptr<tools::Notify>& notify) { m_reorg_notifier = notify; }
  void set_show_time_stats(bool stats) { m_show_time_stats = stats; }
  std::uint8_t get_current_hard_fork_version() const { return m_hardfork->get_current_version(); }
  std::uint8_t get_ideal_hard_fork_version() const { return m_hardfork->get_ideal_version(); }
  std::uint8_t get_ideal_hard_fork_version(std::uint64_t height) const { return m_hardfork->get_ideal_version(height); }
  std::uint8_t get_hard_fork_version(std::uint64_t height) const { return m_hardfork->get(height); }
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const {
    return m_hardfork->get_earliest_ideal_height_for_version(version);
  }

  // notifiers
  void set_txpool_notify(TxpoolNotifyCallback&& notify);
  void add_block_notify(BlockNotifyCallback&& notify);
  void add_miner_notify(MinerNotifyCallback&& notify);
  void notify_txpool_event(std::vector<txpool_event>&& event) const;
  void send_miner_notifications(std::uint64_t height, const crypto::hash& seed_hash, const crypto::hash& prev_id,
                                std::uint64_t already_generated_coins) REQUIRES(m_chain_lock);

  // block path
  [[nodiscard]] bool add_new_block(const block& bl, block_verification_context& bvc, pool_supplement& extra_block_txs);
  [[nodiscard]] bool add_new_block(const block& bl, block_verification_context& bvc);
  [[nodiscard]] bool handle_block_to_main_chain(const block& bl, const crypto::hash& id,
                                                block_verification_context& bvc, pool_supplement& extra_block_txs);
  [[nodiscard]] bool handle_block_to_main_chain(const block& bl, block_verification_context& bvc);

  // popping and invalid blocks
  block pop_block_from_blockchain();
  [[nodiscard]] bool pop_blocks(std::uint64_t nblocks);
  void rescan_drav_tip() REQUIRES(m_chain_lock);
  // The first failed sync of the run: marks it and runs the handler.
  void stop_for_store_failure();
  // What follows a committed round: the pool, the sync, the seed, the
  // notifiers and the round's line, each run whatever the others do, the
  // last two only once the sync succeeded. The failed sync's reason, empty
  // when the round is on the disk.
  std::string after_round_commit(const std::vector<block>& round, std::uint64_t start_height) REQUIRES(m_chain_lock);
  // The pool after an adopted branch, in the adoption's batch: the branch's
  // transactions out of it, the popped blocks' back in it or dropped.
  void settle_branch_pool(const std::vector<std::pair<crypto::hash, blobdata>>& popped_txs,
                          const std::vector<crypto::hash>& adopted_ids) REQUIRES(m_chain_lock);
  [[nodiscard]] bool add_block_as_invalid(const block_extended_info& bei, const crypto::hash& h);
  [[nodiscard]] bool add_block_as_invalid(const block& bl, const crypto::hash& h);

  // HTP rounds
  [[nodiscard]] bool write_zeld_round(const std::vector<block>& round, pool_supplement& supplement)
      REQUIRES(m_chain_lock);
  // False when the round (the branch) is refused or could not be stored; in
  // the second case `store_failure`, when given, receives the store's reason,
  // and `unconfirmed`, when given, is set when the change was committed but
  // its sync failed: the disk may or may not hold it, and the node stops.
  [[nodiscard]] bool append_zeld_round(const std::vector<block>& round, pool_supplement supplement,
                                       std::string* store_failure = nullptr, bool* unconfirmed = nullptr);
  [[nodiscard]] bool adopt_zeld_branch(const crypto::hash& expected_top, std::vector<zeld_round_data>& branch,
                                       std::string* store_failure = nullptr, bool* unconfirmed = nullptr);

  // sync batches
  [[nodiscard]] bool prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                    std::vector<block>& blocks);
  [[nodiscard]] bool prepare_handle_incoming_block_no_preprocess(std::uint64_t bytes);
  [[nodiscard]] bool cleanup_handle_incoming_blocks(bool force_sync = false);
  // The RandomX seed of each block from `height` on, batch blocks included.
  std::vector<crypto::hash> batch_pow_seeds(std::uint64_t height, std::size_t count) const REQUIRES(m_chain_lock);
  // Reads nothing of the chain: the batch's thread hands each block its seed.
  void block_longhash_worker(std::uint64_t height, const tesso::span<const block>& blocks,
                             const tesso::span<const crypto::hash>& seeds,
                             std::unordered_map<crypto::hash, crypto::hash>& map) const;
  void output_scan_worker(const std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                          std::vector<output_data_t>& outputs) const;
  std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                         const std::vector<std::uint64_t>& weights);

  // alternative chains
  [[nodiscard]] bool handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                              pool_supplement& extra_block_txs);
  [[nodiscard]] bool build_alt_chain(const crypto::hash& prev_id, std::list<block_extended_info>& alt_chain,
                                     std::vector<std::uint64_t>& timestamps, block_verification_context& bvc) const;
  bool use_drav_branch(std::uint64_t height) const;
  [[nodiscard]] bool decode_drav_test_alt_transactions(const block& b, std::vector<blobdata>& tx_blobs,
                                                       pool_supplement& supplement);
  [[nodiscard]] bool get_alternative_blocks(std::vector<block>& blocks) const;
  std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> get_alternative_chains() const;

  // reorganisation
  [[nodiscard]] bool switch_to_alternative_blockchain(std::list<block_extended_info>& alt_chain,
                                                      bool discard_disconnected_chain);
  [[nodiscard]] bool rollback_blockchain_switching(std::list<block>& original_chain, std::uint64_t rollback_height);
  void check_against_checkpoints(const checkpoints& points, bool enforce);
  [[nodiscard]] bool update_checkpoints(const std::string& file_path, bool check_dns);
  [[nodiscard]] bool switch_drav_branch(std::list<block_extended_info>& alt_chain, bool discard_disconnected_chain)
      REQUIRES(m_chain_lock);

  // difficulty
  difficulty_type get_difficulty_for_next_block();
  difficulty_type get_next_difficulty_for_alternative_chain(const std::list<block_extended_info>& alt_chain,
                                                            block_extended_info& new_block) const;
  difficulty_type block_difficulty(std::uint64_t height) const;
  std::uint64_t get_difficulty_target() const;
  bool drav_fast_difficulty_active(std::uint64_t height) const;
  std::pair<bool, std::uint64_t> check_difficulty_checkpoints() const REQUIRES(m_chain_lock);
  std::size_t recalculate_difficulties(boost::optional<std::uint64_t> from_height = boost::none);

  // timestamps
  [[nodiscard]] bool check_block_timestamp(const block& b, std::uint64_t& median_ts) const;
  [[nodiscard]] bool check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b,
                                           std::uint64_t& median_ts) const;
  [[nodiscard]] bool complete_timestamps_vector(std::uint64_t start_height,
                                                std::vector<std::uint64_t>& timestamps) const;
  std::uint64_t get_adjusted_time(std::uint64_t height) const;
  // The same where the chain's timestamps alone fix it; none below their window, where it is the local clock's.
  std::optional<std::uint64_t> get_stored_adjusted_time(std::uint64_t height) const;
  std::vector<std::uint64_t> get_last_block_timestamps(unsigned int blocks) const;

  // block weights
  bool update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_block_weight = nullptr)
      REQUIRES(m_chain_lock);
  std::uint64_t get_next_long_term_block_weight(std::uint64_t block_weight) const;
  std::uint64_t get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const;
  void get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const;
  bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
  std::uint64_t get_current_cumulative_block_weight_limit() const;
  std::uint64_t get_current_cumulative_block_weight_median() const;

  // fees
  static std::uint64_t get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                            std::uint8_t version);
  bool check_fee(std::size_t tx_weight, std::uint64_t fee) const;
  std::uint64_t get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const;
  void get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks, std::vector<std::uint64_t>& fees) const;
  void get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks, std::uint64_t base_reward,
                                                  std::uint64_t Mnw, std::uint64_t Mlw,
                                                  std::vector<std::uint64_t>& fees) const;

  // miner transaction and reward
  [[nodiscard]] bool prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version);
  [[nodiscard]] bool validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                                std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                                bool& partial_block_reward, std::uint8_t hf_version)
      REQUIRES(m_chain_lock);
  std::optional<drav_policy::counters> drav_reward_counters(std::uint64_t height, std::uint8_t hf_version) const;
  [[nodiscard]] bool get_tip_base_reward(std::uint64_t median_weight, std::uint8_t hf_version,
                                         std::uint64_t& reward) const;
  std::uint64_t drav_staking_reserve() const;
  bool allows_drav_staking_pool(std::uint8_t hf_version) const;

  // templates
  [[nodiscard]] bool create_block_template(block& b, const crypto::hash* from_block,
                                           const account_public_address& miner_address, difficulty_type& di,
                                           std::uint64_t& height, std::uint64_t& expected_reward,
                                           const blobdata& ex_nonce, std::uint64_t& seed_height,
                                           crypto::hash& seed_hash);
  [[nodiscard]] bool create_block_template(block& b, const account_public_address& miner_address, difficulty_type& di,
                                           std::uint64_t& height, std::uint64_t& expected_reward,
                                           const blobdata& ex_nonce, std::uint64_t& seed_height,
                                           crypto::hash& seed_hash);
  void cache_block_template(const block& b, const account_public_address& address, const blobdata& nonce,
                            const difficulty_type& diff, std::uint64_t height, std::uint64_t expected_reward,
                            std::uint64_t seed_height, const crypto::hash& seed_hash, std::uint64_t pool_cookie)
      REQUIRES(m_chain_lock);
  // Takes the chain lock itself; it is recursive.
  void invalidate_block_template_cache();
  [[nodiscard]] bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                                    crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                                    std::uint64_t& already_generated_coins,
                                    std::vector<tx_block_template_backlog_entry>& tx_backlog);

  // input verification
  [[nodiscard]] bool check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                                     std::uint64_t* pmax_used_block_height = nullptr) const REQUIRES(m_chain_lock);
  [[nodiscard]] bool check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height,
                                     crypto::hash& max_used_block_id, tx_verification_context& tvc,
                                     bool kept_by_block = false) const;
  void check_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                            const std::vector<rct::ctkey>& pubkeys, const std::vector<crypto::signature>& sig,
                            std::uint64_t& result) const;

  // output rules and spend checks
  [[nodiscard]] static bool check_tx_outputs(const transaction& tx, tx_verification_context& tvc,
                                             std::uint8_t hf_version);
  bool is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version) const;
  void get_output_key_mask_unlocked(const std::uint64_t& amount, const std::uint64_t& index, crypto::public_key& key,
                                    rct::key& mask, bool& unlocked) const;
  [[nodiscard]] bool check_for_double_spend(const transaction& tx, key_images_container& keys) const;
  bool have_tx_keyimges_as_spent(const transaction& tx) const;
  static bool expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                   const std::vector<std::vector<rct::ctkey>>& pubkeys);

  // supplements for peers
  [[nodiscard]] bool get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& chain_height) const;
  [[nodiscard]] bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                                std::uint64_t& starter_offset) const;
  [[nodiscard]] bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids,
                                                std::vector<crypto::hash>& hashes, std::vector<std::uint64_t>* weights,
                                                std::uint64_t& start_height, std::uint64_t& current_height,
                                                bool clip_pruned) const;
  [[nodiscard]] bool find_blockchain_supplement(const std::uint64_t req_start_block,
                                                const std::list<crypto::hash>& qblock_ids, block_batch& blocks,
                                                std::uint64_t& total_height, std::uint64_t& start_height, bool pruned,
                                                bool get_miner_tx_hash, std::size_t max_block_count,
                                                std::size_t max_tx_count,
                                                batch_output_indices* output_indices = nullptr) const;
  // The same batch from the store alone, taking no lock: for a caller whose
  // read transaction began under the chain lock, so that no chain change is
  // halfway through in it, and which reads the rest of its answer there too.
  [[nodiscard]] bool find_blockchain_supplement_unlocked(const std::uint64_t req_start_block,
                                                         const std::list<crypto::hash>& qblock_ids, block_batch& blocks,
                                                         std::uint64_t& total_height, std::uint64_t& start_height,
                                                         bool pruned, bool get_miner_tx_hash,
                                                         std::size_t max_block_count, std::size_t max_tx_count,
                                                         batch_output_indices* output_indices = nullptr) const;
  [[nodiscard]] bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                                NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const;
  [[nodiscard]] bool handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg,
                                        NOTIFY_RESPONSE_GET_OBJECTS::request& rsp);
  [[nodiscard]] bool get_blocks(std::uint64_t start_offset, std::size_t count,
                                std::vector<std::pair<blobdata, block>>& blocks) const;
  [[nodiscard]] bool get_blocks(std::uint64_t start_offset, std::size_t count,
                                std::vector<std::pair<blobdata, block>>& blocks, std::vector<blobdata>& txs) const;

  // transaction blobs
  [[nodiscard]] bool get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                                            std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  [[nodiscard]] bool get_transactions_blobs(const std::vector<crypto::hash>& txs_ids, std::vector<tx_blob_entry>& txs,
                                            std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  // Instantiated for std::vector containers only.
  template <class t_ids_container, class t_tx_container, class t_missed_container>
  [[nodiscard]] bool get_transactions(const t_ids_container& txs_ids, t_tx_container& txs,
                                      t_missed_container& missed_txs, bool pruned = false) const;
  template <class t_ids_container, class t_tx_container, class t_missed_container>
  [[nodiscard]] bool get_split_transactions_blobs(const t_ids_container& txs_ids, t_tx_container& txs,
                                                  t_missed_container& missed_txs) const;
  // The same two from the store alone, without the lock: for a caller that
  // reads in a read transaction of its own (one snapshot).
  template <class t_ids_container, class t_tx_container, class t_missed_container>
  [[nodiscard]] bool get_transactions_unlocked(const t_ids_container& txs_ids, t_tx_container& txs,
                                               t_missed_container& missed_txs, bool pruned = false) const;
  template <class t_ids_container, class t_tx_container, class t_missed_container>
  [[nodiscard]] bool get_split_transactions_blobs_unlocked(const t_ids_container& txs_ids, t_tx_container& txs,
                                                           t_missed_container& missed_txs) const;

  // block lookups
  [[nodiscard]] bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
  // The same from the store alone, without the lock: for a caller that holds
  // it, or that reads in a read transaction of its own (one snapshot).
  [[nodiscard]] bool get_block_by_hash_unlocked(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
  crypto::hash get_block_id_by_height(std::uint64_t height) const;
  // Also sees the blocks of the sync batch being prepared, which are not
  // stored yet: the batch's thread reads it for its proof-of-work seeds.
  crypto::hash get_pending_block_id_by_height(std::uint64_t height) const REQUIRES(m_chain_lock);
  bool have_block(const crypto::hash& id, int* where = nullptr) const;
  bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const;

  // output queries
  // The binary output request in the chain's own records: the RPC layer sits
  // above this one and copies its message fields to and from them.
  struct output_ref {
    std::uint64_t amount = 0;
    std::uint64_t index = 0;  // among the outputs of that amount
  };
  struct output_entry {
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = false;
    std::uint64_t height = 0;
    crypto::hash txid{};  // null unless asked for
  };
  [[nodiscard]] bool get_outs(const std::vector<output_ref>& outputs, bool get_txid,
                              std::vector<output_entry>& outs) const;
  [[nodiscard]] bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                                            std::vector<std::vector<std::uint64_t>>& indexs) const;
  [[nodiscard]] bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
  // The same from the store alone, in the caller's read transaction.
  [[nodiscard]] bool get_tx_outputs_gindexs_unlocked(const crypto::hash& tx_id,
                                                     std::vector<std::uint64_t>& indexs) const;
  [[nodiscard]] bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                             std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                                             std::uint64_t& base) const;
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
      const std::vector<std::uint64_t>& amounts, bool unlocked, std::uint64_t recent_cutoff,
      std::uint64_t min_count = 0) const;
  std::uint64_t get_num_mature_outputs(std::uint64_t amount) const;
  crypto::public_key get_output_key(std::uint64_t amount, std::uint64_t global_index) const;

  // simple queries
  bool have_tx(const crypto::hash& id) const;
  bool have_tx_keyimg_as_spent(const crypto::key_image& key_im) const;
  std::uint64_t get_current_blockchain_height() const;
  crypto::hash get_tail_id() const;
  crypto::hash get_tail_id(std::uint64_t& height) const;
  std::size_t get_total_transactions() const;
  std::size_t get_alternative_blocks_count() const;
  bool for_all_key_images(std::function<bool(const crypto::key_image&)>) const;
  bool for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                        std::function<bool(std::uint64_t, const crypto::hash&, const block&)>) const;
  bool for_all_transactions(std::function<bool(const crypto::hash&, const cryptonote::transaction&)>,
                            bool pruned) const;
  bool for_all_outputs(std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height,
                                          std::size_t tx_idx)>) const;
  bool for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>&) const;

  // pool store pass-throughs: the pool's rows change with the chain, so
  // they are read and written under the chain's lock (see guard).
  void add_txpool_tx(const crypto::hash& txid, const blobdata& blob, const txpool_tx_meta_t& meta)
      REQUIRES(m_chain_lock);
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& meta) REQUIRES(m_chain_lock);
  void remove_txpool_tx(const crypto::hash& txid) REQUIRES(m_chain_lock);
  bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const REQUIRES(m_chain_lock);
  std::uint64_t get_txpool_tx_count(bool include_sensitive = false) const REQUIRES(m_chain_lock);
  [[nodiscard]] bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const REQUIRES(m_chain_lock);
  [[nodiscard]] bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const
      REQUIRES(m_chain_lock);
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const REQUIRES(m_chain_lock);
  bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)>,
                           bool include_blob = false, relay_category tx_category = relay_category::broadcasted) const
      REQUIRES(m_chain_lock);
  bool txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) REQUIRES(m_chain_lock);

 private:
  // Tests reach the members through it; nothing in the node does.
  friend struct blockchain_test_access;
  friend struct blockchain_sync_test_access;
  struct background_work_guard;
  // The steps of handle_block_to_main_chain and the state they share.
  struct main_chain_block;

  // The output indices of blocks[first...], appended to `out` from the store
  // alone: for a batch read in a snapshot the caller holds, without the lock.
  [[nodiscard]] bool read_batch_output_indices(const block_batch& blocks, std::size_t first,
                                               batch_output_indices& out) const;
  // The split point of a sparse history, in the caller's read, without the lock.
  [[nodiscard]] bool find_split_point_unlocked(const std::list<crypto::hash>& qblock_ids,
                                               std::uint64_t& starter_offset) const;

  // One store batch of a chain change. Left before commit() (a failure or an
  // exception), it gives the batch up and, as asked, brings what the chain
  // derives from the store back with it: the sync counters and the fork
  // tracker, then the pool. A batch the store already had open (a caller's)
  // is not this guard's: its owner ends it.
  class batch_guard {
   public:
    enum restore : unsigned {
      store_only = 0,
      chain_state = 1,  // m_blocks_since_sync, m_batch_ok and rescan_drav_tip()
      pool = 2,         // the pool's indices from its rows, and told the chain went back to the store's top
    };
    // `what` names the change in the log lines of a failed give-up, and the
    // writer of the moves made while the batch it opened is open (the writer
    // rule); `failure_line`, when given, starts those lines instead.
    batch_guard(Blockchain& chain, unsigned what_to_restore, const char* what, const char* failure_line = nullptr)
        : m_chain(chain), m_restore(what_to_restore), m_what(what), m_failure_line(failure_line) {}
    ~batch_guard();
    batch_guard(const batch_guard&) = delete;
    batch_guard& operator=(const batch_guard&) = delete;

    // False when a batch is already open; throws what the store throws.
    [[nodiscard]] bool start(std::uint64_t blocks = 0, std::uint64_t bytes = 0);
    bool owns_batch() const { return m_open; }
    // Keeps the writes. A stop that throws has ended the batch in the store
    // already; the guard then restores its state as after a give-up.
    void commit();
    // Gives the batch up now, restoring nothing; throws what the store throws.
    void abort();
    // Lets go of a batch the store has already ended itself (a failed stop,
    // a close), so nothing is given up for it.
    void release() {
      m_open = false;
      m_writer.reset();
    }
    // Whether the pool changed since the batch began: its rows may have moved in it.
    bool pool_moved() const;

   private:
    Blockchain& m_chain;
    const unsigned m_restore;
    const char* const m_what;
    const char* const m_failure_line;
    bool m_open = false;
    bool m_stop_failed = false;
    std::uint64_t m_blocks_since_sync = 0;
    bool m_batch_ok = true;
    std::uint64_t m_pool_cookie = 0;  // the pool's change count as the batch began
    std::optional<BlockchainDB::writer_scope> m_writer;
  };
  // The pool's indices again from its rows when a given-up batch moved them.
  void reload_pool_after(const batch_guard& batch) REQUIRES(m_chain_lock);

  // Logs `why` as the line that refuses init, and returns false.
  bool refuse_init(const std::string& why);
  // The store, the network, the test settings and the fork schedule of
  // init; false (logged) when they do not fit together.
  [[nodiscard]] bool apply_init_settings(std::unique_ptr<BlockchainDB> db, const network_type nettype, bool offline,
                                         const cryptonote::test_options* test_opts, difficulty_type fixed_difficulty)
      REQUIRES(m_chain_lock);
  // Makes and commits the genesis block on an empty store; false (the line in init_failure) when it cannot.
  bool store_genesis_block() REQUIRES(m_chain_lock);
  // Pops top blocks whose version is not the one the fork schedule gives
  // their height (above 1) until they agree; the number popped.
  std::uint64_t repair_top_version() REQUIRES(m_chain_lock);
  // Starts the one thread that runs the background jobs.
  void start_background_thread();
  // Queues a store of the chain on that thread; a failing sync is logged
  // there instead of ending the process.
  void post_background_store();

  // (first height, block count) of each proof-of-work worker of a batch of
  // `count` blocks from `height` on `threads` threads.
  static std::vector<std::pair<std::uint64_t, std::size_t>> pow_worker_spans(std::uint64_t height, std::size_t count,
                                                                             std::size_t threads);
  // Opens the store batch of a sync batch; while another batch runs it waits
  // with both locks released. The pool lock and the chain lock are held.
  void start_sync_batch(std::uint64_t blocks, std::uint64_t bytes) REQUIRES(m_chain_lock);
  // The proof-of-work hashes of a sync batch's new blocks, hashed on the
  // compute pool; false when cancelled or a worker was lost.
  [[nodiscard]] bool prefetch_pow_hashes(const std::vector<block>& blocks, std::uint64_t height, std::size_t threads)
      REQUIRES(m_chain_lock);
  // The ring members of every input of a sync batch, read once per amount;
  // false on a transaction that does not parse or comes twice, or when cancelled.
  [[nodiscard]] bool prefetch_ring_outputs(const std::vector<block_complete_entry>& blocks_entry, std::size_t total_txs)
      REQUIRES(m_chain_lock);
  // What a template on `from_block` (main or alternative chain) takes from
  // its parent: height, versions, seed, weight median, coins, counters and
  // difficulty; false (logged) when the parent is unknown or does not fit.
  [[nodiscard]] bool template_on_block(block& b, const crypto::hash& from_block, difficulty_type& diffic,
                                       std::uint64_t& height, std::uint64_t& seed_height, crypto::hash& seed_hash,
                                       std::size_t& median_weight, std::uint64_t& already_generated_coins,
                                       std::optional<drav_policy::counters>& counters) REQUIRES(m_chain_lock);
  // The proof-of-work hash of an alternative block on `alt_chain`.
  crypto::hash alt_block_proof_of_work(const std::list<block_extended_info>& alt_chain, const block_extended_info& bei)
      REQUIRES(m_chain_lock);
  // The weight of an alternative block on the drav branch, from the blobs of
  // its transactions (kept in `tx_blobs` for the store); false sets bvc.
  [[nodiscard]] bool weigh_drav_alt_block(const block& b, const pool_supplement& extra_block_txs,
                                          std::uint8_t hf_version, block_verification_context& bvc,
                                          std::vector<blobdata>& tx_blobs, std::uint64_t& block_weight)
      REQUIRES(m_chain_lock);
  // The weight of any other alternative block, once its pool supplement is
  // in the pool (0 when a transaction is found nowhere); false sets bvc.
  [[nodiscard]] bool weigh_alt_block(const block& b, const crypto::hash& id, pool_supplement& extra_block_txs,
                                     std::uint8_t hf_version, block_verification_context& bvc,
                                     std::uint64_t& block_weight) REQUIRES(m_chain_lock);
  // Brings the pool in line with what the drav policy did to the chain.
  void reconcile_drav_pool() REQUIRES(m_chain_lock);

  [[nodiscard]] bool check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                                    const std::vector<crypto::signature>& sig, std::vector<rct::ctkey>& output_keys,
                                    std::uint64_t* pmax_used_block_height, std::uint8_t hf_version) const
      REQUIRES(m_chain_lock);

  std::unique_ptr<BlockchainDB> m_db;  // from init on
  std::string m_init_failure;
  tx_memory_pool& m_tx_pool;
  mutable resize_held_mutex m_chain_lock;

  // Written under m_chain_lock; read without it by the RPC and the pool, so
  // atomic rather than guarded.
  std::atomic<std::uint64_t> m_block_weight_limit{0};
  std::atomic<std::uint64_t> m_block_weight_median{0};

  // sync batch lookups
  std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>>
      m_batch_ring_outputs GUARDED_BY(m_chain_lock);
  std::unordered_map<crypto::hash, crypto::hash> m_batch_pow_hashes GUARDED_BY(m_chain_lock);
  // (hash of 512 block ids, hash of their weights); nothing fills it
  std::vector<std::pair<crypto::hash, crypto::hash>> m_compiled_hash_groups GUARDED_BY(m_chain_lock);
  std::vector<std::pair<crypto::hash, std::uint64_t>> m_blocks_hash_check GUARDED_BY(m_chain_lock);

  // How the store is synced and batches are run: set_user_options sets them.
  struct sync_options {
    blockchain_db_sync_mode mode = db_async;
    bool mode_is_default = false;  // safesyncmode may switch a default mode
    bool counts_blocks = true;     // the threshold counts blocks, else bytes
    std::uint64_t threshold = 1;
    std::uint64_t max_batch_threads = 4;
    bool fast_sync = true;
  };
  sync_options m_sync GUARDED_BY(m_chain_lock);
  // Timings of batches and syncs in the log; no option sets it yet.
  const bool m_log_timings = false;
  std::uint64_t m_batch_pow_time_per_block GUARDED_BY(m_chain_lock) = 0;  // ms
  std::uint64_t m_batch_scan_time_per_tx GUARDED_BY(m_chain_lock) = 0;    // ms
  std::uint64_t m_blocks_since_sync GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_bytes_since_sync GUARDED_BY(m_chain_lock) = 0;
  // The store batch of a sync batch, opened by prepare_handle_incoming_blocks
  // and ended by cleanup_handle_incoming_blocks, both under the pool lock;
  // cleanup restores the chain's state itself.
  batch_guard m_sync_batch GUARDED_BY(m_chain_lock){*this, batch_guard::store_only, "a sync batch"};

  // next-difficulty window
  std::vector<std::uint64_t> m_window_timestamps GUARDED_BY(m_chain_lock);
  std::vector<difficulty_type> m_window_difficulties GUARDED_BY(m_chain_lock);
  std::uint64_t m_difficulty_window_height GUARDED_BY(m_chain_lock) = 0;
  bool m_difficulty_window_stale GUARDED_BY(m_chain_lock) = true;

  // long-term weights (the window is set by init)
  std::uint64_t m_long_term_weight_window = 100000;
  std::uint64_t m_long_term_effective_median GUARDED_BY(m_chain_lock) = 0;
  mutable crypto::hash m_long_term_median_tip GUARDED_BY(m_chain_lock){};
  mutable tesso::misc_utils::rolling_median_t<std::uint64_t> m_long_term_median_cache GUARDED_BY(m_chain_lock){100000};

  mutable tools::recursive_mutex m_difficulty_lock;
  crypto::hash m_next_difficulty_tip GUARDED_BY(m_difficulty_lock){};
  difficulty_type m_next_difficulty GUARDED_BY(m_difficulty_lock) = 1;

  // the one background thread and its job queue, started by init and
  // stopped by deinit
  std::unique_ptr<boost::asio::io_context> m_background_service;
  std::vector<std::thread> m_background_threads;
  std::unique_ptr<background_work_guard> m_background_work_guard;

  // Written under m_chain_lock; have_block_unlocked reads it without that lock,
  // so it has its own, taken last and held only for the map.
  mutable tools::mutex m_invalid_blocks_lock;
  std::unordered_map<crypto::hash, block_extended_info> m_invalid_blocks GUARDED_BY(m_invalid_blocks_lock);
  checkpoints m_checkpoints GUARDED_BY(m_chain_lock);
  // Set by init and the setters before the chain runs; read without a lock.
  bool m_enforce_dns_checkpoints = false;
  std::unique_ptr<HardFork> m_hardfork;
  network_type m_nettype = MAINNET;
  bool m_offline = false;
  difficulty_type m_fixed_difficulty = 0;
  std::atomic<bool> m_cancel{false};

  // The last block template and what it was made for: reused while the miner
  // address, the extra nonce, the pool and the tip are the same.
  struct template_cache {
    block b;
    account_public_address address{};
    blobdata nonce;
    difficulty_type difficulty = 0;
    std::uint64_t height = 0;
    std::uint64_t expected_reward = 0;
    std::uint64_t seed_height = 0;
    crypto::hash seed_hash{};
    std::uint64_t pool_cookie = 0;
  };
  template_cache m_cached_template GUARDED_BY(m_chain_lock);
  bool m_template_cache_valid GUARDED_BY(m_chain_lock) = false;

  bool m_batch_ok GUARDED_BY(m_chain_lock) = true;
  // Which drav rules hold: set by init from the network and the test mode.
  struct drav_rules {
    bool branch_enabled = false;
    bool policy_active = false;
  };
  drav_rules m_drav_rules;
  // What a sync batch still owes the pool.
  struct drav_flags {
    bool batch_active = false;         // the running sync batch follows the drav branch
    bool pool_resync_pending = false;  // the pool is brought in line at the batch's end
  };
  drav_flags m_drav GUARDED_BY(m_chain_lock);
  std::vector<crypto::hash> m_drav_pool_flush_txids GUARDED_BY(m_chain_lock);
  std::vector<blobdata> m_drav_pool_readd_blobs GUARDED_BY(m_chain_lock);
  crypto::hash m_verified_round_block_id GUARDED_BY(m_chain_lock){};
  difficulty_type m_verified_round_difficulty GUARDED_BY(m_chain_lock) = 0;  // 0: no verified round entry
  bool m_branch_replay_active GUARDED_BY(m_chain_lock) = false;
  // Why the store failed a block write of the running round; empty while none did.
  std::string m_store_failure GUARDED_BY(m_chain_lock);
  // A switch to an alternative chain announces its blocks once, at its end.
  bool m_switching_chains GUARDED_BY(m_chain_lock) = false;

  mutable tools::mutex m_txpool_notifier_mutex;
  TxpoolNotifyCallback m_txpool_notifier GUARDED_BY(m_txpool_notifier_mutex);
  std::atomic<bool> m_store_failed{false};
  tools::mutex m_store_failure_handler_mutex;
  std::function<void()> m_store_failure_handler GUARDED_BY(m_store_failure_handler_mutex);
  std::vector<BlockNotifyCallback> m_block_notifiers GUARDED_BY(m_chain_lock);
  std::vector<MinerNotifyCallback> m_miner_notifiers GUARDED_BY(m_chain_lock);
  std::shared_ptr<tools::Notify> m_reorg_notifier;  // set before the chain runs

  // the batch whose proof of work is being hashed (first height 0: none)
  std::uint64_t m_batch_start_height GUARDED_BY(m_chain_lock) = 0;
  std::uint64_t m_batch_block_count GUARDED_BY(m_chain_lock) = 0;
  const std::vector<block>* m_batch_blocks GUARDED_BY(m_chain_lock) = nullptr;

  // Verified RingCT signatures; it locks itself, and the const checks fill it.
  mutable tools::data_cache<crypto::hash, 8192> m_ringct_check_cache;

  bool m_show_time_stats = false;  // set before the chain runs
};

}  // namespace cryptonote
