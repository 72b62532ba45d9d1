/*
 * Checks the AES tables, the software round functions and the key schedule against known values,
 * and against the processor's AES instructions where it has them. encrypt() chains key import,
 * single rounds and a hand-written last round, so an error in one of them shows in the ciphertext.
 * The file also replaces calloc for the whole program; fail_calloc_in steers it, and a test that
 * arms it has to set it back to -1 before other code allocates.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/aes_tables.h"
#include "crypto/aesb.h"
#include "crypto/aesni.h"
#include "crypto/oaes_lib.h"
#include "slow_hash_test_util.h"

using slow_hash_test::from_hex;
using slow_hash_test::to_hex;
namespace tables = crypto::aes_tables;

// The key context allocates with calloc only; this lets a test make the
// k-th next call fail. The memory comes from malloc, so that free() always
// matches whichever allocator is in charge (glibc's, or a sanitizer's).
namespace {
// Number of calloc calls that still succeed before one fails; -1 means none is made to fail.
std::atomic<int> fail_calloc_in{-1};
}
extern "C" void* calloc(size_t n, size_t size) {
  // Counts down once per call. Armed with 2, two calls succeed (2 to 1, 1 to 0), the third returns
  // null and leaves -1, which disarms it. A failed exchange reloads k, so threads calling at once
  // each take their own step and just one gets the null.
  int k = fail_calloc_in.load();
  while (k >= 0) {
    if (fail_calloc_in.compare_exchange_weak(k, k - 1)) {
      if (k == 0) return nullptr;
      break;
    }
  }
  // Dividing finds an overflow of n * size without computing it; the test for zero comes first to
  // keep the division defined.
  if (size != 0 && n > SIZE_MAX / size) return nullptr;
  // Through a pointer, or the compiler folds malloc and memset back into calloc.
  static void* (*volatile const zero)(void*, int, size_t) = std::memset;
  void* p = std::malloc(n * size);
  if (p) zero(p, 0, n * size);
  return p;
}

namespace {

// Owns one context for the length of a scope, so a failed ASSERT that leaves the test early still
// frees it.
struct Ctx {
  OAES_CTX* ctx = oaes_alloc();
  ~Ctx() { oaes_free(&ctx); }
  // Looks behind the opaque handle. The result is null before the first import and after one that
  // ran out of memory, and a new import may replace it, so it is fetched afresh.
  const oaes_key* key() const { return static_cast<oaes_ctx*>(ctx)->key; }
};

TEST(Aes, Tables) {
  EXPECT_EQ(tables::oaes_sub_byte_value[0], 0x63);
  EXPECT_EQ(tables::oaes_sub_byte_value[1], 0x7C);
  EXPECT_EQ(tables::oaes_sub_byte_value[2], 0x77);
  EXPECT_EQ(tables::oaes_sub_byte_value[3], 0x7B);
  EXPECT_EQ(tables::oaes_sub_byte_value[0x53], 0xED);
  // 256 entries can cover all 256 values only if none repeats.
  bool seen[256] = {};
  for (uint8_t s : tables::oaes_sub_byte_value) seen[s] = true;
  for (bool b : seen) ASSERT_TRUE(b) << "the S-box must be a permutation";

  // Each constant doubles the one before in GF(2^8): 0x80 doubled is 0x100, which reduces by 0x11B
  // to 0x1B.
  const uint8_t rcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(tables::oaes_gf_8[i], rcon[i]) << i;

  // The S-box maps 0 to 0x63; its multiples by 2 and 3 are 0xC6 and 0xA5, packed as 3, 1, 1, 2
  // from the top byte down. Table 1 is this word rotated left by 8 bits, table 3 rotated right by
  // 8.
  EXPECT_EQ(tables::t_fn[0][0], 0xA56363C6u);
  EXPECT_EQ(tables::t_fn[1][0], 0x6363C6A5u);
  EXPECT_EQ(tables::t_fn[3][0xFF], (tables::t_fn[0][0xFF] << 24) | (tables::t_fn[0][0xFF] >> 8));
}

TEST(Aes, ZeroBlockUnderZeroKey) {
  uint8_t block[16] = {}, key[16] = {};
  aesb_single_round(block, block, key);
  for (uint8_t b : block) EXPECT_EQ(b, 0x63);
}

// Full FIPS-197 encryption built from the round function and the key
// schedule: a wrong round key anywhere changes the ciphertext.
std::string encrypt(const std::vector<uint8_t>& key, const std::string& plain_hex) {
  Ctx c;
  EXPECT_EQ(oaes_key_import_data(c.ctx, key.data(), key.size()), OAES_RET_SUCCESS);
  const uint8_t* rk = c.key()->exp_data;
  // num_keys includes the key added before the first round: a 16-byte key has 11 keys and 10
  // rounds.
  const size_t rounds = c.key()->num_keys - 1;
  std::vector<uint8_t> s = from_hex(plain_hex);
  for (int i = 0; i < 16; ++i) s[i] ^= rk[i];
  // Stops one short, because the last AES round has no MixColumns step and aesb_single_round
  // includes it.
  for (size_t r = 1; r < rounds; ++r) aesb_single_round(s.data(), s.data(), rk + 16 * r);
  uint8_t out[16];
  // The state is stored column by column, and row r is shifted left by r: row 1 of column 3 comes
  // from column (3 + 1) % 4 = 0, that is s[1].
  for (int col = 0; col < 4; ++col)
    for (int row = 0; row < 4; ++row)
      out[4 * col + row] =
          tables::oaes_sub_byte_value[s[4 * ((col + row) % 4) + row]] ^ rk[16 * rounds + 4 * col + row];
  return to_hex(out, 16);
}

// Each row uses two keys: the first checks the expanded schedule, the second the ciphertext of a
// common plaintext.
TEST(Aes, Fips197Examples) {
  struct Row {
    const char *key, *first_derived, *last_word, *cipher_key, *ciphertext;
  };
  const Row rows[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", "a0fafe17", "b6630ca6", "000102030405060708090a0b0c0d0e0f",
       "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "fe0c91f7", "01002202",
       "000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "9ba35411", "706c631e",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& r : rows) {
    const std::vector<uint8_t> key = from_hex(r.key);
    Ctx c;
    ASSERT_EQ(oaes_key_import_data(c.ctx, key.data(), key.size()), OAES_RET_SUCCESS);
    const oaes_key* k = c.key();
    // Sizes by key length: 16 bytes give 11 round keys (176 bytes), 24 give 13 (208), 32 give 15
    // (240).
    EXPECT_EQ(k->exp_data_len, 16 * (key.size() / 4 + 7));
    EXPECT_EQ(k->num_keys, key.size() / 4 + 7);
    EXPECT_EQ(to_hex(k->exp_data, key.size()), r.key);
    EXPECT_EQ(to_hex(k->exp_data + key.size(), 4), r.first_derived);
    EXPECT_EQ(to_hex(k->exp_data + k->exp_data_len - 4, 4), r.last_word);
    EXPECT_EQ(encrypt(from_hex(r.cipher_key), "00112233445566778899aabbccddeeff"), r.ciphertext);
  }
  // The 256-bit schedule's second derived key, word by word.
  const std::vector<uint8_t> key = from_hex(rows[2].key);
  Ctx c;
  ASSERT_EQ(oaes_key_import_data(c.ctx, key.data(), 32), OAES_RET_SUCCESS);
  // The fifth word here, a8b09c1a, takes the extra S-box step that only 256-bit keys have.
  EXPECT_EQ(to_hex(c.key()->exp_data + 32, 32), "9ba354118e6925afa51a8b5f2067fcdea8b09c1a93d194cdbe49846eb75d5b9a");
}

TEST(Aes, KeyImportErrors) {
  const std::vector<uint8_t> key32(32, 7), key20(20, 9), key24(24, 1);
  Ctx c;
  EXPECT_EQ(oaes_key_import_data(nullptr, key32.data(), 32), OAES_RET_ARG1);
  EXPECT_EQ(oaes_key_import_data(c.ctx, nullptr, 32), OAES_RET_ARG2);
  EXPECT_EQ(c.key(), nullptr);

  ASSERT_EQ(oaes_key_import_data(c.ctx, key32.data(), 32), OAES_RET_SUCCESS);
  const std::string before = to_hex(c.key()->exp_data, c.key()->exp_data_len);
  // A refused argument must leave the earlier key whole, unlike a failed allocation, which drops
  // it.
  EXPECT_EQ(oaes_key_import_data(c.ctx, key20.data(), 20), OAES_RET_ARG3);
  EXPECT_EQ(oaes_key_import_data(c.ctx, nullptr, 16), OAES_RET_ARG2);
  ASSERT_NE(c.key(), nullptr);
  EXPECT_EQ(c.key()->data_len, 32u);
  EXPECT_EQ(to_hex(c.key()->exp_data, c.key()->exp_data_len), before);

  ASSERT_EQ(oaes_key_import_data(c.ctx, key24.data(), 24), OAES_RET_SUCCESS);
  EXPECT_EQ(c.key()->exp_data_len, 208u);
  // Going from 24 to 16 bytes shows that the expansion is sized anew for each import.
  ASSERT_EQ(oaes_key_import_data(c.ctx, key24.data(), 16), OAES_RET_SUCCESS);
  EXPECT_EQ(c.key()->exp_data_len, 176u);
}

TEST(Aes, OutOfMemory) {
  const std::vector<uint8_t> key(32, 3);
  // Allocations in order: key record, key copy, expanded key.
  const struct {
    int fail_at;
    OAES_RET expected;
  } rows[] = {{0, OAES_RET_MEM}, {1, OAES_RET_MEM}, {2, OAES_RET_UNKNOWN}};
  for (const auto& r : rows) {
    Ctx c;
    ASSERT_EQ(oaes_key_import_data(c.ctx, key.data(), 32), OAES_RET_SUCCESS);
    // Armed only after the first import, so the count starts at the second one, which has a key to
    // replace.
    fail_calloc_in = r.fail_at;
    EXPECT_EQ(oaes_key_import_data(c.ctx, key.data(), 32), r.expected) << r.fail_at;
    // Disarmed before the next checks, since gtest or a new import may allocate too.
    fail_calloc_in = -1;
    EXPECT_EQ(c.key(), nullptr) << "the context is left without a key";
    EXPECT_EQ(oaes_key_import_data(c.ctx, key.data(), 32), OAES_RET_SUCCESS);
  }
  fail_calloc_in = 0;
  EXPECT_EQ(oaes_alloc(), nullptr);
  fail_calloc_in = -1;
}

TEST(Aes, Free) {
  EXPECT_EQ(oaes_free(nullptr), OAES_RET_ARG1);
  OAES_CTX* none = nullptr;
  // A null handle is fine to free; only a null address of the handle is an error.
  EXPECT_EQ(oaes_free(&none), OAES_RET_SUCCESS);
  OAES_CTX* unkeyed = oaes_alloc();
  ASSERT_NE(unkeyed, nullptr);
  EXPECT_EQ(oaes_free(&unkeyed), OAES_RET_SUCCESS);
  EXPECT_EQ(unkeyed, nullptr);
}

TEST(Aes, SoftwareMatchesInstructions) {
  if (!aesni_supported()) GTEST_SKIP() << "this processor has no AES instructions";
  // The fixed seed makes a failure repeatable at the same index.
  std::mt19937_64 rng(0x5EED);
  auto fill = [&](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      const uint64_t v = rng();
      std::memcpy(p + i, &v, n - i < 8 ? n - i : 8);
    }
  };
  uint8_t block[16], key[16], sw[16], hw[16], expanded[176];
  for (int i = 0; i < 10000; ++i) {
    fill(block, 16);
    fill(key, 16);
    aesb_single_round(block, sw, key);
    aesni_single_round(block, hw, key);
    ASSERT_EQ(to_hex(sw, 16), to_hex(hw, 16)) << "single round " << i;

    // Ten rounds read ten keys of 16 bytes; the last 16 bytes of the buffer are for aes_expand_key
    // below.
    fill(expanded, 160);
    aesb_pseudo_round(block, sw, expanded);
    aesni_pseudo_round(block, hw, expanded);
    ASSERT_EQ(to_hex(sw, 16), to_hex(hw, 16)) << "ten rounds " << i;
  }

  for (int i = 0; i < 100; ++i) {
    uint8_t key32[32];
    fill(key32, 32);
    Ctx c;
    ASSERT_EQ(oaes_key_import_data(c.ctx, key32, 32), OAES_RET_SUCCESS);
    aes_expand_key(key32, expanded);
    // aes_expand_key yields 11 round keys even from a 32-byte key, so only the first 176 of the
    // 240 bytes are compared.
    ASSERT_EQ(to_hex(expanded, 176), to_hex(c.key()->exp_data, 176)) << i;
  }
}

TEST(Aes, RoundsInPlace) {
  uint8_t expanded[160];
  // 13 is odd, so all 160 bytes differ and round keys used in the wrong order would show.
  for (int i = 0; i < 160; ++i) expanded[i] = uint8_t(i * 13 + 5);
  uint8_t a[16], b[16];
  for (int i = 0; i < 16; ++i) a[i] = b[i] = uint8_t(i);
  uint8_t out[16];
  aesb_pseudo_round(a, out, expanded);
  aesb_pseudo_round(b, b, expanded);
  EXPECT_EQ(to_hex(out, 16), to_hex(b, 16));
  // Ten rounds are ten single rounds.
  for (int r = 0; r < 10; ++r) aesb_single_round(a, a, expanded + 16 * r);
  EXPECT_EQ(to_hex(a, 16), to_hex(out, 16));
}

}  // namespace
