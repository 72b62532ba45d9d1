// The four-lane field code at the edges of its limb bounds, where sums of
// random points never go: a carry from any 64-bit limbs leaves limbs that
// the 52-bit multiply-add reads whole, a product of the largest limbs such
// a carry can leave is exact, and so are the point steps built on them
// (f4_finish, f4_sum, f4_dbl), each of which must carry its sums before it
// multiplies. Values are checked against OpenSSL's big integers modulo p.
// Built twice: over the instructions, where the processor has them, and
// over the plain C lanes of lanes-portable.h, everywhere.
#include <openssl/bn.h>
#include <stdint.h>
#include <stdio.h>

#include "crypto/ed25519/group-ifma.h"

#define CHECK_SKIP 77

#ifndef ED25519_IFMA
int main(void) {
  puts("skipped: this build has no four-lane field code (unoptimised or sanitized)");
  return CHECK_SKIP;
}
#else

typedef uint64_t lanes[4][5];  // [lane][limb]

static int failures;

// As f4_load, without its carry: the inputs are the point.
IFMA_TARGET static void to_f4(f4* r, const lanes v) {
  for (int k = 0; k < 5; ++k) r->l[k] = _mm256_set_epi64x(v[3][k], v[2][k], v[1][k], v[0][k]);
}

IFMA_TARGET static void carry(lanes r, const lanes a) {
  f4 x;
  to_f4(&x, a);
  f4_carry(&x);
  f4_store(r[0], r[1], r[2], r[3], &x);
}

IFMA_TARGET static void mul(lanes r, const lanes a, const lanes b) {
  f4 x, y, z;
  to_f4(&x, a);
  to_f4(&y, b);
  f4_mul(&z, &x, &y);
  f4_store(r[0], r[1], r[2], r[3], &z);
}

IFMA_TARGET static void finish(lanes r, const lanes m) {
  f4 x, z;
  to_f4(&x, m);
  f4_finish(&z, &x);
  f4_store(r[0], r[1], r[2], r[3], &z);
}

IFMA_TARGET static void sum(lanes r, const lanes a, const lanes b, int minus) {
  f4 x, y, z;
  to_f4(&x, a);
  to_f4(&y, b);
  f4_sum(&z, &x, &y, minus);
  f4_store(r[0], r[1], r[2], r[3], &z);
}

IFMA_TARGET static void dbl(lanes r, const lanes a) {
  f4 x, z;
  to_f4(&x, a);
  f4_dbl(&z, &x);
  f4_store(r[0], r[1], r[2], r[3], &z);
}

static BN_CTX* ctx;
static BIGNUM* p;

// sum of limb k times 2^(51 k), modulo p
static BIGNUM* value(const uint64_t limbs[5]) {
  BIGNUM* v = BN_new();
  BIGNUM* t = BN_new();
  BN_zero(v);
  for (int k = 4; k >= 0; --k) {
    BN_lshift(v, v, 51);
    BN_set_word(t, limbs[k]);
    BN_add(v, v, t);
  }
  BN_nnmod(v, v, p, ctx);
  BN_free(t);
  return v;
}

// The bounds every carry promises: below 2^51 + 19 * 2^13 in limb 0 and
// 2^51 + 2^13 in the others.
static int tight(const uint64_t limbs[5]) {
  const uint64_t top = UINT64_C(1) << 51;
  if (limbs[0] >= top + 19 * (UINT64_C(1) << 13)) return 0;
  for (int k = 1; k < 5; ++k)
    if (limbs[k] >= top + (UINT64_C(1) << 13)) return 0;
  return 1;
}

static void expect(int ok, const char* what, int lane) {
  if (!ok) {
    printf("FAILED: %s (lane %d)\n", what, lane);
    ++failures;
  }
}

static uint64_t next_random(uint64_t* s) {
  *s ^= *s << 13;
  *s ^= *s >> 7;
  *s ^= *s << 17;
  return *s;
}

static void check_carry(const lanes in) {
  lanes out;
  carry(out, in);
  for (int j = 0; j < 4; ++j) {
    BIGNUM *want = value(in[j]), *got = value(out[j]);
    expect(BN_cmp(want, got) == 0, "a carry keeps the value modulo p", j);
    expect(tight(out[j]), "a carry leaves tight limbs", j);
    BN_free(want);
    BN_free(got);
  }
}

static void check_mul(const lanes a, const lanes b) {
  lanes out;
  mul(out, a, b);
  for (int j = 0; j < 4; ++j) {
    BIGNUM *va = value(a[j]), *vb = value(b[j]), *got = value(out[j]);
    BN_mod_mul(va, va, vb, p, ctx);
    expect(BN_cmp(va, got) == 0, "a product is exact modulo p", j);
    expect(tight(out[j]), "a product leaves tight limbs", j);
    BN_free(va);
    BN_free(vb);
    BN_free(got);
  }
}

// The four lanes of a vector as values modulo p.
static void values(BIGNUM* v[4], const lanes a) {
  for (int j = 0; j < 4; ++j) v[j] = value(a[j]);
}

static void free_values(BIGNUM* v[4]) {
  for (int j = 0; j < 4; ++j) BN_free(v[j]);
}

static BIGNUM* mod_op(const BIGNUM* a, const BIGNUM* b, char op) {
  BIGNUM* r = BN_new();
  if (op == '+') BN_mod_add(r, a, b, p, ctx);
  if (op == '-') BN_mod_sub(r, a, b, p, ctx);
  if (op == '*') BN_mod_mul(r, a, b, p, ctx);
  return r;
}

// The lanes every point step ends with: (EF, GH, FG, EH).
static void ef_gh_fg_eh(BIGNUM* r[4], const BIGNUM* e, const BIGNUM* f, const BIGNUM* g, const BIGNUM* h) {
  r[0] = mod_op(e, f, '*');
  r[1] = mod_op(g, h, '*');
  r[2] = mod_op(f, g, '*');
  r[3] = mod_op(e, h, '*');
}

// What f4_finish makes of (A, B, C, D): with E = B - A, F = D - C,
// G = D + C, H = B + A, the lanes (EF, GH, FG, EH).
static void finish_ref(BIGNUM* r[4], BIGNUM* const m[4]) {
  BIGNUM *e = mod_op(m[1], m[0], '-'), *f = mod_op(m[3], m[2], '-');
  BIGNUM *g = mod_op(m[3], m[2], '+'), *h = mod_op(m[1], m[0], '+');
  ef_gh_fg_eh(r, e, f, g, h);
  BN_free(e);
  BN_free(f);
  BN_free(g);
  BN_free(h);
}

static void expect_lanes(BIGNUM* const want[4], const lanes got, const char* what) {
  for (int j = 0; j < 4; ++j) {
    BIGNUM* v = value(got[j]);
    if (BN_cmp(want[j], v) != 0 || !tight(got[j])) {
      printf("FAILED: %s is exact with tight limbs (lane %d)\n", what, j);
      ++failures;
    }
    BN_free(v);
  }
}

static void check_finish(const lanes m) {
  lanes out;
  BIGNUM *in[4], *want[4];
  finish(out, m);
  values(in, m);
  finish_ref(want, in);
  expect_lanes(want, out, "f4_finish");
  free_values(in);
  free_values(want);
}

// (X, Y, Z, T) plus the cached (Y' - X', Y' + X', 2dT', 2Z'), or minus it.
static void check_sum(const lanes a, const lanes b, int minus) {
  lanes out;
  BIGNUM *x[4], *q[4], *m[4], *want[4];
  sum(out, a, b, minus);
  values(x, a);
  values(q, b);
  if (minus) {
    BIGNUM* t = q[0];
    q[0] = q[1];
    q[1] = t;
    BN_mod_sub(q[2], p, q[2], p, ctx);
  }
  BIGNUM *ymx = mod_op(x[1], x[0], '-'), *ypx = mod_op(x[1], x[0], '+');
  m[0] = mod_op(ymx, q[0], '*');
  m[1] = mod_op(ypx, q[1], '*');
  m[2] = mod_op(x[3], q[2], '*');
  m[3] = mod_op(x[2], q[3], '*');
  finish_ref(want, m);
  expect_lanes(want, out, minus ? "f4_sum, minus" : "f4_sum");
  BN_free(ymx);
  BN_free(ypx);
  free_values(x);
  free_values(q);
  free_values(m);
  free_values(want);
}

// 2 (X, Y, Z, -): with A = X^2, B = Y^2, S = (X + Y)^2 the lanes
// (EF, GH, FG, EH) for E = S - A - B, G = B - A, F = G - 2Z^2, H = -(A + B).
static void check_dbl(const lanes a) {
  lanes out;
  BIGNUM *x[4], *want[4];
  dbl(out, a);
  values(x, a);
  BIGNUM *aa = mod_op(x[0], x[0], '*'), *bb = mod_op(x[1], x[1], '*'), *zz = mod_op(x[2], x[2], '*');
  BIGNUM* xy = mod_op(x[0], x[1], '+');
  BIGNUM *ss = mod_op(xy, xy, '*'), *ab = mod_op(aa, bb, '+'), *zero = BN_new();
  BN_zero(zero);
  BIGNUM *e = mod_op(ss, ab, '-'), *g = mod_op(bb, aa, '-'), *z2 = mod_op(zz, zz, '+');
  BIGNUM *f = mod_op(g, z2, '-'), *h = mod_op(zero, ab, '-');
  ef_gh_fg_eh(want, e, f, g, h);
  expect_lanes(want, out, "f4_dbl");
  BIGNUM* tmp[] = {aa, bb, zz, xy, ss, ab, zero, e, g, z2, f, h};
  for (size_t i = 0; i < sizeof tmp / sizeof tmp[0]; ++i) BN_free(tmp[i]);
  free_values(x);
  free_values(want);
}

int main(void) {
#ifndef ED25519_IFMA_PORTABLE
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma") ||
      !__builtin_cpu_supports("avx512vl")) {
    puts("skipped: this processor has no AVX-512 IFMA");
    return CHECK_SKIP;
  }
#endif
  ctx = BN_CTX_new();
  p = BN_new();
  BN_set_bit(p, 255);
  BN_sub_word(p, 19);

  const uint64_t all = ~UINT64_C(0);
  const uint64_t top = UINT64_C(1) << 51;
  // The largest limbs a carry can leave, and the largest the multiply-add
  // reads at all.
  const uint64_t edge0 = top + 19 * (UINT64_C(1) << 13) - 1, edge = top + (UINT64_C(1) << 13) - 1;
  const uint64_t max52 = (UINT64_C(1) << 52) - 1;

  const lanes wide = {{all, all, all, all, all},
                      {UINT64_C(1) << 63, 0, 0, 0, UINT64_C(1) << 63},
                      {0, 0, 0, 0, all},
                      {all, 0, all, 0, all}};
  check_carry(wide);

  const lanes carried = {{edge0, edge, edge, edge, edge},
                         {max52, max52, max52, max52, max52},
                         {edge0, 0, edge, 0, edge},
                         {top - 19, top - 1, top - 1, top - 1, top - 1}};  // p itself
  check_mul(carried, carried);
  const lanes spread = {{max52, 0, 0, 0, max52}, {1, 0, 0, 0, 0}, {edge, edge, edge, edge, edge}, {0, 0, 0, 0, 0}};
  check_mul(carried, spread);

  // The point steps at the edge limbs, each limb of each lane one of the
  // largest a carry leaves, 2^52 - 1, 0, 2^51 - 1 and 2^51: first in
  // shifted patterns, then at random.
  const uint64_t edges[5][5] = {{edge0, edge, edge, edge, edge},
                                {max52, max52, max52, max52, max52},
                                {0, 0, 0, 0, 0},
                                {top - 1, top - 1, top - 1, top - 1, top - 1},
                                {top, top, top, top, top}};
  uint64_t s = UINT64_C(0x9e3779b97f4a7c15);
  for (int round = 0; round < 400; ++round) {
    lanes a, b;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 5; ++k) {
        const int pick_a = round < 25 ? (round / 5 + j * k) % 5 : (int)(next_random(&s) % 5);
        const int pick_b = round < 25 ? (round % 5 + j + k) % 5 : (int)(next_random(&s) % 5);
        a[j][k] = edges[pick_a][k];
        b[j][k] = edges[pick_b][k];
      }
    check_finish(a);
    check_dbl(a);
    check_sum(a, b, round & 1);
    check_sum(b, a, !(round & 1));
  }

  for (int round = 0; round < 2000; ++round) {
    lanes a, b;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 5; ++k) {
        a[j][k] = next_random(&s);
        b[j][k] = next_random(&s) & max52;
      }
    check_carry(a);
    carry(a, a);
    check_mul(a, b);
  }

  BN_free(p);
  BN_CTX_free(ctx);
  if (failures) return 1;
  puts("the four-lane carries, products and point steps hold at their limb bounds");
  return 0;
}
#endif
