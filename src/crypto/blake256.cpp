/*
 * Computes the 32-byte BLAKE-256 digest of a message in one call. Whole 64-byte blocks go straight
 * from the input through compress, which updates the chaining words h; the rest is padded in a
 * local block that takes one or two more calls. The counter passed along counts message bits only,
 * not padding.
 */
#include "crypto/blake256.h"

#include <cstring>

namespace {

using crypto::blake256::constants;

constexpr uint8_t sigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Salt is zero, so it drops out of the initialisation and the finalisation.
void compress(uint32_t h[8], const uint8_t* block, uint64_t counter) {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load_be32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = h[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = constants[i];
  // The low counter half enters two words and the high half the other two.
  v[12] = uint32_t(counter) ^ constants[4];
  v[13] = uint32_t(counter) ^ constants[5];
  v[14] = uint32_t(counter >> 32) ^ constants[6];
  v[15] = uint32_t(counter >> 32) ^ constants[7];

  auto g = [&](const uint8_t* s, int a, int b, int c, int d, int i) {
    v[a] += v[b] + (m[s[2 * i]] ^ constants[s[2 * i + 1]]);
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    // The second half swaps the roles of the two sigma entries: the word that gave the message now
    // picks the constant.
    v[a] += v[b] + (m[s[2 * i + 1]] ^ constants[s[2 * i]]);
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
  };
  for (int r = 0; r < 14; ++r) {
    // Fourteen rounds share ten rows, so rounds 10 to 13 use rows 0 to 3 again.
    const uint8_t* s = sigma[r % 10];
    g(s, 0, 4, 8, 12, 0);
    g(s, 1, 5, 9, 13, 1);
    g(s, 2, 6, 10, 14, 2);
    g(s, 3, 7, 11, 15, 3);
    // The first four calls mix the columns of the 4x4 state, these four its diagonals.
    g(s, 0, 5, 10, 15, 4);
    g(s, 1, 6, 11, 12, 5);
    g(s, 2, 7, 8, 13, 6);
    g(s, 3, 4, 9, 14, 7);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

extern "C" void blake256_hash(uint8_t* out, const uint8_t* in, uint64_t inlen) {
  uint32_t h[8];
  std::memcpy(h, crypto::blake256::iv, sizeof h);
  const uint64_t bits = inlen * 8;
  uint64_t counter = 0;
  while (inlen >= 64) {
    // Raised before compress, because the counter includes the block being processed.
    counter += 512;
    compress(h, in, counter);
    in += 64;
    inlen -= 64;
  }

  // The counter of a block holding no message bits is zero.
  uint8_t block[64] = {};
  if (inlen) std::memcpy(block, in, inlen);  // an empty message may come as a null pointer
  block[inlen] = 0x80;
  // A 64-byte message leaves no tail, so its padding block gets 0 although the counter stands at
  // 512.
  const uint64_t tail_counter = inlen ? counter + inlen * 8 : 0;
  // The marker byte and the 8-byte length need positions 55 to 63. A 60-byte tail fills them, so
  // it is compressed with counter 480 and a second block carries the length.
  if (inlen > 55) {
    compress(h, block, tail_counter);
    std::memset(block, 0, sizeof block);
    block[55] = 0x01;
    for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(h, block, 0);
  } else {
    // OR, not assignment: with a 55-byte tail the 0x80 sits in this same byte, which becomes 0x81.
    block[55] |= 0x01;
    for (int i = 0; i < 8; ++i) block[56 + i] = uint8_t(bits >> (56 - 8 * i));
    compress(h, block, tail_counter);
  }
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, h[i]);
}
