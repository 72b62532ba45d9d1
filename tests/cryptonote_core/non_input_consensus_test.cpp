// RingCT semantics over lists of mixed types, transaction weight limits and the
// consensus checks that need no chain, for single transactions and supplements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptonote_core/tx_verification_utils.h"
#include "device/rct_sig_builders.h"
#include "tx_check_fixtures.h"

using namespace cryptonote;
using namespace tx_checks;

namespace {

// Runs the RingCT semantic check over lists of signatures and the non-input consensus check over
// single transactions and pool supplements. Sound samples are built once and shared; a test copies
// one, spoils a single property and compares the result, the flags set in the verification context
// and the captured log lines. Reading lines also uses them up, so each comparison covers what was
// logged since the last read. The letter before a line's text is its level, E for an error.
const std::string kBatchFailed = "E rct signature semantics check failed: simple-style batch verification failed";

// One sound signature of each kind the semantic check tells apart.
struct signatures {
  rct::rctSig full, simple, clsag, bpp, bpp2;
};
// Built on the first call and shared by the tests through a const reference, so a test that wants
// a broken signature has to change a copy.
const signatures& sigs() {
  static const signatures s = [] {
    hw::core::device_default dev;
    signatures out;
    // Inputs have to equal outputs plus fee: 10000 = 6000 + 3000 + 1000.
    out.full = rct_test::make_full_rct(10000, {6000, 3000}, 1000, 3, dev).rv;
    // The three two-input kinds sign the same amounts, 7000 + 3000 = 6000 + 3500 + 500.
    const rct_test::simple_args args({7000, 3000}, {6000, 3500}, 500, 3);
    out.simple = args.sign({rct::RangeProofKindBorromean, 0}, dev).rv;
    out.clsag = args.sign({rct::RangeProofKindPadded, 3}, dev).rv;
    out.bpp = args.sign({rct::RangeProofKindPadded, 4}, dev).rv;
    // One input and one output, so that a batch also mixes Bulletproof+ proofs of different sizes.
    out.bpp2 = rct_test::simple_args({900}, {850}, 50, 3).sign({rct::RangeProofKindPadded, 4}, dev).rv;
    return out;
  }();
  return s;
}

// A version-2 Simple (Borromean) transaction with plain outputs: sound from hard-fork version 4 to 8.
const zeld_test::built_tx& borromean_tx() {
  // 4000 pays 2500 + 1000 and a fee of 500; the final false asks for outputs without view tags.
  static const zeld_test::built_tx b = [] {
    zeld_test::output_store store;
    zeld_test::tx_builder builder(store, 11);
    const auto a = builder.fund(4000);
    return builder.build({a}, {2500, 1000}, 500, 3, {rct::RangeProofKindBorromean, 0}, false);
  }();
  return b;
}

// The entries are keyed by transaction id, so the order of the list is not kept and a repeated
// transaction would take one entry.
pool_supplement supplement_of(const std::vector<transaction>& txs) {
  pool_supplement ps;
  for (const transaction& tx : txs) ps.txs_by_id[get_transaction_hash(tx)] = {tx, tx_to_blob(tx)};
  return ps;
}

class RctSemantics : public LogCapture {};
class NonInputConsensus : public LogCapture {};

}  // namespace

TEST(TxWeightLimit, ByHardForkVersion) {
  // The rows sit on both sides of each change, at versions 2, 5 and 8. The limit rises twice and
  // then falls to 149400, where it stays up to the largest version number.
  struct {
    uint8_t hf;
    uint64_t limit;
  } cases[] = {{0, 19400},  {1, 19400},  {2, 59400},  {3, 59400},  {4, 59400},   {5, 299400},
               {6, 299400}, {7, 299400}, {8, 149400}, {9, 149400}, {17, 149400}, {255, 149400}};
  for (const auto& c : cases) EXPECT_EQ(get_transaction_weight_limit(c.hf), c.limit) << int(c.hf);
}

TEST_F(RctSemantics, SoundListsPass) {
  const signatures& s = sigs();
  // An empty list has nothing to refuse and passes.
  EXPECT_TRUE(ver_mixed_rct_semantics({}));
  EXPECT_TRUE(ver_mixed_rct_semantics({&s.full, &s.simple, &s.clsag, &s.bpp, &s.bpp2}));
  EXPECT_TRUE(ver_mixed_rct_semantics({&s.bpp2, &s.full}));
  EXPECT_TRUE(lines("blockchain").empty());
}

TEST_F(RctSemantics, FailuresNameTheirCause) {
  const signatures& s = sigs();
  // A default-constructed signature has the Null type, which is not accepted in a list.
  rct::rctSig null_sig, type9 = s.bpp, bad_full = s.full, bad_simple = s.simple, bad_bpp = s.bpp;
  type9.type = 9;
  bad_full.outPk[0].mask = rct::pkGen();  // no longer what the range proof covers
  bad_simple.txnFee += 1;                 // no longer balances
  bad_bpp.txnFee += 1;
  rct::rctSig bpp17 = s.bpp, bpp_two_proofs = s.bpp, bp_none = s.clsag, bp_two = s.clsag;
  // An aggregated Bulletproof+ covers at most 16 commitments, so 17 are refused for their form
  // before any proof is verified.
  bpp17.p.bulletproofs_plus[0].V.resize(17, bpp17.p.bulletproofs_plus[0].V[0]);
  // A signature must carry exactly one proof; a second is refused even though it is a copy of a
  // sound one.
  bpp_two_proofs.p.bulletproofs_plus.push_back(bpp_two_proofs.p.bulletproofs_plus[0]);
  bp_none.p.bulletproofs.clear();
  bp_two.p.bulletproofs.push_back(bp_two.p.bulletproofs[0]);

  struct {
    const char* name;
    std::vector<const rct::rctSig*> list;
    std::string line;
  } cases[] = {
      {"null", {&s.bpp, &null_sig}, "E Unexpected Null rctSig type"},
      {"type 9", {&type9}, "E Unknown rct type: 9"},
      {"full", {&s.simple, &bad_full, &bpp17}, "E rct signature semantics check failed: type full"},
      {"simple", {&bad_simple}, "E rct signature semantics check failed: type simple"},
      {"17 commitments", {&s.bpp, &bpp17}, "E Bulletproof_plus does not have canonical form"},
      {"two Bulletproof+", {&bpp_two_proofs, &bad_bpp}, "E Bulletproof_plus does not have canonical form"},
      {"no Bulletproof", {&bp_none}, "E Bulletproof does not have canonical form"},
      {"two Bulletproofs", {&bp_two}, "E Bulletproof does not have canonical form"},
      {"batch", {&s.bpp, &s.full, &bad_bpp, &s.clsag}, kBatchFailed},
  };
  // Some lists hold two faults to pin down the order: the bad full signature is reported before
  // the 17 commitments after it, and the doubled proof before the unbalanced signature that would
  // fail the batch.
  for (const auto& c : cases) {
    EXPECT_FALSE(ver_mixed_rct_semantics(c.list)) << c.name;
    // The whole list is compared, so a failure must write its one line and nothing more.
    EXPECT_EQ(lines("blockchain"), std::vector<std::string>{c.line}) << c.name;
  }
}

TEST_F(NonInputConsensus, SoundTransactionsPass) {
  // Versions 4 and 8 are the first and last that accept the Borromean transaction.
  struct {
    const char* name;
    transaction tx;
    uint8_t hf;
  } cases[] = {
      {"version 1", v1_tx(), 1},           {"version 1 at hf 8", v1_tx(), 8},
      {"Borromean", borromean_tx().tx, 4}, {"Borromean at hf 8", borromean_tx().tx, 8},
      {"Bulletproof+", signed_tx(), 16},
  };
  for (const auto& c : cases) {
    tx_verification_context tvc{};
    EXPECT_TRUE(ver_non_input_consensus(c.tx, tvc, c.hf)) << c.name;
    EXPECT_TRUE(flags(tvc).empty()) << c.name;
  }
  EXPECT_EQ(problems(), std::vector<std::string>{});
}

TEST_F(NonInputConsensus, SizeVersionAndWeightBounds) {
  struct {
    const char* name;
    transaction tx;
    // A set size stands in for a really large transaction, so the bounds can be hit to the byte.
    uint64_t blob_size;  // 0: its own
    uint8_t hf;
    std::vector<std::string> flags;  // empty: passes
  } cases[] = {
      {"1,000,000 bytes", v1_tx(), 1000000, 1, {}},
      {"1,000,001 bytes", v1_tx(), 1000001, 1, {"verification_failed", "too_big"}},
      {"version 2 at hf 3", borromean_tx().tx, 0, 3, {"verification_failed"}},
      {"weight not compared at hf 7", v1_tx(), 299401, 7, {}},
      {"weight at the limit of hf 8", v1_tx(), 149400, 8, {}},
      {"weight above the limit of hf 8", v1_tx(), 149401, 8, {"verification_failed", "too_big"}},
      {"weight above the limit of hf 17", signed_tx(), 149401, 17, {"verification_failed", "too_big"}},
  };
  for (const auto& c : cases) {
    transaction tx = c.tx;
    if (c.blob_size != 0) tx.set_blob_size(c.blob_size);
    tx_verification_context tvc{};
    EXPECT_EQ(ver_non_input_consensus(tx, tvc, c.hf), c.flags.empty()) << c.name;
    EXPECT_EQ(flags(tvc), c.flags) << c.name;
  }
  // These lie just below and just above the known versions 1 and 2, and no hard fork accepts them.
  for (uint64_t version : {0, 3}) {
    for (uint8_t hf = 1; hf <= 17; ++hf) {
      // From version 9 on the Borromean outputs would set invalid_output too. That flag stays
      // clear, which shows the version is refused before the outputs are looked at.
      transaction tx = hf < 4 ? v1_tx() : borromean_tx().tx;
      tx.version = version;
      tx_verification_context tvc{};
      EXPECT_FALSE(ver_non_input_consensus(tx, tvc, hf)) << version << " at " << int(hf);
      EXPECT_EQ(flags(tvc), std::vector<std::string>{"verification_failed"}) << version << " at " << int(hf);
    }
  }
  EXPECT_EQ(problems(), std::vector<std::string>{}) << "these checks write no lines";
}

TEST_F(NonInputConsensus, ChainOutputRulesApply) {
  transaction paid = borromean_tx().tx;
  paid.vout[0].amount = 100;  // RingCT outputs hide their amounts
  // The copy may carry hashes computed before the change, so they are dropped.
  paid.invalidate_hashes();
  struct {
    const char* name;
    transaction tx;
    uint8_t hf;
  } cases[] = {{"Borromean after hf 8", borromean_tx().tx, 9}, {"visible amount", paid, 4}};
  // The output check sets only its own flag; the caller marks the whole failure.
  for (const auto& c : cases) {
    tx_verification_context tvc{};
    EXPECT_FALSE(ver_non_input_consensus(c.tx, tvc, c.hf)) << c.name;
    EXPECT_EQ(flags(tvc), std::vector<std::string>{"invalid_output"}) << c.name;
  }
}

TEST_F(NonInputConsensus, EarlierFailureInTheContextFails) {
  tx_verification_context tvc{};
  // The transaction itself is sound, so the refusal comes from the flag alone. A context must
  // therefore start clear, or an old failure is taken for a new one.
  tvc.verification_failed = true;
  EXPECT_FALSE(ver_non_input_consensus(v1_tx(), tvc, 1));
  EXPECT_EQ(flags(tvc), std::vector<std::string>{"verification_failed"});
}

TEST_F(NonInputConsensus, SpendWithSmallOrderKeyImageIsRefused) {
  transaction tx = signed_tx();
  auto& in = boost::get<txin_to_key>(tx.vin[0]);
  // Adding a point of order two takes the key image out of the prime-order subgroup. It is still a
  // valid curve point, so the domain check has to catch it.
  in.k_image = to_image(rct::addKeys(to_key(in.k_image), order_two_point()));
  tx.invalidate_hashes();
  tx_verification_context tvc{};
  EXPECT_FALSE(ver_non_input_consensus(tx, tvc, 16));
  EXPECT_EQ(flags(tvc), (std::vector<std::string>{"verification_failed", "invalid_input"}));
  EXPECT_EQ(lines("verify"), std::vector<std::string>{"E tx uses key image not in the valid domain"});
}

TEST_F(NonInputConsensus, RingctSemanticFailureIsAnInvalidInput) {
  transaction tx = signed_tx();
  // One unit more in the fee and the commitments no longer balance.
  tx.rct_signatures.txnFee += 1;
  tx.invalidate_hashes();
  tx_verification_context tvc{};
  EXPECT_FALSE(ver_non_input_consensus(tx, tvc, 16));
  EXPECT_EQ(flags(tvc), (std::vector<std::string>{"verification_failed", "invalid_input"}));
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{kBatchFailed});
}

TEST_F(NonInputConsensus, SupplementIsCheckedOncePerVersion) {
  // The supplement is const and yet its recorded version changes: the field works as a cache of
  // the last version that passed.
  const pool_supplement fresh;
  EXPECT_EQ(fresh.verified_hf_version, 0);
  tx_verification_context tvc{};
  EXPECT_TRUE(ver_non_input_consensus(fresh, tvc, 16));
  EXPECT_EQ(fresh.verified_hf_version, 16) << "an empty supplement passes";

  const signed_set& set = signed_txs(3);
  pool_supplement ps = supplement_of({set.txs[0].tx, set.txs[1].tx, set.txs[2].tx});
  EXPECT_TRUE(ver_non_input_consensus(ps, tvc, 16));
  EXPECT_EQ(ps.verified_hf_version, 16);
  EXPECT_TRUE(flags(tvc).empty());

  // Spoil one transaction: at the recorded version nothing is looked at again.
  transaction& spoiled = ps.txs_by_id.begin()->second.first;
  spoiled.rct_signatures.txnFee += 1;
  // The version matches the recorded one, so the old verdict stands. Code that changes a checked
  // supplement has to reset the field to have it checked again.
  EXPECT_TRUE(ver_non_input_consensus(ps, tvc, 16));
  EXPECT_TRUE(flags(tvc).empty());
  // Another version forces a full check, which now finds the changed fee.
  EXPECT_FALSE(ver_non_input_consensus(ps, tvc, 17));
  EXPECT_EQ(flags(tvc), (std::vector<std::string>{"verification_failed", "invalid_input"}));
  EXPECT_EQ(ps.verified_hf_version, 16) << "a failure keeps the recorded version";
  EXPECT_EQ(lines("blockchain"), std::vector<std::string>{kBatchFailed});
}

TEST_F(NonInputConsensus, SupplementFailuresKeepTheRecordedVersion) {
  const signed_set& set = signed_txs(3);
  transaction two_proofs = set.txs[1].tx, bad_output = set.txs[1].tx;
  two_proofs.rct_signatures.p.bulletproofs_plus.push_back(two_proofs.rct_signatures.p.bulletproofs_plus[0]);
  bad_output.vout[0].target = txout_to_key(random_point());  // plain outputs are gone by hf 16
  bad_output.invalidate_hashes();
  struct {
    const char* name;
    transaction odd;
    std::vector<std::string> flags;
    std::string category, line;
  } cases[] = {
      {"non-canonical proof",
       two_proofs,
       {"verification_failed", "invalid_input"},
       "blockchain",
       "E Bulletproof_plus does not have canonical form"},
      {"semantic failure",
       bad_output,
       {"verification_failed", "invalid_output"},
       "verify",
       "E tx does not use valid output type(s)"},
  };
  for (const auto& c : cases) {
    // Two sound transactions surround the odd one; a single failure refuses the whole supplement.
    const pool_supplement ps = supplement_of({set.txs[0].tx, c.odd, set.txs[2].tx});
    tx_verification_context tvc{};
    EXPECT_FALSE(ver_non_input_consensus(ps, tvc, 16)) << c.name;
    // Unlike the check of a single transaction, the supplement check sets verification_failed next
    // to invalid_output.
    EXPECT_EQ(flags(tvc), c.flags) << c.name;
    // Still 0, so the next call checks everything again.
    EXPECT_EQ(ps.verified_hf_version, 0) << c.name;
    EXPECT_EQ(lines(c.category), std::vector<std::string>{c.line}) << c.name;
  }
}
