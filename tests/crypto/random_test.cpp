/*
 * Checks the Keccak-based random stream at two levels. The lower tests run draws and mixes on
 * local states filled by seeded_state() and replay the same steps by hand with hash_permutation,
 * so output and final state can be compared byte for byte. The upper ones use the public
 * generators, whose output is not predictable, and test only range, distinctness and spread.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto-ops.h"
#include "crypto/hash.h"
#include "helpers/hex.h"
#include "crypto/random.h"

using zeld_test::to_hex;

namespace {

// Bytes 0 to 31 run from 1 to 31 * 7 + 1 = 218 and the rest stay zero. Equal on each call, so two
// copies can be stepped side by side.
keccak_state seeded_state() {
  keccak_state st;
  std::memset(&st, 0, sizeof st);
  for (int i = 0; i < 32; ++i) st.b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return st;
}

}  // namespace

// The bound is 15 l in little-endian order: l's low byte 0xed times 15 is 0xde3, hence the leading
// e3. Below a multiple of l each residue occurs equally often, here 15 times.
TEST(Random, RejectionBoundIsFifteenL) {
  EXPECT_EQ(to_hex(crypto::detail::random_scalar_limit, 32),
            "e36a67728bce13298f30828c0ba41039010000000000000000000000000000f0");
  unsigned char reduced[32];
  std::memcpy(reduced, crypto::detail::random_scalar_limit, 32);
  sc_reduce32(reduced);
  EXPECT_EQ(sc_isnonzero(reduced), 0);  // a multiple of l
}

TEST(Random, DrawsPermuteBeforeEveryCopy) {
  // Nothing drawn leaves the stream where it was.
  keccak_state st = seeded_state();
  const keccak_state before = st;
  crypto::detail::random_state_draw(st, 0, nullptr);
  EXPECT_EQ(0, std::memcmp(&st, &before, sizeof st));

  // 137 bytes: 136 from the first permutation, one from the second.
  keccak_state expect = seeded_state();
  std::vector<std::uint8_t> out(137);
  crypto::detail::random_state_draw(st, out.size(), out.data());
  hash_permutation(&expect);
  EXPECT_EQ(0, std::memcmp(out.data(), expect.b, 136));
  hash_permutation(&expect);
  EXPECT_EQ(out[136], expect.b[0]);
  // The whole state must match, so a draw may leave no trace but its permutations.
  EXPECT_EQ(0, std::memcmp(&st, &expect, sizeof st));

  // Seed bytes never come out: the first draw is already permuted.
  keccak_state fresh = seeded_state();
  std::uint8_t first[32];
  crypto::detail::random_state_draw(fresh, sizeof first, first);
  EXPECT_NE(0, std::memcmp(first, seeded_state().b, 32));
}

// Two draws of 16 bytes differ from one of 32: the second restarts at byte 0 of a new permutation
// instead of going on at byte 16.
TEST(Random, EachDrawStartsItsOwnPermutation) {
  keccak_state a = seeded_state(), b = seeded_state();
  std::uint8_t two[32], one[32];
  crypto::detail::random_state_draw(a, 16, two);
  crypto::detail::random_state_draw(a, 16, two + 16);
  crypto::detail::random_state_draw(b, 32, one);
  EXPECT_EQ(0, std::memcmp(two, one, 16));
  EXPECT_NE(0, std::memcmp(two + 16, one + 16, 16));

  // One byte costs a whole permutation.
  keccak_state c = seeded_state(), d = seeded_state();
  std::uint8_t byte;
  crypto::detail::random_state_draw(c, 1, &byte);
  hash_permutation(&d);
  EXPECT_EQ(0, std::memcmp(&c, &d, sizeof c));
}

// 140 bytes are absorbed as 136 + 4, with a permutation before each block and none after the last;
// the next draw permutes before it copies anything.
TEST(Random, MixingEntropy) {
  keccak_state st = seeded_state(), expect = seeded_state();
  std::vector<std::uint8_t> data(140, 0x11);
  crypto::detail::random_state_mix(st, data.data(), data.size());
  hash_permutation(&expect);
  for (int i = 0; i < 136; ++i) expect.b[i] ^= 0x11;
  hash_permutation(&expect);
  for (int i = 0; i < 4; ++i) expect.b[i] ^= 0x11;
  EXPECT_EQ(0, std::memcmp(&st, &expect, sizeof st));
}

TEST(Random, UnbiasedScalarsAreNonZeroAndReduced) {
  std::set<std::string> seen;
  for (int i = 0; i < 100000; ++i) {
    unsigned char s[32];
    crypto::random32_unbiased(s);
    ASSERT_NE(sc_isnonzero(s), 0);
    ASSERT_EQ(sc_check(s), 0);
    // The first 1000 are enough to show repeats and keep the set small.
    if (i < 1000) seen.insert(std::string(reinterpret_cast<char*>(s), 32));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Random, ThreadsShareOneStream) {
  constexpr int kThreads = 4, kDraws = 500;
  // Sized before the threads start; each thread appends to its own element only, so the vectors
  // need no lock.
  std::vector<std::vector<std::string>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; ++i) {
        std::uint8_t b[32];
        crypto::generate_random_bytes_thread_safe(sizeof b, b);
        drawn[t].emplace_back(reinterpret_cast<char*>(b), sizeof b);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : drawn) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kDraws));
}

TEST(Random, DeviceWorksWithStandardDistributions) {
  crypto::random_device rd;
  static_assert(crypto::random_device::min() == 0 && crypto::random_device::max() == ~std::uint64_t{0}, "");
  std::uniform_int_distribution<int> dist(0, 7);
  std::set<int> seen;
  // With 2000 draws over 8 values, missing one by chance is practically impossible.
  for (int i = 0; i < 2000; ++i) seen.insert(dist(rd));
  EXPECT_EQ(seen.size(), 8u);
}
