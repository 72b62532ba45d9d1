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
  using BlockchainLMDB::m_tx_indices;
  using BlockchainLMDB::m_txs_prunable;
  using BlockchainLMDB::m_txs_pruned;
  using BlockchainLMDB::m_spent_keys;
  using BlockchainLMDB::add_spent_key;
  using BlockchainLMDB::remove_spent_key;
  using BlockchainLMDB::add_output;
  using BlockchainLMDB::add_tx_amount_output_indices;
  using BlockchainLMDB::remove_block;
  using BlockchainLMDB::add_transaction_data;

 protected:
  [[noreturn]] static void unused() { throw std::logic_error("chain-table operation not used by these tests"); }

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
  bool for_all_alt_blocks( std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f, bool include_blob) const override { unused(); }
  void set_hard_fork_version(uint64_t height, uint8_t version) override { unused(); }
  uint8_t get_hard_fork_version(uint64_t height) const override { unused(); }
  void check_hard_fork_info() override { unused(); }
  void drop_hard_fork_info() override { unused(); }
};

}  // namespace zeld_test
