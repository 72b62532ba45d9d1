/*
 * Maps block heights to stripes and tells, for a node's seed, which blocks it keeps in full. The
 * chain is cut into runs of stripe_size blocks, numbered in a repeating cycle; a pruned node keeps
 * one run of each cycle, plus the newest blocks, which count as kept under any seed. Stripes are
 * numbered from 1 in arguments and results but from 0 inside the seed, and the code here compares
 * the 0-based indexes. The search for the next pruned height is built on the one for the next kept
 * height.
 */
#include "common/pruning.h"

#include <stdexcept>

#include "crypto/random.h"
#include "tesso/misc_log_ex.h"

namespace tools {

namespace {

constexpr std::uint64_t stripe_size = CRYPTONOTE_PRUNING_STRIPE_SIZE;
constexpr std::uint64_t tip_blocks = CRYPTONOTE_PRUNING_TIP_BLOCKS;
constexpr std::uint64_t largest_height = 500000001;

bool is_tip_block(std::uint64_t block_height, std::uint64_t blockchain_height) {
  // Added rather than subtracted, since blockchain_height - tip_blocks would wrap on a chain
  // shorter than tip_blocks. With a chain height of 100,000, heights from 94,500 up are tip
  // blocks.
  return block_height + tip_blocks >= blockchain_height;
}

[[noreturn]] void misuse(const char* text) {
  MCERROR("default", text);
  throw std::runtime_error(text);
}

// The exponent of the seed, or the default layout's when the seed has none.
std::uint32_t search_log_stripes(std::uint32_t pruning_seed) {
  const std::uint32_t log_stripes = get_seed_log_stripes(pruning_seed);
  return log_stripes ? log_stripes : CRYPTONOTE_PRUNING_LOG_STRIPES;
}

}  // namespace

std::uint32_t get_seed_stripe(std::uint32_t pruning_seed) {
  if (pruning_seed == 0) return 0;
  return 1 + ((pruning_seed >> PRUNING_SEED_STRIPE_SHIFT) & PRUNING_SEED_STRIPE_MASK);
}

std::uint32_t get_seed_log_stripes(std::uint32_t pruning_seed) {
  if (pruning_seed == 0) return 0;
  return (pruning_seed >> PRUNING_SEED_LOG_STRIPES_SHIFT) & PRUNING_SEED_LOG_STRIPES_MASK;
}

bool has_unpruned_block(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t pruning_seed) {
  if (pruning_seed == 0 || is_tip_block(block_height, blockchain_height)) return true;
  const std::uint32_t log_stripes = get_seed_log_stripes(pruning_seed);
  // Height 10,000 is in run 10,000 / 4,096 = 2, so with 8 stripes it has index 2, which seed 386
  // (stripe 3) keeps.
  const std::uint64_t block_pruning_stripe = (block_height / stripe_size) & ((1ull << log_stripes) - 1);
  return block_pruning_stripe == (pruning_seed & PRUNING_SEED_STRIPE_MASK);
}

std::uint32_t get_pruning_stripe(std::uint64_t block_height, std::uint64_t blockchain_height,
                                 std::uint32_t log_stripes) {
  if (is_tip_block(block_height, blockchain_height)) return 0;
  return static_cast<std::uint32_t>((block_height / stripe_size) & ((1ull << (log_stripes % 32)) - 1)) + 1;
}

std::uint32_t get_pruning_seed(std::uint64_t block_height, std::uint64_t blockchain_height, std::uint32_t log_stripes) {
  const std::uint32_t stripe = get_pruning_stripe(block_height, blockchain_height, log_stripes);
  if (stripe == 0) return 0;
  return make_pruning_seed(stripe, log_stripes);
}

std::uint32_t make_pruning_seed(std::uint32_t stripe, std::uint32_t log_stripes) {
  // Must come first: it bounds the shift in the next check. The largest exponent, 7, allows 128
  // stripes, whose indexes 0 to 127 just fill the seven stripe bits.
  if (log_stripes > PRUNING_SEED_LOG_STRIPES_MASK) misuse("log_stripes out of range");
  if (stripe == 0 || stripe > (1u << log_stripes)) misuse("stripe out of range");
  // Stripe 3 of 8 gives (3 << 7) | 2 = 386.
  return (log_stripes << PRUNING_SEED_LOG_STRIPES_SHIFT) | ((stripe - 1) << PRUNING_SEED_STRIPE_SHIFT);
}

std::uint64_t get_next_unpruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                             std::uint32_t pruning_seed) {
  if (block_height > largest_height) {
    MCERROR("default", "block_height too large");
    return block_height;
  }
  if (blockchain_height > largest_height) {
    MCERROR("default", "blockchain_height too large");
    return block_height;
  }
  if (pruning_seed == 0 || is_tip_block(block_height, blockchain_height)) return block_height;

  const std::uint32_t log_stripes = search_log_stripes(pruning_seed);
  const std::uint64_t mask = (1ull << log_stripes) - 1;
  const std::uint64_t block_pruning_stripe = (block_height / stripe_size) & mask;
  const std::uint64_t seed_pruning_stripe = pruning_seed & PRUNING_SEED_STRIPE_MASK;
  if (block_pruning_stripe == seed_pruning_stripe) return block_height;

  // The seed's stripe in this cycle of stripes, or in the next once it has passed.
  const std::uint64_t cycle =
      ((block_height / stripe_size) >> log_stripes) + (block_pruning_stripe > seed_pruning_stripe ? 1 : 0);
  // For seed 386 and height 20,000 (run 4, past index 2) the cycle is 1, so this is 32,768 + 8,192
  // = 40,960.
  const std::uint64_t candidate = cycle * (stripe_size << log_stripes) + seed_pruning_stripe * stripe_size;
  // The tip may begin before the seed's next run does, and its first block is then the answer:
  // with a chain height of 45,000, 39,500 rather than 40,960.
  if (candidate + tip_blocks > blockchain_height) return blockchain_height - tip_blocks;
  if (candidate < block_height) {
    MCERROR("default", "h < block_height, unexpected");
    return block_height;
  }
  return candidate;
}

std::uint64_t get_next_pruned_block_height(std::uint64_t block_height, std::uint64_t blockchain_height,
                                           std::uint32_t pruning_seed) {
  if (pruning_seed == 0 || is_tip_block(block_height, blockchain_height)) return blockchain_height;

  const std::uint32_t log_stripes = search_log_stripes(pruning_seed);
  const std::uint64_t mask = (1ull << log_stripes) - 1;
  const std::uint64_t block_pruning_stripe = (block_height / stripe_size) & mask;
  const std::uint64_t seed_pruning_stripe = pruning_seed & PRUNING_SEED_STRIPE_MASK;
  if (block_pruning_stripe != seed_pruning_stripe) return block_height;

  // The kept run ends where the following stripe begins, so search as a node keeping that stripe
  // would. The mask wraps the last stripe to the first: index 7 gives (8 & 7) + 1 = 1.
  const std::uint32_t next_stripe = static_cast<std::uint32_t>(((seed_pruning_stripe + 1) & mask) + 1);
  return get_next_unpruned_block_height(block_height, blockchain_height, make_pruning_seed(next_stripe, log_stripes));
}

std::uint32_t get_random_stripe() {
  std::uint8_t byte = 0;
  crypto::generate_random_bytes_thread_safe(1, &byte);
  // 256 is a multiple of 8, so taking the low three bits of a byte favours no stripe.
  return (byte & 7u) + 1;
}

}  // namespace tools
