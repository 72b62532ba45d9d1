#pragma once
// Whether a transaction uses the native staking features, which only the
// native chain writer may store.

#include <cstdint>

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

}  // namespace drav_staking
}  // namespace cryptonote
