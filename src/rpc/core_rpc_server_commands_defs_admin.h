#pragma once
// RPC commands that drive the node: stop, save, logging, popping blocks,
// pruning, the bad-block cache, updates and the bootstrap daemon. Their
// requests carry no base fields (no "client").

#include <cstdint>
#include <string>

#include "rpc/rpc_message_base.h"

namespace cryptonote {

// No fields: any object is accepted, its keys ignored.
struct COMMAND_RPC_STOP_DAEMON {
  struct request_t : rpc_request_base {};
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_SAVE_BC {
  struct request_t : rpc_request_base {};
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_SET_LOG_LEVEL {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::int8_t level = 0;  // the handler takes 0 to 4
    KV_FIELDS(request_t, KV(level))
  };
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_SET_LOG_CATEGORIES {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::string categories;
    KV_FIELDS(request_t, KV(categories))
  };
  struct response_t : rpc_response_base {
    std::string categories;  // the filter in force after the call
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(categories))
  };
};

struct COMMAND_RPC_SET_LOG_HASH_RATE {
  struct request_t {
    using kv_log_category = rpc_log_category;
    bool visible = false;
    KV_FIELDS(request_t, KV(visible))
  };
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_POP_BLOCKS {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::uint64_t nblocks = 0;
    KV_FIELDS(request_t, KV(nblocks))
  };
  struct response_t : rpc_response_base {
    std::uint64_t height = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(height))
  };
};

struct COMMAND_RPC_PRUNE_BLOCKCHAIN {
  struct request_t {
    using kv_log_category = rpc_log_category;
    bool check = false;  // true only checks; false prunes
    KV_FIELDS(request_t, KV_OPT(check, false))
  };
  struct response_t : rpc_response_base {
    bool pruned = false;
    std::uint32_t pruning_seed = 0;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(pruned), KV(pruning_seed))
  };
};

struct COMMAND_RPC_FLUSH_CACHE {
  struct request_t {
    using kv_log_category = rpc_log_category;
    bool bad_blocks = false;
    KV_FIELDS(request_t, KV_OPT(bad_blocks, false))
  };
  struct response_t : rpc_response_base {};
};

struct COMMAND_RPC_UPDATE {
  // "path" is a client-given place for a downloaded file: the message only
  // carries it. Whoever acts on it must keep it to a plain file name inside
  // the program's folder or data directory, and never on a restricted server.
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::string command;  // "check" or "download"
    std::string path;
    KV_FIELDS(request_t, KV(command), KV(path))
  };
  struct response_t : rpc_response_base {
    bool update = false;
    std::string version;
    std::string user_uri;
    std::string auto_uri;
    std::string hash;
    std::string path;
    KV_FIELDS(response_t, KV_BASE(rpc_response_base), KV(update), KV(version), KV(user_uri), KV(auto_uri), KV(hash),
              KV(path))
  };
};

struct COMMAND_RPC_SET_BOOTSTRAP_DAEMON {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::string address;
    std::string username;
    std::string password;
    std::string proxy;
    KV_FIELDS(request_t, KV(address), KV(username), KV(password), KV(proxy))
  };
  // "status" alone: no "untrusted".
  struct response_t {
    using kv_log_category = rpc_log_category;
    std::string status;
    KV_FIELDS(response_t, KV(status))
  };
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_ADMIN(how)                                              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LOG_LEVEL::request_t)        \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LOG_CATEGORIES::request_t)   \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LOG_CATEGORIES::response_t)  \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_LOG_HASH_RATE::request_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_POP_BLOCKS::request_t)           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_POP_BLOCKS::response_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_FLUSH_CACHE::request_t)          \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_UPDATE::request_t)               \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_UPDATE::response_t)              \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t)
ZELD_RPC_WALKS_ADMIN(extern)
