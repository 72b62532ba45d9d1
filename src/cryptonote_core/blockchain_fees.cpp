// The dynamic base fee, the pool's fee check and the fee estimates for wallets.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Derives the minimum fee from the block reward and the median block weight, with formulas that
// change by fork version: per kB below version 8, per byte from there on. The pool's check and the
// wallet estimates share the base formula up to version 14, while from version 15 the estimates
// come from four fee levels of their own. Estimates stand in for coming blocks with small or zero
// weights, which can only lower the median and so raise the fee. Chain state is read under the
// chain lock, which the estimates may take twice.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

constexpr std::uint64_t REFERENCE_TX_WEIGHT = 3000;
constexpr std::uint64_t PER_KB_FEE_BEFORE_5 = 200000;
constexpr std::uint64_t PER_KB_FEE_FROM_5 = 40000;
constexpr std::uint64_t REFERENCE_BLOCK_REWARD = 1000000000;
constexpr std::uint64_t FIXED_PER_KB_FEE = 200000;
constexpr std::uint64_t MIN_PER_BYTE_FEE = 30;
constexpr std::uint64_t FEE_TOLERANCE_DIVISOR = 50;
constexpr std::uint64_t REWARD_WINDOW = 100;
constexpr std::uint64_t PLACEHOLDER_BLOCK_REWARD = 20000000000;
constexpr std::uint64_t MIN_FULL_REWARD_ZONE_2021 = 300000;
constexpr std::uint64_t LOW_FEE_FACTOR = 3000;
constexpr std::uint64_t NORMAL_FEE_FACTOR = 12000;
constexpr std::uint64_t MEDIUM_FEE_FACTOR = 48000;
constexpr std::uint64_t HIGH_FEE_DIVISOR = 96000;
constexpr std::uint64_t SHORT_TERM_SURGE_FACTOR = 50;
constexpr unsigned FEE_SIGNIFICANT_DIGITS = 2;

// Each gate is compared with >= or <, so a rule holds from its version on until a later gate
// replaces it.
constexpr std::uint8_t DYNAMIC_FEE_VERSION = 4;
constexpr std::uint8_t LOWER_KB_FEE_VERSION = 5;
constexpr std::uint8_t PER_BYTE_FEE_VERSION = 8;
constexpr std::uint8_t LONG_TERM_MEDIAN_VERSION = 10;
constexpr std::uint8_t SCALING_2021_VERSION = 15;

using u128 = unsigned __int128;

}  // namespace

// The result is per byte from version 8 and per kB below it; callers must multiply by the matching
// size. The median is raised to the version's minimum block weight first, which also caps the fee
// when blocks are small.
std::uint64_t Blockchain::get_dynamic_base_fee(std::uint64_t block_reward, std::size_t median_block_weight,
                                               std::uint8_t version) {
  const std::uint64_t zone = get_min_block_weight(version);
  const std::uint64_t median = std::max<std::uint64_t>(median_block_weight, zone);
  if (version >= PER_BYTE_FEE_VERSION) {
    // The product needs 128 bits: 64 would overflow for rewards above about 6.1e15.
    std::uint64_t x = static_cast<std::uint64_t>(u128(block_reward) * REFERENCE_TX_WEIGHT / median);
    if (version >= SCALING_2021_VERSION) {
      // Dividing by the median a second time makes the fee fall with its square. A reward of
      // 600000000000 and a median of 300000 give 6000000000, then 20000, and 19000 after the 5%
      // cut.
      x /= median;
      x -= x / 20;
      return std::max(x, MIN_PER_BYTE_FEE);
    }
    return x / zone / 5;
  }
  const std::uint64_t base = version < LOWER_KB_FEE_VERSION ? PER_KB_FEE_BEFORE_5 : PER_KB_FEE_FROM_5;
  // Blocks at the minimum weight pay the full base, and a median twice as large halves it. In
  // version 5 that is 20000, and a reward of 2000000000 doubles it to 40000.
  const std::uint64_t unit = base * zone / median;
  const std::uint64_t fee = static_cast<std::uint64_t>(u128(unit) * block_reward / REFERENCE_BLOCK_REWARD);
  MDEBUG("lo " << print_money(fee) << ", qlo " << print_money(fee) << ", mask " << 1);
  return fee;
}

bool Blockchain::check_fee(std::size_t tx_weight, std::uint64_t fee) const {
  tools::lock_guard lock(m_chain_lock);
  const std::uint8_t version = m_hardfork->get_current_version();
  std::uint64_t needed = 0;
  if (version >= DYNAMIC_FEE_VERSION) {
    std::uint64_t median = m_block_weight_limit / 2;
    std::uint64_t reward = 0;
    // Without a reward there is no minimum to compare with, so the transaction is refused. The
    // reward is taken with half the weight limit, before the long-term median may lower the value
    // used for the fee.
    if (!get_tip_base_reward(median, version, reward)) return false;
    if (version >= PER_BYTE_FEE_VERSION) {
      if (version >= LONG_TERM_MEDIAN_VERSION) median = std::min(median, m_long_term_effective_median);
      const std::uint64_t unit = get_dynamic_base_fee(reward, median, version);
      MDEBUG("Using " << print_money(unit) << "/byte fee");
      needed = tx_weight * unit;
    } else {
      const std::uint64_t unit = get_dynamic_base_fee(reward, median, version);
      MDEBUG("Using " << print_money(unit) << "/kB fee");
      // Started kilobytes count in full: a weight of 1025 pays for 2.
      needed = (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0)) * unit;
    }
  } else {
    MDEBUG("Using " << print_money(FIXED_PER_KB_FEE) << "/kB fee");
    needed = (tx_weight / 1024 + (tx_weight % 1024 ? 1 : 0)) * FIXED_PER_KB_FEE;
  }
  // Allows 2% below the minimum: with 1000000 needed, 980000 passes and 979999 fails. The integer
  // division leaves no slack when needed is below 50.
  if (fee < needed - needed / FEE_TOLERANCE_DIVISOR) {
    MCERROR("verify",
            "transaction fee is not enough: " << print_money(fee) << ", minimum fee: " << print_money(needed));
    return false;
  }
  return true;
}

namespace {

// The reward the estimates divide, or the placeholder when the tip gives none.
std::uint64_t estimate_reward(const Blockchain& chain, std::uint64_t median, std::uint8_t version) {
  std::uint64_t reward = 0;
  if (!chain.get_tip_base_reward(median, version, reward)) {
    MERROR("Failed to determine block reward, using placeholder " << print_money(PLACEHOLDER_BLOCK_REWARD)
                                                                  << " as a high bound");
    reward = PLACEHOLDER_BLOCK_REWARD;
  }
  return reward;
}

}  // namespace

std::uint64_t Blockchain::get_dynamic_base_fee_estimate(std::uint64_t grace_blocks) const {
  tools::lock_guard lock(m_chain_lock);
  const std::uint8_t version = m_hardfork->get_current_version();
  if (version < DYNAMIC_FEE_VERSION) return FIXED_PER_KB_FEE;
  // Capped at 99, so at least one real block weight stays in the window of 100.
  const std::uint64_t grace = std::min<std::uint64_t>(grace_blocks, REWARD_WINDOW - 1);
  if (version >= SCALING_2021_VERSION) {
    std::vector<std::uint64_t> fees;
    get_dynamic_base_fee_estimate_2021_scaling(grace, fees);
    // Entry 0 is the lowest of the four levels. The call takes the chain lock again, which works
    // because that lock is recursive.
    return fees[0];
  }

  const std::uint64_t zone = get_min_block_weight(version);
  std::vector<std::uint64_t> weights;
  get_last_n_blocks_weights(weights, REWARD_WINDOW - grace);
  // Coming blocks count at the minimum weight. With a grace of 10, the median is taken over 90
  // past weights and 10 of these.
  weights.insert(weights.end(), grace, zone);
  std::uint64_t median = tesso::misc_utils::median(weights);

  const std::uint64_t reward = estimate_reward(*this, m_block_weight_limit / 2, version);
  median = std::max(median, zone);
  if (version >= LONG_TERM_MEDIAN_VERSION) median = std::min(median, m_long_term_effective_median);
  const std::uint64_t fee = get_dynamic_base_fee(reward, median, version);
  MDEBUG("Estimating " << grace << "-block fee at " << print_money(fee) << "/"
                       << (version >= PER_BYTE_FEE_VERSION ? "byte" : "kB"));
  return fee;
}

void Blockchain::get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t grace_blocks,
                                                            std::vector<std::uint64_t>& fees) const {
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());
  const std::uint8_t version = m_hardfork->get_current_version();
  // A grace of exactly 100 is allowed here, unlike the 99 cap in the single estimate.
  if (grace_blocks > REWARD_WINDOW) {
    MERROR("Grace blocks invalid In 2021 fee scaling estimate.");
    throw std::runtime_error("Grace blocks invalid In 2021 fee scaling estimate.");
  }

  // Works on a copy, so the zeros standing for coming blocks never reach the chain's own long-term
  // median.
  tesso::misc_utils::rolling_median_t<std::uint64_t> long_term = m_long_term_median_cache;
  for (std::uint64_t i = 0; i < grace_blocks; ++i) long_term.insert(0);
  const std::uint64_t long_median = std::max<std::uint64_t>(MIN_FULL_REWARD_ZONE_2021, long_term.median());

  // A full grace window keeps no past block: the store has no empty range to
  // answer with at the chain height.
  std::vector<std::uint64_t> weights;
  if (grace_blocks < REWARD_WINDOW) get_last_n_blocks_weights(weights, REWARD_WINDOW - grace_blocks);
  // Zeros are enough as padding, since the short median is raised to the long one below.
  weights.insert(weights.end(), grace_blocks, 0);
  const std::uint64_t w = tesso::misc_utils::median(weights);

  const std::uint64_t reward = estimate_reward(*this, m_block_weight_limit / 2, version);
  // Keeps the short median between the long one and 50 times it. With a long median of 300000, a w
  // of 100000 becomes 300000 and a w of 20000000 becomes 15000000.
  const std::uint64_t short_median = std::min(std::max(w, long_median), SHORT_TERM_SURGE_FACTOR * long_median);
  get_dynamic_base_fee_estimate_2021_scaling(grace_blocks, reward, short_median, long_median, fees);
}

void Blockchain::get_dynamic_base_fee_estimate_2021_scaling(std::uint64_t /*grace_blocks*/, std::uint64_t base_reward,
                                                            std::uint64_t Mnw, std::uint64_t Mlw,
                                                            std::vector<std::uint64_t>& fees) const {
  const std::uint64_t reward = base_reward;
  // The caller above passes Mnw no smaller than Mlw, so f is then the long-term median.
  const std::uint64_t f = std::min(Mnw, Mlw);
  // A reward of 600000000000 with both medians at 300000 gives low 20000, normal 80000 and medium
  // 320000. Low lies above the 19000 that the base formula yields for the same inputs.
  const std::uint64_t low = reward * LOW_FEE_FACTOR / (f * f);
  const std::uint64_t normal = reward * NORMAL_FEE_FACTOR / (f * f);
  const std::uint64_t medium = reward * MEDIUM_FEE_FACTOR / (f * MIN_FULL_REWARD_ZONE_2021);
  const std::uint64_t d = Mnw * HIGH_FEE_DIVISOR / MIN_FULL_REWARD_ZONE_2021;
  // In that example d is 96000 and high is 4000000. As Mnw grows, d grows and the first term
  // shrinks; once Mnw passes about 3.1 times f, four times medium takes over as the floor.
  const std::uint64_t high = std::max(4 * medium * f / d, 4 * medium);
  fees.resize(4);
  const std::uint64_t levels[4] = {low, normal, medium, high};
  for (std::size_t i = 0; i < 4; ++i)
    fees[i] = std::max(round_money_up(levels[i], FEE_SIGNIFICANT_DIGITS), MIN_PER_BYTE_FEE);
}

}  // namespace cryptonote
