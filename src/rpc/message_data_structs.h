#pragma once
// Records the ZMQ interface carries inside its messages, with their JSON
// forms in json_object.h. Plain values, copied whole.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "cryptonote_basic/difficulty.h"
#include "chain_types/rctTypes.h"
#include "cryptonote_core/tx_pool_records.h"
#include "rpc/output_distribution_data.h"

namespace cryptonote {
namespace rpc {

struct peer {
  std::uint64_t id = 0;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::uint64_t last_seen = 0;
  std::uint32_t pruning_seed = 0;
};

struct hard_fork_info {
  std::uint8_t version = 0;
  bool enabled = false;
  std::uint32_t window = 0;
  std::uint32_t votes = 0;
  std::uint32_t threshold = 0;
  std::uint8_t voting = 0;
  std::uint32_t state = 0;
  std::uint64_t earliest_height = 0;
};

struct output_amount_count {
  std::uint64_t amount = 0;
  std::uint64_t total_count = 0;
  std::uint64_t unlocked_count = 0;
  std::uint64_t recent_count = 0;
};

struct output_amount_and_index {
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
};

struct output_key_mask_unlocked {
  crypto::public_key key{};
  rct::key mask{};
  bool unlocked = false;
};

struct output_key_and_amount_index {
  std::uint64_t amount_index = 0;
  crypto::public_key key{};
};

struct amount_with_random_outputs {
  std::uint64_t amount = 0;
  std::vector<output_key_and_amount_index> outputs;
};

// The JSON-RPC error object; `present` is the envelope's, never on the wire.
struct error {
  bool present = false;
  std::int32_t code = 0;
  std::string error_str;
  std::string message;
};

// Only the 64-bit difficulty travels; the producer keeps it equal to the
// low half of wide_difficulty.
struct BlockHeaderResponse {
  std::uint64_t major_version = 0;
  std::uint64_t minor_version = 0;
  std::uint64_t timestamp = 0;
  crypto::hash prev_id{};
  std::uint32_t nonce = 0;
  std::uint64_t height = 0;
  std::uint64_t depth = 0;
  crypto::hash hash{};
  cryptonote::difficulty_type wide_difficulty = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t reward = 0;
};

struct output_distribution {
  output_distribution_data data;
  std::uint64_t amount = 0;
  bool cumulative = false;  // not on the wire
};

// Each 128-bit difficulty travels as the u64 member after it plus a
// "_top64" number; the producer keeps the two in step.
struct DaemonInfo {
  std::uint64_t height = 0;
  std::uint64_t target_height = 0;
  std::uint64_t top_block_height = 0;
  cryptonote::difficulty_type wide_difficulty = 0;
  std::uint64_t difficulty = 0;
  std::uint64_t target = 0;
  std::uint64_t tx_count = 0;
  std::uint64_t tx_pool_size = 0;
  std::uint64_t alt_blocks_count = 0;
  std::uint64_t outgoing_connections_count = 0;
  std::uint64_t incoming_connections_count = 0;
  std::uint64_t white_peerlist_size = 0;
  std::uint64_t grey_peerlist_size = 0;
  bool mainnet = false;
  bool testnet = false;
  bool stagenet = false;
  std::string nettype;
  crypto::hash top_block_hash{};
  cryptonote::difficulty_type wide_cumulative_difficulty = 0;
  std::uint64_t cumulative_difficulty = 0;
  std::uint64_t block_size_limit = 0;
  std::uint64_t block_weight_limit = 0;
  std::uint64_t block_size_median = 0;
  std::uint64_t adjusted_time = 0;
  std::uint64_t block_weight_median = 0;
  std::uint64_t start_time = 0;
  std::string version;
};

struct transaction_info {
  cryptonote::transaction transaction;
  bool in_pool = false;
  std::uint64_t height = 0;
};

struct block_with_transactions {
  cryptonote::block block;
  std::vector<cryptonote::transaction> transactions;
};

}  // namespace rpc
}  // namespace cryptonote
