// Merge-mining tags: the depth value, auxiliary slots and their Merkle paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/tree-hash.h"
#include "cryptonote_basic/merge_mining.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

class MergeMiningLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // Runs f, which must throw std::runtime_error after one error line in "cn.mm" with the same text.
  template <class F>
  void expect_refused(F f, const std::string& text) {
    capture->take();
    try {
      f();
      ADD_FAILURE() << "accepted; expected " << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].logger, "cn.mm");
    EXPECT_EQ(records[0].message, text);
  }
};

crypto::hash id_with_first_byte(unsigned char b) {
  crypto::hash h{};
  h.data[0] = static_cast<char>(b);
  return h;
}

}  // namespace

TEST(MergeMining, DepthValuesRoundTrip) {
  struct {
    uint32_t chains, nonce, depth;
  } const cases[] = {
      {1, 0, 0}, {1, 7, 112}, {2, 5, 88}, {3, 0, 17}, {4, 1, 57}, {5, 1, 98}, {8, 3, 250}, {9, 0, 67}, {256, 1, 4095},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_mm_depth(c.chains, c.nonce), c.depth) << c.chains << "/" << c.nonce;
    uint32_t chains = 0, nonce = 0;
    EXPECT_TRUE(decode_mm_depth(c.depth, chains, nonce));
    EXPECT_EQ(chains, c.chains);
    EXPECT_EQ(nonce, c.nonce);
  }

  // Nonce bits shifted past bit 31 are lost: with one chain the nonce keeps 28 bits.
  uint32_t chains = 0, nonce = 0;
  decode_mm_depth(encode_mm_depth(1, 0xffffffffu), chains, nonce);
  EXPECT_EQ(chains, 1u);
  EXPECT_EQ(nonce, 0x0fffffffu);
  decode_mm_depth(encode_mm_depth(200, 0xffffffffu), chains, nonce);
  EXPECT_EQ(chains, 200u);
  EXPECT_EQ(nonce, 0x1fffffu);

  // What a count of 257 would have encoded to does not decode back.
  decode_mm_depth(2056, chains, nonce);
  EXPECT_EQ(chains, 2u);
  EXPECT_EQ(nonce, 128u);
}

TEST(MergeMining, SlotsFollowTheHashOfIdAndNonce) {
  const crypto::hash zero{};
  struct {
    uint32_t nonce, chains, slot;
  } const cases[] = {
      {0, 2, 0}, {0, 3, 0}, {0, 5, 1}, {0, 7, 5}, {1, 2, 1}, {1, 3, 1}, {1, 5, 2}, {1, 7, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(get_aux_slot(zero, c.nonce, c.chains), c.slot) << c.nonce << "/" << c.chains;

  for (uint32_t nonce = 0; nonce < 64; ++nonce) {
    EXPECT_EQ(get_aux_slot(id_with_first_byte(nonce * 3), nonce, 1), 0u);
    for (const uint32_t n : {2u, 3u, 10u, 255u}) {
      const uint32_t slot = get_aux_slot(id_with_first_byte(nonce), nonce, n);
      EXPECT_LT(slot, n);
      EXPECT_EQ(get_aux_slot(id_with_first_byte(nonce), nonce, n), slot);
    }
  }
  // The id takes part: two ids with the same nonce do not all share a slot.
  std::vector<bool> seen(7, false);
  for (unsigned b = 0; b < 32; ++b) seen[get_aux_slot(id_with_first_byte(b), 0, 7)] = true;
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 1);
}

TEST(MergeMining, PathsLeadEachSlotToTheRoot) {
  EXPECT_EQ(get_path_from_aux_slot(0, 1), 0u);
  EXPECT_EQ(get_path_from_aux_slot(0, 2), 0u);
  EXPECT_EQ(get_path_from_aux_slot(1, 2), 1u);

  // For every tree size, the path of a slot is the one the tree's branch of that leaf takes.
  for (uint32_t n = 1; n <= 17; ++n) {
    std::vector<crypto::hash> leaves(n);
    for (uint32_t i = 0; i < n; ++i) leaves[i] = crypto::cn_fast_hash(&i, sizeof(i));
    const auto* raw = reinterpret_cast<const char(*)[HASH_SIZE]>(leaves.data());
    char root[HASH_SIZE];
    tree_hash(raw, n, root);
    for (uint32_t slot = 0; slot < n; ++slot) {
      char branch[8][HASH_SIZE];
      size_t depth = 0;
      uint32_t branch_path = 0;
      ASSERT_TRUE(tree_branch(raw, n, leaves[slot].data, branch, &depth, &branch_path));
      const uint32_t path = get_path_from_aux_slot(slot, n);
      EXPECT_EQ(path, branch_path) << "slot " << slot << " of " << n;
      EXPECT_TRUE(is_branch_in_tree(leaves[slot].data, root, branch, depth, path)) << "slot " << slot << " of " << n;
    }
  }
}

TEST_F(MergeMiningLog, RefusedInputsLogAndThrow) {
  const crypto::hash zero{};
  expect_refused([] { encode_mm_depth(0, 0); }, "n_aux_chains is 0");
  expect_refused([&] { get_aux_slot(zero, 0, 0); }, "n_aux_chains is 0");
  expect_refused([] { get_path_from_aux_slot(5, 0); }, "n_aux_chains is 0");
  expect_refused([] { get_path_from_aux_slot(2, 2); }, "slot >= n_aux_chains");
  expect_refused([] { get_path_from_aux_slot(3, 2); }, "slot >= n_aux_chains");
  expect_refused([] { encode_mm_depth(257, 0); }, "n_aux_chains is above 256");
}
