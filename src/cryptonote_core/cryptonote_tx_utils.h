#pragma once
// The proof-of-work hash of a block and the genesis block of a network.

#include <cstdint>
#include <string>

#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"

namespace cryptonote {

class Blockchain;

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
