#pragma once
// A block's staking transactions applied to its drav policy update: claims
// settle their locks, deposits open and reserve new ones. Both see the locks
// and counters left by the block's earlier transactions, and every failure
// leaves the update rejected.

#include <cstdint>
#include <functional>

#include "blockchain_db/lmdb/drav_policy.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/drav_staking_funding_view.h"

namespace cryptonote {
namespace drav_staking {

// Throws when a stored lock does not agree with the chain output it names;
// an empty check skips the test.
using claim_origin_check =
    std::function<void(const crypto::hash& tx_hash, std::uint64_t output_index, const drav_policy::stored_lock&)>;

// `totals` is written only on `valid`. Rule codes pass through unchanged;
// refusals by the stored policy state are `ledger_invalid`.
validation_status validate_and_settle_claim(drav_policy::policy_store::update& update, const transaction& tx,
                                            const context& ctx, claim_totals& totals, const claim_origin_check& origin);

validation_status validate_and_reserve_deposit(drav_policy::policy_store::update& update, const transaction& tx,
                                               const context& ctx, const funding_ledger& ledger);

}  // namespace drav_staking
}  // namespace cryptonote
