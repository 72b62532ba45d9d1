// CLSAG signing and verification of one input.
#include <gtest/gtest.h>

#include <functional>

#include "rct_ring_fixtures.h"
#include "ringct/rct_test_util.h"
#include "ringct/scalar_steps.h"

using namespace rct_test;
using rct::key;

namespace {

// The point of order two: doubling it gives the identity, so multiplying it by eight does too. As
// D it must be refused just like the identity itself.
const key order2 = from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
const key not_a_point = from_hex("0200000000000000000000000000000000000000000000000000000000000000");
// Each domain text below is 22 hex digits, or 11 bytes; these 42 zeros add 21 bytes and make the
// 32 of one key.
const std::string zeros21(42, '0');

key mul_add(const key& P, const key& x, const key& Q, const key& y) {
  return rct::addKeys(rct::scalarmultKey(P, x), rct::scalarmultKey(Q, y));
}

// The defaults must give a signature the library accepts. A test changes one field at a time, so a
// rejection can be traced to that field.
struct reference_params {
  std::string agg0 = "434c5341475f6167675f30";
  std::string agg1 = "434c5341475f6167675f31";
  std::string round = "434c5341475f726f756e64";
  bool scale_D = true;
};

// A signer written from the scheme with plain point products, so that the
// library's hash layout and domain blocks are checked against it.
rct::clsag reference_sign(const key& m, const ring_input& in, const reference_params& prm, scalars& rng) {
  using rct::scalar_steps::sadd;
  using rct::scalar_steps::smul;
  using rct::scalar_steps::ssub;
  const size_t n = in.ring.size();
  const key p = in.sk.dest;
  // z opens the difference between the signer's commitment and Co, provided both commit to the
  // same amount; it is the second secret proved next to p.
  const key z = ssub(in.sk.mask, in.a);
  const key Hl = hash_point(in.ring[in.l].dest);
  rct::clsag sig;
  sig.I = rct::scalarmultKey(Hl, p);
  const key D = rct::scalarmultKey(Hl, z);
  // The signature and the aggregation hashes carry D divided by eight, while the rounds below keep
  // the full D. The verifier multiplies the stored value by eight again, so without the division
  // the two sides disagree.
  sig.D = prm.scale_D ? rct::scalarmultKey(D, rct::INV_EIGHT) : D;

  rct::keyV agg{from_hex(prm.agg0 + zeros21)};
  for (const auto& mem : in.ring) agg.push_back(mem.dest);
  for (const auto& mem : in.ring) agg.push_back(mem.mask);
  agg.push_back(sig.I);
  agg.push_back(sig.D);
  agg.push_back(in.Co);
  const key muP = rct::hash_to_scalar(agg);
  agg[0] = from_hex(prm.agg1 + zeros21);
  const key muC = rct::hash_to_scalar(agg);

  auto challenge = [&](const key& L, const key& R) {
    rct::keyV v{from_hex(prm.round + zeros21)};
    for (const auto& mem : in.ring) v.push_back(mem.dest);
    for (const auto& mem : in.ring) v.push_back(mem.mask);
    v.push_back(in.Co);
    v.push_back(m);
    v.push_back(L);
    v.push_back(R);
    return rct::hash_to_scalar(v);
  };

  const key alpha = rng.next();
  key c = challenge(rct::scalarmultBase(alpha), rct::scalarmultKey(Hl, alpha));
  sig.s.assign(n, rct::Z);
  // Walks the ring from the position after the signer and wraps round. With n=5 and l=2, i runs 3,
  // 4, 0, 1 and stops at 2. c1 is the challenge entering position 0, so it must be stored before
  // the break: with l=0, i becomes 0 only on the last pass.
  for (size_t k = 1; k <= n; ++k) {
    const size_t i = (in.l + k) % n;
    if (i == 0) sig.c1 = c;
    if (i == in.l) break;
    sig.s[i] = rng.next();
    key Ci;
    rct::subKeys(Ci, in.ring[i].mask, in.Co);
    const key L = rct::addKeys(rct::scalarmultBase(sig.s[i]), mul_add(in.ring[i].dest, smul(c, muP), Ci, smul(c, muC)));
    const key R = rct::addKeys(rct::scalarmultKey(hash_point(in.ring[i].dest), sig.s[i]),
                               mul_add(sig.I, smul(c, muP), D, smul(c, muC)));
    c = challenge(L, R);
  }
  // Cancels the secrets: at position l, s*G plus c times the weighted keys gives back alpha*G, and
  // the same holds for R, so the verifier's ring closes on the challenge computed from alpha.
  sig.s[in.l] = ssub(alpha, smul(c, sadd(smul(muP, p), smul(muC, z))));
  return sig;
}

class Clsag : public RingctLogFixture {
 protected:
  hw::core::device_default dev;
  key m = rct::skGen();

  rct::clsag sign(const ring_input& in) { return rct::proveRctCLSAGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev); }
};

TEST_F(Clsag, SignsAndVerifiesEveryPositionOfEveryRingSize) {
  for (size_t n : {1, 2, 11, 16})
    for (unsigned int l = 0; l < n; ++l) {
      const ring_input in = make_input(n, l);
      const rct::clsag sig = sign(in);
      ASSERT_EQ(sig.s.size(), n);
      EXPECT_TRUE(rct::verRctCLSAGSimple(m, sig, in.ring, in.Co)) << "n=" << n << " l=" << l;
    }
}

TEST_F(Clsag, MatchesTheReferenceHashLayoutAndDomainBlocks) {
  scalars rng(7);
  const ring_input in = make_input(5, 2);
  EXPECT_TRUE(rct::verRctCLSAGSimple(m, reference_sign(m, in, {}, rng), in.ring, in.Co));
  // With one member there are no decoys: the loop in reference_sign stores c1 on its first pass
  // and breaks, and the signature is closed at once.
  const ring_input one = make_input(1, 0);
  EXPECT_TRUE(rct::verRctCLSAGSimple(m, reference_sign(m, one, {}, rng), one.ring, one.Co));

  struct variant {
    const char* what;
    std::function<void(reference_params&)> change;
  };
  // The agg_1 change gives both aggregation hashes the same domain text, so muP equals muC; the
  // verifier must reject that as well as an unknown text.
  const variant variants[] = {
      {"agg_0 text", [](reference_params& p) { p.agg0 = "434c5341475f6167675f32"; }},
      {"agg_1 text", [](reference_params& p) { p.agg1 = "434c5341475f6167675f30"; }},
      {"round text", [](reference_params& p) { p.round = "434c5341475f726f756e65"; }},
      {"unscaled D", [](reference_params& p) { p.scale_D = false; }},
  };
  for (const variant& v : variants) {
    reference_params prm;
    v.change(prm);
    EXPECT_FALSE(rct::verRctCLSAGSimple(m, reference_sign(m, in, prm, rng), in.ring, in.Co)) << v.what;
  }
}

TEST_F(Clsag, SigningTwiceKeepsTheKeyImagesButNotTheSignature) {
  const ring_input in = make_input(4, 1);
  const rct::clsag a = sign(in), b = sign(in);
  EXPECT_EQ(a.I, b.I);
  EXPECT_EQ(a.D, b.D);
  EXPECT_NE(a.c1, b.c1);
  EXPECT_NE(a.s, b.s);
  // I = p * Hp(P[l]); D stored as z * Hp(P[l]) / 8.
  const key Hl = hash_point(in.ring[1].dest);
  EXPECT_EQ(a.I, rct::scalarmultKey(Hl, in.sk.dest));
  key z;
  sc_sub(z.bytes, in.sk.mask.bytes, in.a.bytes);
  EXPECT_EQ(rct::scalarmult8(a.D), rct::scalarmultKey(Hl, z));
}

TEST_F(Clsag, AnyChangedByteOfTheSignedDataFails) {
  const ring_input in = make_input(4, 2);
  const rct::clsag sig = sign(in);
  struct mutation {
    const char* what;
    std::function<void(key&, rct::clsag&, rct::ctkeyV&, key&)> apply;
  };
  // The signer sits at index 2, so r[2] is the real member and r[0] and r[3] are decoys.
  // Replacement keys and scalars are random valid ones, which leaves the ring equation, not a
  // format check, to fail.
  const mutation mutations[] = {
      {"m", [](key& m, rct::clsag&, rct::ctkeyV&, key&) { m.bytes[31] ^= 1; }},
      {"decoy key", [](key&, rct::clsag&, rct::ctkeyV& r, key&) { r[0].dest = rct::pkGen(); }},
      {"real key", [](key&, rct::clsag&, rct::ctkeyV& r, key&) { r[2].dest = rct::pkGen(); }},
      {"decoy commitment", [](key&, rct::clsag&, rct::ctkeyV& r, key&) { r[3].mask = rct::pkGen(); }},
      {"real commitment", [](key&, rct::clsag&, rct::ctkeyV& r, key&) { r[2].mask = rct::pkGen(); }},
      {"Co", [](key&, rct::clsag&, rct::ctkeyV&, key& co) { co = rct::pkGen(); }},
      {"I", [](key&, rct::clsag& s, rct::ctkeyV&, key&) { s.I = rct::pkGen(); }},
      {"D", [](key&, rct::clsag& s, rct::ctkeyV&, key&) { s.D = rct::pkGen(); }},
      {"s", [](key&, rct::clsag& s, rct::ctkeyV&, key&) { s.s[1] = rct::skGen(); }},
      {"c1", [](key&, rct::clsag& s, rct::ctkeyV&, key&) { s.c1 = rct::skGen(); }},
  };
  for (const mutation& mu : mutations) {
    key mm = m, co = in.Co;
    rct::clsag s = sig;
    rct::ctkeyV ring = in.ring;
    mu.apply(mm, s, ring, co);
    EXPECT_FALSE(rct::verRctCLSAGSimple(mm, s, ring, co)) << mu.what;
  }
  // One flipped bit of a ring key, even when it still decodes.
  for (size_t byte : {0u, 17u}) {
    rct::ctkeyV ring = in.ring;
    ring[1].dest.bytes[byte] ^= 4;
    EXPECT_FALSE(rct::verRctCLSAGSimple(m, sig, ring, in.Co));
  }
}

TEST_F(Clsag, VerifierRejectsMalformedSignaturesWithTheirMessages) {
  const ring_input in = make_input(3, 0);
  const rct::clsag sig = sign(in);
  ASSERT_TRUE(rct::verRctCLSAGSimple(m, sig, in.ring, in.Co));
  ringct_lines();

  struct bad_case {
    const char* expected;
    std::function<void(rct::clsag&, rct::ctkeyV&, key&)> apply;
  };
  // Each entry breaks one thing in a ring of three. Popping or pushing a scalar leaves 2 or 4
  // where 3 are needed; L is the group order, the smallest value that is not a reduced scalar, so
  // it tests the exact bound.
  const bad_case cases[] = {
      {"Empty pubs", [](rct::clsag&, rct::ctkeyV& r, key&) { r.clear(); }},
      {"Signature scalar vector is the wrong size!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.s.pop_back(); }},
      {"Signature scalar vector is the wrong size!",
       [](rct::clsag& s, rct::ctkeyV&, key&) { s.s.push_back(rct::skGen()); }},
      {"Bad signature scalar!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.s[2] = rct::L; }},
      {"Bad signature commitment!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.c1 = rct::L; }},
      {"Bad key image!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.I = rct::I; }},
      {"point conv failed", [](rct::clsag&, rct::ctkeyV&, key& co) { co = not_a_point; }},
      {"Bad auxiliary key image!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.D = rct::I; }},
      {"Bad auxiliary key image!", [](rct::clsag& s, rct::ctkeyV&, key&) { s.D = order2; }},
      {"point conv failed", [](rct::clsag&, rct::ctkeyV& r, key&) { r[1].mask = not_a_point; }},
      // An undecodable ring key fails without a message of its own.
      {"", [](rct::clsag&, rct::ctkeyV& r, key&) { r[1].dest = not_a_point; }},
  };
  for (const bad_case& bc : cases) {
    rct::clsag s = sig;
    rct::ctkeyV ring = in.ring;
    key co = in.Co;
    bc.apply(s, ring, co);
    EXPECT_FALSE(rct::verRctCLSAGSimple(m, s, ring, co)) << bc.expected;
    EXPECT_EQ(last_ringct_error(), bc.expected);
  }
}

TEST_F(Clsag, DeviceSeesOnePrepareOneHashPerPositionAndOneSign) {
  recording_device rec;
  const ring_input in = make_input(5, 3);
  const rct::clsag sig = rct::proveRctCLSAGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, rec);
  // A ring of five needs five challenge hashes: one from the nonce points and one for each of the
  // four decoys. reference_sign calls challenge the same number of times.
  std::vector<std::string> expected{"clsag_prepare"};
  expected.insert(expected.end(), 5, "clsag_hash");
  expected.push_back("clsag_sign");
  EXPECT_EQ(rec.calls, expected);
  EXPECT_TRUE(rct::verRctCLSAGSimple(m, sig, in.ring, in.Co));
}

TEST_F(Clsag, SignersThrowOnBadArguments) {
  const ring_input in = make_input(3, 1);
  key z;
  sc_sub(z.bytes, in.sk.mask.bytes, in.a.bytes);
  rct::keyV P, C, Cnz;
  for (const auto& mem : in.ring) {
    P.push_back(mem.dest);
    Cnz.push_back(mem.mask);
    key c;
    // CLSAG_Gen takes the commitments twice: C holds them minus Co, Cnz as they stand in the ring.
    rct::subKeys(c, mem.mask, in.Co);
    C.push_back(c);
  }
  // With the arguments unchanged the call must succeed, so each CLSAG_Gen throw below is due to
  // what that call alters.
  EXPECT_TRUE(rct::verRctCLSAGSimple(m, rct::CLSAG_Gen(m, P, in.sk.dest, C, z, Cnz, in.Co, 1, dev), in.ring, in.Co));

  rct::keyV shortC(C.begin(), C.end() - 1), shortCnz(Cnz.begin(), Cnz.end() - 1);
  const std::string sizes = "Signing and commitment key vector sizes must match!";
  expect_ringct_throw([&] { rct::CLSAG_Gen(m, P, in.sk.dest, shortC, z, Cnz, in.Co, 1, dev); }, sizes);
  expect_ringct_throw([&] { rct::CLSAG_Gen(m, P, in.sk.dest, C, z, shortCnz, in.Co, 1, dev); }, sizes);
  // Positions run from 0 to 2, so 3 is the first index outside the ring.
  expect_ringct_throw([&] { rct::CLSAG_Gen(m, P, in.sk.dest, C, z, Cnz, in.Co, 3, dev); },
                      "Signing index out of range!");
  // Empty vectors have matching sizes and pass that check; index 0 is then already out of range.
  // proveRctCLSAGSimple below names the empty ring instead.
  expect_ringct_throw([&] { rct::CLSAG_Gen(m, {}, in.sk.dest, {}, z, {}, in.Co, 0, dev); },
                      "Signing index out of range!");
  expect_ringct_throw([&] { rct::proveRctCLSAGSimple(m, {}, in.sk, in.a, in.Co, 0, dev); }, "Empty pubs");
}

}  // namespace
