#pragma once
// The complete check of a deposit: its shape, its stake outputs, and its
// funding through 16-member CLSAG rings of unlocked outputs read from a ledger.

#include <cstdint>
#include <vector>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/drav_staking_funding_view.h"

namespace cryptonote {
namespace drav_staking {

constexpr std::size_t funding_ring_size = 16;

// `candidates` is replaced only on `valid`; `tx` is never modified (the RingCT
// work runs on a copy). Exceptions from the ledger or RingCT give `ledger_invalid`.
validation_status validate_funded_deposit(const transaction& tx, const context& ctx, std::uint64_t reserve,
                                          const funding_ledger& ledger, std::vector<lock_candidate>& candidates);

}  // namespace drav_staking
}  // namespace cryptonote
