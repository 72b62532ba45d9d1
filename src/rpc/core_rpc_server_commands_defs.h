#pragma once
// The RPC commands of the node: each a request and a response whose field
// map is their wire form on JSON paths, ".bin" paths and JSON-RPC alike.
// Optional fields take their default through the map, never through a member
// initialiser: a fresh message holds 0/false/empty everywhere.

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/rpc_message_base.h"

namespace cryptonote {

// ---- node status ---------------------------------------------------------

struct COMMAND_RPC_GET_INFO {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::uint64_t height = 0;
    std::uint64_t target_height = 0;
    std::uint64_t difficulty = 0;
    std::string wide_difficulty;
    std::uint64_t difficulty_top64 = 0;
    std::uint64_t target = 0;
    std::uint64_t tx_count = 0;
    std::uint64_t tx_pool_size = 0;
    std::uint64_t alt_blocks_count = 0;
    std::uint64_t outgoing_connections_count = 0;
    std::uint64_t incoming_connections_count = 0;
    std::uint64_t rpc_connections_count = 0;
    std::uint64_t white_peerlist_size = 0;
    std::uint64_t grey_peerlist_size = 0;
    bool mainnet = false;
    bool testnet = false;
    bool stagenet = false;
    std::string nettype;
    std::string top_block_hash;
    std::uint64_t cumulative_difficulty = 0;
    std::string wide_cumulative_difficulty;
    std::uint64_t cumulative_difficulty_top64 = 0;
    std::uint64_t block_size_limit = 0;
    std::uint64_t block_weight_limit = 0;
    std::uint64_t block_size_median = 0;
    std::uint64_t block_weight_median = 0;
    std::uint64_t adjusted_time = 0;
    std::uint64_t start_time = 0;
    std::uint64_t free_space = 0;
    bool offline = false;
    std::string bootstrap_daemon_address;
    std::uint64_t height_without_bootstrap = 0;
    bool was_bootstrap_ever_used = false;
    std::uint64_t database_size = 0;
    bool update_available = false;
    bool busy_syncing = false;
    std::string version;
    bool synchronized = false;
    bool restricted = false;
    std::uint32_t drav_policy_accounting_version = 0;
    std::uint64_t drav_original_mined_atomic = 0;
    std::uint64_t zeld_mana_issued_atomic = 0;
    std::uint64_t drav_staking_issued_atomic = 0;
    std::uint64_t drav_staking_reserved_atomic = 0;
    std::uint64_t drav_safety_issued_atomic = 0;
    bool drav_staking_active = false;
    std::uint64_t zeld_staking_activation_height = 0;
    std::uint32_t zeld_rules_version = 0;
    // Plain although everything drav/zeld before them is optional: a client
    // cannot tell a missing value from 0.
    std::uint64_t zeld_lane_retarget_activation_height = 0;
    std::uint64_t zeld_lane_retarget_not_before = 0;

    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(height), KV(target_height), KV(difficulty),
              KV(wide_difficulty), KV(difficulty_top64), KV(target), KV(tx_count), KV(tx_pool_size),
              KV(alt_blocks_count), KV(outgoing_connections_count), KV(incoming_connections_count),
              KV(rpc_connections_count), KV(white_peerlist_size), KV(grey_peerlist_size), KV(mainnet),
              KV(testnet), KV(stagenet), KV(nettype), KV(top_block_hash), KV(cumulative_difficulty),
              KV(wide_cumulative_difficulty), KV(cumulative_difficulty_top64), KV(block_size_limit),
              KV_OPT(block_weight_limit, 0), KV(block_size_median), KV_OPT(block_weight_median, 0),
              KV(adjusted_time), KV(start_time), KV(free_space), KV(offline), KV(bootstrap_daemon_address),
              KV(height_without_bootstrap), KV(was_bootstrap_ever_used), KV(database_size),
              KV(update_available), KV(busy_syncing), KV(version), KV(synchronized), KV(restricted),
              KV_OPT(drav_policy_accounting_version, 0), KV_OPT(drav_original_mined_atomic, 0),
              KV_OPT(zeld_mana_issued_atomic, 0), KV_OPT(drav_staking_issued_atomic, 0),
              KV_OPT(drav_staking_reserved_atomic, 0), KV_OPT(drav_safety_issued_atomic, 0),
              KV_OPT(drav_staking_active, false), KV_OPT(zeld_staking_activation_height, 0),
              KV_OPT(zeld_rules_version, 0), KV(zeld_lane_retarget_activation_height),
              KV(zeld_lane_retarget_not_before))
  };
};

struct COMMAND_RPC_GET_HEIGHT {
  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    std::uint64_t height = 0;
    std::string hash;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(height), KV(hash))
  };
};

struct COMMAND_RPC_GET_VERSION {
  struct request_t : rpc_request_base {};

  struct hf_entry {
    std::uint8_t hf_version = 0;
    std::uint64_t height = 0;
    KV_FIELDS(hf_entry, KV(hf_version), KV(height))
  };

  struct response_t : rpc_response_base {
    std::uint32_t version = 0;
    bool release = false;
    std::uint64_t current_height = 0;
    std::uint64_t target_height = 0;
    std::vector<hf_entry> hard_forks;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(version), KV(release), KV_OPT(current_height, 0),
              KV_OPT(target_height, 0), KV(hard_forks))
  };
};

struct COMMAND_RPC_HARD_FORK_INFO {
  struct request_t : rpc_access_request_base {
    std::uint8_t version = 0;  // 0 asks about the next version
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(version))
  };

  struct response_t : rpc_access_response_base {
    std::uint8_t version = 0;
    bool enabled = false;
    std::uint32_t window = 0;
    std::uint32_t votes = 0;
    std::uint32_t threshold = 0;
    std::uint8_t voting = 0;
    std::uint32_t state = 0;
    std::uint64_t earliest_height = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(version), KV(enabled), KV(window), KV(votes),
              KV(threshold), KV(voting), KV(state), KV(earliest_height))
  };
};

struct COMMAND_RPC_GET_NET_STATS {
  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    std::uint64_t start_time = 0;
    std::uint64_t total_packets_in = 0;
    std::uint64_t total_bytes_in = 0;
    std::uint64_t total_packets_out = 0;
    std::uint64_t total_bytes_out = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(start_time), KV(total_packets_in), KV(total_bytes_in),
              KV(total_packets_out), KV(total_bytes_out))
  };
};

struct COMMAND_RPC_GET_LIMIT {
  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    std::uint64_t limit_up = 0;
    std::uint64_t limit_down = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(limit_up), KV(limit_down))
  };
};

struct COMMAND_RPC_SET_LIMIT {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::int64_t limit_down = 0;  // -1 restores the default, 0 leaves it unchanged
    std::int64_t limit_up = 0;
    KV_FIELDS(request_t, KV(limit_down), KV(limit_up))
  };

  struct response_t : rpc_response_base {
    std::int64_t limit_up = 0;
    std::int64_t limit_down = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(limit_up), KV(limit_down))
  };
};

}  // namespace cryptonote
