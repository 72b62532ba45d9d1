#pragma once
// The orders of the store's sorted tables: the open gives them to LMDB, and
// the check of the data file compares each page's keys by them.

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace cryptonote {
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

}  // namespace lmdb_compare
}  // namespace cryptonote
