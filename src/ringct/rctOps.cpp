#include "ringct/rctOps.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "tesso/misc_log_ex.h"

namespace rct {

const key Z = {{0}};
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

// j·16^i·H for i < 16 and j in 1..15, and G decoded: G + a·H for any 64-bit a is at most sixteen additions.
struct amount_multiples {
  ge_p3 g;
  ge_cached h[16][15];
};

const amount_multiples& amount_table() {
  static const amount_multiples table = [] {
    amount_multiples t;
    decode(t.g, G, 0);
    ge_p3 base = ge_p3_H;
    for (auto& row : t.h) {
      ge_p3 multiple = base;
      ge_p3_to_cached(&row[0], &multiple);
      ge_p1p1 twice;
      ge_p3_dbl(&twice, &base);
      ge_p1p1_to_p3(&multiple, &twice);
      ge_p3_to_cached(&row[1], &multiple);
      for (int j = 2; j < 15; ++j) {
        multiple = add_p3(multiple, base);
        ge_p3_to_cached(&row[j], &multiple);
      }
      base = add_p3(multiple, base);
    }
    return t;
  }();
  return table;
}

#if defined(__SIZEOF_INT128__)
// Inversion mod p = 2^255 - 19 in variable time by batches of 62 divsteps (Bernstein and Yang), about a fifth of the
// cost of the exponentiation: only for public values. Numbers are five signed limbs of 62 bits, value sum v[i] 2^62i.
namespace inverse_vartime {

using i128 = __int128;
constexpr uint64_t M62 = ~uint64_t{0} >> 2;

struct s62 {
  int64_t v[5];
};

// p with a negative low limb: 2^255 - 19 = -19 + 128 * 2^248.
constexpr s62 P = {{-19, 0, 0, 0, 128}};

// p^-1 mod 2^62 by Newton's iteration, each step doubling the correct low bits.
constexpr uint64_t p_inverse_62() {
  const uint64_t p0 = static_cast<uint64_t>(P.v[0]);
  uint64_t x = p0;  // right to 3 bits, as for any odd number
  for (int i = 0; i < 5; ++i) x *= 2 - p0 * x;
  return x & M62;
}
constexpr uint64_t P_INV62 = p_inverse_62();
static_assert(((static_cast<uint64_t>(P.v[0]) * P_INV62) & M62) == 1, "p times its inverse is 1 mod 2^62");

// The 2x2 matrix of 62 divsteps on the low limbs: 2^62 [f', g'] = [u v; q r] [f, g].
struct matrix {
  int64_t u, v, q, r;
};

int64_t divsteps_62(int64_t eta, uint64_t f, uint64_t g, matrix& t) {
  uint64_t u = 1, v = 0, q = 0, r = 1;
  int i = 62;
  for (;;) {
    // The halvings at once, the sentinel bit stopping them at i.
    const int zeros = __builtin_ctzll(g | (~uint64_t{0} << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    const bool swap = eta < 0;
    if (swap) {
      // Swap f and g, negating the new g.
      eta = -eta;
      uint64_t tmp = f;
      f = g;
      g = 0 - tmp;
      tmp = u;
      u = q;
      q = 0 - tmp;
      tmp = v;
      v = r;
      r = 0 - tmp;
    }
    // Cancel low bits of g with a multiple of f: no more than i (the batch ends there) nor eta + 1 (eta would
    // change sign); six after a swap, where eta tends to be larger, else four.
    const int limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
    uint64_t w;
    if (swap) {
      // f (2 - f^2) is f^-1 mod 64.
      const uint64_t m = (~uint64_t{0} >> (64 - limit)) & 63;
      w = (f * g * (f * f - 2)) & m;
    } else {
      // f + 8 when f is 3 or 5 mod 8 is f^-1 mod 16.
      const uint64_t m = (~uint64_t{0} >> (64 - limit)) & 15;
      w = (0 - (f + (((f + 1) & 4) << 1)) * g) & m;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q), static_cast<int64_t>(r)};
  return eta;
}

// [d, e] = (t [d, e] + p [md, me]) / 2^62, md and me chosen so that the division is exact and the results stay in
// (-2p, p).
void update_de(s62& d, s62& e, const matrix& t) {
  const int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
  int64_t md = (t.u & sd) + (t.v & se);
  int64_t me = (t.q & sd) + (t.r & se);
  i128 cd = static_cast<i128>(t.u) * d.v[0] + static_cast<i128>(t.v) * e.v[0];
  i128 ce = static_cast<i128>(t.q) * d.v[0] + static_cast<i128>(t.r) * e.v[0];
  md -= static_cast<int64_t>((P_INV62 * static_cast<uint64_t>(cd) + static_cast<uint64_t>(md)) & M62);
  me -= static_cast<int64_t>((P_INV62 * static_cast<uint64_t>(ce) + static_cast<uint64_t>(me)) & M62);
  cd += static_cast<i128>(P.v[0]) * md;
  ce += static_cast<i128>(P.v[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < 5; ++i) {
    cd += static_cast<i128>(t.u) * d.v[i] + static_cast<i128>(t.v) * e.v[i];
    ce += static_cast<i128>(t.q) * d.v[i] + static_cast<i128>(t.r) * e.v[i];
    if (P.v[i] != 0) {
      cd += static_cast<i128>(P.v[i]) * md;
      ce += static_cast<i128>(P.v[i]) * me;
    }
    d.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cd) & M62);
    e.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(ce) & M62);
    cd >>= 62;
    ce >>= 62;
  }
  d.v[4] = static_cast<int64_t>(cd);
  e.v[4] = static_cast<int64_t>(ce);
}

// [f, g] = t [f, g] / 2^62 over the len limbs still in use.
void update_fg(int len, s62& f, s62& g, const matrix& t) {
  i128 cf = static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0];
  i128 cg = static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < len; ++i) {
    cf += static_cast<i128>(t.u) * f.v[i] + static_cast<i128>(t.v) * g.v[i];
    cg += static_cast<i128>(t.q) * f.v[i] + static_cast<i128>(t.r) * g.v[i];
    f.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cf) & M62);
    g.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cg) & M62);
    cf >>= 62;
    cg >>= 62;
  }
  f.v[len - 1] = static_cast<int64_t>(cf);
  g.v[len - 1] = static_cast<int64_t>(cg);
}

// x^-1 mod p for 0 < x < p, both as 32 little-endian bytes.
void invert(unsigned char out[32], const unsigned char in[32]) {
  uint64_t w[4];
  std::memcpy(w, in, 32);
  s62 g = {{static_cast<int64_t>(w[0] & M62), static_cast<int64_t>(((w[0] >> 62) | (w[1] << 2)) & M62),
            static_cast<int64_t>(((w[1] >> 60) | (w[2] << 4)) & M62),
            static_cast<int64_t>(((w[2] >> 58) | (w[3] << 6)) & M62), static_cast<int64_t>(w[3] >> 56)}};
  s62 f = P, d = {{0, 0, 0, 0, 0}}, e = {{1, 0, 0, 0, 0}};
  int len = 5;
  int64_t eta = -1;
  // f = d x and g = e x mod p throughout; g reaches 0 with f = +-1.
  for (;;) {
    matrix t;
    eta = divsteps_62(eta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), t);
    update_de(d, e, t);
    update_fg(len, f, g, t);
    if (g.v[0] == 0) {
      int64_t rest = 0;
      for (int j = 1; j < len; ++j) rest |= g.v[j];
      if (rest == 0) break;
    }
    // Drop a top limb that is 0 or -1 in both, folding its sign into the limb below.
    const int64_t fn = f.v[len - 1], gn = g.v[len - 1];
    if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
      f.v[len - 2] = static_cast<int64_t>(static_cast<uint64_t>(f.v[len - 2]) | (static_cast<uint64_t>(fn) << 62));
      g.v[len - 2] = static_cast<int64_t>(static_cast<uint64_t>(g.v[len - 2]) | (static_cast<uint64_t>(gn) << 62));
      --len;
    }
  }
  // d is in (-2p, p): into (-p, p), negated when f is -1, into [0, p).
  int64_t* r = d.v;
  const auto carry = [r] {
    for (int i = 0; i < 4; ++i) {
      r[i + 1] += r[i] >> 62;
      r[i] &= static_cast<int64_t>(M62);
    }
  };
  const auto add_p_if_negative = [r] {
    const int64_t neg = r[4] >> 63;
    for (int i = 0; i < 5; ++i) r[i] += P.v[i] & neg;
  };
  add_p_if_negative();
  const int64_t negate = f.v[len - 1] >> 63;
  for (int i = 0; i < 5; ++i) r[i] = (r[i] ^ negate) - negate;
  carry();
  add_p_if_negative();
  carry();
  const uint64_t u0 = static_cast<uint64_t>(r[0]), u1 = static_cast<uint64_t>(r[1]), u2 = static_cast<uint64_t>(r[2]),
                 u3 = static_cast<uint64_t>(r[3]), u4 = static_cast<uint64_t>(r[4]);
  w[0] = u0 | (u1 << 62);
  w[1] = (u1 >> 2) | (u2 << 60);
  w[2] = (u2 >> 4) | (u3 << 58);
  w[3] = (u3 >> 6) | (u4 << 56);
  std::memcpy(out, w, 32);
}

}  // namespace inverse_vartime

// ge_p3_tobytes with the variable-time inversion.
key encode_vartime(const ge_p3& p) {
  unsigned char z[32], z_inverse[32];
  fe_tobytes(z, p.Z);
  inverse_vartime::invert(z_inverse, z);
  fe recip, x, y;
  fe_frombytes(recip, z_inverse);
  fe_mul(x, p.X, recip);
  fe_mul(y, p.Y, recip);
  key k;
  fe_tobytes(k.bytes, y);
  k.bytes[31] ^= static_cast<unsigned char>(fe_isnegative(x) << 7);
  return k;
}
#endif

// Branches and indexes on the amount: only for amounts that are public.
key zero_commit_vartime(tvk_amount amount) {
  const amount_multiples& t = amount_table();
  ge_p3 sum = t.g;
  for (int i = 0; amount != 0; ++i, amount >>= 4) {
    const unsigned digit = static_cast<unsigned>(amount & 15);
    if (digit == 0) continue;
    ge_p1p1 s;
    ge_add(&s, &sum, &t.h[i][digit - 1]);
    ge_p1p1_to_p3(&sum, &s);
  }
#if defined(__SIZEOF_INT128__)
  return encode_vartime(sum);
#else
  return encode(sum);
#endif
}

}  // namespace

const std::array<zero_commitment, 173>& zero_commitments() {
  static const std::array<zero_commitment, 173> table = [] {
    std::array<zero_commitment, 173> t{};
    size_t n = 0;
    t[n++].amount = 0;
    tvk_amount power = 1;
    for (int k = 0; k <= 18; ++k, power *= 10)
      for (tvk_amount d = 1; d <= 9; ++d) t[n++].amount = d * power;
    t[n++].amount = power;  // 10^19
    for (zero_commitment& z : t) z.commitment = zero_commit_vartime(z.amount);
    return t;
  }();
  return table;
}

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
  const auto& table = zero_commitments();
  const auto it = std::lower_bound(table.begin(), table.end(), amount,
                                   [](const zero_commitment& z, tvk_amount a) { return z.amount < a; });
  if (it != table.end() && it->amount == amount) return it->commitment;
  return zero_commit_vartime(amount);
}

void cn_fast_hash(key& hash, const void* data, size_t l) {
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
  ge_mul8(&p8, &p);
  ge_p1p1_to_p3(&hash8_p3, &p8);
}

key genCommitmentMask(const key& sk) {
  static const char domain[] = "commitment_mask";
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

void xor8(key& v, const key& k) {
  for (int i = 0; i < 8; ++i) v.bytes[i] ^= k.bytes[i];
}

}  // namespace

void ecdhEncode(ecdhTuple& unmasked, const key& sharedSec, bool short_amount) {
  if (short_amount) {
    unmasked.mask = Z;
    xor8(unmasked.amount, amount_key(sharedSec));
    return;
  }
  const key s1 = hash_to_scalar(sharedSec);
  const key s2 = hash_to_scalar(s1);
  sc_add(unmasked.mask.bytes, unmasked.mask.bytes, s1.bytes);
  sc_add(unmasked.amount.bytes, unmasked.amount.bytes, s2.bytes);
}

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
