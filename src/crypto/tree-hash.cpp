// Tree hash: the first 2m - n leaves are carried up, the rest hashed in pairs down to m nodes,
// then a perfect binary tree over those m nodes.

#include "crypto/tree-hash.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

typedef char hash_bytes[HASH_SIZE];

// H(a, b): the fast hash of a followed by b. a or b may alias out.
void hash_pair(const char* a, const char* b, char* out) {
  char buf[2 * HASH_SIZE];
  memcpy(buf, a, HASH_SIZE);
  memcpy(buf + HASH_SIZE, b, HASH_SIZE);
  cn_fast_hash(buf, sizeof buf, out);
}

// The working array is m hashes, m below the count; running out of memory here has no recovery.
hash_bytes* alloc_nodes(size_t cnt) {
  if (cnt > SIZE_MAX / HASH_SIZE) abort();
  auto* nodes = static_cast<hash_bytes*>(malloc(cnt * HASH_SIZE));
  if (!nodes) abort();
  return nodes;
}

inline void append_bit(uint32_t* path, bool right) { *path = (*path << 1) | (right ? 1u : 0u); }

}  // namespace

extern "C" {

size_t tree_hash_cnt(size_t count) {
  size_t pow = 1;
  for (size_t p = 2; p < count; p <<= 1) {
    pow = p;
    if (p > SIZE_MAX / 2) break;  // only for counts beyond any real list
  }
  return pow;
}

void tree_hash(const char (*hashes)[HASH_SIZE], size_t count, char* root_hash) {
  if (count == 0) {
    memset(root_hash, 0, HASH_SIZE);
    return;
  }
  if (count == 1) {
    memmove(root_hash, hashes[0], HASH_SIZE);
    return;
  }
  if (count == 2) {
    hash_pair(hashes[0], hashes[1], root_hash);
    return;
  }
  size_t cnt = tree_hash_cnt(count);
  hash_bytes* ints = alloc_nodes(cnt);
  const size_t carried = 2 * cnt - count;
  memcpy(ints, hashes, carried * HASH_SIZE);
  for (size_t i = carried, j = carried; j < cnt; i += 2, ++j) hash_pair(hashes[i], hashes[i + 1], ints[j]);
  while (cnt > 2) {
    cnt >>= 1;
    for (size_t i = 0, j = 0; j < cnt; i += 2, ++j) hash_pair(ints[i], ints[i + 1], ints[j]);
  }
  hash_pair(ints[0], ints[1], root_hash);
  free(ints);
}

bool tree_path(size_t count, size_t idx, uint32_t* path) {
  if (count == 0) return false;
  if (count == 1) {
    *path = 0;
    return true;
  }
  if (count == 2) {
    *path = idx == 0 ? 0 : 1;
    return true;
  }
  uint32_t bits = 0;
  size_t x = idx;
  size_t cnt = tree_hash_cnt(count);
  for (size_t i = 2 * cnt - count, j = i; j < cnt; i += 2, ++j) {
    if (x == i || x == i + 1) {
      append_bit(&bits, x == i + 1);
      x = j;
    }
  }
  while (cnt > 2) {
    cnt >>= 1;
    for (size_t i = 0, j = 0; j < cnt; i += 2, ++j) {
      if (x == i || x == i + 1) {
        append_bit(&bits, x == i + 1);
        x = j;
      }
    }
  }
  if (x == 0 || x == 1) append_bit(&bits, x == 1);
  *path = bits;
  return true;
}

bool tree_branch(const char (*hashes)[HASH_SIZE], size_t count, const char* hash, char (*branch)[HASH_SIZE],
                 size_t* depth, uint32_t* path) {
  size_t x = 0;
  while (x < count && memcmp(hashes[x], hash, HASH_SIZE) != 0) ++x;
  if (x == count) return false;

  if (count == 1) {
    *depth = 0;
    *path = 0;
    return true;
  }
  if (count == 2) {
    *depth = 1;
    *path = static_cast<uint32_t>(x);
    memcpy(branch[0], hashes[1 - x], HASH_SIZE);
    return true;
  }

  size_t d = 0;
  uint32_t bits = 0;
  size_t cnt = tree_hash_cnt(count);
  hash_bytes* ints = alloc_nodes(cnt);
  const size_t carried = 2 * cnt - count;
  memcpy(ints, hashes, carried * HASH_SIZE);
  for (size_t i = carried, j = carried; j < cnt; i += 2, ++j) {
    if (x == i || x == i + 1) {
      memcpy(branch[d++], hashes[x == i ? i + 1 : i], HASH_SIZE);
      append_bit(&bits, x == i + 1);
      x = j;
    }
    hash_pair(hashes[i], hashes[i + 1], ints[j]);
  }
  while (cnt > 2) {
    cnt >>= 1;
    for (size_t i = 0, j = 0; j < cnt; i += 2, ++j) {
      // Take the sibling before node j overwrites the level in place.
      if (x == i || x == i + 1) {
        memcpy(branch[d++], ints[x == i ? i + 1 : i], HASH_SIZE);
        append_bit(&bits, x == i + 1);
        x = j;
      }
      hash_pair(ints[i], ints[i + 1], ints[j]);
    }
  }
  if (x == 0 || x == 1) {
    memcpy(branch[d++], ints[1 - x], HASH_SIZE);
    append_bit(&bits, x == 1);
  }
  free(ints);
  *depth = d;
  *path = bits;
  return true;
}

bool tree_branch_hash(const char* hash, const char (*branch)[HASH_SIZE], size_t depth, uint32_t path, char* root) {
  char partial[HASH_SIZE];
  memcpy(partial, hash, HASH_SIZE);
  for (size_t d = 0; d < depth; ++d) {
    const unsigned shift = static_cast<unsigned>((depth - 1 - d) % 32);
    if ((path >> shift) & 1u)
      hash_pair(branch[d], partial, partial);
    else
      hash_pair(partial, branch[d], partial);
  }
  memcpy(root, partial, HASH_SIZE);
  return true;
}

bool is_branch_in_tree(const char* hash, const char* root, const char (*branch)[HASH_SIZE], size_t depth,
                       uint32_t path) {
  char computed[HASH_SIZE];
  tree_branch_hash(hash, branch, depth, path, computed);
  return memcmp(computed, root, HASH_SIZE) == 0;
}

}  // extern "C"
