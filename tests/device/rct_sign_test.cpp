// Signing whole RingCT signatures, the range-proof producers and amount decoding.
#include <gtest/gtest.h>

#include <functional>

#include "common/util.h"
#include "rct_sig_builders.h"
#include "ringct/rct_test_util.h"

using namespace rct_test;
using rct::key;

namespace {

class RctSign : public RingctLogFixture {
 protected:
  hw::core::device_default dev;

  void SetUp() override {
    // This override replaces the one of the base fixture, which therefore has to be called here
    // for its own set-up to run.
    RingctLogFixture::SetUp();
    tools::set_max_concurrency(4);
  }
};

// A device of another kind, to be refused for public outputs.
class other_kind_device : public hw::core::device_default {
 public:
  // Only the reported type differs; the signing itself is inherited from the software device. A
  // refusal of this device thus rests on its type alone.
  device_type get_type() const override { return TYPE_LEDGER; }
};

// A device whose decryption leaves the record as it is.
class raw_decode_device : public hw::core::device_default {
 public:
  // It reports success without touching the record, so the decoder goes on to check the encoded
  // values as they stand in the signature.
  bool ecdhDecode(rct::ecdhTuple&, const rct::key&, bool) override { return true; }
};

TEST_F(RctSign, EveryTypeVerifiesAndDecodesToTheSignedAmounts) {
  struct type_case {
    rct::RCTConfig cfg;
    uint8_t type;
  };
  // The range-proof kind and bp_version together select the type. Under the padded kind, version 0
  // gives the same type as version 4.
  const type_case cases[] = {
      {{rct::RangeProofKindBorromean, 0}, rct::RCTSigSimple},
      {{rct::RangeProofKindBorromean, 5}, rct::RCTSigSimple},  // bp_version is not read
      {{rct::RangeProofKindBulletproof, 1}, rct::RCTSigBulletproof},
      {{rct::RangeProofKindMultiOutput, 2}, rct::RCTSigBulletproof2},
      {{rct::RangeProofKindPadded, 3}, rct::RCTSigCLSAG},
      {{rct::RangeProofKindPadded, 4}, rct::RCTSigBulletproofPlus},
      {{rct::RangeProofKindPadded, 0}, rct::RCTSigBulletproofPlus},
  };
  for (const type_case& tc : cases) {
    // The amounts balance: 1000 + 250 = 0 + 1200 + 50. The output of 0 makes sure that a zero
    // amount is proven and decoded like the others.
    const signed_rct s = simple_args({1000, 250}, {0, 1200}, 50, 3).sign(tc.cfg, dev);
    ASSERT_EQ(s.rv.type, tc.type);
    EXPECT_TRUE(rct::verRctSemanticsSimple(s.rv)) << int(tc.type);
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(s.rv)) << int(tc.type);
    EXPECT_EQ(s.rv.txnFee, 50u);
    // Three views of an output have to agree: the decoded amount and mask, the secrets returned by
    // signing, and the public commitment rebuilt from them.
    for (unsigned int i = 0; i < 2; ++i) {
      key mask;
      EXPECT_EQ(rct::decodeRctSimple(s.rv, s.amount_keys[i], i, mask, dev), s.outs[i]);
      EXPECT_EQ(mask, s.outSk[i].mask);
      EXPECT_EQ(rct::commit(s.outs[i], mask), s.rv.outPk[i].mask);
    }
    // A random amount key yields an unrelated amount and mask. They do not reproduce the
    // commitment of output 1, and the decoder reports that instead of returning a wrong amount.
    expect_ringct_throw([&] { rct::decodeRctSimple(s.rv, rct::skGen(), 1, dev); },
                        "warning, amount decoded incorrectly, will be unable to spend");
  }

  // Type 1 has its own verifier and decoder. The amounts balance as 1000 = 600 + 0 + 400, with the
  // zero output last this time.
  const signed_rct full = make_full_rct(1000, {600, 0}, 400, 3, dev);
  ASSERT_EQ(full.rv.type, rct::RCTSigFull);
  EXPECT_EQ(full.rv.txnFee, 400u);
  EXPECT_TRUE(rct::verRct(full.rv, true));
  EXPECT_TRUE(rct::verRct(full.rv, false));
  for (unsigned int i = 0; i < 2; ++i) {
    key mask;
    EXPECT_EQ(rct::decodeRct(full.rv, full.amount_keys[i], i, mask, dev), full.outs[i]);
    EXPECT_EQ(mask, full.outSk[i].mask);
  }
  expect_ringct_throw([&] { rct::decodeRct(full.rv, rct::skGen(), 0, dev); },
                      "warning, amount decoded incorrectly, will be unable to spend");
}

TEST_F(RctSign, GroupsOutputsIntoProofsByKind) {
  // An output count and the number of commitments expected in each proof, in order.
  struct grouping {
    rct::RangeProofKind kind;
    size_t outputs;
    std::vector<size_t> sizes;
  };
  // MultiOutput takes the largest power of two that fits the outputs left, up to 16: 7 splits into
  // 4, 2, 1 and 40 into 16, 16, 8. The Bulletproof kind and the unnamed value 4 give one proof per
  // output. Padded puts all in one proof, whose V keeps the 5 true commitments without padding.
  const grouping cases[] = {
      {rct::RangeProofKindMultiOutput, 7, {4, 2, 1}},
      {rct::RangeProofKindMultiOutput, 17, {16, 1}},
      {rct::RangeProofKindMultiOutput, 20, {16, 4}},
      {rct::RangeProofKindMultiOutput, 40, {16, 16, 8}},
      {rct::RangeProofKindBulletproof, 3, {1, 1, 1}},
      {static_cast<rct::RangeProofKind>(4), 3, {1, 1, 1}},
      {rct::RangeProofKindPadded, 5, {5}},
  };
  // Dummy mode proves nothing, so the grouping shows without the cost of proving.
  dev.set_mode(hw::device::MODE_BUILD_DUMMY);
  for (const grouping& g : cases) {
    const std::vector<rct::tvk_amount> outs(g.outputs, 10);
    // One input of 10 times the output count balances outputs of 10 each with no fee. Version 2
    // gives a type with plain Bulletproofs and MLSAGs, which is why the sizes are read from
    // p.bulletproofs and the ring signatures below can verify.
    const signed_rct s = simple_args({10 * g.outputs}, outs, 0, 2).sign({g.kind, 2}, dev);
    std::vector<size_t> sizes;
    for (const rct::Bulletproof& p : s.rv.p.bulletproofs) sizes.push_back(p.V.size());
    EXPECT_EQ(sizes, g.sizes) << g.outputs;
    // The outputs take the commitments of the proofs in order: mask one.
    for (size_t i = 0; i < g.outputs; ++i) EXPECT_EQ(s.rv.outPk[i].mask, rct::zeroCommit(10));
    // MLSAG inputs are signed for real even in dummy mode.
    EXPECT_TRUE(rct::verRctNonSemanticsSimple(s.rv));
  }
  // The mode belongs to the device and stays until it is changed. Without this reset the proofs
  // below would be dummies and the semantic check would fail.
  dev.set_mode(hw::device::MODE_IDLE);
  // Real proofs over a MultiOutput grouping.
  const signed_rct s =
      simple_args({70}, std::vector<rct::tvk_amount>(7, 10), 0, 2).sign({rct::RangeProofKindMultiOutput, 3}, dev);
  // Seven outputs split into proofs of 4, 2 and 1. The assertion shows that the checks below cover
  // several aggregated proofs of different sizes.
  ASSERT_EQ(s.rv.p.bulletproofs.size(), 3u);
  EXPECT_TRUE(rct::verRctSemanticsSimple(s.rv));
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(s.rv));
}

TEST_F(RctSign, DummyModeReplacesProofsAndClsagsWithStandIns) {
  dev.set_mode(hw::device::MODE_BUILD_DUMMY);
  // The same padded BulletproofPlus set-up that verifies in normal mode, with balanced amounts:
  // 100 + 50 = 140 + 10. The two inputs give two CLSAGs.
  const signed_rct s = simple_args({100, 50}, {140}, 10, 3).sign({rct::RangeProofKindPadded, 4}, dev);
  ASSERT_EQ(s.rv.p.CLSAGs.size(), 2u);
  for (const rct::clsag& c : s.rv.p.CLSAGs) {
    // One response per ring member, hence 3 entries for a ring of 3.
    EXPECT_EQ(c.s, rct::keyV(3, rct::I));
    EXPECT_EQ(c.c1, rct::I);
    EXPECT_EQ(c.I, rct::I);
    EXPECT_EQ(c.D, rct::I);
  }
  ASSERT_EQ(s.rv.p.bulletproofs_plus.size(), 1u);
  EXPECT_EQ(s.rv.p.bulletproofs_plus[0].A, rct::I);
  EXPECT_FALSE(rct::verRctNonSemanticsSimple(s.rv));
  // Padded with no outputs: a dummy proof over nothing, where real proving fails.
  const signed_rct none = simple_args({10}, {}, 10, 2).sign({rct::RangeProofKindPadded, 4}, dev);
  ASSERT_EQ(none.rv.p.bulletproofs_plus.size(), 1u);
  EXPECT_TRUE(none.rv.p.bulletproofs_plus[0].V.empty());
  dev.set_mode(hw::device::MODE_IDLE);
  // The mode has to be back to idle before this call: the same arguments were accepted in dummy
  // mode just above.
  EXPECT_THROW(simple_args({10}, {}, 10, 2).sign({rct::RangeProofKindPadded, 4}, dev), std::runtime_error);
}

TEST_F(RctSign, PseudoOutputMasksBalanceTheOutputMasks) {
  // With one input there is no choice of mask left: its pseudo output has to carry the sum of both
  // output masks, which the test can compute from outSk.
  const signed_rct one = simple_args({300}, {100, 150}, 50, 2).sign({rct::RangeProofKindPadded, 4}, dev);
  key sum;
  sc_add(sum.bytes, one.outSk[0].mask.bytes, one.outSk[1].mask.bytes);
  // The pseudo output commits to the whole 300, while the outputs commit to 250. The remaining 50
  // is the fee, which is public and adds no mask.
  EXPECT_EQ(one.rv.p.pseudoOuts[0], rct::commit(300, sum));

  // This type keeps its pseudo outputs in the base part, not in p.
  const signed_rct two = simple_args({200, 100}, {250}, 50, 2).sign({rct::RangeProofKindBorromean, 0}, dev);
  ASSERT_EQ(two.rv.pseudoOuts.size(), 2u);
  EXPECT_TRUE(two.rv.p.pseudoOuts.empty());
  // The mask of each single pseudo output is not known to the test, but commitments add up: 200
  // and 100 give a commitment to 300 under the sum of the masks, which has to equal the mask of
  // the one output.
  EXPECT_EQ(rct::addKeys(two.rv.pseudoOuts[0], two.rv.pseudoOuts[1]), rct::commit(300, two.outSk[0].mask));
}

TEST_F(RctSign, PublicOutputsCommitWithMaskOne) {
  const rct::RCTConfig padded_plus{rct::RangeProofKindPadded, 4};
  // Balanced as 500 + 100 = 250 + 300 + 40 + 10.
  simple_args args({500, 100}, {250, 300, 40}, 10, 3);
  // One flag per output, in the order of the outputs. The hidden output sits between two public
  // ones, so a flag applied to the wrong index would show.
  const std::vector<bool> flags{true, false, true};
  rct::ctkeyV outSk;
  const rct::rctSig rv =
      rct::genRctSimpleWithPublicOutputs(args.message, args.inSk, args.destinations, args.ins, args.outs, args.fee,
                                         args.mixRing, args.amount_keys, args.index, outSk, padded_plus, dev, flags);
  EXPECT_TRUE(rct::verRctSemanticsSimple(rv));
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(rv));
  for (size_t i = 0; i < 3; ++i) {
    if (flags[i]) {
      // With mask one, anyone who knows the amount can recompute the commitment. No secret is
      // needed for the comparison.
      EXPECT_EQ(rv.outPk[i].mask, rct::zeroCommit(args.outs[i])) << i;
      EXPECT_EQ(outSk[i].mask, rct::I) << i;
    } else {
      // An output that was not flagged keeps the usual mask derived from its amount key, so the
      // normal decoder opens it.
      EXPECT_EQ(outSk[i].mask, rct::genCommitmentMask(args.amount_keys[i]));
      EXPECT_EQ(rct::decodeRctSimple(rv, args.amount_keys[i], static_cast<unsigned int>(i), dev), args.outs[i]);
    }
    // The amount is encoded for the receiver all the same.
    rct::ecdhTuple t = rv.ecdhInfo[i];
    // This decrypts the record directly and compares no commitment, so it works for public and
    // hidden outputs alike. The last argument selects the short form, where just 8 bytes of the
    // amount are encoded.
    rct::ecdhDecode(t, args.amount_keys[i], true);
    EXPECT_EQ(rct::h2d(t.amount), args.outs[i]);
  }
}

TEST_F(RctSign, PublicOutputRequestsAreChecked) {
  simple_args args({500}, {250, 240}, 10, 2);
  // args is captured by reference, so the edits between the calls below take effect in the next
  // call. The output secrets are dropped because each call is expected to throw.
  auto sign = [&](const std::vector<bool>& flags, const rct::RCTConfig& cfg, hw::device& d) {
    rct::ctkeyV outSk;
    rct::genRctSimpleWithPublicOutputs(args.message, args.inSk, args.destinations, args.ins, args.outs, args.fee,
                                       args.mixRing, args.amount_keys, args.index, outSk, cfg, d, flags);
  };
  const rct::RCTConfig ok{rct::RangeProofKindPadded, 4};
  other_kind_device other;
  hw::core::device_default dummy;
  dummy.set_mode(hw::device::MODE_BUILD_DUMMY);
  // One flag for two outputs. The next call has the right count but sets no flag, and the third
  // passes no flags at all.
  expect_ringct_throw([&] { sign({true}, ok, dev); }, "Public output mask count mismatch");
  expect_ringct_throw([&] { sign({false, false}, ok, dev); }, "No public output requested");
  expect_ringct_throw([&] { sign({}, ok, dev); }, "Public output mask count mismatch");
  // With the outputs removed too, zero flags match zero outputs. The count check passes and the
  // check for at least one request is what throws.
  args.outs.clear();
  args.destinations.clear();
  args.amount_keys.clear();
  expect_ringct_throw([&] { sign({}, ok, dev); }, "No public output requested");
  // Rebuilds the arguments emptied above, so that the remaining calls fail for their config or
  // device and not for their counts.
  args = simple_args({500}, {250, 240}, 10, 2);
  expect_ringct_throw(
      [&] {
        // Version 0 also signs as BulletproofPlus in the plain form, but here it is refused: the
        // version has to be given as 4.
        sign({true, false}, {rct::RangeProofKindPadded, 0}, dev);
      },
      "Public outputs require padded BulletproofPlus");
  expect_ringct_throw(
      [&] {
        // The version is accepted but the kind is not, so both parts of the config are shown to
        // matter.
        sign({true, false}, {rct::RangeProofKindMultiOutput, 4}, dev);
      },
      "Public outputs require padded BulletproofPlus");
  expect_ringct_throw(
      [&] {
        // The flags and config are valid, and the device differs from dev only in its reported
        // type.
        sign({true, false}, ok, other);
      },
      "Public output construction requires real software signing");
  expect_ringct_throw(
      [&] {
        sign({true, false}, ok, dummy);
      },
      "Public output construction requires real software signing");
}

TEST_F(RctSign, SimpleArgumentChecksInOrder) {
  // Valid as it stands (100 + 50 = 140 + 10, rings of 2), so a failure below comes from the single
  // edit applied to a copy.
  const simple_args good({100, 50}, {140}, 10, 2);
  struct bad_case {
    const char* expected;
    std::function<void(simple_args&, rct::RCTConfig&)> apply;
  };
  // The first edit also leaves two secret keys for no amounts, so its text appears only because
  // the empty check comes before the count check. Index 2 is the first one outside a ring of 2.
  // The version is printed as a signed number, hence -1.
  const bad_case cases[] = {
      {"Empty inamounts", [](simple_args& a, rct::RCTConfig&) { a.ins.clear(); }},
      {"Different number of inamounts/inSk", [](simple_args& a, rct::RCTConfig&) { a.inSk.pop_back(); }},
      {"Different number of amounts/destinations", [](simple_args& a, rct::RCTConfig&) { a.outs.push_back(1); }},
      {"Different number of amount_keys/destinations",
       [](simple_args& a, rct::RCTConfig&) { a.amount_keys.push_back(rct::skGen()); }},
      {"Different number of index/inSk", [](simple_args& a, rct::RCTConfig&) { a.index.pop_back(); }},
      {"Different number of mixRing/inSk", [](simple_args& a, rct::RCTConfig&) { a.mixRing.pop_back(); }},
      {"Bad index into mixRing", [](simple_args& a, rct::RCTConfig&) { a.index[1] = 2; }},
      {"Unsupported BP version: 5",
       [](simple_args&, rct::RCTConfig& c) {
         c = {rct::RangeProofKindBulletproof, 5};
       }},
      {"Unsupported BP version: -1",
       [](simple_args&, rct::RCTConfig& c) {
         c = {rct::RangeProofKindBulletproof, -1};
       }},
  };
  for (const bad_case& bc : cases) {
    // A new copy for each case keeps one edit from reaching the next.
    simple_args a = good;
    rct::RCTConfig cfg{rct::RangeProofKindPadded, 4};
    bc.apply(a, cfg);
    expect_ringct_throw([&] { a.sign(cfg, dev); }, bc.expected);
  }
}

TEST_F(RctSign, FullSigningTakesTheFeeAndOneRing) {
  // A fee of 0 is still passed as a third amount for two destinations, and comes back as txnFee 0.
  const signed_rct no_fee = make_full_rct(100, {60, 40}, 0, 2, dev);
  EXPECT_EQ(no_fee.rv.txnFee, 0u);
  EXPECT_TRUE(rct::verRct(no_fee.rv, false));

  // The matrix is built by hand here, three rows of one member each with the real one in row 1, so
  // that the calls below can break one argument at a time.
  const ring_input in = make_input(3, 1, 100);
  rct::ctkeyM mixRing(3, rct::ctkeyV(1));
  for (size_t i = 0; i < 3; ++i) mixRing[i][0] = in.ring[i];
  const rct::keyV dest{rct::pkGen()}, keys{rct::skGen()};
  const rct::RCTConfig cfg{rct::RangeProofKindBorromean, 0};
  rct::ctkeyV outSk;
  // Equal counts: no fee, so 100 in and 100 out balance.
  EXPECT_TRUE(rct::verRct(rct::genRct(rct::skGen(), {in.sk}, dest, {100}, mixRing, keys, 1, outSk, cfg, dev), false));
  expect_ringct_throw(
      [&] {
        // One destination allows one amount, or two when the last is the fee. Three fit neither
        // form.
        rct::genRct(rct::skGen(), {in.sk}, dest, {1, 2, 3}, mixRing, keys, 1, outSk, cfg, dev);
      },
      "Different number of amounts/destinations");
  expect_ringct_throw([&] { rct::genRct(rct::skGen(), {in.sk}, dest, {100}, mixRing, {}, 1, outSk, cfg, dev); },
                      "Different number of amount_keys/destinations");
  expect_ringct_throw([&] { rct::genRct(rct::skGen(), {in.sk}, dest, {100}, mixRing, keys, 3, outSk, cfg, dev); },
                      "Bad index into mixRing");
  expect_ringct_throw(
      [&] {
        // Two secret keys need two columns in each row, and mixRing has one.
        rct::genRct(rct::skGen(), {in.sk, in.sk}, dest, {100}, mixRing, keys, 1, outSk, cfg, dev);
      },
      "Bad mixRing size");
  // Two columns per row now match the two secret keys. The size check passes and the limit to one
  // ring is reached.
  rct::ctkeyM two(3, rct::ctkeyV(2, in.ring[0]));
  expect_ringct_throw(
      [&] {
        rct::genRct(rct::skGen(), {in.sk, in.sk}, dest, {100}, two, keys, 1, outSk, cfg, dev);
      },
      "genRct is not suitable for 2+ rings");
}

TEST_F(RctSign, ConvenienceFormsMakeTheirOwnRings) {
  rct::ctkeyV inSk, inPk;
  for (rct::tvk_amount a : {70, 30}) {
    rct::ctkey sk, pk;
    std::tie(sk, pk) = rct::ctskpkGen(a);
    inSk.push_back(sk);
    inPk.push_back(pk);
  }
  const rct::keyV dest{rct::pkGen()}, keys{rct::skGen()};
  // The 3 asks for three decoys, so each ring has four members with the real one. The amounts
  // balance as 70 + 30 = 90 + 10.
  const rct::rctSig simple = rct::genRctSimple(rct::skGen(), inSk, inPk, dest, {70, 30}, {90}, keys, 10, 3,
                                               {rct::RangeProofKindPadded, 4}, dev);
  EXPECT_EQ(simple.mixRing[0].size(), 4u);
  EXPECT_TRUE(rct::verRctSemanticsSimple(simple));
  EXPECT_TRUE(rct::verRctNonSemanticsSimple(simple));
  const rct::rctSig full =
      rct::genRct(rct::skGen(), {inSk[0]}, {inPk[0]}, dest, {60, 10}, keys, 2, {rct::RangeProofKindBorromean, 0}, dev);
  EXPECT_EQ(full.mixRing.size(), 3u);
  EXPECT_TRUE(rct::verRct(full, true));
  EXPECT_TRUE(rct::verRct(full, false));
}

TEST_F(RctSign, ProducersReturnOneEighthOfTheCommitments) {
  // Zero, a small value and 2^40, which does not fit in 32 bits.
  const std::vector<uint64_t> amounts{0, 7, 1ull << 40};
  const rct::keyV keys{rct::skGen(), rct::skGen(), rct::skGen()};
  const rct::key inv8_check = rct::scalarmultKey(rct::G, rct::INV_EIGHT);
  rct::keyV C, masks;
  const rct::BulletproofPlus pp = rct::proveRangeBulletproofPlus(C, masks, amounts, {keys.data(), 3}, dev);
  EXPECT_TRUE(rct::verBulletproofPlus(pp));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(masks[i], rct::genCommitmentMask(keys[i]));
    key lhs;
    // Multiplying by 8 restores the full commitment. Taking away the amount times H has to leave
    // the mask times G, which checks amount and mask separately from the proof.
    rct::subKeys(lhs, rct::scalarmult8(C[i]), rct::scalarmultH(rct::d2h(amounts[i])));
    EXPECT_EQ(lhs, rct::scalarmultBase(masks[i])) << i;
  }
  const rct::Bulletproof p = rct::proveRangeBulletproof(C, masks, {5}, {keys.data(), 1}, dev);
  EXPECT_TRUE(rct::verBulletproof(p));
  EXPECT_EQ(rct::scalarmult8(C[0]), rct::commit(5, masks[0]));

  // Copied before the failing calls to show that a size mismatch is found before either output
  // list is written.
  const rct::keyV C_before = C, masks_before = masks;
  expect_ringct_throw(
      [&] {
        rct::proveRangeBulletproof(C, masks, amounts, {keys.data(), 2}, dev);
      },
      "Invalid amounts/sk sizes");
  expect_ringct_throw(
      [&] {
        rct::proveRangeBulletproofPlus(C, masks, {1}, {keys.data(), 2}, dev);
      },
      "Invalid amounts/sk sizes");
  EXPECT_EQ(C, C_before);
  EXPECT_EQ(masks, masks_before);

  for (size_t n : {0u, 1u, 3u}) {
    const std::vector<uint64_t> am(amounts.begin(), amounts.begin() + n);
    // The prover size is 64 bits times the output count rounded up to a power of two: 3 becomes 4,
    // and 64 * 4 = 256 = 2^8 gives 8 rounds. One output gives 2^6, and the empty list uses 6 as
    // well.
    const size_t rounds = n == 3 ? 8 : 6;
    const rct::Bulletproof d = rct::make_dummy_bulletproof(am, C, masks);
    EXPECT_EQ(d.V, rct::keyV(n, rct::I));
    EXPECT_EQ(d.L, rct::keyV(rounds, rct::I));
    EXPECT_EQ(d.R.size(), rounds);
    EXPECT_EQ(d.t, rct::I);
    const rct::BulletproofPlus dp = rct::make_dummy_bulletproof_plus(am, C, masks);
    EXPECT_EQ(dp.V.size(), n);
    EXPECT_EQ(dp.R, rct::keyV(rounds, rct::I));
    EXPECT_EQ(dp.d1, rct::I);
    // The lists still hold entries from the previous calls, so this shows that they are resized to
    // n, and it stops the test before the loop could index past the end.
    ASSERT_EQ(C.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(masks[i], rct::I);
      EXPECT_EQ(rct::scalarmult8(C[i]), rct::zeroCommit(am[i]));
    }
    if (n > 0) {
      EXPECT_EQ(C[0], inv8_check);  // amount 0: INV_EIGHT * G
    }
  }
}

TEST_F(RctSign, DecodingRejectsWhatItCannotOpen) {
  // Balanced as 100 = 0 + 90 + 10. Output 0 holds a true zero, so a returned 0 is a valid answer
  // and cannot signal an error.
  const signed_rct s = simple_args({100}, {0, 90}, 10, 2).sign({rct::RangeProofKindPadded, 4}, dev);
  key mask;
  EXPECT_EQ(rct::decodeRctSimple(s.rv, s.amount_keys[0], 0, mask, dev), 0u);
  EXPECT_EQ(mask, s.outSk[0].mask);

  // Two outputs have the indices 0 and 1, so 2 is the first one out of range.
  expect_ringct_throw([&] { rct::decodeRctSimple(s.rv, s.amount_keys[1], 2, dev); }, "Bad index");
  rct::rctSig bad = s.rv;
  bad.outPk.pop_back();
  expect_ringct_throw([&] { rct::decodeRctSimple(bad, s.amount_keys[0], 0, dev); },
                      "Mismatched sizes of rv.outPk and rv.ecdhInfo");
  bad = s.rv;
  // This type encodes the amount in the first 8 bytes. Filling bytes 8 to 31 with 0xff makes the
  // value larger than the group order, so it is rejected as a scalar even though the amount key is
  // the right one.
  std::fill(bad.ecdhInfo[1].amount.bytes + 8, bad.ecdhInfo[1].amount.bytes + 32, 0xff);
  expect_ringct_throw([&] { rct::decodeRctSimple(bad, s.amount_keys[1], 1, dev); }, "warning, bad ECDH amount");

  // The software device always yields a reduced mask; one that hands the
  // record back untouched shows the mask check.
  signed_rct full = make_full_rct(100, {90}, 10, 2, dev);
  raw_decode_device raw;
  bad = full.rv;
  // L is the group order, the smallest value that is not a reduced scalar. The raw device passes
  // it on unchanged and ignores the key it is given.
  bad.ecdhInfo[0].mask = rct::L;
  expect_ringct_throw([&] { rct::decodeRct(bad, rct::Z, 0, raw); }, "warning, bad ECDH mask");

  // The wrong decoder for the type throws rather than answering 0.
  expect_ringct_throw([&] { rct::decodeRctSimple(full.rv, full.amount_keys[0], 0, dev); },
                      "decodeRct called on non simple rctSig");
  expect_ringct_throw([&] { rct::decodeRct(s.rv, s.amount_keys[0], 0, dev); }, "decodeRct called on non-full rctSig");
}

}  // namespace
