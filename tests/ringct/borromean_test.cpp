// Borromean ring signatures and the bitwise range proofs.
#include <gtest/gtest.h>

#include "rct_test_util.h"
#include "ringct/rctSigs.h"

using namespace rct_test;
using rct::key;

namespace {

// Stands for a key that fails to decode as a curve point.
const key not_a_point = from_hex("0200000000000000000000000000000000000000000000000000000000000000");

class Borromean : public RingctLogFixture {
 protected:
  std::vector<std::string> verify_lines() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "verify") out.push_back(r.message);
    return out;
  }
};

TEST(BorromeanTable, HoldsThePowersOfTwoOfH) {
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(to_hex(rct::H2[i]), to_hex(rct::scalarmultKey(rct::H, rct::d2h(uint64_t(1) << i)))) << i;
}

TEST_F(Borromean, RangeProofsOpenTheirCommitments) {
  // Covers no bits set, the lowest bit, both end bits together, and all 64.
  for (rct::tvk_amount amount :
       {rct::tvk_amount(0), rct::tvk_amount(1), rct::tvk_amount(0x8000000000000001ull), ~rct::tvk_amount(0)}) {
    key C, mask;
    const rct::rangeSig sig = rct::proveRange(C, mask, amount);
    EXPECT_EQ(C, rct::commit(amount, mask)) << amount;
    EXPECT_TRUE(rct::verRange(C, sig)) << amount;
    // Each bit commitment hides 0 or its power of two.
    key sum = rct::I;
    for (int i = 0; i < 64; ++i) sum = rct::addKeys(sum, sig.Ci[i]);
    EXPECT_EQ(sum, C);
  }
}

// Both proofs are for 77 under different masks, so only the commitment tells them apart.
TEST_F(Borromean, ProofBelongsToItsCommitment) {
  key C, mask, C2, mask2;
  rct::rangeSig sig = rct::proveRange(C, mask, 77);
  const rct::rangeSig other = rct::proveRange(C2, mask2, 77);
  EXPECT_FALSE(rct::verRange(C2, sig));
  // Bit commitments that no longer add up to C, under a valid signature.
  rct::rangeSig moved = sig;
  std::copy(std::begin(other.Ci), std::end(other.Ci), std::begin(moved.Ci));
  EXPECT_FALSE(rct::verRange(C, moved));
  // Now both parts come from the other proof: it is consistent in itself, fails for C because the
  // sum is wrong, and passes for C2.
  moved.asig = other.asig;
  EXPECT_FALSE(rct::verRange(C, moved));
  EXPECT_TRUE(rct::verRange(C2, moved));
}

TEST_F(Borromean, EveryScalarOfTheSignatureCounts) {
  key C, mask;
  const rct::rangeSig sig = rct::proveRange(C, mask, 0x0123456789abcdefull);
  // Indices 0 to 63 pick s0, 64 to 127 pick s1 and 128 picks ee. For example, 70 changes s1[6] at
  // byte 70 % 31 = 8; byte 31 is never touched.
  for (int k = 0; k < 129; ++k) {
    rct::rangeSig bad = sig;
    key& s = k < 64 ? bad.asig.s0[k] : k < 128 ? bad.asig.s1[k - 64] : bad.asig.ee;
    s.bytes[k % 31] ^= 0x10;
    EXPECT_FALSE(rct::verRange(C, bad)) << k;
  }
}

TEST_F(Borromean, RingsAreOrdered) {
  rct::key64 x, P1, P2;
  rct::bits64 bits;
  for (int i = 0; i < 64; ++i) {
    // True when i is a multiple of 3. The key whose secret goes into x sits in P2 for a set bit
    // and in P1 otherwise; its partner in the other ring is a generated key whose secret is not
    // kept.
    bits[i] = (i * 7) % 3 == 0;
    key sk, pk;
    rct::skpkGen(sk, pk);
    x[i] = sk;
    (bits[i] ? P2 : P1)[i] = pk;
    (bits[i] ? P1 : P2)[i] = rct::pkGen();
  }
  const rct::boroSig bb = rct::genBorromean(x, P1, P2, bits);
  EXPECT_TRUE(rct::verifyBorromean(bb, P1, P2));
  EXPECT_FALSE(rct::verifyBorromean(bb, P2, P1));
  // Discards what the earlier checks logged, so the comparison below sees only the failure of the
  // bad key.
  verify_lines();
  P2[40] = not_a_point;
  EXPECT_FALSE(rct::verifyBorromean(bb, P1, P2));
  EXPECT_EQ(verify_lines(), std::vector<std::string>{"point conv failed"});
}

TEST_F(Borromean, UndecodableBitCommitmentFailsWithoutThrowing) {
  key C, mask;
  rct::rangeSig sig = rct::proveRange(C, mask, 5);
  verify_lines();
  // The commitment is replaced after proving, so the failure arises in the verifier, which must
  // return false and log one line.
  sig.Ci[9] = not_a_point;
  EXPECT_FALSE(rct::verRange(C, sig));
  EXPECT_EQ(verify_lines(), std::vector<std::string>{"point conv failed"});
}

}  // namespace
