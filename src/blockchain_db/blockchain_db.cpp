#include "blockchain_db/blockchain_db.h"

#include "misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace cryptonote {

BlockchainDB::BlockchainDB() = default;

BlockchainDB::~BlockchainDB() = default;

void BlockchainDB::set_hard_fork(HardFork* hf) { m_hardfork = hf; }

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

}  // namespace cryptonote
