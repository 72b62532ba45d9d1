#pragma once
// The pool's summary records as its queries hand them out; the RPC layer
// sends them with the field maps declared here, and they log where the RPC
// messages do.

#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/cryptonote_basic.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace cryptonote {

struct txpool_histo {
  using kv_log_category = tesso::serialization::log_category::net_http;
  std::uint32_t txs = 0;
  std::uint64_t bytes = 0;
  KV_FIELDS(txpool_histo, KV(txs), KV(bytes))
};

struct txpool_stats {
  using kv_log_category = tesso::serialization::log_category::net_http;
  std::uint64_t bytes_total = 0;
  std::uint32_t bytes_min = 0;
  std::uint32_t bytes_max = 0;
  std::uint32_t bytes_med = 0;
  std::uint64_t fee_total = 0;
  std::uint64_t oldest = 0;
  std::uint32_t txs_total = 0;
  std::uint32_t num_failing = 0;
  std::uint32_t num_10m = 0;
  std::uint32_t num_not_relayed = 0;
  std::uint64_t histo_98pc = 0;
  std::vector<txpool_histo> histo;
  std::uint32_t num_double_spends = 0;
  KV_FIELDS(txpool_stats, KV(bytes_total), KV(bytes_min), KV(bytes_max), KV(bytes_med), KV(fee_total), KV(oldest),
            KV(txs_total), KV(num_failing), KV(num_10m), KV(num_not_relayed), KV(histo_98pc), KV(histo),
            KV(num_double_spends))
};

// Travels as raw bytes, 24 per record, little-endian, in a blob list.
struct tx_backlog_entry {
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  std::uint64_t time_in_pool = 0;
};
static_assert(sizeof(tx_backlog_entry) == 24, "the backlog wire record is 24 bytes");
static_assert(std::endian::native == std::endian::little, "wire records are copied as they lie in memory");

// Seconds a transaction has waited: request time minus receive time, never
// a wrapped value when the clock went back.
inline std::uint64_t tx_backlog_time_in_pool(std::uint64_t receive_time, std::uint64_t now) {
  return now > receive_time ? now - receive_time : 0;
}

// A key image spent by pool transactions.
struct spent_key_image_info {
  using kv_log_category = tesso::serialization::log_category::net_http;
  std::string id_hash;
  std::vector<std::string> txs_hashes;
  KV_FIELDS(spent_key_image_info, KV(id_hash), KV(txs_hashes))
};

// A pool transaction eligible for the next block.
struct tx_block_template_backlog_entry {
  crypto::hash id{};
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
};

// One pool transaction in the HTTP RPC listing: ids as hex text, the
// transaction as JSON text, the blob raw.
struct tx_info {
  using kv_log_category = tesso::serialization::log_category::net_http;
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

namespace rpc {

// One pool transaction in the ZMQ listing.
struct tx_in_pool {
  cryptonote::transaction tx;
  crypto::hash tx_hash{};
  std::uint64_t blob_size = 0;
  std::uint64_t weight = 0;
  std::uint64_t fee = 0;
  crypto::hash max_used_block_hash{};
  std::uint64_t max_used_block_height = 0;
  bool kept_by_block = false;
  crypto::hash last_failed_block_hash{};
  std::uint64_t last_failed_block_height = 0;
  std::uint64_t receive_time = 0;
  std::uint64_t last_relayed_time = 0;
  bool relayed = false;
  bool do_not_relay = false;
  bool double_spend_seen = false;
};

// The visible pool transactions spending each key image.
using key_images_with_tx_hashes = std::unordered_map<crypto::key_image, std::vector<crypto::hash>>;

}  // namespace rpc

}  // namespace cryptonote
