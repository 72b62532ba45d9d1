#pragma once
// Stores main-chain blocks of the native hard fork together with their drav
// policy state, in one write transaction that commits whole or can only be
// abandoned. The writer keeps nothing between calls.

#include <cstdint>
#include <vector>

#include "blockchain_db/lmdb/drav_policy.h"
#include "common/network_type.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "cryptonote_basic/drav_staking.h"

namespace cryptonote {

class BlockchainLMDB;
class HardFork;

namespace drav_staking {

class native_chain_writer {
 public:
  // The block in a write transaction of its own; fake-network fixtures only.
  static void store(BlockchainLMDB& db, network_type nettype, const block& blk, const std::vector<transaction>& txs,
                    std::uint64_t block_weight, std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                    const difficulty_type& cumulative_difficulty);

  // Inside the caller's batch, without a hard-fork tracker and without mana.
  static void store_in_batch(BlockchainLMDB& db, network_type nettype, const block& blk,
                             const std::vector<transaction>& txs, std::uint64_t block_weight,
                             std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                             const difficulty_type& cumulative_difficulty);

  // The chain manager's live path: a validated block inside the batch it owns.
  // Any failure marks the batch invalidated, so that it can only be aborted.
  static void store_validated_in_batch(BlockchainLMDB& db, network_type nettype, const block& blk,
                                       const std::vector<transaction>& txs, std::uint64_t block_weight,
                                       std::uint64_t median_weight, std::uint64_t long_term_block_weight,
                                       const difficulty_type& cumulative_difficulty, HardFork* hardfork,
                                       std::uint64_t mana_amount);

  // The stake under (tx_hash, index) as the claim rules see it; false only
  // when there is no lock. A lock that disagrees with its origin throws.
  static bool lookup_claim(const BlockchainLMDB& db, const crypto::hash& tx_hash, std::uint64_t index,
                           stake_record& record);

  // Throws DB_ERROR unless `lock` agrees with the stake output it came from.
  static void check_claim_origin(const BlockchainLMDB& db, const crypto::hash& tx_hash, std::uint64_t index,
                                 const drav_policy::stored_lock& lock);

 private:
  // The common worker: runs inside the store's open write transaction and
  // neither begins nor ends one.
  static void write_block(BlockchainLMDB& db, network_type nettype, const block& blk,
                          const std::vector<transaction>& txs, std::uint64_t block_weight, std::uint64_t median_weight,
                          std::uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                          HardFork* hardfork, std::uint64_t mana_amount);
};

}  // namespace drav_staking
}  // namespace cryptonote
