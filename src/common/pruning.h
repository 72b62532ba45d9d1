#pragma once
// Pruning arithmetic: stripes of 4,096 blocks, the 32-bit seed naming a
// node's stripe, and which blocks a node with a seed keeps in full.

#include <cstdint>

#define CRYPTONOTE_PRUNING_STRIPE_SIZE 4096
#define CRYPTONOTE_PRUNING_LOG_STRIPES 3
#define CRYPTONOTE_PRUNING_TIP_BLOCKS 5500

namespace tools {

// Bits 0-6 hold stripe - 1, bits 7-9 log2 of the stripe count; 0 means unpruned.
constexpr std::uint32_t PRUNING_SEED_LOG_STRIPES_SHIFT = 7;
constexpr std::uint32_t PRUNING_SEED_LOG_STRIPES_MASK = 0x7;
constexpr std::uint32_t PRUNING_SEED_STRIPE_SHIFT = 0;
constexpr std::uint32_t PRUNING_SEED_STRIPE_MASK = 0x7f;

std::uint32_t get_seed_stripe(std::uint32_t pruning_seed);
std::uint32_t get_seed_log_stripes(std::uint32_t pruning_seed);
bool has_unpruned_block(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t pruning_seed);
// 0 for a tip block.
std::uint32_t get_pruning_stripe(std::uint64_t block_height, std::uint64_t blockchain_height,
                                 std::uint32_t log_stripes);
std::uint32_t get_pruning_seed(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t log_stripes);
// One of the 8 stripes of the default layout, each equally likely.
std::uint32_t get_random_stripe();
// Logs and throws std::runtime_error on an out-of-range stripe or exponent.
std::uint32_t make_pruning_seed(std::uint32_t stripe, std::uint32_t log_stripes);
// The first height at or after block_height kept in full by a node with this seed.
std::uint64_t get_next_unpruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                             std::uint32_t pruning_seed);
// The first height at or after block_height not kept in full.
std::uint64_t get_next_pruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                           std::uint32_t pruning_seed);

}  // namespace tools
