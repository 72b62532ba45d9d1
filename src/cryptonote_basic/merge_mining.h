#pragma once
// Merge-mining tags: where an auxiliary chain's hash sits among the leaves of
// the tag's Merkle tree, and the depth value packing the chain count and nonce.

#include <cstdint>

#include "crypto/hash.h"

namespace cryptonote {

// The most auxiliary chains a depth value can carry and give back.
constexpr std::uint32_t MAX_MM_AUX_CHAINS = 256;

// Bits 0-2: bits for the count minus one; then the count minus one; then the
// nonce. Throws std::runtime_error for a count of 0 or above MAX_MM_AUX_CHAINS.
std::uint32_t encode_mm_depth(std::uint32_t n_aux_chains, std::uint32_t nonce);
bool decode_mm_depth(std::uint32_t depth, std::uint32_t& n_aux_chains, std::uint32_t& nonce);

// SHA-256 of id, nonce (32-bit little-endian) and 'm', first four bytes
// little-endian, modulo the count. Throws std::runtime_error for a count of 0.
std::uint32_t get_aux_slot(const crypto::hash& id, std::uint32_t nonce, std::uint32_t n_aux_chains);
// The Merkle path bits of a slot. Throws std::runtime_error for a count of 0
// or a slot outside it.
std::uint32_t get_path_from_aux_slot(std::uint32_t slot, std::uint32_t n_aux_chains);

}  // namespace cryptonote
