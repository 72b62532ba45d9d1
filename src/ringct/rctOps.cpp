/*
 * Works on 32-byte encoded points and scalars: key generation, point sums and multiples, Keccak
 * hashes, amount commitments and the masking of amounts. Functions taking an encoded point decode
 * it, compute on the curve and encode the result; a point that does not decode logs a warning and
 * throws, except in the subgroup check, which returns false. Overloads that take a precomputed
 * table skip the decoding for that point. Commitments with mask one use two tables built on first
 * use, the second computed from the first, so zeroCommit needs no setup call.
 */
#include "ringct/rctOps.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "tesso/misc_log_ex.h"

namespace rct {

const key Z = {{0}};
// As a scalar this is one; as an encoded point it is the identity, whose y is 1.
const key I = {{0x01}};
const key L = {{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10}};
const key G = {{0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
const key H = {{0x8b, 0x65, 0x59, 0x70, 0x15, 0x37, 0x99, 0xaf, 0x2a, 0xea, 0xdc, 0x9f, 0xf1, 0xad, 0xd0, 0xea,
                0x6c, 0x72, 0x51, 0xd5, 0x41, 0x54, 0xcf, 0xa9, 0x2c, 0x17, 0x3a, 0x0d, 0xd3, 0x9c, 0x1f, 0x94}};
const key EIGHT = {{0x08}};
const key INV_EIGHT = {{0x79, 0x2f, 0xdc, 0xe2, 0x29, 0xe5, 0x06, 0x61, 0xd0, 0xda, 0x1c,
                        0x7d, 0xb3, 0x9d, 0xd3, 0x07, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x06}};

static_assert(sizeof(ctkey) == 64, "a ctkey hashes as dest then mask");
static_assert(sizeof(key64) == 2048, "a key64 hashes as 64 consecutive keys");

namespace {

[[noreturn]] void decode_failed(int site) {
  const std::string msg = "ge_frombytes_vartime failed at " + std::to_string(site);
  MCWARNING("ringct", msg);
  throw std::runtime_error(msg);
}

void decode(ge_p3& p, const key& k, int site) {
  if (ge_frombytes_vartime(&p, k.bytes) != 0) decode_failed(site);
}

key encode(const ge_p3& p) {
  key k;
  ge_p3_tobytes(k.bytes, &p);
  return k;
}

key encode(const ge_p2& p) {
  key k;
  ge_tobytes(k.bytes, &p);
  return k;
}

ge_p3 add_p3(const ge_p3& a, const ge_p3& b) {
  ge_cached c;
  ge_p1p1 t;
  ge_p3 r;
  ge_p3_to_cached(&c, &b);
  ge_add(&t, &a, &c);
  ge_p1p1_to_p3(&r, &t);
  return r;
}

// G + a·H for any 64-bit a starts at G, or at G plus the amount's low byte times H, and takes one mixed addition for
// each other non-zero byte: four for a coinbase-sized amount. All entries affine; j runs over 1..255.
struct amount_multiples {
  ge_p3 g;
  ge_p3 g_plus[255];     // G + j·H
  ge_precomp h[7][255];  // j·256^(i+1)·H
};

// The affine x and y of each point of a row, through one inversion (Montgomery's trick); the points are public.
template <class Sink>
void for_each_affine(const ge_p3* points, size_t n, Sink&& sink) {
  struct product {
    fe v;
  };
  std::vector<product> prefix(n);  // Z_0 ... Z_i
  fe_copy(prefix[0].v, points[0].Z);
  for (size_t i = 1; i < n; ++i) fe_mul(prefix[i].v, prefix[i - 1].v, points[i].Z);
  fe inv;
  fe_invert_vartime(inv, prefix[n - 1].v);
  // Walks back with inv = 1 / (Z_0 ... Z_i). Multiplying by the product up to i - 1 leaves 1 /
  // Z_i, and multiplying by Z_i prepares the next step, so recip must be taken before inv changes.
  // For three points the first step gives Z_0 Z_1 / (Z_0 Z_1 Z_2) = 1 / Z_2. The row needs at
  // least one point, and sink sees the last one first.
  for (size_t i = n; i-- > 0;) {
    fe recip, x, y;
    if (i > 0) {
      fe_mul(recip, inv, prefix[i - 1].v);
      fe_mul(inv, inv, points[i].Z);
    } else {
      fe_copy(recip, inv);
    }
    fe_mul(x, points[i].X, recip);
    fe_mul(y, points[i].Y, recip);
    sink(i, x, y);
  }
}

// first, first + base, ... first + 254·base.
std::vector<ge_p3> multiples_row(const ge_p3& first, const ge_p3& base) {
  std::vector<ge_p3> row(255);
  row[0] = first;
  for (size_t j = 1; j < row.size(); ++j) row[j] = add_p3(row[j - 1], base);
  return row;
}

const amount_multiples& amount_table() {
  static const amount_multiples table = [] {
    amount_multiples t;
    decode(t.g, G, 0);
    const std::vector<ge_p3> low = multiples_row(add_p3(t.g, ge_p3_H), ge_p3_H);
    for_each_affine(low.data(), low.size(), [&t](size_t i, const fe x, const fe y) {
      ge_p3& out = t.g_plus[i];
      fe_copy(out.X, x);
      fe_copy(out.Y, y);
      fe_1(out.Z);
      fe_mul(out.T, x, y);
    });
    ge_p3 base = ge_p3_H;
    for (int doubling = 0; doubling < 8; ++doubling) base = add_p3(base, base);  // 256·H
    for (auto& out : t.h) {
      const std::vector<ge_p3> row = multiples_row(base, base);
      for_each_affine(row.data(), row.size(), [&out](size_t i, const fe x, const fe y) {
        fe_add(out[i].yplusx, y, x);
        fe_sub(out[i].yminusx, y, x);
        fe xy;
        fe_mul(xy, x, y);
        fe_mul(out[i].xy2d, xy, fe_d2);
      });
      // row.back() is 255 * base, so one more base gives the 256 * base that the next byte's row
      // starts from.
      base = add_p3(row.back(), base);
    }
    return t;
  }();
  return table;
}

// Branches and indexes on the amount: only for amounts that are public.
key zero_commit_vartime(tvk_amount amount) {
  const amount_multiples& t = amount_table();
  // The entries are fetched together before the sum needs them: between blocks the table leaves the cache.
  const auto fetch = [](const void* entry, size_t size) {
    const char* bytes = static_cast<const char*>(entry);
    for (size_t line = 0; line < size; line += 64) __builtin_prefetch(bytes + line);
    // An entry that does not start on a 64-byte boundary can spill onto one more line than the
    // loop touches.
    __builtin_prefetch(bytes + size - 1);
  };
  // For 65541 = 0x010005 the low byte 5 selects G + 5H, the middle byte is zero and skipped, and
  // the top byte 1 adds h[1][0] = 65536H. Seven term slots suffice for the seven bytes above the
  // low one.
  const unsigned low = static_cast<unsigned>(amount & 255);
  const ge_p3* start = low != 0 ? &t.g_plus[low - 1] : &t.g;
  fetch(start, sizeof(ge_p3));
  const ge_precomp* terms[7];
  size_t n = 0;
  for (int i = 0; (amount >>= 8) != 0; ++i)
    if (const unsigned digit = static_cast<unsigned>(amount & 255)) {
      terms[n] = &t.h[i][digit - 1];
      fetch(terms[n], sizeof(ge_precomp));
      ++n;
    }
  key k;
  ge_p3_madd_tobytes_vartime(k.bytes, start, terms, n);  // as public as the amount
  return k;
}

}  // namespace

const std::array<zero_commitment, 173>& zero_commitments() {
  static const std::array<zero_commitment, 173> table = [] {
    std::array<zero_commitment, 173> t{};
    size_t n = 0;
    t[n++].amount = 0;
    // zeroCommit computes its index from this layout: 0 first, then d * 10^k at 1 + 9k + (d - 1),
    // and last, at 172, 10^19, the largest power of ten in 64 bits. That makes 1 + 19 * 9 + 1 =
    // 173 entries.
    tvk_amount power = 1;
    for (int k = 0; k <= 18; ++k, power *= 10)
      for (tvk_amount d = 1; d <= 9; ++d) t[n++].amount = d * power;
    t[n++].amount = power;  // 10^19
    for (zero_commitment& z : t) z.commitment = zero_commit_vartime(z.amount);
    return t;
  }();
  return table;
}

// The outer index is the column, so an element is reached as M[col][row].
keyM keyMInit(size_t rows, size_t cols) { return keyM(cols, keyV(rows, Z)); }

void skGen(key& sk) { crypto::random32_unbiased(sk.bytes); }

key skGen() {
  key sk;
  skGen(sk);
  return sk;
}

keyV skvGen(size_t rows) {
  if (rows == 0) {
    MCERROR("ringct", "0 keys requested");
    throw std::runtime_error("0 keys requested");
  }
  keyV rv(rows);
  for (key& k : rv) skGen(k);
  return rv;
}

key pkGen() { return scalarmultBase(skGen()); }

void skpkGen(key& sk, key& pk) {
  skGen(sk);
  scalarmultBase(pk, sk);
}

std::tuple<key, key> skpkGen() {
  key sk, pk;
  skpkGen(sk, pk);
  return std::make_tuple(sk, pk);
}

tvk_amount randTvkAmount(tvk_amount upperlimit) {
  const tvk_amount v = h2d(skGen());
  // The remainder keeps the result below upperlimit; a limit of 0 gives 0 instead of dividing by
  // zero.
  return upperlimit ? v % upperlimit : 0;
}

std::tuple<ctkey, ctkey> ctskpkGen(const key& bH) {
  ctkey sk, pk;
  skpkGen(sk.dest, pk.dest);
  skpkGen(sk.mask, pk.mask);
  addKeys(pk.mask, pk.mask, bH);
  return std::make_tuple(sk, pk);
}

std::tuple<ctkey, ctkey> ctskpkGen(tvk_amount amount) { return ctskpkGen(scalarmultH(d2h(amount))); }

void scalarmultBase(key& aG, const key& a) {
  ge_p3 p;
  // Reduced first, because ge_scalarmult_base expects a scalar below 2^255. aG briefly holds that
  // scalar before the encoded point overwrites it.
  sc_reduce32copy(aG.bytes, a.bytes);
  ge_scalarmult_base(&p, aG.bytes);
  ge_p3_tobytes(aG.bytes, &p);
}

key scalarmultBase(const key& a) {
  key aG;
  scalarmultBase(aG, a);
  return aG;
}

key scalarmultH(const key& a) {
  ge_p2 r;
  ge_scalarmult(&r, a.bytes, &ge_p3_H);
  return encode(r);
}

void scalarmultKey(key& aP, const key& P, const key& a) {
  ge_p3 A;
  ge_p2 r;
  decode(A, P, 371);
  ge_scalarmult(&r, a.bytes, &A);
  ge_tobytes(aP.bytes, &r);
}

key scalarmultKey(const key& P, const key& a) {
  ge_p3 A;
  ge_p2 r;
  decode(A, P, 380);
  ge_scalarmult(&r, a.bytes, &A);
  return encode(r);
}

key scalarmult8(const key& P) {
  ge_p3 p3;
  ge_p2 p2;
  ge_p1p1 p1;
  decode(p3, P, 400);
  ge_p3_to_p2(&p2, &p3);
  ge_mul8(&p1, &p2);
  ge_p1p1_to_p2(&p2, &p1);
  return encode(p2);
}

void scalarmult8(ge_p3& res, const key& P) {
  ge_p3 p3;
  ge_p2 p2;
  ge_p1p1 p1;
  decode(p3, P, 415);
  ge_p3_to_p2(&p2, &p3);
  ge_mul8(&p1, &p2);
  ge_p1p1_to_p3(&res, &p1);
}

void precomp(ge_dsmp rv, const key& B) {
  ge_p3 B2;
  decode(B2, B, 490);
  ge_dsm_precomp(rv, &B2);
}

void addKeys(key& AB, const key& A, const key& B) {
  ge_p3 A2, B2;
  // Both inputs are decoded before AB is written, so AB may be the same key as A or B; sumKeys
  // depends on this.
  decode(B2, B, 434);
  decode(A2, A, 435);
  AB = encode(add_p3(A2, B2));
}

key addKeys(const key& A, const key& B) {
  key k;
  addKeys(k, A, B);
  return k;
}

key addKeys(const keyV& A) {
  if (A.empty()) return I;
  ge_p3 sum, p;
  decode(sum, A[0], 454);
  for (size_t i = 1; i < A.size(); ++i) {
    decode(p, A[i], 457);
    // The running sum stays in extended form and is encoded once at the end, whereas sumKeys
    // decodes and encodes at each step for the same result.
    sum = add_p3(sum, p);
  }
  return encode(sum);
}

void sumKeys(key& out, const keyV& A) {
  out = I;
  for (const key& k : A) addKeys(out, out, k);
}

void addKeys1(key& aGB, const key& a, const key& B) {
  key aG = scalarmultBase(a);
  addKeys(aGB, aG, B);
}

void addKeys2(key& aGbB, const key& a, const key& b, const key& B) {
  ge_p3 B2;
  ge_p2 r;
  decode(B2, B, 481);
  // The callee computes its first scalar times the given point plus its last scalar times the base
  // point, so b and B2 go before a.
  ge_double_scalarmult_base_vartime(&r, b.bytes, &B2, a.bytes);
  ge_tobytes(aGbB.bytes, &r);
}

void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B) {
  ge_p3 A2;
  ge_p2 r;
  decode(A2, A, 500);
  ge_double_scalarmult_precomp_vartime(&r, a.bytes, &A2, b.bytes, B);
  ge_tobytes(aAbB.bytes, &r);
}

void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B) {
  ge_p2 r;
  ge_double_scalarmult_precomp_vartime2(&r, a.bytes, A, b.bytes, B);
  ge_tobytes(aAbB.bytes, &r);
}

void addKeys_aGbBcC(key& aGbBcC, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp C) {
  ge_p2 r;
  ge_triple_scalarmult_base_vartime(&r, a.bytes, b.bytes, B, c.bytes, C);
  ge_tobytes(aGbBcC.bytes, &r);
}

void addKeys_aAbBcC(key& aAbBcC, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                    const ge_dsmp C) {
  ge_p2 r;
  ge_triple_scalarmult_precomp_vartime(&r, a.bytes, A, b.bytes, B, c.bytes, C);
  ge_tobytes(aAbBcC.bytes, &r);
}

void subKeys(key& AB, const key& A, const key& B) {
  ge_p3 A2, B2, r;
  ge_cached c;
  ge_p1p1 t;
  decode(B2, B, 536);
  decode(A2, A, 537);
  ge_p3_to_cached(&c, &B2);
  ge_sub(&t, &A2, &c);
  ge_p1p1_to_p3(&r, &t);
  AB = encode(r);
}

bool equalKeys(const key& a, const key& b) { return crypto_verify_32(a.bytes, b.bytes) == 0; }

// A point in the prime-order subgroup gives the identity when multiplied by the group order L; one
// with a small-order part does not. The identity itself passes. P is filled in even when the order
// test fails, so callers must look at the result first.
bool toPointCheckOrder(ge_p3* P, const unsigned char* data) {
  if (ge_frombytes_vartime(P, data) != 0) return false;
  ge_p2 r;
  ge_scalarmult(&r, L.bytes, P);
  const key lP = encode(r);
  return crypto_verify_32(lP.bytes, I.bytes) == 0;
}

bool isInMainSubgroup(const key& A) {
  ge_p3 p;
  return toPointCheckOrder(&p, A.bytes);
}

void genC(key& C, const key& a, tvk_amount amount) { addKeys2(C, a, d2h(amount), H); }

key commit(tvk_amount amount, const key& mask) {
  key c;
  genC(c, mask, amount);
  return c;
}

key zeroCommit(tvk_amount amount) {
  // A round amount's place in the table follows from its digit and its zeros. Other amounts never touch the table:
  // between blocks it leaves the cache, and a search through it cost a third of the sum.
  if (amount == 0) return zero_commitments()[0].commitment;
  // Zero had to be handled above, as dividing it by ten would never end. For 3000 the loop leaves
  // digit 3 and zeros 3, so the index is 1 + 27 + 2 = 30; 1230 stops at 123 and is computed
  // instead.
  size_t zeros = 0;
  tvk_amount digit = amount;
  for (; digit % 10 == 0; digit /= 10) ++zeros;
  if (digit < 10) return zero_commitments()[1 + 9 * zeros + (digit - 1)].commitment;
  return zero_commit_vartime(amount);
}

void cn_fast_hash(key& hash, const void* data, size_t l) {
  // An empty vector may hand over a null pointer; with l = 0 a valid address is passed instead,
  // and its byte is not part of the input.
  static const unsigned char nothing = 0;
  ::cn_fast_hash(l ? data : &nothing, l, reinterpret_cast<char*>(hash.bytes));
}

void hash_to_scalar(key& hash, const void* data, size_t l) {
  cn_fast_hash(hash, data, l);
  sc_reduce32(hash.bytes);
}

void cn_fast_hash(key& hash, const key& in) { cn_fast_hash(hash, in.bytes, 32); }

void hash_to_scalar(key& hash, const key& in) { hash_to_scalar(hash, in.bytes, 32); }

key cn_fast_hash(const key& in) {
  key h;
  cn_fast_hash(h, in.bytes, 32);
  return h;
}

key hash_to_scalar(const key& in) {
  key h;
  hash_to_scalar(h, in.bytes, 32);
  return h;
}

key cn_fast_hash128(const void* in) {
  key h;
  cn_fast_hash(h, in, 128);
  return h;
}

key hash_to_scalar128(const void* in) {
  key h;
  hash_to_scalar(h, in, 128);
  return h;
}

key cn_fast_hash(const keyV& keys) {
  key h;
  cn_fast_hash(h, keys.data(), keys.size() * sizeof(key));
  return h;
}

key hash_to_scalar(const keyV& keys) {
  key h;
  hash_to_scalar(h, keys.data(), keys.size() * sizeof(key));
  return h;
}

key cn_fast_hash(const ctkeyV& PC) {
  key h;
  cn_fast_hash(h, PC.data(), PC.size() * sizeof(ctkey));
  return h;
}

key hash_to_scalar(const ctkeyV& PC) {
  key h;
  hash_to_scalar(h, PC.data(), PC.size() * sizeof(ctkey));
  return h;
}

key cn_fast_hash(const key64 keys) {
  key h;
  // As a parameter, keys is only a pointer, so the size is taken from the type: 64 * 32 = 2048
  // bytes.
  cn_fast_hash(h, keys, sizeof(key64));
  return h;
}

key hash_to_scalar(const key64 keys) {
  key h;
  hash_to_scalar(h, keys, sizeof(key64));
  return h;
}

void hash_to_p3(ge_p3& hash8_p3, const key& k) {
  const key h = cn_fast_hash(k);
  ge_p2 p;
  ge_p1p1 p8;
  ge_fromfe_frombytes_vartime(&p, h.bytes);
  // The mapped point may lie outside the prime-order subgroup; multiplying by the cofactor 8
  // brings it in.
  ge_mul8(&p8, &p);
  ge_p1p1_to_p3(&hash8_p3, &p8);
}

key genCommitmentMask(const key& sk) {
  static const char domain[] = "commitment_mask";
  // sizeof(domain) - 1 leaves out the terminating zero, so 15 + 32 = 47 bytes are hashed. Changing
  // this layout would change the mask derived from a given secret.
  unsigned char data[sizeof(domain) - 1 + 32];
  std::memcpy(data, domain, sizeof(domain) - 1);
  std::memcpy(data + sizeof(domain) - 1, sk.bytes, 32);
  key mask;
  hash_to_scalar(mask, data, sizeof data);
  return mask;
}

namespace {

key amount_key(const key& sharedSec) {
  static const char domain[] = "amount";
  unsigned char data[sizeof(domain) - 1 + 32];
  std::memcpy(data, domain, sizeof(domain) - 1);
  std::memcpy(data + sizeof(domain) - 1, sharedSec.bytes, 32);
  key k;
  cn_fast_hash(k, data, sizeof data);
  return k;
}

// Touches only the first 8 bytes, enough for a 64-bit amount. Applying it twice with the same key
// restores the input, so encoding and decoding share it.
void xor8(key& v, const key& k) {
  for (int i = 0; i < 8; ++i) v.bytes[i] ^= k.bytes[i];
}

}  // namespace

void ecdhEncode(ecdhTuple& unmasked, const key& sharedSec, bool short_amount) {
  if (short_amount) {
    // The mask is not carried: ecdhDecode derives it again from the shared secret, so the
    // commitment must have been built with genCommitmentMask for the two to match.
    unmasked.mask = Z;
    xor8(unmasked.amount, amount_key(sharedSec));
    return;
  }
  const key s1 = hash_to_scalar(sharedSec);
  // Hashing s1 again gives the amount a different offset from the mask, both from one secret.
  const key s2 = hash_to_scalar(s1);
  sc_add(unmasked.mask.bytes, unmasked.mask.bytes, s1.bytes);
  sc_add(unmasked.amount.bytes, unmasked.amount.bytes, s2.bytes);
}

// Undoes ecdhEncode when given the same secret and the same short_amount. Nothing here detects a
// wrong secret; it simply yields other values.
void ecdhDecode(ecdhTuple& masked, const key& sharedSec, bool short_amount) {
  if (short_amount) {
    masked.mask = genCommitmentMask(sharedSec);
    xor8(masked.amount, amount_key(sharedSec));
    return;
  }
  const key s1 = hash_to_scalar(sharedSec);
  const key s2 = hash_to_scalar(s1);
  sc_sub(masked.mask.bytes, masked.mask.bytes, s1.bytes);
  sc_sub(masked.amount.bytes, masked.amount.bytes, s2.bytes);
}

}  // namespace rct
