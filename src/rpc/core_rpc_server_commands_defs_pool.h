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

struct tx_info {
  using kv_log_category = rpc_log_category;
  std::string id_hash;
  std::string tx_json;
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  std::string max_used_block_id_hash;
  std::uint64_t max_used_block_height = 0;
  bool kept_by_block = false;
  std::uint64_t last_failed_height = 0;
  std::string last_failed_id_hash;
  std::uint64_t receive_time = 0;
  bool relayed = false;
  std::uint64_t last_relayed_time = 0;
  bool do_not_relay = false;
  bool double_spend_seen = false;
  std::string tx_blob;
  KV_FIELDS(tx_info, KV(id_hash), KV(tx_json), KV(blob_size), KV_OPT(weight, 0), KV(fee), KV(max_used_block_id_hash),
            KV(max_used_block_height), KV(kept_by_block), KV(last_failed_height), KV(last_failed_id_hash),
            KV(receive_time), KV(relayed), KV(last_relayed_time), KV(do_not_relay), KV(double_spend_seen), KV(tx_blob))
};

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
