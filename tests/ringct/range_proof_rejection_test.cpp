// What both range proofs refuse, and how: the prover's input checks and the
// verifier's structural checks, each with the one line it logs.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rct_test_util.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"

namespace {

using rct::key;
using rct::keyV;
using rct_test::proof_amounts;
using rct_test::proof_masks;

// Compile-time adapter that gives one proof system the names the shared tests use. prove is a
// template so that amounts given as integers and as keys both reach the matching overload.
struct bulletproof_kind {
  using proof = rct::Bulletproof;
  static constexpr const char* category = "bulletproofs";
  template <typename A>
  static proof prove(const A& v, const keyV& gamma) {
    return rct::bulletproof_PROVE(v, gamma);
  }
  static bool verify(const proof& p) { return rct::bulletproof_VERIFY(p); }
};

struct bulletproof_plus_kind {
  using proof = rct::BulletproofPlus;
  static constexpr const char* category = "bulletproof_plus";
  template <typename A>
  static proof prove(const A& v, const keyV& gamma) {
    return rct::bulletproof_plus_PROVE(v, gamma);
  }
  static bool verify(const proof& p) { return rct::bulletproof_plus_VERIFY(p); }
};

// Kind is a template parameter, so this base class is dependent and the test bodies must reach its
// helpers through this->.
template <typename Kind>
class RangeProofRejection : public rct_test::RingctLogFixture {
 protected:
  using proof = typename Kind::proof;

  void SetUp() override {
    RingctLogFixture::SetUp();
    // Opens only the category of the Kind under test to Info, for example
    // "*:WARNING,bulletproofs:INFO".
    el::Loggers::setCategories((std::string("*:WARNING,") + Kind::category + ":INFO").c_str(), true);
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == Kind::category && r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
  template <typename F>
  void expect_throw(F fn, const std::string& msg) {
    capture->take();
    try {
      fn();
      ADD_FAILURE() << "no throw, expected " << msg;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), msg);
    }
    EXPECT_EQ(errors(), std::vector<std::string>{msg});
  }
  // The verifier has to return false here; an exception would escape and fail the test.
  void expect_reject(const proof& p, const std::string& msg) {
    capture->take();
    EXPECT_FALSE(Kind::verify(p));
    EXPECT_EQ(errors(), std::vector<std::string>{msg});
  }
};

using Kinds = ::testing::Types<bulletproof_kind, bulletproof_plus_kind>;
TYPED_TEST_SUITE(RangeProofRejection, Kinds);

TYPED_TEST(RangeProofRejection, ProverInputErrors) {
  using K = TypeParam;
  this->expect_throw(
      [] {
        K::prove(std::vector<uint64_t>{1, 2}, proof_masks(3, 1));
      },
      "Incompatible sizes of v and gamma");
  // One side is empty, yet the size mismatch is what gets reported: that check precedes the one
  // for emptiness.
  this->expect_throw([] { K::prove(keyV{}, keyV{rct::I}); }, "Incompatible sizes of sv and gamma");
  this->expect_throw([] { K::prove(keyV{rct::I}, keyV{}); }, "Incompatible sizes of sv and gamma");
  this->expect_throw([] { K::prove(keyV{}, keyV{}); }, "sv is empty");
  // Both inputs are out of range, and the message shows that sv is checked before gamma.
  this->expect_throw([] { K::prove(keyV{rct::L}, keyV{rct::L}); }, "Invalid sv input");
  this->expect_throw([] { K::prove(keyV{rct::I}, keyV{rct::L}); }, "Invalid gamma input");
  this->expect_throw([] { K::prove(proof_amounts(17, 1), proof_masks(17, 2)); }, "sv/gamma are too large");
}

TYPED_TEST(RangeProofRejection, VerifierStructureChecksInOrder) {
  using K = TypeParam;
  using proof = typename K::proof;
  const proof good = K::prove(proof_amounts(1, 1), proof_masks(1, 2));
  // Without this, a refusal below could stem from the proof itself and not from the edit.
  ASSERT_TRUE(K::verify(good));
  {
    proof p = good;
    p.V.clear();
    p.L.clear();
    p.R.clear();
    // L and R are empty as well, so the message shows that V is checked first.
    this->expect_reject(p, "V does not have at least one element");
  }
  for (keyV proof::*side : {&proof::L, &proof::R}) {
    proof p = good;
    (p.*side).pop_back();
    // Lengths 5 and 6: one commitment gives 6 rounds.
    this->expect_reject(p, "Mismatched L and R sizes");
  }
  {
    proof p = good;
    p.L.clear();
    p.R.clear();
    // Both sides are cleared so that their sizes still match and the mismatch check is passed.
    this->expect_reject(p, "Empty proof");
  }
  // Rounds are 6 + log2 of the padded commitment count.
  for (const auto& [count, rounds] : {std::pair<size_t, size_t>{3, 8}, {9, 10}}) {
    SCOPED_TRACE(count);
    // Three commitments pad to 4 = 2^2, giving 8 rounds; nine pad to 16 = 2^4, giving 10.
    const proof sized = K::prove(proof_amounts(count, 1), proof_masks(count, 2));
    ASSERT_EQ(sized.L.size(), rounds);
    EXPECT_TRUE(K::verify(sized));
    proof shorter = sized;
    // L and R change together, otherwise the mismatch check would answer first.
    shorter.L.pop_back();
    shorter.R.pop_back();
    this->expect_reject(shorter, "Proof is not the expected size");
    proof longer = sized;
    longer.L.push_back(sized.L[0]);
    longer.R.push_back(sized.R[0]);
    this->expect_reject(longer, "Proof is not the expected size");
  }
  for (size_t round : {size_t{0}, size_t{2}}) {
    proof p = good;
    // The swap keeps all sizes and points valid, so only the final equation can fail.
    std::swap(p.L[round], p.R[round]);
    this->expect_reject(p, "Verification failure");
  }
  {
    // 17 commitments and 11 rounds pass the size rule but need 2048
    // generator pairs: refused before any generator term is read.
    proof p = good;
    // 17 commitments pad to 32 = 2^5, so 6 + 5 = 11 rounds is the matching count, and 32 * 64 =
    // 2048 pairs exceed the 1024 a proof of 16 amounts uses.
    p.V = keyV(17, p.V[0]);
    p.L = keyV(11, p.L[0]);
    p.R = keyV(11, p.R[0]);
    this->expect_reject(p, "Proof needs more generators than the tables hold");
  }
}

// A commitment that is no curve point throws rather than failing quietly.
TYPED_TEST(RangeProofRejection, CommitmentOffTheCurveThrows) {
  using K = TypeParam;
  typename K::proof p = K::prove(proof_amounts(1, 1), proof_masks(1, 2));
  ge_p3 scratch;
  key bad = rct::Z;
  for (bad.bytes[0] = 2; ge_frombytes_vartime(&scratch, bad.bytes) == 0; ++bad.bytes[0]) {
  }
  p.V[0] = bad;
  // The sizes are right, so the verifier gets as far as decoding V, where the failure is an
  // exception and not a false return.
  EXPECT_THROW(K::verify(p), std::runtime_error);
}

}  // namespace
