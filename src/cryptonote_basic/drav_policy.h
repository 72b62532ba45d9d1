#pragma once
// The drav policy state kept in the chain database: its failure type, the
// LMDB result check and the handles of its three tables. The counters live
// with the chain types.

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_basic/drav_policy_counters.h"

namespace cryptonote {
namespace drav_policy {

class storage_error : public std::runtime_error {
 public:
  explicit storage_error(const std::string& message) : std::runtime_error(message) {}
  ~storage_error() override = default;
};

// Not-found is not special here: callers that expect it test before calling.
inline void db_check(int rc, const char* context) {
  if (rc == 0) return;
  throw storage_error(std::string(context) + ": " + mdb_strerror(rc));
}

// Names the three policy tables inside the chain store's environment.
struct policy_store {
  MDB_dbi states = 0;
  MDB_dbi locks = 0;
  MDB_dbi undo = 0;
  bool open = false;
};

// A block's emission state: which block, on which parent, with which totals.
struct snapshot {
  crypto::hash block_hash{};
  crypto::hash parent_hash{};
  drav_policy::counters counters;
};

constexpr std::size_t snapshot_record_size = 97;
constexpr std::uint64_t max_original_mined = 85000000000000000ull;
constexpr std::uint64_t max_staking_total = 200000000000000000ull;

inline bool counters_in_bounds(const counters& c) {
  return c.original_mined <= max_original_mined && c.staking_issued <= max_staking_total &&
         c.staking_reserved <= max_staking_total - c.staking_issued;
}

// Version byte 1, both hashes, then the four counters big-endian.
inline std::vector<std::uint8_t> encode(const snapshot& s) {
  if (!counters_in_bounds(s.counters)) throw storage_error("Invalid emission counters");
  std::vector<std::uint8_t> out;
  out.reserve(snapshot_record_size);
  out.push_back(1);
  const auto* bh = reinterpret_cast<const std::uint8_t*>(&s.block_hash);
  const auto* ph = reinterpret_cast<const std::uint8_t*>(&s.parent_hash);
  out.insert(out.end(), bh, bh + sizeof(s.block_hash));
  out.insert(out.end(), ph, ph + sizeof(s.parent_hash));
  for (std::uint64_t v : {s.counters.original_mined, s.counters.staking_issued, s.counters.staking_reserved,
                          s.counters.safety_issued})
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
  return out;
}

inline snapshot decode_snapshot(const MDB_val& value) {
  if (value.mv_size != snapshot_record_size) throw storage_error("Invalid emission snapshot size");
  const auto* p = static_cast<const unsigned char*>(value.mv_data);
  if (p[0] != 1) throw storage_error("Unsupported emission snapshot version");
  snapshot s;
  std::memcpy(&s.block_hash, p + 1, 32);
  std::memcpy(&s.parent_hash, p + 33, 32);
  std::uint64_t v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = 0;
    for (int b = 0; b < 8; ++b) v[i] = (v[i] << 8) | p[65 + 8 * i + b];
  }
  s.counters = drav_policy::counters{v[0], v[1], v[2], v[3]};
  if (!counters_in_bounds(s.counters)) throw storage_error("Invalid stored emission counters");
  return s;
}

}  // namespace drav_policy
}  // namespace cryptonote
