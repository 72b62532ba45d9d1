/*
 * Gives each P2P command one struct holding its numeric ID, its log name and its two bodies, so
 * that code handling commands can be written once against the same member names. request_t and
 * response_t hold the plain fields, and the request and response aliases wrap them in struct_init.
 * The handshake and timed-sync structs are templates over the payload they carry, and the aliases
 * at the end bind both to cryptonote::CORE_SYNC_DATA. A member takes part in serialization through
 * its entry in KV_FIELDS, so a new member needs one there too.
 */
#pragma once
// The bodies of the four P2P commands. Each command is a levin invoke: a
// request answered by a response, both one portable-storage section. The
// handshake and timed-sync requests log their load failures under
// "cn.block_queue", every other body under "net".

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_protocol_defs.h"
#include "tesso/net/net_utils_base.h"
#include "net/peerlist_entry.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace nodetool {

// The IDs built on this base are 1001, 1002, 1003 and 1007. Both ends must agree on them, so a
// changed base or offset cuts a node off from its peers.
inline constexpr int P2P_COMMANDS_POOL_BASE = 1000;

struct block_queue_log_category {
  static constexpr const char* name = "cn.block_queue";
};
using p2p_log_category = tesso::serialization::log_category::net;

// The sender's description of itself.
struct basic_node_data {
  boost::uuids::uuid network_id;
  // The integers have no initialisers: a plain local basic_node_data holds indeterminate values
  // until they are set.
  std::uint32_t my_port;
  std::uint16_t rpc_port;
  std::uint32_t rpc_credits_per_hash;
  peerid_type peer_id;
  std::uint32_t support_flags;

  // The three KV_OPT fields name 0 as their default, so 0 in one of them may also mean that the
  // sender left it out.
  KV_FIELDS(basic_node_data, KV_BLOB(network_id), KV(peer_id), KV(my_port), KV_OPT(rpc_port, 0),
            KV_OPT(rpc_credits_per_hash, 0), KV_OPT(support_flags, 0))
};

template <class t_playload_type>
struct COMMAND_HANDSHAKE_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 1;
  static constexpr const char* name = "COMMAND_HANDSHAKE";

  struct request_t {
    using kv_log_category = block_queue_log_category;
    basic_node_data node_data;
    t_playload_type payload_data;
    KV_FIELDS(request_t, KV(node_data), KV(payload_data))
  };
  using request = tesso::misc_utils::struct_init<request_t>;

  struct response_t {
    using kv_log_category = p2p_log_category;
    basic_node_data node_data;
    t_playload_type payload_data;
    // Peers travel in the response only; the request has no list of its own.
    std::vector<peerlist_entry> local_peerlist_new;
    KV_FIELDS(response_t, KV(node_data), KV(payload_data), KV(local_peerlist_new))
  };
  using response = tesso::misc_utils::struct_init<response_t>;
};

template <class t_playload_type>
struct COMMAND_TIMED_SYNC_T {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 2;
  static constexpr const char* name = "COMMAND_TIMED_SYNC";

  // Neither timed-sync body carries basic_node_data, so a node's ports, flags and peer_id are not
  // refreshed by this command.
  struct request_t {
    using kv_log_category = block_queue_log_category;
    t_playload_type payload_data;
    KV_FIELDS(request_t, KV(payload_data))
  };
  using request = tesso::misc_utils::struct_init<request_t>;

  struct response_t {
    using kv_log_category = p2p_log_category;
    t_playload_type payload_data;
    std::vector<peerlist_entry> local_peerlist_new;
    KV_FIELDS(response_t, KV(payload_data), KV(local_peerlist_new))
  };
  using response = tesso::misc_utils::struct_init<response_t>;
};

struct COMMAND_PING {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 3;
  static constexpr const char* name = "COMMAND_PING";

  // Whatever the request holds, none of it is read.
  struct request_t {
    using kv_log_category = p2p_log_category;
    KV_FIELDS(request_t)
  };
  using request = tesso::misc_utils::struct_init<request_t>;

  struct response_t {
    using kv_log_category = p2p_log_category;
    std::string status;
    peerid_type peer_id;
    KV_FIELDS(response_t, KV(status), KV(peer_id))
  };
  using response = tesso::misc_utils::struct_init<response_t>;
};

struct COMMAND_REQUEST_SUPPORT_FLAGS {
  static constexpr int ID = P2P_COMMANDS_POOL_BASE + 7;
  static constexpr const char* name = "COMMAND_REQUEST_SUPPORT_FLAGS";

  struct request_t {
    using kv_log_category = p2p_log_category;
    KV_FIELDS(request_t)
  };
  using request = tesso::misc_utils::struct_init<request_t>;

  struct response_t {
    using kv_log_category = p2p_log_category;
    // A plain KV field here, while the same value in basic_node_data is optional.
    std::uint32_t support_flags;
    KV_FIELDS(response_t, KV(support_flags))
  };
  using response = tesso::misc_utils::struct_init<response_t>;
};

using COMMAND_HANDSHAKE = COMMAND_HANDSHAKE_T<cryptonote::CORE_SYNC_DATA>;
using COMMAND_TIMED_SYNC = COMMAND_TIMED_SYNC_T<cryptonote::CORE_SYNC_DATA>;

}  // namespace nodetool
