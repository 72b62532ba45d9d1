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

#define CHECK_LIMBS 5

static int limb_bits(int k) {
  (void)k;
  return 51;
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

#include "lanes_check.h"

int main(void) {
#ifndef ED25519_IFMA_PORTABLE
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512ifma") ||
      !__builtin_cpu_supports("avx512vl")) {
    puts("skipped: this processor has no AVX-512 IFMA");
    return CHECK_SKIP;
  }
#endif
  check_begin();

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

  return check_end("the four-lane carries, products and point steps hold at their limb bounds");
}
#endif
