// Queries for the RPC front that the chain manager's miner data and the
// pool's details, statistics and listings answer.

#include "cryptonote_core/cryptonote_core.h"

namespace cryptonote {

bool core::get_miner_data(std::uint8_t& major_version, std::uint64_t& height, crypto::hash& prev_id,
                          crypto::hash& seed_hash, difficulty_type& difficulty, std::uint64_t& median_weight,
                          std::uint64_t& already_generated_coins,
                          std::vector<tx_block_template_backlog_entry>& tx_backlog) {
  // One call fills all the fields, so the core never pieces them together from several reads
  // between which a new block could arrive. Height, difficulty and median weight are needed
  // together for the same next block.
  return m_blockchain.get_miner_data(major_version, height, prev_id, seed_hash, difficulty, median_weight,
                                     already_generated_coins, tx_backlog);
}

// The flag is passed through unchanged, so the RPC front decides whether sensitive transactions
// are listed.
bool core::get_txpool_backlog(std::vector<tx_backlog_entry>& backlog, bool include_sensitive_txes) const {
  m_tx_pool.get_transaction_backlog(backlog, include_sensitive_txes);
  // An empty backlog is also a success; callers must test the vector.
  return true;
}

bool core::get_pool_transactions_info(const std::vector<crypto::hash>& txids,
                                      std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>& txs,
                                      bool include_sensitive_txes) const {
  return m_tx_pool.get_transactions_info(txids, txs, include_sensitive_txes);
}

// Always true, with the figures in stats as the only answer.
bool core::get_pool_transaction_stats(txpool_stats& stats, bool include_sensitive_txes) const {
  m_tx_pool.get_transaction_stats(stats, include_sensitive_txes);
  return true;
}

bool core::get_pool_transactions_and_spent_keys_info(std::vector<tx_info>& tx_infos,
                                                     std::vector<spent_key_image_info>& key_image_infos,
                                                     bool include_sensitive_txes) const {
  // Unlike the two methods that return a constant, this one hands the pool's own result back, so
  // callers must check it before using either list.
  return m_tx_pool.get_transactions_and_spent_keys_info(tx_infos, key_image_infos, include_sensitive_txes);
}

// Same kind of answer as the method above, but in the rpc namespace's own types.
bool core::get_pool_for_rpc(std::vector<rpc::tx_in_pool>& tx_infos, rpc::key_images_with_tx_hashes& key_image_infos,
                            bool include_sensitive_txes) const {
  return m_tx_pool.get_pool_for_rpc(tx_infos, key_image_infos, include_sensitive_txes);
}

}  // namespace cryptonote
