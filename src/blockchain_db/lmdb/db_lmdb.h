#pragma once
// The LMDB chain store: environment, tables, transactions, batches and map growth.

#include <lmdb.h>

#include <array>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <boost/thread/tss.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/lmdb/db_lmdb_compare.h"
#include "blockchain_db/lmdb/db_lmdb_internal.h"
#include "blockchain_db/lmdb/drav_policy.h"
#include "common/thread_annotations.h"

namespace cryptonote {

namespace migration {
class work_txn;
}

// One cursor per table, in the order the table code numbers them.
struct mdb_txn_cursors {
  MDB_cursor* blocks = nullptr;
  MDB_cursor* block_heights = nullptr;
  MDB_cursor* block_info = nullptr;
  MDB_cursor* output_txs = nullptr;
  MDB_cursor* output_amounts = nullptr;
  MDB_cursor* txs = nullptr;
  MDB_cursor* txs_pruned = nullptr;
  MDB_cursor* txs_prunable = nullptr;
  MDB_cursor* txs_prunable_hash = nullptr;
  MDB_cursor* txs_prunable_tip = nullptr;
  MDB_cursor* tx_indices = nullptr;
  MDB_cursor* tx_outputs = nullptr;
  MDB_cursor* spent_keys = nullptr;
  MDB_cursor* txpool_meta = nullptr;
  MDB_cursor* txpool_blob = nullptr;
  MDB_cursor* alt_blocks = nullptr;
  MDB_cursor* hf_versions = nullptr;
  MDB_cursor* properties = nullptr;
};

// Whether the read transaction is live, and which cursors are bound to it.
struct mdb_rtxn_flags {
  bool m_txn_live = false;
  bool blocks = false;
  bool block_heights = false;
  bool block_info = false;
  bool output_txs = false;
  bool output_amounts = false;
  bool txs = false;
  bool txs_pruned = false;
  bool txs_prunable = false;
  bool txs_prunable_hash = false;
  bool txs_prunable_tip = false;
  bool tx_indices = false;
  bool tx_outputs = false;
  bool spent_keys = false;
  bool txpool_meta = false;
  bool txpool_blob = false;
  bool alt_blocks = false;
  bool hf_versions = false;
  bool properties = false;
};

// A reading thread's own long-lived read transaction and cursors.
struct mdb_threadinfo {
  MDB_txn* m_read_txn = nullptr;
  mdb_txn_cursors m_read_cursors;
  mdb_rtxn_flags m_read_flags;
  // The opening of the environment the transaction belongs to: a record that
  // outlives it must not touch it.
  MDB_env* m_env = nullptr;
  uint64_t m_env_generation = 0;
  ~mdb_threadinfo();
};

// Owns one LMDB transaction; counted wrappers also pass the process-wide resize gate.
class mdb_txn_safe {
 public:
  explicit mdb_txn_safe(const bool counted = true);
  ~mdb_txn_safe();
  mdb_txn_safe(const mdb_txn_safe&) = delete;
  mdb_txn_safe& operator=(const mdb_txn_safe&) = delete;

  void commit(std::string message = "");
  void abort();
  void uncheck();

  operator MDB_txn*() { return m_txn; }
  operator MDB_txn**() { return &m_txn; }

  uint64_t num_active_tx() const;

  static void prevent_new_txns();
  static void wait_no_active_txns();
  static void allow_new_txns();
  static void increment_txns(int);

  // Counts held by the calling thread: a holder passes a closed gate at once,
  // since the resize behind it is waiting for that very count.
  static int& thread_counts();

  mdb_threadinfo* m_read_info = nullptr;
  MDB_txn* m_txn = nullptr;
  bool m_is_batch = false;
  bool m_counted;
  bool m_invalidated = false;
  // Begun as a write transaction through begin_with_retry: counted in open_writes until it ends.
  bool m_writes = false;
  // Ends the count of a write transaction, once.
  void write_ended();

  // This process's write transactions open now, and those ended (committed, failed or aborted) plus the map
  // resizes so far: the data file may grow while one is open (LMDB spills pages of a large one) and at its end.
  static std::atomic<int> open_writes;
  static std::atomic<uint64_t> file_changes;

  // The resize gate, closed by a resize from before it waits for the open
  // transactions until it is done. A counted wrapper made meanwhile sleeps
  // until it opens, and the resize sleeps until the count falls to zero:
  // either may last as long as a client's long read. The flag is set and
  // cleared under the lock, and read without it on a wrapper's way in.
  static tools::mutex gate_lock;
  static std::atomic<bool> gate_closed;
  static tools::condition_variable gate_changed;
  static bool gate_is_closed();
  static std::atomic<uint64_t> num_active_txns;
  // A resize asleep until the count falls to zero: whoever ends the last transaction wakes it.
  static std::atomic<bool> resize_waiting;
  // Threads waiting at the closed gate right now (the tests watch it).
  static std::atomic<int> gate_waiters;
  // Called, when set, by a counted wrapper on its way in between the count's
  // raise and the gate's look: a test parks a reader there. Unset otherwise.
  static std::atomic<void (*)()> between_count_and_gate;

 private:
  static void count_down(uint64_t n);
};

// "Failed to ...: " followed by LMDB's text for the code.
std::string lmdb_error(const std::string& error_string, int mdb_res);

// Adopts a map that another process has grown.
void lmdb_resized(MDB_env* env, int caller_counted = 0);

// A top-level transaction; a map grown by another process is adopted and the
// begin tried once more.
int begin_with_retry(MDB_env* env, unsigned int flags, MDB_txn** txn);
// The same into a wrapper, which counts a write transaction among open_writes until it ends.
int begin_with_retry(MDB_env* env, unsigned int flags, mdb_txn_safe& txn);

namespace drav_staking {
class native_chain_writer;
}

class BlockchainLMDB : public BlockchainDB {
  // Writes native blocks and their policy state inside the store's write transaction.
  friend class drav_staking::native_chain_writer;

 public:
  explicit BlockchainLMDB(bool batch_transactions = true);
  ~BlockchainLMDB() override;

  void open(const std::string& filename, const int mdb_flags = 0) override;
  void close() override;
  void sync() override;
  void safesyncmode(const bool onoff) override;
  void reset() override;
  std::vector<std::string> get_filenames() const override;
  [[nodiscard]] bool remove_data_file(const std::string& folder) const override;
  std::string get_db_name() const override;
  [[nodiscard]] bool lock() override;
  void unlock() override;

  [[nodiscard]] bool batch_start(uint64_t batch_num_blocks = 0, uint64_t batch_bytes = 0) override;
  void batch_stop() override;
  void batch_abort() override;
  void set_batch_transactions(bool batch_transactions) override;
  void block_wtxn_start() override;
  void block_wtxn_stop() override;
  void block_wtxn_abort() override;
  [[nodiscard]] bool block_rtxn_start() const override;
  void block_rtxn_stop() const override;
  void block_rtxn_abort() const override;

  // Hands out the transaction and cursors the calling thread reads with; true
  // when this call began or renewed the thread's read transaction.
  [[nodiscard]] bool block_rtxn_start(MDB_txn** mtxn, mdb_txn_cursors** mcur) const;

  // Blocks.
  uint64_t add_block(const std::pair<block, blobdata>& blk, size_t block_weight, uint64_t long_term_block_weight,
                     const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                     const std::vector<std::pair<transaction, blobdata>>& txs) override;
  // Writes the block's three records; the native chain writer passes
  // native_write and records the block's policy state itself.
  void add_block_metadata(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                          const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                          uint64_t num_rct_outs, const crypto::hash& blk_hash, bool native_write);
  void pop_block(block& blk, std::vector<transaction>& txs) override;
  using BlockchainDB::pop_block;
  void correct_block_cumulative_difficulties(const uint64_t& start_height,
                                             const std::vector<difficulty_type>& new_cumulative_difficulties) override;
  blobdata get_block_blob_from_height(const uint64_t& height) const override;
  crypto::hash get_block_hash_from_height(const uint64_t& height) const override;
  block get_top_block() const override;
  size_t get_block_weight(const uint64_t& height) const override;
  uint64_t height() const override;
  bool block_exists(const crypto::hash& h, uint64_t* height = nullptr) const override;
  blobdata get_block_blob(const crypto::hash& h) const override;
  uint64_t get_block_height(const crypto::hash& h) const override;
  block_header get_block_header(const crypto::hash& h) const override;
  uint64_t get_block_timestamp(const uint64_t& height) const override;
  std::vector<uint64_t> get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const override;
  uint64_t get_top_block_timestamp() const override;
  std::vector<uint64_t> get_block_weights(uint64_t start_height, size_t count) const override;
  difficulty_type get_block_cumulative_difficulty(const uint64_t& height) const override;
  difficulty_type get_block_difficulty(const uint64_t& height) const override;
  uint64_t get_block_already_generated_coins(const uint64_t& height) const override;
  uint64_t get_block_long_term_weight(const uint64_t& height) const override;
  std::vector<uint64_t> get_long_term_block_weights(uint64_t start_height, size_t count) const override;
  std::vector<block> get_blocks_range(const uint64_t& h1, const uint64_t& h2) const override;
  std::vector<crypto::hash> get_hashes_range(const uint64_t& h1, const uint64_t& h2) const override;
  crypto::hash top_block_hash(uint64_t* block_height = nullptr) const override;
  chain_tip current_tip() const override;
  bool for_blocks_range(const uint64_t& h1, const uint64_t& h2,
                        std::function<bool(uint64_t, const crypto::hash&, const block&)> f) const override;
  // One u64 field (at a byte offset of the info record) of consecutive blocks.
  std::vector<uint64_t> get_block_info_64bit_fields(uint64_t start_height, size_t count, int32_t offset) const;
  [[nodiscard]] bool get_blocks_from(
      uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count, size_t max_size,
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
      bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override;
  uint64_t get_max_block_size() override;
  void add_max_block_size(uint64_t sz) override;

  // Transactions.
  bool tx_exists(const crypto::hash& h) const override;
  bool tx_exists(const crypto::hash& h, uint64_t& tx_id) const override;
  [[nodiscard]] bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  [[nodiscard]] bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  uint64_t get_tx_count() const override;
  uint64_t get_tx_unlock_time(const crypto::hash& h) const override;
  uint64_t get_tx_block_height(const crypto::hash& h) const override;
  [[nodiscard]] bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override;
  [[nodiscard]] bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const override;
  std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const override;
  [[nodiscard]] bool get_pruned_tx_blobs_from(const crypto::hash& h, size_t count,
                                              std::vector<blobdata>& bd) const override;
  bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f, bool pruned) const override;

  // Outputs.
  uint64_t get_num_outputs(const uint64_t& amount) const override;
  // Global output ids in use.
  uint64_t num_outputs() const;
  std::vector<std::vector<uint64_t>> get_tx_amount_output_indices(const uint64_t tx_id,
                                                                  size_t n_txes = 1) const override;
  output_data_t get_output_key(const uint64_t& amount, const uint64_t& index,
                               bool include_commitment = true) const override;
  void get_output_key(const tesso::span<const uint64_t>& amounts, const std::vector<uint64_t>& offsets,
                      std::vector<output_data_t>& outputs, bool allow_partial = false) const override;
  tx_out_index get_output_tx_and_index_from_global(const uint64_t& index) const override;
  virtual void get_output_tx_and_index_from_global(const std::vector<uint64_t>& global_indices,
                                                   std::vector<tx_out_index>& tx_out_indices) const;
  tx_out_index get_output_tx_and_index(const uint64_t& amount, const uint64_t& index) const override;
  void get_output_tx_and_index(const uint64_t& amount, const std::vector<uint64_t>& offsets,
                               std::vector<tx_out_index>& indices) const override;
  bool for_all_outputs(std::function<bool(uint64_t amount, const crypto::hash& tx_hash, uint64_t height, size_t tx_idx)>
                           f) const override;
  bool for_all_outputs(uint64_t amount, const std::function<bool(uint64_t height)>& f) const override;

  // Output statistics.
  std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> get_output_histogram(
      const std::vector<uint64_t>& amounts, bool unlocked, uint64_t recent_cutoff, uint64_t min_count) const override;
  [[nodiscard]] bool get_output_distribution(uint64_t amount, uint64_t from_height, uint64_t to_height,
                                             std::vector<uint64_t>& distribution, uint64_t& base) const override;

  // Key images.
  bool has_key_image(const crypto::key_image& img) const override;
  bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const override;

  // Pruning: the outputs of one amount inside the caller's write transaction,
  // and the prunable halves of old transactions by the store's seed in
  // transactions of the store's own.
  void prune_outputs(uint64_t amount) override;
  uint32_t get_blockchain_pruning_seed() const override;
  [[nodiscard]] bool prune_blockchain(uint32_t pruning_seed = 0) override;
  [[nodiscard]] bool update_pruning() override;
  [[nodiscard]] bool check_pruning() override;

  drav_policy::counters get_block_drav_policy_counters(const uint64_t& height) const override;
  // The stake lock under its 40-byte outpoint key; false when there is none or
  // the policy tables are closed. Record faults raise drav_policy::storage_error.
  [[nodiscard]] bool get_drav_stake_lock(const std::array<uint8_t, 40>& key, drav_policy::stored_lock& lock) const;

  // Hard-fork versions by height.
  void set_hard_fork_version(uint64_t height, uint8_t version) override;
  uint8_t get_hard_fork_version(uint64_t height) const override;
  void check_hard_fork_info() override {}
  void drop_hard_fork_info() override;

  // Pool transactions.
  void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& details) override;
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& details) override;
  uint64_t get_txpool_tx_count(relay_category tx_category = relay_category::broadcasted) const override;
  bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const override;
  void remove_txpool_tx(const crypto::hash& txid) override;
  [[nodiscard]] bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override;
  [[nodiscard]] bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd,
                                        relay_category tx_category) const override;
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const override;
  bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                           bool include_blob = false,
                           relay_category category = relay_category::broadcasted) const override;

  // Alternative blocks.
  void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) override;
  // The block with its transaction blobs, in the payload form that carries them.
  void add_drav_test_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob,
                               const std::vector<blobdata>& tx_blobs);
  [[nodiscard]] bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) override;
  [[nodiscard]] bool get_alt_block_record(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob,
                                          std::vector<blobdata>* tx_blobs);
  [[nodiscard]] bool get_drav_test_alt_transactions(const crypto::hash& blkid, std::vector<blobdata>& tx_blobs);
  void remove_alt_block(const crypto::hash& blkid) override;
  uint64_t get_alt_block_count() override;
  void drop_alt_blocks() override;
  bool for_all_alt_blocks(
      std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
      bool include_blob = false) const override;

  // Set by the chain manager where the ZELD emission schedule applies.
  void set_native_features(bool on) { m_native_features = on; }
  bool native_features() const { return m_native_features; }

  bool can_thread_bulk_indices() const override { return true; }
  bool is_read_only() const override;
  uint64_t get_database_size() const override;
  void fixup() override;

  // What the data file's size follows, read without a system call: the opening of the environment, the last
  // commit of any process (LMDB's transaction number), the map size, and this process's ended write
  // transactions and resizes. Two equal stamps bracket no commit and no resize; a write transaction of this
  // process may be open between them.
  struct file_stamp {
    uint64_t env_generation = 0;
    uint64_t changes = 0;
    size_t txnid = 0;
    size_t mapsize = 0;
    bool operator==(const file_stamp& o) const {
      return env_generation == o.env_generation && changes == o.changes && txnid == o.txnid && mapsize == o.mapsize;
    }
    bool operator!=(const file_stamp& o) const { return !(*this == o); }
  };
  // The stamp of the open store; all zero, which matches nothing kept, when it is not open or when the calling
  // thread holds the write transaction.
  file_stamp get_file_stamp() const;
  // The data file's size, kept for `stamp`, which the caller read before it asks.
  virtual uint64_t get_database_size(const file_stamp& stamp) const;

  // Ends batch mode as well: nothing may be left half-batched.
  virtual void batch_commit();

  static int compare_uint64(const MDB_val* a, const MDB_val* b);
  static int compare_hash32(const MDB_val* a, const MDB_val* b);
  static int compare_string(const MDB_val* a, const MDB_val* b);

  // The steps of open, in order.
  enum class stored_schema { none, current, older, unusable };
  bool open_prepare_folder(const std::string& filename);
  void open_check_room(const std::string& filename);
  void open_check_data_file(const std::string& filename, bool made, int db_flags);
  void open_environment(const std::string& filename, int db_flags);
  bool open_size_map();
  void open_tables(MDB_txn* txn, bool read_only);
  stored_schema open_read_schema(MDB_txn* txn, uint32_t& version);
  void open_migrate(uint32_t version);
  bool open_finish(mdb_txn_safe& txn, bool read_only, stored_schema schema);
  // Unregisters and closes the environment (none is fine).
  void close_environment();
  // Removes what the failed open made, and nothing else.
  void open_remove_made(const std::string& filename);

  // What the open running now made: a failed open leaves none of it behind.
  struct made_by_open {
    bool folder = false, data_file = false, lock_file = false;
  };
  made_by_open m_made;

  // Every write passes here first, and every commit just before it commits:
  // a store that refuses writes throws DB_ERROR with the reason, so that no
  // write the disk cannot keep is taken. With `file_too` it also asks the
  // kernel whether the data file was removed under the store, a system call
  // that costs a few per cent of a block's write: a batch asks as it begins
  // and before it commits, and so does a record's own write transaction. A
  // block's own transaction does not. A running node changes its chain and
  // pool only in batches (a round, a sync batch, a pop, a rollback, a pool
  // update); a block's own transaction serves the start-up (the genesis
  // block, pops to the ideal version) and chains written block by block,
  // which would pay the call for every block.
  void check_writable(bool file_too = true);
  // From now on every write is refused with `why`; the first reason stays, and its `line` is logged once.
  void refuse_writes(const std::string& why, const std::string& line);
  // check_writable(file_too), then the blocks for the pages in use and `headroom` bytes beyond them.
  void prepare_write(uint64_t headroom, bool file_too = true);
  // In write-map mode, gives the data file real blocks for the pages in use
  // and `headroom` bytes beyond them, in steps, so that a full disk is an
  // error here and never SIGBUS in a write through the map. 0 or errno.
  int allocate_for_writes(uint64_t headroom);

  bool need_resize(uint64_t threshold_size = 0) const;
  void do_resize(uint64_t size_increase = 0);
  uint64_t get_estimated_batch_size(uint64_t batch_num_blocks, uint64_t batch_bytes) const;
  void check_and_resize_for_batch(uint64_t batch_num_blocks, uint64_t batch_bytes);
  // The decision of need_resize over the map's size and its used bytes.
  static bool map_needs_growth(uint64_t map_size, uint64_t size_used, uint64_t threshold_size);
  // Bytes free for the store's folder; tests put a fixed answer in its place.
  static uint64_t (*free_space_probe)(const std::string& folder);

 protected:
  void add_block(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                 const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated, uint64_t num_rct_outs,
                 const crypto::hash& blk_hash) override;
  void remove_block() override;
  uint64_t add_transaction_data(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& tx,
                                const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) override;
  uint64_t add_transaction_records(const crypto::hash& blk_hash, const transaction& tx, const blobdata_ref& blob,
                                   const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) override;
  void add_block_records(const block& blk, const blobdata& blob, size_t block_weight, uint64_t long_term_block_weight,
                         const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                         uint64_t num_rct_outs, const crypto::hash& blk_hash) override;
  uint64_t height_of_new_block() const override;
  void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) override;
  uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const uint64_t& local_index,
                      const uint64_t unlock_time, const rct::key* commitment) override;
  void add_tx_amount_output_indices(const uint64_t tx_id, const std::vector<uint64_t>& amount_output_indices) override;
  void add_spent_key(const crypto::key_image& k_image) override;
  void remove_spent_key(const crypto::key_image& k_image) override;
  void remove_tx_outputs(const uint64_t tx_id, const transaction& tx);
  // The stored output index lists of `n_txes` transactions from `tx_id` on; with `check_counts` each must
  // have one entry per output of its transaction, else the store is damaged.
  std::vector<std::vector<uint64_t>> output_index_lists(uint64_t tx_id, size_t n_txes, bool check_counts) const;
  void remove_output(const uint64_t amount, const uint64_t& out_index);

  // The info record of a stored height through the read rule: a missing one
  // raises BLOCK_DNE with `missing`, another LMDB failure DB_ERROR with
  // `error` (followed by LMDB's text when `lmdb_text`).
  lmdb_detail::block_info_record read_block_info(uint64_t height, const std::string& missing, const char* error,
                                                 bool lmdb_text) const;

  // Writers run only on the thread that holds the write transaction.
  void check_write_owner(const char* operation) const;
  // The height of a stored block hash, or the LMDB result of the lookup.
  int find_block_height(const crypto::hash& h, uint64_t& height) const;
  // Entries of a table through the read rule.
  uint64_t entry_count(MDB_dbi table, const char* error) const;
  // height, get_tx_count, num_outputs and get_blockchain_pruning_seed without their call-log lines, which
  // add_block writes only when the log shows them.
  uint64_t untraced_height() const;
  uint64_t untraced_tx_count() const;
  uint64_t untraced_num_outputs() const;
  uint32_t untraced_pruning_seed() const;
  int timed_tx_lookup(const crypto::hash& h, uint64_t* tx_id, bool time_every_result) const;
  // Runs `write` in the calling thread's batch (or, with `reuse_single`, its
  // per-block write transaction); otherwise in a transaction of its own,
  // committed when `write` returns.
  void with_write_txn(const char* operation, bool reuse_single, const std::function<void(MDB_txn*)>& write);
  // A writer's start: the call log, the open check and the owner check.
  void begin_write(const char* operation) const;
  // A fixed-size value of the properties table through the read rule; false
  // when absent.
  [[nodiscard]] bool read_property(const char* key, void* out, size_t size, const char* read_error,
                                   const char* size_error) const;
  // add_block_metadata with the block's blob when the caller has it (else
  // the block is serialized here).
  void write_block_metadata(const block& blk, const blobdata* blob, size_t block_weight,
                            uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                            const uint64_t& coins_generated, uint64_t num_rct_outs, const crypto::hash& blk_hash,
                            bool native_write);
  // The emission snapshot of an ordinary block, and its removal.
  void write_emission_snapshot(uint64_t height, const block& blk, const crypto::hash& blk_hash,
                               uint64_t coins_generated);
  void remove_block_policy_state(uint64_t height, uint8_t major_version, const crypto::hash& blk_hash);

  // The read-operation rule shared by every getter: the open check, a
  // counted wrapper that owns the thread's read transaction when this read
  // began it, and the handed-out transaction and cursors.
  struct read_scope {
    explicit read_scope(const BlockchainLMDB& db);
    bool checked;  // the open check comes before the wrapper passes the gate
    mdb_txn_safe txn;
    MDB_txn* m_txn = nullptr;
    mdb_txn_cursors* m_cursors = nullptr;
  };
  // The stored meta record of a pool transaction, or null when there is none.
  const txpool_tx_meta_t* find_pool_meta(const read_scope& rs, const crypto::hash& txid) const;
  // The index record of a stored transaction, or the LMDB result of the lookup.
  int read_tx_data(const read_scope& rs, const crypto::hash& h, lmdb_detail::tx_data_t& data) const;
  // The checks of a stored transaction's parts as read (BlockchainDB::check_pruned_tx and
  // check_prunable_tx; a part not read is null), reading what they need beside them: the stored
  // prunable hash, or the other part of a version 1 transaction. Only the cursor of a part not
  // given is moved.
  void check_tx_parts(const read_scope& rs, const crypto::hash& id, const lmdb_detail::tx_data_t& data,
                      const MDB_val* pruned, const MDB_val* prunable) const;
  MDB_cursor* read_cursor(const read_scope& rs, MDB_cursor* mdb_txn_cursors::*cursor, bool mdb_rtxn_flags::*flag,
                          MDB_dbi dbi) const;
  // The write transaction's cursor of a table, opened on first use.
  MDB_cursor* write_cursor(MDB_cursor* mdb_txn_cursors::*cursor, MDB_dbi dbi);
  void check_open() const;
  void check_batch_owner() const;

  void cleanup_batch();
  void reset_thread_read_txn() const;
  // Whether this thread reads in a transaction of its own: the writer's, or a live read.
  bool txn_here() const;
  // The top as this thread's transaction (or a read begun for it) sees it.
  chain_tip stored_tip() const;
  // Commits m_write_txn; the top its writes moved is read in it first, and
  // published once the commit stands.
  void commit_write_txn();
  // Publishes the top of the store just opened; a store whose top cannot be
  // read is read for it instead.
  void publish_stored_tip();

  // Whether the top is published: a writable store, between open and close.
  // A read-only one may be written by another process, so its top is read.
  std::atomic<bool> m_publishes_tip{false};
  // The open write transaction added or removed a block; the writer's alone.
  bool m_tip_moved = false;

  MDB_env* m_environment = nullptr;
  drav_policy::policy_store m_drav_policy;
  bool m_native_features = false;

  MDB_dbi m_blocks = 0;
  MDB_dbi m_block_heights = 0;
  MDB_dbi m_block_info = 0;
  MDB_dbi m_txs = 0;
  MDB_dbi m_txs_pruned = 0;
  MDB_dbi m_txs_prunable = 0;
  MDB_dbi m_txs_prunable_hash = 0;
  MDB_dbi m_txs_prunable_tip = 0;
  MDB_dbi m_tx_indices = 0;
  MDB_dbi m_tx_outputs = 0;
  MDB_dbi m_output_txs = 0;
  MDB_dbi m_output_amounts = 0;
  MDB_dbi m_spent_keys = 0;
  MDB_dbi m_txpool_meta = 0;
  MDB_dbi m_txpool_blob = 0;
  MDB_dbi m_alt_blocks = 0;
  MDB_dbi m_hf_starting_heights = 0;
  MDB_dbi m_hf_versions = 0;
  MDB_dbi m_properties = 0;

  mutable uint64_t m_batch_bytes = 0;
  mutable uint32_t m_batch_blocks = 0;

  std::string m_db_folder;

  // The data file's size as last asked, kept with the stamp read before asking.
  mutable tools::mutex m_size_lock;
  mutable bool m_size_known GUARDED_BY(m_size_lock) = false;
  mutable file_stamp m_size_stamp GUARDED_BY(m_size_lock);
  mutable uint64_t m_size GUARDED_BY(m_size_lock) = 0;

  // Why the store takes no more writes (a failed sync, a removed file); empty while it takes them.
  tools::mutex m_refusal_lock;
  std::string m_write_refusal GUARDED_BY(m_refusal_lock);
  // The bytes of the data file that have real blocks, in write-map mode.
  tools::mutex m_allocation_lock;
  uint64_t m_allocated GUARDED_BY(m_allocation_lock) = 0;

  // The open write transaction, a single write's or a batch's: its one owner.
  std::unique_ptr<mdb_txn_safe> m_write_txn;
  // The same transaction while it is a batch; owns nothing.
  mdb_txn_safe* m_batch_txn = nullptr;
  // The thread that holds m_write_txn, none between writes. Readers on other
  // threads test it first, so that they never touch the writer's state.
  std::atomic<std::thread::id> m_writer_thread{};
  bool writes_here() const { return m_writer_thread.load() == std::this_thread::get_id(); }

  bool m_batch_enabled;
  bool m_batch_in_progress = false;

  mdb_txn_cursors m_write_cursors;

  mutable boost::thread_specific_ptr<mdb_threadinfo> m_thread_info;

  // Modes of the pruning worker.
  enum : int { prune_mode_prune = 0, prune_mode_update = 1, prune_mode_check = 2 };
  bool prune_worker(int mode, uint32_t pruning_seed);

  // Schema conversions of an older store, run by open; each writes its
  // target version last.
  void migrate(const uint32_t oldversion);
  void migrate_0_1();
  void migrate_1_2();
  void migrate_2_3();
  void migrate_3_4();
  void migrate_4_5();
  // Moves every block_info record into the working table through `convert`,
  // which writes the new record and returns its size; `batch_head` runs at
  // every batch start with the new transaction. Then gives the working table
  // the old name.
  void rebuild_block_info(uint64_t total,
                          const std::function<size_t(MDB_txn* txn, const MDB_val& old, uint8_t* out)>& convert,
                          const std::function<void(MDB_txn* txn)>& batch_head);
  // Moves every record of table `name` (under `handle`) through `put` into a
  // new table `temp` with `flags` (and `dupcmp`), `batch` records a commit,
  // `batch_head` running at every batch start; then drops the old table and
  // gives the new one its name. `txn` is open and ends committed.
  void replace_table(
      migration::work_txn& txn, const std::string& name, const std::string& temp, MDB_dbi& handle, unsigned flags,
      MDB_cmp_func* dupcmp, uint64_t batch, uint64_t total, const char* count_error,
      const std::function<void(MDB_txn* txn, MDB_cursor* c_new, const MDB_val& k, const MDB_val& v)>& put,
      const std::function<void(MDB_txn* txn)>& batch_head);
  // Renames table `temp` to the name with its last character incremented, in
  // `txn`, and reopens it into `handle` with `flags` (and `dupcmp`).
  void rename_table(MDB_txn* txn, const std::string& temp, MDB_dbi& handle, unsigned flags, MDB_cmp_func* dupcmp);
  // Writes `version` into properties in a transaction of its own.
  void write_schema_version(uint32_t version);
  // The height recorded for transactions and outputs written while the
  // schema conversion re-adds a block's transactions; else the chain height.
  std::optional<uint64_t> m_tx_block_height;
  uint64_t tx_write_height() const {
    if (m_tx_block_height) return *m_tx_block_height;
    return m_block_write.live ? m_block_write.height : height();
  }
  // What the records of the block add_block is storing share, read once when
  // the block starts instead of for each record: the chain height (which the
  // block's transactions and outputs carry), the next transaction and output
  // ids, the pruning seed, the next index of each amount met so far, and
  // whether the call log is on. Kept up by each record written; live only
  // inside add_block.
  struct block_write_state {
    bool live = false;
    bool trace = false;
    uint64_t height = 0;
    uint64_t next_tx_id = 0;
    uint64_t next_output_id = 0;
    uint32_t pruning_seed = 0;
    std::vector<std::pair<uint64_t, uint64_t>> next_amount_index;
    // The parent's hash and RingCT output total, when the tip memo holds them.
    bool parent_known = false;
    crypto::hash parent_hash{};
    uint64_t parent_rct_outputs = 0;
    // What write_block_metadata stored for the block.
    crypto::hash hash{};
    uint64_t rct_outputs = 0;
  };
  block_write_state m_block_write;
  // When a remembered value was read or written. It holds in that write transaction, and in the next one when that
  // one committed and nothing committed since: LMDB numbers a write transaction one past the last commit, so a
  // prune, a pop or another process's write in between, or an abort, shows as another number.
  struct write_stamp {
    bool valid = false;
    bool committed = false;
    uint64_t env_generation = 0;
    uint64_t write_serial = 0;
    size_t txn_id = 0;
    bool holds(const write_stamp& now) const {
      return valid && env_generation == now.env_generation &&
             (write_serial == now.write_serial ? txn_id == now.txn_id : committed && now.txn_id == txn_id + 1);
    }
    void committed_in(uint64_t serial) {
      if (valid && write_serial == serial) committed = true;
    }
  };
  // The stamp of the open write transaction.
  write_stamp write_stamp_now() const {
    return write_stamp{true, false, m_env_generation, m_write_serial, mdb_txn_id(m_write_txn->m_txn)};
  }
  // The pruning seed as add_block last read it.
  struct pruning_seed_memo {
    write_stamp stamp;
    uint32_t seed = 0;
  };
  pruning_seed_memo m_seed_memo;
  // Counts the write transactions and batches this store began.
  uint64_t m_write_serial = 0;
  uint32_t block_pruning_seed();
  // What add_block wrote for the top block: the height after it, its hash and RingCT output total, the next
  // transaction and output ids, and the next index of amount 0 when known. Trusted as the seed is, and only while
  // nothing but add_block wrote: any other writer in the same transaction (a pop in a batch, a removal, a prune)
  // forgets it, and so does a block that fails.
  struct chain_tip_memo {
    write_stamp stamp;
    uint64_t height = 0;
    crypto::hash top_hash{};
    uint64_t top_rct_outputs = 0;
    uint64_t next_tx_id = 0;
    uint64_t next_output_id = 0;
    bool amount0_known = false;
    uint64_t amount0_next = 0;
  };
  mutable chain_tip_memo m_tip_memo;
  void forget_tip() const {
    if (!m_block_write.live) m_tip_memo.stamp.valid = false;
  }
  void seed_memo_committed() {
    m_seed_memo.stamp.committed_in(m_write_serial);
    m_tip_memo.stamp.committed_in(m_write_serial);
  }
  // Whether a writer's own call-log line is due: inside a block only when the
  // log was on as the block started.
  bool trace_writes() const { return !m_block_write.live || m_block_write.trace; }
  // Set once the hard-fork tables were dropped: their handles are closed until the store reopens.
  bool m_hf_dropped = false;
  // Tells this opening of the environment from an earlier one at the same address.
  uint64_t m_env_generation = 0;
};

// The emission totals a block at `height` must have reached by the ZELD
// schedule; throws drav_policy::storage_error when `generated_coins` falls short.
drav_policy::counters zeld_block_counters(uint64_t height, uint64_t generated_coins);

// The totals of a block below the policy whose generated coins include the
// premine: only mined emission; drav_policy::storage_error when out of range.
drav_policy::counters legacy_counters(uint64_t generated_coins);

// One varint-prefixed field from the front of a drav alternative block
// payload; `view` moves past it. Malformed fields raise DB_ERROR.
tesso::span<const uint8_t> read_drav_test_alt_field(tesso::span<const uint8_t>& view);

}  // namespace cryptonote
