#pragma once
// The miner transaction, the proof-of-work hash of a block and the genesis
// block of a network.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chain_types/account_public_address.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/drav_policy_counters.h"

namespace cryptonote {

class Blockchain;

// Builds the coinbase of a block at `height` in place: one generation input,
// the reward plus `fee` split into decimal amounts paid to the miner, the
// public key and the optional nonce in the extra. A non-zero
// base_reward_override stands in for the emission schedule. False (logged)
// when the reward cannot be paid in at most max_outs outputs, the block is
// too heavy or a key is not usable; tx is then not to be used.
bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                        std::size_t current_block_weight, std::uint64_t fee,
                        const account_public_address& miner_address, transaction& tx,
                        const blobdata& extra_nonce = blobdata(), std::size_t max_outs = 999,
                        std::uint8_t hard_fork_version = 1, const crypto::secret_key* tx_key_override = nullptr,
                        const drav_policy::counters* drav_counters = nullptr, std::uint64_t base_reward_override = 0);

// CryptoNight up to major version 11, RandomX from 12. With a chain the RandomX
// seed is seed_hash, or else the id of the block at rx_seedheight(height);
// without one it is all zero whatever seed_hash says. Height 202612 has a fixed
// hash. miners has no effect on the result. Always true; throws std::logic_error
// for CryptoNight variant 1 over fewer than 43 bytes.
bool get_block_longhash(const Blockchain* pbc, const blobdata& bd, crypto::hash& res, uint64_t height,
                        int major_version, const crypto::hash* seed_hash, int miners);
// The same over the block's hashing blob and major version.
bool get_block_longhash(const Blockchain* pbc, const block& b, crypto::hash& res, uint64_t height,
                        const crypto::hash* seed_hash, int miners);
crypto::hash get_block_longhash(const Blockchain* pbc, const block& b, uint64_t height, const crypto::hash* seed_hash,
                                int miners);
// RandomX under the given seed, whatever the block's version: alternative chains
// bring their own seed.
void get_altblock_longhash(const block& b, crypto::hash& res, const crypto::hash& seed_hash);

// Fills bl from the network's hex miner transaction and nonce. False (after
// logging) when the text does not decode or parse; bl is then unusable.
bool generate_genesis_block(block& bl, const std::string& genesis_tx, uint32_t nonce);

}  // namespace cryptonote
