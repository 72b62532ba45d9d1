#pragma once
// The staking rules every staking check shares: which transactions use the
// native staking features, the stake terms and reward, the owner-key test,
// the 40-byte outpoint naming a stake, the validation context, and the pure
// checks of deposit outputs and stake claims. Nothing here logs or keeps state.

#include <array>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/network_type.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"

namespace cryptonote {
namespace drav_staking {

// Reward rate of a stake term in basis points; 0 for a term that is not offered.
inline std::uint64_t stake_rate_bps(std::uint64_t term_days) {
  switch (term_days) {
    case 10:
      return 33;
    case 30:
      return 100;
    case 90:
      return 300;
    case 180:
      return 500;
    case 365:
      return 1000;
    default:
      return 0;
  }
}

// floor(principal * rate / 10000) without a 128-bit product.
inline std::uint64_t stake_reward(std::uint64_t principal, std::uint64_t rate_bps) {
  return (principal / 10000) * rate_bps + ((principal % 10000) * rate_bps) / 10000;
}

inline bool has_native_features(const transaction_prefix& tx) {
  if (tx.version == 3 || tx.staking_fee != 0) return true;
  for (const txin_variant& in : tx.vin)
    if (boost::get<txin_from_stake>(&in)) return true;
  for (const tx_out& out : tx.vout)
    if (boost::get<txout_to_stake>(&out.target)) return true;
  return false;
}

// The result of every staking check; only `valid` is success.
enum class validation_status : std::uint8_t {
  valid = 0,
  inactive = 1,
  malformed = 2,
  stake_missing = 3,
  stake_settled = 4,
  ledger_invalid = 5,
  stake_not_open = 6,
  invalid_key = 7,
  invalid_signature = 8,
  amount_overflow = 9,
  unbalanced = 10,
  invalid_commitment = 11,
  reserve_exceeded = 12,
  duplicate_key_image = 13,
  key_image_spent = 14,
  ring_member_missing = 15,
  ring_member_locked = 16,
  ringct_invalid = 17,
};

// Staking is judged from this hard-fork version on.
constexpr std::uint8_t first_staking_version = 17;
constexpr std::size_t max_stake_inputs = 16;
constexpr std::size_t max_stake_outputs = 16;
constexpr std::size_t max_staking_extra = 1060;
constexpr std::uint64_t max_staking_reserve = 200000000000000000ull;
constexpr std::uint64_t seconds_per_day = 86400;

// What a staking check is judged against: one network, one chain, one
// hard-fork version and one staking clock.
struct context {
  network_type nettype = MAINNET;
  boost::uuids::uuid network_id{};
  crypto::hash genesis{};
  std::uint8_t hf_version = 0;
  std::uint64_t chain_time = 0;
};

// Transaction hash, then the output index big-endian: the key of the stake
// lock table and of every per-stake map.
using stake_outpoint = std::array<std::uint8_t, 40>;

// A stake output a deposit opens, with the reward fixed now.
struct lock_candidate {
  std::uint64_t output_index = 0;
  crypto::public_key owner{};
  std::uint64_t principal = 0;
  std::uint64_t reward = 0;
  std::uint32_t term_days = 0;
};

// A stake as the claim check sees it.
struct stake_record {
  crypto::public_key owner{};
  std::uint64_t principal = 0;
  std::uint64_t reward = 0;
  std::uint64_t opened_at = 0;
  std::uint64_t unlock_at = 0;
  std::uint32_t term_days = 0;
  bool settled = false;
};

// What a valid claim pays: every principal, the matured rewards, and its fee.
struct claim_totals {
  std::uint64_t principal = 0;
  std::uint64_t reward = 0;
  std::uint64_t fee = 0;
};

// False when no stake exists under the outpoint.
using stake_lookup =
    std::function<bool(const crypto::hash& transaction_id, std::uint64_t output_index, stake_record& record)>;

// A canonical encoding of a point of the prime-order subgroup other than the identity.
bool valid_owner(const crypto::public_key& key);

stake_outpoint outpoint(const crypto::hash& tx_hash, std::uint64_t output_index);

// Checks nothing; throws what the configuration lookup throws for an unknown network.
context make_context(network_type nettype, const crypto::hash& genesis, std::uint8_t hf_version,
                     std::uint64_t chain_time);

// The outputs of a deposit. `candidates` is replaced only on `valid`.
validation_status validate_deposit_outputs(const transaction& tx, const context& ctx, std::uint64_t reserve,
                                           std::vector<lock_candidate>& candidates);

// The hash every input of a claim signs; `out` is untouched on false.
bool claim_message(const transaction& tx, const context& ctx, crypto::hash& out);

// Signs input `index` with the stake's owner key.
bool sign_claim_input(transaction& tx, std::uint64_t index, const context& ctx, const crypto::public_key& owner,
                      const crypto::secret_key& secret);

// A whole claim against the stakes `lookup` finds. `totals` is written only on
// `valid`; exceptions from `lookup` reach the caller.
validation_status validate_claim(const transaction& tx, const context& ctx, const stake_lookup& lookup,
                                 claim_totals& totals);

}  // namespace drav_staking
}  // namespace cryptonote
