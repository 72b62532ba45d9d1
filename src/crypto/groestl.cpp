#include "crypto/groestl.h"

#include <array>
#include <cstring>

#include "crypto/aes_tables.h"

namespace {

using crypto::aes_tables::gf_mul;
using crypto::aes_tables::oaes_sub_byte_value;

// Columns are 64-bit words holding row i in byte i (bits 8i..8i+7).
// T[k][x] is the MixBytes image of S(x) sitting in row k: the circulant
// matrix circ(2, 2, 3, 4, 5, 3, 5, 7) merged with the byte substitution.
constexpr std::array<std::array<uint64_t, 256>, 8> make_table() {
  constexpr uint8_t b[8] = {2, 2, 3, 4, 5, 3, 5, 7};
  std::array<std::array<uint64_t, 256>, 8> t{};
  for (int k = 0; k < 8; ++k) {
    for (int x = 0; x < 256; ++x) {
      uint64_t col = 0;
      for (int i = 0; i < 8; ++i) col |= uint64_t(gf_mul(oaes_sub_byte_value[x], b[(k - i + 8) % 8])) << (8 * i);
      t[k][x] = col;
    }
  }
  return t;
}

constexpr auto T = make_table();

constexpr int shift_p[8] = {0, 1, 2, 3, 4, 5, 6, 7};
constexpr int shift_q[8] = {1, 3, 5, 7, 0, 2, 4, 6};

inline void round(const uint64_t in[8], uint64_t out[8], const int* shift) {
  for (int j = 0; j < 8; ++j) {
    uint64_t col = 0;
    for (int k = 0; k < 8; ++k) col ^= T[k][(in[(j + shift[k]) & 7] >> (8 * k)) & 0xFF];
    out[j] = col;
  }
}

void perm_p(uint64_t x[8]) {
  uint64_t y[8];
  for (int r = 0; r < 10; ++r) {
    for (int j = 0; j < 8; ++j) x[j] ^= uint64_t((j << 4) ^ r);
    round(x, y, shift_p);
    std::memcpy(x, y, sizeof y);
  }
}

void perm_q(uint64_t x[8]) {
  uint64_t y[8];
  for (int r = 0; r < 10; ++r) {
    for (int j = 0; j < 8; ++j) x[j] ^= ~(uint64_t((j << 4) ^ r) << 56);
    round(x, y, shift_q);
    std::memcpy(x, y, sizeof y);
  }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "columns are read as little-endian words");

// h = P(h ^ m) ^ Q(m) ^ h
void compress(uint64_t h[8], const uint8_t* block) {
  uint64_t m[8], p[8];
  std::memcpy(m, block, 64);
  for (int i = 0; i < 8; ++i) p[i] = h[i] ^ m[i];
  perm_p(p);
  perm_q(m);
  for (int i = 0; i < 8; ++i) h[i] ^= p[i] ^ m[i];
}

}  // namespace

extern "C" void groestl(const uint8_t* data, uint64_t databitlen, uint8_t* hashval) {
  uint64_t h[8];
  std::memcpy(h, crypto::groestl::initial_value_256, sizeof h);

  const uint64_t full = databitlen / 512;
  for (uint64_t i = 0; i < full; ++i) compress(h, data + 64 * i);

  // One bit, zeros, then the 64-bit big-endian count of blocks.
  const uint64_t rest_bits = databitlen % 512;
  const size_t rest_bytes = size_t((rest_bits + 7) / 8);
  uint8_t tail[128] = {};
  if (rest_bytes) std::memcpy(tail, data + 64 * full, rest_bytes);  // an empty message may come as a null pointer
  if (rest_bits % 8) {
    const unsigned used = unsigned(rest_bits % 8);
    tail[rest_bits / 8] = uint8_t((tail[rest_bits / 8] & (0xFF00 >> used)) | (0x80 >> used));
  } else {
    tail[rest_bits / 8] = 0x80;
  }
  const size_t tail_blocks = rest_bits + 1 + 64 <= 512 ? 1 : 2;
  const uint64_t blocks = full + tail_blocks;
  for (int i = 0; i < 8; ++i) tail[64 * tail_blocks - 1 - i] = uint8_t(blocks >> (8 * i));
  for (size_t i = 0; i < tail_blocks; ++i) compress(h, tail + 64 * i);

  uint64_t x[8];
  std::memcpy(x, h, sizeof x);
  perm_p(x);
  for (int i = 0; i < 8; ++i) x[i] ^= h[i];
  std::memcpy(hashval, x + 4, 32);
}
