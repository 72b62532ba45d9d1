/*
 * Builds and checks aggregated range proofs whose final step is a weighted inner-product argument,
 * with weights that are powers of a challenge y. The prover commits to the amounts' bits, folds
 * the two vectors in half each round until one element of each remains, and closes with masked
 * scalars. The verifier replays the same hash transcript to regain the challenges, then merges its
 * whole batch into one multi-exponentiation that must come to the identity. Both sides must hash
 * the same values in the same order. They share generator tables filled by init_exponents, which
 * has to run before anything reads them.
 */
#include "ringct/bulletproofs_plus.h"

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "tesso/misc_log_ex.h"
#include "ringct/bulletproofs.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_steps.h"
#include "common/thread_annotations.h"

namespace rct {

namespace {

constexpr const char* cat = "bulletproof_plus";
constexpr size_t maxN = 64;
constexpr size_t maxM = 16;
constexpr size_t maxMN = maxN * maxM;
constexpr char HASH_KEY_BULLETPROOF_PLUS_EXPONENT[] = "bulletproof_plus";
constexpr char HASH_KEY_BULLETPROOF_PLUS_TRANSCRIPT[] = "bulletproof_plus_transcript";

namespace bp = bulletproof_detail;

// Logs, then throws, so a caller's check needs no return after it. The verifier's own checks use
// reject instead and yield false.
[[noreturn]] void fail(const char* msg) {
  MCERROR(cat, msg);
  throw std::runtime_error(msg);
}

using scalar_steps::sadd;
using scalar_steps::smul;
using scalar_steps::ssub;
// Changes transcript in place as well as returning the new challenge; some callers want just the
// first effect and drop the result.
inline key update(key& transcript, std::initializer_list<const key*> values) {
  return scalar_steps::transcript_update(transcript, values);
}

ge_p3 Gi[maxMN];
ge_p3 Hi[maxMN];
// Precomputed data for the interleaved list Gi[0], Hi[0], Gi[1], Hi[1] and so on. It is matched to
// terms by position, so a multiexp that uses it must begin with the generators in exactly that
// order.
std::shared_ptr<straus_cached_data> straus_HiGi_cache;
std::shared_ptr<pippenger_cached_data> pippenger_HiGi_cache;
// Serialises the one build of the tables above. They carry no GUARDED_BY:
// written once under it, then only read, by callers that first called
// init_exponents, whose hold of this lock orders their reads after the build.
tools::mutex init_mutex;
key initial_transcript_value;
key two_sixty_four_minus_one;

ge_p3 decoded(const key& k) {
  ge_p3 p;
  if (ge_frombytes_vartime(&p, k.bytes) != 0) fail("ge_frombytes_vartime failed");
  return p;
}

}  // namespace

namespace bulletproof_plus_detail {

// The salt length leaves out the terminating NUL, which would otherwise be hashed and change every
// generator.
ge_p3 get_exponent(const key& base, size_t idx) {
  return bp::derive_generator(base, HASH_KEY_BULLETPROOF_PLUS_EXPONENT, sizeof(HASH_KEY_BULLETPROOF_PLUS_EXPONENT) - 1,
                              idx, cat);
}

void init_exponents() {
  tools::lock_guard lock(init_mutex);
  static bool init_done GUARDED_BY(init_mutex) = false;
  // Later calls stop here. The flag is set as the last step, so if a build throws partway the next
  // call starts again.
  if (init_done) return;
  std::vector<MultiexpData> data;
  data.reserve(2 * maxMN);
  for (size_t i = 0; i < maxMN; ++i) {
    // Even indices feed Hi and odd ones Gi, so the two families never share an index: i = 3 takes
    // 6 for Hi and 7 for Gi. Prover and verifier depend on this assignment; changing it
    // invalidates existing proofs.
    Hi[i] = get_exponent(rct::H, 2 * i);
    Gi[i] = get_exponent(rct::H, 2 * i + 1);
    // The scalars are zero because the caches are built for the points; the real scalars come with
    // each multiexp call.
    data.emplace_back(rct::Z, Gi[i]);
    data.emplace_back(rct::Z, Hi[i]);
  }
  straus_HiGi_cache = straus_init_cache(data, 232);
  pippenger_HiGi_cache = pippenger_init_cache(data, 0, 0);

  // Six squarings double the exponent each time, 2, 4, 16, 256 and on up to 2^64; subtracting one
  // leaves the sum of 2^0 to 2^63.
  key t = bp::TWO;
  for (int i = 0; i < 6; ++i) t = smul(t, t);
  two_sixty_four_minus_one = ssub(t, rct::I);

  key h;
  cn_fast_hash(h, HASH_KEY_BULLETPROOF_PLUS_TRANSCRIPT, sizeof(HASH_KEY_BULLETPROOF_PLUS_TRANSCRIPT) - 1);
  ge_p3 p;
  hash_to_p3(p, h);
  ge_p3_tobytes(initial_transcript_value.bytes, &p);
  init_done = true;
}

const ge_p3& Gi_p3(size_t i) { return Gi[i]; }
const ge_p3& Hi_p3(size_t i) { return Hi[i]; }
const key& initial_transcript() { return initial_transcript_value; }
const key& TWO_SIXTY_FOUR_MINUS_ONE() { return two_sixty_four_minus_one; }

// HiGi_size counts the leading terms that are table generators in cache order. Pass 0 when the
// points are others, such as folded generators.
key multiexp(const std::vector<MultiexpData>& data, size_t HiGi_size) {
  return multiexp_select(data, HiGi_size, straus_HiGi_cache, pippenger_HiGi_cache);
}

// Gives the sum of a[i]·Gi[i] + b[i]·Hi[i]. The interleaved push order is what allows the cached
// tables to cover every term.
key vector_exponent(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  if (a.size() > maxMN) fail("Incompatible sizes of a and maxN");
  std::vector<MultiexpData> terms;
  terms.reserve(2 * a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    terms.emplace_back(a[i], Gi[i]);
    terms.emplace_back(b[i], Hi[i]);
  }
  return multiexp(terms, 2 * a.size());
}

// Returns the sum of a[i]·b[i]·y^(i+1); the weights start at y, not 1, since power is multiplied
// before use. With a = (1, 2), b = (3, 4), y = 2 the result is 3·2 + 8·4 = 38. Empty input gives
// zero.
key weighted_inner_product(const tesso::span<const key>& a, const tesso::span<const key>& b, const key& y) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  key result = rct::Z, power = rct::I;
  for (size_t i = 0; i < a.size(); ++i) {
    power = smul(power, y);
    sc_muladd(result.bytes, smul(a[i], b[i]).bytes, power.bytes, result.bytes);
  }
  return result;
}

key weighted_inner_product(const keyV& a, const tesso::span<const key>& b, const key& y) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  return weighted_inner_product(tesso::to_span(a), b, y);
}

// One cross term of a folding round: the a slice times y on G, the b slice on H, plus c on the
// amount generator and the blinding d on the base point. The offsets choose which half of each
// vector takes part, and y realigns the weights between the halves. Every scalar is divided by 8
// because the verifier multiplies the resulting point by 8.
key compute_LR(size_t size, const key& y, const std::vector<ge_p3>& G, size_t G0, const std::vector<ge_p3>& H,
               size_t H0, const keyV& a, size_t a0, const keyV& b, size_t b0, const key& c, const key& d) {
  if (G.size() < size + G0) fail("Incompatible size for G");
  if (H.size() < size + H0) fail("Incompatible size for H");
  if (a.size() < size + a0) fail("Incompatible size for a");
  if (b.size() < size + b0) fail("Incompatible size for b");
  if (size > maxMN) fail("size is too large");
  const key y8 = smul(y, INV_EIGHT);
  std::vector<MultiexpData> terms;
  terms.reserve(2 * size + 2);
  for (size_t i = 0; i < size; ++i) {
    terms.emplace_back(smul(a[a0 + i], y8), G[G0 + i]);
    terms.emplace_back(smul(b[b0 + i], INV_EIGHT), H[H0 + i]);
  }
  terms.emplace_back(smul(c, INV_EIGHT), ge_p3_H);
  terms.emplace_back(smul(d, INV_EIGHT), decoded(rct::G));
  // Zero cached terms, as G and H here are folded points that the tables don't hold.
  return multiexp(terms, 0);
}

// Replaces v by a·(lower half) + b·(upper half), halving its length. Working in place is sound
// because step n reads only v[n] and v[sz + n], and both are precomputed before v[n] is
// overwritten.
void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b) {
  if (v.size() & 1) fail("Vector size should be even");
  const size_t sz = v.size() / 2;
  for (size_t n = 0; n < sz; ++n) {
    ge_dsmp c0, c1;
    ge_dsm_precomp(c0, &v[n]);
    ge_dsm_precomp(c1, &v[sz + n]);
    ge_double_scalarmult_precomp_vartime2_p3(&v[n], a.bytes, c0, b.bytes, c1);
  }
  v.resize(sz);
}

key invert(const key& x) {
  // The underlying inversion maps 0 to 0, which would pass silently into later products, so zero
  // is refused here.
  if (x == rct::Z) fail("Cannot invert zero!");
  return bp::invert(x);
}

keyV invert(keyV x) {
  // A batch inversion shares one product among all entries, so a single zero would spoil every
  // result.
  for (const key& k : x)
    if (k == rct::Z) fail("Cannot invert zero!");
  bp::batch_invert(x);
  return x;
}

// Returns x^2 + x^4 + ... + x^n for a power of two n of at least 2. Each pass doubles the number
// of terms by adding the sum times its highest power: n = 4 gives x^2 + x^2·x^2 = x^2 + x^4.
key sum_of_even_powers(const key& x, size_t n) {
  if (n & (n - 1)) fail("Need n to be a power of 2");
  // Needed separately, because 0 passes the power-of-two test above.
  if (n == 0) fail("Need n > 0");
  key x1 = smul(x, x), result = x1;
  while (n > 2) {
    sc_muladd(result.bytes, x1.bytes, result.bytes, result.bytes);
    x1 = smul(x1, x1);
    n /= 2;
  }
  return result;
}

// Returns x + x^2 + ... + x^n for n of at least 1. The running sum starts with an extra 1, taken
// off at the end: x = 2, n = 3 builds 1 + 2 + 4 + 8 = 15 and returns 14.
key sum_of_scalar_powers(const key& x, size_t n) {
  key p = x, result = sadd(rct::I, x);
  for (size_t i = 2; i <= n; ++i) {
    p = smul(p, x);
    result = sadd(result, p);
  }
  return ssub(result, rct::I);
}

}  // namespace bulletproof_plus_detail

namespace bpp = bulletproof_plus_detail;

BulletproofPlus bulletproof_plus_PROVE(const keyV& sv, const keyV& gamma) {
  if (sv.size() != gamma.size()) fail("Incompatible sizes of sv and gamma");
  if (sv.empty()) fail("sv is empty");
  // Scalars must be reduced modulo the group order.
  for (const key& s : sv)
    if (sc_check(s.bytes) != 0) fail("Invalid sv input");
  for (const key& g : gamma)
    if (sc_check(g.bytes) != 0) fail("Invalid gamma input");

  bpp::init_exponents();

  // Rounds the count up to a power of two, at most 16, so the vectors can be halved down to one
  // element. Three amounts give M = 4, MN = 256 and 8 rounds; a 17th amount fails.
  size_t M = 1, logM = 0;
  while (M < sv.size()) {
    if (logM == 4) fail("sv/gamma are too large");
    ++logM;
    M = size_t(1) << logM;
  }
  const size_t MN = M * maxN;
  const size_t rounds = logM + 6;

  bp::amount_bits bits = bp::commit_amount_bits(sv, gamma, M);
  keyV &V = bits.V, &aL = bits.aL, &aR = bits.aR, &aL8 = bits.aL8, &aR8 = bits.aR8;

  // Each pass is a complete attempt. A zero challenge can't be inverted or would cancel terms, so
  // the attempt is dropped and restarted with a fresh alpha, which changes the transcript from A
  // onward.
  for (;;) {
    key transcript = bpp::initial_transcript();
    const key hV = hash_to_scalar(V);
    update(transcript, {&hV});

    const key alpha = skGen();
    key A;
    addKeys(A, bpp::vector_exponent(aL8, aR8), scalarmultBase(smul(alpha, INV_EIGHT)));

    const key y = update(transcript, {&A});
    if (y == rct::Z) {
      MCINFO(cat, "y is 0, trying again");
      continue;
    }
    // z comes from y alone and then replaces the transcript; the verifier mirrors this.
    const key z = hash_to_scalar(y);
    transcript = z;
    if (z == rct::Z) {
      MCINFO(cat, "z is 0, trying again");
      continue;
    }

    const key z2 = smul(z, z);
    // d[j·64 + i] = z^(2(j+1))·2^i, so every amount gets its own power of z^2 and every bit its
    // binary weight. For instance d[65] = 2·z^4.
    keyV d(MN);
    d[0] = z2;
    for (size_t i = 1; i < maxN; ++i) d[i] = smul(d[i - 1], bp::TWO);
    for (size_t j = 1; j < M; ++j)
      for (size_t i = 0; i < maxN; ++i) d[j * maxN + i] = smul(d[(j - 1) * maxN + i], z2);

    // Two entries more than MN, since the blinding update below needs y^(MN+1).
    keyV y_powers(MN + 2);
    y_powers[0] = rct::I;
    y_powers[1] = y;
    for (size_t i = 2; i < MN + 2; ++i) y_powers[i] = smul(y_powers[i - 1], y);

    keyV aL1(MN), aR1(MN), d_y(MN);
    for (size_t k = 0; k < MN; ++k) {
      aL1[k] = ssub(aL[k], z);
      aR1[k] = sadd(aR[k], z);
      // The y power runs downward, from y^MN at k = 0 to y at the last entry; the verifier's Hi
      // scalars follow the same order.
      d_y[k] = smul(d[k], y_powers[MN - k]);
    }
    aR1 = bp::vector_add(aR1, d_y, cat);

    // alpha1 collects the blinding of the whole statement: alpha, then
    // y^(MN+1)·z^(2(j+1))·gamma[j] for each real amount. The padding amounts add no mask. The
    // folding rounds add theirs below.
    key alpha1 = alpha, t = rct::I;
    for (size_t j = 0; j < sv.size(); ++j) {
      t = smul(t, z2);
      sc_muladd(alpha1.bytes, smul(y_powers[MN + 1], t).bytes, gamma[j].bytes, alpha1.bytes);
    }

    const key yinv = bpp::invert(y);
    keyV yinvpow(MN);
    yinvpow[0] = rct::I;
    for (size_t i = 1; i < MN; ++i) yinvpow[i] = smul(yinvpow[i - 1], yinv);

    std::vector<ge_p3> Gprime(MN), Hprime(MN);
    for (size_t i = 0; i < MN; ++i) {
      Gprime[i] = bpp::Gi_p3(i);
      Hprime[i] = bpp::Hi_p3(i);
    }
    keyV aprime = aL1, bprime = aR1;
    keyV Lv(rounds), Rv(rounds);

    // The invariant of the loop is that aprime, bprime, Gprime and Hprime all have length 2n once
    // n is halved. It runs log2(MN) times, which matches the size of Lv and Rv.
    size_t n = MN, round = 0;
    bool retry = false;
    while (n > 1) {
      n /= 2;
      const key cL = bpp::weighted_inner_product(bp::slice(aprime, 0, n, cat), bp::slice(bprime, n, 2 * n, cat), y);
      // The extra y^n restores the weights of the upper half of aprime, which the inner product
      // would otherwise count from y^1 again.
      const key cR = bpp::weighted_inner_product(bp::vector_scalar(bp::slice(aprime, n, 2 * n, cat), y_powers[n]),
                                                 bp::slice(bprime, 0, n, cat), y);
      const key dL = skGen(), dR = skGen();
      Lv[round] = bpp::compute_LR(n, yinvpow[n], Gprime, n, Hprime, 0, aprime, 0, bprime, n, cL, dL);
      Rv[round] = bpp::compute_LR(n, y_powers[n], Gprime, 0, Hprime, n, aprime, n, bprime, 0, cR, dR);
      // The challenge depends on this round's L and R, so both must be final before it is drawn,
      // and the folds must come after.
      const key c = update(transcript, {&Lv[round], &Rv[round]});
      if (c == rct::Z) {
        MCINFO(cat, "challenge is 0, trying again");
        retry = true;
        break;
      }
      const key cinv = bpp::invert(c);
      // Generators and scalars fold with opposite powers of c, so the products within each half
      // keep their value and the cross terms carry c^2 or c^-2. Those are the terms Lv and Rv
      // commit to, hence the same factors on dL and dR below.
      bpp::hadamard_fold(Gprime, cinv, smul(yinvpow[n], c));
      bpp::hadamard_fold(Hprime, c, cinv);
      aprime = bp::vector_add(bp::vector_scalar(bp::slice(aprime, 0, n, cat), c),
                              bp::vector_scalar(bp::slice(aprime, n, 2 * n, cat), smul(cinv, y_powers[n])), cat);
      bprime = bp::vector_add(bp::vector_scalar(bp::slice(bprime, 0, n, cat), cinv),
                              bp::vector_scalar(bp::slice(bprime, n, 2 * n, cat), c), cat);
      sc_muladd(alpha1.bytes, dL.bytes, smul(c, c).bytes, alpha1.bytes);
      sc_muladd(alpha1.bytes, dR.bytes, smul(cinv, cinv).bytes, alpha1.bytes);
      ++round;
    }
    // The break above left just the folding loop; this restarts the whole attempt.
    if (retry) continue;

    // Fresh masks for the final step: r and s hide the last aprime and bprime, while d_ and eta
    // hide the blinding. They must never be reused with another e, as two responses under the same
    // masks would reveal the secrets.
    const key r = skGen(), s = skGen(), d_ = skGen(), eta = skGen();
    key A1;
    {
      std::vector<MultiexpData> terms;
      terms.emplace_back(smul(r, INV_EIGHT), Gprime[0]);
      terms.emplace_back(smul(s, INV_EIGHT), Hprime[0]);
      terms.emplace_back(smul(d_, INV_EIGHT), decoded(rct::G));
      // The part of the masked product linear in e: r·y·bprime[0] + s·y·aprime[0]. The part
      // without e, r·y·s, goes into B.
      key h = smul(smul(r, y), bprime[0]);
      sc_muladd(h.bytes, smul(s, y).bytes, aprime[0].bytes, h.bytes);
      terms.emplace_back(smul(h, INV_EIGHT), ge_p3_H);
      A1 = bpp::multiexp(terms, 0);
    }
    key B;
    addKeys2(B, smul(eta, INV_EIGHT), smul(smul(smul(r, y), s), INV_EIGHT), rct::H);

    const key e = update(transcript, {&A1, &B});
    if (e == rct::Z) {
      MCINFO(cat, "e is 0, trying again");
      continue;
    }

    BulletproofPlus proof;
    proof.V = V;
    proof.A = A;
    proof.A1 = A1;
    proof.B = B;
    // The responses are r1 = a·e + r, s1 = b·e + s and d1 = eta + d_·e + alpha1·e^2, with a and b
    // the last folded elements.
    sc_muladd(proof.r1.bytes, aprime[0].bytes, e.bytes, r.bytes);
    sc_muladd(proof.s1.bytes, bprime[0].bytes, e.bytes, s.bytes);
    sc_muladd(proof.d1.bytes, d_.bytes, e.bytes, eta.bytes);
    sc_muladd(proof.d1.bytes, alpha1.bytes, smul(e, e).bytes, proof.d1.bytes);
    proof.L = std::move(Lv);
    proof.R = std::move(Rv);
    return proof;
  }
}

BulletproofPlus bulletproof_plus_PROVE(const key& sv, const key& gamma) {
  return bulletproof_plus_PROVE(keyV{sv}, keyV{gamma});
}

BulletproofPlus bulletproof_plus_PROVE(const std::vector<uint64_t>& v, const keyV& gamma) {
  if (v.size() != gamma.size()) fail("Incompatible sizes of v and gamma");
  keyV sv(v.size());
  for (size_t i = 0; i < v.size(); ++i) sv[i] = d2h(v[i]);
  return bulletproof_plus_PROVE(sv, gamma);
}

BulletproofPlus bulletproof_plus_PROVE(uint64_t v, const key& gamma) {
  return bulletproof_plus_PROVE(std::vector<uint64_t>{v}, keyV{gamma});
}

namespace {

// What the first pass over a proof leaves for the second, so that no transcript is hashed twice.
struct proof_plus_data_t {
  key y, z, e;
  keyV challenges;
  // inv_offset is where this proof's entries start in the batch's shared inversion list: its
  // challenges in round order, then y.
  size_t logM, inv_offset;
};

bool reject(const char* msg) {
  MCERROR(cat, msg);
  return false;
}

}  // namespace

// Works in two passes: the first checks shapes and rebuilds challenges, the second adds each
// proof's equation to shared scalars. One bad proof makes the whole batch return false, without
// telling which one.
bool bulletproof_plus_VERIFY(const std::vector<const BulletproofPlus*>& proofs) {
  bpp::init_exponents();

  std::vector<proof_plus_data_t> pds;
  pds.reserve(proofs.size());
  keyV to_invert;
  // Room for at most 10 round challenges plus y per proof.
  to_invert.reserve(11 * proofs.size());
  size_t max_length = 0, nV = 0, max_logM = 0;

  for (const BulletproofPlus* p : proofs) {
    const BulletproofPlus& proof = *p;
    for (const key* s : {&proof.r1, &proof.s1, &proof.d1})
      if (sc_check(s->bytes) != 0) return reject("Input scalar not in range");
    if (proof.V.empty()) return reject("V does not have at least one element");
    if (proof.L.size() != proof.R.size()) return reject("Mismatched L and R sizes");
    if (proof.L.empty()) return reject("Empty proof");

    max_length = std::max(max_length, proof.L.size());
    nV += proof.V.size();
    pds.emplace_back();
    proof_plus_data_t& pd = pds.back();

    key transcript = bpp::initial_transcript();
    const key hV = hash_to_scalar(proof.V);
    update(transcript, {&hV});
    pd.y = update(transcript, {&proof.A});
    if (pd.y == rct::Z) return reject("y == 0");
    pd.z = transcript = hash_to_scalar(pd.y);
    if (pd.z == rct::Z) return reject("z == 0");

    // Rounds the commitment count up to a power of two and ties it to the proof length: 3
    // commitments give logM = 2 and demand exactly 8 entries in L. The cap of 5 bounds the loop
    // whatever the count.
    pd.logM = 0;
    while ((size_t(1) << pd.logM) < proof.V.size() && pd.logM < 5) ++pd.logM;
    if (proof.L.size() != 6 + pd.logM) return reject("Proof is not the expected size");
    max_logM = std::max(max_logM, pd.logM);

    const size_t rounds = pd.logM + 6;
    pd.challenges.resize(rounds);
    for (size_t j = 0; j < rounds; ++j) {
      pd.challenges[j] = update(transcript, {&proof.L[j], &proof.R[j]});
      if (pd.challenges[j] == rct::Z) return reject("challenges[j] == 0");
    }
    pd.e = update(transcript, {&proof.A1, &proof.B});
    if (pd.e == rct::Z) return reject("e == 0");

    pd.inv_offset = to_invert.size();
    to_invert.insert(to_invert.end(), pd.challenges.begin(), pd.challenges.end());
    to_invert.push_back(pd.y);
  }

  // More than 16 commitments pass the size rule above with 11 rounds but
  // would need twice the generators the tables hold.
  if (max_length > 10) return reject("Proof needs more generators than the tables hold");
  // Two to the number of rounds of the longest proof, that is its MN. Shorter proofs use a prefix
  // of the same generators.
  const size_t maxMN_batch = size_t(1) << max_length;

  std::vector<MultiexpData> terms;
  terms.reserve(nV + (2 * max_logM + 15) * proofs.size() + 2 * maxMN_batch);
  // Holds the leading slots for the Gi and Hi terms, which the cached tables require to come
  // first. Their scalars are known only after every proof is added, so they are filled at the end.
  terms.resize(2 * maxMN_batch);

  // One inversion serves the whole batch. No entry can be zero, as zero challenges and zero y were
  // rejected above.
  const keyV inverses = bpp::invert(to_invert);

  key G_scalar = rct::Z, H_scalar = rct::Z;
  keyV Gi_scalars(maxMN_batch, rct::Z), Hi_scalars(maxMN_batch, rct::Z);
  std::vector<ge_p3> V8, L8, R8;
  keyV cache, d, challenges_inv;

  for (size_t p = 0; p < proofs.size(); ++p) {
    const BulletproofPlus& proof = *proofs[p];
    const proof_plus_data_t& pd = pds[p];
    const size_t M = size_t(1) << pd.logM, MN = M * maxN, rounds = pd.logM + 6;

    // A random weight per proof keeps errors in different proofs from cancelling in the common
    // sum, except with negligible probability. Zero would drop the proof from the check, so it is
    // drawn again.
    key w = rct::Z;
    while (w == rct::Z) w = skGen();

    V8.resize(proof.V.size());
    L8.resize(rounds);
    R8.resize(rounds);
    // Undoes the prover's division by 8 and clears any small-order component of the points.
    for (size_t i = 0; i < proof.V.size(); ++i) scalarmult8(V8[i], proof.V[i]);
    for (size_t j = 0; j < rounds; ++j) scalarmult8(L8[j], proof.L[j]);
    for (size_t j = 0; j < rounds; ++j) scalarmult8(R8[j], proof.R[j]);
    ge_p3 A1_8, B8, A8;
    scalarmult8(A1_8, proof.A1);
    scalarmult8(B8, proof.B);
    scalarmult8(A8, proof.A);

    key y_MN = pd.y;
    // log2(MN) squarings turn y into y^MN; six are enough for MN = 64.
    for (size_t n = MN; n > 1; n /= 2) y_MN = smul(y_MN, y_MN);
    const key y_MN1 = smul(y_MN, pd.y);
    const key e2 = smul(pd.e, pd.e);
    const key z2 = smul(pd.z, pd.z);

    key t = smul(smul(ssub(rct::Z, e2), y_MN1), w);
    // Commitment i gets -e^2·w·y^(MN+1)·z^(2(i+1)), the counterpart of the gamma terms in the
    // prover's alpha1. Padding slots need no term.
    for (size_t i = 0; i < proof.V.size(); ++i) {
      t = smul(t, z2);
      terms.emplace_back(t, V8[i]);
    }

    // t steps through -w for B, -w·e for A1 and -w·e^2 for A, matching the powers of e in d1.
    t = smul(bp::MINUS_ONE, w);
    terms.emplace_back(t, B8);
    t = smul(t, pd.e);
    terms.emplace_back(t, A1_8);
    const key mwe2 = smul(t, pd.e);
    terms.emplace_back(mwe2, A8);

    sc_muladd(G_scalar.bytes, w.bytes, proof.d1.bytes, G_scalar.bytes);

    d.resize(MN);
    d[0] = z2;
    for (size_t i = 1; i < maxN; ++i) d[i] = sadd(d[i - 1], d[i - 1]);
    for (size_t j = 1; j < M; ++j)
      for (size_t i = 0; i < maxN; ++i) d[j * maxN + i] = smul(d[(j - 1) * maxN + i], z2);

    // The sum of all entries of d without a loop: each amount contributes z^(2(j+1))·(2^64 - 1).
    const key sum_d = smul(bpp::TWO_SIXTY_FOUR_MINUS_ONE(), bpp::sum_of_even_powers(pd.z, 2 * M));
    const key sum_y = bpp::sum_of_scalar_powers(pd.y, MN);

    // The amount generator's scalar is w·(r1·y·s1 + e^2·((z^2 - z)·sum_y + y^(MN+1)·z·sum_d)),
    // which accounts for the shifts by z and d the prover put into its vectors.
    t = smul(ssub(z2, pd.z), sum_y);
    key t2 = smul(smul(y_MN1, pd.z), sum_d);
    t = smul(sadd(t, t2), e2);
    t2 = smul(smul(proof.r1, pd.y), proof.s1);
    t = sadd(t, t2);
    sc_muladd(H_scalar.bytes, t.bytes, w.bytes, H_scalar.bytes);

    challenges_inv.resize(rounds);
    for (size_t j = 0; j < rounds; ++j) challenges_inv[j] = inverses[pd.inv_offset + j];
    const key yinv = inverses[pd.inv_offset + rounds];

    // Builds for every index the product of all challenges, inverted where the index bit is 0. The
    // first round owns the top bit: with three rounds, index 5 (101) would be c0·c1^-1·c2.
    cache.resize(MN);
    cache[0] = challenges_inv[0];
    cache[1] = pd.challenges[0];
    for (size_t j = 1; j < rounds; ++j) {
      const size_t slots = size_t(1) << (j + 1);
      // Goes from the top down because slots s and s - 1 are both derived from slot s / 2, which
      // must still hold the previous round's value.
      for (size_t s = slots; s-- > 0; --s) {
        sc_mul(cache[s].bytes, cache[s / 2].bytes, pd.challenges[j].bytes);
        sc_mul(cache[s - 1].bytes, cache[s / 2].bytes, challenges_inv[j].bytes);
      }
    }

    key er = smul(smul(pd.e, proof.r1), w);
    const key es = smul(smul(pd.e, proof.s1), w);
    const key ezw = smul(smul(e2, pd.z), w);
    const key mezw = ssub(rct::Z, ezw);
    key mey = smul(smul(ssub(rct::Z, e2), w), y_MN);
    for (size_t i = 0; i < MN; ++i) {
      key g;
      sc_muladd(g.bytes, er.bytes, cache[i].bytes, ezw.bytes);
      Gi_scalars[i] = sadd(Gi_scalars[i], g);
      key h;
      // Hi folds with the inverse factors of Gi, and complementing the index bits yields exactly
      // that inverse product.
      sc_muladd(h.bytes, es.bytes, cache[(~i) & (MN - 1)].bytes, mezw.bytes);
      sc_muladd(h.bytes, mey.bytes, d[i].bytes, h.bytes);
      Hi_scalars[i] = sadd(Hi_scalars[i], h);
      // Advances both to the next index: er gains y^-1 for the weight folded into Gi, and mey
      // falls from y^MN to y^(MN-1), in step with the prover's d_y.
      er = smul(er, yinv);
      mey = smul(mey, yinv);
    }

    // L carries the squared challenge and R its inverse square, as dL and dR do in the prover's
    // alpha1.
    for (size_t j = 0; j < rounds; ++j) {
      terms.emplace_back(smul(smul(pd.challenges[j], pd.challenges[j]), mwe2), L8[j]);
      terms.emplace_back(smul(smul(challenges_inv[j], challenges_inv[j]), mwe2), R8[j]);
    }
  }

  terms.emplace_back(G_scalar, rct::G);
  terms.emplace_back(H_scalar, rct::H);
  for (size_t i = 0; i < maxMN_batch; ++i) {
    // Same interleaving as when the caches were built; any other order would pair scalars with the
    // wrong generators.
    terms[2 * i] = MultiexpData(Gi_scalars[i], bpp::Gi_p3(i));
    terms[2 * i + 1] = MultiexpData(Hi_scalars[i], bpp::Hi_p3(i));
  }

  if (!(bpp::multiexp(terms, 2 * maxMN_batch) == rct::I)) return reject("Verification failure");
  return true;
}

bool bulletproof_plus_VERIFY(const BulletproofPlus& proof) {
  return bulletproof_plus_VERIFY(std::vector<const BulletproofPlus*>{&proof});
}

bool bulletproof_plus_VERIFY(const std::vector<BulletproofPlus>& proofs) {
  std::vector<const BulletproofPlus*> ptrs;
  ptrs.reserve(proofs.size());
  for (const BulletproofPlus& p : proofs) ptrs.push_back(&p);
  // The pointers refer to the caller's vector, which outlives this call; no proof is copied.
  return bulletproof_plus_VERIFY(ptrs);
}

}  // namespace rct
