// Verification of whole RingCT signatures: semantic batches and ring signatures.
#include <gtest/gtest.h>

#include <functional>

#include "common/util.h"
#include "rct_sig_builders.h"
#include "ringct/rct_test_util.h"

using namespace rct_test;
using rct::key;

namespace {

// Valid hex of the right length, so it is refused only when ge_frombytes_vartime tries to decode
// it as a point.
const key not_a_point = from_hex("0200000000000000000000000000000000000000000000000000000000000000");

// The second number chooses among the formats that are not Borromean: type 5 carries bulletproofs
// and type 6 bulletproofs_plus, though both ask for the same range proof kind.
const rct::RCTConfig cfg_type2{rct::RangeProofKindBorromean, 0};
const rct::RCTConfig cfg_type3{rct::RangeProofKindBulletproof, 1};
const rct::RCTConfig cfg_type4{rct::RangeProofKindPadded, 2};
const rct::RCTConfig cfg_type5{rct::RangeProofKindPadded, 3};
const rct::RCTConfig cfg_type6{rct::RangeProofKindPadded, 4};

// A change to a copy of a signed signature, and the message it must cause.
struct sig_change {
  // Compared with the whole text of the last log line, not searched for in it.
  const char* expected;
  // Not owned: the signature has to outlive the table. Tests copy it before calling apply, so one
  // base serves several cases.
  const signed_rct* base;
  std::function<void(rct::rctSig&)> apply;
};

class RctVerify : public RingctLogFixture {
 protected:
  hw::core::device_default dev;

  void SetUp() override {
    RingctLogFixture::SetUp();
    // A proof that fails is logged at Info and a malformed signature at Error. With ringct at
    // WARNING the first kind would never reach expect_last.
    el::Loggers::setCategories("*:WARNING,ringct:INFO", true);
    tools::set_max_concurrency(4);
  }
  // The "ringct" lines other than the timers', as (level, text).
  std::vector<std::pair<el::Level, std::string>> lines() { return ringct_lines(); }
  // Looks at the last line only, so earlier lines are allowed. The ASSERT leaves this helper, not
  // the calling test, which goes on after the failure.
  void expect_last(el::Level level, const std::string& text) {
    const auto l = lines();
    ASSERT_FALSE(l.empty()) << text;
    EXPECT_EQ(l.back().second, text);
    EXPECT_EQ(l.back().first, level) << text;
  }
};

TEST_F(RctVerify, ValidSignaturesOfEveryTypePassBothHalves) {
  std::vector<signed_rct> sigs;
  for (const rct::RCTConfig& cfg : {cfg_type2, cfg_type3, cfg_type4, cfg_type5, cfg_type6})
    sigs.push_back(simple_args({600, 410}, {700, 300}, 10, 4).sign(cfg, dev));
  std::vector<const rct::rctSig*> batch;
  // The batch keeps pointers into sigs, so it is filled only once sigs is complete; a later
  // push_back could move the elements.
  for (const signed_rct& s : sigs) {
    EXPECT_TRUE(rct::verRctSemanticsSimple(s.rv)) << int(s.rv.type);
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(s.rv)) << int(s.rv.type);
    batch.push_back(&s.rv);
  }
  // All five types in one call: a batch need not be of one kind. An empty batch passes too, as it
  // holds nothing that could fail.
  EXPECT_TRUE(rct::verRctSemanticsSimple(batch));
  EXPECT_TRUE(rct::verRctSemanticsSimple(std::vector<const rct::rctSig*>{}));

  // The amounts balance with the fee: 1000 = 600 + 390 + 10. The flag of verRct picks the half:
  // true checks the range proofs, false the MG signature.
  const signed_rct full = make_full_rct(1000, {600, 390}, 10, 3, dev);
  EXPECT_TRUE(rct::verRct(full.rv, true));
  EXPECT_TRUE(rct::verRct(full.rv, false));
  for (const auto& l : lines()) EXPECT_NE(l.first, el::Level::Error) << l.second;
}

TEST_F(RctVerify, ShapeFailuresStopTheBatchBeforeAnyArithmetic) {
  const signed_rct t2 = simple_args({100}, {90}, 10, 2).sign(cfg_type2, dev);
  const signed_rct t3 = simple_args({100}, {90}, 10, 2).sign(cfg_type3, dev);
  const signed_rct t5 = simple_args({100}, {90}, 10, 2).sign(cfg_type5, dev);
  const signed_rct t6 = simple_args({100}, {90}, 10, 2).sign(cfg_type6, dev);
  const signed_rct t1 = make_full_rct(100, {90}, 10, 2, dev);
  // Some changes break two rules at once, so the expected text also fixes the order of the checks.
  // Swapping the pseudo outputs of type 2 leaves rv.pseudoOuts empty and rv.p.pseudoOuts filled,
  // and the size mismatch is reported first. An extra outPk in type 6 disagrees with both the
  // proofs and ecdhInfo, and the proofs are named.
  const sig_change cases[] = {
      {"verRctSemanticsSimple called on non simple rctSig", &t1, [](rct::rctSig&) {}},
      {"verRctSemanticsSimple called on non simple rctSig", &t6, [](rct::rctSig& r) { r.type = 7; }},
      {"Mismatched sizes of outPk and rv.p.rangeSigs", &t2, [](rct::rctSig& r) { r.p.rangeSigs.clear(); }},
      {"Mismatched sizes of rv.pseudoOuts and rv.p.MGs", &t2,
       [](rct::rctSig& r) { r.p.pseudoOuts.swap(r.pseudoOuts); }},
      {"rv.p.pseudoOuts is not empty", &t2, [](rct::rctSig& r) { r.p.pseudoOuts = r.pseudoOuts; }},
      {"Mismatched sizes of outPk and rv.ecdhInfo", &t2, [](rct::rctSig& r) { r.ecdhInfo.clear(); }},
      {"Mismatched sizes of outPk and bulletproofs", &t3, [](rct::rctSig& r) { r.p.bulletproofs.clear(); }},
      {"CLSAGs are not empty for MLSAG", &t3, [](rct::rctSig& r) { r.p.CLSAGs.resize(1); }},
      {"Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs", &t3, [](rct::rctSig& r) { r.p.MGs.clear(); }},
      {"rv.pseudoOuts is not empty", &t3, [](rct::rctSig& r) { r.pseudoOuts = r.p.pseudoOuts; }},
      {"MGs are not empty for CLSAG", &t5, [](rct::rctSig& r) { r.p.MGs.resize(1); }},
      {"Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs", &t5, [](rct::rctSig& r) { r.p.CLSAGs.clear(); }},
      {"Mismatched sizes of outPk and bulletproofs_plus", &t6, [](rct::rctSig& r) { r.outPk.push_back(r.outPk[0]); }},
      {"Mismatched sizes of outPk and rv.ecdhInfo", &t6, [](rct::rctSig& r) { r.ecdhInfo.push_back({}); }},
  };
  for (const sig_change& bc : cases) {
    rct::rctSig bad = bc.base->rv;
    bc.apply(bad);
    // A valid signature first: its proofs would be verified if the pass went on.
    EXPECT_FALSE(rct::verRctSemanticsSimple({&t6.rv, &bad})) << bc.expected;
    expect_last(el::Level::Error, bc.expected);
  }
  // A null entry is refused with a message of its own, even behind a valid signature.
  EXPECT_FALSE(rct::verRctSemanticsSimple({&t6.rv, nullptr}));
  expect_last(el::Level::Error, "rctSig pointer is NULL");
}

TEST_F(RctVerify, BalanceIncludesTheFee) {
  // Inputs that cover the outputs but not the fee.
  const signed_rct s = simple_args({100, 40}, {120, 20}, 10, 3).sign(cfg_type6, dev);
  // Inputs give 100 + 40 = 140, while outputs and fee need 120 + 20 + 10 = 150.
  EXPECT_FALSE(rct::verRctSemanticsSimple(s.rv));
  expect_last(el::Level::Info, "Sum check failed");
  // With no fee both sides are 140. The fee is part of the signed message, so the ring signatures
  // no longer match, but the semantic half doesn't look at them.
  rct::rctSig without_fee = s.rv;
  without_fee.txnFee = 0;
  EXPECT_TRUE(rct::verRctSemanticsSimple(without_fee));

  // No outputs: the pseudo outputs must add up to fee * H.
  simple_args none({30, 12}, {}, 42, 2);
  // 30 + 12 = 42 is all fee. With no outputs there is nothing to prove a range for, so the proof
  // list has to be empty.
  const signed_rct empty = none.sign({rct::RangeProofKindBulletproof, 4}, dev);
  EXPECT_TRUE(empty.rv.p.bulletproofs_plus.empty());
  EXPECT_TRUE(rct::verRctSemanticsSimple(empty.rv));
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(empty.rv));
  // Now the inputs exceed the fee by 1, and with no outputs nothing can take up the difference.
  none.fee = 41;
  EXPECT_FALSE(rct::verRctSemanticsSimple(none.sign({rct::RangeProofKindBulletproof, 4}, dev).rv));
}

TEST_F(RctVerify, ReportsTheFailingBorromeanProofAcrossTheBatch) {
  const signed_rct a = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type2, dev);
  signed_rct b = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type2, dev);
  // Proofs are numbered through the whole batch: the first signature holds 0 and 1, this one 2 and
  // 3, so its second proof is reported as 3.
  b.rv.p.rangeSigs[1].asig.ee = rct::skGen();
  EXPECT_FALSE(rct::verRctSemanticsSimple({&a.rv, &b.rv}));
  expect_last(el::Level::Info, "Range proof verified failed for proof 3");
}

TEST_F(RctVerify, EarlyFailuresWaitForTheSubmittedRangeProofJobs) {
  // The jobs point into the batch: every early return must wait for them
  // itself, not leave it to the pool's waiter. Each finished job has logged
  // its "verRange" timer line by then.
  el::Loggers::setCategories("*:WARNING,ringct:INFO,perf.ringct:INFO", true);
  // Type 2 goes first in the batch and has one range proof for each of its two outputs, which
  // makes two jobs. The type 6 signature behind it then causes the early return.
  const signed_rct t2 = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type2, dev);
  const signed_rct t6 = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type6, dev);
  struct early_case {
    const char* expected_prefix;
    std::function<void(rct::rctSig&)> apply;
  };
  // One case for each way out: a sum that doesn't balance, an exception while decoding a
  // commitment, and a failed aggregate proof.
  const early_case cases[] = {
      {"Sum check failed", [](rct::rctSig& r) { r.txnFee += 1; }},
      {"Error in verRctSemanticsSimple: ", [](rct::rctSig& r) { r.outPk[1].mask = not_a_point; }},
      {"Aggregate range proof verified failed", [](rct::rctSig& r) { r.p.bulletproofs_plus[0].r1 = rct::skGen(); }},
  };
  for (const early_case& ec : cases) {
    rct::rctSig bad = t6.rv;
    ec.apply(bad);
    // Drops what signing and the previous case have logged, so that the counts below belong to
    // this call alone.
    capture->take();
    EXPECT_FALSE(rct::verRctSemanticsSimple({&t2.rv, &bad})) << ec.expected_prefix;
    size_t range_timers = 0, unwaited = 0;
    std::string last;
    for (const CapturedRecord& r : capture->take()) {
      if (r.message.find("wait should have been called") != std::string::npos) ++unwaited;
      // Matched at the end of the message, since a timer line has other text before the name.
      const std::string name = "verRange";
      if (r.logger == "perf.ringct" && r.message.size() >= name.size() &&
          r.message.compare(r.message.size() - name.size(), name.size(), name) == 0)
        ++range_timers;
      if (r.logger == "ringct") last = r.message;
    }
    // The log is read right after the verifier returns, so a job still running then would leave
    // fewer than two timer lines.
    EXPECT_EQ(range_timers, 2u) << ec.expected_prefix;
    EXPECT_EQ(unwaited, 0u) << ec.expected_prefix;
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(last.rfind(ec.expected_prefix, 0), 0u) << last;
  }
}

TEST_F(RctVerify, OneBadAggregateProofFailsTheWholeBatch) {
  std::vector<signed_rct> sigs;
  for (int i = 0; i < 3; ++i) sigs.push_back(simple_args({100}, {60, 30}, 10, 2).sign(cfg_type6, dev));
  // Index 3 is the only Bulletproof among Bulletproof+ signatures, so the batch needs both
  // aggregate verifiers to pass.
  sigs.push_back(simple_args({100}, {60, 30}, 10, 2).sign(cfg_type5, dev));
  std::vector<const rct::rctSig*> batch;
  for (const signed_rct& s : sigs) batch.push_back(&s.rv);
  ASSERT_TRUE(rct::verRctSemanticsSimple(batch));
  for (int which : {1, 3}) {
    // The batch points at these elements, so they are changed and restored in place. Without the
    // restore, the round for 3 would fail because of the damage done to 1 and prove nothing.
    signed_rct saved = sigs[which];
    if (which == 3)
      sigs[3].rv.p.bulletproofs[0].t = rct::skGen();
    else
      sigs[1].rv.p.bulletproofs_plus[0].r1 = rct::skGen();
    EXPECT_FALSE(rct::verRctSemanticsSimple(batch)) << which;
    expect_last(el::Level::Info, "Aggregate range proof verified failed");
    sigs[which] = saved;
  }
}

TEST_F(RctVerify, UndecodableCommitmentIsAFailureNotAnException) {
  signed_rct s = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type6, dev);
  s.rv.outPk[1].mask = not_a_point;
  // The decoding error is thrown inside the verifier, which must catch it and return false; the
  // log line carries the exception's text.
  EXPECT_FALSE(rct::verRctSemanticsSimple(s.rv));
  const auto l = lines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ(l.back().second.rfind("Error in verRctSemanticsSimple: ge_frombytes_vartime failed at ", 0), 0u)
      << l.back().second;
}

TEST_F(RctVerify, ReportsTheFailingInputRingSignature) {
  // One type for each ring signature scheme, CLSAG in type 6 and MLSAG in type 4; both report
  // through the same message.
  for (const rct::RCTConfig& cfg : {cfg_type6, cfg_type4}) {
    signed_rct s = simple_args({100, 20}, {60, 50}, 10, 3).sign(cfg, dev);
    ASSERT_TRUE(rct::verRctNonSemanticsSimple(s.rv));
    // A decoy of the second ring replaced: only that input's signature fails.
    s.rv.mixRing[1][0].dest = rct::pkGen();
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(s.rv));
    expect_last(el::Level::Info, "verRctMGSimple/verRctCLSAGSimple failed for input 1");
  }
}

TEST_F(RctVerify, NonSemanticHalfChecksWhatItReads) {
  const signed_rct t6 = simple_args({100, 20}, {110}, 10, 2).sign(cfg_type6, dev);
  const signed_rct t2 = simple_args({100, 20}, {110}, 10, 2).sign(cfg_type2, dev);
  const signed_rct t1 = make_full_rct(100, {90}, 10, 2, dev);
  // This half can be called on a signature the semantic half has never seen, so it has to compare
  // the sizes of the lists it indexes by itself.
  const sig_change cases[] = {
      {"verRctNonSemanticsSimple called on non simple rctSig", &t1, [](rct::rctSig&) {}},
      {"Mismatched sizes of rv.p.pseudoOuts and mixRing", &t6, [](rct::rctSig& r) { r.mixRing.pop_back(); }},
      {"Mismatched sizes of rv.pseudoOuts and mixRing", &t2, [](rct::rctSig& r) { r.pseudoOuts.pop_back(); }},
      // Never passed the semantic half: a ring signature is missing.
      {"Mismatched sizes of rv.p.CLSAGs and mixRing", &t6, [](rct::rctSig& r) { r.p.CLSAGs.pop_back(); }},
      {"Mismatched sizes of rv.p.MGs and mixRing", &t2, [](rct::rctSig& r) { r.p.MGs.clear(); }},
  };
  for (const sig_change& bc : cases) {
    rct::rctSig bad = bc.base->rv;
    bc.apply(bad);
    EXPECT_FALSE(rct::verRctNonSemanticsSimple(bad)) << bc.expected;
    expect_last(el::Level::Error, bc.expected);
  }
  rct::rctSig no_ring = t6.rv;
  // All three lists are emptied together so that the size comparisons agree at zero and the check
  // for an empty ring list is reached. That one comes back as a caught exception, logged at Info.
  no_ring.mixRing.clear();
  no_ring.p.pseudoOuts.clear();
  no_ring.p.CLSAGs.clear();
  EXPECT_FALSE(rct::verRctNonSemanticsSimple(no_ring));
  expect_last(el::Level::Info, "Error in verRctNonSemanticsSimple: Empty mixRing");
}

TEST_F(RctVerify, FullSignatureChecks) {
  const signed_rct full = make_full_rct(100, {50, 40}, 10, 3, dev);
  struct bad_case {
    const char* expected;
    el::Level level;
    // Handed to verRct as its second argument, so each case runs only the half that should notice
    // its change.
    bool semantics;
    std::function<void(rct::rctSig&)> apply;
  };
  // The changed fee is tried on the signature half, which fails because the fee is in the signed
  // message. The MG count appears twice, with one too many and with none, because both halves
  // check it.
  const bad_case cases[] = {
      {"verRct called on non-full rctSig", el::Level::Error, true, [](rct::rctSig& r) { r.type = 2; }},
      {"Mismatched sizes of outPk and rv.p.rangeSigs", el::Level::Error, true,
       [](rct::rctSig& r) { r.p.rangeSigs.pop_back(); }},
      {"Mismatched sizes of outPk and rv.ecdhInfo", el::Level::Error, true,
       [](rct::rctSig& r) { r.ecdhInfo.pop_back(); }},
      {"full rctSig has not one MG", el::Level::Error, true, [](rct::rctSig& r) { r.p.MGs.push_back(r.p.MGs[0]); }},
      {"Range proof verified failed for proof 1", el::Level::Info, true,
       [](rct::rctSig& r) { r.p.rangeSigs[1].asig.s0[5] = rct::skGen(); }},
      {"MG signature verification failed", el::Level::Info, false, [](rct::rctSig& r) { r.txnFee += 1; }},
      {"full rctSig has not one MG", el::Level::Error, false, [](rct::rctSig& r) { r.p.MGs.clear(); }},
  };
  for (const bad_case& bc : cases) {
    // Each case starts from a fresh copy, so changes don't add up.
    rct::rctSig bad = full.rv;
    bc.apply(bad);
    EXPECT_FALSE(rct::verRct(bad, bc.semantics)) << bc.expected;
    expect_last(bc.level, bc.expected);
  }
}

TEST_F(RctVerify, StandaloneProofVerifiers) {
  const signed_rct t5 = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type5, dev);
  const signed_rct t6 = simple_args({100}, {60, 30}, 10, 2).sign(cfg_type6, dev);
  EXPECT_TRUE(rct::verBulletproof(t5.rv.p.bulletproofs[0]));
  EXPECT_TRUE(rct::verBulletproofPlus(t6.rv.p.bulletproofs_plus[0]));
  rct::Bulletproof bp = t5.rv.p.bulletproofs[0];
  rct::BulletproofPlus bpp = t6.rv.p.bulletproofs_plus[0];
  // L is the group order and so the smallest value out of range: reduced scalars run from 0 to L -
  // 1. It is equal to zero modulo L, so it has to be refused as an encoding, before any
  // arithmetic.
  bp.taux = rct::L;  // not a reduced scalar
  bpp.d1 = rct::L;
  // The valid proof in front must not hide the bad one: one failure rejects the whole list.
  EXPECT_FALSE(rct::verBulletproof(std::vector<const rct::Bulletproof*>{&t5.rv.p.bulletproofs[0], &bp}));
  EXPECT_FALSE(rct::verBulletproofPlus(std::vector<const rct::BulletproofPlus*>{&bpp}));
}

}  // namespace
