// Conversions between the point forms, encoding and decoding, the
// hash-to-point map and the per-point tables used by the multiplications.
// The formulas themselves are inline in group.h.
#include "crypto/ed25519/group64.h"

#ifdef ED25519_MULX
// The encoding of (X : Y : Z) in 64-bit limbs, any values below 2^256; X and
// Y are overwritten.
static void encode64(unsigned char* s, fe64 X, fe64 Y, const fe64 Z, int vartime) {
  fe64 z, recip;
  f64_canonical(z, Z);  // as the gcd wants it
  inv62_invert_words(recip, z, vartime);
  f64_mul(X, X, recip);
  f64_mul(Y, Y, recip);
  f64_canonical(X, X);
  f64_canonical(Y, Y);
  for (int i = 0; i < 4; ++i) field_store8(s + 8 * i, Y[i]);
  s[31] ^= (unsigned char)((X[0] & 1) << 7);
}
#endif

// The encoding's inversion and the decodings' square roots are most of
// their cost; with mulx the products run in 64-bit limbs. The inversion is
// the constant-time gcd either way (the variable-time one where vartime says,
// for public points), the roots a fixed chain, without branches.
static void encode(unsigned char* s, const fe X, const fe Y, const fe Z, int vartime) {
#ifdef ED25519_MULX
  if (f64_enabled()) {
    fe64 x, y, z;
    f64_from_fe(x, X);
    f64_from_fe(y, Y);
    f64_from_fe(z, Z);
    encode64(s, x, y, z, vartime);
    return;
  }
#endif
  group_encode(s, X, Y, Z, vartime);
}

// The encoding of p + q[0] + ... + q[n - 1] for affine q, through the
// variable-time inversion: only for public points.
void ge_p3_madd_tobytes_vartime(unsigned char* s, const ge_p3* p, const ge_precomp* const* q, size_t n) {
#ifdef ED25519_MULX
  if (f64_enabled()) {
    ge64_p3 r;
    ge64_p1p1 t;
    ge64_precomp q64;
    f64_from_tight(r.X, p->X);
    f64_from_tight(r.Y, p->Y);
    f64_from_tight(r.Z, p->Z);
    f64_from_tight(r.T, p->T);
    for (size_t i = 0; i < n; ++i) {
      f64_from_tight(q64.yplusx, q[i]->yplusx);
      f64_from_tight(q64.yminusx, q[i]->yminusx);
      f64_from_tight(q64.xy2d, q[i]->xy2d);
      group64_madd(&t, &r, &q64);
      if (i + 1 == n) {
        // The encoding needs no T: the last sum ends in projective form.
        ge64_p2 last;
        group64_p1p1_to_p2(&last, &t);
        encode64(s, last.X, last.Y, last.Z, 1);
        return;
      }
      group64_p1p1_to_p3(&r, &t);
    }
    encode64(s, r.X, r.Y, r.Z, 1);
    return;
  }
#endif
  ge_p3 r = *p;
  ge_p1p1 t;
  for (size_t i = 0; i < n; ++i) {
    group_madd(&t, &r, q[i]);
    if (i + 1 == n) {
      ge_p2 last;
      group_p1p1_to_p2(&last, &t);
      encode(s, last.X, last.Y, last.Z, 1);
      return;
    }
    group_p1p1_to_p3(&r, &t);
  }
  encode(s, r.X, r.Y, r.Z, 1);
}

static void divpowm1(fe r, const fe u, const fe v) {
#ifdef ED25519_MULX
  if (f64_enabled()) {
    fe64 u64, v64, r64;
    f64_from_fe(u64, u);
    f64_from_fe(v64, v);
    f64_divpowm1(r64, u64, v64);
    f64_to_fe(r, r64);
    return;
  }
#endif
  field_divpowm1(r, u, v);
}

const ge_p3 ge_p3_identity = {{0}, {1}, {1}, {0}};

void ge_p3_0(ge_p3* h) { group_p3_0(h); }

void ge_p2_0(ge_p2* h) { group_p2_0(h); }

void ge_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q) { group_add(r, p, q); }

void ge_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q) { group_sub(r, p, q); }

void ge_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) { group_madd(r, p, q); }

void ge_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) { group_msub(r, p, q); }

void ge_p2_dbl(ge_p1p1* r, const ge_p2* p) { group_p2_dbl(r, p); }

void ge_p3_dbl(ge_p1p1* r, const ge_p3* p) { group_p3_dbl(r, p); }

void ge_p1p1_to_p2(ge_p2* r, const ge_p1p1* p) { group_p1p1_to_p2(r, p); }

void ge_p1p1_to_p3(ge_p3* r, const ge_p1p1* p) { group_p1p1_to_p3(r, p); }

void ge_p3_to_p2(ge_p2* r, const ge_p3* p) { group_p3_to_p2(r, p); }

void ge_p3_to_cached(ge_cached* r, const ge_p3* p) { group_p3_to_cached(r, p); }

void ge_p3_tobytes(unsigned char* s, const ge_p3* h) { encode(s, h->X, h->Y, h->Z, 0); }

void ge_p3_tobytes_vartime(unsigned char* s, const ge_p3* h) { encode(s, h->X, h->Y, h->Z, 1); }

void ge_tobytes(unsigned char* s, const ge_p2* h) { encode(s, h->X, h->Y, h->Z, 0); }

void ge_tobytes_vartime(unsigned char* s, const ge_p2* h) { encode(s, h->X, h->Y, h->Z, 1); }

void ge_mul8(ge_p1p1* r, const ge_p2* t) {
  ge_p2 u;
  group_p2_dbl(r, t);
  group_p1p1_to_p2(&u, r);
  group_p2_dbl(r, &u);
  group_p1p1_to_p2(&u, r);
  group_p2_dbl(r, &u);
}

void ge_dsm_precomp(ge_dsmp r, const ge_p3* s) {
  ge_p1p1 t;
  ge_p3 s2, u;
  group_p3_to_cached(&r[0], s);
  group_p3_dbl(&t, s);
  group_p1p1_to_p3(&s2, &t);
  for (int i = 1; i < 8; ++i) {
    group_add(&t, &s2, &r[i - 1]);
    group_p1p1_to_p3(&u, &t);
    group_p3_to_cached(&r[i], &u);
  }
}

int ge_frombytes_vartime(ge_p3* h, const unsigned char* s) {
  fe u, v, vxx, check;

  // y must be below p: refuse 2^255 - 19 .. 2^255 - 1.
  if (load_4(s) >= 0xffffffedu && (s[31] & 0x7f) == 0x7f) {
    int all = 1;
    for (int i = 4; i < 31; ++i) all &= s[i] == 0xff;
    if (all) return -1;
  }

  field_frombytes_bits(h->Y, s, 0);
  field_1(h->Z);
  field_sq(u, h->Y);
  field_mul(v, u, fe_d);
  field_sub(u, u, h->Z);  // y^2 - 1
  field_add(v, v, h->Z);  // d y^2 + 1
  divpowm1(h->X, u, v);

  field_sq(vxx, h->X);
  field_mul(vxx, vxx, v);
  field_sub(check, vxx, u);
  if (field_isnonzero(check)) {
    field_add(check, vxx, u);
    if (field_isnonzero(check)) return -1;
    field_mul(h->X, h->X, fe_sqrtm1);
  }

  if (field_isnegative(h->X) != (s[31] >> 7)) {
    if (!field_isnonzero(h->X)) return -1;  // x = 0 has no negative
    field_neg(h->X, h->X);
  }
  field_mul(h->T, h->X, h->Y);
  return 0;
}

void ge_fromfe_frombytes_vartime(ge_p2* r, const unsigned char* s) {
  fe u, v, w, x, y, z;
  int sign;

  field_frombytes_bits(u, s, 1);
  field_sq2(v, u);  // 2 u^2
  field_1(w);
  field_add(w, v, w);  // 2 u^2 + 1
  field_sq(x, w);
  field_mul(y, fe_ma2, v);
  field_add(x, x, y);  // w^2 - 2 A^2 u^2
  divpowm1(r->X, w, x);
  field_sq(y, r->X);
  field_mul(x, y, x);  // X^2 x
  field_sub(y, w, x);
  field_copy(z, fe_ma);
  if (field_isnonzero(y)) {
    field_add(y, w, x);
    if (field_isnonzero(y)) goto negative;
    field_mul(r->X, r->X, fe_fffb1);
  } else {
    field_mul(r->X, r->X, fe_fffb2);
  }
  field_mul(r->X, r->X, u);
  field_mul(z, z, v);  // -A * 2 u^2
  sign = 0;
  goto setsign;
negative:
  field_mul(x, x, fe_sqrtm1);
  field_sub(y, w, x);
  if (field_isnonzero(y))
    field_mul(r->X, r->X, fe_fffb3);
  else
    field_mul(r->X, r->X, fe_fffb4);
  sign = 1;  // z stays -A
setsign:
  if (field_isnegative(r->X) != sign) field_neg(r->X, r->X);
  field_add(r->Z, z, w);
  field_sub(r->Y, z, w);
  field_mul(r->X, r->X, r->Z);
}

int ge_p3_is_point_at_infinity_vartime(const ge_p3* p) {
  fe d;
  if (field_isnonzero(p->X) || field_isnonzero(p->T)) return 0;
  field_sub(d, p->Y, p->Z);
  if (field_isnonzero(d)) return 0;
  return field_isnonzero(p->Y);
}
