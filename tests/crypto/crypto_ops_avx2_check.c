// The AVX2 four-lane field code (ten limbs of 26 and 25 bits, two to a
// lane) at the edges of its limb bounds, where sums of random points never
// go: a carry from limbs up to 2^32 leaves carried limbs, products and
// squares of the largest limbs they take (three times the radix) are exact
// and leave carried limbs, and so are the point steps, whose uncarried sums
// and differences go into products. Values are checked against OpenSSL's
// big integers modulo p, and the point steps against group identities on
// random points.
#include <openssl/bn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "crypto/ed25519/group-avx2.h"

#define CHECK_SKIP 77

#ifndef ED25519_AVX2_LANES
int main(void) {
  puts("skipped: this build has no four-lane field code (unoptimised or sanitized)");
  return CHECK_SKIP;
}
#else

typedef uint64_t lanes[4][10];  // [lane][limb]

// Without fe4_load's carry: the inputs are the point. Limbs pair up in
// the vectors, 2i low and 2i + 1 high.
FE4_TARGET static void to_fe4(fe4* r, const lanes v) {
  for (int k = 0; k < 5; ++k) {
    long long w[4];
    for (int j = 0; j < 4; ++j) w[j] = (long long)(v[j][2 * k] | v[j][2 * k + 1] << 32);
    r->l[k] = _mm256_set_epi64x(w[3], w[2], w[1], w[0]);
  }
}

FE4_TARGET static void from_fe4(lanes r, const fe4* x) {
  for (int k = 0; k < 5; ++k) {
    uint64_t w[4];
    _mm256_storeu_si256((__m256i*)w, x->l[k]);
    for (int j = 0; j < 4; ++j) {
      r[j][2 * k] = w[j] & 0xffffffff;
      r[j][2 * k + 1] = w[j] >> 32;
    }
  }
}

// Every result also leaves the lanes through fe4_store, as the group code
// takes it (defined after the shared checks, whose helpers it uses).
static void check_stored(const lanes r, const fe4* x);

FE4_TARGET static void from_fe4_stored(lanes r, const fe4* x) {
  from_fe4(r, x);
  check_stored(r, x);
}

FE4_TARGET static void carry(lanes r, const lanes a) {
  fe4 x;
  to_fe4(&x, a);
  fe4_carry(&x);
  from_fe4_stored(r, &x);
}

FE4_TARGET static void mul(lanes r, const lanes a, const lanes b) {
  fe4 x, y, z;
  to_fe4(&x, a);
  to_fe4(&y, b);
  fe4_mul(&z, &x, &y);
  from_fe4_stored(r, &z);
}

FE4_TARGET static void sq(lanes r, const lanes a) {
  fe4 x, z;
  to_fe4(&x, a);
  fe4_sq(&z, &x);
  from_fe4_stored(r, &z);
}

FE4_TARGET static void finish(lanes r, const lanes m) {
  fe4 x, z;
  to_fe4(&x, m);
  fe4_finish(&z, &x);
  from_fe4_stored(r, &z);
}

FE4_TARGET static void sum(lanes r, const lanes a, const lanes b, int minus) {
  fe4 x, y, z;
  to_fe4(&x, a);
  to_fe4(&y, b);
  fe4_sum(&z, &x, &y, minus);
  from_fe4_stored(r, &z);
}

FE4_TARGET static void dbl(lanes r, const lanes a) {
  fe4 x, z;
  to_fe4(&x, a);
  fe4_dbl(&z, &x);
  from_fe4_stored(r, &z);
}

#define CHECK_LIMBS 10

static int limb_bits(int k) { return k & 1 ? 25 : 26; }

// The bound every carry promises: below the radix plus 2^18.
static int tight(const uint64_t limbs[10]) {
  for (int k = 0; k < 10; ++k)
    if (limbs[k] >= (UINT64_C(1) << limb_bits(k)) + (UINT64_C(1) << 18)) return 0;
  return 1;
}

#include "lanes_check.h"

// The serial form's bound after its carry: below 2^51 plus 2^18.
static int tight51(const fe f) {
  for (int k = 0; k < 5; ++k)
    if (f[k] >= (UINT64_C(1) << 51) + (UINT64_C(1) << 18)) return 0;
  return 1;
}

static BIGNUM* value51(const fe f) {
  BIGNUM* v = BN_new();
  BIGNUM* t = BN_new();
  BN_zero(v);
  for (int k = 4; k >= 0; --k) {
    BN_lshift(v, v, 51);
    BN_set_word(t, f[k]);
    BN_add(v, v, t);
  }
  BN_nnmod(v, v, p, ctx);
  BN_free(t);
  return v;
}

static void expect_stored(const fe f, const BIGNUM* want, const char* what, int lane) {
  BIGNUM* got = value51(f);
  if (BN_cmp(want, got) != 0 || !tight51(f)) {
    printf("FAILED: %s is stored exact with tight limbs (lane %d)\n", what, lane);
    ++failures;
  }
  BN_free(got);
}

FE4_TARGET static void check_stored(const lanes r, const fe4* x) {
  fe out[4];
  fe4_store(out[0], out[1], out[2], out[3], x);
  for (int j = 0; j < 4; ++j) {
    BIGNUM* want = value(r[j]);
    expect_stored(out[j], want, "a result", j);
    BN_free(want);
  }
}

static void check_sq(const lanes a) {
  lanes out;
  sq(out, a);
  for (int j = 0; j < 4; ++j) {
    BIGNUM *va = value(a[j]), *got = value(out[j]);
    BN_mod_mul(va, va, va, p, ctx);
    expect(BN_cmp(va, got) == 0, "a square is exact modulo p", j);
    expect(tight(out[j]), "a square leaves carried limbs", j);
    BN_free(va);
    BN_free(got);
  }
}

// Limb k of one of the edge patterns: the largest a carry leaves, the
// largest the products take, zero, radix - 1, the radix, and p's own limbs.
static uint64_t edge_limb(int pattern, int k) {
  const uint64_t radix = UINT64_C(1) << limb_bits(k);
  switch (pattern) {
    case 0:
      return radix + (UINT64_C(1) << 18) - 1;
    case 1:
      return 3 * radix + (UINT64_C(1) << 18) - 1;
    case 2:
      return 0;
    case 3:
      return radix - 1;
    case 4:
      return radix;
    default:
      return k ? radix - 1 : radix - 19;
  }
}

// The encoding of the point in the lanes (X, Y, Z, T), whose stored
// coordinates must be the lanes' values in tight limbs.
FE4_TARGET static void encode(unsigned char out[32], const fe4* x) {
  ge_p3 r;
  lanes v;
  fe4_store(r.X, r.Y, r.Z, r.T, x);
  from_fe4(v, x);
  const uint64_t* coordinate[4] = {r.X, r.Y, r.Z, r.T};
  for (int j = 0; j < 4; ++j) {
    BIGNUM* want = value(v[j]);
    expect_stored(coordinate[j], want, "a point step's coordinate", j);
    BN_free(want);
  }
  ge_p3_tobytes(out, &r);
}

static void expect_same_point(const fe4* got, const fe4* want, const char* what) {
  unsigned char a[32], b[32];
  encode(a, got);
  encode(b, want);
  if (memcmp(a, b, 32) != 0) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

// Identities of the point steps on random points: 2P = P + P,
// (P + Q) - Q = P, and P + Q = Q + P.
FE4_TARGET static void check_identities(uint64_t* s) {
  fe zero, one, two;
  fe4 c;
  field_0(zero);
  field_1(one);
  field_small(two, 2);
  fe4_load(&c, one, one, fe_d2, two);
  for (int round = 0; round < 64; ++round) {
    unsigned char k[2][32];
    ge_p3 g[2];
    fe4 pt[2], cached[2], t, u;
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 32; ++j) k[i][j] = (unsigned char)next_random(s);
      k[i][31] &= 15;
      ge_scalarmult_base(&g[i], k[i]);
      fe4_load(&pt[i], g[i].X, g[i].Y, g[i].Z, g[i].T);
      fe4_to_cached(&cached[i], &pt[i], &c);
    }
    fe4_dbl(&t, &pt[0]);
    fe4_sum(&u, &pt[0], &cached[0], 0);
    expect_same_point(&t, &u, "2P = P + P");
    fe4_sum(&t, &pt[0], &cached[1], 0);
    fe4_sum(&u, &t, &cached[1], 1);
    expect_same_point(&u, &pt[0], "(P + Q) - Q = P");
    fe4_sum(&u, &pt[1], &cached[0], 0);
    expect_same_point(&t, &u, "P + Q = Q + P");
  }
}

int main(void) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) {
    puts("skipped: this processor has no AVX2");
    return CHECK_SKIP;
  }
  check_begin();

  // Carries from limbs up to 2^32 - 1, which the loads and sums stay below.
  const uint64_t big = (UINT64_C(1) << 32) - 1;
  lanes wide;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 10; ++k) wide[j][k] = j == 0 ? big : j == 1 ? (k == 9 ? big : 0) : j == 2 ? (k & 1) * big : 0;
  check_carry(wide);

  // Products and squares of every pattern with every other, lane by lane,
  // then at random among them; the point steps take carried limbs
  // (patterns 0 and 2 to 5).
  uint64_t s = UINT64_C(0x9e3779b97f4a7c15);
  for (int round = 0; round < 600; ++round) {
    lanes a, b, ca, cb;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 10; ++k) {
        const int pick_a = round < 36 ? (round / 6 + j * k) % 6 : (int)(next_random(&s) % 6);
        const int pick_b = round < 36 ? (round % 6 + j + k) % 6 : (int)(next_random(&s) % 6);
        a[j][k] = edge_limb(pick_a, k);
        b[j][k] = edge_limb(pick_b, k);
        ca[j][k] = edge_limb(pick_a == 1 ? 0 : pick_a, k);
        cb[j][k] = edge_limb(pick_b == 1 ? 5 : pick_b, k);
      }
    check_mul(a, b);
    check_sq(a);
    check_finish(ca);
    check_dbl(ca);
    check_sum(ca, cb, round & 1);
    check_sum(cb, ca, !(round & 1));
  }

  check_identities(&s);

  for (int round = 0; round < 2000; ++round) {
    lanes a, b;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 10; ++k) {
        a[j][k] = next_random(&s) & big;
        b[j][k] = next_random(&s) % (3 * (UINT64_C(1) << limb_bits(k)));
      }
    check_carry(a);
    carry(a, a);
    check_mul(a, b);
  }

  return check_end("the AVX2 four-lane carries, products and point steps hold at their limb bounds");
}
#endif
