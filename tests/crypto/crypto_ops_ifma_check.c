// The four-lane field code at the edges of its limb bounds, where sums of
// random points never go: a carry from any 64-bit limbs leaves limbs that
// the 52-bit multiply-add reads whole, and a product of the largest limbs
// such a carry can leave is exact. Values are checked against OpenSSL's
// big integers modulo p.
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

#define IFMA_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512ifma")))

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

int main(void) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512ifma") || !__builtin_cpu_supports("avx512vl")) {
    puts("skipped: this processor has no AVX-512 IFMA");
    return CHECK_SKIP;
  }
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

  uint64_t s = UINT64_C(0x9e3779b97f4a7c15);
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
  puts("the four-lane carries and products hold at their limb bounds");
  return 0;
}
#endif
