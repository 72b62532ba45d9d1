// Point formulas on -x^2 + y^2 = 1 + d x^2 y^2 and conversions between the
// point forms, inline so that the multiplications run without calls; the
// exported ge_* functions wrap them.
#pragma once

#include "crypto/ed25519/field.h"

// Row i, entry j is (j+1) 16^i B, for the fixed-base multiplication
// without doublings.
extern const ge_precomp ge_base_rows[64][8];
// Entry i is (2i+1) B, for the variable-time sums.
extern const ge_precomp ge_base_odd[64];

// Unified addition in extended coordinates; the result is left completed
// (x = X/Z, y = Y/T) so that the caller picks the form it needs next. The
// completed forms only go into products, so their limbs are left loose
// (below 2^54); the other forms come out of products and are tight.
FIELD_INLINE void group_add(ge_p1p1* r, const ge_p3* p, const ge_cached* q) {
  fe t0;
  field_add(r->X, p->Y, p->X);
  field_sub_loose(r->Y, p->Y, p->X);
  field_mul(r->Z, r->X, q->YplusX);
  field_mul(r->Y, r->Y, q->YminusX);
  field_mul(r->T, q->T2d, p->T);
  field_mul(r->X, p->Z, q->Z);
  field_add(t0, r->X, r->X);
  field_sub_loose(r->X, r->Z, r->Y);
  field_add(r->Y, r->Z, r->Y);
  field_add(r->Z, t0, r->T);
  field_sub_loose(r->T, t0, r->T);
}

FIELD_INLINE void group_sub(ge_p1p1* r, const ge_p3* p, const ge_cached* q) {
  fe t0;
  field_add(r->X, p->Y, p->X);
  field_sub_loose(r->Y, p->Y, p->X);
  field_mul(r->Z, r->X, q->YminusX);
  field_mul(r->Y, r->Y, q->YplusX);
  field_mul(r->T, q->T2d, p->T);
  field_mul(r->X, p->Z, q->Z);
  field_add(t0, r->X, r->X);
  field_sub_loose(r->X, r->Z, r->Y);
  field_add(r->Y, r->Z, r->Y);
  field_sub_loose(r->Z, t0, r->T);
  field_add(r->T, t0, r->T);
}

FIELD_INLINE void group_madd(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) {
  fe t0;
  field_add(r->X, p->Y, p->X);
  field_sub_loose(r->Y, p->Y, p->X);
  field_mul(r->Z, r->X, q->yplusx);
  field_mul(r->Y, r->Y, q->yminusx);
  field_mul(r->T, q->xy2d, p->T);
  field_add(t0, p->Z, p->Z);
  field_sub_loose(r->X, r->Z, r->Y);
  field_add(r->Y, r->Z, r->Y);
  field_add(r->Z, t0, r->T);
  field_sub_loose(r->T, t0, r->T);
}

FIELD_INLINE void group_msub(ge_p1p1* r, const ge_p3* p, const ge_precomp* q) {
  fe t0;
  field_add(r->X, p->Y, p->X);
  field_sub_loose(r->Y, p->Y, p->X);
  field_mul(r->Z, r->X, q->yminusx);
  field_mul(r->Y, r->Y, q->yplusx);
  field_mul(r->T, q->xy2d, p->T);
  field_add(t0, p->Z, p->Z);
  field_sub_loose(r->X, r->Z, r->Y);
  field_add(r->Y, r->Z, r->Y);
  field_sub_loose(r->Z, t0, r->T);
  field_add(r->T, t0, r->T);
}

// 2P = (2XY, Y^2 + X^2) over (Y^2 - X^2, 2Z^2 - Y^2 + X^2).
FIELD_INLINE void group_p2_dbl(ge_p1p1* r, const ge_p2* p) {
  fe t0;
  field_sq(r->X, p->X);
  field_sq(r->Z, p->Y);
  field_sq2(r->T, p->Z);
  field_add(r->Y, p->X, p->Y);
  field_sq(t0, r->Y);
  field_add(r->T, r->T, r->X);
  field_sub_loose(r->T, r->T, r->Z);  // 2Z^2 - (Y^2 - X^2), with a tight subtrahend
  field_add(r->Y, r->Z, r->X);
  field_sub_loose(r->Z, r->Z, r->X);
  field_sub_loose(r->X, t0, r->Y);
}

FIELD_INLINE void group_p3_to_p2(ge_p2* r, const ge_p3* p) {
  field_copy(r->X, p->X);
  field_copy(r->Y, p->Y);
  field_copy(r->Z, p->Z);
}

FIELD_INLINE void group_p3_dbl(ge_p1p1* r, const ge_p3* p) {
  ge_p2 q;
  group_p3_to_p2(&q, p);
  group_p2_dbl(r, &q);
}

FIELD_INLINE void group_p1p1_to_p2(ge_p2* r, const ge_p1p1* p) {
  field_mul(r->X, p->X, p->T);
  field_mul(r->Y, p->Y, p->Z);
  field_mul(r->Z, p->Z, p->T);
}

FIELD_INLINE void group_p1p1_to_p3(ge_p3* r, const ge_p1p1* p) {
  field_mul(r->X, p->X, p->T);
  field_mul(r->Y, p->Y, p->Z);
  field_mul(r->Z, p->Z, p->T);
  field_mul(r->T, p->X, p->Y);
}

FIELD_INLINE void group_p3_to_cached(ge_cached* r, const ge_p3* p) {
  field_add(r->YplusX, p->Y, p->X);
  field_sub(r->YminusX, p->Y, p->X);
  field_copy(r->Z, p->Z);
  field_mul(r->T2d, p->T, fe_d2);
}

FIELD_INLINE void group_p3_0(ge_p3* h) {
  field_0(h->X);
  field_1(h->Y);
  field_1(h->Z);
  field_0(h->T);
}

FIELD_INLINE void group_p2_0(ge_p2* h) {
  field_0(h->X);
  field_1(h->Y);
  field_1(h->Z);
}

// vartime, for public points only, inverts in variable time.
static inline void group_encode(unsigned char* s, const fe X, const fe Y, const fe Z, int vartime) {
  fe recip, x, y;
  field_invert_with(recip, Z, vartime);
  field_mul(x, X, recip);
  field_mul(y, Y, recip);
  field_tobytes(s, y);
  s[31] ^= (unsigned char)(field_isnegative(x) << 7);
}
