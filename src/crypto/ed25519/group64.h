// Four 64-bit limbs modulo p = 2^255 - 19, with the products in mulx
// assembly, for processors that have it (f64_enabled says). The multiplier
// is what bounds a product: 21 limb products instead of the 29 of the
// 51-bit limbs make one about a third cheaper. Plain carry chains run as
// fast here as the two-chain adcx/adox form and, unlike it, run under
// valgrind, so the constant-time check covers this code. Values are any
// representative below 2^256; the arithmetic folds 2^256 = 38. Nothing here
// branches on or indexes by limb values. The point formulas are those of
// group.h step for step, so the results are the same projective points.
#pragma once

#include "crypto/ed25519/group.h"

typedef uint64_t fe64[4];

typedef struct {
  fe64 yplusx, yminusx, xy2d;
} ge64_precomp;

// Row i, entry j is (j+1) 32^i B: five bits a row, so a fifth fewer
// additions than ge_base_rows for twice the entries per lookup.
extern const ge64_precomp ge64_base_rows32[51][16];
// As ge_base_odd.
extern const ge64_precomp ge64_base_odd[64];

// The products need 13 registers at once, which unoptimised builds do not
// free up, nor sanitizer builds, which keep the frame pointer and their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ED25519_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ED25519_SANITIZED 1
#endif
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__OPTIMIZE__) && defined(ED25519_RADIX51) && \
    !defined(ED25519_SANITIZED)
#define ED25519_MULX 1

typedef struct {
  fe64 X, Y, Z;
} ge64_p2;

typedef struct {
  fe64 X, Y, Z, T;
} ge64_p3;

typedef struct {
  fe64 X, Y, Z, T;
} ge64_p1p1;

typedef struct {
  fe64 YplusX, YminusX, Z, T2d;
} ge64_cached;

// 1 when this code may run: the processor has mulx and the environment
// does not set ZELD_ED25519_PORTABLE (which keeps the portable code, so that
// the tests can run both).
int f64_enabled(void);

// 38 (w4..w7) added to w0..w3, then the top word folded in twice (the
// second fold only when the first carried, and then w0 is small). The
// macro names the registers holding the words and two free ones.
#define F64_REDUCE(w0, w1, w2, w3, w4, w5, w6, w7, lo, hi) \
  "movl $38, %%edx\n\t"                                    \
  "mulxq %[" w4 "], %[" lo "], %[" w4                      \
  "]\n\t"                                                  \
  "mulxq %[" w5 "], %[" hi "], %[" w5                      \
  "]\n\t"                                                  \
  "addq %[" hi "], %[" w4                                  \
  "]\n\t"                                                  \
  "mulxq %[" w6 "], %[" hi "], %[" w6                      \
  "]\n\t"                                                  \
  "adcq %[" hi "], %[" w5                                  \
  "]\n\t"                                                  \
  "mulxq %[" w7 "], %[" hi "], %[" w7                      \
  "]\n\t"                                                  \
  "adcq %[" hi "], %[" w6                                  \
  "]\n\t"                                                  \
  "adcq $0, %[" w7                                         \
  "]\n\t"                                                  \
  "addq %[" lo "], %[" w0                                  \
  "]\n\t"                                                  \
  "adcq %[" w4 "], %[" w1                                  \
  "]\n\t"                                                  \
  "adcq %[" w5 "], %[" w2                                  \
  "]\n\t"                                                  \
  "adcq %[" w6 "], %[" w3                                  \
  "]\n\t"                                                  \
  "adcq $0, %[" w7                                         \
  "]\n\t"                                                  \
  "imulq $38, %[" w7 "], %[" w7                            \
  "]\n\t"                                                  \
  "addq %[" w7 "], %[" w0                                  \
  "]\n\t"                                                  \
  "adcq $0, %[" w1                                         \
  "]\n\t"                                                  \
  "adcq $0, %[" w2                                         \
  "]\n\t"                                                  \
  "adcq $0, %[" w3                                         \
  "]\n\t"                                                  \
  "sbbq %[" lo "], %[" lo                                  \
  "]\n\t"                                                  \
  "andq $38, %[" lo                                        \
  "]\n\t"                                                  \
  "addq %[" lo "], %[" w0 "]\n\t"

// Row i of the schoolbook product, a_i b added into the words w0..w4 of
// the accumulator (w4 new): the low halves on one carry chain, then the
// high halves one word up.
#define F64_ROW(off, w0, w1, w2, w3, w4) \
  "movq " off                            \
  "(%[a]), %%rdx\n\t"                    \
  "mulxq 0(%[b]), %[x], %[t0]\n\t"       \
  "addq %[x], %[" w0                     \
  "]\n\t"                                \
  "mulxq 8(%[b]), %[x], %[t1]\n\t"       \
  "adcq %[x], %[" w1                     \
  "]\n\t"                                \
  "mulxq 16(%[b]), %[x], %[t2]\n\t"      \
  "adcq %[x], %[" w2                     \
  "]\n\t"                                \
  "mulxq 24(%[b]), %[x], %[t3]\n\t"      \
  "adcq %[x], %[" w3                     \
  "]\n\t"                                \
  "movl $0, %k[" w4                      \
  "]\n\t"                                \
  "adcq $0, %[" w4                       \
  "]\n\t"                                \
  "addq %[t0], %[" w1                    \
  "]\n\t"                                \
  "adcq %[t1], %[" w2                    \
  "]\n\t"                                \
  "adcq %[t2], %[" w3                    \
  "]\n\t"                                \
  "adcq %[t3], %[" w4 "]\n\t"

// The accumulator rotates through five registers; the three low words,
// final once their row is done, wait on the stack for the reduction.
FIELD_INLINE void f64_mul(fe64 h, const fe64 a, const fe64 b) {
  uint64_t r0, r1, r2, r3, r4, t0, t1, t2, t3, x, s0, s1, s2;
  __asm__(
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq 0(%[b]), %[r0], %[r1]\n\t"
      "mulxq 8(%[b]), %[x], %[r2]\n\t"
      "addq %[x], %[r1]\n\t"
      "mulxq 16(%[b]), %[x], %[r3]\n\t"
      "adcq %[x], %[r2]\n\t"
      "mulxq 24(%[b]), %[x], %[r4]\n\t"
      "adcq %[x], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "movq %[r0], %[s0]\n\t" F64_ROW("8", "r1", "r2", "r3", "r4", "r0") "movq %[r1], %[s1]\n\t" F64_ROW(
          "16", "r2", "r3", "r4", "r0", "r1") "movq %[r2], %[s2]\n\t" F64_ROW("24", "r3", "r4", "r0", "r1", "r2")
      // w0..w7 = s0, s1, s2, r3, r4, r0, r1, r2; 38 (w4..w7) into t0..t3, r4
      "movl $38, %%edx\n\t"
      "mulxq %[r4], %[t0], %[t1]\n\t"
      "mulxq %[r0], %[x], %[t2]\n\t"
      "addq %[x], %[t1]\n\t"
      "mulxq %[r1], %[x], %[t3]\n\t"
      "adcq %[x], %[t2]\n\t"
      "mulxq %[r2], %[x], %[r4]\n\t"
      "adcq %[x], %[t3]\n\t"
      "adcq $0, %[r4]\n\t"
      "addq %[s0], %[t0]\n\t"
      "adcq %[s1], %[t1]\n\t"
      "adcq %[s2], %[t2]\n\t"
      "adcq %[r3], %[t3]\n\t"
      "adcq $0, %[r4]\n\t"
      "imulq $38, %[r4], %[r4]\n\t"
      "addq %[r4], %[t0]\n\t"
      "adcq $0, %[t1]\n\t"
      "adcq $0, %[t2]\n\t"
      "adcq $0, %[t3]\n\t"
      "sbbq %[x], %[x]\n\t"
      "andq $38, %[x]\n\t"
      "addq %[x], %[t0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [t0] "=&r"(t0), [t1] "=&r"(t1),
        [t2] "=&r"(t2), [t3] "=&r"(t3), [x] "=&r"(x), [s0] "=m"(s0), [s1] "=m"(s1), [s2] "=m"(s2)
      : [a] "r"(a), [b] "r"(b), "m"(*(const uint64_t(*)[4])a), "m"(*(const uint64_t(*)[4])b)
      : "rdx", "cc");
  h[0] = t0;
  h[1] = t1;
  h[2] = t2;
  h[3] = t3;
}

// The cross products once, doubled, then the squares on the diagonal.
FIELD_INLINE void f64_sq(fe64 h, const fe64 a) {
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  __asm__(
      // r1..r6 = a0 a1, a0 a2, a0 a3 + a1 a2, a1 a3, a2 a3
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq 8(%[a]), %[r1], %[r2]\n\t"
      "mulxq 16(%[a]), %[lo], %[r3]\n\t"
      "addq %[lo], %[r2]\n\t"
      "mulxq 24(%[a]), %[lo], %[r4]\n\t"
      "adcq %[lo], %[r3]\n\t"
      "adcq $0, %[r4]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq 16(%[a]), %[lo], %[hi]\n\t"
      "mulxq 24(%[a]), %[r0], %[r5]\n\t"
      "addq %[lo], %[r3]\n\t"
      "adcq %[hi], %[r4]\n\t"
      "adcq $0, %[r5]\n\t"
      "addq %[r0], %[r4]\n\t"
      "adcq $0, %[r5]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq 24(%[a]), %[lo], %[r6]\n\t"
      "addq %[lo], %[r5]\n\t"
      "adcq $0, %[r6]\n\t"
      // doubled into r1..r7
      "xorl %k[r7], %k[r7]\n\t"
      "addq %[r1], %[r1]\n\t"
      "adcq %[r2], %[r2]\n\t"
      "adcq %[r3], %[r3]\n\t"
      "adcq %[r4], %[r4]\n\t"
      "adcq %[r5], %[r5]\n\t"
      "adcq %[r6], %[r6]\n\t"
      "adcq $0, %[r7]\n\t"
      // plus the squares a_i^2 at 2i
      "movq 0(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[r0], %[hi]\n\t"
      "addq %[hi], %[r1]\n\t"
      "movq 8(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r2]\n\t"
      "adcq %[hi], %[r3]\n\t"
      "movq 16(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r4]\n\t"
      "adcq %[hi], %[r5]\n\t"
      "movq 24(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "adcq %[lo], %[r6]\n\t"
      "adcq %[hi], %[r7]\n\t" F64_REDUCE("r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "lo", "hi")
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5), [r6] "=&r"(r6),
        [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [a] "r"(a), "m"(*(const uint64_t(*)[4])a)
      : "rdx", "cc");
  h[0] = r0;
  h[1] = r1;
  h[2] = r2;
  h[3] = r3;
}

FIELD_INLINE void f64_add(fe64 h, const fe64 a, const fe64 b) {
  uint64_t r0 = a[0], r1 = a[1], r2 = a[2], r3 = a[3], t;
  __asm__(
      "addq 0(%[b]), %[r0]\n\t"
      "adcq 8(%[b]), %[r1]\n\t"
      "adcq 16(%[b]), %[r2]\n\t"
      "adcq 24(%[b]), %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
      : [b] "r"(b), "m"(*(const uint64_t(*)[4])b)
      : "cc");
  h[0] = r0;
  h[1] = r1;
  h[2] = r2;
  h[3] = r3;
}

// A borrow out of 2^256 takes 38 off, twice at most.
FIELD_INLINE void f64_sub(fe64 h, const fe64 a, const fe64 b) {
  uint64_t r0 = a[0], r1 = a[1], r2 = a[2], r3 = a[3], t;
  __asm__(
      "subq 0(%[b]), %[r0]\n\t"
      "sbbq 8(%[b]), %[r1]\n\t"
      "sbbq 16(%[b]), %[r2]\n\t"
      "sbbq 24(%[b]), %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      "sbbq $0, %[r1]\n\t"
      "sbbq $0, %[r2]\n\t"
      "sbbq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      : [r0] "+&r"(r0), [r1] "+&r"(r1), [r2] "+&r"(r2), [r3] "+&r"(r3), [t] "=&r"(t)
      : [b] "r"(b), "m"(*(const uint64_t(*)[4])b)
      : "cc");
  h[0] = r0;
  h[1] = r1;
  h[2] = r2;
  h[3] = r3;
}

FIELD_INLINE void f64_cmov(fe64 f, const fe64 g, unsigned int b) {
  const uint64_t mask = -(uint64_t)(b & 1);
  for (int i = 0; i < 4; ++i) f[i] ^= (f[i] ^ g[i]) & mask;
}

FIELD_INLINE void f64_copy(fe64 h, const fe64 a) {
  for (int i = 0; i < 4; ++i) h[i] = a[i];
}

FIELD_INLINE void f64_from_fe(fe64 h, const fe f) {
  unsigned char s[32];
  field_tobytes(s, f);
  for (int i = 0; i < 4; ++i) h[i] = field_load8(s + 8 * i);
}

// The same value from tight limbs (below 2^51 + 2^18), which fit in 256 bits
// as they stand: no reduction, a carry chain only.
FIELD_INLINE void f64_from_tight(fe64 h, const fe f) {
  field_wide acc = (field_wide)f[0] + ((field_wide)f[1] << 51);
  h[0] = (uint64_t)acc;
  acc = (acc >> 64) + ((field_wide)f[2] << 38);
  h[1] = (uint64_t)acc;
  acc = (acc >> 64) + ((field_wide)f[3] << 25);
  h[2] = (uint64_t)acc;
  acc = (acc >> 64) + ((field_wide)f[4] << 12);
  h[3] = (uint64_t)acc;
}

// The representative below p of a value below 2^256: bit 255 folded in as
// 19, then p taken off where the value reaches it, which is where adding 19
// reaches bit 255.
FIELD_INLINE void f64_canonical(fe64 h, const fe64 a) {
  field_wide c = (field_wide)a[0] + 19 * (a[3] >> 63);
  uint64_t v[4], w[4];
  v[0] = (uint64_t)c;
  c = (c >> 64) + a[1];
  v[1] = (uint64_t)c;
  c = (c >> 64) + a[2];
  v[2] = (uint64_t)c;
  v[3] = (uint64_t)(c >> 64) + (a[3] & (UINT64_MAX >> 1));
  c = (field_wide)v[0] + 19;
  w[0] = (uint64_t)c;
  for (int i = 1; i < 4; ++i) {
    c = (c >> 64) + v[i];
    w[i] = (uint64_t)c;
  }
  const uint64_t reached = 0 - (w[3] >> 63);
  w[3] &= UINT64_MAX >> 1;
  for (int i = 0; i < 4; ++i) h[i] = (w[i] & reached) | (v[i] & ~reached);
}

// Bit 255 counts as 19, so every value below 2^256 comes back whole.
FIELD_INLINE void f64_to_fe(fe h, const fe64 a) {
  unsigned char s[32];
  for (int i = 0; i < 4; ++i) field_store8(s + 8 * i, a[i]);
  field_frombytes_bits(h, s, 1);
}

// p + q or p - q (minus) for q given as (y+x, y-x, 2dxy) and, for a
// projective q, its Z; an affine q passes no z. Callers pass constant
// choices, so after inlining nothing here branches.
FIELD_INLINE void group64_sum(ge64_p1p1* r, const ge64_p3* p, const fe64 yplusx, const fe64 yminusx, const fe64 t2d,
                              const fe64 z, int minus) {
  fe64 t0;
  f64_add(r->X, p->Y, p->X);
  f64_sub(r->Y, p->Y, p->X);
  f64_mul(r->Z, r->X, minus ? yminusx : yplusx);
  f64_mul(r->Y, r->Y, minus ? yplusx : yminusx);
  f64_mul(r->T, t2d, p->T);
  if (z) {
    f64_mul(r->X, p->Z, z);
    f64_add(t0, r->X, r->X);
  } else {
    f64_add(t0, p->Z, p->Z);
  }
  f64_sub(r->X, r->Z, r->Y);
  f64_add(r->Y, r->Z, r->Y);
  if (minus) {
    f64_sub(r->Z, t0, r->T);
    f64_add(r->T, t0, r->T);
  } else {
    f64_add(r->Z, t0, r->T);
    f64_sub(r->T, t0, r->T);
  }
}

FIELD_INLINE void group64_add(ge64_p1p1* r, const ge64_p3* p, const ge64_cached* q) {
  group64_sum(r, p, q->YplusX, q->YminusX, q->T2d, q->Z, 0);
}
FIELD_INLINE void group64_sub(ge64_p1p1* r, const ge64_p3* p, const ge64_cached* q) {
  group64_sum(r, p, q->YplusX, q->YminusX, q->T2d, q->Z, 1);
}
FIELD_INLINE void group64_madd(ge64_p1p1* r, const ge64_p3* p, const ge64_precomp* q) {
  group64_sum(r, p, q->yplusx, q->yminusx, q->xy2d, NULL, 0);
}
FIELD_INLINE void group64_msub(ge64_p1p1* r, const ge64_p3* p, const ge64_precomp* q) {
  group64_sum(r, p, q->yplusx, q->yminusx, q->xy2d, NULL, 1);
}

FIELD_INLINE void group64_p2_dbl(ge64_p1p1* r, const fe64 X, const fe64 Y, const fe64 Z) {
  fe64 t0;
  f64_sq(r->X, X);
  f64_sq(r->Z, Y);
  f64_sq(r->T, Z);
  f64_add(r->T, r->T, r->T);
  f64_add(r->Y, X, Y);
  f64_sq(t0, r->Y);
  f64_add(r->T, r->T, r->X);
  f64_sub(r->T, r->T, r->Z);
  f64_add(r->Y, r->Z, r->X);
  f64_sub(r->Z, r->Z, r->X);
  f64_sub(r->X, t0, r->Y);
}

FIELD_INLINE void group64_p1p1_to_p2(ge64_p2* r, const ge64_p1p1* p) {
  f64_mul(r->X, p->X, p->T);
  f64_mul(r->Y, p->Y, p->Z);
  f64_mul(r->Z, p->Z, p->T);
}

FIELD_INLINE void group64_p1p1_to_p3(ge64_p3* r, const ge64_p1p1* p) {
  f64_mul(r->X, p->X, p->T);
  f64_mul(r->Y, p->Y, p->Z);
  f64_mul(r->Z, p->Z, p->T);
  f64_mul(r->T, p->X, p->Y);
}

FIELD_INLINE void group64_p3_to_cached(ge64_cached* r, const ge64_p3* p, const fe64 d2) {
  f64_add(r->YplusX, p->Y, p->X);
  f64_sub(r->YminusX, p->Y, p->X);
  f64_copy(r->Z, p->Z);
  f64_mul(r->T2d, p->T, d2);
}

static inline void f64_sqn(fe64 h, const fe64 f, int n) {
  f64_sq(h, f);
  for (int i = 1; i < n; ++i) f64_sq(h, h);
}

// The square root chain of field.h.
static inline void f64_pow_2_250_1(fe64 t250, fe64 z11, const fe64 z) {
  fe64 t0, t1, t2;
  f64_sq(t0, z);
  f64_sqn(t1, t0, 2);
  f64_mul(t1, z, t1);
  f64_mul(z11, t0, t1);
  f64_sq(t0, z11);
  f64_mul(t1, t1, t0);
  f64_sqn(t0, t1, 5);
  f64_mul(t1, t0, t1);
  f64_sqn(t0, t1, 10);
  f64_mul(t0, t0, t1);
  f64_sqn(t2, t0, 20);
  f64_mul(t0, t2, t0);
  f64_sqn(t0, t0, 10);
  f64_mul(t1, t0, t1);
  f64_sqn(t0, t1, 50);
  f64_mul(t0, t0, t1);
  f64_sqn(t2, t0, 100);
  f64_mul(t0, t2, t0);
  f64_sqn(t0, t0, 50);
  f64_mul(t250, t0, t1);
}

// u v^3 (u v^7)^((p-5)/8), as field_divpowm1.
static inline void f64_divpowm1(fe64 r, const fe64 u, const fe64 v) {
  fe64 v3, uv7, t, z11;
  f64_sq(v3, v);
  f64_mul(v3, v3, v);
  f64_sq(uv7, v3);
  f64_mul(uv7, uv7, v);
  f64_mul(uv7, uv7, u);
  f64_pow_2_250_1(t, z11, uv7);
  f64_sqn(t, t, 2);
  f64_mul(t, t, uv7);
  f64_mul(t, t, v3);
  f64_mul(r, t, u);
}

#endif
