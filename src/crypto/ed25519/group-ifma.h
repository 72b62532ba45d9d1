// The multiplications four ways at once: the four coordinates of a point
// sit in the four 64-bit lanes of one vector per 51-bit limb, and a point
// sum or doubling is two lane-wise products, done with the 52-bit
// multiply-add of AVX-512 IFMA, through the formulas of group-lanes.h.
// Nothing here branches on or indexes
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

IFMA_FN void f4_sq(f4* r, const f4* a) { f4_mul(r, a, a); }

IFMA_FN void f4_add(f4* r, const f4* a, const f4* b) {
  for (int k = 0; k < 5; ++k) r->l[k] = _mm256_add_epi64(a->l[k], b->l[k]);
}

IFMA_FN void f4_add_for_mul(f4* r, const f4* a, const f4* b) {
  f4_add(r, a, b);
  f4_carry(r);
}

// a + 16p - b, for b up to four carried values, carried.
IFMA_FN void f4_sub(f4* r, const f4* a, const f4* b) {
  const __m256i b0 = _mm256_set1_epi64x(16 * ((INT64_C(1) << 51) - 19));
  const __m256i bk = _mm256_set1_epi64x(16 * ((INT64_C(1) << 51) - 1));
  for (int k = 0; k < 5; ++k) r->l[k] = _mm256_sub_epi64(_mm256_add_epi64(a->l[k], k ? bk : b0), b->l[k]);
  f4_carry(r);
}

IFMA_FN void f4_sub_for_mul(f4* r, const f4* a, const f4* b) { f4_sub(r, a, b); }

#define F4_PERMUTE(r, a, imm)                                                              \
  do {                                                                                     \
    for (int k_ = 0; k_ < 5; ++k_) (r)->l[k_] = _mm256_permute4x64_epi64((a)->l[k_], imm); \
  } while (0)

#define F4_BLENDV(r, a, b, imm)                                                                  \
  do {                                                                                           \
    for (int k_ = 0; k_ < 5; ++k_) (r)->l[k_] = _mm256_blend_epi32((a)->l[k_], (b)->l[k_], imm); \
  } while (0)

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

#define LANES_T f4
#define LANES_N 5
#define LANES(name) f4_##name
#define LANES_FN IFMA_FN
#define LANES_OUTLINE IFMA_OUTLINE
#include "crypto/ed25519/group-lanes.h"
#undef LANES_T
#undef LANES_N
#undef LANES
#undef LANES_FN
#undef LANES_OUTLINE

#endif
