#pragma once
// Result record of offering a transaction, and the transactions that travel
// with a block (the block's own record sits with the miner, lower down).

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/verification_context.h"
#include "crypto/hash.h"

namespace cryptonote {

// Fifteen one-byte fields; the RPC and ZMQ answers mirror them in this order.
struct tx_verification_context {
  relay_method relay;
  bool verification_failed;
  bool keep_peer;  // only with verification_failed: do not hold it against the peer
  bool verification_impossible;
  bool added_to_pool;
  bool low_mixin;
  bool double_spend;
  bool invalid_input;
  bool invalid_output;
  bool too_big;
  bool overspend;
  bool fee_too_low;
  bool too_few_outputs;
  bool tx_extra_too_big;
  bool nonzero_unlock_time;
};
static_assert(sizeof(tx_verification_context) == 15, "fifteen one-byte fields");

// Transactions that came with a block and may be missing from the pool.
struct pool_supplement {
  std::unordered_map<crypto::hash, std::pair<transaction, blobdata>> txs_by_id;
  // The version at which every transaction above already passed the
  // non-input checks (0: none has); those checks update it through a const
  // reference.
  mutable std::uint8_t verified_hf_version = 0;
};

}  // namespace cryptonote
