// Inversion modulo p = 2^255 - 19 by the Bernstein-Yang gcd on five signed
// limbs of 62 bits: division steps are taken a batch at a time on the low
// words of f and g, and each batch is then applied to the full values as one
// 2x2 matrix. Two kinds of batch share everything else here.
// The constant-time one: 590 half-delta steps, 59 at a time, and nothing
// branches on or indexes by the values. The exponentiation by p - 2 is 254
// squarings in a row, each waiting on the last; these steps are a third of
// its time.
// The variable-time one: 62 steps a batch, the halvings of g all at once,
// stopping when g is 0 and dropping limbs as f and g shrink, about a fifth of
// the exponentiation. Only for public values.
#pragma once

#include <stdint.h>

#ifdef __SIZEOF_INT128__

#define INV62_MASK ((UINT64_C(1) << 62) - 1)

typedef __int128 inv62_wide;

// 2^62 times the step matrix: f' 2^62 = u f + v g, g' 2^62 = q f + r g.
typedef struct {
  int64_t u, v, q, r;
} inv62_matrix;

// p with a negative low limb, -19 + 128 2^248, so that three of its limb
// products vanish; and 1/p mod 2^62.
static const int64_t inv62_p[5] = {-19, 0, 0, 0, 128};
#define INV62_PINV UINT64_C(0x39435e50d79435e5)
_Static_assert(((UINT64_C(0) - 19) * INV62_PINV & INV62_MASK) == 1, "1/p mod 2^62");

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

// 62 steps in variable time, with eta = -delta from delta = 1: g's low zeros
// are halved away at once; then, with eta < 0, f and g swap, g negated; then
// a multiple of f cancels as many low bits of g as the batch and eta allow.
// The matrix starts at 1, so that after 62 doublings it is 2^62 times the
// steps' product, as above.
static inline int64_t inv62_divsteps_62_vartime(int64_t eta, uint64_t f, uint64_t g, inv62_matrix* t) {
  uint64_t u = 1, v = 0, q = 0, r = 1;
  int i = 62;
  for (;;) {
    // The sentinel bit stops the halvings at i.
    const int zeros = __builtin_ctzll(g | (UINT64_MAX << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    const int swap = eta < 0;
    if (swap) {
      uint64_t tmp;
      eta = -eta;
      tmp = f;
      f = g;
      g = 0 - tmp;
      tmp = u;
      u = q;
      q = 0 - tmp;
      tmp = v;
      v = r;
      r = 0 - tmp;
    }
    // No more bits than i (the batch ends there) nor eta + 1 (eta would change
    // sign); six after a swap, where eta tends to be larger, else four.
    const int limit = (int)eta + 1 > i ? i : (int)eta + 1;
    uint64_t w;
    if (swap) {
      // f (2 - f^2) is 1/f mod 64.
      const uint64_t m = (UINT64_MAX >> (64 - limit)) & 63;
      w = (f * g * (f * f - 2)) & m;
    } else {
      // f, plus 8 when f is 3 or 5 mod 8, is 1/f mod 16.
      const uint64_t m = (UINT64_MAX >> (64 - limit)) & 15;
      w = (0 - (f + (((f + 1) & 4) << 1)) * g) & m;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t->u = (int64_t)u;
  t->v = (int64_t)v;
  t->q = (int64_t)q;
  t->r = (int64_t)r;
  return eta;
}

// (f, g) = t (f, g) / 2^62 over the low len limbs (the variable-time steps
// drop the top ones once they are only sign), exact by construction of t.
static inline void inv62_update_fg(int len, int64_t f[5], int64_t g[5], const inv62_matrix* t) {
  const int64_t u = t->u, v = t->v, q = t->q, r = t->r;
  inv62_wide cf = (inv62_wide)u * f[0] + (inv62_wide)v * g[0];
  inv62_wide cg = (inv62_wide)q * f[0] + (inv62_wide)r * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < len; ++i) {
    cf += (inv62_wide)u * f[i] + (inv62_wide)v * g[i];
    cg += (inv62_wide)q * f[i] + (inv62_wide)r * g[i];
    f[i - 1] = (int64_t)((uint64_t)cf & INV62_MASK);
    g[i - 1] = (int64_t)((uint64_t)cg & INV62_MASK);
    cf >>= 62;
    cg >>= 62;
  }
  f[len - 1] = (int64_t)cf;
  g[len - 1] = (int64_t)cg;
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
// below p, limbs likewise. vartime, which is not a secret, picks the batches.
// Throughout d x = f and e x = g mod p; g reaches 0 with f = +-1, and then
// d f = 1/x.
static inline void inv62_invert(int64_t out[5], const int64_t x[5], int vartime) {
  int64_t f[5], g[5], d[5] = {0, 0, 0, 0, 0}, e[5] = {1, 0, 0, 0, 0};
  int len = 5;
  inv62_matrix t;
  for (int i = 0; i < 5; ++i) {
    f[i] = inv62_p[i];
    g[i] = x[i];
  }
  if (!vartime) {
    int64_t zeta = -1;  // delta = 1/2
    // 590 steps bring any g below 2^256 to 0.
    for (int i = 0; i < 10; ++i) {
      zeta = inv62_divsteps_59(zeta, (uint64_t)f[0], (uint64_t)g[0], &t);
      inv62_update_de(d, e, &t);
      inv62_update_fg(5, f, g, &t);
    }
  } else {
    int64_t eta = -1;  // delta = 1
    for (;;) {
      eta = inv62_divsteps_62_vartime(eta, (uint64_t)f[0], (uint64_t)g[0], &t);
      inv62_update_de(d, e, &t);
      inv62_update_fg(len, f, g, &t);
      int64_t rest = 0;
      for (int j = 0; j < len; ++j) rest |= g[j];
      if (rest == 0) break;
      // A top limb that is 0 or -1 in both folds its sign into the one below.
      const int64_t fn = f[len - 1], gn = g[len - 1];
      if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
        f[len - 2] = (int64_t)((uint64_t)f[len - 2] | ((uint64_t)fn << 62));
        g[len - 2] = (int64_t)((uint64_t)g[len - 2] | ((uint64_t)gn << 62));
        --len;
      }
    }
  }
  // d in (-2p, p) to [0, p), times the sign of f.
  inv62_add_p_masked(d, d[4] >> 63);
  inv62_negate_masked(d, f[len - 1] >> 63);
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

// inv62_invert on four 64-bit words.
static inline void inv62_invert_words(uint64_t out[4], const uint64_t z[4], int vartime) {
  int64_t x[5], r[5];
  inv62_from_words(x, z);
  inv62_invert(r, x, vartime);
  inv62_to_words(out, r);
}

#endif
