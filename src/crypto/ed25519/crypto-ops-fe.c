// The exported field functions; the arithmetic itself is inline in field.h.
// Their results are tight, so callers may chain them freely.
#include <stdlib.h>

#include "crypto/ed25519/group64.h"

#ifdef ED25519_MULX
int f64_enabled(void) {
  static int state;  // 0 not yet known, 1 off, 2 on
  // Relaxed order is enough because state guards no other data; two threads that both read 0
  // merely probe twice.
  int s = __atomic_load_n(&state, __ATOMIC_RELAXED);
  if (!s) {
    __builtin_cpu_init();
    // Any value of the variable, even an empty one, selects the portable path. Once state is set,
    // later changes to the environment have no effect.
    s = __builtin_cpu_supports("bmi2") && !getenv("ZELD_ED25519_PORTABLE") ? 2 : 1;
    __atomic_store_n(&state, s, __ATOMIC_RELAXED);
  }
  return s == 2;
}
#endif

uint64_t load_3(const unsigned char* in) { return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16); }

// The casts come before the shifts: as an int, a top byte of 0x80 shifted by 24 would reach the
// sign bit, whereas here it gives 0x80000000.
uint64_t load_4(const unsigned char* in) {
  return (uint64_t)in[0] | ((uint64_t)in[1] << 8) | ((uint64_t)in[2] << 16) | ((uint64_t)in[3] << 24);
}

// Sums in radix 2^51 leave their limbs uncarried, and this pass brings them back into range; h is
// both input and output.
static void tighten(fe h) {
#ifdef ED25519_RADIX51
  field_carry(h, h[0], h[1], h[2], h[3], h[4]);
#else
  (void)h;
#endif
}

void fe_0(fe h) { field_0(h); }

void fe_1(fe h) { field_1(h); }

void fe_copy(fe h, const fe f) { field_copy(h, f); }

void fe_add(fe h, const fe f, const fe g) {
  field_add(h, f, g);
  tighten(h);
}

void fe_sub(fe h, const fe f, const fe g) { field_sub(h, f, g); }

void fe_neg(fe h, const fe f) { field_neg(h, f); }

void fe_mul(fe h, const fe f, const fe g) { field_mul(h, f, g); }

void fe_sq(fe h, const fe f) { field_sq(h, f); }

// Doubling the square makes the limbs a bit larger, hence the same carry as after an addition.
void fe_sq2(fe h, const fe f) {
  field_sq2(h, f);
  tighten(h);
}

void fe_invert(fe out, const fe z) { field_invert(out, z); }

void fe_invert_vartime(fe out, const fe z) { field_invert_vartime(out, z); }

void fe_pow22523(fe out, const fe z) { field_pow22523(out, z); }

// Yields only a candidate for the square root of u/v: as in ge_frombytes_vartime, v r^2 must still
// be compared with u and -u.
void fe_divpowm1(fe r, const fe u, const fe v) { field_divpowm1(r, u, v); }

void fe_cmov(fe f, const fe g, unsigned int b) { field_cmov(f, g, b); }

// Bit 255 is left out, since point encodings keep the sign of x there.
void fe_frombytes(fe h, const unsigned char* s) { field_frombytes_bits(h, s, 0); }

// All 256 bits: bit 255 counts as 2^255 = 19 mod p.
void fe_frombytes_full(fe h, const unsigned char* s) { field_frombytes_bits(h, s, 1); }

void fe_tobytes(unsigned char* s, const fe f) { field_tobytes(s, f); }

int fe_isnonzero(const fe f) { return field_isnonzero(f); }

int fe_isnegative(const fe f) { return field_isnegative(f); }
