#pragma once
// Base reward of a block under its three emission regimes, and the chain-wide size limits.

#include <cstddef>
#include <cstdint>

#include "cryptonote_basic/drav_policy_counters.h"

namespace cryptonote {

constexpr std::uint64_t PREMINE_AMOUNT = 15000000000000000ull;
constexpr std::uint64_t BASE_EMISSION_CAP = 85000000000000000ull;
// No chain generates more than this, the premine included.
constexpr std::uint64_t COIN_SUPPLY_CAP = PREMINE_AMOUNT + BASE_EMISSION_CAP;
constexpr std::uint64_t FIRST_ERA_REWARD = 20000000000ull;
constexpr std::uint64_t EMISSION_ERA_BLOCKS = 2125000;
constexpr unsigned EMISSION_ERAS = 35;
constexpr std::uint64_t SAFETY_REWARD = 750000000;
constexpr std::uint64_t STAKING_RESERVE_CAP = 200000000000000000ull;
constexpr std::uint64_t MAX_TX_SIZE = 1000000;

// Writes the base reward and returns true; on false the reward is left as it was. A non-zero
// subsidy overrides the schedule; counters (or null) select the drav regime of version 17.
bool get_block_reward(std::size_t median_weight, std::size_t current_block_weight,
                      std::uint64_t already_generated_coins, std::uint64_t& reward, std::uint8_t version,
                      const drav_policy::counters* counters = nullptr, std::uint64_t subsidy = 0);

std::uint64_t get_min_block_weight(std::uint8_t version);
std::size_t get_max_tx_size();

}  // namespace cryptonote
