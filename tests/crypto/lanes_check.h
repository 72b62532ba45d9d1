// The checks of the four-lane field forms against OpenSSL's big integers
// modulo p, shared by the forms' limb-bound checks. The includer defines
// the form: the lanes type ([lane][limb]), CHECK_LIMBS, limb_bits(k),
// tight() of one lane's limbs and the wrappers carry(), mul(), finish(),
// sum() and dbl(); main() runs the checks between check_begin() and
// check_end().
#pragma once

#include <openssl/bn.h>
#include <stdint.h>
#include <stdio.h>

static int failures;
static BN_CTX* ctx;
static BIGNUM* p;

// sum of limb k times 2^(bits of the limbs below k), modulo p
static BIGNUM* value(const uint64_t limbs[CHECK_LIMBS]) {
  BIGNUM* v = BN_new();
  BIGNUM* t = BN_new();
  BN_zero(v);
  for (int k = CHECK_LIMBS - 1; k >= 0; --k) {
    BN_lshift(v, v, limb_bits(k));
    BN_set_word(t, limbs[k]);
    BN_add(v, v, t);
  }
  BN_nnmod(v, v, p, ctx);
  BN_free(t);
  return v;
}

static void check_begin(void) {
  ctx = BN_CTX_new();
  p = BN_new();
  BN_set_bit(p, 255);
  BN_sub_word(p, 19);
}

// The exit status, after the line that says what held.
static int check_end(const char* held) {
  BN_free(p);
  BN_CTX_free(ctx);
  if (failures) return 1;
  puts(held);
  return 0;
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

// The four lanes of a vector as values modulo p.
static void values(BIGNUM* v[4], const lanes a) {
  for (int j = 0; j < 4; ++j) v[j] = value(a[j]);
}

static void free_values(BIGNUM* v[4]) {
  for (int j = 0; j < 4; ++j) BN_free(v[j]);
}

static BIGNUM* mod_op(const BIGNUM* a, const BIGNUM* b, char op) {
  BIGNUM* r = BN_new();
  if (op == '+') BN_mod_add(r, a, b, p, ctx);
  if (op == '-') BN_mod_sub(r, a, b, p, ctx);
  if (op == '*') BN_mod_mul(r, a, b, p, ctx);
  return r;
}

// The lanes every point step ends with: (EF, GH, FG, EH).
static void ef_gh_fg_eh(BIGNUM* r[4], const BIGNUM* e, const BIGNUM* f, const BIGNUM* g, const BIGNUM* h) {
  r[0] = mod_op(e, f, '*');
  r[1] = mod_op(g, h, '*');
  r[2] = mod_op(f, g, '*');
  r[3] = mod_op(e, h, '*');
}

// What finish makes of (A, B, C, D): with E = B - A, F = D - C,
// G = D + C, H = B + A, the lanes (EF, GH, FG, EH).
static void finish_ref(BIGNUM* r[4], BIGNUM* const m[4]) {
  BIGNUM *e = mod_op(m[1], m[0], '-'), *f = mod_op(m[3], m[2], '-');
  BIGNUM *g = mod_op(m[3], m[2], '+'), *h = mod_op(m[1], m[0], '+');
  ef_gh_fg_eh(r, e, f, g, h);
  BN_free(e);
  BN_free(f);
  BN_free(g);
  BN_free(h);
}

static void expect_lanes(BIGNUM* const want[4], const lanes got, const char* what) {
  for (int j = 0; j < 4; ++j) {
    BIGNUM* v = value(got[j]);
    if (BN_cmp(want[j], v) != 0 || !tight(got[j])) {
      printf("FAILED: %s is exact with tight limbs (lane %d)\n", what, j);
      ++failures;
    }
    BN_free(v);
  }
}

static void check_finish(const lanes m) {
  lanes out;
  BIGNUM *in[4], *want[4];
  finish(out, m);
  values(in, m);
  finish_ref(want, in);
  expect_lanes(want, out, "finish");
  free_values(in);
  free_values(want);
}

// (X, Y, Z, T) plus the cached (Y' - X', Y' + X', 2dT', 2Z'), or minus it.
static void check_sum(const lanes a, const lanes b, int minus) {
  lanes out;
  BIGNUM *x[4], *q[4], *m[4], *want[4];
  sum(out, a, b, minus);
  values(x, a);
  values(q, b);
  if (minus) {
    BIGNUM* t = q[0];
    q[0] = q[1];
    q[1] = t;
    BN_mod_sub(q[2], p, q[2], p, ctx);
  }
  BIGNUM *ymx = mod_op(x[1], x[0], '-'), *ypx = mod_op(x[1], x[0], '+');
  m[0] = mod_op(ymx, q[0], '*');
  m[1] = mod_op(ypx, q[1], '*');
  m[2] = mod_op(x[3], q[2], '*');
  m[3] = mod_op(x[2], q[3], '*');
  finish_ref(want, m);
  expect_lanes(want, out, minus ? "sum, minus" : "sum");
  BN_free(ymx);
  BN_free(ypx);
  free_values(x);
  free_values(q);
  free_values(m);
  free_values(want);
}

// 2 (X, Y, Z, -): with A = X^2, B = Y^2, S = (X + Y)^2 the lanes
// (EF, GH, FG, EH) for E = S - A - B, G = B - A, F = G - 2Z^2, H = -(A + B).
static void check_dbl(const lanes a) {
  lanes out;
  BIGNUM *x[4], *want[4];
  dbl(out, a);
  values(x, a);
  BIGNUM *aa = mod_op(x[0], x[0], '*'), *bb = mod_op(x[1], x[1], '*'), *zz = mod_op(x[2], x[2], '*');
  BIGNUM* xy = mod_op(x[0], x[1], '+');
  BIGNUM *ss = mod_op(xy, xy, '*'), *ab = mod_op(aa, bb, '+'), *zero = BN_new();
  BN_zero(zero);
  BIGNUM *e = mod_op(ss, ab, '-'), *g = mod_op(bb, aa, '-'), *z2 = mod_op(zz, zz, '+');
  BIGNUM *f = mod_op(g, z2, '-'), *h = mod_op(zero, ab, '-');
  ef_gh_fg_eh(want, e, f, g, h);
  expect_lanes(want, out, "dbl");
  BIGNUM* tmp[] = {aa, bb, zz, xy, ss, ab, zero, e, g, z2, f, h};
  for (size_t i = 0; i < sizeof tmp / sizeof tmp[0]; ++i) BN_free(tmp[i]);
  free_values(x);
  free_values(want);
}
