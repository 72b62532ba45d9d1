// Arithmetic modulo p = 2^255 - 19 on ten limbs of alternating 26 and 25 bits
// (limb i weighs 2^ceil(25.5 i)). Products are taken in 64 bits and carried
// late; every function reads all its inputs before writing, so outputs may
// alias inputs. Nothing here branches on or indexes by limb values.
#include <string.h>

#include "crypto/crypto-ops.h"

uint64_t load_3(const unsigned char *in)
{
  return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16);
}

uint64_t load_4(const unsigned char *in)
{
  return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16) | ((uint64_t)in[3] << 24);
}

void fe_0(fe h)
{
  memset(h, 0, sizeof(fe));
}

void fe_1(fe h)
{
  memset(h, 0, sizeof(fe));
  h[0] = 1;
}

void fe_copy(fe h, const fe f)
{
  memmove(h, f, sizeof(fe));
}

void fe_add(fe h, const fe f, const fe g)
{
  for (int i = 0; i < 10; ++i)
    h[i] = f[i] + g[i];
}

void fe_sub(fe h, const fe f, const fe g)
{
  for (int i = 0; i < 10; ++i)
    h[i] = f[i] - g[i];
}

void fe_neg(fe h, const fe f)
{
  for (int i = 0; i < 10; ++i)
    h[i] = -f[i];
}

void fe_cmov(fe f, const fe g, unsigned int b)
{
  const int32_t mask = -(int32_t)(b & 1);
  for (int i = 0; i < 10; ++i)
    f[i] ^= (f[i] ^ g[i]) & mask;
}

// Carries with rounding so that limbs come out centred (|h_even| <= 2^25,
// |h_odd| <= 2^24, up to a small excess in h1 and h5); the top carry wraps
// around times 19 since 2^255 = 19 mod p.
#define CARRY_R(h, i, bits)                                  \
  do {                                                       \
    int64_t c_ = ((h)[i] + ((int64_t)1 << ((bits) - 1))) >> (bits); \
    (h)[(i) + 1] += c_;                                      \
    (h)[i] -= c_ * ((int64_t)1 << (bits));                   \
  } while (0)

static void fe_carry_wide(fe out, int64_t h[10])
{
  CARRY_R(h, 0, 26);
  CARRY_R(h, 4, 26);
  CARRY_R(h, 1, 25);
  CARRY_R(h, 5, 25);
  CARRY_R(h, 2, 26);
  CARRY_R(h, 6, 26);
  CARRY_R(h, 3, 25);
  CARRY_R(h, 7, 25);
  CARRY_R(h, 4, 26);
  CARRY_R(h, 8, 26);
  {
    int64_t c = (h[9] + ((int64_t)1 << 24)) >> 25;
    h[0] += c * 19;
    h[9] -= c * ((int64_t)1 << 25);
  }
  CARRY_R(h, 0, 26);
  for (int i = 0; i < 10; ++i)
    out[i] = (int32_t)h[i];
}

void fe_mul(fe out, const fe f, const fe g)
{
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

  h[0] = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 + f6 * g4_19 +
         f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
  h[1] = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19 + f7 * g4_19 +
         f8 * g3_19 + f9 * g2_19;
  h[2] = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19 +
         f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
  h[3] = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19 +
         f8 * g5_19 + f9 * g4_19;
  h[4] = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 + f7_2 * g7_19 +
         f8 * g6_19 + f9_2 * g5_19;
  h[5] = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19 + f8 * g7_19 +
         f9 * g6_19;
  h[6] = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19 +
         f8 * g8_19 + f9_2 * g7_19;
  h[7] = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 + f8 * g9_19 +
         f9 * g8_19;
  h[8] = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1 + f8 * g0 +
         f9_2 * g9_19;
  h[9] = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1 + f9 * g0;
  fe_carry_wide(out, h);
}

// The square shares symmetric products; twice = 2 gives 2 f^2 for the doubling formula.
static void fe_sq_times(fe out, const fe f, int64_t twice)
{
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
  for (int i = 0; i < 10; ++i)
    h[i] *= twice;
  fe_carry_wide(out, h);
}

void fe_sq(fe h, const fe f)
{
  fe_sq_times(h, f, 1);
}

void fe_sq2(fe h, const fe f)
{
  fe_sq_times(h, f, 2);
}

static void fe_sqn(fe h, const fe f, int n)
{
  fe_sq(h, f);
  for (int i = 1; i < n; ++i)
    fe_sq(h, h);
}

// Leaves z^(2^250 - 1) in t250 and z^11 in z11.
static void fe_pow_2_250_1(fe t250, fe z11, const fe z)
{
  fe t0, t1, t2;
  fe_sq(t0, z);            // 2
  fe_sqn(t1, t0, 2);       // 8
  fe_mul(t1, z, t1);       // 9
  fe_mul(z11, t0, t1);     // 11
  fe_sq(t0, z11);          // 22
  fe_mul(t1, t1, t0);      // 2^5 - 1
  fe_sqn(t0, t1, 5);
  fe_mul(t1, t0, t1);      // 2^10 - 1
  fe_sqn(t0, t1, 10);
  fe_mul(t0, t0, t1);      // 2^20 - 1
  fe_sqn(t2, t0, 20);
  fe_mul(t0, t2, t0);      // 2^40 - 1
  fe_sqn(t0, t0, 10);
  fe_mul(t1, t0, t1);      // 2^50 - 1
  fe_sqn(t0, t1, 50);
  fe_mul(t0, t0, t1);      // 2^100 - 1
  fe_sqn(t2, t0, 100);
  fe_mul(t0, t2, t0);      // 2^200 - 1
  fe_sqn(t0, t0, 50);
  fe_mul(t250, t0, t1);    // 2^250 - 1
}

void fe_invert(fe out, const fe z)
{
  fe t, z11;
  fe_pow_2_250_1(t, z11, z);
  fe_sqn(t, t, 5);         // 2^255 - 32
  fe_mul(out, t, z11);     // 2^255 - 21 = p - 2
}

void fe_pow22523(fe out, const fe z)
{
  fe t, z11, zc;
  fe_copy(zc, z);
  fe_pow_2_250_1(t, z11, zc);
  fe_sqn(t, t, 2);         // 2^252 - 4
  fe_mul(out, t, zc);      // 2^252 - 3 = (p - 5) / 8
}

void fe_divpowm1(fe r, const fe u, const fe v)
{
  fe v3, uv7, t, uc;
  fe_copy(uc, u);
  fe_sq(v3, v);
  fe_mul(v3, v3, v);       // v^3
  fe_sq(uv7, v3);
  fe_mul(uv7, uv7, v);
  fe_mul(uv7, uv7, uc);    // u v^7
  fe_pow22523(t, uv7);
  fe_mul(t, t, v3);
  fe_mul(r, t, uc);        // u v^3 (u v^7)^((p-5)/8)
}

static void fe_load(fe h, const unsigned char *s, int64_t top_mask)
{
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
  CARRY_R(w, 1, 25);
  CARRY_R(w, 3, 25);
  CARRY_R(w, 5, 25);
  CARRY_R(w, 7, 25);
  CARRY_R(w, 0, 26);
  CARRY_R(w, 2, 26);
  CARRY_R(w, 4, 26);
  CARRY_R(w, 6, 26);
  CARRY_R(w, 8, 26);
  for (int i = 0; i < 10; ++i)
    h[i] = (int32_t)w[i];
}

void fe_frombytes(fe h, const unsigned char *s)
{
  fe_load(h, s, 0x7fffff);
}

// All 256 bits: bit 255 counts as 2^255 = 19 mod p.
void fe_frombytes_full(fe h, const unsigned char *s)
{
  fe_load(h, s, 0xffffff);
}

void fe_tobytes(unsigned char *s, const fe f)
{
  static const int width[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
  int64_t h[10];
  int64_t q;
  for (int i = 0; i < 10; ++i)
    h[i] = f[i];

  // q = floor(h / p) for the value held: add 19 and see whether 2^255 is reached.
  q = (19 * h[9] + ((int64_t)1 << 24)) >> 25;
  for (int i = 0; i < 10; ++i)
    q = (h[i] + q) >> width[i];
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
    if (shift + width[i] > 64)
      w[word + 1] |= v >> (64 - shift);
    off += width[i];
  }
  for (int i = 0; i < 32; ++i)
    s[i] = (unsigned char)(w[i / 8] >> (8 * (i % 8)));
}

int fe_isnonzero(const fe f)
{
  unsigned char s[32];
  unsigned int x = 0;
  fe_tobytes(s, f);
  for (int i = 0; i < 32; ++i)
    x |= s[i];
  return (int)(((x - 1) >> 8) + 1) & 1;
}

int fe_isnegative(const fe f)
{
  unsigned char s[32];
  fe_tobytes(s, f);
  return s[0] & 1;
}
