/*
 * Checks proof-of-work hash tests and difficulty retargeting against values worked out
 * independently of the library. The hash tests compare a general, a 128-bit and a 64-bit entry
 * point with fixed edge cases, then with a plain 512-bit calculation on random input. The retarget
 * tests feed lists of timestamps and cumulative difficulties to the windowed, 64-bit and fast
 * functions; quadratic lists make the result reveal which blocks were measured. Overflow and
 * refused input show up as a result of 0, while a list too short to measure gives 1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cryptonote_basic/difficulty.h"

using boost::multiprecision::uint512_t;
using cryptonote::difficulty_type;

namespace {

// The first difficulty that does not fit in 64 bits, so it marks where the 64-bit hash test has to
// be left out.
const difficulty_type kTwo64 = difficulty_type(1) << 64;
const difficulty_type kMax128 = ~difficulty_type(0);

crypto::hash filled(unsigned char byte) {
  crypto::hash h;
  std::memset(h.data, byte, sizeof(h.data));
  return h;
}

// hash * difficulty < 2^256, straight from the definition.
bool meets(const crypto::hash& h, difficulty_type d) {
  // A 256-bit hash times a 128-bit difficulty needs at most 384 bits, so the product cannot wrap
  // in 512.
  uint512_t value = 0;
  // Byte 31 is the most significant one. The cast matters where char is signed: 0x80 would
  // otherwise enter the value as -128.
  for (int i = 31; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(h.data[i]);
  return value * uint512_t(d) < (uint512_t(1) << 256);
}

// Timestamps one second apart and cumulative difficulties i², so the result
// of a retarget with target 1 is first + last index of the measured range.
void squares(std::size_t n, std::vector<uint64_t>& times, std::vector<difficulty_type>& cumulative) {
  times.clear();
  cumulative.clear();
  for (std::size_t i = 0; i < n; ++i) {
    times.push_back(i);
    // Measuring from index a to index b gives (b² - a²) / (b - a) = a + b. For indices 5 to 54
    // that is (2916 - 25) / 49 = 59.
    cumulative.push_back(difficulty_type(i) * i);
  }
}

}  // namespace

TEST(Difficulty, HashTestEdges) {
  struct Case {
    crypto::hash hash;
    difficulty_type difficulty;
    bool passes;
  };
  // Read as numbers, top80 is 2^255 and top7f is 2^255 - 1. Doubled, the first reaches exactly
  // 2^256 and fails the strict comparison, while the second gives 2^256 - 2 and passes.
  crypto::hash top80 = filled(0);
  top80.data[31] = static_cast<char>(0x80);
  crypto::hash top7f = filled(0xff);
  top7f.data[31] = 0x7f;
  const Case cases[] = {
      {filled(0xff), 0, true},
      {filled(0xff), 1, true},
      {filled(0xff), 2, false},
      {top80, 2, false},
      {top7f, 2, true},
      {filled(0), kMax128, true},
      {filled(0xff), kTwo64, false},
      {filled(0xff), kMax128, false},
      {top7f, kTwo64 - 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cryptonote::check_hash(c.hash, c.difficulty), c.passes);
    EXPECT_EQ(cryptonote::check_hash_128(c.hash, c.difficulty), c.passes);
    if (c.difficulty < kTwo64) {
      EXPECT_EQ(cryptonote::check_hash_64(c.hash, c.difficulty.convert_to<uint64_t>()), c.passes);
    }
  }
}

TEST(Difficulty, HashPathsAgreeWithTheDefinition) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  int passed = 0;
  for (int i = 0; i < 4000; ++i) {
    crypto::hash h;
    for (auto& b : h.data) b = static_cast<char>(rng());
    // Clear a random number of top bytes so that some hashes pass.
    const int clear = static_cast<int>(rng() % 20);
    // With 16 or more top bytes cleared the hash is below 2^128 and passes for any 128-bit
    // difficulty.
    for (int k = 0; k < clear; ++k) h.data[31 - k] = 0;
    const difficulty_type random128 = (difficulty_type(rng()) << 64) | rng();
    // The list straddles the 64-bit boundary, and the random shifts spread the difficulties over
    // many magnitudes instead of leaving nearly all of them close to the maximum.
    const difficulty_type ds[] = {kTwo64 - 1,
                                  kTwo64,
                                  difficulty_type(rng()),
                                  random128 >> (rng() % 128),
                                  3,
                                  difficulty_type(rng() >> (rng() % 64))};
    for (const difficulty_type& d : ds) {
      const bool want = meets(h, d);
      passed += want;
      EXPECT_EQ(cryptonote::check_hash(h, d), want);
      EXPECT_EQ(cryptonote::check_hash_128(h, d), want);
      if (d < kTwo64) {
        EXPECT_EQ(cryptonote::check_hash_64(h, d.convert_to<uint64_t>()), want);
      }
    }
  }
  EXPECT_GT(passed, 1000);  // both answers were exercised
}

TEST(Difficulty, Hex) {
  EXPECT_EQ(cryptonote::hex(0), "0x0");
  EXPECT_EQ(cryptonote::hex(255), "0xff");
  EXPECT_EQ(cryptonote::hex(kTwo64), "0x1" + std::string(16, '0'));
  EXPECT_EQ(cryptonote::hex(kMax128), "0x" + std::string(32, 'f'));
}

TEST(Difficulty, MeasuredRanges) {
  std::vector<uint64_t> t;
  std::vector<difficulty_type> c;
  struct Case {
    std::size_t n;
    difficulty_type windowed;  // first + last index of the range
    difficulty_type fast;
  };
  // With 735 entries the fast form measures indices 680 to 729, which add up to 1409, while the
  // windowed form stays at 60 to 659, which add up to 719.
  const Case cases[] = {
      {10, 9, 9},        // everything
      {51, 50, 51},      // fast [1, 51)
      {60, 59, 59},      // fast [5, 55)
      {61, 60, 61},      // fast drops the oldest: [6, 56) of the original
      {601, 601, 1141},  // windowed [1, 601)
      {720, 719, 1379},  // windowed [60, 660)
      {721, 719, 1381},  // windowed drops the newest
      {735, 719, 1409},
  };
  for (const Case& k : cases) {
    squares(k.n, t, c);
    EXPECT_EQ(cryptonote::next_difficulty(t, c, 1), k.windowed) << k.n;
    EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(t, c, 1), k.fast) << k.n;
  }
  EXPECT_EQ(t.size(), 735u);  // the caller's lists stay as they were
  EXPECT_EQ(c.back(), difficulty_type(734) * 734);
}

TEST(Difficulty, SteadyChainKeepsItsDifficulty) {
  std::vector<uint64_t> t;
  std::vector<difficulty_type> c;
  std::vector<uint64_t> c64;
  for (uint64_t i = 0; i < 735; ++i) {
    t.push_back(1800000000 + 60 * i);
    c.push_back(1000 * i);
    c64.push_back(1000 * i);
  }
  // A range of n steps holds 1000n work in 60n seconds, so 1000n * 60 / 60n is 1000 whichever
  // window a function picks.
  EXPECT_EQ(cryptonote::next_difficulty(t, c, 60), 1000);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(t, c, 60), 1000);
  EXPECT_EQ(cryptonote::next_difficulty_64(t, c64, 60), 1000u);
  // Blocks twice as slow halve it; unsorted times are sorted first.
  for (auto& x : t) x *= 2;
  std::swap(t[100], t[400]);
  EXPECT_EQ(cryptonote::next_difficulty(t, c, 60), 500);
}

TEST(Difficulty, SmallAndRefusedInputs) {
  using V = std::vector<uint64_t>;
  using D = std::vector<difficulty_type>;
  EXPECT_EQ(cryptonote::next_difficulty(V{}, D{}, 60), 1);
  EXPECT_EQ(cryptonote::next_difficulty(V{5}, D{9}, 60), 1);
  EXPECT_EQ(cryptonote::next_difficulty_64(V{5}, V{9}, 60), 1u);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{}, D{}, 60), 1);
  // The fast form answers 0 for a zero target and for lists of different lengths, even with too
  // few blocks to measure.
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{5}, D{9}, 0), 0);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{5, 6}, D{9}, 60), 0);
  // Equal timestamps count as one second.
  EXPECT_EQ(cryptonote::next_difficulty(V{7, 7}, D{0, 5}, 60), 300);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{7, 7}, D{0, 5}, 60), 300);
  // Equal consecutive cumulative difficulties: only the fast form refuses them.
  EXPECT_EQ(cryptonote::next_difficulty(V{0, 60, 120}, D{0, 0, 120}, 60), 60);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{0, 60, 120}, D{0, 0, 120}, 60), 0);
  // A difficulty list shorter than the timestamps is padded with zeros.
  EXPECT_EQ(cryptonote::next_difficulty(V{0, 60, 120}, D{0, 10}, 60), 0);
  // The padded list is 0, 10, 0, so last minus first is 0 and the result is too.
  EXPECT_EQ(cryptonote::next_difficulty_64(V{0, 60, 120}, V{0, 10}, 60), 0u);
}

TEST(Difficulty, Overflow) {
  using V = std::vector<uint64_t>;
  using D = std::vector<difficulty_type>;
  EXPECT_EQ(cryptonote::next_difficulty(V{0, 1}, D{0, kMax128}, 1), kMax128);
  EXPECT_EQ(cryptonote::next_difficulty(V{0, 1}, D{0, kMax128}, 2), 0);
  EXPECT_EQ(cryptonote::next_difficulty_fast_experimental(V{0, 1}, D{1, kMax128}, 3), 0);
  // The quotient is rounded up: (2^128 - 1) / 2 gives 2^127.
  EXPECT_EQ(cryptonote::next_difficulty(V{0, 2}, D{0, kMax128}, 1), difficulty_type(1) << 127);
  const uint64_t max64 = ~uint64_t(0);
  EXPECT_EQ(cryptonote::next_difficulty_64(V{0, 1}, V{0, max64}, 1), max64);
  EXPECT_EQ(cryptonote::next_difficulty_64(V{0, 1}, V{0, uint64_t(1) << 63}, 2), 0u);  // product leaves 64 bits
  // Rounding up adds the time span less one before dividing: max64 + 1 does not fit, whereas
  // (max64 - 1) + 1 in the next check does and halves to 2^63 - 1.
  EXPECT_EQ(cryptonote::next_difficulty_64(V{0, 2}, V{0, max64}, 1), 0u);              // so does the rounding
  EXPECT_EQ(cryptonote::next_difficulty_64(V{0, 2}, V{0, max64 - 1}, 1), max64 / 2);
}
