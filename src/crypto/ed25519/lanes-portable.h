// Plain C over four 64-bit lanes for the vector type and the intrinsics of
// group-ifma.h, so that the four-lane code also builds and runs where the
// processor has no AVX-512 IFMA (the tests build it this way). Each stands
// for the instruction of the same name, lane 0 first; the 52-bit
// multiply-adds are exact. The names are macros, so they take over from
// <immintrin.h> where a unit includes it as well.
#pragma once

#include <stdint.h>
#include <string.h>

typedef struct {
  uint64_t v[4];
} lanes4;

#define LANES4_FN static inline

LANES4_FN lanes4 lanes4_setzero(void) {
  lanes4 r = {{0, 0, 0, 0}};
  return r;
}

LANES4_FN lanes4 lanes4_set1(long long a) {
  lanes4 r = {{(uint64_t)a, (uint64_t)a, (uint64_t)a, (uint64_t)a}};
  return r;
}

// Highest lane first, as _mm256_set_epi64x.
LANES4_FN lanes4 lanes4_set(long long l3, long long l2, long long l1, long long l0) {
  lanes4 r = {{(uint64_t)l0, (uint64_t)l1, (uint64_t)l2, (uint64_t)l3}};
  return r;
}

LANES4_FN void lanes4_storeu(void* p, lanes4 a) { memcpy(p, a.v, sizeof a.v); }

#define LANES4_BINARY(name, expr)             \
  LANES4_FN lanes4 name(lanes4 a, lanes4 b) { \
    lanes4 r;                                 \
    for (int i = 0; i < 4; ++i) {             \
      const uint64_t x = a.v[i], y = b.v[i];  \
      r.v[i] = (expr);                        \
    }                                         \
    return r;                                 \
  }
LANES4_BINARY(lanes4_add, x + y)
LANES4_BINARY(lanes4_sub, x - y)
LANES4_BINARY(lanes4_and, x& y)
LANES4_BINARY(lanes4_or, x | y)
LANES4_BINARY(lanes4_andnot, ~x& y)
#undef LANES4_BINARY

// A count above 63 clears the lane, as the instructions do.
LANES4_FN lanes4 lanes4_slli(lanes4 a, int n) {
  for (int i = 0; i < 4; ++i) a.v[i] = n > 63 ? 0 : a.v[i] << n;
  return a;
}

LANES4_FN lanes4 lanes4_srli(lanes4 a, int n) {
  for (int i = 0; i < 4; ++i) a.v[i] = n > 63 ? 0 : a.v[i] >> n;
  return a;
}

// Each adds to its accumulator the low or the high 52 bits of the 104-bit
// product of the low 52 bits of b and c.
LANES4_FN lanes4 lanes4_madd52lo(lanes4 a, lanes4 b, lanes4 c) {
  const uint64_t m = (UINT64_C(1) << 52) - 1;
  for (int i = 0; i < 4; ++i) a.v[i] += (uint64_t)((unsigned __int128)(b.v[i] & m) * (c.v[i] & m)) & m;
  return a;
}

LANES4_FN lanes4 lanes4_madd52hi(lanes4 a, lanes4 b, lanes4 c) {
  const uint64_t m = (UINT64_C(1) << 52) - 1;
  for (int i = 0; i < 4; ++i) a.v[i] += (uint64_t)(((unsigned __int128)(b.v[i] & m) * (c.v[i] & m)) >> 52);
  return a;
}

// Lane i of the result is lane (imm >> 2i) & 3 of a.
LANES4_FN lanes4 lanes4_permute(lanes4 a, int imm) {
  lanes4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[(imm >> (2 * i)) & 3];
  return r;
}

// 32-bit element j comes from b where bit j of imm is set.
LANES4_FN lanes4 lanes4_blend32(lanes4 a, lanes4 b, int imm) {
  lanes4 r;
  for (int i = 0; i < 4; ++i) {
    const uint64_t lo = (imm >> (2 * i)) & 1 ? UINT64_C(0xffffffff) : 0;
    const uint64_t hi = (imm >> (2 * i + 1)) & 1 ? UINT64_C(0xffffffff00000000) : 0;
    r.v[i] = (a.v[i] & ~(lo | hi)) | (b.v[i] & (lo | hi));
  }
  return r;
}

#define __m256i lanes4
#define _mm256_setzero_si256 lanes4_setzero
#define _mm256_set1_epi64x lanes4_set1
#define _mm256_set_epi64x lanes4_set
#define _mm256_storeu_si256 lanes4_storeu
#define _mm256_add_epi64 lanes4_add
#define _mm256_sub_epi64 lanes4_sub
#define _mm256_and_si256 lanes4_and
#define _mm256_or_si256 lanes4_or
#define _mm256_andnot_si256 lanes4_andnot
#define _mm256_slli_epi64 lanes4_slli
#define _mm256_srli_epi64 lanes4_srli
#define _mm256_madd52lo_epu64 lanes4_madd52lo
#define _mm256_madd52hi_epu64 lanes4_madd52hi
#define _mm256_permute4x64_epi64 lanes4_permute
#define _mm256_blend_epi32 lanes4_blend32
