// The ed25519 code built on the ten-limb field that targets without 128-bit
// products use, checked against libsodium: any slip in that field's limbs,
// or in group code that assumes the five-limb one, changes these points.
// The scalars there run on 21-bit limbs, checked the same way.
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include "crypto/crypto-ops.h"

static int failures;

static void expect_same(const char* what, int i, const unsigned char* got, const unsigned char* want) {
  if (memcmp(got, want, 32) != 0) {
    fprintf(stderr, "%s differs at %d\n", what, i);
    ++failures;
  }
}

int main(void) {
#ifdef ED25519_RADIX51
  fprintf(stderr, "built on the five-limb field, not the ten-limb one\n");
  return 1;
#endif
  if (sodium_init() < 0) return 1;
  unsigned char seed[32] = {7};
  for (int i = 0; i < 64; ++i) {
    unsigned char wide[64], a[32], b[32], A[32], want[32], got[32], t[32];
    seed[1] = (unsigned char)i;
    randombytes_buf_deterministic(wide, sizeof wide, seed);
    crypto_core_ed25519_scalar_reduce(a, wide);
    memcpy(b, wide + 32, 32);
    b[31] &= 0x0f;  // below l

    ge_p3 P3, Q3;
    ge_p2 R2;
    ge_scalarmult_base(&P3, a);
    ge_p3_tobytes(A, &P3);
    if (crypto_scalarmult_ed25519_base_noclamp(want, a) != 0) return 1;
    expect_same("fixed-base multiple", i, A, want);
    ge_p3_tobytes_vartime(got, &P3);
    expect_same("variable-time encoding", i, got, want);

    if (ge_frombytes_vartime(&Q3, A) != 0) {
      fprintf(stderr, "a multiple of the base point does not decode at %d\n", i);
      return 1;
    }
    ge_scalarmult(&R2, b, &Q3);
    ge_tobytes(got, &R2);
    if (crypto_scalarmult_ed25519_noclamp(want, b, A) != 0) return 1;
    expect_same("variable-base multiple", i, got, want);

    // b A + a B
    ge_double_scalarmult_base_vartime(&R2, b, &Q3, a);
    ge_tobytes(got, &R2);
    unsigned char aB[32];
    crypto_scalarmult_ed25519_base_noclamp(aB, a);
    crypto_core_ed25519_add(t, want, aB);
    expect_same("double multiple", i, got, t);

    // x x^-1 = 1 for a field element
    fe x, y;
    unsigned char one[32] = {1};
    fe_frombytes(x, wide);
    fe_invert(y, x);
    fe_mul(y, y, x);
    fe_tobytes(got, y);
    if (fe_isnonzero(x)) expect_same("inverse", i, got, one);
    fe_invert_vartime(y, x);
    fe_mul(y, y, x);
    fe_tobytes(got, y);
    if (fe_isnonzero(x)) expect_same("variable-time inverse", i, got, one);

    // Scalars: a b, a b + c, c - a b, a + b, a - b and the wide reduction.
    unsigned char c[32], ab[32];
    memcpy(c, wide + 16, 32);
    c[31] &= 0x0f;
    crypto_core_ed25519_scalar_mul(ab, a, b);
    sc_mul(got, a, b);
    expect_same("scalar product", i, got, ab);
    crypto_core_ed25519_scalar_add(want, ab, c);
    sc_muladd(got, a, b, c);
    expect_same("scalar product plus", i, got, want);
    crypto_core_ed25519_scalar_sub(want, c, ab);
    sc_mulsub(got, a, b, c);
    expect_same("scalar product minus", i, got, want);
    crypto_core_ed25519_scalar_add(want, a, b);
    sc_add(got, a, b);
    expect_same("scalar sum", i, got, want);
    crypto_core_ed25519_scalar_sub(want, a, b);
    sc_sub(got, a, b);
    expect_same("scalar difference", i, got, want);
    crypto_core_ed25519_scalar_reduce(want, wide);
    unsigned char w64[64];
    memcpy(w64, wide, 64);
    sc_reduce(w64);
    expect_same("wide reduction", i, w64, want);
  }
  if (failures) return 1;
  printf("ok\n");
  return 0;
}
