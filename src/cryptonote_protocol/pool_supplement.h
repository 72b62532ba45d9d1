#pragma once
// The transactions that travel with a block from a peer, checked and parsed
// into the supplement the core may take them from while it adds the block.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_core/verification_context.h"

namespace cryptonote {

// Checks, in order: count against the block's hashes, blob size, pruning,
// parsing, membership. False at the first rejected entry (logged in
// "net.cn"); the supplement then holds the entries accepted before. A
// repeated transaction is kept once.
// Instantiated for a hash-to-position map and a hash set.
template <class HashContainer>
bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>& txs, const HashContainer& block_hashes,
                                           bool allow_pruned, pool_supplement& supplement);

extern template bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>&,
                                                           const std::unordered_map<crypto::hash, std::uint64_t>&, bool,
                                                           pool_supplement&);
extern template bool make_pool_supplement_from_block_entry(const std::vector<tx_blob_entry>&,
                                                           const std::unordered_set<crypto::hash>&, bool,
                                                           pool_supplement&);

// Parses the entry's block, requires one blob per distinct transaction of
// the block and no hash named twice, then builds the supplement from the
// blobs, pruned ones allowed only when the entry is marked pruned.
bool make_full_pool_supplement_from_block_entry(const block_complete_entry& entry, pool_supplement& supplement);

}  // namespace cryptonote
