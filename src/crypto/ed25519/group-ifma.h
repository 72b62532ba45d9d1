// The multiplications four ways at once: the four coordinates of a point
// sit in the four 64-bit lanes of one vector per 51-bit limb, and a point
// sum or doubling is two lane-wise products, done with the 52-bit
// multiply-add of AVX-512 IFMA. The formulas are the parallel ones for
// extended coordinates; results are the same points as the serial code's,
// not the same projective coordinates. Nothing here branches on or indexes
// by limb values (memcheck cannot run these instructions, so that rests on
// the code, not on the constant-time check).
//
// Every value that goes into a product is carried first: limbs below
// 2^51 + 2^18, as the multiply-add reads only 52 bits of each.
#pragma once

#include "crypto/ed25519/group64.h"

#ifdef ED25519_MULX
#define ED25519_IFMA 1

#ifdef ED25519_IFMA_PORTABLE
// The same code over plain C lanes (lanes-portable.h), for the tests of
// processors without IFMA: no target, so nothing in it needs AVX-512.
#include "crypto/ed25519/lanes-portable.h"
#define IFMA_TARGET
#else
#include <immintrin.h>
#define IFMA_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512ifma")))
#endif

#define IFMA_FN static inline __attribute__((always_inline)) IFMA_TARGET
// The point formulas once each, called: inlined at every use they double
// the compile time of the multiplications for no measurable speed.
#define IFMA_OUTLINE static __attribute__((noinline, unused)) IFMA_TARGET

typedef struct {
  __m256i l[5];
} f4;

// Lane indices: a point is (X, Y, Z, T), a cached point (Y - X, Y + X, 2dT, 2Z).
#define F4_LANES(a, b, c, d) ((a) | ((b) << 2) | ((c) << 4) | ((d) << 6))
// blend_epi32 mask taking lane i from the second operand.
#define F4_BLEND(l0, l1, l2, l3) ((l0)*0x03 | (l1)*0x0c | (l2)*0x30 | (l3)*0xc0)

// One round, every limb at once: a chain through the limbs would be the
// longest path of each point operation. From any 64-bit limbs it leaves
// limb 0 below 2^51 + 19 * 2^13 and the others below 2^51 + 2^13.
IFMA_FN void f4_carry(f4* r) {
  const __m256i mask = _mm256_set1_epi64x((INT64_C(1) << 51) - 1);
  __m256i c[5];
  for (int k = 0; k < 5; ++k) {
    c[k] = _mm256_srli_epi64(r->l[k], 51);
    r->l[k] = _mm256_and_si256(r->l[k], mask);
  }
  for (int k = 1; k < 5; ++k) r->l[k] = _mm256_add_epi64(r->l[k], c[k - 1]);
  // 19 c = 16 c + 2 c + c
  r->l[0] = _mm256_add_epi64(
      r->l[0], _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(c[4], 4), _mm256_slli_epi64(c[4], 1)), c[4]));
}

// Lane-wise product, carried. Limb products split at bit 52, one above the
// radix, so the high halves count twice.
IFMA_FN void f4_mul(f4* r, const f4* a, const f4* b) {
  __m256i lo[10], hi[10];
  for (int k = 0; k < 10; ++k) lo[k] = hi[k] = _mm256_setzero_si256();
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      lo[i + j] = _mm256_madd52lo_epu64(lo[i + j], a->l[i], b->l[j]);
      hi[i + j] = _mm256_madd52hi_epu64(hi[i + j], a->l[i], b->l[j]);
    }
  __m256i z[10];
  z[0] = lo[0];
  for (int k = 1; k < 10; ++k) z[k] = _mm256_add_epi64(lo[k], _mm256_add_epi64(hi[k - 1], hi[k - 1]));
  // hi[9] is zero: the top product is below 2^104.
  for (int k = 0; k < 5; ++k) {
    const __m256i t = z[k + 5];
    r->l[k] =
        _mm256_add_epi64(z[k], _mm256_add_epi64(_mm256_add_epi64(_mm256_slli_epi64(t, 4), _mm256_slli_epi64(t, 1)), t));
  }
  f4_carry(r);
}

IFMA_FN void f4_add(f4* r, const f4* a, const f4* b) {
  for (int k = 0; k < 5; ++k) r->l[k] = _mm256_add_epi64(a->l[k], b->l[k]);
}

// a + 16p - b, for b up to four carried values, carried.
IFMA_FN void f4_sub(f4* r, const f4* a, const f4* b) {
  const __m256i b0 = _mm256_set1_epi64x(16 * ((INT64_C(1) << 51) - 19));
  const __m256i bk = _mm256_set1_epi64x(16 * ((INT64_C(1) << 51) - 1));
  for (int k = 0; k < 5; ++k) r->l[k] = _mm256_sub_epi64(_mm256_add_epi64(a->l[k], k ? bk : b0), b->l[k]);
  f4_carry(r);
}

#define F4_PERMUTE(r, a, imm)                                                              \
  do {                                                                                     \
    for (int k_ = 0; k_ < 5; ++k_) (r)->l[k_] = _mm256_permute4x64_epi64((a)->l[k_], imm); \
  } while (0)

#define F4_BLENDV(r, a, b, imm)                                                                  \
  do {                                                                                           \
    for (int k_ = 0; k_ < 5; ++k_) (r)->l[k_] = _mm256_blend_epi32((a)->l[k_], (b)->l[k_], imm); \
  } while (0)

#define F4_ZERO_LANES(r, imm)                                                                                \
  do {                                                                                                       \
    for (int k_ = 0; k_ < 5; ++k_) (r)->l[k_] = _mm256_blend_epi32((r)->l[k_], _mm256_setzero_si256(), imm); \
  } while (0)

// From M = (A, B, C, D) = (Y1-X1)(Y2-X2), (Y1+X1)(Y2+X2), 2d T1 T2, 2 Z1 Z2
// (or the doubling's like terms): with E = B - A, F = D - C, G = D + C,
// H = B + A the sum is (EF, GH, FG, EH).
IFMA_FN void f4_finish(f4* r, const f4* m) {
  f4 s, t, sum, diff, u, v, w;
  F4_PERMUTE(&s, m, F4_LANES(1, 3, 3, 1));  // B D D B
  F4_PERMUTE(&t, m, F4_LANES(0, 2, 2, 0));  // A C C A
  f4_add(&sum, &s, &t);
  f4_carry(&sum);
  f4_sub(&diff, &s, &t);
  F4_BLENDV(&u, &diff, &sum, F4_BLEND(0, 1, 0, 0));  // E G F E
  F4_BLENDV(&w, &sum, &diff, F4_BLEND(0, 1, 0, 0));  // H F G H
  F4_PERMUTE(&v, &w, F4_LANES(1, 0, 2, 3));          // F H G H
  f4_mul(r, &u, &v);
}

// p + q for q cached; minus takes -q, which swaps its first two lanes and
// negates the third.
IFMA_OUTLINE void f4_sum(f4* r, const f4* p, const f4* q, int minus) {
  f4 a, b, l, m, qq;
  F4_PERMUTE(&a, p, F4_LANES(1, 1, 3, 2));  // Y Y T Z
  F4_PERMUTE(&b, p, F4_LANES(0, 0, 0, 0));  // X X - -
  F4_ZERO_LANES(&b, F4_BLEND(0, 0, 1, 1));
  f4_sub(&l, &a, &b);
  f4_add(&m, &a, &b);
  f4_carry(&m);
  F4_BLENDV(&l, &l, &m, F4_BLEND(0, 1, 1, 1));  // Y-X Y+X T Z
  if (minus) {
    f4 sw, neg;
    const f4 zero = {{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()}};
    F4_PERMUTE(&sw, q, F4_LANES(1, 0, 2, 3));
    f4_sub(&neg, &zero, &sw);
    F4_BLENDV(&qq, &sw, &neg, F4_BLEND(0, 0, 1, 0));
    q = &qq;
  }
  f4_mul(&m, &l, q);
  f4_finish(r, &m);
}

// 2p: with A = X^2, B = Y^2, S = (X+Y)^2 the terms are E = S - A - B,
// G = B - A, F = G - 2Z^2, H = -(A + B), the same EF, GH, FG, EH.
IFMA_OUTLINE void f4_dbl(f4* r, const f4* p) {
  f4 a, b, s, q, k1, k2, x1, x2, u, v, h, all_a, zero;
  for (int k = 0; k < 5; ++k) zero.l[k] = _mm256_setzero_si256();
  F4_PERMUTE(&a, p, F4_LANES(0, 1, 2, 0));  // X Y Z X
  F4_PERMUTE(&b, p, F4_LANES(1, 1, 1, 1));
  F4_ZERO_LANES(&b, F4_BLEND(1, 1, 1, 0));  // - - - Y
  f4_add(&s, &a, &b);
  f4_carry(&s);
  f4_mul(&q, &s, &s);                         // A B Z^2 S
  F4_PERMUTE(&k1, &q, F4_LANES(3, 1, 1, 3));  // S B B S
  F4_PERMUTE(&all_a, &q, F4_LANES(0, 0, 0, 0));
  F4_PERMUTE(&x1, &q, F4_LANES(1, 1, 2, 1));
  F4_ZERO_LANES(&x1, F4_BLEND(0, 1, 0, 0));  // B - Z^2 B
  F4_PERMUTE(&x2, &q, F4_LANES(2, 2, 2, 2));
  F4_ZERO_LANES(&x2, F4_BLEND(1, 1, 0, 1));  // - - Z^2 -
  f4_add(&k2, &all_a, &x1);
  f4_add(&k2, &k2, &x2);   // A+B A A+2Z^2 A+B
  f4_sub(&u, &k1, &k2);    // E G F E
  f4_sub(&h, &zero, &k2);  // lane 0: H
  F4_PERMUTE(&h, &h, F4_LANES(0, 0, 0, 0));
  F4_PERMUTE(&v, &u, F4_LANES(2, 2, 1, 1));     // F - G -
  F4_BLENDV(&v, &v, &h, F4_BLEND(0, 1, 0, 1));  // F H G H
  f4_mul(r, &u, &v);
}

IFMA_FN void f4_load(f4* r, const fe x, const fe y, const fe z, const fe t) {
  for (int k = 0; k < 5; ++k)
    r->l[k] = _mm256_set_epi64x((long long)t[k], (long long)z[k], (long long)y[k], (long long)x[k]);
  f4_carry(r);
}

IFMA_FN void f4_store(fe x, fe y, fe z, fe t, const f4* a) {
  for (int k = 0; k < 5; ++k) {
    uint64_t w[4];
    _mm256_storeu_si256((__m256i*)w, a->l[k]);
    x[k] = w[0];
    y[k] = w[1];
    z[k] = w[2];
    if (t) t[k] = w[3];
  }
}

// (Y - X, Y + X, 2dT, 2Z) of an extended point.
IFMA_FN void f4_to_cached(f4* r, const f4* p, const f4* c1_1_2d_2) {
  f4 a, b, l, m;
  F4_PERMUTE(&a, p, F4_LANES(1, 1, 3, 2));
  F4_PERMUTE(&b, p, F4_LANES(0, 0, 0, 0));
  F4_ZERO_LANES(&b, F4_BLEND(0, 0, 1, 1));
  f4_sub(&l, &a, &b);
  f4_add(&m, &a, &b);
  f4_carry(&m);
  F4_BLENDV(&l, &l, &m, F4_BLEND(0, 1, 1, 1));
  f4_mul(r, &l, c1_1_2d_2);
}

#endif
