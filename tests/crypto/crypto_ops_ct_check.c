// Run under memcheck with the secrets marked undefined: any branch or table
// index that depends on them is reported as a use of an undefined value.
// With the argument "vartime" it feeds a secret to a variable-time function
// instead, which memcheck must catch (the check of the check).
#include <stdio.h>
#include <string.h>
#include <valgrind/memcheck.h>

#include "crypto/crypto-ops.h"

// Exit status that CTest reads as "skipped".
#define CT_SKIP 77

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CT_SANITIZED 1
#endif
#endif
#ifndef CT_SANITIZED
#define CT_SANITIZED 0
#endif

static unsigned char sink;

static void consume(const void* p, size_t n) {
  VALGRIND_MAKE_MEM_DEFINED(p, n);
  for (size_t i = 0; i < n; ++i) sink ^= ((const unsigned char*)p)[i];
}

int main(int argc, char** argv) {
  // Without memcheck the marks below are no-ops and a pass would prove
  // nothing; memcheck cannot run a sanitized program at all.
  if (CT_SANITIZED) {
    puts("skipped: the constant-time check needs memcheck, which cannot run a sanitized build");
    return CT_SKIP;
  }
  if (!RUNNING_ON_VALGRIND) {
    puts("skipped: the constant-time check means something only under valgrind --tool=memcheck");
    return CT_SKIP;
  }
  unsigned char a[32], b[32], c[32], wide[64], out[32];
  for (int i = 0; i < 32; ++i) {
    a[i] = (unsigned char)(i * 37 + 11);
    b[i] = (unsigned char)(i * 91 + 5);
    c[i] = (unsigned char)(i * 13 + 200);
  }
  a[31] &= 0x0f;
  b[31] &= 0x0f;
  for (int i = 0; i < 64; ++i) wide[i] = (unsigned char)(i * 59 + 3);

  // A public point to multiply.
  ge_p3 P, h;
  ge_scalarmult_base(&P, c);

  VALGRIND_MAKE_MEM_UNDEFINED(a, sizeof a);
  VALGRIND_MAKE_MEM_UNDEFINED(b, sizeof b);
  VALGRIND_MAKE_MEM_UNDEFINED(wide, sizeof wide);

  if (argc > 1 && strcmp(argv[1], "vartime") == 0) {
    ge_p2 r;
    ge_double_scalarmult_base_vartime(&r, a, &P, b);
    consume(&r, sizeof r);
    return 0;
  }

  ge_scalarmult_base(&h, a);
  ge_p3_tobytes(out, &h);
  consume(out, sizeof out);

  ge_p2 r2;
  ge_scalarmult(&r2, a, &P);
  consume(&r2, sizeof r2);
  ge_scalarmult_p3(&h, b, &P);
  consume(&h, sizeof h);

  // Key derivation: 8 times a secret multiple, and sums of secret points.
  ge_p1p1 t;
  ge_p2 u;
  ge_cached cached;
  ge_scalarmult(&r2, a, &P);
  ge_mul8(&t, &r2);
  ge_p1p1_to_p2(&u, &t);
  ge_tobytes(out, &u);
  consume(out, sizeof out);
  ge_scalarmult_base(&h, a);
  ge_p3_to_cached(&cached, &h);
  ge_scalarmult_base(&h, b);
  ge_add(&t, &h, &cached);
  ge_p1p1_to_p3(&h, &t);
  ge_sub(&t, &h, &cached);
  ge_p1p1_to_p3(&h, &t);
  ge_p3_tobytes(out, &h);
  consume(out, sizeof out);

  fe f, g;
  fe_frombytes(f, a);
  fe_frombytes(g, b);
  fe_invert(f, f);
  fe_cmov(f, g, a[0] & 1);
  fe_divpowm1(g, f, g);
  fe_tobytes(out, g);
  consume(out, sizeof out);
  int k = fe_isnonzero(f) + fe_isnegative(g);
  consume(&k, sizeof k);

  sc_add(out, a, b);
  sc_sub(out, out, c);
  sc_mul(out, out, a);
  sc_muladd(out, out, b, a);
  sc_mulsub(out, a, out, b);
  sc_reduce32(out);
  sc_reduce32copy(c, a);
  sc_reduce(wide);
  k = sc_isnonzero(out);
  consume(out, sizeof out);
  consume(c, sizeof c);
  consume(wide, sizeof wide);
  consume(&k, sizeof k);

  printf("%u\n", sink);
  return 0;
}
