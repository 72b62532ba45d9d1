// Arithmetic modulo p = 2^255 - 19, as inline functions for the group code;
// the exported fe_* functions wrap them.
//
// With 128-bit products an element is five unsigned limbs of 51 bits,
// otherwise ten signed limbs of alternating 26 and 25 bits. Either way it is
// any representative of its class; only field_tobytes gives the canonical
// one. Outputs may alias inputs. Nothing here branches on or indexes by limb
// values.
#pragma once

#include <string.h>

#include "crypto/crypto-ops.h"
#include "crypto/ed25519/invert62.h"

_Static_assert(sizeof(fe) == 40, "an element keeps its size");
_Static_assert(sizeof(ge_p2) == 120 && sizeof(ge_p3) == 160 && sizeof(ge_p1p1) == 160 && sizeof(ge_precomp) == 120 &&
                   sizeof(ge_cached) == 160,
               "the point types keep their sizes");

// The formulas are short enough that a call costs more than its body;
// compilers left to themselves keep the products out of line.
#if defined(__GNUC__)
#define FIELD_INLINE static inline __attribute__((always_inline))
#else
#define FIELD_INLINE static inline
#endif

#define FIELD_LIMBS ((int)(sizeof(fe) / sizeof(((fe*)0)[0][0])))

FIELD_INLINE uint64_t field_load8(const unsigned char* s) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | s[i];
  return w;
}

FIELD_INLINE void field_store8(unsigned char* s, uint64_t w) {
  for (int i = 0; i < 8; ++i) s[i] = (unsigned char)(w >> (8 * i));
}

#ifdef ED25519_RADIX51

// Limbs out of mul, sq, sub, neg and carry are "tight": below 2^51 + 2^18.
// field_add and field_sub_loose leave them loose (the sum of their inputs,
// plus 2^53 for the latter); mul and sq take limbs below 2^54, sub takes a
// subtrahend below 2^53.

#define FIELD_MASK ((UINT64_C(1) << 51) - 1)

typedef unsigned __int128 field_wide;

FIELD_INLINE void field_0(fe h) { h[0] = h[1] = h[2] = h[3] = h[4] = 0; }

FIELD_INLINE void field_1(fe h) {
  h[0] = 1;
  h[1] = h[2] = h[3] = h[4] = 0;
}

FIELD_INLINE void field_copy(fe h, const fe f) {
  for (int i = 0; i < 5; ++i) h[i] = f[i];
}

FIELD_INLINE void field_add(fe h, const fe f, const fe g) {
  for (int i = 0; i < 5; ++i) h[i] = f[i] + g[i];
}

// One carry pass; the top carry wraps around times 19 since 2^255 = 19 mod p.
FIELD_INLINE void field_carry(fe h, uint64_t h0, uint64_t h1, uint64_t h2, uint64_t h3, uint64_t h4) {
  h1 += h0 >> 51;
  h2 += h1 >> 51;
  h3 += h2 >> 51;
  h4 += h3 >> 51;
  h[0] = (h0 & FIELD_MASK) + 19 * (h4 >> 51);
  h[1] = h1 & FIELD_MASK;
  h[2] = h2 & FIELD_MASK;
  h[3] = h3 & FIELD_MASK;
  h[4] = h4 & FIELD_MASK;
}

// f + 4p - g, so that no limb goes below zero.
FIELD_INLINE void field_sub(fe h, const fe f, const fe g) {
  field_carry(h, f[0] + UINT64_C(0x1fffffffffffb4) - g[0], f[1] + UINT64_C(0x1ffffffffffffc) - g[1],
              f[2] + UINT64_C(0x1ffffffffffffc) - g[2], f[3] + UINT64_C(0x1ffffffffffffc) - g[3],
              f[4] + UINT64_C(0x1ffffffffffffc) - g[4]);
}

// The same without the carry, for a result that only goes into products:
// its limbs stay below f's + 2^53.
FIELD_INLINE void field_sub_loose(fe h, const fe f, const fe g) {
  h[0] = f[0] + UINT64_C(0x1fffffffffffb4) - g[0];
  for (int i = 1; i < 5; ++i) h[i] = f[i] + UINT64_C(0x1ffffffffffffc) - g[i];
}

FIELD_INLINE void field_neg(fe h, const fe f) {
  const fe zero = {0, 0, 0, 0, 0};
  field_sub(h, zero, f);
}

FIELD_INLINE void field_cmov(fe f, const fe g, unsigned int b) {
  const uint64_t mask = -(uint64_t)(b & 1);
  for (int i = 0; i < 5; ++i) f[i] ^= (f[i] ^ g[i]) & mask;
}

FIELD_INLINE void field_reduce_wide(fe h, field_wide r0, field_wide r1, field_wide r2, field_wide r3, field_wide r4) {
  r1 += (uint64_t)(r0 >> 51);
  r2 += (uint64_t)(r1 >> 51);
  r3 += (uint64_t)(r2 >> 51);
  r4 += (uint64_t)(r3 >> 51);
  // The top carry can reach 2^64, so it wraps in 128 bits.
  const field_wide t = (field_wide)(uint64_t)(r4 >> 51) * 19 + ((uint64_t)r0 & FIELD_MASK);
  h[0] = (uint64_t)t & FIELD_MASK;
  h[1] = ((uint64_t)r1 & FIELD_MASK) + (uint64_t)(t >> 51);
  h[2] = (uint64_t)r2 & FIELD_MASK;
  h[3] = (uint64_t)r3 & FIELD_MASK;
  h[4] = (uint64_t)r4 & FIELD_MASK;
}

FIELD_INLINE void field_mul(fe h, const fe f, const fe g) {
  const uint64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const uint64_t g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  field_reduce_wide(
      h,
      (field_wide)f0 * g0 + (field_wide)f1 * g4_19 + (field_wide)f2 * g3_19 + (field_wide)f3 * g2_19 +
          (field_wide)f4 * g1_19,
      (field_wide)f0 * g1 + (field_wide)f1 * g0 + (field_wide)f2 * g4_19 + (field_wide)f3 * g3_19 +
          (field_wide)f4 * g2_19,
      (field_wide)f0 * g2 + (field_wide)f1 * g1 + (field_wide)f2 * g0 + (field_wide)f3 * g4_19 + (field_wide)f4 * g3_19,
      (field_wide)f0 * g3 + (field_wide)f1 * g2 + (field_wide)f2 * g1 + (field_wide)f3 * g0 + (field_wide)f4 * g4_19,
      (field_wide)f0 * g4 + (field_wide)f1 * g3 + (field_wide)f2 * g2 + (field_wide)f3 * g1 + (field_wide)f4 * g0);
}

FIELD_INLINE void field_sq(fe h, const fe f) {
  const uint64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1;
  const uint64_t f1_38 = 38 * f1, f2_38 = 38 * f2, f3_38 = 38 * f3;
  const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  field_reduce_wide(h, (field_wide)f0 * f0 + (field_wide)f1_38 * f4 + (field_wide)f2_38 * f3,
                    (field_wide)f0_2 * f1 + (field_wide)f2_38 * f4 + (field_wide)f3_19 * f3,
                    (field_wide)f0_2 * f2 + (field_wide)f1 * f1 + (field_wide)f3_38 * f4,
                    (field_wide)f0_2 * f3 + (field_wide)f1_2 * f2 + (field_wide)f4_19 * f4,
                    (field_wide)f0_2 * f4 + (field_wide)f1_2 * f3 + (field_wide)f2 * f2);
}

// 2 f^2, loose.
FIELD_INLINE void field_sq2(fe h, const fe f) {
  field_sq(h, f);
  field_add(h, h, h);
}

// With full set, bit 255 counts as 2^255 = 19; otherwise it is dropped.
FIELD_INLINE void field_frombytes_bits(fe h, const unsigned char* s, int full) {
  const uint64_t w0 = field_load8(s), w1 = field_load8(s + 8), w2 = field_load8(s + 16), w3 = field_load8(s + 24);
  h[0] = (w0 & FIELD_MASK) + 19 * ((w3 >> 63) & (uint64_t)(full != 0));
  h[1] = ((w0 >> 51) | (w1 << 13)) & FIELD_MASK;
  h[2] = ((w1 >> 38) | (w2 << 26)) & FIELD_MASK;
  h[3] = ((w2 >> 25) | (w3 << 39)) & FIELD_MASK;
  h[4] = (w3 >> 12) & FIELD_MASK;
}

FIELD_INLINE void field_tobytes(unsigned char* s, const fe f) {
  fe t;
  field_carry(t, f[0], f[1], f[2], f[3], f[4]);
  uint64_t h0 = t[0], h1 = t[1], h2 = t[2], h3 = t[3], h4 = t[4];
  // Now the value is below 2p; q = 1 when it reaches p, that is when
  // adding 19 carries into 2^255.
  uint64_t q = (h0 + 19) >> 51;
  q = (h1 + q) >> 51;
  q = (h2 + q) >> 51;
  q = (h3 + q) >> 51;
  q = (h4 + q) >> 51;
  h0 += 19 * q;
  h1 += h0 >> 51;
  h0 &= FIELD_MASK;
  h2 += h1 >> 51;
  h1 &= FIELD_MASK;
  h3 += h2 >> 51;
  h2 &= FIELD_MASK;
  h4 += h3 >> 51;
  h3 &= FIELD_MASK;
  h4 &= FIELD_MASK;  // drops q 2^255
  field_store8(s, h0 | (h1 << 51));
  field_store8(s + 8, (h1 >> 13) | (h2 << 38));
  field_store8(s + 16, (h2 >> 26) | (h3 << 25));
  field_store8(s + 24, (h3 >> 39) | (h4 << 12));
}

#else

// Limbs of alternating 26 and 25 bits (limb i weighs 2^ceil(25.5 i)).
// Products are taken in 64 bits and carried late.

FIELD_INLINE void field_0(fe h) { memset(h, 0, sizeof(fe)); }

FIELD_INLINE void field_1(fe h) {
  memset(h, 0, sizeof(fe));
  h[0] = 1;
}

FIELD_INLINE void field_copy(fe h, const fe f) { memmove(h, f, sizeof(fe)); }

FIELD_INLINE void field_add(fe h, const fe f, const fe g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] + g[i];
}

FIELD_INLINE void field_sub(fe h, const fe f, const fe g) {
  for (int i = 0; i < 10; ++i) h[i] = f[i] - g[i];
}

FIELD_INLINE void field_sub_loose(fe h, const fe f, const fe g) { field_sub(h, f, g); }

FIELD_INLINE void field_neg(fe h, const fe f) {
  for (int i = 0; i < 10; ++i) h[i] = -f[i];
}

FIELD_INLINE void field_cmov(fe f, const fe g, unsigned int b) {
  const int32_t mask = -(int32_t)(b & 1);
  for (int i = 0; i < 10; ++i) f[i] ^= (f[i] ^ g[i]) & mask;
}

// Carries with rounding so that limbs come out centred (|h_even| <= 2^25,
// |h_odd| <= 2^24, up to a small excess in h1 and h5).
#define FIELD_CARRY_R(h, i, bits)                                 \
  do {                                                            \
    int64_t c_ = ((h)[i] + ((int64_t)1 << ((bits)-1))) >> (bits); \
    (h)[(i) + 1] += c_;                                           \
    (h)[i] -= c_ * ((int64_t)1 << (bits));                        \
  } while (0)

FIELD_INLINE void field_carry_wide(fe out, int64_t h[10]) {
  FIELD_CARRY_R(h, 0, 26);
  FIELD_CARRY_R(h, 4, 26);
  FIELD_CARRY_R(h, 1, 25);
  FIELD_CARRY_R(h, 5, 25);
  FIELD_CARRY_R(h, 2, 26);
  FIELD_CARRY_R(h, 6, 26);
  FIELD_CARRY_R(h, 3, 25);
  FIELD_CARRY_R(h, 7, 25);
  FIELD_CARRY_R(h, 4, 26);
  FIELD_CARRY_R(h, 8, 26);
  {
    int64_t c = (h[9] + ((int64_t)1 << 24)) >> 25;
    h[0] += c * 19;
    h[9] -= c * ((int64_t)1 << 25);
  }
  FIELD_CARRY_R(h, 0, 26);
  for (int i = 0; i < 10; ++i) out[i] = (int32_t)h[i];
}

FIELD_INLINE void field_mul(fe out, const fe f, const fe g) {
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], g4 = g[4];
  const int64_t g5 = g[5], g6 = g[6], g7 = g[7], g8 = g[8], g9 = g[9];
  // Odd limbs sit half a bit below their nominal weight, so odd * odd terms
  // count twice; terms past limb 9 wrap around times 19.
  const int64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4, g5_19 = 19 * g5;
  const int64_t g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8, g9_19 = 19 * g9;
  const int64_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
  int64_t h[10];

  h[0] = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 + f6 * g4_19 + f7_2 * g3_19 +
         f8 * g2_19 + f9_2 * g1_19;
  h[1] = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19 + f7 * g4_19 + f8 * g3_19 +
         f9 * g2_19;
  h[2] = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19 + f7_2 * g5_19 +
         f8 * g4_19 + f9_2 * g3_19;
  h[3] = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19 + f8 * g5_19 +
         f9 * g4_19;
  h[4] = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 + f7_2 * g7_19 + f8 * g6_19 +
         f9_2 * g5_19;
  h[5] = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19 + f8 * g7_19 + f9 * g6_19;
  h[6] = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19 + f8 * g8_19 +
         f9_2 * g7_19;
  h[7] = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 + f8 * g9_19 + f9 * g8_19;
  h[8] = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1 + f8 * g0 + f9_2 * g9_19;
  h[9] = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1 + f9 * g0;
  field_carry_wide(out, h);
}

// The square shares symmetric products; twice = 2 gives 2 f^2 for the doubling formula.
FIELD_INLINE void field_sq_times(fe out, const fe f, int64_t twice) {
  const int64_t f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3], f4 = f[4];
  const int64_t f5 = f[5], f6 = f[6], f7 = f[7], f8 = f[8], f9 = f[9];
  const int64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3;
  const int64_t f4_2 = 2 * f4, f5_2 = 2 * f5, f6_2 = 2 * f6, f7_2 = 2 * f7;
  const int64_t f5_38 = 38 * f5, f6_19 = 19 * f6, f7_38 = 38 * f7, f8_19 = 19 * f8, f9_38 = 38 * f9;
  int64_t h[10];

  h[0] = f0 * f0 + f1_2 * f9_38 + f2_2 * f8_19 + f3_2 * f7_38 + f4_2 * f6_19 + f5 * f5_38;
  h[1] = f0_2 * f1 + f2 * f9_38 + f3_2 * f8_19 + f4 * f7_38 + f5_2 * f6_19;
  h[2] = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4_2 * f8_19 + f5_2 * f7_38 + f6 * f6_19;
  h[3] = f0_2 * f3 + f1_2 * f2 + f4 * f9_38 + f5_2 * f8_19 + f6 * f7_38;
  h[4] = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6_2 * f8_19 + f7 * f7_38;
  h[5] = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6 * f9_38 + f7_2 * f8_19;
  h[6] = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
  h[7] = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8 * f9_38;
  h[8] = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9 * f9_38;
  h[9] = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
  for (int i = 0; i < 10; ++i) h[i] *= twice;
  field_carry_wide(out, h);
}

FIELD_INLINE void field_sq(fe h, const fe f) { field_sq_times(h, f, 1); }

FIELD_INLINE void field_sq2(fe h, const fe f) { field_sq_times(h, f, 2); }

FIELD_INLINE void field_frombytes_bits(fe h, const unsigned char* s, int full) {
  const int64_t top_mask = full ? 0xffffff : 0x7fffff;
  int64_t w[10];
  w[0] = (int64_t)load_4(s);
  w[1] = (int64_t)load_3(s + 4) << 6;
  w[2] = (int64_t)load_3(s + 7) << 5;
  w[3] = (int64_t)load_3(s + 10) << 3;
  w[4] = (int64_t)load_3(s + 13) << 2;
  w[5] = (int64_t)load_4(s + 16);
  w[6] = (int64_t)load_3(s + 20) << 7;
  w[7] = (int64_t)load_3(s + 23) << 5;
  w[8] = (int64_t)load_3(s + 26) << 4;
  w[9] = ((int64_t)load_3(s + 29) & top_mask) << 2;
  {
    int64_t c = (w[9] + ((int64_t)1 << 24)) >> 25;
    w[0] += c * 19;
    w[9] -= c * ((int64_t)1 << 25);
  }
  FIELD_CARRY_R(w, 1, 25);
  FIELD_CARRY_R(w, 3, 25);
  FIELD_CARRY_R(w, 5, 25);
  FIELD_CARRY_R(w, 7, 25);
  FIELD_CARRY_R(w, 0, 26);
  FIELD_CARRY_R(w, 2, 26);
  FIELD_CARRY_R(w, 4, 26);
  FIELD_CARRY_R(w, 6, 26);
  FIELD_CARRY_R(w, 8, 26);
  for (int i = 0; i < 10; ++i) h[i] = (int32_t)w[i];
}

FIELD_INLINE void field_tobytes(unsigned char* s, const fe f) {
  static const int width[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
  int64_t h[10];
  int64_t q;
  for (int i = 0; i < 10; ++i) h[i] = f[i];

  // q = floor(h / p) for the value held: add 19 and see whether 2^255 is reached.
  q = (19 * h[9] + ((int64_t)1 << 24)) >> 25;
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> width[i];
  h[0] += 19 * q;
  // Now 0 <= h - q p < 2^255: plain carries, dropping the 2^255 bit.
  for (int i = 0; i < 9; ++i) {
    int64_t c = h[i] >> width[i];
    h[i + 1] += c;
    h[i] -= c * ((int64_t)1 << width[i]);
  }
  h[9] &= ((int64_t)1 << 25) - 1;

  uint64_t w[4] = {0, 0, 0, 0};
  int off = 0;
  for (int i = 0; i < 10; ++i) {
    uint64_t v = (uint64_t)h[i];
    int word = off / 64, shift = off % 64;
    w[word] |= v << shift;
    if (shift + width[i] > 64) w[word + 1] |= v >> (64 - shift);
    off += width[i];
  }
  for (int i = 0; i < 4; ++i) field_store8(s + 8 * i, w[i]);
}

#endif

// Small non-negative constant.
FIELD_INLINE void field_small(fe h, uint32_t v) {
  field_0(h);
  h[0] = v;
}

static inline void field_sqn(fe h, const fe f, int n) {
  field_sq(h, f);
  for (int i = 1; i < n; ++i) field_sq(h, h);
}

// Leaves z^(2^250 - 1) in t250 and z^11 in z11.
static inline void field_pow_2_250_1(fe t250, fe z11, const fe z) {
  fe t0, t1, t2;
  field_sq(t0, z);         // 2
  field_sqn(t1, t0, 2);    // 8
  field_mul(t1, z, t1);    // 9
  field_mul(z11, t0, t1);  // 11
  field_sq(t0, z11);       // 22
  field_mul(t1, t1, t0);   // 2^5 - 1
  field_sqn(t0, t1, 5);
  field_mul(t1, t0, t1);  // 2^10 - 1
  field_sqn(t0, t1, 10);
  field_mul(t0, t0, t1);  // 2^20 - 1
  field_sqn(t2, t0, 20);
  field_mul(t0, t2, t0);  // 2^40 - 1
  field_sqn(t0, t0, 10);
  field_mul(t1, t0, t1);  // 2^50 - 1
  field_sqn(t0, t1, 50);
  field_mul(t0, t0, t1);  // 2^100 - 1
  field_sqn(t2, t0, 100);
  field_mul(t0, t2, t0);  // 2^200 - 1
  field_sqn(t0, t0, 50);
  field_mul(t250, t0, t1);  // 2^250 - 1
}

#ifdef ED25519_RADIX51
// The gcd of invert62.h on the canonical value; vartime (not a secret) for
// public values only.
static inline void field_invert_with(fe out, const fe z, int vartime) {
  unsigned char s[32];
  uint64_t w[4];
  field_tobytes(s, z);
  for (int i = 0; i < 4; ++i) w[i] = field_load8(s + 8 * i);
  inv62_invert_words(w, w, vartime);
  for (int i = 0; i < 4; ++i) field_store8(s + 8 * i, w[i]);
  field_frombytes_bits(out, s, 0);
}
#else
// Without 128-bit products the gcd's limbs do not pay: the exponentiation
// serves the public values as well.
static inline void field_invert_with(fe out, const fe z, int vartime) {
  fe t, z11;
  (void)vartime;
  field_pow_2_250_1(t, z11, z);
  field_sqn(t, t, 5);      // 2^255 - 32
  field_mul(out, t, z11);  // 2^255 - 21 = p - 2
}
#endif

static inline void field_invert(fe out, const fe z) { field_invert_with(out, z, 0); }

// Only for public values.
static inline void field_invert_vartime(fe out, const fe z) { field_invert_with(out, z, 1); }

static inline void field_pow22523(fe out, const fe z) {
  fe t, z11, zc;
  field_copy(zc, z);
  field_pow_2_250_1(t, z11, zc);
  field_sqn(t, t, 2);     // 2^252 - 4
  field_mul(out, t, zc);  // 2^252 - 3 = (p - 5) / 8
}

// u v^3 (u v^7)^((p-5)/8)
static inline void field_divpowm1(fe r, const fe u, const fe v) {
  fe v3, uv7, t, uc;
  field_copy(uc, u);
  field_sq(v3, v);
  field_mul(v3, v3, v);  // v^3
  field_sq(uv7, v3);
  field_mul(uv7, uv7, v);
  field_mul(uv7, uv7, uc);  // u v^7
  field_pow22523(t, uv7);
  field_mul(t, t, v3);
  field_mul(r, t, uc);
}

static inline int field_isnonzero(const fe f) {
  unsigned char s[32];
  unsigned int x = 0;
  field_tobytes(s, f);
  for (int i = 0; i < 32; ++i) x |= s[i];
  return (int)(((x - 1) >> 8) + 1) & 1;
}

static inline int field_isnegative(const fe f) {
  unsigned char s[32];
  field_tobytes(s, f);
  return s[0] & 1;
}
