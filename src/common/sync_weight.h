#pragma once
// Relative weight of a range of blocks, to scale the time a sync still takes.

#include <cstdint>

#include "common/network_type.h"

namespace tools {

// Main network: the sum of the historic average block sizes over the range;
// elsewhere the block count.
std::uint64_t cumulative_block_sync_weight(cryptonote::network_type nettype, std::uint64_t start_block,
                                           std::uint64_t num_blocks);

}  // namespace tools
