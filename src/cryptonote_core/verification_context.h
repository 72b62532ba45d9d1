#pragma once
// What the transaction and block checks report back to their callers, and the
// transactions that travel with a block.

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "blockchain_db/blockchain_db.h"
#include "crypto/hash.h"
#include "cryptonote_basic/blobdatatype.h"
#include "cryptonote_basic/cryptonote_basic.h"

namespace cryptonote {

// Fifteen one-byte fields; the RPC and ZMQ replies mirror low_mixin onwards in this order.
struct tx_verification_context {
  relay_method relay = relay_method::none;
  bool verification_failed = false;
  bool keep_peer = false;  // only read together with verification_failed
  bool verification_impossible = false;
  bool added_to_pool = false;
  bool low_mixin = false;
  bool double_spend = false;
  bool invalid_input = false;
  bool invalid_output = false;
  bool too_big = false;
  bool overspend = false;
  bool fee_too_low = false;
  bool too_few_outputs = false;
  bool tx_extra_too_big = false;
  bool nonzero_unlock_time = false;
};

struct block_verification_context {
  bool m_added_to_main_chain = false;
  bool m_verification_failed = false;
  bool m_marked_as_orphaned = false;
  bool m_already_exists = false;
  bool m_partial_reward = false;
  bool m_bad_pow = false;
  bool m_missing_txs = false;
};

struct pool_supplement {
  std::unordered_map<crypto::hash, std::pair<transaction, blobdata>> txs_by_id;
  // The hard-fork version at which every transaction above last passed the
  // non-input consensus checks together (0: never). The checks take the
  // supplement by const reference and still record it.
  mutable std::uint8_t verified_hf_version = 0;
};

}  // namespace cryptonote
