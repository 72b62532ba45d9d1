#pragma once
// The drav policy state kept in the chain database: its failure type, the
// LMDB result check, its two record formats, and the store of its three
// tables with the per-block update and undo journal. The counters live with
// the chain types.

#include <lmdb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "cryptonote_basic/drav_staking.h"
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
  for (std::uint64_t v :
       {s.counters.original_mined, s.counters.staking_issued, s.counters.staking_reserved, s.counters.safety_issued})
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

// One stake lock: what was staked, the reward agreed, and when it unlocks.
struct stored_lock {
  std::uint64_t principal = 0;
  std::uint64_t agreed_reward = 0;
  std::uint64_t opened_height = 0;
  std::uint64_t opened_at = 0;
  std::uint64_t unlock_at = 0;
  std::uint32_t term_days = 0;
  crypto::public_key owner{};
  bool settled = false;
};

constexpr std::size_t lock_record_size = 82;

namespace detail {
inline void put_be64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xff));
}
inline std::uint64_t get_be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v = (v << 8) | p[b];
  return v;
}
// The term, reward and unlock time must agree with each other.
inline bool lock_consistent(const stored_lock& l) {
  const std::uint64_t rate = drav_staking::stake_rate_bps(l.term_days);
  if (rate == 0 || l.principal == 0) return false;
  const std::uint64_t reward = drav_staking::stake_reward(l.principal, rate);
  if (reward == 0 || l.principal > UINT64_MAX - reward || reward != l.agreed_reward) return false;
  const std::uint64_t term_seconds = static_cast<std::uint64_t>(l.term_days) * 86400;
  return l.opened_at <= UINT64_MAX - term_seconds && l.opened_at + term_seconds == l.unlock_at;
}
}  // namespace detail

inline std::vector<std::uint8_t> encode(const stored_lock& l) {
  if (!detail::lock_consistent(l)) throw storage_error("Invalid stored staking lock");
  std::vector<std::uint8_t> out;
  out.reserve(lock_record_size);
  out.push_back(1);
  for (std::uint64_t v : {l.principal, l.agreed_reward, l.opened_height, l.opened_at, l.unlock_at,
                          static_cast<std::uint64_t>(l.term_days)})
    detail::put_be64(out, v);
  const auto* key = reinterpret_cast<const std::uint8_t*>(&l.owner);
  out.insert(out.end(), key, key + sizeof(l.owner));
  out.push_back(l.settled ? 1 : 0);
  return out;
}

inline stored_lock decode_lock(const MDB_val& value) {
  if (value.mv_size != lock_record_size) throw storage_error("Invalid staking lock size");
  const auto* p = static_cast<const unsigned char*>(value.mv_data);
  if (p[0] != 1) throw storage_error("Unsupported staking lock version");
  stored_lock l;
  l.principal = detail::get_be64(p + 1);
  l.agreed_reward = detail::get_be64(p + 9);
  l.opened_height = detail::get_be64(p + 17);
  l.opened_at = detail::get_be64(p + 25);
  l.unlock_at = detail::get_be64(p + 33);
  const std::uint64_t term = detail::get_be64(p + 41);
  if (term > 365) throw storage_error("Invalid staking term");
  l.term_days = static_cast<std::uint32_t>(term);
  std::memcpy(&l.owner, p + 49, sizeof(l.owner));
  if (p[81] > 1) throw storage_error("Invalid settlement flag");
  l.settled = p[81] == 1;
  if (!detail::lock_consistent(l)) throw storage_error("Invalid stored staking lock");
  return l;
}

// A stake lock's key: the transaction hash, then the output index big-endian.
using lock_key = std::array<std::uint8_t, 40>;

// The three policy tables inside the chain store's environment. Every
// operation runs inside the caller's write transaction on its thread.
struct policy_store {
  MDB_dbi states = 0;  // height (8 bytes big-endian) -> snapshot record
  MDB_dbi locks = 0;   // lock key -> lock record
  MDB_dbi undo = 0;    // height then lock key -> the lock before the block changed it
  bool open = false;

  // Every change one block makes to the policy state. Before a lock is first
  // changed in the block, `remember` journals what it was; `commit` stores
  // the block's snapshot. A rejected or failed update is never committed:
  // the caller abandons its transaction instead.
  class update {
   public:
    update(const policy_store& store, MDB_txn* outer, std::uint64_t height, crypto::hash block_hash,
           crypto::hash parent_hash, counters initial);
    update(const update&) = delete;
    update& operator=(const update&) = delete;

    // Journals the lock's current state (absent or its record) once per block.
    void remember(const lock_key& outpoint);
    void check_usable() const;
    void reject() { rejected = true; }
    void commit();

    const policy_store& store;
    MDB_txn* txn = nullptr;  // null once committed
    std::uint64_t height;
    snapshot pending;  // the block's snapshot, its counters changed in place
    bool rejected = false;
  };

  // Undoes the policy changes of the block at the policy tip: replays and
  // deletes its journal, then deletes its snapshot.
  void rollback_in_transaction(MDB_txn* txn, std::uint64_t height, const crypto::hash& block_hash) const;
};

}  // namespace drav_policy
}  // namespace cryptonote
