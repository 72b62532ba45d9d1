#pragma once
// The store's tables, their flags and the orders of the sorted ones: the open
// gives them to LMDB, and the check of the data file holds each table's
// record to its flags and compares each page's keys by its orders.

#include <lmdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace cryptonote {

// The stored schema version whose tables are those below.
constexpr uint32_t LMDB_VERSION = 5;

namespace lmdb_compare {

// Keys and records that begin with a 64-bit integer in host order.
inline int uint64(const MDB_val* a, const MDB_val* b) {
  uint64_t va, vb;
  std::memcpy(&va, a->mv_data, sizeof(va));
  std::memcpy(&vb, b->mv_data, sizeof(vb));
  return (va < vb) ? -1 : va > vb;
}

// 32-byte hashes, their last 32-bit word first.
inline int hash32(const MDB_val* a, const MDB_val* b) {
  uint32_t va[8], vb[8];
  std::memcpy(va, a->mv_data, sizeof(va));
  std::memcpy(vb, b->mv_data, sizeof(vb));
  for (int n = 7; n >= 0; n--) {
    if (va[n] == vb[n]) continue;
    return va[n] < vb[n] ? -1 : 1;
  }
  return 0;
}

// Names, as strncmp orders them, a shorter one first.
inline int string(const MDB_val* a, const MDB_val* b) {
  const char* va = static_cast<const char*>(a->mv_data);
  const char* vb = static_cast<const char*>(b->mv_data);
  const size_t sz = std::min(a->mv_size, b->mv_size);
  const int ret = std::strncmp(va, vb, sz);
  if (ret) return ret;
  if (a->mv_size < b->mv_size) return -1;
  if (a->mv_size > b->mv_size) return 1;
  return 0;
}

// A table as the open makes it. An order left out is LMDB's own for the flags.
struct table_layout {
  const char* name;
  unsigned flags;
  MDB_cmp_func* keys;
  MDB_cmp_func* dups;
};

constexpr unsigned INTEGER_KEYS = MDB_INTEGERKEY, FIXED_DUPS = MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;

inline constexpr table_layout TABLES[] = {
    {"blocks", INTEGER_KEYS, nullptr, nullptr},
    {"block_info", FIXED_DUPS, nullptr, uint64},
    {"block_heights", FIXED_DUPS, nullptr, hash32},
    {"txs", INTEGER_KEYS, nullptr, nullptr},
    {"txs_pruned", INTEGER_KEYS, nullptr, nullptr},
    {"txs_prunable", INTEGER_KEYS, uint64, nullptr},
    {"txs_prunable_hash", FIXED_DUPS, nullptr, uint64},
    {"txs_prunable_tip", FIXED_DUPS, nullptr, uint64},
    {"tx_indices", FIXED_DUPS, nullptr, hash32},
    {"tx_outputs", INTEGER_KEYS, nullptr, nullptr},
    {"output_txs", FIXED_DUPS, nullptr, uint64},
    {"output_amounts", FIXED_DUPS, nullptr, uint64},
    {"spent_keys", FIXED_DUPS, nullptr, hash32},
    {"txpool_meta", 0, hash32, nullptr},
    {"txpool_blob", 0, hash32, nullptr},
    {"alt_blocks", 0, hash32, nullptr},
    {"hf_starting_heights", 0, nullptr, nullptr},
    {"hf_versions", INTEGER_KEYS, nullptr, nullptr},
    {"properties", 0, string, nullptr},
    {"drav_policy_states_v1", 0, nullptr, nullptr},
    {"drav_policy_locks_v1", 0, nullptr, nullptr},
    {"drav_policy_undo_v1", 0, nullptr, nullptr},
};

// The layout of table `name`, or nullptr for a name the store does not make.
inline const table_layout* layout_of(const char* name, size_t size) {
  for (const table_layout& t : TABLES)
    if (std::strlen(t.name) == size && std::memcmp(t.name, name, size) == 0) return &t;
  return nullptr;
}

}  // namespace lmdb_compare
}  // namespace cryptonote
