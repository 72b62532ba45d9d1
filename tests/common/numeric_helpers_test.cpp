#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "common/data_cache.h"
#include "common/div128.h"
#include "common/network_type.h"
#include "common/sync_weight.h"
#include "crypto/hash.h"

namespace {

crypto::hash hash_of(std::uint32_t n) {
  crypto::hash h{};
  std::memcpy(h.data, &n, sizeof(n));
  h.data[31] = 1;  // never the all-zero hash
  return h;
}

TEST(DataCache, OldestLeavesFirst) {
  auto cache = std::make_unique<tools::data_cache<crypto::hash, 8192>>();
  for (std::uint32_t i = 0; i < 8192; ++i) cache->add(hash_of(i));
  EXPECT_TRUE(cache->has(hash_of(0)));
  cache->add(hash_of(0));  // already there: nothing moves
  cache->add(hash_of(8192));
  EXPECT_FALSE(cache->has(hash_of(0)));
  for (std::uint32_t i = 1; i <= 8192; ++i) ASSERT_TRUE(cache->has(hash_of(i))) << i;
  cache->add(hash_of(8193));
  EXPECT_FALSE(cache->has(hash_of(1)));
  EXPECT_TRUE(cache->has(hash_of(2)));
}

TEST(DataCache, ZeroValueWhileRingIsFresh) {
  tools::data_cache<crypto::hash, 4> cache;
  cache.add(crypto::null_hash);
  EXPECT_TRUE(cache.has(crypto::null_hash));
  cache.add(hash_of(1));  // evicts the ring's initial zero value
  EXPECT_FALSE(cache.has(crypto::null_hash));
  EXPECT_TRUE(cache.has(hash_of(1)));
}

TEST(Div128, QuotientAndRemainder) {
  struct div_case {
    std::uint64_t hi, lo, divisor, q_hi, q_lo, rem;
  };
  const div_case cases[] = {
      {1, 0, 2, 0, 1ull << 63, 0},
      {0, 7, 2, 0, 3, 1},
      {~0ull, ~0ull, 1, ~0ull, ~0ull, 0},
      {~0ull, ~0ull, ~0ull, 1, 1, 0},
      {5, 3, 7, 0, 13176245766935394011ull, 6},
  };
  for (const div_case& c : cases) {
    std::uint64_t q_hi = 9, q_lo = 9, r_hi = 9, r_lo = 9;
    div128_64(c.hi, c.lo, c.divisor, &q_hi, &q_lo, &r_hi, &r_lo);
    EXPECT_EQ(q_hi, c.q_hi);
    EXPECT_EQ(q_lo, c.q_lo);
    EXPECT_EQ(r_hi, 0u);
    EXPECT_EQ(r_lo, c.rem);
  }
  std::uint64_t q_hi = 0, q_lo = 0;
  div128_64(0, 9, 4, &q_hi, &q_lo, nullptr, nullptr);
  EXPECT_EQ(q_lo, 2u);

  q_hi = q_lo = 77;
  try {
    div128_64(1, 1, 0, &q_hi, &q_lo, nullptr, nullptr);
    FAIL() << "expected overflow_error";
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "Division by zero.");
  }
  EXPECT_EQ(q_hi, 77u);
  EXPECT_EQ(q_lo, 77u);
}

TEST(SyncWeight, Estimates) {
  using tools::cumulative_block_sync_weight;
  for (cryptonote::network_type net : {cryptonote::TESTNET, cryptonote::STAGENET, cryptonote::FAKECHAIN}) {
    EXPECT_EQ(cumulative_block_sync_weight(net, 123, 4567), 4567u);
    EXPECT_EQ(cumulative_block_sync_weight(net, 123, 0), 0u);
  }
  EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, 0, 0), 0u);
  EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, 9995, 10), 8265u);
  EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, 2409999, 3), 151848u);
  EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, 5000000, 1), 50616u);

  // Whole spans read the table back: the listed entries and the total.
  const std::pair<std::uint64_t, std::uint64_t> entries[] = {
      {0, 442},      {1, 1211},    {7, 9999},    {8, 16358},   {122, 39680}, {131, 103858},
      {138, 251584}, {169, 22533}, {200, 34994}, {235, 81068}, {240, 50616},
  };
  for (const auto& e : entries)
    EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, e.first * 10000, 10000), e.second * 10000) << e.first;
  std::uint64_t largest = 0;
  for (std::uint64_t i = 0; i < 241; ++i) {
    const std::uint64_t entry = cumulative_block_sync_weight(cryptonote::MAINNET, i * 10000, 1);
    largest = std::max(largest, entry);
    if (i >= 50 && i <= 99) {
      EXPECT_GE(entry, 1234u) << i;
      EXPECT_LE(entry, 3580u) << i;
    }
  }
  EXPECT_EQ(largest, 251584u);
  EXPECT_EQ(cumulative_block_sync_weight(cryptonote::MAINNET, 0, 2410000), 8223971ull * 10000);
}

}  // namespace
