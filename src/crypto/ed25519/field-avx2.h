// Four elements modulo p = 2^255 - 19 at once over AVX2, element j in
// 64-bit lane j: ten unsigned limbs of alternating 26 and 25 bits (limb i
// weighs 2^ceil(25.5 i)), two to a lane between products (fe4), one to a
// lane inside them (fe4w), multiplied with the 32-bit lane products of
// vpmuludq. Nothing here branches on or indexes by limb values.
//
// Limbs out of fe4_mul, fe4_sq and fe4_carry ("carried") are below
// 2^26 + 2^18 (odd ones 2^25 + 2^18); the products take limbs below three
// times their radix plus 2^18, which covers the sum of two carried values
// and fe4_sub_for_mul, and keeps every 19 g below 2^32 and every sum of
// products below 2^64.
#pragma once

#include "crypto/ed25519/group64.h"

#ifdef ED25519_MULX
#include <immintrin.h>

#define FE4_TARGET __attribute__((target("avx2")))
#define FE4_FN static inline __attribute__((always_inline)) FE4_TARGET

// A value as the products see it: one vector per limb.
typedef struct {
  __m256i l[10];
} fe4w;

// Between products, two limbs per vector: limb 2i in the low and limb
// 2i + 1 in the high 32 bits of each lane of vector i, which halves the
// lane moves, sums and carries. vpmuludq reads the low halves as they are.
typedef struct {
  __m256i l[5];
} fe4;

// Odd limbs sit half a bit below their nominal weight, so products of two
// odd limbs count twice; terms past limb 9 wrap around times 19.
#define FE4_UNROLL _Pragma("GCC unroll 10")
#define FE4_MUL32 _mm256_mul_epu32
#define FE4_ADD _mm256_add_epi64

// 19 x as 16 x + 2 x + x, for x past vpmuludq's 32 bits.
FE4_FN __m256i fe4_times19(__m256i x) { return FE4_ADD(FE4_ADD(_mm256_slli_epi64(x, 4), _mm256_slli_epi64(x, 1)), x); }

// Two interleaved carry chains (0..5 and 4..9, 0) keep the path short; h1
// and h5 take the last small carries.
FE4_FN void fe4_carry_wide(__m256i h[10]) {
  const __m256i m26 = _mm256_set1_epi64x((1 << 26) - 1), m25 = _mm256_set1_epi64x((1 << 25) - 1);
#define FE4_CARRY(i, bits, m)                         \
  do {                                                \
    const __m256i c_ = _mm256_srli_epi64(h[i], bits); \
    h[(i) + 1] = FE4_ADD(h[(i) + 1], c_);             \
    h[i] = _mm256_and_si256(h[i], m);                 \
  } while (0)
  FE4_CARRY(0, 26, m26);
  FE4_CARRY(4, 26, m26);
  FE4_CARRY(1, 25, m25);
  FE4_CARRY(5, 25, m25);
  FE4_CARRY(2, 26, m26);
  FE4_CARRY(6, 26, m26);
  FE4_CARRY(3, 25, m25);
  FE4_CARRY(7, 25, m25);
  FE4_CARRY(4, 26, m26);
  FE4_CARRY(8, 26, m26);
  {
    // The top carry reaches 2^38, past vpmuludq's 32 bits: 19 c = 16 c + 2 c + c.
    const __m256i c = _mm256_srli_epi64(h[9], 25);
    h[9] = _mm256_and_si256(h[9], m25);
    h[0] = FE4_ADD(h[0], fe4_times19(c));
  }
  FE4_CARRY(0, 26, m26);
#undef FE4_CARRY
}

// The carried limbs into pairs.
FE4_FN void fe4_pack(fe4* r, const __m256i h[10]) {
  FE4_UNROLL for (int k = 0; k < 5; ++k) r->l[k] = _mm256_or_si256(h[2 * k], _mm256_slli_epi64(h[2 * k + 1], 32));
}

// The odd limbs down to the low halves; the even ones keep the odd in
// their high halves, which vpmuludq does not read.
FE4_FN void fe4_unpack(fe4w* w, const fe4* f) {
  FE4_UNROLL for (int k = 0; k < 5; ++k) {
    w->l[2 * k] = f->l[k];
    w->l[2 * k + 1] = _mm256_srli_epi64(f->l[k], 32);
  }
}

// Row by row over f's limbs into ten accumulators, which with f_i and 2 f_i
// fit the sixteen registers; g and 19 g are read from memory.
FE4_FN void fe4_mul(fe4* r, const fe4* fp, const fe4* gp) {
  fe4w fw, gw;
  const fe4w *f = &fw, *g = &gw;
  fe4_unpack(&fw, fp);
  fe4_unpack(&gw, gp);
  const __m256i n19 = _mm256_set1_epi64x(19);
  __m256i g19[10], h[10];
  FE4_UNROLL for (int k = 1; k < 10; ++k) g19[k] = FE4_MUL32(g->l[k], n19);
  g19[0] = g->l[0];
  FE4_UNROLL for (int i = 0; i < 10; ++i) {
    const __m256i fi = f->l[i], fi2 = i & 1 ? FE4_ADD(fi, fi) : fi;
    FE4_UNROLL for (int j = 0; j < 10; ++j) {
      const int k = i + j < 10 ? i + j : i + j - 10;
      const __m256i p = FE4_MUL32(j & 1 ? fi2 : fi, i + j < 10 ? g->l[j] : g19[j]);
      h[k] = i ? FE4_ADD(h[k], p) : p;
    }
    // Left alone, the compiler reassociates the sums into trees of all 100
    // products at once, and spills them.
    FE4_UNROLL for (int k = 0; k < 10; ++k) __asm__("" : "+x"(h[k]));
  }
  fe4_carry_wide(h);
  fe4_pack(r, h);
}

// The symmetric products once, doubled, row by row as fe4_mul.
FE4_FN void fe4_sq(fe4* r, const fe4* fp) {
  fe4w fw;
  const fe4w* f = &fw;
  fe4_unpack(&fw, fp);
  const __m256i n19 = _mm256_set1_epi64x(19);
  __m256i f19[10], h[10];
  FE4_UNROLL for (int k = 0; k < 10; ++k) {
    f19[k] = FE4_MUL32(f->l[k], n19);
    h[k] = _mm256_setzero_si256();
  }
  FE4_UNROLL for (int i = 0; i < 10; ++i) {
    // f_i f_j for j >= i: twice off the diagonal, twice more when both are
    // odd, times 19 past limb 9.
    const __m256i fi = f->l[i], fi2 = FE4_ADD(fi, fi), fi4 = FE4_ADD(fi2, fi2);
    FE4_UNROLL for (int j = i; j < 10; ++j) {
      const int odd = (i & 1) && (j & 1);
      const __m256i a = i == j ? (odd ? fi2 : fi) : (odd ? fi4 : fi2);
      const int k = i + j < 10 ? i + j : i + j - 10;
      h[k] = FE4_ADD(h[k], FE4_MUL32(a, i + j < 10 ? f->l[j] : f19[j]));
    }
    FE4_UNROLL for (int k = 0; k < 10; ++k) __asm__("" : "+x"(h[k]));
  }
  fe4_carry_wide(h);
  fe4_pack(r, h);
}

// One round, every limb at once (a chain through the limbs would be the
// longest path of each point operation). From limbs below 2^32 it leaves
// them below the radix plus 19 * 2^7.
FE4_FN void fe4_carry(fe4* r) {
  const __m256i shift = _mm256_set1_epi64x(INT64_C(25) << 32 | 26);
  const __m256i mask = _mm256_set1_epi64x(((INT64_C(1) << 25) - 1) << 32 | ((1 << 26) - 1));
  __m256i c[5];
  FE4_UNROLL for (int k = 0; k < 5; ++k) {
    c[k] = _mm256_srlv_epi32(r->l[k], shift);
    r->l[k] = FE4_ADD(_mm256_and_si256(r->l[k], mask), _mm256_slli_epi64(c[k], 32));
  }
  FE4_UNROLL for (int k = 1; k < 5; ++k) r->l[k] = FE4_ADD(r->l[k], _mm256_srli_epi64(c[k - 1], 32));
  r->l[0] = FE4_ADD(r->l[0], fe4_times19(_mm256_srli_epi64(c[4], 32)));
}

FE4_FN void fe4_add(fe4* r, const fe4* a, const fe4* b) {
  FE4_UNROLL for (int k = 0; k < 5; ++k) r->l[k] = FE4_ADD(a->l[k], b->l[k]);
}

// Sums of two carried values are within the products' bounds as they are.
FE4_FN void fe4_add_for_mul(fe4* r, const fe4* a, const fe4* b) { fe4_add(r, a, b); }

// a + m p - b, limb by limb, uncarried: b must stay below m p's limbs.
FE4_FN void fe4_sub_multiple(fe4* r, const fe4* a, const fe4* b, int64_t m) {
  const __m256i p0 = _mm256_set1_epi64x(m * ((INT64_C(1) << 25) - 1) << 32 | m * ((INT64_C(1) << 26) - 19));
  const __m256i pk = _mm256_set1_epi64x(m * ((INT64_C(1) << 25) - 1) << 32 | m * ((INT64_C(1) << 26) - 1));
  FE4_UNROLL for (int k = 0; k < 5; ++k) r->l[k] = _mm256_sub_epi32(_mm256_add_epi32(a->l[k], k ? pk : p0), b->l[k]);
}

// a + 16p - b, for b up to four carried values, carried.
FE4_FN void fe4_sub(fe4* r, const fe4* a, const fe4* b) {
  fe4_sub_multiple(r, a, b, 16);
  fe4_carry(r);
}

// a + 2p - b for b carried, left uncarried: its limbs stay below three
// times their radix plus 2^18, within the products' bounds.
FE4_FN void fe4_sub_for_mul(fe4* r, const fe4* a, const fe4* b) { fe4_sub_multiple(r, a, b, 2); }

// Limb pairs 2k, 2k + 1 make up 51-bit limb k; limbs below 2^58.
FE4_FN void fe4_load(fe4* r, const fe a, const fe b, const fe c, const fe d) {
  const __m256i m26 = _mm256_set1_epi64x((1 << 26) - 1);
  FE4_UNROLL for (int k = 0; k < 5; ++k) {
    const __m256i v = _mm256_set_epi64x((long long)d[k], (long long)c[k], (long long)b[k], (long long)a[k]);
    r->l[k] = _mm256_or_si256(_mm256_and_si256(v, m26), _mm256_slli_epi64(_mm256_srli_epi64(v, 26), 32));
  }
  fe4_carry(r);
}

// Lanes 0..3 into a, b, c, d (d may be null), as tight 51-bit limbs.
FE4_FN void fe4_store(fe a, fe b, fe c, fe d, const fe4* f) {
  const __m256i low = _mm256_set1_epi64x(0xffffffff);
  uint64_t* e[4] = {a, b, c, d};
  uint64_t v[5][4];
  FE4_UNROLL for (int k = 0; k < 5; ++k) _mm256_storeu_si256(
      (__m256i*)v[k], FE4_ADD(_mm256_and_si256(f->l[k], low), _mm256_slli_epi64(_mm256_srli_epi64(f->l[k], 32), 26)));
  for (int j = 0; j < 4; ++j)
    if (e[j]) field_carry(e[j], v[0][j], v[1][j], v[2][j], v[3][j], v[4][j]);
}

#endif
