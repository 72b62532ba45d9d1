#pragma once
// The pool's summary records as its queries hand them out; the RPC layer
// sends them with the field maps declared here, and they log where the RPC
// messages do.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "serialization/keyvalue_serialization.h"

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

}  // namespace cryptonote
