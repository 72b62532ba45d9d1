// Arithmetic modulo l = 2^252 + 27742317777372353535851937790883648493 on
// 21-bit limbs (the top limb of an input takes the remaining bits). A limb
// at 2^252 or above is folded back with the signed 21-bit digits of
// 2^252 - l. All work is done in locals, so outputs may alias inputs, and
// nothing branches on or indexes by the values except in sc_check.
#include <string.h>

#include "crypto/crypto-ops.h"

#define MASK21 (((int64_t)1 << 21) - 1)

static void sc_load(int64_t* limb, const unsigned char* s, int n) {
  for (int i = 0; i < n; ++i) {
    const int bit = 21 * i;
    const int64_t v = (int64_t)(load_4(s + bit / 8) >> (bit % 8));
    limb[i] = i == n - 1 ? v : (v & MASK21);
  }
}

// Writes twelve limbs, each already in [0, 2^21), as 32 bytes.
static void sc_store(unsigned char* out, const int64_t* limb) {
  uint64_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) {
    const uint64_t v = (uint64_t)limb[i];
    const int bit = 21 * i, word = bit / 64, shift = bit % 64;
    w[word] |= v << shift;
    if (shift + 21 > 64) w[word + 1] |= v >> (64 - shift);
  }
  for (int i = 0; i < 32; ++i) out[i] = (unsigned char)(w[i / 8] >> (8 * (i % 8)));
}

// limb k (weight 2^(21k), k >= 12) times 2^252 - l, added six limbs down.
static void fold(int64_t* s, int k) {
  s[k - 12] += s[k] * 666643;
  s[k - 11] += s[k] * 470296;
  s[k - 10] += s[k] * 654183;
  s[k - 9] -= s[k] * 997805;
  s[k - 8] += s[k] * 136657;
  s[k - 7] -= s[k] * 683901;
  s[k] = 0;
}

static void carry_round(int64_t* s, int i) {
  const int64_t c = (s[i] + ((int64_t)1 << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * ((int64_t)1 << 21);
}

static void carry_floor(int64_t* s, int i) {
  const int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * ((int64_t)1 << 21);
}

// s[0..12] with centred limbs (value below 2^252 in size apart from s[12])
// to the canonical residue: fold 2^252 twice, the second time with a top
// limb of 0 or -1.
static void reduce_tail(unsigned char* out, int64_t* s) {
  fold(s, 12);
  for (int i = 0; i < 12; ++i) carry_floor(s, i);
  fold(s, 12);
  for (int i = 0; i < 11; ++i) carry_floor(s, i);
  sc_store(out, s);
}

// 24 limbs (any sign, magnitude up to about 2^21 each and 2^30 for the top
// one) to the canonical residue.
static void reduce24(unsigned char* out, int64_t* s) {
  for (int k = 23; k >= 18; --k) fold(s, k);
  for (int i = 6; i <= 16; i += 2) carry_round(s, i);
  for (int i = 7; i <= 15; i += 2) carry_round(s, i);
  for (int k = 17; k >= 12; --k) fold(s, k);
  for (int i = 0; i <= 10; i += 2) carry_round(s, i);
  for (int i = 1; i <= 11; i += 2) carry_round(s, i);
  reduce_tail(out, s);
}

// Twelve limbs of any sign and up to about 2^27 each to the canonical residue.
static void reduce12(unsigned char* out, int64_t* s) {
  s[12] = 0;
  for (int i = 0; i <= 10; i += 2) carry_round(s, i);
  for (int i = 1; i <= 11; i += 2) carry_round(s, i);
  reduce_tail(out, s);
}

void sc_0(unsigned char* s) { memset(s, 0, 32); }

void sc_reduce(unsigned char* s) {
  int64_t t[24];
  sc_load(t, s, 24);
  reduce24(s, t);
}

void sc_reduce32(unsigned char* s) {
  int64_t t[13];
  sc_load(t, s, 12);
  reduce12(s, t);
}

void sc_reduce32copy(unsigned char* res, const unsigned char* s) {
  int64_t t[13];
  sc_load(t, s, 12);
  reduce12(res, t);
}

void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  int64_t x[13], y[12];
  sc_load(x, a, 12);
  sc_load(y, b, 12);
  for (int i = 0; i < 12; ++i) x[i] += y[i];
  reduce12(s, x);
}

void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  int64_t x[13], y[12];
  sc_load(x, a, 12);
  sc_load(y, b, 12);
  for (int i = 0; i < 12; ++i) x[i] -= y[i];
  reduce12(s, x);
}

// sign * a b + c, then reduced. The 23 product limbs are carried once before
// the folds so that the folds stay within 64 bits.
static void mul_acc(unsigned char* out, const unsigned char* a, const unsigned char* b, const unsigned char* c,
                    int sign) {
  int64_t x[12], y[12], s[24];
  sc_load(x, a, 12);
  sc_load(y, b, 12);
  if (c)
    sc_load(s, c, 12);
  else
    memset(s, 0, 12 * sizeof(int64_t));
  memset(s + 12, 0, 12 * sizeof(int64_t));
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) s[i + j] += sign * x[i] * y[j];
  for (int i = 0; i <= 22; i += 2) carry_round(s, i);
  for (int i = 1; i <= 21; i += 2) carry_round(s, i);
  reduce24(out, s);
}

void sc_mul(unsigned char* s, const unsigned char* a, const unsigned char* b) { mul_acc(s, a, b, NULL, 1); }

void sc_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c) {
  mul_acc(s, a, b, c, 1);
}

void sc_mulsub(unsigned char* s, const unsigned char* a, const unsigned char* b, const unsigned char* c) {
  mul_acc(s, a, b, c, -1);
}

// 0 when s <= l - 1, -1 otherwise: the sign of the most significant word
// that differs from l - 1 decides, since each weight exceeds all lower ones.
int sc_check(const unsigned char* s) {
  static const uint32_t lm1[8] = {0x5cf5d3ec, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    const int64_t d = (int64_t)lm1[i] - (int64_t)load_4(s + 4 * i);
    sum += ((d > 0) - (d < 0)) * (1 << i);
  }
  return sum >> 8;
}

int sc_isnonzero(const unsigned char* s) {
  int x = 0;
  for (int i = 0; i < 32; ++i) x |= s[i];
  return ((x - 1) >> 8) + 1;
}
