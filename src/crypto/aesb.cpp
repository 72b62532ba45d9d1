/*
 * Runs AES rounds in plain C++ by table lookup: each output word joins four t_fn entries and a key
 * word. Both entry points load the whole input before writing output.
 */
#include "crypto/aesb.h"

#include <cstring>

#include "crypto/aes_tables.h"

namespace {

using crypto::aes_tables::t_fn;

inline void load4(const uint8_t* p, uint32_t w[4]) { std::memcpy(w, p, 16); }

// Little-endian words: byte 0 of a word is its lowest byte.
#define ZELD_AESB_COLUMN(y, x0, x1, x2, x3, k) \
  y = t_fn[0][(x0)&0xFF] ^ t_fn[1][((x1) >> 8) & 0xFF] ^ t_fn[2][((x2) >> 16) & 0xFF] ^ t_fn[3][(x3) >> 24] ^ (k)

inline void round4(uint32_t y[4], const uint32_t x[4], const uint32_t k[4]) {
  const uint32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
  ZELD_AESB_COLUMN(y[0], x0, x1, x2, x3, k[0]);
  // Starting one word later for each column performs ShiftRows: row r of column c comes from
  // column c + r, modulo 4.
  ZELD_AESB_COLUMN(y[1], x1, x2, x3, x0, k[1]);
  ZELD_AESB_COLUMN(y[2], x2, x3, x0, x1, k[2]);
  ZELD_AESB_COLUMN(y[3], x3, x0, x1, x2, k[3]);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the tables are laid out for little-endian words");

}  // namespace

extern "C" void aesb_single_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key) {
  uint32_t x[4], k[4], y[4];
  load4(in, x);
  load4(expanded_key, k);
  round4(y, x, k);
  std::memcpy(out, y, 16);
}

extern "C" void aesb_pseudo_round(const uint8_t* in, uint8_t* out, const uint8_t* expanded_key) {
  uint32_t a[4], b[4], k[4];
  load4(in, a);
#pragma GCC unroll 5
  // Each pass goes from a to b and back, so the result ends in a. The last pass, r = 8, reads keys
  // at offsets 128 and 144.
  for (int r = 0; r < 10; r += 2) {
    load4(expanded_key + 16 * r, k);
    round4(b, a, k);
    load4(expanded_key + 16 * (r + 1), k);
    round4(a, b, k);
  }
  std::memcpy(out, a, 16);
}
