#include "cryptonote_basic/block_reward.h"

#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn"

namespace cryptonote {
namespace {

// The era is found from the amount issued: each era pays its reward for a fixed number of blocks,
// then the reward halves; the last block pays what is left of the cap.
std::uint64_t era_reward(std::uint64_t issued) {
  std::uint64_t left = issued;
  std::uint64_t reward = FIRST_ERA_REWARD;
  for (unsigned era = 0; era < EMISSION_ERAS; ++era) {
    const std::uint64_t era_amount = reward * EMISSION_ERA_BLOCKS;
    if (left < era_amount) {
      const std::uint64_t remaining = BASE_EMISSION_CAP - issued;
      return reward < remaining ? reward : remaining;
    }
    left -= era_amount;
    reward >>= 1;
  }
  return BASE_EMISSION_CAP - issued;
}

}  // namespace

std::uint64_t get_min_block_weight(std::uint8_t version) {
  if (version < 2) return 20000;
  if (version < 5) return 60000;
  return 300000;
}

std::size_t get_max_tx_size() { return MAX_TX_SIZE; }

bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight,
                      std::uint64_t already_generated_coins, std::uint64_t& reward, std::uint8_t version,
                      const drav_policy::counters* counters, std::uint64_t subsidy) {
  std::uint64_t base_reward = 0;
  std::uint64_t min_weight = get_min_block_weight(version);
  if (subsidy != 0) {
    base_reward = subsidy;
  } else if (counters) {
    if (version != 17) return false;
    if (counters->original_mined > BASE_EMISSION_CAP || counters->staking_issued > STAKING_RESERVE_CAP ||
        counters->staking_reserved > STAKING_RESERVE_CAP - counters->staking_issued)
      return false;
    if (counters->original_mined == BASE_EMISSION_CAP) {
      if (counters->safety_issued > UINT64_MAX - SAFETY_REWARD) return false;
      base_reward = SAFETY_REWARD;
    } else {
      base_reward = era_reward(counters->original_mined);
    }
    min_weight = 300000;
  } else if (already_generated_coins == 0) {
    base_reward = PREMINE_AMOUNT;
  } else {
    const std::uint64_t emitted = already_generated_coins - PREMINE_AMOUNT;
    if (emitted > BASE_EMISSION_CAP) {
      MERROR("Invalid generated coin amount: " << already_generated_coins);
      return false;
    }
    base_reward = emitted == BASE_EMISSION_CAP ? 0 : era_reward(emitted);
  }

  const std::uint64_t m = median_weight > min_weight ? median_weight : min_weight;
  if (current_block_weight > 2 * m) {
    MERROR("Block cumulative weight is too big: " << current_block_weight << ", expected less than " << 2 * m);
    return false;
  }
  reward = base_reward;
  return true;
}

}  // namespace cryptonote
