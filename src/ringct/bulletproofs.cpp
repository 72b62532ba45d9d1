/*
 * Builds and checks aggregated range proofs, which show that committed amounts fit in maxN bits
 * without revealing them. The prover splits the amounts into bits, commits to them, draws its
 * challenges from a running transcript, and then halves two vectors round by round until one
 * scalar of each is left. The verifier replays the same transcript from the proof and adds the
 * equations of a whole batch into one multi-exponentiation that must come out as the identity.
 * Both sides read the shared generator tables, so init_exponents has to run before anything that
 * touches Gi, Hi or the two caches.
 */
#include "ringct/bulletproofs.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/perf_timer.h"
#include "tesso/leb128.h"
#include "tesso/misc_log_ex.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_steps.h"
#include "common/thread_annotations.h"

namespace rct {

namespace {

constexpr const char* cat = "bulletproofs";

// Logs and throws, for misuse by a caller or a failed table build. A bad proof takes the other
// path: the verifier returns false through reject.
[[noreturn]] void fail(const char* category, const char* msg) {
  MCERROR(category, msg);
  throw std::runtime_error(msg);
}
[[noreturn]] void fail(const char* msg) { fail(cat, msg); }

using scalar_steps::sadd;
using scalar_steps::smul;
using scalar_steps::ssub;
// c is passed by reference and carries the transcript from one challenge to the next. Prover and
// verifier must feed the same values in the same order, or all later challenges differ and the
// proof fails.
inline key transcript(key& c, std::initializer_list<const key*> values) {
  return scalar_steps::transcript_update(c, values);
}

}  // namespace

namespace bulletproof_detail {

namespace {

constexpr size_t maxMN = maxN * maxM;
constexpr char HASH_KEY_BULLETPROOF_EXPONENT[] = "bulletproof";

ge_p3 Gi[maxMN];
ge_p3 Hi[maxMN];
std::shared_ptr<straus_cached_data> straus_HiGi_cache;
std::shared_ptr<pippenger_cached_data> pippenger_HiGi_cache;
// Serialises the one build of the tables above. They carry no GUARDED_BY:
// written once under it, then only read, by callers that first called
// init_exponents, whose hold of this lock orders their reads after the build.
tools::mutex init_mutex;

}  // namespace

const key TWO = {{2}};
const key MINUS_ONE = {{0xec, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10}};
const key MINUS_INV_EIGHT = {{0x74, 0xa4, 0x19, 0x7a, 0xf0, 0x7d, 0x0b, 0xf7, 0x05, 0xc2, 0xda,
                              0x25, 0x2b, 0x5c, 0x0b, 0x0d, 0,    0,    0,    0,    0,    0,
                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0x0a}};

// These function-local statics are built at the first call, once even with several threads, so
// ip12 can rely on oneN and twoN whatever is called first.
const keyV& oneN() {
  static const keyV v(maxN, rct::I);
  return v;
}
const keyV& twoN() {
  static const keyV v = vector_powers(TWO, maxN);
  return v;
}
const key& ip12() {
  static const key k = inner_product(oneN(), twoN());
  return k;
}

// Hashes base, salt and the varint of idx together and maps the digest to a curve point. The
// generators are part of the proof system: a change to the salt, the index or the byte order makes
// existing proofs fail.
ge_p3 derive_generator(const key& base, const char* salt, size_t salt_size, size_t idx, const char* category) {
  std::string data(reinterpret_cast<const char*>(base.bytes), 32);
  data.append(salt, salt_size);
  data += tools::get_varint_data(static_cast<uint64_t>(idx));
  key h;
  cn_fast_hash(h, data.data(), data.size());
  ge_p3 p;
  hash_to_p3(p, h);
  key e;
  ge_p3_tobytes(e.bytes, &p);
  if (e == rct::I) fail(category, "Exponent is point at infinity");
  return p;
}

key get_exponent(const key& base, size_t idx) {
  // The size less one leaves the terminating zero of the array out of the hash.
  const ge_p3 p =
      derive_generator(base, HASH_KEY_BULLETPROOF_EXPONENT, sizeof(HASH_KEY_BULLETPROOF_EXPONENT) - 1, idx, cat);
  key e;
  ge_p3_tobytes(e.bytes, &p);
  return e;
}

// Builds the generators and both caches once; later calls take the lock, see the flag and return.
void init_exponents() {
  tools::lock_guard lock(init_mutex);
  static bool init_done GUARDED_BY(init_mutex) = false;
  if (init_done) return;
  std::vector<MultiexpData> data;
  data.reserve(maxMN * 2);
  for (size_t i = 0; i < maxMN; ++i) {
    // Even indices give Hi and odd ones Gi: i = 3 uses 6 for Hi[3] and 7 for Gi[3]. No index is
    // used twice, so the two families stay distinct.
    const key h = get_exponent(rct::H, 2 * i);
    if (ge_frombytes_vartime(&Hi[i], h.bytes) != 0) fail("ge_frombytes_vartime failed");
    const key g = get_exponent(rct::H, 2 * i + 1);
    if (ge_frombytes_vartime(&Gi[i], g.bytes) != 0) fail("ge_frombytes_vartime failed");
    // The caches are built in the order G0, H0, G1, H1 and so on. Callers that pass a nonzero
    // HiGi_size to multiexp must lay out their leading terms the same way.
    data.emplace_back(rct::Z, Gi[i]);
    data.emplace_back(rct::Z, Hi[i]);
  }
  straus_HiGi_cache = straus_init_cache(data, 232);
  pippenger_HiGi_cache = pippenger_init_cache(data, 0, 0);
  const size_t S = straus_get_cache_size(straus_HiGi_cache);
  const size_t P = pippenger_get_cache_size(pippenger_HiGi_cache);
  MCINFO(cat, "Hi_p3/Gi_p3 cache size: " << (sizeof(Gi) + sizeof(Hi)) / 1024 << " kB");
  MCINFO(cat, "Straus cache size: " << S / 1024 << " kB");
  MCINFO(cat, "Pippenger cache size: " << P / 1024 << " kB");
  MCINFO(cat, "Total cache size: " << (S + P) / 1024 << "kB");
  // Set last, so that a build ended by an exception is started again from the first index by the
  // next call.
  init_done = true;
}

// The index is not checked here: i must be below maxMN, and init_exponents must have returned.
const ge_p3& Gi_p3(size_t i) { return Gi[i]; }
const ge_p3& Hi_p3(size_t i) { return Hi[i]; }
size_t straus_cache_bytes() { return straus_get_cache_size(straus_HiGi_cache); }
size_t pippenger_cache_bytes() { return pippenger_get_cache_size(pippenger_HiGi_cache); }

// HiGi_size counts the leading terms that follow the order of the cached tables. It is 0 when the
// points are others, such as folded generators.
key multiexp(const std::vector<MultiexpData>& data, size_t HiGi_size) {
  return multiexp_select(data, HiGi_size, straus_HiGi_cache, pippenger_HiGi_cache);
}

// Returns the sum of a[i]*Gi[i] + b[i]*Hi[i]. The terms alternate as in the tables, so all 2 *
// a.size() of them can use the caches.
key vector_exponent(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  if (a.size() > maxMN) fail("Incompatible sizes of a and maxN");
  std::vector<MultiexpData> terms;
  terms.reserve(a.size() * 2);
  for (size_t i = 0; i < a.size(); ++i) {
    terms.emplace_back(a[i], Gi[i]);
    terms.emplace_back(b[i], Hi[i]);
  }
  return multiexp(terms, 2 * a.size());
}

// Computes one L or R point of the halving argument: a slice of a over A, a slice of b over B, and
// *h times *H, all multiplied by 1/8. Ao, Bo, ao and bo select the halves. h and H are always
// dereferenced, while scale may be null.
key cross_vector_exponent8(size_t size, const std::vector<ge_p3>& A, size_t Ao, const std::vector<ge_p3>& B, size_t Bo,
                           const keyV& a, size_t ao, const keyV& b, size_t bo, const keyV* scale, const ge_p3* H,
                           const key* h) {
  if (size + Ao > A.size()) fail("Incompatible size for A");
  if (size + Bo > B.size()) fail("Incompatible size for B");
  if (size + ao > a.size()) fail("Incompatible size for a");
  if (size + bo > b.size()) fail("Incompatible size for b");
  if (size > maxMN) fail("size is too large");
  // A scale is indexed like B and covers both halves, so it must hold twice size entries.
  if (scale && size != scale->size() / 2) fail("Incompatible size for scale");
  std::vector<MultiexpData> terms;
  terms.reserve(2 * size + 1);
  for (size_t i = 0; i < size; ++i) {
    terms.emplace_back(smul(a[ao + i], INV_EIGHT), A[Ao + i]);
    key s = smul(b[bo + i], INV_EIGHT);
    if (scale) s = smul(s, (*scale)[Bo + i]);
    terms.emplace_back(s, B[Bo + i]);
  }
  terms.emplace_back(smul(*h, INV_EIGHT), *H);
  return multiexp(terms, 0);
}

// Halves v in place: v[n] becomes a*v[n] + b*v[half + n], each weight first multiplied by its
// scale entry if there is one. With four points, v[0] joins v[2] and v[1] joins v[3]. Writing v[n]
// is harmless, as later steps read only higher positions.
void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b) {
  if (v.size() & 1) fail("Vector size should be even");
  const size_t half = v.size() / 2;
  for (size_t n = 0; n < half; ++n) {
    ge_dsmp c0, c1;
    ge_dsm_precomp(c0, &v[n]);
    ge_dsm_precomp(c1, &v[half + n]);
    const key sa = scale ? smul(a, (*scale)[n]) : a;
    const key sb = scale ? smul(b, (*scale)[half + n]) : b;
    ge_double_scalarmult_precomp_vartime2_p3(&v[n], sa.bytes, c0, sb.bytes, c1);
  }
  v.resize(half);
}

key inner_product(const tesso::span<const key>& a, const tesso::span<const key>& b, const char* category) {
  if (a.size() != b.size()) fail(category, "Incompatible sizes of a and b");
  key acc = rct::Z;
  for (size_t i = 0; i < a.size(); ++i) sc_muladd(acc.bytes, a[i].bytes, b[i].bytes, acc.bytes);
  return acc;
}

key inner_product(const keyV& a, const keyV& b, const char* category) {
  return inner_product(tesso::to_span(a), tesso::to_span(b), category);
}

keyV hadamard(const keyV& a, const keyV& b, const char* category) {
  if (a.size() != b.size()) fail(category, "Incompatible sizes of a and b");
  keyV r(a.size());
  for (size_t i = 0; i < a.size(); ++i) sc_mul(r[i].bytes, a[i].bytes, b[i].bytes);
  return r;
}

keyV vector_add(const keyV& a, const keyV& b, const char* category) {
  if (a.size() != b.size()) fail(category, "Incompatible sizes of a and b");
  keyV r(a.size());
  for (size_t i = 0; i < a.size(); ++i) sc_add(r[i].bytes, a[i].bytes, b[i].bytes);
  return r;
}

keyV vector_scalar(const tesso::span<const key>& a, const key& x) {
  keyV r(a.size());
  for (size_t i = 0; i < a.size(); ++i) sc_mul(r[i].bytes, a[i].bytes, x.bytes);
  return r;
}

keyV vector_scalar(const keyV& a, const key& x) { return vector_scalar(tesso::to_span(a), x); }

// Returns 1, x, x^2 and so on, n entries in all: x = 2 and n = 4 give 1, 2, 4, 8. The first two
// are set directly, so n of 0 and 1 return early.
keyV vector_powers(const key& x, size_t n) {
  keyV r;
  if (n == 0) return r;
  r.resize(n);
  r[0] = rct::I;
  if (n == 1) return r;
  r[1] = x;
  for (size_t i = 2; i < n; ++i) sc_mul(r[i].bytes, r[i - 1].bytes, x.bytes);
  return r;
}

// Covers start up to but not including stop, and refuses an empty range. The span points into a,
// so it must not be used after a is resized or destroyed.
tesso::span<const key> slice(const keyV& a, size_t start, size_t stop, const char* category) {
  if (start >= a.size()) fail(category, "Invalid start index");
  if (stop > a.size()) fail(category, "Invalid stop index");
  if (start >= stop) fail(category, "Invalid start/stop indices");
  return tesso::span<const key>(&a[start], stop - start);
}

// Raises x to the group order less 2, which is the inverse modulo a prime order. Each window
// squares r a number of times and multiplies in a small odd power. r starts at x^16, and the 248
// squarings lift that to x^(2^252), the top bit of the exponent. Zero has no inverse and gives 0.
key invert(const key& x) {
  key x2 = smul(x, x), x4 = smul(x2, x2), x3 = smul(x2, x), x5 = smul(x2, x3), x7 = smul(x2, x5), x9 = smul(x2, x7),
      x11 = smul(x2, x9), x15 = smul(x4, x11);
  key r = smul(x15, x);
  const struct {
    unsigned squarings;
    const key* power;
  } windows[] = {{126, &x5}, {4, &x3},  {5, &x15}, {5, &x15}, {4, &x9},  {2, &x3},  {5, &x15}, {4, &x5}, {6, &x5},
                 {3, &x7},   {5, &x15}, {5, &x7},  {4, &x3},  {5, &x11}, {6, &x11}, {10, &x9}, {4, &x3}, {5, &x3},
                 {5, &x3},   {5, &x9},  {4, &x7},  {6, &x15}, {5, &x11}, {3, &x5},  {6, &x15}, {3, &x5}, {3, &x3}};
  for (const auto& w : windows) {
    for (unsigned i = 0; i < w.squarings; ++i) r = smul(r, r);
    r = smul(r, *w.power);
  }
  return r;
}

// Inverts all entries with a single call to invert. For a, b, c the prefixes are 1, a, ab and q
// starts as 1/(abc); q*ab gives 1/c, and q*c then gives 1/(ab) for the next entry down. One zero
// entry would turn every result into 0, so callers must exclude zeros first.
void batch_invert(keyV& x) {
  keyV prefix(x.size());
  key acc = rct::I;
  for (size_t k = 0; k < x.size(); ++k) {
    prefix[k] = acc;
    acc = smul(acc, x[k]);
  }
  key q = invert(acc);
  for (size_t k = x.size(); k-- > 0;) {
    const key old = x[k];
    x[k] = smul(q, prefix[k]);
    q = smul(q, old);
  }
}

// Commits to each amount and lays out its bits, maxN slots per amount. aL holds the bit and aR the
// bit less 1, so their product is 0 in every slot. aL8 and aR8 are the same vectors times 1/8,
// ready for the commitment A.
amount_bits commit_amount_bits(const keyV& sv, const keyV& gamma, size_t M) {
  const size_t MN = M * maxN;
  amount_bits b{keyV(sv.size()), keyV(MN), keyV(MN), keyV(MN), keyV(MN)};
  for (size_t j = 0; j < sv.size(); ++j) addKeys2(b.V[j], smul(gamma[j], INV_EIGHT), smul(sv[j], INV_EIGHT), rct::H);
  for (size_t j = 0; j < M; ++j) {
    for (size_t i = 0; i < maxN; ++i) {
      const size_t k = j * maxN + i;
      // Reads bit i from the little-endian bytes: the amount 10 has bits 1 and 3 set, both in byte
      // 0. Places from sv.size() up to M are padding and count as amounts of 0.
      if (j < sv.size() && (sv[j].bytes[i / 8] >> (i % 8)) & 1) {
        b.aL[k] = rct::I;
        b.aL8[k] = INV_EIGHT;
        b.aR[k] = b.aR8[k] = rct::Z;
      } else {
        b.aL[k] = b.aL8[k] = rct::Z;
        b.aR[k] = MINUS_ONE;
        b.aR8[k] = MINUS_INV_EIGHT;
      }
    }
  }
  return b;
}

}  // namespace bulletproof_detail

using namespace bulletproof_detail;

// Proves all amounts in one proof, padding their number to a power of two. Throws on empty,
// mismatched, unreduced or too many inputs. A challenge of 0 cannot be inverted or used, so the
// whole attempt is then repeated with new random values.
Bulletproof bulletproof_PROVE(const keyV& sv, const keyV& gamma) {
  if (sv.size() != gamma.size()) fail("Incompatible sizes of sv and gamma");
  if (sv.empty()) fail("sv is empty");
  for (const key& s : sv)
    if (sc_check(s.bytes) != 0) fail("Invalid sv input");
  for (const key& g : gamma)
    if (sc_check(g.bytes) != 0) fail("Invalid gamma input");

  init_exponents();
  tools::LoggingPerformanceTimer timer("PROVE", "perf.bulletproofs", 1000000, tools::performance_timer_log_level);

  size_t M = 1, logM = 0;
  // Five amounts give logM = 3 and M = 8. Seventeen would need logM = 5 and are refused, as the
  // tables serve at most 16.
  while (M < sv.size()) {
    if (++logM >= 5) fail("sv/gamma are too large");
    M = size_t(1) << logM;
  }
  const size_t MN = M * maxN;
  // The vectors hold maxN * M = 2^(6 + logM) entries, and each round halves them, so this many
  // rounds leave one entry.
  const size_t rounds = logM + 6;

  amount_bits bits = commit_amount_bits(sv, gamma, M);
  keyV &V = bits.V, &aL = bits.aL, &aR = bits.aR, &aL8 = bits.aL8, &aR8 = bits.aR8;

  for (;;) {
    // The transcript restarts from V on each attempt; c left over from an abandoned one would not
    // match what the verifier derives.
    key c = hash_to_scalar(V);

    const key alpha = skGen();
    key A;
    addKeys(A, vector_exponent(aL8, aR8), scalarmultBase(smul(alpha, INV_EIGHT)));

    // Random vectors that mask the bits: the proof reveals data derived from l0 + x*sL, not from
    // l0 alone.
    const keyV sL = skvGen(MN), sR = skvGen(MN);
    const key rho = skGen();
    key S;
    addKeys(S, vector_exponent(sL, sR), scalarmultBase(rho));
    S = scalarmultKey(S, INV_EIGHT);

    const key y = transcript(c, {&A, &S});
    if (y == rct::Z) {
      MCINFO(cat, "y is 0, trying again");
      continue;
    }
    key z = hash_to_scalar(y);
    c = z;
    if (z == rct::Z) {
      MCINFO(cat, "z is 0, trying again");
      continue;
    }

    // Sets up l(X) = l0 + l1*X and r(X) = r0 + r1*X. r0 is (aR + z) times the powers of y, plus
    // z^(j+2) * 2^i for bit i of amount j. Their inner product is a polynomial in X whose
    // coefficients t1 and t2 are committed below, before x is known.
    keyV l0(MN), r0(MN);
    for (size_t k = 0; k < MN; ++k) {
      l0[k] = ssub(aL[k], z);
      r0[k] = sadd(aR[k], z);
    }
    const keyV& l1 = sL;
    const keyV zpow = vector_powers(z, M + 2);
    keyV d(MN);
    for (size_t j = 0; j < M; ++j)
      for (size_t i = 0; i < maxN; ++i) d[j * maxN + i] = smul(zpow[j + 2], twoN()[i]);
    const keyV Y = vector_powers(y, MN);
    r0 = vector_add(hadamard(r0, Y), d);
    const keyV r1 = hadamard(Y, sR);
    const key t1 = sadd(inner_product(l0, r1), inner_product(l1, r0));
    const key t2 = inner_product(l1, r1);

    const key tau1 = skGen(), tau2 = skGen();
    key T1, T2;
    {
      ge_p3 p;
      const key a1 = smul(t1, INV_EIGHT), b1 = smul(tau1, INV_EIGHT);
      ge_double_scalarmult_base_vartime_p3(&p, a1.bytes, &ge_p3_H, b1.bytes);
      ge_p3_tobytes(T1.bytes, &p);
      const key a2 = smul(t2, INV_EIGHT), b2 = smul(tau2, INV_EIGHT);
      ge_double_scalarmult_base_vartime_p3(&p, a2.bytes, &ge_p3_H, b2.bytes);
      ge_p3_tobytes(T2.bytes, &p);
    }

    const key x = transcript(c, {&z, &T1, &T2});
    if (x == rct::Z) {
      MCINFO(cat, "x is 0, trying again");
      continue;
    }

    // The blinding factor that belongs to t: tau1*x + tau2*x^2 plus z^(j+2)*gamma[j] for each real
    // amount. Padding has no gamma, as it has no commitment.
    key taux;
    sc_mul(taux.bytes, tau1.bytes, x.bytes);
    const key xsq = smul(x, x);
    sc_muladd(taux.bytes, tau2.bytes, xsq.bytes, taux.bytes);
    for (size_t j = 0; j < sv.size(); ++j) sc_muladd(taux.bytes, zpow[j + 2].bytes, gamma[j].bytes, taux.bytes);
    key mu;
    sc_muladd(mu.bytes, x.bytes, rho.bytes, alpha.bytes);

    const keyV l = vector_add(l0, vector_scalar(l1, x));
    const keyV r = vector_add(r0, vector_scalar(r1, x));
    const key t = inner_product(l, r);

    const key x_ip = transcript(c, {&x, &taux, &mu, &t});
    if (x_ip == rct::Z) {
      MCINFO(cat, "x_ip is 0, trying again");
      continue;
    }

    // Copies, because the folding below overwrites them while the tables must stay as built.
    std::vector<ge_p3> Gprime(MN), Hprime(MN);
    for (size_t i = 0; i < MN; ++i) {
      Gprime[i] = Gi_p3(i);
      Hprime[i] = Hi_p3(i);
    }
    keyV aprime = l, bprime = r;
    const key yinv = invert(y);
    // The halving argument runs over y^-i * Hi[i]. Rather than multiplying each point first, the
    // first round mixes these factors into its scalars through scale.
    keyV Yinv(MN);
    Yinv[0] = rct::I;
    for (size_t i = 1; i < MN; ++i) Yinv[i] = smul(Yinv[i - 1], yinv);

    keyV Lv(rounds), Rv(rounds);
    const keyV* scale = &Yinv;
    size_t n = MN, round = 0;
    bool retry = false;
    while (n > 1) {
      n /= 2;
      // The cross products pair the low half of one vector with the high half of the other. They
      // are the parts that folding would lose, and L and R carry them.
      const key cL = smul(inner_product(slice(aprime, 0, n), slice(bprime, n, 2 * n)), x_ip);
      const key cR = smul(inner_product(slice(aprime, n, 2 * n), slice(bprime, 0, n)), x_ip);
      Lv[round] = cross_vector_exponent8(n, Gprime, n, Hprime, 0, aprime, 0, bprime, n, scale, &ge_p3_H, &cL);
      Rv[round] = cross_vector_exponent8(n, Gprime, 0, Hprime, n, aprime, n, bprime, 0, scale, &ge_p3_H, &cR);
      const key w = transcript(c, {&Lv[round], &Rv[round]});
      if (w == rct::Z) {
        MCINFO(cat, "w[round] is 0, trying again");
        // A continue here would only restart the inner loop, so the flag takes the retry to the
        // outer one.
        retry = true;
        break;
      }
      const key winv = invert(w);
      // After the last round no generator is read again, so that fold is skipped.
      if (n > 1) {
        hadamard_fold(Gprime, nullptr, winv, w);
        hadamard_fold(Hprime, scale, w, winv);
      }
      // The vectors fold with the opposite weights to their generators: w on the low half of
      // aprime meets winv on the low half of Gprime, so the two cancel.
      aprime = vector_add(vector_scalar(slice(aprime, 0, n), w), vector_scalar(slice(aprime, n, 2 * n), winv));
      bprime = vector_add(vector_scalar(slice(bprime, 0, n), winv), vector_scalar(slice(bprime, n, 2 * n), w));
      // The first fold has absorbed the powers of y into Hprime; applying them again would be
      // wrong.
      scale = nullptr;
      ++round;
    }
    if (retry) continue;

    Bulletproof proof;
    proof.V = V;
    proof.A = A;
    proof.S = S;
    proof.T1 = T1;
    proof.T2 = T2;
    proof.taux = taux;
    proof.mu = mu;
    proof.L = std::move(Lv);
    proof.R = std::move(Rv);
    proof.a = aprime[0];
    proof.b = bprime[0];
    proof.t = t;
    return proof;
  }
}

Bulletproof bulletproof_PROVE(const key& sv, const key& gamma) { return bulletproof_PROVE(keyV{sv}, keyV{gamma}); }

Bulletproof bulletproof_PROVE(const std::vector<uint64_t>& v, const keyV& gamma) {
  if (v.size() != gamma.size()) fail("Incompatible sizes of v and gamma");
  keyV sv(v.size());
  for (size_t i = 0; i < v.size(); ++i) sv[i] = d2h(v[i]);
  return bulletproof_PROVE(sv, gamma);
}

Bulletproof bulletproof_PROVE(uint64_t v, const key& gamma) {
  return bulletproof_PROVE(std::vector<uint64_t>{v}, keyV{gamma});
}

namespace {

// What the first pass over a proof keeps for the second: its challenges, its size, and where its
// entries start in the shared list of values to invert.
struct proof_data_t {
  key x, y, z, x_ip;
  keyV w;
  size_t logM, inv_offset;
};

bool reject(const char* msg) {
  MCERROR(cat, msg);
  return false;
}

}  // namespace

// Two passes: the first checks each proof's shape and rebuilds its challenges, the second adds its
// weighted terms to common sums. One bad proof fails the whole batch, and the result does not say
// which. The pointers must not be null.
bool bulletproof_VERIFY(const std::vector<const Bulletproof*>& proofs) {
  init_exponents();

  std::vector<proof_data_t> pds;
  pds.reserve(proofs.size());
  keyV to_invert;
  to_invert.reserve(11 * proofs.size());
  size_t max_length = 0, nV = 0, max_logM = 0;

  for (const Bulletproof* p : proofs) {
    const Bulletproof& proof = *p;
    for (const key* s : {&proof.taux, &proof.mu, &proof.a, &proof.b, &proof.t})
      if (sc_check(s->bytes) != 0) return reject("Input scalar not in range");
    if (proof.V.empty()) return reject("V does not have at least one element");
    if (proof.L.size() != proof.R.size()) return reject("Mismatched L and R sizes");
    if (proof.L.empty()) return reject("Empty proof");

    pds.emplace_back();
    proof_data_t& pd = pds.back();
    key c = hash_to_scalar(proof.V);
    pd.y = transcript(c, {&proof.A, &proof.S});
    if (pd.y == rct::Z) return reject("y == 0");
    pd.z = c = hash_to_scalar(pd.y);
    if (pd.z == rct::Z) return reject("z == 0");
    pd.x = transcript(c, {&pd.z, &proof.T1, &proof.T2});
    if (pd.x == rct::Z) return reject("x == 0");
    pd.x_ip = transcript(c, {&pd.x, &proof.taux, &proof.mu, &proof.t});
    if (pd.x_ip == rct::Z) return reject("x_ip == 0");

    pd.logM = 0;
    while ((size_t(1) << pd.logM) < proof.V.size() && pd.logM < 5) ++pd.logM;
    // Three commitments give logM = 2, so exactly 8 rounds are expected.
    if (proof.L.size() != 6 + pd.logM) return reject("Proof is not the expected size");
    const size_t rounds = pd.logM + 6;
    pd.w.resize(rounds);
    for (size_t j = 0; j < rounds; ++j) {
      pd.w[j] = transcript(c, {&proof.L[j], &proof.R[j]});
      if (pd.w[j] == rct::Z) return reject("w[i] == 0");
    }
    // Each proof adds its round challenges and then y, so y sits at inv_offset + rounds. None is 0
    // at this point, as batch_invert requires.
    pd.inv_offset = to_invert.size();
    to_invert.insert(to_invert.end(), pd.w.begin(), pd.w.end());
    to_invert.push_back(pd.y);

    max_length = std::max(max_length, proof.L.size());
    nV += proof.V.size();
    max_logM = std::max(max_logM, pd.logM);
  }

  // More than 16 commitments pass the size rule above with 11 rounds but
  // would need twice the generators the tables hold.
  if (max_length > 10) return reject("Proof needs more generators than the tables hold");
  const size_t maxMN = size_t(1) << max_length;

  std::vector<MultiexpData> terms;
  terms.reserve(nV + (2 * max_logM + 16) * proofs.size() + 2 * maxMN);
  // The front is kept for the generators, which must come first in table order. Their scalars are
  // complete only after the last proof, so these slots are filled at the end.
  terms.resize(2 * maxMN);

  batch_invert(to_invert);

  keyV Gi_scalars(maxMN, rct::Z), Hi_scalars(maxMN, rct::Z);
  key G_scalar = rct::Z, H_scalar = rct::Z;
  std::vector<ge_p3> V8, L8, R8;
  keyV P;

  for (size_t p = 0; p < proofs.size(); ++p) {
    const Bulletproof& proof = *proofs[p];
    const proof_data_t& pd = pds[p];
    const size_t M = size_t(1) << pd.logM, MN = M * maxN, rounds = pd.logM + 6;

    // Each proof contributes two equations, and every one gets its own random weight, so that
    // errors in separate equations do not cancel out in the sum.
    const key w_y = skGen(), w_z = skGen();

    V8.resize(proof.V.size());
    L8.resize(rounds);
    R8.resize(rounds);
    // The prover stored its points times 1/8. Multiplying by 8 restores them and also removes any
    // small-order component.
    for (size_t i = 0; i < proof.V.size(); ++i) scalarmult8(V8[i], proof.V[i]);
    for (size_t j = 0; j < rounds; ++j) scalarmult8(L8[j], proof.L[j]);
    for (size_t j = 0; j < rounds; ++j) scalarmult8(R8[j], proof.R[j]);
    ge_p3 T1_8, T2_8, S8, A8;
    scalarmult8(T1_8, proof.T1);
    scalarmult8(T2_8, proof.T2);
    scalarmult8(S8, proof.S);
    scalarmult8(A8, proof.A);

    // sc_mulsub(r, a, b, c) sets r to c - a*b, so this subtracts taux*w_y from the sum shared by
    // all proofs.
    sc_mulsub(G_scalar.bytes, proof.taux.bytes, w_y.bytes, G_scalar.bytes);

    const keyV zpow = vector_powers(pd.z, M + 3);

    // Sums y^0 to y^(MN-1) by doubling, as (1 + y)(1 + y^2)(1 + y^4) and so on. For MN = 64 the
    // loop runs five times and the sum grows from 2 terms to 64.
    key sum_y = sadd(rct::I, pd.y), ypw = pd.y;
    for (size_t n = MN; n > 2; n /= 2) {
      ypw = smul(ypw, ypw);
      sc_muladd(sum_y.bytes, ypw.bytes, sum_y.bytes, sum_y.bytes);
    }

    // delta = (z - z^2)*sum_y less z^(j+2)*ip12 for j from 1 to M, the part of t that follows from
    // the challenges alone. It counts the padded places too, which is why zpow needs M + 3
    // entries.
    key delta;
    sc_mulsub(delta.bytes, zpow[2].bytes, sum_y.bytes, rct::Z.bytes);
    for (size_t j = 1; j <= M; ++j) sc_mulsub(delta.bytes, zpow[j + 2].bytes, ip12().bytes, delta.bytes);
    sc_muladd(delta.bytes, pd.z.bytes, sum_y.bytes, delta.bytes);

    sc_mulsub(H_scalar.bytes, ssub(proof.t, delta).bytes, w_y.bytes, H_scalar.bytes);

    for (size_t i = 0; i < proof.V.size(); ++i) terms.emplace_back(smul(zpow[i + 2], w_y), V8[i]);
    terms.emplace_back(smul(pd.x, w_y), T1_8);
    terms.emplace_back(smul(smul(pd.x, pd.x), w_y), T2_8);
    terms.emplace_back(w_z, A8);
    terms.emplace_back(smul(pd.x, w_z), S8);

    keyV winv(rounds);
    for (size_t j = 0; j < rounds; ++j) winv[j] = to_invert[pd.inv_offset + j];
    const key yinv = to_invert[pd.inv_offset + rounds];

    P.resize(MN);
    // Builds in place, for each i, the product of all round challenges, w[j] where the bit of i
    // for round j is set and its inverse where it is clear. Round 0 decides the highest bit.
    P[0] = winv[0];
    P[1] = pd.w[0];
    for (size_t j = 1; j < rounds; ++j) {
      const size_t slots = size_t(1) << (j + 1);
      // Goes down two slots at a time, since P[s / 2] must be read before it is overwritten. With
      // 4 slots, P[3] and P[2] come from P[1], then P[1] and P[0] from P[0].
      for (size_t s = slots; s-- > 0; --s) {
        sc_mul(P[s].bytes, P[s / 2].bytes, pd.w[j].bytes);
        sc_mul(P[s - 1].bytes, P[s / 2].bytes, winv[j].bytes);
      }
    }

    key ypow = rct::I, yinvpow = rct::I;
    for (size_t i = 0; i < MN; ++i) {
      key g;
      sc_muladd(g.bytes, proof.a.bytes, P[i].bytes, pd.z.bytes);
      // P[MN - 1 - i] has all bits of i flipped and so is the inverse of P[i], the factor with
      // which Hi was folded.
      key h = smul(smul(proof.b, yinvpow), P[MN - 1 - i]);
      key inner = smul(pd.z, ypow);
      // Picks amount and bit from i: for i = 70 this adds z^3 * 2^6, bit 6 of the second amount.
      sc_muladd(inner.bytes, zpow[2 + i / maxN].bytes, twoN()[i % maxN].bytes, inner.bytes);
      sc_mulsub(h.bytes, inner.bytes, yinvpow.bytes, h.bytes);
      sc_mulsub(Gi_scalars[i].bytes, g.bytes, w_z.bytes, Gi_scalars[i].bytes);
      sc_mulsub(Hi_scalars[i].bytes, h.bytes, w_z.bytes, Hi_scalars[i].bytes);
      if (i + 1 < MN) {
        ypow = smul(ypow, pd.y);
        yinvpow = smul(yinvpow, yinv);
      }
    }

    sc_mulsub(G_scalar.bytes, proof.mu.bytes, w_z.bytes, G_scalar.bytes);

    for (size_t j = 0; j < rounds; ++j) {
      terms.emplace_back(smul(smul(pd.w[j], pd.w[j]), w_z), L8[j]);
      terms.emplace_back(smul(smul(winv[j], winv[j]), w_z), R8[j]);
    }

    key tmp;
    // t - a*b, which is what the folded scalars leave over on the H side; x_ip ties it to the
    // halving argument.
    sc_mulsub(tmp.bytes, proof.a.bytes, proof.b.bytes, proof.t.bytes);
    sc_muladd(H_scalar.bytes, smul(tmp, pd.x_ip).bytes, w_z.bytes, H_scalar.bytes);
  }

  terms.emplace_back(G_scalar, rct::G);
  terms.emplace_back(H_scalar, rct::H);
  // Each generator appears once with its scalars from all proofs summed, so a larger batch adds
  // few terms. Shorter proofs leave the upper scalars untouched.
  for (size_t i = 0; i < maxMN; ++i) {
    terms[2 * i] = MultiexpData(Gi_scalars[i], Gi_p3(i));
    terms[2 * i + 1] = MultiexpData(Hi_scalars[i], Hi_p3(i));
  }

  // Every equation was moved to one side, so the total is the identity when all of them hold.
  if (!(multiexp(terms, 2 * maxMN) == rct::I)) return reject("Verification failure");
  return true;
}

bool bulletproof_VERIFY(const Bulletproof& proof) {
  return bulletproof_VERIFY(std::vector<const Bulletproof*>{&proof});
}

bool bulletproof_VERIFY(const std::vector<Bulletproof>& proofs) {
  std::vector<const Bulletproof*> ptrs;
  ptrs.reserve(proofs.size());
  for (const Bulletproof& p : proofs) ptrs.push_back(&p);
  return bulletproof_VERIFY(ptrs);
}

}  // namespace rct
