/*
 * Computes Skein digests of 1 to 512 bits over messages whose length is given in bits. The hash
 * entry point takes a starting chain value for the digest length, runs the message through the
 * block step 64 bytes at a time, then runs one output block and copies the leading bytes of the
 * result. The chain value is the only state carried from block to block and lives on the caller's
 * stack, so calls share nothing mutable. Starting values for four lengths are worked out at
 * compile time by the same block code.
 */
#include "crypto/skein.h"

#include <cstring>

namespace {

using crypto::skein::key_schedule_parity;

// Types sit at bit 56 of the second tweak word: the largest, 63, fills bits 56 to 61, just below
// the first and final flags.
constexpr uint64_t type_cfg = 4, type_msg = 48, type_out = 63;
constexpr uint64_t flag_first = 1ull << 62, flag_final = 1ull << 63, flag_bit_pad = 1ull << 55;

// The row is the round number modulo 8, the column the order in which four_rounds mixes its pairs.
constexpr int rot[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
                           {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22}};

// n must be 1 to 63, since shifting by 64 is undefined; the table stays within 8 to 56.
constexpr uint64_t rotl(uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

constexpr uint64_t load_le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// Four rounds of Threefish-512 starting at round 4·(d/4), with the
// word permutation (2, 1, 4, 7, 6, 5, 0, 3) folded into the operand order.
template <int D>
constexpr void four_rounds(uint64_t x[8]) {
  // D is 0 or 4, picking rows 0-3 or 4-7. The permutation is the identity again after four rounds,
  // so inject can index x directly.
  constexpr int r0 = D % 8;
  x[0] += x[1];
  x[1] = rotl(x[1], rot[r0][0]) ^ x[0];
  x[2] += x[3];
  x[3] = rotl(x[3], rot[r0][1]) ^ x[2];
  x[4] += x[5];
  x[5] = rotl(x[5], rot[r0][2]) ^ x[4];
  x[6] += x[7];
  x[7] = rotl(x[7], rot[r0][3]) ^ x[6];
  constexpr int r1 = (D + 1) % 8;
  x[2] += x[1];
  x[1] = rotl(x[1], rot[r1][0]) ^ x[2];
  x[4] += x[7];
  x[7] = rotl(x[7], rot[r1][1]) ^ x[4];
  x[6] += x[5];
  x[5] = rotl(x[5], rot[r1][2]) ^ x[6];
  x[0] += x[3];
  x[3] = rotl(x[3], rot[r1][3]) ^ x[0];
  constexpr int r2 = (D + 2) % 8;
  x[4] += x[1];
  x[1] = rotl(x[1], rot[r2][0]) ^ x[4];
  x[6] += x[3];
  x[3] = rotl(x[3], rot[r2][1]) ^ x[6];
  x[0] += x[5];
  x[5] = rotl(x[5], rot[r2][2]) ^ x[0];
  x[2] += x[7];
  x[7] = rotl(x[7], rot[r2][3]) ^ x[2];
  constexpr int r3 = (D + 3) % 8;
  x[6] += x[1];
  x[1] = rotl(x[1], rot[r3][0]) ^ x[6];
  x[0] += x[7];
  x[7] = rotl(x[7], rot[r3][1]) ^ x[0];
  x[2] += x[5];
  x[5] = rotl(x[5], rot[r3][2]) ^ x[2];
  x[4] += x[3];
  x[3] = rotl(x[3], rot[r3][3]) ^ x[4];
}

template <int S>
constexpr void inject(uint64_t x[8], const uint64_t k[9], const uint64_t t[3]) {
  x[0] += k[S % 9];
  x[1] += k[(S + 1) % 9];
  x[2] += k[(S + 2) % 9];
  x[3] += k[(S + 3) % 9];
  x[4] += k[(S + 4) % 9];
  x[5] += k[(S + 5) % 9] + t[S % 3];
  x[6] += k[(S + 6) % 9] + t[(S + 1) % 3];
  // The subkey number keeps repeats apart: S = 18 picks the same key and tweak words as S = 0.
  x[7] += k[(S + 7) % 9] + uint64_t(S);
}

// Eight rounds, then the key injection that follows them.
template <int S>
[[gnu::always_inline]] constexpr inline void eight_rounds(uint64_t x[8], const uint64_t k[9], const uint64_t t[3]) {
  four_rounds<0>(x);
  inject<S + 1>(x, k, t);
  four_rounds<4>(x);
  inject<S + 2>(x, k, t);
}

// One UBI step: h = Threefish_h,tweak(block) ^ block.
constexpr void ubi_block(uint64_t h[8], const uint8_t* block, uint64_t position, uint64_t flags) {
  // m outlives the rounds because the last line xors the block back in, and k copies h before h is
  // overwritten.
  uint64_t m[8]{}, x[8]{}, k[9]{};
  const uint64_t t[3] = {position, flags, position ^ flags};
  k[8] = key_schedule_parity;
  for (int i = 0; i < 8; ++i) {
    m[i] = load_le64(block + 8 * i);
    k[i] = h[i];
    k[8] ^= h[i];
  }
  for (int i = 0; i < 8; ++i) x[i] = m[i];
  inject<0>(x, k, t);
  eight_rounds<0>(x, k, t);
  eight_rounds<2>(x, k, t);
  eight_rounds<4>(x, k, t);
  eight_rounds<6>(x, k, t);
  eight_rounds<8>(x, k, t);
  eight_rounds<10>(x, k, t);
  eight_rounds<12>(x, k, t);
  eight_rounds<14>(x, k, t);
  eight_rounds<16>(x, k, t);
  for (int i = 0; i < 8; ++i) h[i] = x[i] ^ m[i];
}

constexpr void config_chain(int hashbitlen, uint64_t h[8]) {
  uint8_t cfg[64]{};
  // Schema "SHA3", version 1, output length, no tree.
  cfg[0] = 'S';
  cfg[1] = 'H';
  cfg[2] = 'A';
  cfg[3] = '3';
  cfg[4] = 1;
  for (int i = 0; i < 8; ++i) cfg[8 + i] = uint8_t(uint64_t(hashbitlen) >> (8 * i));
  for (int i = 0; i < 8; ++i) h[i] = 0;
  // The position is 32 because the configuration has 32 bytes; the rest is zero padding.
  ubi_block(h, cfg, 32, (type_cfg << 56) | flag_first | flag_final);
}

struct Chain {
  uint64_t h[8];
};

constexpr Chain chain_for(int hashbitlen) {
  Chain c{};
  config_chain(hashbitlen, c.h);
  return c;
}

constexpr Chain iv224 = chain_for(224), iv256 = chain_for(256), iv384 = chain_for(384), iv512 = chain_for(512);

void chain_start(int hashbitlen, uint64_t h[8]) {
  const Chain* c = nullptr;
  switch (hashbitlen) {
    case 224:
      c = &iv224;
      break;
    case 256:
      c = &iv256;
      break;
    case 384:
      c = &iv384;
      break;
    case 512:
      c = &iv512;
      break;
    default:
      config_chain(hashbitlen, h);
      return;
  }
  std::memcpy(h, c->h, sizeof c->h);
}

}  // namespace

void crypto::skein::initial_value(int hashbitlen, uint64_t out[8]) { chain_start(hashbitlen, out); }

extern "C" int skein_hash(int hashbitlen, const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  if (hashbitlen <= 0 || hashbitlen > 512) return 2;
  uint64_t h[8];
  chain_start(hashbitlen, h);

  // Every block but the last is full; an empty message is one zero block.
  const uint64_t bytes = (databitlen + 7) / 8;
  uint64_t position = 0;
  uint64_t flags = (type_msg << 56) | flag_first;
  // The strict comparison leaves a full last block for the final step: 64 bytes skip the loop, 65
  // take one pass and leave one byte.
  while (bytes - position > 64) {
    // The tweak counts bytes through the end of the current block, so position moves first.
    position += 64;
    ubi_block(h, data + position - 64, position, flags);
    flags &= ~flag_first;
  }
  uint8_t last[64] = {};
  if (bytes > position) std::memcpy(last, data + position, size_t(bytes - position));  // data may be null when empty
  flags |= flag_final;
  if (databitlen % 8) {
    // A partial last byte keeps its leading bits and takes a single one bit after them.
    const unsigned used = unsigned(databitlen % 8);
    uint8_t& b = last[bytes - position - 1];
    // With 3 bits used, the mask's low byte is 0xE0 and the marker 0x10, so 0xFF becomes 0xF0.
    b = uint8_t((b & (0xFF00 >> used)) | (0x80 >> used));
    flags |= flag_bit_pad;
  }
  ubi_block(h, last, bytes, flags);

  uint8_t counter[64] = {};
  ubi_block(h, counter, 8, (type_out << 56) | flag_first | flag_final);
  uint8_t out[64];
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 8; ++b) out[8 * i + b] = uint8_t(h[i] >> (8 * b));
  std::memcpy(hashval, out, size_t((hashbitlen + 7) / 8));
  return 0;
}
