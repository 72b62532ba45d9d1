/*
 * Re-exports inherited members of the LMDB blockchain store through using-declarations alone, so
 * tests can call single write steps directly and read table handles and batch state. It adds no
 * fields and overrides nothing, so a test_store runs the same code as its base.
 */
#pragma once
// A store over a real LMDB environment, its tables and write paths open to the tests.

#include "blockchain_db/lmdb/db_lmdb.h"

namespace zeld_test {

using namespace cryptonote;

// Each name listed must be public or protected in its base, since a using-declaration for a
// private member does not compile. The inherited constructors keep the access they have in the
// base.
class test_store : public cryptonote::BlockchainLMDB {
 public:
  using BlockchainDB::spent_key_repair;
  using BlockchainLMDB::add_output;
  using BlockchainLMDB::add_spent_key;
  using BlockchainLMDB::add_transaction_data;
  using BlockchainLMDB::add_tx_amount_output_indices;
  using BlockchainLMDB::BlockchainLMDB;
  using BlockchainLMDB::m_alt_blocks;
  using BlockchainLMDB::m_batch_blocks;
  using BlockchainLMDB::m_batch_bytes;
  using BlockchainLMDB::m_batch_txn;
  using BlockchainLMDB::m_block_heights;
  using BlockchainLMDB::m_block_info;
  using BlockchainLMDB::m_blocks;
  using BlockchainLMDB::m_drav_policy;
  using BlockchainLMDB::m_environment;
  using BlockchainLMDB::m_output_amounts;
  using BlockchainLMDB::m_output_txs;
  using BlockchainLMDB::m_properties;
  using BlockchainLMDB::m_spent_keys;
  using BlockchainLMDB::m_tx_indices;
  using BlockchainLMDB::m_tx_outputs;
  using BlockchainLMDB::m_txpool_blob;
  using BlockchainLMDB::m_txpool_meta;
  using BlockchainLMDB::m_txs_prunable;
  using BlockchainLMDB::m_txs_prunable_hash;
  using BlockchainLMDB::m_txs_prunable_tip;
  using BlockchainLMDB::m_txs_pruned;
  using BlockchainLMDB::m_write_txn;
  using BlockchainLMDB::migrate;
  using BlockchainLMDB::remove_block;
  using BlockchainLMDB::remove_spent_key;
  using BlockchainLMDB::repair_spent_keys;
};

}  // namespace zeld_test
