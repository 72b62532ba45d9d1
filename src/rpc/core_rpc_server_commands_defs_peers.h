#pragma once
// RPC commands about the peer-to-peer side: open connections, the sync
// state with its block spans, peer lists, public nodes, peer limits, bans.

#include <cstdint>
#include <string>
#include <vector>

#include "cryptonote_protocol/connection_info.h"
#include "rpc/rpc_message_base.h"

namespace cryptonote {

// One entry of the white or gray peer list. "ip" holds an IPv4 address with
// its first octet in the least significant byte.
struct peer {
  using kv_log_category = rpc_log_category;
  std::uint64_t id = 0;
  std::string host;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  std::uint64_t last_seen = 0;
  std::uint32_t pruning_seed = 0;
  KV_FIELDS(peer, KV(id), KV(host), KV(ip), KV(port), KV_OPT(rpc_port, 0), KV_OPT(rpc_credits_per_hash, 0),
            KV(last_seen), KV_OPT(pruning_seed, 0))
};

struct public_node {
  using kv_log_category = rpc_log_category;
  std::string host;
  std::uint64_t last_seen = 0;
  std::uint16_t rpc_port = 0;
  std::uint32_t rpc_credits_per_hash = 0;
  KV_FIELDS(public_node, KV(host), KV(last_seen), KV(rpc_port), KV(rpc_credits_per_hash))
};

struct COMMAND_RPC_GET_CONNECTIONS {
  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    std::vector<connection_info> connections;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(connections))
  };
};

struct COMMAND_RPC_SYNC_INFO {
  struct request_t : rpc_access_request_base {};

  // The connection stays nested under "info", never flattened.
  struct peer {
    connection_info info;
    KV_FIELDS(peer, KV(info))
  };

  struct span {
    std::uint64_t start_block_height = 0;
    std::uint64_t nblocks = 0;
    std::string connection_id;
    std::uint32_t rate = 0;
    std::uint32_t speed = 0;
    std::uint64_t size = 0;
    std::string remote_address;
    KV_FIELDS(span, KV(start_block_height), KV(nblocks), KV(connection_id), KV(rate), KV(speed), KV(size),
              KV(remote_address))
  };

  struct response_t : rpc_access_response_base {
    std::uint64_t height = 0;
    std::uint64_t target_height = 0;
    std::uint32_t next_needed_pruning_seed = 0;
    std::vector<peer> peers;
    std::vector<span> spans;
    std::string overview;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(height), KV(target_height),
              KV(next_needed_pruning_seed), KV(peers), KV(spans), KV(overview))
  };
};

struct COMMAND_RPC_GET_PEER_LIST {
  struct request_t : rpc_request_base {
    bool public_only = false;  // true through the map's default
    bool include_blocked = false;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV_OPT(public_only, true), KV_OPT(include_blocked, false))
  };

  struct response_t : rpc_response_base {
    std::vector<peer> white_list;
    std::vector<peer> gray_list;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(white_list), KV(gray_list))
  };
};

struct COMMAND_RPC_GET_PUBLIC_NODES {
  struct request_t : rpc_request_base {
    bool gray = false;
    bool white = false;  // true through the map's default
    bool include_blocked = false;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV_OPT(gray, false), KV_OPT(white, true),
              KV_OPT(include_blocked, false))
  };

  struct response_t : rpc_response_base {
    std::vector<public_node> gray;
    std::vector<public_node> white;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(gray), KV(white))
  };
};

// {} is a set request: "set" defaults to true, the limit to 0.
struct COMMAND_RPC_IN_PEERS {
  struct request_t : rpc_request_base {
    bool set = false;  // true through the map's default
    std::uint32_t in_peers = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV_OPT(set, true), KV(in_peers))
  };

  struct response_t : rpc_response_base {
    std::uint32_t in_peers = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(in_peers))
  };
};

struct COMMAND_RPC_OUT_PEERS {
  struct request_t : rpc_request_base {
    bool set = false;  // true through the map's default
    std::uint32_t out_peers = 0;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV_OPT(set, true), KV(out_peers))
  };

  struct response_t : rpc_response_base {
    std::uint32_t out_peers = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(out_peers))
  };
};

struct COMMAND_RPC_BANNED {
  struct request_t : rpc_request_base {
    std::string address;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(address))
  };

  // No base record: "status" of its own and no "untrusted".
  struct response_t {
    using kv_log_category = rpc_log_category;
    std::string status;
    bool banned = false;
    std::uint32_t seconds = 0;
    KV_FIELDS(response_t, KV(status), KV(banned), KV(seconds))
  };
};

struct COMMAND_RPC_GETBANS {
  struct ban {
    std::string host;
    std::uint32_t ip = 0;
    std::uint32_t seconds = 0;
    KV_FIELDS(ban, KV(host), KV(ip), KV(seconds))
  };

  struct request_t : rpc_request_base {};

  struct response_t : rpc_response_base {
    std::vector<ban> bans;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(bans))
  };
};

struct COMMAND_RPC_SETBANS {
  struct ban {
    std::string host;  // empty: "ip" names the host
    std::uint32_t ip = 0;
    bool ban = false;
    std::uint32_t seconds = 0;
    KV_FIELDS(COMMAND_RPC_SETBANS::ban, KV(host), KV(ip), KV(ban), KV(seconds))
  };

  struct request_t : rpc_request_base {
    std::vector<ban> bans;
    KV_FIELDS(request_t, KV_BASE(rpc_request_base), KV(bans))
  };

  struct response_t : rpc_response_base {};
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks_peers.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_PEERS(how)                                           \
  TESSO_KV_WALKS(how, cryptonote::peer)                                     \
  TESSO_KV_WALKS(how, cryptonote::public_node)                              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_CONNECTIONS::response_t)  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SYNC_INFO::peer)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SYNC_INFO::span)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SYNC_INFO::response_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_PEER_LIST::request_t)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_PEER_LIST::response_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_PUBLIC_NODES::request_t)  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_PUBLIC_NODES::response_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IN_PEERS::request_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_IN_PEERS::response_t)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_OUT_PEERS::request_t)         \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_OUT_PEERS::response_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_BANNED::request_t)            \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_BANNED::response_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETBANS::ban)                 \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GETBANS::response_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SETBANS::request_t)
ZELD_RPC_WALKS_PEERS(extern)
