#pragma once
// Whether a transaction uses the native staking features, which only the
// native chain writer may store.

#include "cryptonote_basic/cryptonote_basic.h"

namespace cryptonote {
namespace drav_staking {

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
