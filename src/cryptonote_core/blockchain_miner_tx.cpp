// The coinbase checks of a block, the reward figures of the tip and the free
// part of the staking pool.

#include <optional>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/zeld_htp.h"
#include "tesso/hex.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

// Counted from the block's own height and compared for equality: the coinbase at height 100 must
// carry unlock_time 160, and neither 159 nor 161 passes.
constexpr std::uint64_t MINED_MONEY_UNLOCK_WINDOW = 60;
constexpr std::size_t REWARD_BLOCKS_WINDOW = 100;
constexpr std::uint8_t COINBASE_V2_VERSION = 12;
// An exclusive bound: versions 1 and 2 get the decomposed-amount check, version 3 and later do
// not.
constexpr std::uint8_t DECOMPOSED_AMOUNTS_BEFORE = 3;
constexpr std::uint8_t EFFECTIVE_MEDIAN_VERSION = 12;

std::string hex_of(const crypto::hash& h) { return "<" + tesso::to_hex::string(tesso::as_byte_span(h)) + ">"; }

// The networks whose blocks are paid the HTP subsidy, without partial rewards.
bool pays_htp_subsidy(network_type nettype) { return nettype == MAINNET || nettype == FAKECHAIN; }

}  // namespace

// Checks what can be judged from the block, its height and the version alone, so the main-chain
// path runs it before gathering transactions. Whether the amounts fit the reward is left to
// validate_miner_transaction, which needs the fees and the weight.
bool Blockchain::prevalidate_miner_transaction(const block& b, std::uint64_t height, std::uint8_t hf_version) {
  MTRACE("Blockchain::prevalidate_miner_transaction");
  const transaction& coinbase = b.miner_tx;
  if (coinbase.vin.size() != 1) {
    MERROR("coinbase transaction in the block has no inputs");
    return false;
  }
  // Must come before the boost::get below, which throws when the input holds another type; the
  // size check above likewise guards vin[0].
  if (coinbase.vin[0].type() != typeid(txin_gen)) {
    MERROR("coinbase transaction in the block has the wrong type");
    return false;
  }
  if (hf_version >= COINBASE_V2_VERSION) {
    if (coinbase.version == 1) {
      MERROR("Invalid coinbase transaction version");
      return false;
    }
    if (coinbase.rct_signatures.type != rct::RCTSigNull) {
      MERROR("RingCT signatures not allowed in coinbase transactions");
      return false;
    }
  }
  const std::uint64_t in_height = boost::get<txin_gen>(coinbase.vin[0]).height;
  if (in_height != height) {
    MWARNING("The miner transaction in block has invalid height: " << in_height << ", expected: " << height);
    return false;
  }
  MDEBUG("Miner tx hash: " << hex_of(get_transaction_hash(coinbase)));
  if (coinbase.unlock_time != height + MINED_MONEY_UNLOCK_WINDOW) {
    MERROR("coinbase transaction transaction has the wrong unlock time=" << coinbase.unlock_time << ", expected "
                                                                         << height + MINED_MONEY_UNLOCK_WINDOW);
    return false;
  }
  if (!check_outs_overflow(coinbase)) {
    MERROR("miner transaction has money overflow in block " << hex_of(get_block_hash(b)));
    return false;
  }
  if (!check_output_types(coinbase, hf_version)) {
    MERROR("miner transaction has invalid output type(s) in block " << hex_of(get_block_hash(b)));
    return false;
  }
  return true;
}

// On success base_reward holds what the block adds to the generated coins, fees excluded, and the
// caller adds it to its running total. On failure it may already have been overwritten, so it is
// not to be used then.
bool Blockchain::validate_miner_transaction(const block& b, std::size_t cumulative_block_weight, std::uint64_t fee,
                                            std::uint64_t& base_reward, std::uint64_t already_generated_coins,
                                            bool& partial_block_reward, std::uint8_t hf_version) {
  MTRACE("Blockchain::validate_miner_transaction");
  std::uint64_t money_in_use = 0;
  bool wrapped = false;
  for (const tx_out& out : b.miner_tx.vout) {
    // An unsigned sum that wraps ends up smaller than before the addition. The flag stays set,
    // because later outputs can grow the wrapped sum without showing any sign of it.
    wrapped = wrapped || money_in_use + out.amount < money_in_use;
    money_in_use += out.amount;
  }
  partial_block_reward = false;

  // The genesis coinbase is fixed by each network's configuration: one output
  // that is no decomposed amount and, off the main network, less than the
  // premine the schedule counts for it.
  const bool genesis = get_block_height(b) == 0;
  if (hf_version < DECOMPOSED_AMOUNTS_BEFORE && !genesis) {
    for (const tx_out& out : b.miner_tx.vout) {
      if (!is_valid_decomposed_amount(out.amount)) {
        MCERROR("verify", "miner tx output " << print_money(out.amount) << " is not a valid decomposed amount");
        return false;
      }
    }
  }

  std::uint64_t median_weight = 0;
  // From version 12 the chain's current median is used; earlier versions take the plain median
  // over the last 100 block weights.
  if (hf_version >= EFFECTIVE_MEDIAN_VERSION) {
    median_weight = get_current_cumulative_block_weight_median();
  } else {
    std::vector<std::uint64_t> weights;
    get_last_n_blocks_weights(weights, REWARD_BLOCKS_WINDOW);
    median_weight = tesso::misc_utils::median(weights);
  }

  // Zero off the HTP networks. A non-zero value also rules out the partial claim further down.
  const std::uint64_t subsidy_override = pays_htp_subsidy(m_nettype) ? zeld_htp::subsidy(get_block_height(b)) : 0;
  if (!get_block_reward(median_weight, cumulative_block_weight, already_generated_coins, base_reward, hf_version,
                        nullptr, subsidy_override)) {
    MCERROR("verify", "block weight " << cumulative_block_weight << " is bigger than allowed for this blockchain");
    return false;
  }

  // Mana goes only to the block recorded for the verified round, matched by id. It is added before
  // the claim is compared, so the coinbase may pay it out and the returned base_reward includes
  // it.
  if (m_verified_round_difficulty != 0 && m_verified_round_block_id == get_block_hash(b)) {
    const std::uint64_t mana = zeld_htp::verified_mana_amount(b);
    if (base_reward + mana < base_reward) return false;
    base_reward += mana;
  }

  // A wrapped output sum would pass for a small one.
  if (wrapped || base_reward + fee < base_reward || base_reward + fee < money_in_use) {
    MCERROR("verify", "coinbase transaction spend too much money ("
                          << print_money(money_in_use) << "). Block reward is " << print_money(base_reward + fee) << "("
                          << print_money(base_reward) << "+" << print_money(fee) << "), cumulative_block_weight "
                          << cumulative_block_weight);
    return false;
  }

  // Genesis meets only the upper bound; base_reward keeps the computed figure even if the outputs
  // claim less.
  if (genesis) return true;

  const bool partial_allowed = hf_version >= 2 && hf_version <= 12 && subsidy_override == 0;
  if (partial_allowed) {
    // The first test keeps the subtraction from wrapping when the outputs do not even cover the
    // fees. With a reward of 10 and fees of 2, outputs of 9 give a base_reward of 7 and a partial
    // claim, while outputs of 1 are refused.
    if (money_in_use < fee || money_in_use - fee > base_reward) {
      MERROR("base reward calculation bug");
      return false;
    }
    // Has to be set before base_reward is replaced; afterwards the two sides would always be
    // equal.
    partial_block_reward = base_reward + fee != money_in_use;
    base_reward = money_in_use - fee;
    return true;
  }
  // Claiming too much was refused above, so this catches a claim that is too small: 11 out of 12
  // fails here.
  if (money_in_use != base_reward + fee) {
    MDEBUG("coinbase transaction doesn't use full amount of block reward:  spent: "
           << money_in_use << ",  block reward " << base_reward + fee << "(" << base_reward << "+" << fee << ")");
    return false;
  }
  return true;
}

// Yields the counters stored with the block below the given height, or nothing when the policy
// does not apply. Height 0 has no such block, and height - 1 would wrap.
std::optional<drav_policy::counters> Blockchain::drav_reward_counters(std::uint64_t height,
                                                                      std::uint8_t hf_version) const {
  if (height == 0 || !m_drav_rules.policy_active || hf_version != DRAV_VERSION) return std::nullopt;
  return m_db->get_block_drav_policy_counters(height - 1);
}

// The store's height is that of the next block, so height - 1 is the tip. The weight of 1 stands
// for a nearly empty block, and the guard spans the reads so that they see one state of the store.
bool Blockchain::get_tip_base_reward(std::uint64_t median_weight, std::uint8_t hf_version,
                                     std::uint64_t& reward) const {
  db_rtxn_guard guard(m_db.get());
  const std::uint64_t height = m_db->height();
  const std::optional<drav_policy::counters> counters = drav_reward_counters(height, hf_version);
  // When counters exist, the reward is asked for with them and a generated total of 0, as
  // settle_reward does on the native path.
  const std::uint64_t generated = height > 0 && !counters ? m_db->get_block_already_generated_coins(height - 1) : 0;
  const std::uint64_t subsidy_override = pays_htp_subsidy(m_nettype) ? zeld_htp::subsidy(height) : 0;
  return get_block_reward(median_weight, 1, generated, reward, hf_version, counters ? &*counters : nullptr,
                          subsidy_override);
}

// The lock keeps the tip from moving between reading the height and reading its counters. At least
// one block must be stored.
std::uint64_t Blockchain::drav_staking_reserve() const {
  tools::lock_guard lock(m_chain_lock);
  const drav_policy::counters c = m_db->get_block_drav_policy_counters(m_db->height() - 1);
  // The order matters: once issued is known to be within the cap, the subtraction cannot wrap, and
  // comparing against the remainder avoids an overflowing sum. With a cap of 100 and 30 issued, 50
  // reserved leaves 20 free, while 71 reserved throws.
  if (c.original_mined > BASE_EMISSION_CAP || c.staking_issued > STAKING_RESERVE_CAP ||
      c.staking_reserved > STAKING_RESERVE_CAP - c.staking_issued)
    throw DB_ERROR("Invalid staking reserve at the chain tip");
  return STAKING_RESERVE_CAP - c.staking_issued - c.staking_reserved;
}

// Depends on branch_enabled, not on the policy_active switch that drav_reward_counters tests.
bool Blockchain::allows_drav_staking_pool(std::uint8_t hf_version) const {
  return hf_version == DRAV_VERSION && m_drav_rules.branch_enabled;
}

}  // namespace cryptonote
