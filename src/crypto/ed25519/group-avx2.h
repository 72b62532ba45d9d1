// The point formulas of group-lanes.h over the AVX2 field of field-avx2.h,
// for processors without AVX-512 IFMA, where that runs faster than the
// serial mulx code (crypto-ops-mult.c measures which does).
#pragma once

#include "crypto/ed25519/field-avx2.h"

#ifdef ED25519_MULX
#define ED25519_AVX2_LANES 1

#define FE4_OUTLINE static __attribute__((noinline, unused)) FE4_TARGET

#define LANES_OWN_DBL 1
#define LANES_T fe4
#define LANES_N 5
#define LANES(name) fe4_##name
#define LANES_FN FE4_FN
#define LANES_OUTLINE FE4_OUTLINE
#include "crypto/ed25519/group-lanes.h"
#undef LANES_T
#undef LANES_N
#undef LANES
#undef LANES_FN
#undef LANES_OUTLINE
#undef LANES_OWN_DBL

#define LANES_PERM5(r, a, imm) \
  FE4_UNROLL for (int k_ = 0; k_ < 5; ++k_)(r)->l[k_] = _mm256_permute4x64_epi64((a)->l[k_], imm)
#define LANES_BLEND5(r, a, b, imm) \
  FE4_UNROLL for (int k_ = 0; k_ < 5; ++k_)(r)->l[k_] = _mm256_blend_epi32((a)->l[k_], (b)->l[k_], imm)

// 2p as in group-lanes.h, with the four terms (E, G, F, H) out of a single
// subtraction: each lane move costs five instructions here.
FE4_OUTLINE void fe4_dbl(fe4* r, const fe4* p) {
  fe4 a, b, s, q, k1, k2, y, x2, w, u, v, zero;
  FE4_UNROLL for (int k = 0; k < 5; ++k) zero.l[k] = _mm256_setzero_si256();
  LANES_PERM5(&a, p, F4_LANES(0, 1, 2, 0));  // X Y Z X
  LANES_PERM5(&b, p, F4_LANES(1, 1, 1, 1));
  LANES_BLEND5(&b, &b, &zero, F4_BLEND(1, 1, 1, 0));  // - - - Y
  fe4_add(&s, &a, &b);
  fe4_sq(&q, &s);  // A B Z^2 S
  LANES_PERM5(&k1, &q, F4_LANES(3, 1, 1, 3));
  LANES_BLEND5(&k1, &k1, &zero, F4_BLEND(0, 0, 0, 1));  // S B B -
  LANES_PERM5(&y, &q, F4_LANES(1, 1, 2, 1));
  LANES_BLEND5(&y, &y, &zero, F4_BLEND(0, 1, 0, 0));   // B - Z^2 B
  LANES_BLEND5(&x2, &zero, &y, F4_BLEND(0, 0, 1, 0));  // - - Z^2 -
  LANES_PERM5(&k2, &q, F4_LANES(0, 0, 0, 0));
  fe4_add(&k2, &k2, &y);
  fe4_add(&k2, &k2, &x2);                     // A+B A A+2Z^2 A+B
  fe4_sub(&w, &k1, &k2);                      // E G F H
  LANES_PERM5(&u, &w, F4_LANES(0, 1, 2, 0));  // E G F E
  LANES_PERM5(&v, &w, F4_LANES(2, 3, 1, 3));  // F H G H
  fe4_mul(r, &u, &v);
}
#undef LANES_PERM5
#undef LANES_BLEND5
#endif
