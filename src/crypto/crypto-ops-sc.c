// Arithmetic modulo l = 2^252 + 27742317777372353535851937790883648493.
// All work is done in locals, so outputs may alias inputs, and nothing
// branches on or indexes by the values except in sc_check.
#include <string.h>

#include "crypto/crypto-ops.h"

#ifdef ED25519_RADIX51
// Four 64-bit words where 128-bit products are at hand: a product is 16
// word products and the reduction a Barrett quotient, against the 144 and
// the folds of the 21-bit limbs. Every operation takes its fixed steps.

typedef unsigned __int128 sc_wide;

static const uint64_t sc_l[4] = {UINT64_C(0x5812631a5cf5d3ed), UINT64_C(0x14def9dea2f79cd6), 0,
                                 UINT64_C(0x1000000000000000)};
// floor(2^516 / l)
static const uint64_t sc_mu[5] = {UINT64_C(0xd9ce5a30a2c131b3), UINT64_C(0x106215d086329a7e),
                                  UINT64_C(0xfffffffffffffeb2), UINT64_C(0xffffffffffffffff), UINT64_C(0xff)};

static uint64_t sc_load8(const unsigned char* s) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | s[i];
  return w;
}

static void sc_words(uint64_t* w, const unsigned char* s, int n) {
  for (int i = 0; i < n; ++i) w[i] = sc_load8(s + 8 * i);
}

// r (na + nb words) = a b.
static void sc_mulw(uint64_t* r, const uint64_t* a, int na, const uint64_t* b, int nb) {
  for (int i = 0; i < na + nb; ++i) r[i] = 0;
  for (int i = 0; i < na; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < nb; ++j) {
      const sc_wide t = (sc_wide)a[i] * b[j] + r[i + j] + carry;
      r[i + j] = (uint64_t)t;
      carry = (uint64_t)(t >> 64);
    }
    r[i + nb] = carry;
  }
}

// r, below 2l, less l where that does not go below zero; then written out.
static void sc_finish(unsigned char* out, uint64_t r[4]) {
  uint64_t d[4], borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const sc_wide t = (sc_wide)r[i] - sc_l[i] - borrow;
    d[i] = (uint64_t)t;
    borrow = (uint64_t)(t >> 64) & 1;
  }
  const uint64_t keep = -borrow;
  for (int i = 0; i < 4; ++i) {
    const uint64_t w = (r[i] & keep) | (d[i] & ~keep);
    for (int k = 0; k < 8; ++k) out[8 * i + k] = (unsigned char)(w >> (8 * k));
  }
}

// x below 2^514, in nine words, to the canonical residue. q = floor(floor(x /
// 2^252) mu / 2^264) falls short of floor(x / l) by at most 2, so x - q l is
// below 3l and its low four words hold it.
static void sc_reduce9(unsigned char* out, const uint64_t x[9]) {
  uint64_t q1[5], prod[10], q[5], ql[4] = {0, 0, 0, 0}, r[4], borrow = 0;
  for (int i = 0; i < 5; ++i) q1[i] = (x[3 + i] >> 60) | (x[4 + i] << 4);
  sc_mulw(prod, q1, 5, sc_mu, 5);
  for (int i = 0; i < 5; ++i) q[i] = (prod[4 + i] >> 8) | (prod[5 + i] << 56);
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; i + j < 4; ++j) {
      const sc_wide t = (sc_wide)q[i] * sc_l[j] + ql[i + j] + carry;
      ql[i + j] = (uint64_t)t;
      carry = (uint64_t)(t >> 64);
    }
  }
  for (int i = 0; i < 4; ++i) {
    const sc_wide t = (sc_wide)x[i] - ql[i] - borrow;
    r[i] = (uint64_t)t;
    borrow = (uint64_t)(t >> 64) & 1;
  }
  // Below 3l: one subtraction here, the other in sc_finish.
  uint64_t d[4];
  borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const sc_wide t = (sc_wide)r[i] - sc_l[i] - borrow;
    d[i] = (uint64_t)t;
    borrow = (uint64_t)(t >> 64) & 1;
  }
  const uint64_t keep = -borrow;
  for (int i = 0; i < 4; ++i) r[i] = (r[i] & keep) | (d[i] & ~keep);
  sc_finish(out, r);
}

// x below 2^260, in five words: floor(x / 2^252) is floor(x / l) or one more,
// so x less that many l lies in [-l, l), and l goes back where it is negative.
static void sc_reduce5(unsigned char* out, const uint64_t x[5]) {
  const uint64_t q = (x[3] >> 60) | (x[4] << 4);
  uint64_t r[5], carry = 0, borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const sc_wide p = (sc_wide)q * sc_l[i] + carry;
    carry = (uint64_t)(p >> 64);
    const sc_wide t = (sc_wide)x[i] - (uint64_t)p - borrow;
    r[i] = (uint64_t)t;
    borrow = (uint64_t)(t >> 64) & 1;
  }
  r[4] = x[4] - carry - borrow;
  const uint64_t neg = -(r[4] >> 63);
  carry = 0;
  for (int i = 0; i < 4; ++i) {
    const sc_wide t = (sc_wide)r[i] + (sc_l[i] & neg) + carry;
    r[i] = (uint64_t)t;
    carry = (uint64_t)(t >> 64);
  }
  sc_finish(out, r);
}

void sc_0(unsigned char* s) { memset(s, 0, 32); }

void sc_reduce(unsigned char* s) {
  uint64_t x[9];
  sc_words(x, s, 8);
  x[8] = 0;
  sc_reduce9(s, x);
}

void sc_reduce32copy(unsigned char* res, const unsigned char* s) {
  uint64_t x[5];
  sc_words(x, s, 4);
  x[4] = 0;
  sc_reduce5(res, x);
}

void sc_reduce32(unsigned char* s) { sc_reduce32copy(s, s); }

void sc_add(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  uint64_t x[5], y[4], carry = 0;
  sc_words(x, a, 4);
  sc_words(y, b, 4);
  for (int i = 0; i < 4; ++i) {
    const sc_wide t = (sc_wide)x[i] + y[i] + carry;
    x[i] = (uint64_t)t;
    carry = (uint64_t)(t >> 64);
  }
  x[4] = carry;
  sc_reduce5(s, x);
}

// a + 16 l - b, which stays above zero.
void sc_sub(unsigned char* s, const unsigned char* a, const unsigned char* b) {
  static const uint64_t l16[5] = {UINT64_C(0x812631a5cf5d3ed0), UINT64_C(0x4def9dea2f79cd65), 1, 0, 1};
  uint64_t x[5], y[4], carry = 0, borrow = 0;
  sc_words(x, a, 4);
  sc_words(y, b, 4);
  x[4] = 0;
  for (int i = 0; i < 5; ++i) {
    const sc_wide t = (sc_wide)x[i] + l16[i] + carry;
    carry = (uint64_t)(t >> 64);
    const sc_wide u = (sc_wide)(uint64_t)t - (i < 4 ? y[i] : 0) - borrow;
    x[i] = (uint64_t)u;
    borrow = (uint64_t)(u >> 64) & 1;
  }
  sc_reduce5(s, x);
}

// sign a b + c, reduced; for the minus sign l 2^260, a multiple of l above
// every product, keeps the sum positive.
static void mul_acc(unsigned char* out, const unsigned char* a, const unsigned char* b, const unsigned char* c,
                    int sign) {
  static const uint64_t l_2_260[9] = {0, 0, 0, 0, UINT64_C(0x812631a5cf5d3ed0), UINT64_C(0x4def9dea2f79cd65), 1, 0, 1};
  uint64_t x[4], y[4], z[4] = {0, 0, 0, 0}, p[8], r[9], carry = 0, borrow = 0;
  sc_words(x, a, 4);
  sc_words(y, b, 4);
  if (c) sc_words(z, c, 4);
  sc_mulw(p, x, 4, y, 4);
  if (sign > 0) {
    for (int i = 0; i < 8; ++i) {
      const sc_wide t = (sc_wide)p[i] + (i < 4 ? z[i] : 0) + carry;
      r[i] = (uint64_t)t;
      carry = (uint64_t)(t >> 64);
    }
    r[8] = carry;
  } else {
    for (int i = 0; i < 9; ++i) {
      const sc_wide t = (sc_wide)l_2_260[i] + (i < 4 ? z[i] : 0) + carry;
      carry = (uint64_t)(t >> 64);
      const sc_wide u = (sc_wide)(uint64_t)t - (i < 8 ? p[i] : 0) - borrow;
      r[i] = (uint64_t)u;
      borrow = (uint64_t)(u >> 64) & 1;
    }
  }
  sc_reduce9(out, r);
}

#else

// 21-bit limbs (the top limb of an input takes the remaining bits). A limb
// at 2^252 or above is folded back with the signed 21-bit digits of
// 2^252 - l.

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

#endif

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
