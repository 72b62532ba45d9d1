#pragma once
// RPC commands about the transaction pool: its transactions with the key
// images they spend, its ids (hex text or raw blobs), statistics, the fee
// backlog, and flushing.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_core/tx_pool_records.h"
#include "rpc/rpc_message_base.h"

namespace cryptonote {

struct COMMAND_RPC_GET_TRANSACTION_POOL {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::vector<tx_info> transactions;
    std::vector<spent_key_image_info> spent_key_images;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(transactions), KV(spent_key_images))
  };
};

struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::vector<std::string> tx_hashes;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(tx_hashes))
  };
};

// JSON in both directions despite its ".bin" path; only the ids are raw.
struct COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::vector<crypto::hash> tx_hashes;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV_BLOBS(tx_hashes))
  };
};

struct COMMAND_RPC_GET_TRANSACTION_POOL_STATS {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    txpool_stats pool_stats;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV(pool_stats))
  };
};

struct COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG {
  struct request_t : rpc_access_request_base {};

  struct response_t : rpc_access_response_base {
    std::vector<tx_backlog_entry> backlog;
    KV_FIELDS(response_t, KV_BASE(rpc_access_response_base), KV_BLOBS(backlog))
  };
};

struct COMMAND_RPC_FLUSH_TRANSACTION_POOL {
  struct request_t {
    using kv_log_category = rpc_log_category;
    std::vector<std::string> txids;  // empty: flush the whole pool
    KV_FIELDS(request_t, KV(txids))
  };

  struct response_t : rpc_response_base {};
};

}  // namespace cryptonote

// The walks of these messages compile once, in core_rpc_server_commands_walks_peers.cpp;
// every other unit only calls them.
#define ZELD_RPC_WALKS_POOL(how)                                                           \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL::response_t)            \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES::response_t)     \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN::response_t) \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response_t)      \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG::response_t)    \
  TESSO_KV_WALKS(how, cryptonote::COMMAND_RPC_FLUSH_TRANSACTION_POOL::request_t)
ZELD_RPC_WALKS_POOL(extern)
