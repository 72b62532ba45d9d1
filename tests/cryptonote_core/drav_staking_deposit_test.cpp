// Funded deposits: shape, rings read through a real chain funding view, key
// images, and the RingCT signature of deposits built over that chain.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_core/drav_staking_chain.h"
#include "helpers/hex.h"
#include "cryptonote_core/drav_staking_deposit.h"

namespace cryptonote {
namespace drav_staking {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// validation_status. A failed comparison then shows the status as its number.
void PrintTo(validation_status s, std::ostream* os) { *os << "status " << static_cast<int>(s); }
}  // namespace drav_staking
}  // namespace cryptonote

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using vs = ds::validation_status;
using drav_chain::Chain;
using drav_chain::consecutive_ring;
using drav_chain::make_deposit;

// Placed in the output vector before a validation that should fail. A refusal must leave the
// vector as it was, so the tests look for this single entry with output_index 99 afterwards.
const std::vector<ds::lock_candidate> sentinel{{99, crypto::public_key{}, 1, 2, 3}};

rct::key point_of_hex(const char* hex) { return zeld_test::pod_from_hex<rct::key>(hex); }
const char* const order8_hex = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05";

// Returns a reference into the transaction, so a change through it edits that input in place.
// boost::get throws if the input is of another type.
txin_to_key& input(transaction& tx, std::size_t j) { return boost::get<txin_to_key>(tx.vin[j]); }

// 64 blocks of 4 outputs: outputs 0..219 (heights 0..54) are usable at the view.
class DravFundedDeposit : public ::testing::Test {
 protected:
  void SetUp() override {
    chain.grow(64);
    // The view is opened once the chain has grown. Tests that write to the chain drop the view
    // first, then build a new one together with a new context, since genesis and chain time are
    // taken from the view.
    view = std::make_unique<ds::chain_funding_view>(chain.db);
    // Version 17 is passed by hand: the blocks of the test chain themselves carry version 16 after
    // the first.
    ctx = ds::make_context(MAINNET, view->genesis(), 17, view->chain_time());
  }

  // The real members are outputs 13 and 52, worth 1013000 and 1052000. From 2065000, the stakes
  // take 1300000 and the fee 10000, which leaves 755000 as change. Keys are random and inputs are
  // sorted by key image, so either ring may end up as input 0.
  transaction two_stakes_and_change() {
    return make_deposit(chain, {consecutive_ring(10, 3), consecutive_ring(40, 12)}, {{800000, 90}, {500000, 365}});
  }

  vs check(const transaction& tx, std::vector<ds::lock_candidate>& out, std::uint64_t reserve = 1000000) {
    return ds::validate_funded_deposit(tx, ctx, reserve, view->ledger(), out);
  }
  // For cases that need only the status. It also checks, on every refusal, that the caller's
  // vector was left alone.
  vs check(const transaction& tx) {
    std::vector<ds::lock_candidate> out = sentinel;
    const vs r = check(tx, out);
    if (r != vs::valid) {
      EXPECT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].output_index, 99u);
    }
    return r;
  }

  // Members are destroyed in reverse order, so the view goes before the chain whose destructor
  // closes the database. Keep the view declared after the chain.
  Chain chain;
  std::unique_ptr<ds::chain_funding_view> view;
  ds::context ctx;
};

TEST_F(DravFundedDeposit, ValidDepositYieldsItsStakesInOutputOrder) {
  const transaction tx = two_stakes_and_change();
  const blobdata before = tx_to_blob(tx);
  std::vector<ds::lock_candidate> out = sentinel;
  ASSERT_EQ(check(tx, out), vs::valid);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].output_index, 0u);
  EXPECT_EQ(out[0].principal, 800000u);
  // 24000 is 3% of 800000 for the 90-day term; the 365-day stake below earns 50000, which is 10%
  // of 500000. Together they make the 74000 used for the reserve bound at the end of this test.
  EXPECT_EQ(out[0].reward, 24000u);
  EXPECT_EQ(out[0].term_days, 90u);
  EXPECT_EQ(out[0].owner, boost::get<txout_to_stake>(tx.vout[0].target).key);
  EXPECT_EQ(out[1].output_index, 1u);
  EXPECT_EQ(out[1].reward, 50000u);
  // The caller's transaction is not expanded or rewritten.
  EXPECT_EQ(tx_to_blob(tx), before);
  // The ring keys are not part of the blob, so the comparison above would miss a validator that
  // filled them in on the caller's object.
  EXPECT_TRUE(tx.rct_signatures.mixRing.empty());

  // Under version 16 the deposit is not judged; the reserve still binds.
  ds::context old = ctx;
  // Only the copy is changed; the reserve checks below still run through ctx at version 17.
  old.hf_version = 16;
  EXPECT_EQ(ds::validate_funded_deposit(tx, old, 1000000, view->ledger(), out), vs::inactive);
  // The rewards sum to 24000 + 50000 = 74000. A reserve one unit smaller is refused and an equal
  // one is accepted, so the bound is inclusive.
  EXPECT_EQ(check(tx, out, 73999), vs::reserve_exceeded);
  EXPECT_EQ(check(tx, out, 74000), vs::valid);
}

TEST_F(DravFundedDeposit, ShapeRules) {
  using mutate = std::function<void(transaction&)>;
  // Each row makes one change to a valid deposit. The last three rows keep the shape right but
  // alter what was signed, so they get as far as the RingCT check and fail there.
  const struct {
    const char* what;
    mutate change;
    vs expected;
  } cases[] = {
      {"old-style signatures", [](transaction& tx) { tx.signatures.resize(1); }, vs::malformed},
      {"1061 bytes of extra", [](transaction& tx) { tx.extra.resize(1061); }, vs::malformed},
      {"17 inputs", [](transaction& tx) { tx.vin.resize(17, tx.vin[0]); }, vs::malformed},
      {"second Bulletproof+",
       [](transaction& tx) {
         tx.rct_signatures.p.bulletproofs_plus.push_back(tx.rct_signatures.p.bulletproofs_plus[0]);
       },
       vs::malformed},
      {"Bulletproof beside it", [](transaction& tx) { tx.rct_signatures.p.bulletproofs.resize(1); }, vs::malformed},
      {"Borromean signatures", [](transaction& tx) { tx.rct_signatures.p.rangeSigs.resize(1); }, vs::malformed},
      {"MLSAG", [](transaction& tx) { tx.rct_signatures.p.MGs.resize(1); }, vs::malformed},
      {"base pseudo outputs", [](transaction& tx) { tx.rct_signatures.pseudoOuts.resize(2); }, vs::malformed},
      {"one CLSAG short", [](transaction& tx) { tx.rct_signatures.p.CLSAGs.pop_back(); }, vs::malformed},
      {"one pseudo output short", [](transaction& tx) { tx.rct_signatures.p.pseudoOuts.pop_back(); }, vs::malformed},
      {"one ecdh entry short", [](transaction& tx) { tx.rct_signatures.ecdhInfo.pop_back(); }, vs::malformed},
      {"L of 9 for 3 outputs",
       [](transaction& tx) { tx.rct_signatures.p.bulletproofs_plus[0].L.push_back(rct::identity()); }, vs::malformed},
      {"R of 7 for 3 outputs", [](transaction& tx) { tx.rct_signatures.p.bulletproofs_plus[0].R.pop_back(); },
       vs::malformed},
      {"ring of 15", [](transaction& tx) { input(tx, 1).key_offsets.pop_back(); }, vs::malformed},
      {"15 CLSAG scalars", [](transaction& tx) { tx.rct_signatures.p.CLSAGs[0].s.pop_back(); }, vs::malformed},
      {"repeated member",
       [](transaction& tx) {
         // Offsets are relative, so 10, 1, 1 means members 10, 11, 12. This turns them into 10, 0,
         // 2, which is 10, 10, 12: the second member repeats the first and the later ones stay
         // where they were.
         auto& o = input(tx, 0).key_offsets;
         o[2] += o[1];
         o[1] = 0;
       },
       vs::malformed},
      {"clear input amount", [](transaction& tx) { input(tx, 0).amount = 5; }, vs::malformed},
      {"equal key images", [](transaction& tx) { input(tx, 1).k_image = input(tx, 0).k_image; },
       vs::duplicate_key_image},
      {"ascending key images", [](transaction& tx) { std::swap(tx.vin[0], tx.vin[1]); }, vs::malformed},
      {"signed fee changed", [](transaction& tx) { tx.rct_signatures.txnFee += 1; }, vs::ringct_invalid},
      {"signed prefix changed", [](transaction& tx) { tx.extra.push_back(0); }, vs::ringct_invalid},
      {"swapped rings", [](transaction& tx) { std::swap(input(tx, 0).key_offsets, input(tx, 1).key_offsets); },
       vs::ringct_invalid},
  };
  const transaction base = two_stakes_and_change();
  for (const auto& c : cases) {
    // A fresh copy for each row keeps the changes from adding up.
    transaction tx = base;
    c.change(tx);
    EXPECT_EQ(check(tx), c.expected) << c.what;
  }

  // One output: a lone stake and no change.
  transaction lone = base;
  // The per-output vectors are cut together, so their counts still agree with the single output
  // left.
  lone.vout.resize(1);
  lone.rct_signatures.outPk.resize(1);
  lone.rct_signatures.ecdhInfo.resize(1);
  EXPECT_EQ(check(lone), vs::malformed);

  // A proof of 8 rounds for 2 outputs.
  transaction two = make_deposit(chain, {consecutive_ring(0, 0)}, {{400000, 30}});
  // Shown valid first, so that the refusal below can only come from the added round. Two 64-bit
  // amounts need 7 rounds, as 2 * 64 = 2^7; L and R both grow to 8, the length for 3 or 4 outputs.
  ASSERT_EQ(check(two), vs::valid);
  two.rct_signatures.p.bulletproofs_plus[0].L.push_back(rct::identity());
  two.rct_signatures.p.bulletproofs_plus[0].R.push_back(rct::identity());
  EXPECT_EQ(check(two), vs::malformed);
}

TEST_F(DravFundedDeposit, RingMembersComeFromTheView) {
  const std::uint64_t outputs = chain.db.get_num_outputs(0);
  drav_chain::ring_choice past_the_end = consecutive_ring(100, 0);
  // 64 blocks of 4 make outputs 0..255, so 256 is the first index that does not exist. The ring
  // becomes 100..114 and 256, still ascending.
  past_the_end.members.back() = outputs;
  const struct {
    const char* what;
    drav_chain::ring_choice ring;
    vs expected;
  } cases[] = {
      // 16 members from 205: the last is output 220, of height 55, 9 blocks deep.
      {"member 9 blocks deep", consecutive_ring(205, 0), vs::ring_member_locked},
      {"last member 10 blocks deep", consecutive_ring(204, 0), vs::valid},
      {"member past the last output", past_the_end, vs::ring_member_missing},
  };
  for (const auto& c : cases) {
    // The real member stays usable: only the decoys move.
    const transaction tx = make_deposit(chain, {c.ring}, {{400000, 30}});
    EXPECT_EQ(check(tx), c.expected) << c.what;
  }
  // The view is released before the chain is written to.
  view.reset();

  // A stake output is never a ring member.
  const std::uint64_t stake = chain.add_stake_output();
  // Buries the stake output 20 blocks deep, past the depth of 10 accepted above, so its depth is
  // not what gets the ring refused.
  chain.grow(20);
  view = std::make_unique<ds::chain_funding_view>(chain.db);
  ctx = ds::make_context(MAINNET, view->genesis(), 17, view->chain_time());
  // The ring ends at the stake output, index 256, and starts at 241, which is the real member.
  transaction tx = make_deposit(chain, {consecutive_ring(stake - 15, 0)}, {{400000, 30}});
  EXPECT_EQ(check(tx), vs::ring_member_locked);
}

TEST_F(DravFundedDeposit, KeyImages) {
  // Spent: refused before any of its ring members is read.
  const transaction tx = two_stakes_and_change();
  // Inputs are handled in turn, key image first and then ring. With input 1 spent, the 16 members
  // of input 0 have already been read; with input 0 spent, nothing has.
  const struct {
    std::size_t spent_input;
    int reads;
  } spends[] = {{1, 16}, {0, 0}};
  for (const auto& c : spends) {
    view.reset();
    const crypto::key_image& image = boost::get<txin_to_key>(tx.vin[c.spent_input]).k_image;
    chain.spend(image);
    view = std::make_unique<ds::chain_funding_view>(chain.db);
    ctx = ds::make_context(MAINNET, view->genesis(), 17, view->chain_time());
    ds::funding_ledger counting = view->ledger();
    int reads = 0;
    // Copied before the replacement below, which calls it; calling through counting.output_at
    // would make the wrapper call itself.
    const auto real_output_at = counting.output_at;
    counting.output_at = [&](std::uint64_t i, ds::funding_output& o) {
      ++reads;
      return real_output_at(i, o);
    };
    std::vector<ds::lock_candidate> out;
    EXPECT_EQ(ds::validate_funded_deposit(tx, ctx, 1000000, counting, out), vs::key_image_spent) << c.spent_input;
    EXPECT_EQ(reads, c.reads) << c.spent_input;
    view.reset();
    chain.db.block_wtxn_start();
    // Undoes the spend so that the next pass starts with no spent image of this deposit.
    chain.db.remove_spent_key(image);
    chain.db.block_wtxn_stop();
  }
  view = std::make_unique<ds::chain_funding_view>(chain.db);
  ctx = ds::make_context(MAINNET, view->genesis(), 17, view->chain_time());

  // A key image plus a small-order point passes the RingCT checks' own
  // decoding but is outside the prime-order subgroup.
  transaction torsioned = make_deposit(chain, {consecutive_ring(100, 5)}, {{400000, 30}});
  ASSERT_EQ(check(torsioned), vs::valid);
  rct::key image;
  std::memcpy(image.bytes, input(torsioned, 0).k_image.data, 32);
  const rct::key moved = rct::addKeys(image, point_of_hex(order8_hex));
  std::memcpy(input(torsioned, 0).k_image.data, moved.bytes, 32);
  EXPECT_EQ(check(torsioned), vs::invalid_key);
  std::memcpy(input(torsioned, 0).k_image.data, point_of_hex(order8_hex).bytes, 32);
  EXPECT_EQ(check(torsioned), vs::invalid_key);
}

TEST_F(DravFundedDeposit, MemberKeysAndCommitments) {
  const transaction tx = make_deposit(chain, {consecutive_ring(30, 2)}, {{400000, 30}});
  const struct {
    const char* what;
    std::function<void(ds::funding_output&)> change;
    vs expected;
  } cases[] = {
      {"identity key", [](ds::funding_output& o) { std::memcpy(o.key.data, rct::identity().bytes, 32); },
       vs::invalid_key},
      {"small-order commitment", [](ds::funding_output& o) { o.commitment = point_of_hex(order8_hex); },
       vs::invalid_commitment},
      {"commitment plus a small-order point",
       [](ds::funding_output& o) { o.commitment = rct::addKeys(o.commitment, point_of_hex(order8_hex)); },
       vs::invalid_commitment},
      {"another valid commitment", [](ds::funding_output& o) { o.commitment = rct::zeroCommit(1); },
       vs::ringct_invalid},
  };
  for (const auto& c : cases) {
    ds::funding_ledger ledger = view->ledger();
    const auto real = ledger.output_at;
    // The sixth member reads differently from what the chain holds.
    ledger.output_at = [&, real](std::uint64_t i, ds::funding_output& o) {
      if (!real(i, o)) return false;
      // The ring is 30..45, so 35 is its sixth member, a decoy: the real one is output 32. Decoys
      // must therefore pass the same key and commitment checks, and the signature covers their
      // commitments too.
      if (i == 35) c.change(o);
      return true;
    };
    std::vector<ds::lock_candidate> out;
    EXPECT_EQ(ds::validate_funded_deposit(tx, ctx, 1000000, ledger, out), c.expected) << c.what;
  }
}

TEST_F(DravFundedDeposit, LedgerFailuresAreLedgerInvalid) {
  const transaction tx = two_stakes_and_change();
  std::vector<ds::lock_candidate> out = sentinel;
  EXPECT_EQ(ds::validate_funded_deposit(tx, ctx, 1000000, ds::funding_ledger{}, out), vs::ledger_invalid);
  ds::funding_ledger half = view->ledger();
  half.is_spent = nullptr;
  EXPECT_EQ(ds::validate_funded_deposit(tx, ctx, 1000000, half, out), vs::ledger_invalid);

  const ds::funding_ledger ledger = view->ledger();
  vs other_thread = vs::valid;
  // Joined at once, so nothing runs in parallel; what is tested is that the ledger refuses to
  // answer on a thread other than the one that opened the view.
  std::thread([&] { other_thread = ds::validate_funded_deposit(tx, ctx, 1000000, ledger, out); }).join();
  EXPECT_EQ(other_thread, vs::ledger_invalid);

  // The ledger copy outlives the closed view, and its calls must then report failure.
  view->close();
  EXPECT_EQ(ds::validate_funded_deposit(tx, ctx, 1000000, ledger, out), vs::ledger_invalid);
  // All four failed validations in this test shared this vector, so one look at the end covers
  // them all.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].output_index, 99u);
}

}  // namespace
