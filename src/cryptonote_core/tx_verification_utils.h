#pragma once
// RingCT verification with a cache of verified signatures, and the consensus
// checks of a transaction that need no chain state.

#include <cstdint>
#include <vector>

#include "chain_types/rctTypes.h"
#include "common/data_cache.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_core/verification_context.h"

namespace cryptonote {

// Keys of successful ring-signature verifications: transaction id together with
// the ring members it was verified against.
using rct_ver_cache_t = tools::data_cache<crypto::hash, 8192>;

// The ring signatures of tx against mix_ring (one row of members per input).
// Only transactions of RingCT type rct_type_to_cache use the cache; a failure
// is never cached. Expands tx's RingCT data in place.
bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& mix_ring, rct_ver_cache_t& cache,
                                         std::uint8_t rct_type_to_cache);

// Structure, range proofs and balance of signatures of any type; types 3 to 6
// are verified together in one batch. An empty list passes.
bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv);

// The largest transaction weight at a hard-fork version.
std::uint64_t get_transaction_weight_limit(std::uint8_t hf_version);

// Size, version, weight, semantic, output and RingCT semantic rules. No log
// lines: the flags of tvc tell what failed.
bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
// The same for every transaction of the supplement, with their range proofs in
// one batch. Does nothing when the supplement already passed at hf_version, and
// records hf_version in it when all pass.
bool ver_non_input_consensus(const pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version);

}  // namespace cryptonote
