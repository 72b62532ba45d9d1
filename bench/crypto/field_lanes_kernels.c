// Loops of field products for crypto_ops_bench.cpp: four independent
// chains of the 64-bit mulx products against one chain of the four-lane
// AVX2 products, which do the same four products per step. C, as the field
// headers are.
#include "crypto/ed25519/field-avx2.h"

#ifdef ED25519_MULX
static fe64 chains64[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
static const fe64 factors64[4] = {{3, 1, 4, 1}, {5, 9, 2, 6}, {5, 3, 5, 8}, {9, 7, 9, 3}};

int field_bench_have_lanes(void) {
  __builtin_cpu_init();
  return f64_enabled() && __builtin_cpu_supports("avx2");
}

void field_bench_mul64(int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 4; ++j) f64_mul(chains64[j], chains64[j], factors64[j]);
}

void field_bench_sq64(int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < 4; ++j) f64_sq(chains64[j], chains64[j]);
}

static FE4_TARGET void lanes_start(fe4* x, fe4* y) {
  const fe a = {1, 2, 3, 4, 5}, b = {6, 7, 8, 9, 10}, c = {3, 1, 4, 1, 5}, d = {9, 2, 6, 5, 3};
  fe4_load(x, a, b, c, d);
  fe4_load(y, d, c, b, a);
}

FE4_TARGET void field_bench_mul_lanes(int n) {
  fe4 x, y;
  lanes_start(&x, &y);
  for (int i = 0; i < n; ++i) fe4_mul(&x, &x, &y);
  __asm__ volatile("" : : "m"(x));
}

FE4_TARGET void field_bench_sq_lanes(int n) {
  fe4 x, y;
  lanes_start(&x, &y);
  for (int i = 0; i < n; ++i) fe4_sq(&x, &x);
  __asm__ volatile("" : : "m"(x));
}
#else
int field_bench_have_lanes(void) { return 0; }
void field_bench_mul64(int n) { (void)n; }
void field_bench_sq64(int n) { (void)n; }
void field_bench_mul_lanes(int n) { (void)n; }
void field_bench_sq_lanes(int n) { (void)n; }
#endif
