// Inversion modulo p = 2^255 - 19 by the Bernstein-Yang constant-time gcd:
// 590 half-delta division steps, taken 59 at a time on the low words of f
// and g, each batch then applied to the full values as one 2x2 matrix.
// The exponentiation by p - 2 is 254 squarings in a row, each waiting on
// the last; the steps here are a third of its time. Values are held in
// five signed limbs of 62 bits. Nothing branches on or indexes by them.
#pragma once

#include <stdint.h>

#ifdef __SIZEOF_INT128__

#define INV62_MASK ((UINT64_C(1) << 62) - 1)

typedef __int128 inv62_wide;

// 2^62 times the step matrix: f' 2^62 = u f + v g, g' 2^62 = q f + r g.
typedef struct {
  int64_t u, v, q, r;
} inv62_matrix;

// p in 62-bit limbs, and 1/p mod 2^62.
static const int64_t inv62_p[5] = {(int64_t)((UINT64_C(1) << 62) - 19), (int64_t)INV62_MASK, (int64_t)INV62_MASK,
                                   (int64_t)INV62_MASK, 127};
#define INV62_PINV UINT64_C(0x39435e50d79435e5)

// 59 steps on the low words. zeta is -(delta + 1/2); a step with delta > 0
// and g odd swaps (f, g) to (g, (g - f) / 2), otherwise g becomes
// (g + (g mod 2) f) / 2. The matrix starts at 8 so that after 59 doublings
// it is 2^62 times the steps' product.
static inline int64_t inv62_divsteps_59(int64_t zeta, uint64_t f, uint64_t g, inv62_matrix* t) {
  uint64_t u = 8, v = 0, q = 0, r = 8;
  for (int i = 0; i < 59; ++i) {
    const uint64_t c1 = (uint64_t)(zeta >> 63);  // delta > 0
    const uint64_t c2 = -(g & 1);                // g odd
    const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
    g += x & c2;
    q += y & c2;
    r += z & c2;
    const uint64_t c3 = c1 & c2;  // swap
    zeta = (int64_t)((uint64_t)zeta ^ c3) - 1;
    f += g & c3;
    u += q & c3;
    v += r & c3;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t->u = (int64_t)u;
  t->v = (int64_t)v;
  t->q = (int64_t)q;
  t->r = (int64_t)r;
  return zeta;
}

// (f, g) = t (f, g) / 2^62, exact by construction of t.
static inline void inv62_update_fg(int64_t f[5], int64_t g[5], const inv62_matrix* t) {
  const int64_t u = t->u, v = t->v, q = t->q, r = t->r;
  inv62_wide cf = (inv62_wide)u * f[0] + (inv62_wide)v * g[0];
  inv62_wide cg = (inv62_wide)q * f[0] + (inv62_wide)r * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < 5; ++i) {
    cf += (inv62_wide)u * f[i] + (inv62_wide)v * g[i];
    cg += (inv62_wide)q * f[i] + (inv62_wide)r * g[i];
    f[i - 1] = (int64_t)((uint64_t)cf & INV62_MASK);
    g[i - 1] = (int64_t)((uint64_t)cg & INV62_MASK);
    cf >>= 62;
    cg >>= 62;
  }
  f[4] = (int64_t)cf;
  g[4] = (int64_t)cg;
}

// (d, e) = t (d, e) / 2^62 mod p, keeping both in (-2p, p): a negative
// input counts p more, and the multiple of p that clears the low limb is
// taken below the one that already went in.
static inline void inv62_update_de(int64_t d[5], int64_t e[5], const inv62_matrix* t) {
  const int64_t u = t->u, v = t->v, q = t->q, r = t->r;
  const int64_t sd = d[4] >> 63, se = e[4] >> 63;
  int64_t md = (u & sd) + (v & se);
  int64_t me = (q & sd) + (r & se);
  inv62_wide cd = (inv62_wide)u * d[0] + (inv62_wide)v * e[0];
  inv62_wide ce = (inv62_wide)q * d[0] + (inv62_wide)r * e[0];
  md -= (int64_t)((INV62_PINV * (uint64_t)cd + (uint64_t)md) & INV62_MASK);
  me -= (int64_t)((INV62_PINV * (uint64_t)ce + (uint64_t)me) & INV62_MASK);
  cd += (inv62_wide)inv62_p[0] * md;
  ce += (inv62_wide)inv62_p[0] * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += (inv62_wide)u * d[i] + (inv62_wide)v * e[i] + (inv62_wide)inv62_p[i] * md;
    ce += (inv62_wide)q * d[i] + (inv62_wide)r * e[i] + (inv62_wide)inv62_p[i] * me;
    d[i - 1] = (int64_t)((uint64_t)cd & INV62_MASK);
    e[i - 1] = (int64_t)((uint64_t)ce & INV62_MASK);
    cd >>= 62;
    ce >>= 62;
  }
  d[4] = (int64_t)cd;
  e[4] = (int64_t)ce;
}

// d + p where mask is all ones, with the limbs carried back to 62 bits
// (the top one keeps the sign).
static inline void inv62_add_p_masked(int64_t d[5], int64_t mask) {
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    c += d[i] + (inv62_p[i] & mask);
    d[i] = c & (int64_t)INV62_MASK;
    c >>= 62;
  }
  d[4] += c + (inv62_p[4] & mask);
}

static inline void inv62_negate_masked(int64_t d[5], int64_t mask) {
  int64_t c = 0;
  for (int i = 0; i < 4; ++i) {
    c += (d[i] ^ mask) - mask;
    d[i] = c & (int64_t)INV62_MASK;
    c >>= 62;
  }
  d[4] = c + ((d[4] ^ mask) - mask);
}

// out = 1/x mod p (0 for x = 0), for x below p in 62-bit limbs; out is
// below p, limbs likewise.
static inline void inv62_invert(int64_t out[5], const int64_t x[5]) {
  int64_t f[5], g[5], d[5] = {0, 0, 0, 0, 0}, e[5] = {1, 0, 0, 0, 0};
  int64_t zeta = -1;  // delta = 1/2
  inv62_matrix t;
  for (int i = 0; i < 5; ++i) {
    f[i] = inv62_p[i];
    g[i] = x[i];
  }
  // 590 steps bring any g below 2^256 to 0, leaving f = +-1 and d f = 1/x.
  for (int i = 0; i < 10; ++i) {
    zeta = inv62_divsteps_59(zeta, (uint64_t)f[0], (uint64_t)g[0], &t);
    inv62_update_de(d, e, &t);
    inv62_update_fg(f, g, &t);
  }
  // d in (-2p, p) to [0, p), times the sign of f.
  inv62_add_p_masked(d, d[4] >> 63);
  inv62_negate_masked(d, f[4] >> 63);
  inv62_add_p_masked(d, d[4] >> 63);
  for (int i = 0; i < 5; ++i) out[i] = d[i];
}

// Between 62-bit limbs and four 64-bit words of a value below 2^256.
static inline void inv62_from_words(int64_t x[5], const uint64_t w[4]) {
  x[0] = (int64_t)(w[0] & INV62_MASK);
  x[1] = (int64_t)(((w[0] >> 62) | (w[1] << 2)) & INV62_MASK);
  x[2] = (int64_t)(((w[1] >> 60) | (w[2] << 4)) & INV62_MASK);
  x[3] = (int64_t)(((w[2] >> 58) | (w[3] << 6)) & INV62_MASK);
  x[4] = (int64_t)(w[3] >> 56);
}

static inline void inv62_to_words(uint64_t w[4], const int64_t x[5]) {
  const uint64_t x0 = (uint64_t)x[0], x1 = (uint64_t)x[1], x2 = (uint64_t)x[2], x3 = (uint64_t)x[3],
                 x4 = (uint64_t)x[4];
  w[0] = x0 | (x1 << 62);
  w[1] = (x1 >> 2) | (x2 << 60);
  w[2] = (x2 >> 4) | (x3 << 58);
  w[3] = (x3 >> 6) | (x4 << 56);
}

#endif
