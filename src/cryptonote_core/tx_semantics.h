#pragma once
// The checks of a transaction that need neither the chain nor the pool. They
// keep no state and take no lock; the node core offers them as its own.

#include <cstdint>

#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_core/verification_context.h"

namespace cryptonote {

// Input and output kinds, amounts, key images, ring members and output types,
// stopping at the first failure: sets verification_failed and the failure's own
// flag, logs it in "verify" and returns false.
bool check_tx_semantic(const transaction& tx, tx_verification_context& tvc, uint8_t hf_version);
// No key image occurs twice among the inputs.
bool check_tx_inputs_keyimages_diff(const transaction& tx);
// From hard-fork version 6 no ring names the same output twice.
bool check_tx_inputs_ring_members_diff(const transaction& tx, uint8_t hf_version);
// Every key image lies in the prime-order subgroup and is not the identity.
bool check_tx_inputs_keyimages_domain(const transaction& tx);

}  // namespace cryptonote
