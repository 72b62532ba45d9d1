/*
 * Keeps a chain as a vector of parsed blocks plus a separate map of fork versions, and lets a fork
 * table run against them without a disk store. The fork table is registered through set_hard_fork,
 * append then offers it each block, and it can call back into the same object to read blocks and
 * write versions. Batches cover the version map alone, by copying it at the start and putting the
 * copy back on abort. Counters and an injectable read failure let a test observe and disturb that
 * traffic. There is no locking, so one thread at a time may use an instance.
 */
#pragma once
// An in-memory chain store holding what the fork table reads and writes:
// blocks by height, per-height fork versions, one batch and a read
// transaction. Every other store operation ends the test if reached.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/hardfork.h"

namespace zeld_test {

using namespace cryptonote;

// The base class is abstract, so its pure virtual functions need an override before this class can
// be instantiated; that is why the refusing overrides below exist. They are protected, so calling
// one on this type does not compile, while a call through a BlockchainDB reference compiles and
// throws.
class memory_chain_store : public cryptonote::BlockchainDB {
 public:
  // Appends a block the way the store's append path does: the registered fork
  // table records it first, and a block it refuses is not stored.
  bool append(const block& b) {
    // The height passed is the index the block is about to take: with three blocks stored, heights
    // 0 to 2, the new one is offered as 3. The push must come after this call, or the offered
    // height would be one too high and a refused block would remain. With no table registered, any
    // block is accepted.
    if (tracker != nullptr && !tracker->add(b, blocks.size())) return false;
    blocks.push_back(b);
    return true;
  }
  // The fork table itself, whose refusals append needs; the tests hand it only
  // fork tables.
  void set_hard_fork(hard_fork_votes* votes) override {
    // The cast gives null for a null argument, which unregisters the table and makes append accept
    // everything. The pointer is not owned, so the table must stay alive for as long as append may
    // use it.
    tracker = dynamic_cast<HardFork*>(votes);
    BlockchainDB::set_hard_fork(votes);
  }
  // Removes the top block; its stored version stays, as in the real store.
  void pop() { blocks.pop_back(); }

  // This is a count, not the top height: an empty store returns 0, and the top block sits at
  // height() - 1.
  uint64_t height() const override { return blocks.size(); }
  block get_block_from_height(const uint64_t& height) const override {
    // Tested before the range check, so a failure can be injected for a height that holds no block
    // too. It is not used up by firing: reads of that height keep failing until the test clears
    // the field.
    if (fail_block_read && *fail_block_read == height) throw DB_ERROR("injected read failure");
    // With three blocks, height 2 is the last one served and height 3 throws. The exception type
    // differs from the injected failure's, so a caller can tell a missing block from a broken
    // read.
    if (height >= blocks.size())
      throw BLOCK_DNE("Attempt to get block from height " + std::to_string(height) + " failed -- block not in db");
    // Counts successful reads only, since both throws above leave before reaching it.
    ++block_reads;
    return blocks[height];
  }
  // Overwrites any earlier entry and does not ask whether a block exists at that height. The write
  // is visible at once, even inside a batch; outside a batch nothing can roll it back.
  void set_hard_fork_version(uint64_t height, uint8_t version) override { versions[height] = version; }
  uint8_t get_hard_fork_version(uint64_t height) const override {
    // Uses find because indexing the map would insert version 0 for an unknown height, and is not
    // possible in a const method anyway. After a pop, the old height still answers here although
    // reading its block throws.
    const auto it = versions.find(height);
    if (it == versions.end())
      throw DB_ERROR("Error attempting to retrieve a hard fork version at height " + std::to_string(height) +
                     " from the db: not found");
    return it->second;
  }
  // Both size hints are ignored. A second start while a batch is open returns false and leaves the
  // snapshot alone, so an abort still goes back to the beginning of the outer batch.
  bool batch_start(uint64_t, uint64_t) override {
    if (in_batch) return false;
    in_batch = true;
    // A full copy of the map, taken before any write of the batch. Blocks are not copied, so a
    // block appended during a batch stays after an abort even though its version is gone.
    versions_before_batch = versions;
    ++batches_started;
    return true;
  }
  void batch_stop() override {
    // Unlike the read transaction, ending a batch that was never started is an error, which
    // exposes unbalanced calls.
    if (!in_batch) throw DB_ERROR("batch transaction not in progress");
    // Nothing needs to be written out, because the batch's versions already went straight into the
    // map. The old snapshot stays behind unused until the next start replaces it.
    in_batch = false;
  }
  // Example: with versions {0:1}, a batch that sets height 1 to 2 and is then aborted ends with
  // {0:1} again. Overwritten entries get their former value back as well.
  void batch_abort() override {
    if (!in_batch) throw DB_ERROR("batch transaction not in progress");
    in_batch = false;
    versions = versions_before_batch;  // an aborted batch leaves no writes behind
    ++batches_aborted;
  }
  // True goes only to the call that opened the transaction. A nested caller receives false and
  // should then leave the closing to the outer one, because there is a flag here and no depth
  // count.
  bool block_rtxn_start() const override {
    if (in_rtxn) return false;
    in_rtxn = true;
    return true;
  }
  // Clears the flag whether or not a transaction was open, so a surplus stop goes unnoticed. Stop
  // and abort act alike, as reading leaves nothing to undo.
  void block_rtxn_stop() const override { in_rtxn = false; }
  void block_rtxn_abort() const override { in_rtxn = false; }
  // Blocks are kept parsed; nothing here reads their blobs.
  blobdata get_block_blob_from_height(const uint64_t&) const override { unused(); }

  // The index is the height, so blocks may only be added or removed at the end.
  std::vector<block> blocks;
  // Kept apart from the blocks so that it can hold heights above the current top.
  std::map<uint64_t, uint8_t> versions;
  std::map<uint64_t, uint8_t> versions_before_batch;
  // Empty means no read is made to fail.
  std::optional<uint64_t> fail_block_read;
  HardFork* tracker = nullptr;
  // Mutable, like the read flag below, because it changes inside const methods.
  mutable uint64_t block_reads = 0;
  mutable bool in_rtxn = false;
  bool in_batch = false;
  // Counts batches that really began; refused nested starts are left out. Once no batch is open,
  // subtracting the aborted ones gives the number that were kept.
  int batches_started = 0;
  int batches_aborted = 0;

 protected:
  // The noreturn attribute is what lets overrides with a return type consist of this call alone.
  // It is static so const and non-const overrides can share it. It throws a logic_error rather
  // than a DB_ERROR, so a handler for store errors does not mistake it for one.
  [[noreturn]] static void unused() { throw std::logic_error("store operation not used by these tests"); }

  // Blocks enter through append, which needs no weight, difficulty or coin total.
  void add_block(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                 const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated, uint64_t num_rct_outs,
                 const crypto::hash& blk_hash) override {
    unused();
  }
  void remove_block() override { unused(); }
  uint64_t add_transaction_data(const crypto::hash& blk_hash, const std::pair<transaction, blobdata_ref>& tx,
                                const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) override {
    unused();
  }
  void remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) override { unused(); }
  uint64_t add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const uint64_t& local_index,
                      const uint64_t unlock_time, const rct::key* commitment) override {
    unused();
  }
  void add_tx_amount_output_indices(const uint64_t tx_id, const std::vector<uint64_t>& amount_output_indices) override {
    unused();
  }
  void add_spent_key(const crypto::key_image& k_image) override { unused(); }
  void remove_spent_key(const crypto::key_image& k_image) override { unused(); }
  // There is nothing to open: the store is usable once constructed, and both open and close throw,
  // so a fixture must not call them.
  void open(const std::string& filename, const int db_flags) override { unused(); }
  void close() override { unused(); }
  void sync() override { unused(); }
  void safesyncmode(const bool onoff) override { unused(); }
  void reset() override { unused(); }
  std::vector<std::string> get_filenames() const override { unused(); }
  bool remove_data_file(const std::string& folder) const override { unused(); }
  std::string get_db_name() const override { unused(); }
  bool lock() override { unused(); }
  void unlock() override { unused(); }
  void set_batch_transactions(bool) override { unused(); }
  // Writes can be grouped only with the batch calls; code that opens a block write transaction
  // cannot run on this store.
  void block_wtxn_start() override { unused(); }
  void block_wtxn_stop() override { unused(); }
  void block_wtxn_abort() override { unused(); }
  bool block_exists(const crypto::hash& h, uint64_t* height) const override { unused(); }
  blobdata get_block_blob(const crypto::hash& h) const override { unused(); }
  uint64_t get_block_height(const crypto::hash& h) const override { unused(); }
  block_header get_block_header(const crypto::hash& h) const override { unused(); }
  // Timestamps have to be taken from the block returned by get_block_from_height.
  uint64_t get_block_timestamp(const uint64_t& height) const override { unused(); }
  std::vector<uint64_t> get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const override {
    unused();
  }
  uint64_t get_top_block_timestamp() const override { unused(); }
  size_t get_block_weight(const uint64_t& height) const override { unused(); }
  std::vector<uint64_t> get_block_weights(uint64_t start_height, size_t count) const override { unused(); }
  difficulty_type get_block_cumulative_difficulty(const uint64_t& height) const override { unused(); }
  difficulty_type get_block_difficulty(const uint64_t& height) const override { unused(); }
  void correct_block_cumulative_difficulties(const uint64_t& start_height,
                                             const std::vector<difficulty_type>& new_cumulative_difficulties) override {
    unused();
  }
  uint64_t get_block_already_generated_coins(const uint64_t& height) const override { unused(); }
  uint64_t get_block_long_term_weight(const uint64_t& height) const override { unused(); }
  std::vector<uint64_t> get_long_term_block_weights(uint64_t start_height, size_t count) const override { unused(); }
  // No hashes are kept, so lookups by hash, or for the hash of a height, are refused.
  crypto::hash get_block_hash_from_height(const uint64_t& height) const override { unused(); }
  std::vector<block> get_blocks_range(const uint64_t& h1, const uint64_t& h2) const override { unused(); }
  std::vector<crypto::hash> get_hashes_range(const uint64_t& h1, const uint64_t& h2) const override { unused(); }
  crypto::hash top_block_hash(uint64_t* block_height) const override { unused(); }
  block get_top_block() const override { unused(); }
  bool tx_exists(const crypto::hash& h) const override { unused(); }
  bool tx_exists(const crypto::hash& h, uint64_t& tx_id) const override { unused(); }
  uint64_t get_tx_unlock_time(const crypto::hash& h) const override { unused(); }
  bool get_tx_blob(const crypto::hash& h, blobdata& tx) const override { unused(); }
  bool get_pruned_tx_blob(const crypto::hash& h, blobdata& tx) const override { unused(); }
  bool get_pruned_tx_blobs_from(const crypto::hash& h, size_t count, std::vector<blobdata>& bd) const override {
    unused();
  }
  bool get_blocks_from(
      uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count, size_t max_size,
      std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
      bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override {
    unused();
  }
  bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override { unused(); }
  bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const override { unused(); }
  uint64_t get_tx_count() const override { unused(); }
  std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const override { unused(); }
  uint64_t get_tx_block_height(const crypto::hash& h) const override { unused(); }
  uint64_t get_num_outputs(const uint64_t& amount) const override { unused(); }
  output_data_t get_output_key(const uint64_t& amount, const uint64_t& index, bool include_commitment) const override {
    unused();
  }
  tx_out_index get_output_tx_and_index_from_global(const uint64_t& index) const override { unused(); }
  tx_out_index get_output_tx_and_index(const uint64_t& amount, const uint64_t& index) const override { unused(); }
  void get_output_tx_and_index(const uint64_t& amount, const std::vector<uint64_t>& offsets,
                               std::vector<tx_out_index>& indices) const override {
    unused();
  }
  void get_output_key(const tesso::span<const uint64_t>& amounts, const std::vector<uint64_t>& offsets,
                      std::vector<output_data_t>& outputs, bool allow_partial) const override {
    unused();
  }
  bool can_thread_bulk_indices() const override { unused(); }
  std::vector<std::vector<uint64_t>> get_tx_amount_output_indices(const uint64_t tx_id, size_t n_txes) const override {
    unused();
  }
  bool has_key_image(const crypto::key_image& img) const override { unused(); }
  void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& details) override {
    unused();
  }
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& details) override { unused(); }
  uint64_t get_txpool_tx_count(relay_category tx_category) const override { unused(); }
  bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const override { unused(); }
  void remove_txpool_tx(const crypto::hash& txid) override { unused(); }
  bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override { unused(); }
  bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const override {
    unused();
  }
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const override { unused(); }
  void prune_outputs(uint64_t amount) override { unused(); }
  uint32_t get_blockchain_pruning_seed() const override { unused(); }
  bool prune_blockchain(uint32_t pruning_seed) override { unused(); }
  bool update_pruning() override { unused(); }
  bool check_pruning() override { unused(); }
  uint64_t get_max_block_size() override { unused(); }
  void add_max_block_size(uint64_t sz) override { unused(); }
  void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) override {
    unused();
  }
  bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) override { unused(); }
  void remove_alt_block(const crypto::hash& blkid) override { unused(); }
  uint64_t get_alt_block_count() override { unused(); }
  void drop_alt_blocks() override { unused(); }
  bool for_all_txpool_txes(std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f,
                           bool include_blob, relay_category category) const override {
    unused();
  }
  bool for_all_key_images(std::function<bool(const crypto::key_image&)> f) const override { unused(); }
  bool for_blocks_range(const uint64_t& h1, const uint64_t& h2,
                        std::function<bool(uint64_t, const crypto::hash&, const block&)> f) const override {
    unused();
  }
  bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                            bool pruned) const override {
    unused();
  }
  bool for_all_outputs(std::function<bool(uint64_t amount, const crypto::hash& tx_hash, uint64_t height, size_t tx_idx)>
                           f) const override {
    unused();
  }
  bool for_all_outputs(uint64_t amount, const std::function<bool(uint64_t height)>& f) const override { unused(); }
  bool for_all_alt_blocks(
      std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
      bool include_blob) const override {
    unused();
  }
  void check_hard_fork_info() override { unused(); }
  // Versions cannot be cleared through the store interface; within this class, only a batch abort
  // removes entries.
  void drop_hard_fork_info() override { unused(); }
  std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> get_output_histogram(
      const std::vector<uint64_t>& amounts, bool unlocked, uint64_t recent_cutoff, uint64_t min_count) const override {
    unused();
  }
  bool get_output_distribution(uint64_t amount, uint64_t from_height, uint64_t to_height,
                               std::vector<uint64_t>& distribution, uint64_t& base) const override {
    unused();
  }
  bool is_read_only() const override { unused(); }
  uint64_t get_database_size() const override { unused(); }
};

}  // namespace zeld_test
