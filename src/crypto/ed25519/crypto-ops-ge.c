// Point formulas on -x^2 + y^2 = 1 + d x^2 y^2, conversions between the
// point forms, encoding and decoding, the hash-to-point map and the
// per-point tables used by the multiplications.
#include "crypto/crypto-ops.h"


const ge_p3 ge_p3_identity = {{0}, {1}, {1}, {0}};

void ge_p3_0(ge_p3 *h)
{
  fe_0(h->X);
  fe_1(h->Y);
  fe_1(h->Z);
  fe_0(h->T);
}

void ge_p2_0(ge_p2 *h)
{
  fe_0(h->X);
  fe_1(h->Y);
  fe_1(h->Z);
}

// Unified addition in extended coordinates; the result is left completed
// (x = X/Z, y = Y/T) so that the caller picks the form it needs next.
void ge_add(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->YplusX);
  fe_mul(r->Y, r->Y, q->YminusX);
  fe_mul(r->T, q->T2d, p->T);
  fe_mul(r->X, p->Z, q->Z);
  fe_add(t0, r->X, r->X);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_add(r->Z, t0, r->T);
  fe_sub(r->T, t0, r->T);
}

void ge_sub(ge_p1p1 *r, const ge_p3 *p, const ge_cached *q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->YminusX);
  fe_mul(r->Y, r->Y, q->YplusX);
  fe_mul(r->T, q->T2d, p->T);
  fe_mul(r->X, p->Z, q->Z);
  fe_add(t0, r->X, r->X);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_sub(r->Z, t0, r->T);
  fe_add(r->T, t0, r->T);
}

void ge_madd(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->yplusx);
  fe_mul(r->Y, r->Y, q->yminusx);
  fe_mul(r->T, q->xy2d, p->T);
  fe_add(t0, p->Z, p->Z);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_add(r->Z, t0, r->T);
  fe_sub(r->T, t0, r->T);
}

void ge_msub(ge_p1p1 *r, const ge_p3 *p, const ge_precomp *q)
{
  fe t0;
  fe_add(r->X, p->Y, p->X);
  fe_sub(r->Y, p->Y, p->X);
  fe_mul(r->Z, r->X, q->yminusx);
  fe_mul(r->Y, r->Y, q->yplusx);
  fe_mul(r->T, q->xy2d, p->T);
  fe_add(t0, p->Z, p->Z);
  fe_sub(r->X, r->Z, r->Y);
  fe_add(r->Y, r->Z, r->Y);
  fe_sub(r->Z, t0, r->T);
  fe_add(r->T, t0, r->T);
}

// 2P = (2XY, Y^2 + X^2) over (Y^2 - X^2, 2Z^2 - Y^2 + X^2).
void ge_p2_dbl(ge_p1p1 *r, const ge_p2 *p)
{
  fe t0;
  fe_sq(r->X, p->X);
  fe_sq(r->Z, p->Y);
  fe_sq2(r->T, p->Z);
  fe_add(r->Y, p->X, p->Y);
  fe_sq(t0, r->Y);
  fe_add(r->Y, r->Z, r->X);
  fe_sub(r->Z, r->Z, r->X);
  fe_sub(r->X, t0, r->Y);
  fe_sub(r->T, r->T, r->Z);
}

void ge_p3_dbl(ge_p1p1 *r, const ge_p3 *p)
{
  ge_p2 q;
  ge_p3_to_p2(&q, p);
  ge_p2_dbl(r, &q);
}

void ge_p1p1_to_p2(ge_p2 *r, const ge_p1p1 *p)
{
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
}

void ge_p1p1_to_p3(ge_p3 *r, const ge_p1p1 *p)
{
  fe_mul(r->X, p->X, p->T);
  fe_mul(r->Y, p->Y, p->Z);
  fe_mul(r->Z, p->Z, p->T);
  fe_mul(r->T, p->X, p->Y);
}

void ge_p3_to_p2(ge_p2 *r, const ge_p3 *p)
{
  fe_copy(r->X, p->X);
  fe_copy(r->Y, p->Y);
  fe_copy(r->Z, p->Z);
}

void ge_p3_to_cached(ge_cached *r, const ge_p3 *p)
{
  fe_add(r->YplusX, p->Y, p->X);
  fe_sub(r->YminusX, p->Y, p->X);
  fe_copy(r->Z, p->Z);
  fe_mul(r->T2d, p->T, fe_d2);
}

static void ge_encode(unsigned char *s, const fe X, const fe Y, const fe Z)
{
  fe recip, x, y;
  fe_invert(recip, Z);
  fe_mul(x, X, recip);
  fe_mul(y, Y, recip);
  fe_tobytes(s, y);
  s[31] ^= (unsigned char)(fe_isnegative(x) << 7);
}

void ge_p3_tobytes(unsigned char *s, const ge_p3 *h)
{
  ge_encode(s, h->X, h->Y, h->Z);
}

void ge_tobytes(unsigned char *s, const ge_p2 *h)
{
  ge_encode(s, h->X, h->Y, h->Z);
}

void ge_mul8(ge_p1p1 *r, const ge_p2 *t)
{
  ge_p2 u;
  ge_p2_dbl(r, t);
  ge_p1p1_to_p2(&u, r);
  ge_p2_dbl(r, &u);
  ge_p1p1_to_p2(&u, r);
  ge_p2_dbl(r, &u);
}

void ge_dsm_precomp(ge_dsmp r, const ge_p3 *s)
{
  ge_p1p1 t;
  ge_p3 s2, u;
  ge_p3_to_cached(&r[0], s);
  ge_p3_dbl(&t, s);
  ge_p1p1_to_p3(&s2, &t);
  for (int i = 1; i < 8; ++i) {
    ge_add(&t, &s2, &r[i - 1]);
    ge_p1p1_to_p3(&u, &t);
    ge_p3_to_cached(&r[i], &u);
  }
}

int ge_frombytes_vartime(ge_p3 *h, const unsigned char *s)
{
  fe u, v, vxx, check;

  // y must be below p: refuse 2^255 - 19 .. 2^255 - 1.
  if (load_4(s) >= 0xffffffedu && (s[31] & 0x7f) == 0x7f) {
    int all = 1;
    for (int i = 4; i < 31; ++i)
      all &= s[i] == 0xff;
    if (all)
      return -1;
  }

  fe_frombytes(h->Y, s);
  fe_1(h->Z);
  fe_sq(u, h->Y);
  fe_mul(v, u, fe_d);
  fe_sub(u, u, h->Z);        // y^2 - 1
  fe_add(v, v, h->Z);        // d y^2 + 1
  fe_divpowm1(h->X, u, v);

  fe_sq(vxx, h->X);
  fe_mul(vxx, vxx, v);
  fe_sub(check, vxx, u);
  if (fe_isnonzero(check)) {
    fe_add(check, vxx, u);
    if (fe_isnonzero(check))
      return -1;
    fe_mul(h->X, h->X, fe_sqrtm1);
  }

  if (fe_isnegative(h->X) != (s[31] >> 7)) {
    if (!fe_isnonzero(h->X))
      return -1;             // x = 0 has no negative
    fe_neg(h->X, h->X);
  }
  fe_mul(h->T, h->X, h->Y);
  return 0;
}

void ge_fromfe_frombytes_vartime(ge_p2 *r, const unsigned char *s)
{
  fe u, v, w, x, y, z;
  int sign;

  fe_frombytes_full(u, s);
  fe_sq2(v, u);              // 2 u^2
  fe_1(w);
  fe_add(w, v, w);           // 2 u^2 + 1
  fe_sq(x, w);
  fe_mul(y, fe_ma2, v);
  fe_add(x, x, y);           // w^2 - 2 A^2 u^2
  fe_divpowm1(r->X, w, x);
  fe_sq(y, r->X);
  fe_mul(x, y, x);           // X^2 x
  fe_sub(y, w, x);
  fe_copy(z, fe_ma);
  if (fe_isnonzero(y)) {
    fe_add(y, w, x);
    if (fe_isnonzero(y))
      goto negative;
    fe_mul(r->X, r->X, fe_fffb1);
  } else {
    fe_mul(r->X, r->X, fe_fffb2);
  }
  fe_mul(r->X, r->X, u);
  fe_mul(z, z, v);           // -A * 2 u^2
  sign = 0;
  goto setsign;
negative:
  fe_mul(x, x, fe_sqrtm1);
  fe_sub(y, w, x);
  if (fe_isnonzero(y))
    fe_mul(r->X, r->X, fe_fffb3);
  else
    fe_mul(r->X, r->X, fe_fffb4);
  sign = 1;                  // z stays -A
setsign:
  if (fe_isnegative(r->X) != sign)
    fe_neg(r->X, r->X);
  fe_add(r->Z, z, w);
  fe_sub(r->Y, z, w);
  fe_mul(r->X, r->X, r->Z);
}

int ge_p3_is_point_at_infinity_vartime(const ge_p3 *p)
{
  fe d;
  if (fe_isnonzero(p->X) || fe_isnonzero(p->T))
    return 0;
  fe_sub(d, p->Y, p->Z);
  if (fe_isnonzero(d))
    return 0;
  return fe_isnonzero(p->Y);
}
