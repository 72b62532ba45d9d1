#include "blockchain_db/blockchain_db.h"

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "hex.h"
#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace cryptonote {

BlockchainDB::BlockchainDB() = default;

BlockchainDB::~BlockchainDB() = default;

void BlockchainDB::set_hard_fork(HardFork* hf) { m_hardfork = hf; }

uint64_t BlockchainDB::add_block(const std::pair<block, blobdata>& blk, size_t block_weight,
                                 uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                 const uint64_t& coins_generated,
                                 const std::vector<std::pair<transaction, blobdata>>& txs) {
  // Every stored block goes to the hard-fork tracker, which is not part of this build yet.
  throw DB_ERROR("Storing blocks needs the hard-fork tracker, which this build does not have");
}

void BlockchainDB::pop_block(block& blk, std::vector<transaction>& txs) {
  blk = get_top_block();
  remove_block();
  for (auto it = blk.tx_hashes.rbegin(); it != blk.tx_hashes.rend(); ++it) {
    transaction tx;
    if (!get_tx(*it, tx) && !get_pruned_tx(*it, tx))
      throw DB_ERROR("Failed to get pruned or unpruned transaction from the db");
    txs.push_back(std::move(tx));
    remove_transaction(*it);
  }
  remove_transaction(get_transaction_hash(blk.miner_tx));
}

void BlockchainDB::remove_transaction(const crypto::hash& tx_hash) {
  const transaction tx = get_pruned_tx(tx_hash);
  for (const txin_variant& in : tx.vin)
    if (const txin_to_key* key_in = boost::get<txin_to_key>(&in)) remove_spent_key(key_in->k_image);
  remove_transaction_data(tx_hash, tx);
}

void BlockchainDB::pop_block() {
  block blk;
  std::vector<transaction> txs;
  pop_block(blk, txs);
}

block BlockchainDB::get_block(const crypto::hash& h) const {
  const blobdata bd = get_block_blob(h);
  block b;
  if (!parse_and_validate_block_from_blob(bd, b)) throw DB_ERROR("Failed to parse block from blob retrieved from the db");
  return b;
}

block BlockchainDB::get_block_from_height(const uint64_t& height) const {
  const blobdata bd = get_block_blob_from_height(height);
  block b;
  if (!parse_and_validate_block_from_blob(bd, b)) throw DB_ERROR("Failed to parse block from blob retrieved from the db");
  return b;
}

bool BlockchainDB::get_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  if (!get_tx_blob(h, bd)) return false;
  if (!parse_and_validate_tx_from_blob(bd, tx))
    throw DB_ERROR("Failed to parse transaction from blob retrieved from the db");
  return true;
}

bool BlockchainDB::get_pruned_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  if (!get_pruned_tx_blob(h, bd)) return false;
  if (!parse_and_validate_tx_base_from_blob(bd, tx))
    throw DB_ERROR("Failed to parse transaction base from blob retrieved from the db");
  return true;
}

transaction BlockchainDB::get_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_tx(h, tx)) throw TX_DNE(std::string("tx with hash ") + tesso::to_hex::string(tesso::as_byte_span(h)) + " not found in db");
  return tx;
}

transaction BlockchainDB::get_pruned_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_pruned_tx(h, tx))
    throw TX_DNE(std::string("pruned tx with hash ") + tesso::to_hex::string(tesso::as_byte_span(h)) + " not found in db");
  return tx;
}

drav_policy::counters BlockchainDB::get_block_drav_policy_counters(const uint64_t& height) const {
  const block b = get_block_from_height(height);
  if (b.major_version > 16) throw DB_ERROR("Backend lacks persistent DRAV post-fork emission counters");
  const uint64_t mined = get_block_already_generated_coins(height) - 15000000000000000ull;
  if (mined > 85000000000000000ull) throw DB_ERROR("Invalid legacy DRAV generated amount");
  drav_policy::counters c;
  c.original_mined = mined;
  return c;
}

uint64_t BlockchainDB::get_indexing_base() const { return 0; }

void BlockchainDB::fixup() {}

void BlockchainDB::reset_stats() {
  num_calls = 0;
  time_blk_hash = 0;
  time_add_block1 = 0;
  time_add_transaction = 0;
  time_tx_exists = 0;
  time_commit1 = 0;
}

void BlockchainDB::show_stats() {
  MCINFO("blockchain.db", std::endl
                              << "*********************************" << std::endl
                              << "num_calls: " << num_calls << std::endl
                              << "time_blk_hash: " << time_blk_hash << "ms" << std::endl
                              << "time_tx_exists: " << time_tx_exists.load() << "ms" << std::endl
                              << "time_add_block1: " << time_add_block1 << "ms" << std::endl
                              << "time_add_transaction: " << time_add_transaction << "ms" << std::endl
                              << "time_commit1: " << time_commit1 << "ms" << std::endl
                              << "*********************************" << std::endl);
}

// A failed stop must not leave the destructor: it is logged and the write is
// given up, so no transaction is left open behind the guard.
db_txn_guard::~db_txn_guard() {
  if (!m_live) return;
  try {
    stop();
  } catch (const std::exception& e) {
    MCWARNING("blockchain.db", "Failed to end a store transaction at scope exit: " << e.what());
    if (!m_readonly) {
      try {
        m_store->block_wtxn_abort();
      } catch (const std::exception& e2) {
        MCWARNING("blockchain.db", "Failed to abort the write transaction: " << e2.what());
      }
    }
  }
}

}  // namespace cryptonote
