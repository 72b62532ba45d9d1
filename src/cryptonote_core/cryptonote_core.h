#pragma once
// The node core: owns the chain manager, the transaction pool and the miner,
// bounds and parses what arrives from outside before handing it on, runs the
// periodic idle tasks and reports pool changes as events.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/store_file_lock.h"
#include "chain_types/account_public_address.h"
#include "checkpoints/checkpoints.h"
#include "common/command_line.h"
#include "common/dns_utils.h"
#include "common/download.h"
#include "common/version.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/connection_context.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/miner.h"
#include "cryptonote_basic/verification_context.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "cryptonote_core/i_core_events.h"
#include "cryptonote_core/i_cryptonote_protocol.h"
#include "cryptonote_core/tx_pool.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_core/txpool_event.h"
#include "cryptonote_core/verification_context.h"
#include "tesso/span.h"
#include "common/thread_annotations.h"

namespace boost {
namespace program_options {
class options_description;
class variables_map;
}  // namespace program_options
}  // namespace boost

namespace tools {
class Notify;
}  // namespace tools

namespace cryptonote {

struct core_test_access;

// Options the core registers that other parts of the node read as well.
extern const command_line::arg_descriptor<bool> arg_keep_fakechain;
extern const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty;
extern const command_line::arg_descriptor<bool> arg_offline;
extern const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints;
extern const command_line::arg_descriptor<std::size_t> arg_block_download_max_size;
extern const command_line::arg_descriptor<bool> arg_sync_pruned_blocks;

// The running program's release, compared with the announced ones.
using tools::TARVIK_VERSION;

// The wire form of a block with its transaction blobs taken from the pool;
// throws std::runtime_error when one of them is not there.
block_complete_entry get_block_complete_entry(block& b, tx_memory_pool& pool);

// n·(n−1)·…·1; 1.0 for n ≤ 1.
double factorial(unsigned int n);

class core : public i_miner_handler, public i_core_events {
 public:
  // Update-check modes, by their option names.
  enum class update_mode : std::uint8_t { disabled = 0, notify = 1, download = 2, update = 3 };

  // A periodic task of the idle loop: due when more than the interval has
  // passed since its last run, both in wall-clock microseconds.
  struct interval_timer {
    std::uint64_t interval_us = 0;
    std::uint64_t last_run_us = 0;

    bool due(std::uint64_t now_us) const { return now_us - last_run_us > interval_us; }
  };

  explicit core(i_cryptonote_protocol* pprotocol);
  ~core() override;
  core(const core&) = delete;
  core& operator=(const core&) = delete;

  // miner handler and core events
  bool handle_block_found(block& b, block_verification_context& bvc) override;
  bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic, std::uint64_t& height,
                          std::uint64_t& expected_reward, const blobdata& ex_nonce, std::uint64_t& seed_height,
                          crypto::hash& seed_hash) override;
  virtual bool get_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                                  difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                                  const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash);
  void on_transactions_relayed(tesso::span<const blobdata> tx_blobs, relay_method tx_relay) override;
  std::uint64_t get_current_blockchain_height() const override;
  bool is_synchronized() const override;

  // life cycle
  bool init(const boost::program_options::variables_map& vm, const test_options* test_options = nullptr,
            const GetCheckpointsCallback& get_checkpoints = nullptr, bool allow_dns = true);
  // Why the last init returned false, as one line that names the file or the
  // option and the fault; empty after one that succeeded.
  const std::string& init_failure() const { return m_init_failure; }
  // What init would refuse in the store before it opens anything, looked at
  // with nothing made or written: the store's folder and what stands in it, a
  // store file another node holds. The line init would give, or empty. (The
  // miner's files are miner::read_files's.)
  static std::string start_refusal(const boost::program_options::variables_map& vm);
  void set_cryptonote_protocol(i_cryptonote_protocol* pprotocol);
  void stop();
  // False when the chain store could not be closed cleanly.
  bool deinit();
  int graceful_exit();

  // options
  static void init_options(boost::program_options::options_description& desc);
  static network_type get_network_type_from_args(const boost::program_options::variables_map& vm);
  bool handle_command_line(const boost::program_options::variables_map& vm);

  // test switches for the download path
  void test_drop_download();
  void test_drop_download_height(std::uint64_t height);
  bool get_test_drop_download() const;
  bool get_test_drop_download_height() const;

  // accessors
  Blockchain& get_blockchain() { return m_blockchain; }
  const Blockchain& get_blockchain() const { return m_blockchain; }
  tx_memory_pool& get_tx_pool() { return m_tx_pool; }
  const tx_memory_pool& get_tx_pool() const { return m_tx_pool; }
  miner& get_miner() { return m_miner; }
  const miner& get_miner() const { return m_miner; }
  network_type get_network_type() const { return m_network_type; }
  bool is_offline() const { return m_offline; }
  bool is_new_version_available() const { return m_new_version_available.load(); }
  i_cryptonote_protocol* get_protocol() { return m_protocol; }

  // incoming transactions
  bool handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay, bool relayed);
  bool add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                  tx_verification_context& tvc, relay_method tx_relay, bool relayed);
  bool add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed);
  bool are_key_images_spent(const std::vector<crypto::key_image>& key_images, std::vector<bool>& spent) const;

  // incoming blocks and sync batches
  bool prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                      std::vector<block>& blocks);
  bool cleanup_handle_incoming_blocks(bool force_sync = false);
  bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                             pool_supplement& extra_block_txs, bool update_miner_blocktemplate = true);
  bool handle_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                             bool update_miner_blocktemplate = true);
  bool handle_single_incoming_block(const blobdata& block_blob, const block* b, block_verification_context& bvc,
                                    pool_supplement& extra_block_txs, bool update_miner_blocktemplate = true);
  bool check_incoming_block_size(const blobdata& block_blob) const;
  std::size_t get_block_sync_size(std::uint64_t height) const;

  // transaction semantic checks
  static bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
  static bool check_tx_inputs_keyimages_diff(const transaction& tx);
  static bool check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version);
  static bool check_tx_inputs_keyimages_domain(const transaction& tx);

  // idle loop and periodic tasks
  bool on_idle();
  bool check_disk_space();
  std::uint64_t get_free_space() const;
  bool check_block_rate();
  bool check_updates();
  // Where the update check looks up releases and how it fetches one; empty
  // means the shared resolver and the download tool.
  using update_downloader = std::function<tools::download_async_handle(
      const std::string& path, const std::string& url, tools::download_thread_control::result_fn result,
      tools::download_thread_control::progress_fn progress)>;
  void set_update_lookup(tools::dns_utils::txt_lookup lookup);
  void set_update_downloader(update_downloader downloader);

  // pool events and relay
  bool notify_txpool_event(tesso::span<const blobdata> tx_blobs, tesso::span<const crypto::hash> tx_hashes,
                           tesso::span<const transaction> txs, const std::vector<bool>& just_broadcasted) const;
  bool relay_txpool_transactions();
  bool get_txpool_complement(std::vector<crypto::hash> hashes, std::vector<blobdata>& txes);

  // coinbase sums: (emission, fees)
  std::pair<boost::multiprecision::uint128_t, boost::multiprecision::uint128_t> get_coinbase_tx_sum(
      std::uint64_t start_offset, std::size_t count);

  // chain pass-throughs
  bool update_blockchain_pruning();
  bool recalculate_difficulties();
  void set_enforce_dns_checkpoints(bool enforce_dns);
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<std::pair<blobdata, block>>& blocks,
                  std::vector<blobdata>& txs) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<std::pair<blobdata, block>>& blocks) const;
  bool get_blocks(std::uint64_t start_offset, std::size_t count, std::vector<block>& blocks) const;
  bool get_outs(const std::vector<Blockchain::output_ref>& outputs, bool get_txid,
                std::vector<Blockchain::output_entry>& outs) const;
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<blobdata>& txs,
                        std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_transactions(const std::vector<crypto::hash>& txs_ids, std::vector<transaction>& txs,
                        std::vector<crypto::hash>& missed_txs, bool pruned = false) const;
  bool get_split_transactions_blobs(const std::vector<crypto::hash>& txs_ids,
                                    std::vector<std::tuple<crypto::hash, blobdata, crypto::hash, blobdata>>& txs,
                                    std::vector<crypto::hash>& missed_txs) const;
  bool get_alternative_blocks(std::vector<block>& blocks) const;
  std::size_t get_alternative_blocks_count() const;
  bool set_genesis_block(const block& b);
  bool is_key_image_spent(const crypto::key_image& key_im) const;
  std::size_t get_blockchain_total_transactions() const;
  bool get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                      crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                      std::uint64_t& already_generated_coins, std::vector<tx_block_template_backlog_entry>& tx_backlog);
  bool find_blockchain_supplement(const std::list<crypto::hash>& qblock_ids, bool clip_pruned,
                                  NOTIFY_RESPONSE_CHAIN_ENTRY::request& resp) const;
  bool find_blockchain_supplement(const std::uint64_t req_start_block, const std::list<crypto::hash>& qblock_ids,
                                  Blockchain::block_batch& blocks, std::uint64_t& total_height,
                                  std::uint64_t& start_height, bool pruned, bool get_miner_tx_hash,
                                  std::size_t max_block_count, std::size_t max_tx_count,
                                  Blockchain::batch_output_indices* output_indices = nullptr) const;
  bool get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                               std::uint64_t& start_height, std::vector<std::uint64_t>& distribution,
                               std::uint64_t& base) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::vector<std::uint64_t>& indexs) const;
  bool get_tx_outputs_gindexs(const crypto::hash& tx_id, std::size_t n_txes,
                              std::vector<std::vector<std::uint64_t>>& indexs) const;
  void safesyncmode(const bool onoff);
  bool add_new_block(const block& b, block_verification_context& bvc, pool_supplement& extra_block_txs);
  crypto::hash get_tail_id() const;
  void get_blockchain_top(std::uint64_t& height, crypto::hash& top_id) const;
  bool have_block_unlocked(const crypto::hash& id, int* where = nullptr) const;
  bool have_block(const crypto::hash& id, int* where = nullptr) const;
  bool get_short_chain_history(std::list<crypto::hash>& ids, std::uint64_t& chain_height) const;
  bool handle_get_objects(NOTIFY_REQUEST_GET_OBJECTS::request& arg, NOTIFY_RESPONSE_GET_OBJECTS::request& rsp,
                          cryptonote_connection_context& context);
  crypto::hash get_block_id_by_height(std::uint64_t height) const;
  bool get_block_by_hash(const crypto::hash& h, block& blk, bool* orphan = nullptr) const;
  bool flush_invalid_blocks();
  bool check_blockchain_pruning();
  std::uint64_t prevalidate_block_hashes(std::uint64_t height, const std::vector<crypto::hash>& hashes,
                                         const std::vector<std::uint64_t>& weights);
  bool prune_blockchain(std::uint32_t pruning_seed = 0);
  bool is_within_compiled_block_hash_area(std::uint64_t height) const;
  bool has_block_weights(std::uint64_t height, std::uint64_t nblocks) const;
  const checkpoints& get_checkpoints() const;
  void set_checkpoints(checkpoints&& chk_pts);
  difficulty_type get_block_cumulative_difficulty(std::uint64_t height) const;
  std::uint32_t get_blockchain_pruning_seed() const;
  std::uint8_t get_ideal_hard_fork_version() const;
  std::uint8_t get_ideal_hard_fork_version(std::uint64_t height) const;
  std::uint8_t get_hard_fork_version(std::uint64_t height) const;
  std::uint64_t get_earliest_ideal_height_for_version(std::uint8_t version) const;

  // pool pass-throughs
  bool get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes = false) const;
  bool are_key_images_spent_in_pool(const std::vector<crypto::key_image>& key_im, std::vector<bool>& spent) const;
  std::size_t get_pool_transactions_count(bool include_sensitive_txes = false) const;
  bool get_pool_transactions_info(const std::vector<crypto::hash>& txids,
                                  std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& txs,
                                  bool include_sensitive_txes = false) const;
  bool get_pool_transactions(std::vector<transaction>& txs, bool include_sensitive_txes = false) const;
  bool get_pool_transaction_hashes(std::vector<crypto::hash>& txs, bool include_sensitive_txes = false) const;
  bool get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes = false) const;
  bool get_pool_transaction(const crypto::hash& id, blobdata& tx_blob, relay_category tx_category) const;
  bool pool_has_tx(const crypto::hash& txid) const;
  bool get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                 std::vector<spent_key_image_info>& key_image_infos,
                                                 bool include_sensitive_txes = false) const;
  bool get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                        bool include_sensitive_txes = false) const;
  std::string print_pool(bool short_format) const;

  // miner pass-throughs
  void pause_mine();
  void resume_mine();
  void on_synchronized();
  bool update_miner_block_template();

  // the core's own
  bool update_checkpoints(const bool skip_dns = false);
  bool load_state_data();
  void set_checkpoints_file_path(const std::string& path);
  void set_target_blockchain_height(std::uint64_t target_blockchain_height);
  std::uint64_t get_target_blockchain_height() const;
  std::time_t get_start_time() const;

 private:
  friend struct core_test_access;

  // The end of an update download, on the download thread.
  void on_update_downloaded(const std::string& tmppath, const std::string& uri, bool success,
                            const std::string& expected_hash, const std::string& path);

  bool m_keep_downloaded_blocks;
  std::uint64_t m_drop_download_height;
  tx_memory_pool m_tx_pool;
  // Declared before the chain: the store closes before its file's lock goes.
  store_file_lock m_store_file_lock;
  Blockchain m_blockchain;
  i_cryptonote_protocol* m_protocol;
  // Serialises the intake of transactions, their relay marks and block
  // batches against each other; the pool and the chain guard their own
  // state, so no field here carries GUARDED_BY. A sync batch holds it from a
  // successful prepare_handle_incoming_blocks to its cleanup, across calls.
  tools::recursive_mutex m_incoming_tx_lock;
  miner m_miner;
  std::string m_data_dir;
  std::string m_init_failure;
  cryptonote_protocol_stub m_protocol_stub;
  interval_timer m_update_check_timer;
  interval_timer m_disk_space_timer;
  interval_timer m_block_rate_timer;
  interval_timer m_pruning_timer;
  interval_timer m_difficulty_recalc_timer;
  std::atomic<bool> m_start_banner_shown;
  std::uint64_t m_target_height;
  network_type m_network_type;
  std::atomic<bool> m_new_version_available;
  std::string m_checkpoints_file;
  std::uint64_t m_block_sync_size;
  std::time_t m_start_time;
  update_mode m_update_mode;
  tools::mutex m_update_lock;
  std::shared_ptr<tools::download_thread_control> m_update_download GUARDED_BY(m_update_lock);
  // Atomic: the download thread's progress callback moves it, and a check
  // that starts the next download resets it.
  std::atomic<std::uint64_t> m_update_progress_mark;
  bool m_offline;
  std::shared_ptr<tools::Notify> m_block_rate_notifier;
  tools::dns_utils::txt_lookup m_update_lookup;
  update_downloader m_update_downloader;
};

}  // namespace cryptonote
