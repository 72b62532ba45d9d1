#pragma once
// The RPC commands of the node: each a request and a response whose field
// map is their wire form on JSON paths, ".bin" paths and JSON-RPC alike.
// Optional fields take their default through the map, never through a member
// initialiser: a fresh message holds 0/false/empty everywhere.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_core/block_complete_entry.h"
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
              KV(rpc_connections_count), KV(white_peerlist_size), KV(grey_peerlist_size), KV(mainnet), KV(testnet),
              KV(stagenet), KV(nettype), KV(top_block_hash), KV(cumulative_difficulty), KV(wide_cumulative_difficulty),
              KV(cumulative_difficulty_top64), KV(block_size_limit), KV_OPT(block_weight_limit, 0),
              KV(block_size_median), KV_OPT(block_weight_median, 0), KV(adjusted_time), KV(start_time), KV(free_space),
              KV(offline), KV(bootstrap_daemon_address), KV(height_without_bootstrap), KV(was_bootstrap_ever_used),
              KV(database_size), KV(update_available), KV(busy_syncing), KV(version), KV(synchronized), KV(restricted),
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

// ---- binary chain synchronisation ----------------------------------------

struct COMMAND_RPC_GET_BLOCKS_FAST {
  struct request_t : rpc_access_request_base {
    std::uint8_t requested_info = 0;  // 0 blocks, 1 blocks and pool, 2 pool only
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    bool prune = false;
    bool no_miner_tx = false;
    std::uint64_t pool_info_since = 0;
    std::uint64_t max_block_count = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV_OPT(requested_info, 0), KV_BLOBS(block_ids),
              KV(start_height), KV(prune), KV_OPT(no_miner_tx, false), KV_OPT(pool_info_since, 0),
              KV_OPT(max_block_count, 0))
  };

  struct pool_tx_info {
    crypto::hash tx_hash{};
    std::string tx_blob;
    bool double_spend_seen = false;
    KV_FIELDS(pool_tx_info, KV_BLOB(tx_hash), KV(tx_blob), KV(double_spend_seen))
  };

  struct tx_output_indices {
    std::vector<std::uint64_t> indices;
    KV_FIELDS(tx_output_indices, KV(indices))
  };

  struct block_output_indices {
    std::vector<tx_output_indices> indices;
    KV_FIELDS(block_output_indices, KV(indices))
  };

  struct response_t : rpc_access_response_base {
    std::vector<block_complete_entry> blocks;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    std::vector<block_output_indices> output_indices;
    std::uint64_t daemon_time = 0;
    std::uint8_t pool_info_extent = 0;  // 0 none, 1 changes since pool_info_since, 2 whole pool
    std::vector<pool_tx_info> added_pool_txs;
    std::vector<crypto::hash> remaining_added_pool_txids;
    std::vector<crypto::hash> removed_pool_txids;

    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(blocks), KV(start_height), KV(current_height),
              KV(output_indices), KV_OPT(daemon_time, 0),
              KV_CUSTOM([](const auto& s, auto& stg, auto h, auto cat) { return store_pool(s, stg, h, cat); },
                        [](auto& s, auto& stg, auto h, auto cat) { return load_pool(s, stg, h, cat); }))

    static constexpr tesso::serialization::kv_custom_key kv_custom_keys[] = {
        {"pool_info_extent", "uint8", "left out when 0"},
        {"added_pool_txs", "array of objects", "when `pool_info_extent` is not 0; left out when empty"},
        {"added_pool_txs[].tx_hash", "blob of 32 bytes", "as `added_pool_txs`"},
        {"added_pool_txs[].tx_blob", "string", "as `added_pool_txs`"},
        {"added_pool_txs[].double_spend_seen", "bool", "as `added_pool_txs`"},
        {"remaining_added_pool_txids", "blobs of 32 bytes, packed",
         "when `pool_info_extent` is not 0; left out when empty"},
        {"removed_pool_txids", "blobs of 32 bytes, packed", "when `pool_info_extent` is 1; left out when empty"},
    };

    // The pool keys exist only as far as the extent says, in both directions.
    template <class T, class t_storage, class Cat>
    static bool store_pool(const T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      namespace kv = tesso::serialization;
      using base_rw = kv::kv_serialization_overloads_impl_is_base_serializable_types<true>;
      if (self.pool_info_extent == 0) return true;
      if (!base_rw::kv_serialize<Cat>(self.pool_info_extent, stg, h, "pool_info_extent")) return false;
      kv::serialize_stl_container_t_obj<Cat>(self.added_pool_txs, stg, h, "added_pool_txs");
      kv::serialize_stl_container_pod_val_as_blob<Cat>(self.remaining_added_pool_txids, stg, h,
                                                       "remaining_added_pool_txids");
      if (self.pool_info_extent == 1)
        kv::serialize_stl_container_pod_val_as_blob<Cat>(self.removed_pool_txids, stg, h, "removed_pool_txids");
      return true;
    }

    template <class T, class t_storage, class Cat>
    static bool load_pool(T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      namespace kv = tesso::serialization;
      using base_rw = kv::kv_serialization_overloads_impl_is_base_serializable_types<true>;
      if (!base_rw::kv_unserialize<Cat>(self.pool_info_extent, stg, h, "pool_info_extent")) self.pool_info_extent = 0;
      if (self.pool_info_extent == 0) return true;
      kv::unserialize_stl_container_t_obj<Cat>(self.added_pool_txs, stg, h, "added_pool_txs");
      kv::unserialize_stl_container_pod_val_as_blob<Cat>(self.remaining_added_pool_txids, stg, h,
                                                         "remaining_added_pool_txids");
      if (self.pool_info_extent == 1)
        kv::unserialize_stl_container_pod_val_as_blob<Cat>(self.removed_pool_txids, stg, h, "removed_pool_txids");
      return true;
    }
  };
};

struct COMMAND_RPC_GET_BLOCKS_BY_HEIGHT {
  struct request_t : rpc_access_request_base {
    std::vector<std::uint64_t> heights;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(heights))
  };

  struct response_t : rpc_access_response_base {
    std::vector<block_complete_entry> blocks;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(blocks))
  };
};

struct COMMAND_RPC_GET_HASHES_FAST {
  struct request_t : rpc_access_request_base {
    std::list<crypto::hash> block_ids;
    std::uint64_t start_height = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV_BLOBS(block_ids), KV(start_height))
  };

  struct response_t : rpc_access_response_base {
    std::vector<crypto::hash> m_block_ids;
    std::uint64_t start_height = 0;
    std::uint64_t current_height = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV_BLOBS(m_block_ids), KV(start_height),
              KV(current_height))
  };
};

struct COMMAND_RPC_GET_ALT_BLOCKS_HASHES {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::vector<std::string> blks_hashes;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(blks_hashes))
  };
};

struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES {
  struct request_t : rpc_access_request_base {
    crypto::hash txid{};
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV_BLOB(txid))
  };

  struct response_t : rpc_access_response_base {
    std::vector<std::uint64_t> o_indexes;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(o_indexes))
  };
};

// ---- transactions ----------------------------------------------------------

struct COMMAND_RPC_GET_TRANSACTIONS {
  struct request_t : rpc_access_request_base {
    std::vector<std::string> txs_hashes;
    bool decode_as_json = false;
    bool prune = false;
    bool split = false;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(txs_hashes), KV(decode_as_json), KV_OPT(prune, false),
              KV_OPT(split, false))
  };

  struct entry {
    std::string tx_hash;
    std::string as_hex;
    std::string pruned_as_hex;
    std::string prunable_as_hex;
    std::string prunable_hash;
    std::string as_json;
    bool in_pool = false;
    bool double_spend_seen = false;
    std::uint64_t block_height = 0;
    std::uint64_t confirmations = 0;
    std::uint64_t block_timestamp = 0;
    std::uint64_t received_timestamp = 0;
    std::vector<std::uint64_t> output_indices;
    bool relayed = false;

    KV_FIELDS(entry, KV(tx_hash), KV(as_hex), KV(pruned_as_hex), KV(prunable_as_hex), KV(prunable_hash), KV(as_json),
              KV(in_pool), KV(double_spend_seen),
              KV_CUSTOM([](const auto& s, auto& stg, auto h, auto cat) { return where(s, stg, h, cat); },
                        [](auto& s, auto& stg, auto h, auto cat) { return where(s, stg, h, cat); }))

    static constexpr tesso::serialization::kv_custom_key kv_custom_keys[] = {
        {"relayed", "bool", "pool entries only (`in_pool` true)"},
        {"received_timestamp", "uint64", "pool entries only (`in_pool` true)"},
        {"block_height", "uint64", "chain entries only (`in_pool` false)"},
        {"confirmations", "uint64", "chain entries only (`in_pool` false)"},
        {"block_timestamp", "uint64", "chain entries only (`in_pool` false)"},
        {"output_indices", "array of uint64", "chain entries only (`in_pool` false); left out when empty"},
    };

    // A pool entry carries pool facts, a chain entry chain facts; "in_pool"
    // (already read on load) picks the group.
    template <class T, class t_storage, class Cat>
    static bool where(T& self, t_storage& stg, typename t_storage::hsection h, Cat) {
      constexpr bool is_store = std::is_const<T>::value;
      namespace kv = tesso::serialization;
      if (self.in_pool) {
        kv::serialize_field<is_store, Cat>(self.relayed, stg, h, "relayed");
        kv::serialize_field<is_store, Cat>(self.received_timestamp, stg, h, "received_timestamp");
      } else {
        kv::serialize_field<is_store, Cat>(self.block_height, stg, h, "block_height");
        kv::serialize_field<is_store, Cat>(self.confirmations, stg, h, "confirmations");
        kv::serialize_field<is_store, Cat>(self.block_timestamp, stg, h, "block_timestamp");
        kv::serialize_field<is_store, Cat>(self.output_indices, stg, h, "output_indices");
      }
      return true;
    }
  };

  struct response_t : rpc_access_response_base {
    std::vector<std::string> txs_as_hex;
    std::vector<std::string> txs_as_json;
    std::vector<std::string> missed_tx;
    std::vector<entry> txs;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(txs_as_hex), KV(txs_as_json), KV(txs), KV(missed_tx))
  };
};

struct COMMAND_RPC_IS_KEY_IMAGE_SPENT {
  enum STATUS { UNSPENT = 0, SPENT_IN_BLOCKCHAIN = 1, SPENT_IN_POOL = 2 };

  struct request_t : rpc_access_request_base {
    std::vector<std::string> key_images;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(key_images))
  };

  struct response_t : rpc_access_response_base {
    std::vector<std::int32_t> spent_status;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(spent_status))
  };
};

struct COMMAND_RPC_SEND_RAW_TX {
  struct request_t : rpc_access_request_base {
    std::string tx_as_hex;
    bool do_not_relay = false;
    bool do_sanity_checks = false;  // true only through the map's default
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(tx_as_hex), KV_OPT(do_not_relay, false),
              KV_OPT(do_sanity_checks, true))
  };

  struct response_t : rpc_access_response_base {
    std::string reason;
    bool not_relayed = false;
    bool low_mixin = false;
    bool double_spend = false;
    bool invalid_input = false;
    bool invalid_output = false;
    bool too_big = false;
    bool overspend = false;
    bool fee_too_low = false;
    bool too_few_outputs = false;
    bool sanity_check_failed = false;
    bool tx_extra_too_big = false;
    bool nonzero_unlock_time = false;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(reason), KV(not_relayed), KV(low_mixin),
              KV(double_spend), KV(invalid_input), KV(invalid_output), KV(too_big), KV(overspend), KV(fee_too_low),
              KV(too_few_outputs), KV(sanity_check_failed), KV(tx_extra_too_big), KV(nonzero_unlock_time))
  };
};

struct COMMAND_RPC_RELAY_TX {
  struct request_t : rpc_access_request_base {
    std::vector<std::string> txids;
    KV_FIELDS(request_t, KV_BASE(rpc_access_request_base), KV(txids))
  };

  struct response_t : rpc_access_response_base {};
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_CORE(how)                                                         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_INFO::response_t)                      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_HEIGHT::response_t)                    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_VERSION::hf_entry)                     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_VERSION::response_t)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_HARD_FORK_INFO::request_t)                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_HARD_FORK_INFO::response_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_NET_STATS::response_t)                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_LIMIT::response_t)                     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LIMIT::request_t)                      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LIMIT::response_t)                     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::request_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info)             \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_FAST::response_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_HASHES_FAST::request_t)                \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_HASHES_FAST::response_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t)  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTIONS::request_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTIONS::entry)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTIONS::response_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t)             \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t)            \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SEND_RAW_TX::request_t)                    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SEND_RAW_TX::response_t)                   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_RELAY_TX::request_t)
ZELD_RPC_WALKS_CORE(extern)
