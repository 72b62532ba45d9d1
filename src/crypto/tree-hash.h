#pragma once
// Tree hash of a list of 32-byte hashes (the Merkle root of a block's transactions) and its branches.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "crypto/hash.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes the root of count hashes. Every caller passes at least one; a count of 0 yields 32 zero bytes.
void tree_hash(const char (*hashes)[HASH_SIZE], size_t count, char* root_hash);
// Left/right bits of the leaf at idx, leaf level most significant. False when count is 0.
bool tree_path(size_t count, size_t idx, uint32_t* path);
// Sibling hashes from the leaf level up for the first occurrence of hash; false when it is absent.
// branch needs room for log2(tree_hash_cnt(count)) + 1 entries.
bool tree_branch(const char (*hashes)[HASH_SIZE], size_t count, const char* hash, char (*branch)[HASH_SIZE],
                 size_t* depth, uint32_t* path);
// Folds the leaf up the branch into root; always true.
bool tree_branch_hash(const char* hash, const char (*branch)[HASH_SIZE], size_t depth, uint32_t path, char* root);
bool is_branch_in_tree(const char* hash, const char* root, const char (*branch)[HASH_SIZE], size_t depth,
                       uint32_t path);
// The largest power of two strictly below count, or 1 for counts of 2 or less.
size_t tree_hash_cnt(size_t count);

#ifdef __cplusplus
}

namespace crypto {

inline void tree_hash(const hash* hashes, std::size_t count, hash& root) {
  ::tree_hash(reinterpret_cast<const char(*)[HASH_SIZE]>(hashes), count, root.data);
}

}  // namespace crypto
#endif
