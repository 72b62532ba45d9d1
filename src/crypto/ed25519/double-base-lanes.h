// aA + bB four lanes wide for crypto-ops-mult.c, once per four-lane form,
// with the digits and additions of double_base64: the includer defines the
// LANES macros of group-lanes.h and LANES_TARGET.

LANES_TARGET static void LANES(double_base)(ge_p2* r2, ge_p3* r3, const unsigned char* a, const ge_p3* A,
                                            const unsigned char* b) {
  signed char da[257], db[257];
  LANES_T Ai[8], p, A2, c, q;
  fe zero, one, two;
  int i;

  i = double_base_digits(da, db, a, b);
  if (i < 0) {
    set_identity(r2, r3);
    return;
  }

  field_0(zero);
  field_1(one);
  field_small(two, 2);
  LANES(load)(&c, one, one, fe_d2, two);
  LANES(load)(&p, A->X, A->Y, A->Z, A->T);
  LANES(to_cached)(&Ai[0], &p, &c);
  LANES(dbl)(&A2, &p);
  for (int k = 1; k < 8; ++k) {
    LANES(sum)(&p, &A2, &Ai[k - 1], 0);
    LANES(to_cached)(&Ai[k], &p, &c);
  }

  LANES(load)(&p, zero, one, one, zero);
  for (; i >= 0; --i) {
    LANES(dbl)(&p, &p);
    if (da[i] > 0)
      LANES(sum)(&p, &p, &Ai[da[i] / 2], 0);
    else if (da[i] < 0)
      LANES(sum)(&p, &p, &Ai[-da[i] / 2], 1);
    if (db[i]) {
      const ge_precomp* e = &ge_base_odd[(db[i] > 0 ? db[i] : -db[i]) / 2];
      LANES(load)(&q, e->yminusx, e->yplusx, e->xy2d, two);
      if (db[i] > 0)
        LANES(sum)(&p, &p, &q, 0);
      else
        LANES(sum)(&p, &p, &q, 1);
    }
  }
  LANES(store_result)(r2, r3, &p);
}
