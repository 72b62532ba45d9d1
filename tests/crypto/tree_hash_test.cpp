/*
 * Checks the tree hash functions in two ways: against fixed hex roots, and against trees folded by
 * hand with H, which hashes two children laid side by side. Inputs come from leaves(), so a wrong
 * shape or order changes the root. The branch tests then close the loop: for a leaf, tree_branch
 * yields sibling hashes, a depth and a path, and folding these back must give the same root that
 * tree_hash computed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "helpers/hex.h"
#include "crypto/tree-hash.h"

using zeld_test::to_hex;

namespace {

// h_i: byte i followed by 31 zero bytes.
std::vector<crypto::hash> leaves(std::size_t n) {
  std::vector<crypto::hash> v(n);
  // Only byte 0 is written, so the leaves are distinct for up to 256 of them; the largest list
  // here has 40.
  for (std::size_t i = 0; i < n; ++i) v[i].data[0] = static_cast<char>(i);
  return v;
}

// Parent of two nodes, the left one first. Swapping a and b gives another hash, so the nesting in
// the tests fixes the order as well as the shape.
crypto::hash H(const crypto::hash& a, const crypto::hash& b) {
  char buf[64];
  std::memcpy(buf, a.data, 32);
  std::memcpy(buf + 32, b.data, 32);
  return crypto::cn_fast_hash(buf, sizeof buf);
}

crypto::hash root_of(const std::vector<crypto::hash>& h) {
  crypto::hash root;
  crypto::tree_hash(h.data(), h.size(), root);
  return root;
}

// The cast relies on crypto::hash being exactly HASH_SIZE bytes without padding. The result points
// into v and dies with it.
const char (*as_array(const std::vector<crypto::hash>& v))[HASH_SIZE] {
  return reinterpret_cast<const char(*)[HASH_SIZE]>(v.data());
}

}  // namespace

TEST(TreeHash, KnownRoots) {
  // A single leaf is its own root; nothing is hashed.
  EXPECT_EQ(root_of(leaves(1)), leaves(1)[0]);
  EXPECT_EQ(to_hex(root_of(leaves(2))), "54e80df23a9f8619444caf8bfb3e72e2407268ff26c6a3163ee09e4940729fc9");
  EXPECT_EQ(to_hex(root_of(leaves(3))), "e8f75882d34388fa6c38b6efdc9e3aa3a373a40abd242e479555fb8b5a396b9c");
  EXPECT_EQ(to_hex(root_of(leaves(5))), "07d61087d61870cb62011064e87f460f8783488b8bdd7f1c821127ad5f7ce823");
}

TEST(TreeHash, ShapeCarriesFirstLeavesUp) {
  const auto h = leaves(9);
  const std::vector<crypto::hash> h3(h.begin(), h.begin() + 3), h4(h.begin(), h.begin() + 4),
      h5(h.begin(), h.begin() + 5);
  // With n leaves above a power of two c, the first 2c - n go up unhashed. Three leaves: c = 2,
  // one is carried. Five: c = 4, three are carried and h3, h4 are paired.
  EXPECT_EQ(root_of(h3), H(h[0], H(h[1], h[2])));
  EXPECT_EQ(root_of(h4), H(H(h[0], h[1]), H(h[2], h[3])));
  EXPECT_EQ(root_of(h5), H(H(h[0], h[1]), H(h[2], H(h[3], h[4]))));
  // Nine: h0..h6 carried up, H(h7, h8) as node 7, then a perfect tree of eight.
  const crypto::hash n7 = H(h[7], h[8]);
  EXPECT_EQ(root_of(h), H(H(H(h[0], h[1]), H(h[2], h[3])), H(H(h[4], h[5]), H(h[6], n7))));
}

TEST(TreeHash, EmptyListGivesZeroRoot) {
  crypto::hash root;
  // Filled with a non-zero pattern so that a root left unwritten fails.
  std::memset(root.data, 0xaa, 32);
  tree_hash(nullptr, 0, root.data);
  EXPECT_EQ(root, crypto::null_hash);
}

TEST(TreeHash, PathsAndCounts) {
  struct Case {
    std::size_t count, index;
    std::uint32_t path;
  };
  // Bit 0 of a path is the turn at the root, 1 meaning right. Leaf 6 of 9 goes right, right, left,
  // which is binary 011 = 3; leaf 8 goes right four times, 0xf.
  const Case cases[] = {{5, 4, 7}, {5, 0, 0}, {5, 2, 1}, {2, 5, 1}, {2, 0, 0}, {1, 0, 0}, {9, 8, 0xf}, {9, 6, 0x3}};
  for (const auto& c : cases) {
    std::uint32_t path = 0xdead;
    ASSERT_TRUE(tree_path(c.count, c.index, &path)) << c.count << "/" << c.index;
    EXPECT_EQ(path, c.path) << c.count << "/" << c.index;
  }
  std::uint32_t path = 0;
  EXPECT_FALSE(tree_path(0, 0, &path));

  // From two leaves up this is the largest power of two strictly below the count, so 8 gives 4 and
  // 9 gives 8. Counts 0 and 1 both give 1.
  const std::size_t cnt[][2] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8}, {16, 8}, {17, 16}};
  for (const auto& c : cnt) EXPECT_EQ(tree_hash_cnt(c[0]), c[1]) << c[0];
}

TEST(TreeHash, BranchesReproduceRootAndPath) {
  for (std::size_t n = 1; n <= 40; ++n) {
    const auto h = leaves(n);
    const crypto::hash root = root_of(h);
    for (std::size_t x = 0; x < n; ++x) {
      char branch[8][HASH_SIZE];
      // An impossible depth, so a call that leaves it unset trips the bound below. Forty leaves
      // need at most 6 levels: 5 for the 32 nodes and 1 for the paired leaves.
      std::size_t depth = 99;
      std::uint32_t path = 0, expected_path = 0;
      ASSERT_TRUE(tree_branch(as_array(h), n, h[x].data, branch, &depth, &path)) << n << "/" << x;
      ASSERT_TRUE(tree_path(n, x, &expected_path));
      EXPECT_EQ(path, expected_path) << n << "/" << x;
      ASSERT_LE(depth, std::size_t{6});

      crypto::hash folded;
      EXPECT_TRUE(tree_branch_hash(h[x].data, branch, depth, path, folded.data));
      EXPECT_EQ(folded, root) << n << "/" << x;
      EXPECT_TRUE(is_branch_in_tree(h[x].data, root.data, branch, depth, path));
      // A one-leaf tree has an empty branch, so there is no sibling to spoil.
      if (depth > 0) {
        branch[depth - 1][5] ^= 1;
        EXPECT_FALSE(is_branch_in_tree(h[x].data, root.data, branch, depth, path)) << n << "/" << x;
      }
    }
  }
}

TEST(TreeHash, BranchOfAbsentOrRepeatedHash) {
  auto h = leaves(5);
  char branch[4][HASH_SIZE];
  std::size_t depth = 0;
  std::uint32_t path = 0;
  // Differs from h[0] in the last byte alone, so a lookup comparing fewer than 32 bytes would
  // wrongly find it.
  crypto::hash absent = h[0];
  absent.data[31] = 1;
  EXPECT_FALSE(tree_branch(as_array(h), h.size(), absent.data, branch, &depth, &path));
  EXPECT_FALSE(tree_branch(as_array(h), 0, h[0].data, branch, &depth, &path));

  // A repeated hash is found at its first position.
  h[4] = h[1];
  ASSERT_TRUE(tree_branch(as_array(h), h.size(), h[1].data, branch, &depth, &path));
  std::uint32_t first = 0;
  ASSERT_TRUE(tree_path(5, 1, &first));
  EXPECT_EQ(path, first);
  // Position 1 lies two levels deep and position 4 three, so depth and path both show which copy
  // was found.
  EXPECT_EQ(depth, 2u);
}
