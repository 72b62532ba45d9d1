#pragma once
// The base records that open most RPC requests and responses. Every RPC
// message loads and logs under "net.http": the category is declared here
// once and inherited by every message derived from these records. Scalars
// start at 0/false (what struct_init gives) so that a message declared
// without it is never read uninitialised.

#include <cstdint>
#include <string>

#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {

using rpc_log_category = tesso::serialization::log_category::net_http;

// The request of commands without parameters: an empty object, any keys ignored.
struct rpc_request_base {
  using kv_log_category = rpc_log_category;
  KV_FIELDS(rpc_request_base)
};

// Requests of commands the payment accounting can charge for.
struct rpc_access_request_base {
  using kv_log_category = rpc_log_category;
  std::string client;
  KV_FIELDS(rpc_access_request_base, KV(client))
};

struct rpc_response_base {
  using kv_log_category = rpc_log_category;
  std::string status;
  bool untrusted = false;
  KV_FIELDS(rpc_response_base, KV(status), KV(untrusted))
};

struct rpc_access_response_base : rpc_response_base {
  std::uint64_t credits = 0;
  std::string top_hash;
  KV_FIELDS(rpc_access_response_base, KV_BASE(rpc_response_base), KV(credits), KV(top_hash))
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_BASE(how)                           \
  TESSO_KV_WALKS(how, cryptonote::rpc_request_base)        \
  TESSO_KV_WALKS(how, cryptonote::rpc_access_request_base) \
  TESSO_KV_WALKS(how, cryptonote::rpc_response_base)       \
  TESSO_KV_WALKS(how, cryptonote::rpc_access_response_base)
ZELD_RPC_WALKS_BASE(extern)
