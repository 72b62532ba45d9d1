/*
 * Compares the ChaCha functions with libsodium and with fixed key streams, and checks encryption
 * in place, the 64-bit block counter and the typed key and iv wrappers. Inputs come from fixed
 * formulas, so a failure repeats exactly. As the cipher XORs a key stream onto the data, the same
 * call both encrypts and decrypts.
 */
#include "crypto/chacha.h"

#include <gtest/gtest.h>
#include <sodium/crypto_stream_chacha20.h>

#include <cstdint>
#include <vector>

#include "helpers/hex.h"

namespace {

struct chacha_inputs {
  std::uint8_t key[32];
  std::uint8_t iv[8];
  // Key bytes run 1, 4, 7 up to 94 and iv bytes 0xf0 down to 0xe9; none repeats within its array,
  // so swapped bytes change the stream.
  chacha_inputs() {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(3 * i + 1);
    for (int i = 0; i < 8; ++i) iv[i] = static_cast<std::uint8_t>(0xf0 - i);
  }
};

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // 7 is odd, so the bytes repeat only after 256, or four cipher blocks.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 5);
  return v;
}

TEST(chacha, chacha20_matches_the_original_nonce_form_of_libsodium) {
  const chacha_inputs in;
  // The lengths sit around the 64-byte block: empty, partial, one short, exact, one over, and many
  // blocks with a partial last one.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 10000u}) {
    auto plain = pattern(n);
    plain.reserve(1);  // the library declares its input never null, even when empty
    // The extra byte is a guard that must still be 0xcc afterwards.
    std::vector<std::uint8_t> ours(n + 1, 0xcc), theirs(n + 1, 0xcc);
    chacha20(plain.data(), n, in.key, in.iv, reinterpret_cast<char*>(ours.data()));
    // libsodium takes the nonce before the key, the reverse of chacha20.
    crypto_stream_chacha20_xor(theirs.data(), plain.data(), n, in.iv, in.key);
    EXPECT_EQ(std::vector<std::uint8_t>(ours.begin(), ours.begin() + n),
              std::vector<std::uint8_t>(theirs.begin(), theirs.begin() + n))
        << "length " << n;
    EXPECT_EQ(ours[n], 0xcc) << "wrote past " << n << " bytes";
  }
}

TEST(chacha, published_key_streams_for_zero_key_and_iv) {
  const std::uint8_t key[32] = {};
  const std::uint8_t iv[8] = {};
  const std::uint8_t zeros[64] = {};
  char out[64];
  // Encrypting zeros leaves the bare key stream in the output.
  chacha20(zeros, 64, key, iv, out);
  EXPECT_EQ(zeld_test::to_hex(out, 64),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  chacha8(zeros, 64, key, iv, out);
  EXPECT_EQ(zeld_test::to_hex(out, 64),
            "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
            "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42");
}

TEST(chacha, in_place_and_twice_restores_the_data) {
  const chacha_inputs in;
  for (auto fn : {&chacha8, &chacha20}) {
    const auto plain = pattern(1000);
    auto buf = plain;
    fn(buf.data(), buf.size(), in.key, in.iv, reinterpret_cast<char*>(buf.data()));
    EXPECT_NE(buf, plain);
    std::vector<std::uint8_t> separate(plain.size());
    fn(plain.data(), plain.size(), in.key, in.iv, reinterpret_cast<char*>(separate.data()));
    EXPECT_EQ(buf, separate) << "in-place result differs from a separate output";
    // The second pass XORs the same stream again and cancels the first.
    fn(buf.data(), buf.size(), in.key, in.iv, reinterpret_cast<char*>(buf.data()));
    EXPECT_EQ(buf, plain);
  }
}

TEST(chacha, counter_carries_from_the_low_word_into_the_high_word) {
  const chacha_inputs in;
  // Blocks 2^32 - 1 and 2^32: the second one needs word 13 = 1, word 12 = 0.
  const std::uint64_t first = 0xffffffffull;
  // 130 bytes make two full blocks and 2 bytes of a third, so counting goes on past the carry.
  const auto plain = pattern(130);
  std::vector<std::uint8_t> ours(plain.size()), theirs(plain.size());
  crypto::detail::chacha_from(20, first, plain.data(), plain.size(), in.key, in.iv,
                              reinterpret_cast<char*>(ours.data()));
  crypto_stream_chacha20_xor_ic(theirs.data(), plain.data(), plain.size(), in.iv, first, in.key);
  EXPECT_EQ(ours, theirs);
  // A carry lost would repeat block 0 in place of block 2^32.
  std::vector<std::uint8_t> block0(64);
  chacha20(plain.data() + 64, 64, in.key, in.iv, reinterpret_cast<char*>(block0.data()));
  // Bytes 64 to 127 belong to block 2^32. block0 has the same plaintext under counter 0, so equal
  // results would mean the counter wrapped at 32 bits.
  EXPECT_NE(std::vector<std::uint8_t>(ours.begin() + 64, ours.begin() + 128), block0);
}

TEST(chacha, key_and_iv_wrappers_use_the_same_stream) {
  crypto::chacha_key key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
  crypto::chacha_iv iv{{1, 2, 3, 4, 5, 6, 7, 8}};
  // 77 bytes take one full block and 13 bytes of the next.
  const auto plain = pattern(77);
  std::vector<char> a(77), b(77);
  crypto::chacha20(plain.data(), plain.size(), key, iv, a.data());
  ::chacha20(plain.data(), plain.size(), key.data(), iv.data, b.data());
  EXPECT_EQ(a, b);
}

}  // namespace
