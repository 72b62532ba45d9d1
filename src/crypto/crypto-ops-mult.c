// Scalar multiplications: constant-time fixed-base and variable-base, and
// the variable-time sliding-window sums of several multiples.
#include <stdlib.h>
#include <string.h>

#include "crypto/ed25519/group-ifma.h"
#ifndef ED25519_IFMA_PORTABLE
// The tests' build over plain C lanes stands in for the AVX2 intrinsics.
#include "crypto/ed25519/group-avx2.h"
#endif

// 1 when b == c, from the borrow of (b ^ c) - 1.
static unsigned int ct_equal(unsigned char b, unsigned char c) {
  uint32_t x = (uint32_t)(b ^ c);
  x -= 1;
  return x >> 31;
}

static unsigned int ct_negative(signed char b) { return (unsigned int)((uint64_t)(int64_t)b >> 63); }

static unsigned char ct_abs(signed char b) {
  const unsigned int neg = ct_negative(b);
  return (unsigned char)(b - (int)((-(int)neg) & b) * 2);
}

// Signed radix-16 digits: e[0..62] in -8..7, e[63] in 0..8 for a < 2^255.
static void radix16(signed char e[64], const unsigned char* a) {
  signed char carry = 0;
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = (signed char)(a[i] & 15);
    e[2 * i + 1] = (signed char)((a[i] >> 4) & 15);
  }
  for (int i = 0; i < 63; ++i) {
    e[i] = (signed char)(e[i] + carry);
    carry = (signed char)((e[i] + 8) >> 4);
    e[i] = (signed char)(e[i] - carry * 16);
  }
  e[63] = (signed char)(e[63] + carry);
}

// Constant-time table lookup: out receives entry index - 1 of the count
// entries of size bytes (zeros when index is 0), every entry read in full.
// It moves whole 16-byte lanes; the point forms are arrays of limbs, so the
// bytes are all there is to copy.
#if defined(__GNUC__)
typedef uint64_t select_lane __attribute__((vector_size(16)));
#else
typedef uint64_t select_lane;
#endif
#define SELECT_MAX_LANES (sizeof(ge_cached) / sizeof(select_lane))

FIELD_INLINE void ct_select(void* out, const void* table, size_t size, int count, unsigned char index) {
  select_lane acc[SELECT_MAX_LANES];
  const size_t lanes = size / sizeof(select_lane);
  const size_t tail = size % sizeof(select_lane);
  uint64_t acc_tail = 0;
  memset(acc, 0, sizeof acc);
  for (int j = 0; j < count; ++j) {
    const unsigned char* e = (const unsigned char*)table + (size_t)j * size;
    const uint64_t m = -(uint64_t)ct_equal(index, (unsigned char)(j + 1));
    for (size_t k = 0; k < lanes; ++k) {
      select_lane v;
      memcpy(&v, e + k * sizeof(select_lane), sizeof v);
      acc[k] |= v & m;
    }
    if (tail) {
      uint64_t v;
      memcpy(&v, e + lanes * sizeof(select_lane), sizeof v);
      acc_tail |= v & m;
    }
  }
  memcpy(out, acc, lanes * sizeof(select_lane));
  if (tail) memcpy((unsigned char*)out + lanes * sizeof(select_lane), &acc_tail, tail);
}

// Entry b (-8..8) of a row of multiples 1..8 of a point, touching every entry.
FIELD_INLINE void select_base(ge_precomp* t, const ge_precomp row[8], signed char b) {
  ge_precomp minust;
  const unsigned int bneg = ct_negative(b);
  const unsigned char babs = ct_abs(b);
  const unsigned int zero = ct_equal(babs, 0);

  ct_select(t, row, sizeof(ge_precomp), 8, babs);
  t->yplusx[0] |= zero;  // the identity (1, 1, 0)
  t->yminusx[0] |= zero;
  field_copy(minust.yplusx, t->yminusx);
  field_copy(minust.yminusx, t->yplusx);
  field_neg(minust.xy2d, t->xy2d);
  field_cmov(t->yplusx, minust.yplusx, bneg);
  field_cmov(t->yminusx, minust.yminusx, bneg);
  field_cmov(t->xy2d, minust.xy2d, bneg);
}

#ifdef ED25519_MULX
// Entry b (-16..16) of a row of multiples 1..16 of a point, touching every entry.
// Whole 32-byte lanes of the three coordinates; where the processor has only
// 16-byte registers the compiler splits them.
#if defined(__GNUC__)
typedef uint64_t select_lane32 __attribute__((vector_size(32)));
#define SELECT32_LANES (sizeof(ge64_precomp) / sizeof(select_lane32))
_Static_assert(sizeof(ge64_precomp) % sizeof(select_lane32) == 0, "whole lanes");
#endif

FIELD_INLINE void select_base64(ge64_precomp* t, const ge64_precomp row[16], signed char b) {
  ge64_precomp minust;
  const fe64 zero = {0, 0, 0, 0};
  const unsigned int bneg = ct_negative(b);
  const unsigned char babs = ct_abs(b);
  const unsigned int iszero = ct_equal(babs, 0);

#if defined(__GNUC__)
  select_lane32 acc[SELECT32_LANES];
  memset(acc, 0, sizeof acc);
  for (int j = 0; j < 16; ++j) {
    const uint64_t m = -(uint64_t)ct_equal(babs, (unsigned char)(j + 1));
    for (size_t k = 0; k < SELECT32_LANES; ++k) {
      select_lane32 v;
      memcpy(&v, (const unsigned char*)&row[j] + k * sizeof v, sizeof v);
      acc[k] |= v & m;
    }
  }
  memcpy(t, acc, sizeof acc);
#else
  ct_select(t, row, sizeof(ge64_precomp), 16, babs);
#endif
  t->yplusx[0] |= iszero;
  t->yminusx[0] |= iszero;
  f64_copy(minust.yplusx, t->yminusx);
  f64_copy(minust.yminusx, t->yplusx);
  f64_sub(minust.xy2d, zero, t->xy2d);
  f64_cmov(t->yplusx, minust.yplusx, bneg);
  f64_cmov(t->yminusx, minust.yminusx, bneg);
  f64_cmov(t->xy2d, minust.xy2d, bneg);
}

FIELD_INLINE void p2_from64(ge_p2* r, const ge64_p2* p) {
  f64_to_fe(r->X, p->X);
  f64_to_fe(r->Y, p->Y);
  f64_to_fe(r->Z, p->Z);
}

FIELD_INLINE void p3_from64(ge_p3* r, const ge64_p3* p) {
  f64_to_fe(r->X, p->X);
  f64_to_fe(r->Y, p->Y);
  f64_to_fe(r->Z, p->Z);
  f64_to_fe(r->T, p->T);
}

// a mod 2L for a below 2^255 (so below 8L): 4L, then 2L, taken off where
// they fit, without branches. aB stays the same, as B has order L, and
// the result is below 2^254, which keeps the top radix-32 digit in its row.
static void reduce_below_2l(uint64_t k[4], const unsigned char* a) {
  static const uint64_t m[2][4] = {
      {UINT64_C(0x60498c6973d74fb4), UINT64_C(0x537be77a8bde7359), 0, UINT64_C(0x4000000000000000)},
      {UINT64_C(0xb024c634b9eba7da), UINT64_C(0x29bdf3bd45ef39ac), 0, UINT64_C(0x2000000000000000)}};
  for (int j = 0; j < 4; ++j) k[j] = field_load8(a + 8 * j);
  for (int r = 0; r < 2; ++r) {
    uint64_t d[4], borrow = 0;
    for (int j = 0; j < 4; ++j) {
      const field_wide diff = (field_wide)k[j] - m[r][j] - borrow;
      d[j] = (uint64_t)diff;
      borrow = (uint64_t)(diff >> 64) & 1;
    }
    const uint64_t keep = -borrow;  // k < m: k stays
    for (int j = 0; j < 4; ++j) k[j] = (k[j] & keep) | (d[j] & ~keep);
  }
}

// Signed radix-32 digits of k below 2^254: e[0..49] in -16..15, e[50] in 0..16.
static void radix32(signed char e[51], const uint64_t k[4]) {
  signed char carry = 0;
  for (int i = 0; i < 51; ++i) {
    const int bit = 5 * i, w = bit >> 6, sh = bit & 63;
    uint64_t v = k[w] >> sh;
    if (sh > 59) v |= k[w + 1] << (64 - sh);
    e[i] = (signed char)(v & 31);
  }
  for (int i = 0; i < 50; ++i) {
    e[i] = (signed char)(e[i] + carry);
    carry = (signed char)((e[i] + 16) >> 5);
    e[i] = (signed char)(e[i] - carry * 32);
  }
  e[50] = (signed char)(e[50] + carry);
}

#ifdef ED25519_IFMA
// ZELD_ED25519_NO_IFMA (or NO_AVX2, as a processor without AVX2 has no AVX-512)
// keeps the serial code, so that the tests can run both. The tests' build over
// plain C lanes needs no AVX-512 at all.
static int ifma_enabled(void) {
  static int state;  // 0 not yet known, 1 off, 2 on
  int s = __atomic_load_n(&state, __ATOMIC_RELAXED);
  if (!s) {
    __builtin_cpu_init();
#ifdef ED25519_IFMA_PORTABLE
    const int cpu = 1;
#else
    const int cpu =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma") && __builtin_cpu_supports("avx512vl");
#endif
    s = f64_enabled() && cpu && !getenv("ZELD_ED25519_NO_IFMA") && !getenv("ZELD_ED25519_NO_AVX2") ? 2 : 1;
    __atomic_store_n(&state, s, __ATOMIC_RELAXED);
  }
  return s == 2;
}

// The same rows and lookups, the sums four lanes wide (group-ifma.h).
#define LANES_T f4
#define LANES(name) f4_##name
#define LANES_TARGET IFMA_TARGET
#include "crypto/ed25519/base-lanes.h"
#undef LANES_T
#undef LANES
#undef LANES_TARGET
#endif

#ifdef ED25519_AVX2_LANES
// The same over AVX2 (group-avx2.h).
#define LANES_T fe4
#define LANES(name) fe4_##name
#define LANES_TARGET FE4_TARGET
#include "crypto/ed25519/base-lanes.h"
#undef LANES_T
#undef LANES
#undef LANES_TARGET
#endif

// One row of ge64_base_rows32 per digit, no doublings.
FIELD_INLINE void scalarmult_base64_rows(ge_p3* h, const unsigned char* a) {
  uint64_t k[4];
  signed char e[51];
  ge64_p3 u;
  ge64_p1p1 r;
  ge64_precomp t;

  reduce_below_2l(k, a);
  radix32(e, k);
  memset(&u, 0, sizeof u);
  u.Y[0] = u.Z[0] = 1;
  for (int i = 0; i < 51; ++i) {
    select_base64(&t, ge64_base_rows32[i], e[i]);
    group64_madd(&r, &u, &t);
    group64_p1p1_to_p3(&u, &r);
  }
  p3_from64(h, &u);
}

// The lookups are a tenth of the time; with 32-byte registers they take
// half the instructions.
__attribute__((target("avx2"))) static void scalarmult_base64_avx2(ge_p3* h, const unsigned char* a) {
  scalarmult_base64_rows(h, a);
}

static void scalarmult_base64_sse(ge_p3* h, const unsigned char* a) { scalarmult_base64_rows(h, a); }

#ifdef ED25519_AVX2_LANES
#include <stdio.h>
#include <time.h>

static double seconds_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

// Fixed public scalars and a point for timing the forms.
struct lanes_trial {
  unsigned char a[32], b[32];
  ge_p3 A;
};

static void lanes_trial_scalars(struct lanes_trial* t) {
  for (int j = 0; j < 32; ++j) {
    t->a[j] = (unsigned char)(37 * j + 11);
    t->b[j] = (unsigned char)(53 * j + 7);
  }
  t->a[31] &= 15;
  t->b[31] &= 15;
}

// 1 when the second form takes less time than the first: the best of many
// alternating single calls, which a loaded machine disturbs least (a few
// milliseconds in all).
static int second_form_faster(const struct lanes_trial* t, void (*first)(const struct lanes_trial*),
                              void (*second)(const struct lanes_trial*)) {
  double best[2] = {1e9, 1e9};
  for (int round = 0; round < 64; ++round)
    for (int form = 0; form < 2; ++form) {
      const double t0 = seconds_now();
      (form ? second : first)(t);
      const double dt = seconds_now() - t0;
      if (dt < best[form]) best[form] = dt;
    }
  return best[1] < best[0];
}

// ZELD_ED25519_AVX2_LANES: 1 on, 0 off, -1 unset. Any other value is refused
// with one line at the first use, and the timing chooses: a mistyped value
// must not run a mode nobody asked for.
static int forced_lanes(void) {
  const char* force = getenv("ZELD_ED25519_AVX2_LANES");
  if (!force) return -1;
  if (!strcmp(force, "0")) return 0;
  if (!strcmp(force, "1")) return 1;
  static int told;
  if (!__atomic_exchange_n(&told, 1, __ATOMIC_RELAXED))
    fprintf(stderr, "ZELD_ED25519_AVX2_LANES=\"%.32s\" ignored: it takes 0 or 1\n", force);
  return -1;
}

// Whether an AVX2 lanes form runs in place of the serial mulx code: where
// it is faster on this processor, which the instruction set alone does not
// tell (on some the mulx products win). Timed once per form, on first use.
// ZELD_ED25519_AVX2_LANES sets it, so that the tests can run both;
// NO_AVX2 turns it off.
static int avx2_lanes_enabled(int* state, int (*lanes_faster)(void)) {
  int s = __atomic_load_n(state, __ATOMIC_RELAXED);  // 0 not yet known, 1 off, 2 on
  if (!s) {
    const int force = forced_lanes();
    __builtin_cpu_init();
    if (!f64_enabled() || !__builtin_cpu_supports("avx2") || getenv("ZELD_ED25519_NO_AVX2")) {
      s = 1;
    } else if (force >= 0) {
      s = force ? 2 : 1;
    } else {
      s = lanes_faster() ? 2 : 1;
    }
    __atomic_store_n(state, s, __ATOMIC_RELAXED);
  }
  return s == 2;
}

static void time_base_serial(const struct lanes_trial* t) {
  ge_p3 h;
  scalarmult_base64_avx2(&h, t->a);
}

static void time_base_lanes(const struct lanes_trial* t) {
  ge_p3 h;
  fe4_scalarmult_base(&h, t->a);
}

static int base_lanes_faster(void) {
  struct lanes_trial t;
  lanes_trial_scalars(&t);
  return second_form_faster(&t, time_base_serial, time_base_lanes);
}
#endif

// ZELD_ED25519_NO_AVX2 keeps the 16-byte lookups, so that the tests can run both.
static void scalarmult_base64(ge_p3* h, const unsigned char* a) {
#ifdef ED25519_IFMA
  if (ifma_enabled()) {
    f4_scalarmult_base(h, a);
    return;
  }
#endif
#ifdef ED25519_AVX2_LANES
  static int lanes_state;
  if (avx2_lanes_enabled(&lanes_state, base_lanes_faster)) {
    fe4_scalarmult_base(h, a);
    return;
  }
#endif
  static int state;  // 0 not yet known, 1 off, 2 on
  int s = __atomic_load_n(&state, __ATOMIC_RELAXED);
  if (!s) {
    __builtin_cpu_init();
    s = __builtin_cpu_supports("avx2") && !getenv("ZELD_ED25519_NO_AVX2") ? 2 : 1;
    __atomic_store_n(&state, s, __ATOMIC_RELAXED);
  }
  if (s == 2)
    scalarmult_base64_avx2(h, a);
  else
    scalarmult_base64_sse(h, a);
}
#endif

// One table row per digit, so no doublings.
void ge_scalarmult_base(ge_p3* h, const unsigned char* a) {
  signed char e[64];
  ge_p1p1 r;
  ge_precomp t;

#ifdef ED25519_MULX
  if (f64_enabled()) {
    scalarmult_base64(h, a);
    return;
  }
#endif
  radix16(e, a);
  group_p3_0(h);
  for (int i = 0; i < 64; ++i) {
    select_base(&t, ge_base_rows[i], e[i]);
    group_madd(&r, h, &t);
    group_p1p1_to_p3(h, &r);
  }
}

FIELD_INLINE void select_cached(ge_cached* t, const ge_cached Ai[8], signed char b) {
  fe minus;
  const unsigned int bneg = ct_negative(b);
  const unsigned char babs = ct_abs(b);
  const unsigned int zero = ct_equal(babs, 0);

  ct_select(t, Ai, sizeof(ge_cached), 8, babs);
  t->YplusX[0] |= zero;  // the identity (1, 1, 1, 0)
  t->YminusX[0] |= zero;
  t->Z[0] |= zero;
  // Negating swaps Y+X with Y-X and negates 2dT.
  field_copy(minus, t->YplusX);
  field_cmov(t->YplusX, t->YminusX, bneg);
  field_cmov(t->YminusX, minus, bneg);
  field_neg(minus, t->T2d);
  field_cmov(t->T2d, minus, bneg);
}

#ifdef ED25519_MULX
FIELD_INLINE void select_cached64(ge64_cached* t, const ge64_cached Ai[8], signed char b) {
  fe64 minus;
  const fe64 zero = {0, 0, 0, 0};
  const unsigned int bneg = ct_negative(b);
  const unsigned char babs = ct_abs(b);
  const unsigned int iszero = ct_equal(babs, 0);

  ct_select(t, Ai, sizeof(ge64_cached), 8, babs);
  t->YplusX[0] |= iszero;
  t->YminusX[0] |= iszero;
  t->Z[0] |= iszero;
  f64_copy(minus, t->YplusX);
  f64_cmov(t->YplusX, t->YminusX, bneg);
  f64_cmov(t->YminusX, minus, bneg);
  f64_sub(minus, zero, t->T2d);
  f64_cmov(t->T2d, minus, bneg);
}

// The sums below in 64-bit limbs, except that the top digit starts from the
// identity without its four doublings (the digit index is public).
static void scalarmult64(ge_p2* r2, ge_p3* r3, const signed char e[64], const ge_p3* A) {
  ge64_cached Ai[8];
  ge64_cached cur;
  ge64_p1p1 t;
  ge64_p3 A64, u;
  ge64_p2 r;
  fe64 d2;

  f64_from_fe(d2, fe_d2);
  f64_from_fe(A64.X, A->X);
  f64_from_fe(A64.Y, A->Y);
  f64_from_fe(A64.Z, A->Z);
  f64_from_fe(A64.T, A->T);
  group64_p3_to_cached(&Ai[0], &A64, d2);
  for (int k = 0; k < 7; ++k) {
    group64_add(&t, &A64, &Ai[k]);
    group64_p1p1_to_p3(&u, &t);
    group64_p3_to_cached(&Ai[k + 1], &u, d2);
  }

  memset(&u, 0, sizeof u);
  u.Y[0] = u.Z[0] = 1;
  for (int i = 63; i >= 0; --i) {
    if (i < 63) {
      group64_p2_dbl(&t, r.X, r.Y, r.Z);
      group64_p1p1_to_p2(&r, &t);
      group64_p2_dbl(&t, r.X, r.Y, r.Z);
      group64_p1p1_to_p2(&r, &t);
      group64_p2_dbl(&t, r.X, r.Y, r.Z);
      group64_p1p1_to_p2(&r, &t);
      group64_p2_dbl(&t, r.X, r.Y, r.Z);
      group64_p1p1_to_p3(&u, &t);
    }
    select_cached64(&cur, Ai, e[i]);
    group64_add(&t, &u, &cur);
    if (i == 0 && r3) {
      group64_p1p1_to_p3(&u, &t);
      p3_from64(r3, &u);
      return;
    }
    group64_p1p1_to_p2(&r, &t);
  }
  p2_from64(r2, &r);
}
#endif

#ifdef ED25519_IFMA
// Entry b (-8..8) of the cached multiples 1..8, every entry read, the sign
// applied by mask, as select_cached64.
IFMA_TARGET static inline void select_f4(f4* t, const f4 Ai[8], signed char b) {
  const unsigned int bneg = ct_negative(b);
  const unsigned char babs = ct_abs(b);
  const __m256i identity[5] = {_mm256_set_epi64x(2, 0, 1, 1), _mm256_setzero_si256(), _mm256_setzero_si256(),
                               _mm256_setzero_si256(), _mm256_setzero_si256()};
  const __m256i iszero = _mm256_set1_epi64x(-(int64_t)ct_equal(babs, 0));
  f4 sw, neg, zero;
  for (int k = 0; k < 5; ++k) {
    t->l[k] = _mm256_and_si256(identity[k], iszero);
    zero.l[k] = _mm256_setzero_si256();
  }
  for (int j = 0; j < 8; ++j) {
    const __m256i m = _mm256_set1_epi64x(-(int64_t)ct_equal(babs, (unsigned char)(j + 1)));
    for (int k = 0; k < 5; ++k) t->l[k] = _mm256_or_si256(t->l[k], _mm256_and_si256(Ai[j].l[k], m));
  }
  // -q swaps the first two lanes and negates the third.
  F4_PERMUTE(&sw, t, F4_LANES(1, 0, 2, 3));
  f4_sub(&neg, &zero, &sw);
  F4_BLENDV(&sw, &sw, &neg, F4_BLEND(0, 0, 1, 0));
  const __m256i m = _mm256_set1_epi64x(-(int64_t)bneg);
  for (int k = 0; k < 5; ++k) t->l[k] = _mm256_or_si256(_mm256_andnot_si256(m, t->l[k]), _mm256_and_si256(sw.l[k], m));
}

// The radix-16 sums of scalarmult64 four lanes wide.
IFMA_TARGET static void scalarmult_ifma(ge_p2* r2, ge_p3* r3, const signed char e[64], const ge_p3* A) {
  f4 Ai[8], p, c, q;
  fe zero, one, two;

  field_0(zero);
  field_1(one);
  field_small(two, 2);
  f4_load(&c, one, one, fe_d2, two);
  f4_load(&p, A->X, A->Y, A->Z, A->T);
  f4_to_cached(&Ai[0], &p, &c);
  for (int k = 1; k < 8; ++k) {
    f4_sum(&p, &p, &Ai[0], 0);
    f4_to_cached(&Ai[k], &p, &c);
  }

  f4_load(&p, zero, one, one, zero);
  for (int i = 63; i >= 0; --i) {
    if (i < 63) {
      f4_dbl(&p, &p);
      f4_dbl(&p, &p);
      f4_dbl(&p, &p);
      f4_dbl(&p, &p);
    }
    select_f4(&q, Ai, e[i]);
    f4_sum(&p, &p, &q, 0);
  }
  f4_store_result(r2, r3, &p);
}
#endif

// Either r2 or r3 receives aA.
static void scalarmult(ge_p2* r2, ge_p3* r3, const unsigned char* a, const ge_p3* A) {
  signed char e[64];
  ge_cached Ai[8];
  ge_cached cur;
  ge_p1p1 t;
  ge_p3 u;
  ge_p2 r;

  radix16(e, a);
#ifdef ED25519_IFMA
  if (ifma_enabled()) {
    scalarmult_ifma(r2, r3, e, A);
    return;
  }
#endif
#ifdef ED25519_MULX
  if (f64_enabled()) {
    scalarmult64(r2, r3, e, A);
    return;
  }
#endif
  group_p3_to_cached(&Ai[0], A);
  for (int k = 0; k < 7; ++k) {
    group_add(&t, A, &Ai[k]);
    group_p1p1_to_p3(&u, &t);
    group_p3_to_cached(&Ai[k + 1], &u);
  }

  group_p2_0(&r);
  for (int i = 63; i >= 0; --i) {
    group_p2_dbl(&t, &r);
    group_p1p1_to_p2(&r, &t);
    group_p2_dbl(&t, &r);
    group_p1p1_to_p2(&r, &t);
    group_p2_dbl(&t, &r);
    group_p1p1_to_p2(&r, &t);
    group_p2_dbl(&t, &r);
    group_p1p1_to_p3(&u, &t);
    select_cached(&cur, Ai, e[i]);
    group_add(&t, &u, &cur);
    if (i == 0 && r3)
      group_p1p1_to_p3(r3, &t);
    else
      group_p1p1_to_p2(&r, &t);
  }
  if (r2) *r2 = r;
}

void ge_scalarmult(ge_p2* r, const unsigned char* a, const ge_p3* A) { scalarmult(r, NULL, a, A); }

void ge_scalarmult_p3(ge_p3* r, const unsigned char* a, const ge_p3* A) { scalarmult(NULL, r, a, A); }

// Sliding-window recoding: 257 digits, each 0 or odd in -bound..bound, for a
// table of the odd multiples up to bound = 2^w - 1; a carry out of bit 255
// lands in the last digit. A digit is the next w + 1 bits taken as a signed
// residue (the window is cut at bit 255, where it stays positive); the bits
// it covers are cleared and a negative digit carries past them.
static void slide(signed char* r, const unsigned char* a, int bound) {
  uint64_t k[5];
  int w = 0;
  while ((1 << w) <= bound) ++w;
  for (int j = 0; j < 4; ++j) k[j] = field_load8(a + 8 * j);
  k[4] = 0;
  memset(r, 0, 257);
  for (int i = 0; i < 256;) {
    const uint64_t rest = k[i >> 6] >> (i & 63);
    if (!rest) {
      i = (i | 63) + 1;
      continue;
    }
    i += __builtin_ctzll(rest);
    if (i >= 256) break;
    const int width = i + w <= 255 ? w + 1 : 256 - i;
    const int sh = i & 63;
    uint64_t v = k[i >> 6] >> sh;
    if (sh) v |= k[(i >> 6) + 1] << (64 - sh);
    v &= (UINT64_C(1) << width) - 1;
    // Clear the window's bits.
    k[i >> 6] &= ~(((UINT64_C(1) << width) - 1) << sh);
    if (sh + width > 64) k[(i >> 6) + 1] &= ~((UINT64_C(1) << (sh + width - 64)) - 1);
    int d = (int)v;
    if (width == w + 1 && d > bound) {
      d -= 1 << (w + 1);
      const int p = i + w + 1;
      uint64_t add = UINT64_C(1) << (p & 63);
      for (int j = p >> 6; j < 5; ++j) {
        k[j] += add;
        if (k[j] >= add) break;
        add = 1;
      }
    }
    r[i] = (signed char)d;
    i += width;
  }
  r[256] = (signed char)(k[4] & 1);
}

struct msm_term {
  signed char digits[257];
  const ge_cached* table;    // odd multiples of a point, or
  const ge_precomp* ptable;  // odd multiples of the base point
};

// The empty sum, into whichever of r2 and r3 is given.
static void set_identity(ge_p2* r2, ge_p3* r3) {
  if (r2)
    group_p2_0(r2);
  else
    group_p3_0(r3);
}

#if defined(ED25519_MULX) || defined(ED25519_IFMA)
// The signed digits of aA + bB, A's window 15 and the base point's 127;
// returns the index of the highest nonzero digit, -1 for the empty sum.
static int double_base_digits(signed char da[257], signed char db[257], const unsigned char* a,
                              const unsigned char* b) {
  int i;
  slide(da, a, 15);
  slide(db, b, 127);
  for (i = 256; i >= 0 && !da[i] && !db[i]; --i) {
  }
  return i;
}
#endif

#ifdef ED25519_IFMA
#define MSM_IFMA_TERMS 3

// msm_vartime four lanes wide, from index i down; the point tables are
// taken into lanes once.
IFMA_TARGET static void msm_ifma(ge_p2* r2, ge_p3* r3, const struct msm_term* terms, int n, int i) {
  f4 tables[MSM_IFMA_TERMS][8], p, q;
  fe zero, one, two, z2;

  field_0(zero);
  field_1(one);
  field_small(two, 2);
  for (int k = 0; k < n; ++k)
    if (terms[k].table)
      for (int j = 0; j < 8; ++j) {
        const ge_cached* c = &terms[k].table[j];
        field_add(z2, c->Z, c->Z);
        f4_load(&tables[k][j], c->YminusX, c->YplusX, c->T2d, z2);
      }

  f4_load(&p, zero, one, one, zero);
  for (; i >= 0; --i) {
    f4_dbl(&p, &p);
    for (int k = 0; k < n; ++k) {
      const int e = terms[k].digits[i];
      if (e == 0) continue;
      const f4* entry = &q;
      if (terms[k].table) {
        entry = &tables[k][(e > 0 ? e : -e) / 2];
      } else {
        const ge_precomp* b = &terms[k].ptable[(e > 0 ? e : -e) / 2];
        f4_load(&q, b->yminusx, b->yplusx, b->xy2d, two);
      }
      if (e > 0)
        f4_sum(&p, &p, entry, 0);
      else
        f4_sum(&p, &p, entry, 1);
    }
  }
  f4_store_result(r2, r3, &p);
}
#endif

// Sum of the terms' multiples; either r2 or r3 receives it. The result is
// written only at the end, so it may alias a point whose table was built.
static void msm_vartime(ge_p2* r2, ge_p3* r3, struct msm_term* terms, int n) {
  ge_p1p1 t;
  ge_p3 u;
  ge_p2 acc;
  int i;

  for (i = 256; i >= 0; --i) {
    int any = 0;
    for (int k = 0; k < n; ++k) any |= terms[k].digits[i];
    if (any) break;
  }
  if (i < 0) {
    set_identity(r2, r3);
    return;
  }
#ifdef ED25519_IFMA
  if (n <= MSM_IFMA_TERMS && ifma_enabled()) {
    msm_ifma(r2, r3, terms, n, i);
    return;
  }
#endif

  group_p2_0(&acc);
  for (; i >= 0; --i) {
    group_p2_dbl(&t, &acc);
    for (int k = 0; k < n; ++k) {
      const int e = terms[k].digits[i];
      if (e == 0) continue;
      group_p1p1_to_p3(&u, &t);
      if (terms[k].table) {
        if (e > 0)
          group_add(&t, &u, &terms[k].table[e / 2]);
        else
          group_sub(&t, &u, &terms[k].table[(-e) / 2]);
      } else {
        if (e > 0)
          group_madd(&t, &u, &terms[k].ptable[e / 2]);
        else
          group_msub(&t, &u, &terms[k].ptable[(-e) / 2]);
      }
    }
    if (i == 0 && r3)
      group_p1p1_to_p3(r3, &t);
    else
      group_p1p1_to_p2(&acc, &t);
  }
  if (r2) *r2 = acc;
}

static void term_point(struct msm_term* t, const unsigned char* s, const ge_cached* table) {
  slide(t->digits, s, 15);
  t->table = table;
  t->ptable = NULL;
}

static void term_base(struct msm_term* t, const unsigned char* s) {
  // The wider table of the base point: a quarter fewer additions.
  slide(t->digits, s, 127);
  t->table = NULL;
  t->ptable = ge_base_odd;
}

#ifdef ED25519_MULX
// aA + bB as msm_vartime computes it for these two terms, step for step, in
// 64-bit limbs.
static void double_base64(ge_p2* r2, ge_p3* r3, const unsigned char* a, const ge_p3* A, const unsigned char* b) {
  signed char da[257], db[257];
  ge64_cached Ai[8];
  ge64_p3 A64, u;
  ge64_p1p1 t;
  ge64_p2 acc;
  fe64 d2;
  int i;

  i = double_base_digits(da, db, a, b);
  if (i < 0) {
    set_identity(r2, r3);
    return;
  }

  f64_from_fe(d2, fe_d2);
  f64_from_fe(A64.X, A->X);
  f64_from_fe(A64.Y, A->Y);
  f64_from_fe(A64.Z, A->Z);
  f64_from_fe(A64.T, A->T);
  group64_p3_to_cached(&Ai[0], &A64, d2);
  group64_p2_dbl(&t, A64.X, A64.Y, A64.Z);
  group64_p1p1_to_p3(&A64, &t);  // 2A
  for (int k = 1; k < 8; ++k) {
    group64_add(&t, &A64, &Ai[k - 1]);
    group64_p1p1_to_p3(&u, &t);
    group64_p3_to_cached(&Ai[k], &u, d2);
  }

  memset(&acc, 0, sizeof acc);
  acc.Y[0] = acc.Z[0] = 1;
  for (; i >= 0; --i) {
    group64_p2_dbl(&t, acc.X, acc.Y, acc.Z);
    if (da[i]) {
      group64_p1p1_to_p3(&u, &t);
      if (da[i] > 0)
        group64_add(&t, &u, &Ai[da[i] / 2]);
      else
        group64_sub(&t, &u, &Ai[-da[i] / 2]);
    }
    if (db[i]) {
      group64_p1p1_to_p3(&u, &t);
      if (db[i] > 0)
        group64_madd(&t, &u, &ge64_base_odd[db[i] / 2]);
      else
        group64_msub(&t, &u, &ge64_base_odd[-db[i] / 2]);
    }
    if (i == 0 && r3) {
      group64_p1p1_to_p3(&u, &t);
      p3_from64(r3, &u);
      return;
    }
    group64_p1p1_to_p2(&acc, &t);
  }
  p2_from64(r2, &acc);
}
#endif

#ifdef ED25519_IFMA
// The same digits four lanes wide; see group-ifma.h.
#define LANES_T f4
#define LANES(name) f4_##name
#define LANES_TARGET IFMA_TARGET
#include "crypto/ed25519/double-base-lanes.h"
#undef LANES_T
#undef LANES
#undef LANES_TARGET
#endif

#ifdef ED25519_AVX2_LANES
// The same over AVX2 (group-avx2.h).
#define LANES_T fe4
#define LANES(name) fe4_##name
#define LANES_TARGET FE4_TARGET
#include "crypto/ed25519/double-base-lanes.h"
#undef LANES_T
#undef LANES
#undef LANES_TARGET
#endif

#ifdef ED25519_AVX2_LANES
static void time_double_serial(const struct lanes_trial* t) {
  ge_p2 r;
  double_base64(&r, NULL, t->a, &t->A, t->b);
}

static void time_double_lanes(const struct lanes_trial* t) {
  ge_p2 r;
  fe4_double_base(&r, NULL, t->a, &t->A, t->b);
}

static int double_lanes_faster(void) {
  struct lanes_trial t;
  lanes_trial_scalars(&t);
  ge_scalarmult_base(&t.A, t.a);
  return second_form_faster(&t, time_double_serial, time_double_lanes);
}
#endif

static void double_base(ge_p2* r2, ge_p3* r3, const unsigned char* a, const ge_p3* A, const unsigned char* b) {
  ge_dsmp Ai;
#ifdef ED25519_IFMA
  if (ifma_enabled()) {
    f4_double_base(r2, r3, a, A, b);
    return;
  }
#endif
#ifdef ED25519_AVX2_LANES
  static int lanes_state;
  if (avx2_lanes_enabled(&lanes_state, double_lanes_faster)) {
    fe4_double_base(r2, r3, a, A, b);
    return;
  }
#endif
#ifdef ED25519_MULX
  if (f64_enabled()) {
    double_base64(r2, r3, a, A, b);
    return;
  }
#endif
  struct msm_term terms[2];
  ge_dsm_precomp(Ai, A);
  term_point(&terms[0], a, Ai);
  term_base(&terms[1], b);
  msm_vartime(r2, r3, terms, 2);
}

void ge_double_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A, const unsigned char* b) {
  double_base(r, NULL, a, A, b);
}

void ge_double_scalarmult_base_vartime_p3(ge_p3* r, const unsigned char* a, const ge_p3* A, const unsigned char* b) {
  double_base(NULL, r, a, A, b);
}

void ge_triple_scalarmult_base_vartime(ge_p2* r, const unsigned char* a, const unsigned char* b, const ge_dsmp Bi,
                                       const unsigned char* c, const ge_dsmp Ci) {
  struct msm_term terms[3];
  term_base(&terms[0], a);
  term_point(&terms[1], b, Bi);
  term_point(&terms[2], c, Ci);
  msm_vartime(r, NULL, terms, 3);
}

void ge_double_scalarmult_precomp_vartime2(ge_p2* r, const unsigned char* a, const ge_dsmp Ai, const unsigned char* b,
                                           const ge_dsmp Bi) {
  struct msm_term terms[2];
  term_point(&terms[0], a, Ai);
  term_point(&terms[1], b, Bi);
  msm_vartime(r, NULL, terms, 2);
}

void ge_double_scalarmult_precomp_vartime2_p3(ge_p3* r, const unsigned char* a, const ge_dsmp Ai,
                                              const unsigned char* b, const ge_dsmp Bi) {
  struct msm_term terms[2];
  term_point(&terms[0], a, Ai);
  term_point(&terms[1], b, Bi);
  msm_vartime(NULL, r, terms, 2);
}

void ge_double_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_p3* A, const unsigned char* b,
                                          const ge_dsmp Bi) {
  ge_dsmp Ai;
  ge_dsm_precomp(Ai, A);
  ge_double_scalarmult_precomp_vartime2(r, a, Ai, b, Bi);
}

void ge_triple_scalarmult_precomp_vartime(ge_p2* r, const unsigned char* a, const ge_dsmp Ai, const unsigned char* b,
                                          const ge_dsmp Bi, const unsigned char* c, const ge_dsmp Ci) {
  struct msm_term terms[3];
  term_point(&terms[0], a, Ai);
  term_point(&terms[1], b, Bi);
  term_point(&terms[2], c, Ci);
  msm_vartime(r, NULL, terms, 3);
}
