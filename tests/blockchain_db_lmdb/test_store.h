#pragma once
// A store over a real LMDB environment; the table operations that are not
// built yet end the test if reached.


#include <stdexcept>

#include "blockchain_db/lmdb/db_lmdb.h"

namespace zeld_test {

using namespace cryptonote;

class test_store : public cryptonote::BlockchainLMDB {
 public:
  using BlockchainLMDB::BlockchainLMDB;
  using BlockchainLMDB::m_alt_blocks;
  using BlockchainLMDB::m_batch_blocks;
  using BlockchainLMDB::m_batch_bytes;
  using BlockchainLMDB::m_batch_txn;
  using BlockchainLMDB::m_block_info;
  using BlockchainLMDB::m_blocks;
  using BlockchainLMDB::m_drav_policy;
  using BlockchainLMDB::m_environment;
  using BlockchainLMDB::m_properties;
  using BlockchainLMDB::m_txpool_blob;
  using BlockchainLMDB::m_txpool_meta;
  using BlockchainLMDB::m_write_txn;
  using BlockchainLMDB::m_block_heights;
  using BlockchainLMDB::m_spent_keys;
  using BlockchainLMDB::add_spent_key;
  using BlockchainLMDB::remove_spent_key;
  using BlockchainLMDB::add_output;
  using BlockchainLMDB::add_tx_amount_output_indices;
  using BlockchainLMDB::remove_block;
  using BlockchainLMDB::add_transaction_data;

 protected:
  [[noreturn]] static void unused() { throw std::logic_error("chain-table operation not used by these tests"); }

  bool block_exists(const crypto::hash& h, uint64_t* height) const override { unused(); }
  blobdata get_block_blob(const crypto::hash& h) const override { unused(); }
  uint64_t get_block_height(const crypto::hash& h) const override { unused(); }
  block_header get_block_header(const crypto::hash& h) const override { unused(); }
  uint64_t get_block_timestamp(const uint64_t& height) const override { unused(); }
  std::vector<uint64_t> get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const override { unused(); }
  uint64_t get_top_block_timestamp() const override { unused(); }
  std::vector<uint64_t> get_block_weights(uint64_t start_height, size_t count) const override { unused(); }
  difficulty_type get_block_cumulative_difficulty(const uint64_t& height) const override { unused(); }
  difficulty_type get_block_difficulty(const uint64_t& height) const override { unused(); }
  uint64_t get_block_already_generated_coins(const uint64_t& height) const override { unused(); }
  uint64_t get_block_long_term_weight(const uint64_t& height) const override { unused(); }
  std::vector<uint64_t> get_long_term_block_weights(uint64_t start_height, size_t count) const override { unused(); }
  std::vector<block> get_blocks_range(const uint64_t& h1, const uint64_t& h2) const override { unused(); }
  std::vector<crypto::hash> get_hashes_range(const uint64_t& h1, const uint64_t& h2) const override { unused(); }
  crypto::hash top_block_hash(uint64_t* block_height) const override { unused(); }
  uint64_t get_tx_unlock_time(const crypto::hash& h) const override { unused(); }
  bool get_pruned_tx_blobs_from(const crypto::hash& h, size_t count, std::vector<blobdata>& bd) const override { unused(); }
  bool get_blocks_from( uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count, size_t max_size, std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks, bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const override { unused(); }
  bool get_prunable_tx_blob(const crypto::hash& h, blobdata& tx) const override { unused(); }
  bool get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const override { unused(); }
  std::vector<transaction> get_tx_list(const std::vector<crypto::hash>& hlist) const override { unused(); }
  uint64_t get_tx_block_height(const crypto::hash& h) const override { unused(); }
  output_data_t get_output_key(const uint64_t& amount, const uint64_t& index, bool include_commitment) const override { unused(); }
  tx_out_index get_output_tx_and_index_from_global(const uint64_t& index) const override { unused(); }
  tx_out_index get_output_tx_and_index(const uint64_t& amount, const uint64_t& index) const override { unused(); }
  void get_output_tx_and_index(const uint64_t& amount, const std::vector<uint64_t>& offsets, std::vector<tx_out_index>& indices) const override { unused(); }
  void get_output_key(const tesso::span<const uint64_t>& amounts, const std::vector<uint64_t>& offsets, std::vector<output_data_t>& outputs, bool allow_partial) const override { unused(); }
  void add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob, const txpool_tx_meta_t& details) override { unused(); }
  void update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& details) override { unused(); }
  uint64_t get_txpool_tx_count(relay_category tx_category) const override { unused(); }
  bool txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const override { unused(); }
  void remove_txpool_tx(const crypto::hash& txid) override { unused(); }
  bool get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const override { unused(); }
  bool get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const override { unused(); }
  blobdata get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const override { unused(); }
  void prune_outputs(uint64_t amount) override { unused(); }
  bool prune_blockchain(uint32_t pruning_seed) override { unused(); }
  bool update_pruning() override { unused(); }
  bool check_pruning() override { unused(); }
  void add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) override { unused(); }
  bool get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) override { unused(); }
  void remove_alt_block(const crypto::hash& blkid) override { unused(); }
  uint64_t get_alt_block_count() override { unused(); }
  void drop_alt_blocks() override { unused(); }
  bool for_all_txpool_txes( std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob, relay_category category) const override { unused(); }
  bool for_blocks_range(const uint64_t& h1, const uint64_t& h2, std::function<bool(uint64_t, const crypto::hash&, const block&)> f) const override { unused(); }
  bool for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f, bool pruned) const override { unused(); }
  bool for_all_outputs( std::function<bool(uint64_t amount, const crypto::hash& tx_hash, uint64_t height, size_t tx_idx)> f) const override { unused(); }
  bool for_all_outputs(uint64_t amount, const std::function<bool(uint64_t height)>& f) const override { unused(); }
  bool for_all_alt_blocks( std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f, bool include_blob) const override { unused(); }
  void set_hard_fork_version(uint64_t height, uint8_t version) override { unused(); }
  uint8_t get_hard_fork_version(uint64_t height) const override { unused(); }
  void check_hard_fork_info() override { unused(); }
  void drop_hard_fork_info() override { unused(); }
  std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> get_output_histogram( const std::vector<uint64_t>& amounts, bool unlocked, uint64_t recent_cutoff, uint64_t min_count) const override { unused(); }
  bool get_output_distribution(uint64_t amount, uint64_t from_height, uint64_t to_height, std::vector<uint64_t>& distribution, uint64_t& base) const override { unused(); }
};

}  // namespace zeld_test
