// The point formulas of the four-lane forms, written once over the field
// operations each form provides: the four coordinates of a point sit in
// the four 64-bit lanes of one vector per limb. The formulas are the
// parallel ones for extended coordinates (a = -1); results are the same
// points as the serial code's, not the same projective coordinates.
//
// The includer defines LANES_T (the type, with its limb vectors in l),
// LANES_N (their number), LANES(name) (the form's prefix), LANES_FN and
// LANES_OUTLINE, and provides LANES(add), LANES(add_for_mul) (the sum of
// two carried values, fit to go into a product), LANES(sub) (a plus a
// multiple of p minus up to four carried values, carried),
// LANES(sub_for_mul) (the same for one carried value, fit to go into a
// product), LANES(mul), LANES(sq), LANES(load) and LANES(store). A form
// that defines LANES_OWN_DBL brings its own LANES(dbl).

// Lane indices: a point is (X, Y, Z, T), a cached point (Y - X, Y + X, 2dT, 2Z).
#ifndef F4_LANES
#define F4_LANES(a, b, c, d) ((a) | ((b) << 2) | ((c) << 4) | ((d) << 6))
// blend_epi32 mask taking lane i from the second operand.
#define F4_BLEND(l0, l1, l2, l3) ((l0)*0x03 | (l1)*0x0c | (l2)*0x30 | (l3)*0xc0)
#endif

#define LANES_PERMUTE(r, a, imm)                                                                 \
  do {                                                                                           \
    for (int k_ = 0; k_ < LANES_N; ++k_) (r)->l[k_] = _mm256_permute4x64_epi64((a)->l[k_], imm); \
  } while (0)

#define LANES_BLENDV(r, a, b, imm)                                                                     \
  do {                                                                                                 \
    for (int k_ = 0; k_ < LANES_N; ++k_) (r)->l[k_] = _mm256_blend_epi32((a)->l[k_], (b)->l[k_], imm); \
  } while (0)

#define LANES_ZERO_LANES(r, imm)                                                                                   \
  do {                                                                                                             \
    for (int k_ = 0; k_ < LANES_N; ++k_) (r)->l[k_] = _mm256_blend_epi32((r)->l[k_], _mm256_setzero_si256(), imm); \
  } while (0)

// From M = (A, B, C, D) = (Y1-X1)(Y2-X2), (Y1+X1)(Y2+X2), 2d T1 T2, 2 Z1 Z2
// (or the doubling's like terms): with E = B - A, F = D - C, G = D + C,
// H = B + A the sum is (EF, GH, FG, EH).
LANES_FN void LANES(finish)(LANES_T* r, const LANES_T* m) {
  LANES_T s, t, sum, diff, u, v, w;
  LANES_PERMUTE(&s, m, F4_LANES(1, 3, 3, 1));  // B D D B
  LANES_PERMUTE(&t, m, F4_LANES(0, 2, 2, 0));  // A C C A
  LANES(add_for_mul)(&sum, &s, &t);
  LANES(sub_for_mul)(&diff, &s, &t);
  LANES_BLENDV(&u, &diff, &sum, F4_BLEND(0, 1, 0, 0));  // E G F E
  LANES_BLENDV(&w, &sum, &diff, F4_BLEND(0, 1, 0, 0));  // H F G H
  LANES_PERMUTE(&v, &w, F4_LANES(1, 0, 2, 3));          // F H G H
  LANES(mul)(r, &u, &v);
}

// p + q for q cached; minus takes -q, which swaps its first two lanes and
// negates the third.
LANES_OUTLINE void LANES(sum)(LANES_T* r, const LANES_T* p, const LANES_T* q, int minus) {
  LANES_T a, b, l, m, qq;
  LANES_PERMUTE(&a, p, F4_LANES(1, 1, 3, 2));  // Y Y T Z
  LANES_PERMUTE(&b, p, F4_LANES(0, 0, 0, 0));  // X X - -
  LANES_ZERO_LANES(&b, F4_BLEND(0, 0, 1, 1));
  LANES(sub_for_mul)(&l, &a, &b);
  LANES(add_for_mul)(&m, &a, &b);
  LANES_BLENDV(&l, &l, &m, F4_BLEND(0, 1, 1, 1));  // Y-X Y+X T Z
  if (minus) {
    LANES_T sw, neg;
    LANES_T zero;
    for (int k = 0; k < LANES_N; ++k) zero.l[k] = _mm256_setzero_si256();
    LANES_PERMUTE(&sw, q, F4_LANES(1, 0, 2, 3));
    LANES(sub_for_mul)(&neg, &zero, &sw);
    LANES_BLENDV(&qq, &sw, &neg, F4_BLEND(0, 0, 1, 0));
    q = &qq;
  }
  LANES(mul)(&m, &l, q);
  LANES(finish)(r, &m);
}

#ifndef LANES_OWN_DBL
// 2p: with A = X^2, B = Y^2, S = (X+Y)^2 the terms are E = S - A - B,
// G = B - A, F = G - 2Z^2, H = -(A + B), the same EF, GH, FG, EH.
LANES_OUTLINE void LANES(dbl)(LANES_T* r, const LANES_T* p) {
  LANES_T a, b, s, q, k1, k2, x1, x2, u, v, h, all_a, zero;
  for (int k = 0; k < LANES_N; ++k) zero.l[k] = _mm256_setzero_si256();
  LANES_PERMUTE(&a, p, F4_LANES(0, 1, 2, 0));  // X Y Z X
  LANES_PERMUTE(&b, p, F4_LANES(1, 1, 1, 1));
  LANES_ZERO_LANES(&b, F4_BLEND(1, 1, 1, 0));  // - - - Y
  LANES(add_for_mul)(&s, &a, &b);
  LANES(sq)(&q, &s);                             // A B Z^2 S
  LANES_PERMUTE(&k1, &q, F4_LANES(3, 1, 1, 3));  // S B B S
  LANES_PERMUTE(&all_a, &q, F4_LANES(0, 0, 0, 0));
  LANES_PERMUTE(&x1, &q, F4_LANES(1, 1, 2, 1));
  LANES_ZERO_LANES(&x1, F4_BLEND(0, 1, 0, 0));  // B - Z^2 B
  LANES_PERMUTE(&x2, &q, F4_LANES(2, 2, 2, 2));
  LANES_ZERO_LANES(&x2, F4_BLEND(1, 1, 0, 1));  // - - Z^2 -
  LANES(add)(&k2, &all_a, &x1);
  LANES(add)(&k2, &k2, &x2);   // A+B A A+2Z^2 A+B
  LANES(sub)(&u, &k1, &k2);    // E G F E
  LANES(sub)(&h, &zero, &k2);  // lane 0: H
  LANES_PERMUTE(&h, &h, F4_LANES(0, 0, 0, 0));
  LANES_PERMUTE(&v, &u, F4_LANES(2, 2, 1, 1));     // F - G -
  LANES_BLENDV(&v, &v, &h, F4_BLEND(0, 1, 0, 1));  // F H G H
  LANES(mul)(r, &u, &v);
}
#endif

// (Y - X, Y + X, 2dT, 2Z) of an extended point.
LANES_FN void LANES(to_cached)(LANES_T* r, const LANES_T* p, const LANES_T* c1_1_2d_2) {
  LANES_T a, b, l, m;
  LANES_PERMUTE(&a, p, F4_LANES(1, 1, 3, 2));
  LANES_PERMUTE(&b, p, F4_LANES(0, 0, 0, 0));
  LANES_ZERO_LANES(&b, F4_BLEND(0, 0, 1, 1));
  LANES(sub_for_mul)(&l, &a, &b);
  LANES(add_for_mul)(&m, &a, &b);
  LANES_BLENDV(&l, &l, &m, F4_BLEND(0, 1, 1, 1));
  LANES(mul)(r, &l, c1_1_2d_2);
}

// The lanes of p into whichever of r2 and r3 is given.
LANES_FN void LANES(store_result)(ge_p2* r2, ge_p3* r3, const LANES_T* p) {
  if (r2)
    LANES(store)(r2->X, r2->Y, r2->Z, NULL, p);
  else
    LANES(store)(r3->X, r3->Y, r3->Z, r3->T, p);
}

#undef LANES_PERMUTE
#undef LANES_BLENDV
#undef LANES_ZERO_LANES
