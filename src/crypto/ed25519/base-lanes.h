// The fixed-base multiplication four lanes wide for crypto-ops-mult.c, once
// per four-lane form, with the rows and lookups of scalarmult_base64: the
// includer defines the LANES macros of group-lanes.h and LANES_TARGET. The
// digit signs go through the lookup's masks, so the sums take no branch.

LANES_TARGET static void LANES(scalarmult_base)(ge_p3* h, const unsigned char* a) {
  uint64_t k[4];
  signed char e[51];
  ge64_precomp t;
  fe zero, one, two, yplusx, yminusx, xy2d;
  LANES_T p, q;

  reduce_below_2l(k, a);
  radix32(e, k);
  field_0(zero);
  field_1(one);
  field_small(two, 2);
  LANES(load)(&p, zero, one, one, zero);
  for (int i = 0; i < 51; ++i) {
    select_base64(&t, ge64_base_rows32[i], e[i]);
    f64_to_fe(yplusx, t.yplusx);
    f64_to_fe(yminusx, t.yminusx);
    f64_to_fe(xy2d, t.xy2d);
    LANES(load)(&q, yminusx, yplusx, xy2d, two);
    LANES(sum)(&p, &p, &q, 0);
  }
  LANES(store)(h->X, h->Y, h->Z, h->T, &p);
}
