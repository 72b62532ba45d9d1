// Staking deposits built from outputs of a real chain and judged by the
// deposit rules against that chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cryptonote_core/drav_staking_chain.h"
#include "cryptonote_core/drav_staking_deposit.h"
#include "cryptonote_core/drav_staking_funding_view.h"
#include "cryptonote_core/tx_construction.h"
#include "device/device_test_keys.h"
#include "logging/log_fixture.h"
#include "ringct/rctOps.h"

namespace {

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using drav_chain::Chain;

// Version 4 is the one the construction accepts here: the refusal cases below show a Borromean
// config and version 3 both turned away with the same message. Tests that pass no config of their
// own build with this one.
const rct::RCTConfig bp_plus{rct::RangeProofKindPadded, 4};

// 64 blocks; the block at height 10 pays the sender four outputs (global
// indexes 40 to 43) that it can spend.
class StakingConstruction : public LogFixture {
 protected:
  // The ten blocks grown first must hold outputs 0 to 39 for this to be true; pay_sender_block()
  // asserts it, since source() computes ring indexes from it.
  static constexpr std::uint64_t first_owned = 40;

  // The order matters. Ten blocks come first so that the paying block lands at height 10 with
  // outputs 40 to 43, and 53 more follow, both to age those outputs and to supply ring members
  // above index 43: 10 + 1 + 53 = 64 blocks. The view and the context are made last because they
  // read the genesis and the chain time from the finished chain.
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:INFO", true);
    // Maps the sender's main spend key to index {0, 0}. Construction looks up the owner of a
    // source output in this table, so without the entry the sender's own outputs would not be
    // recognised.
    subaddresses[sender.account_address.spend_public_key] = {0, 0};
    tx_key = device_test::scalar("stake tx key");
    chain.grow(10);
    pay_sender_block();
    chain.grow(53);
    view = std::make_unique<ds::chain_funding_view>(chain.db);
    ctx = ds::make_context(MAINNET, view->genesis(), 17, view->chain_time());
  }

  // Builds the block by hand instead of with grow(), because its outputs must be one-time keys
  // derived for the sender's address. The chain's list of outputs is extended along with the
  // block, so that a position in that list stays the global index.
  void pay_sender_block() {
    const std::uint64_t h = chain.db.height();
    block b;
    b.major_version = b.minor_version = 16;
    b.timestamp = chain.first_time + h;
    b.prev_id = chain.db.top_block_hash();
    b.miner_tx.version = 2;
    b.miner_tx.unlock_time = 0;
    b.miner_tx.vin.push_back(txin_gen{h});
    // The key pair is kept in the fixture: the secret half derives the output keys here, and
    // source() later hands out the public half so that the sender can derive the matching spend
    // keys.
    crypto::crypto_ops::generate_keys(funding_tx_pub, funding_tx_sec);
    add_tx_pub_key_to_extra(b.miner_tx, funding_tx_pub);
    crypto::key_derivation d;
    ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(sender.account_address.view_public_key, funding_tx_sec, d));
    for (std::size_t i = 0; i < 4; ++i) {
      drav_chain::owned_output o;
      // The derivation index is the output's position in the miner transaction. source() must
      // report the same number as real_output_in_tx_index, or the recovered secret key would not
      // match the output.
      ASSERT_TRUE(crypto::crypto_ops::derive_public_key(d, i, sender.account_address.spend_public_key, o.pub));
      o.amount = 2000000;
      o.height = h;
      tx_out out;
      set_tx_out(o.amount, o.pub, true, crypto::view_tag{}, out);
      b.miner_tx.vout.push_back(out);
      chain.outputs.push_back(o);
      chain.minted += o.amount;
    }
    // Checked before the block is stored: 40 + 4 = 44. With another count, source() would point at
    // outputs the sender cannot spend.
    ASSERT_EQ(chain.outputs.size(), first_owned + 4);
    chain.store(b);
  }

  // Owned output `which` (0 to 3) at ring position `real` of 16 consecutive members.
  tx_source_entry source(std::size_t which, std::size_t real = 5) {
    // The ring starts `real` places below the owned output, which puts that output at position
    // `real`. For which = 0 and real = 5 the members are 35 to 50 and index 40 sits at position 5;
    // real = 15 makes it the last member and real = 0 the first.
    const std::uint64_t index = first_owned + which;
    tx_source_entry s;
    for (std::uint64_t m = index - real; m < index - real + 16; ++m)
      s.outputs.push_back({m, drav_chain::member_keys(chain, m)});
    s.real_output = real;
    s.source_tx_pub_key = funding_tx_pub;
    s.real_output_in_tx_index = which;
    s.amount = 2000000;
    s.rct = true;
    s.mask = rct::identity();  // coinbase amounts are open: commitment mask one
    return s;
  }

  // Runs the construction into the fixture's `tx`, returning false when it is refused. The shuffle
  // reorders `dsts` in place, so after a shuffled build dsts[i] describes output i, while `terms`
  // is const and keeps the order it was given in.
  bool build(std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& dsts,
             const std::vector<std::uint16_t>& terms, bool shuffle = true, const rct::RCTConfig& config = bp_plus,
             bool tags = true, bool use_rct = true, const std::vector<std::uint8_t>& extra = {}) {
    return construct_staking_tx_with_tx_key(sender, subaddresses, sources, dsts, sender.account_address, extra, tx,
                                            tx_key, {}, use_rct, config, shuffle, tags, terms);
  }

  // Judges whatever the last build() left in `tx`, so it is meaningful after a successful build.
  // The accepted stakes come back in `out`.
  ds::validation_status judge(std::vector<ds::lock_candidate>& out) {
    return ds::validate_funded_deposit(tx, ctx, 1000000000, view->ledger(), out);
  }

  // Taking the records empties the capture, so a second call sees just what was logged in between.
  bool logged_error(const std::string& text) {
    bool found = false;
    for (const CapturedRecord& r : capture->take())
      found = found || (r.level == el::Level::Error && r.message.find(text) != std::string::npos);
    return found;
  }

  tx_destination_entry to_sender(std::uint64_t amount) {
    return tx_destination_entry(amount, sender.account_address, false);
  }
  tx_destination_entry to_alice(std::uint64_t amount) {
    return tx_destination_entry(amount, alice.account_address, false);
  }

  // Not const, because the refusal test swaps the device behind these keys.
  account_keys sender = device_test::account("stake sender");
  account_keys alice = device_test::account("stake alice");
  subaddress_table subaddresses;
  crypto::secret_key tx_key;
  crypto::public_key funding_tx_pub;
  crypto::secret_key funding_tx_sec;
  Chain chain;
  // Held by pointer because it can be made only once the chain has been grown. It is declared
  // after `chain`, so it is destroyed before the database it was built on.
  std::unique_ptr<ds::chain_funding_view> view;
  ds::context ctx;
  transaction tx;
};

// Three sources of 2000000 give 6000000 and the five destinations take 5990000, so the expected
// fee is the 10000 left over. The real outputs sit in the middle, at the end and at the start of
// their rings, with members 35 to 50, 26 to 41 and 42 to 57.
TEST_F(StakingConstruction, DepositPassesTheDepositRulesAndStakesKeepTheirTerms) {
  // Distinct amounts tell the destinations apart after the shuffle.
  const std::map<std::uint64_t, std::uint16_t> term_of{
      {800000, 90}, {500000, 365}, {300000, 0}, {2350000, 10}, {2040000, 0}};
  // The shuffle is random, so several rounds give the pairing of terms and destinations more than
  // one order to survive.
  for (int round = 0; round < 3; ++round) {
    std::vector<tx_source_entry> sources{source(0, 5), source(1, 15), source(2, 0)};
    std::vector<tx_destination_entry> dsts{to_sender(800000), to_alice(300000), to_sender(500000), to_sender(2350000),
                                           to_sender(2040000)};
    std::vector<std::uint16_t> terms;
    // Terms are matched to destinations by position before the build, and the construction has to
    // carry that pairing through its shuffle.
    for (const tx_destination_entry& d : dsts) terms.push_back(term_of.at(d.amount));
    ASSERT_TRUE(build(sources, dsts, terms)) << round;

    EXPECT_EQ(tx.version, 2u);
    EXPECT_EQ(tx.staking_fee, 0u);
    EXPECT_EQ(tx.rct_signatures.type, rct::RCTSigBulletproofPlus);
    EXPECT_EQ(tx.rct_signatures.txnFee, 10000u);
    ASSERT_EQ(tx.vout.size(), dsts.size());
    std::vector<ds::lock_candidate> candidates;
    ASSERT_EQ(judge(candidates), ds::validation_status::valid) << round;

    std::size_t stakes = 0;
    for (std::size_t i = 0; i < tx.vout.size(); ++i) {
      // `dsts` now has the order of the outputs but `terms` does not, so the term is looked up by
      // amount.
      const std::uint16_t term = term_of.at(dsts[i].amount);
      const rct::key& commitment = tx.rct_signatures.outPk[i].mask;
      // A plain output's commitment has a secret mask and must differ from zeroCommit of its
      // amount. A stake publishes its principal, and its commitment is exactly zeroCommit, mask
      // one, so that anyone can recompute it.
      if (term == 0) {
        EXPECT_TRUE(boost::get<txout_to_tagged_key>(&tx.vout[i].target) != nullptr) << i;
        EXPECT_FALSE(commitment == rct::zeroCommit(dsts[i].amount)) << "amount of output " << i << " is hidden";
        continue;
      }
      const txout_to_stake* stake = boost::get<txout_to_stake>(&tx.vout[i].target);
      ASSERT_TRUE(stake != nullptr) << i;
      EXPECT_EQ(stake->principal, dsts[i].amount);
      EXPECT_EQ(stake->term_days, term);
      EXPECT_TRUE(commitment == rct::zeroCommit(dsts[i].amount)) << i;
      // Candidates list stakes alone, in output order, so they are counted by `stakes` and not by
      // `i`. The assertion stops the test before it could read past the end.
      ASSERT_LT(stakes, candidates.size());
      EXPECT_EQ(candidates[stakes].output_index, i);
      EXPECT_EQ(candidates[stakes].principal, dsts[i].amount);
      EXPECT_EQ(candidates[stakes].term_days, term);
      EXPECT_EQ(candidates[stakes].reward, ds::stake_reward(dsts[i].amount, ds::stake_rate_bps(term)));
      ++stakes;
    }
    EXPECT_EQ(stakes, 3u);
    EXPECT_EQ(candidates.size(), 3u);
  }
}

// Pins the boundary for five terms from both sides: at ten days 303 is refused and 304 is accepted
// with a reward of 1. Longer terms start lower, down to 10 at 365 days.
TEST_F(StakingConstruction, SmallestStakesWithAReward) {
  struct Case {
    std::uint16_t term;
    std::uint64_t smallest;
  };
  for (const Case& c : {Case{10, 304}, Case{30, 100}, Case{90, 34}, Case{180, 20}, Case{365, 10}}) {
    {
      std::vector<tx_source_entry> sources{source(0)};
      std::vector<tx_destination_entry> dsts{to_sender(c.smallest - 1), to_sender(1000000)};
      EXPECT_FALSE(build(sources, dsts, {c.term, 0})) << c.term;
      EXPECT_TRUE(logged_error("Invalid staking amount or term")) << c.term;
    }
    std::vector<tx_source_entry> sources{source(0)};
    // The source holds 2000000, so what the two destinations leave becomes the fee: 2000000 -
    // 1000000 - 304 = 999696 at ten days.
    std::vector<tx_destination_entry> dsts{to_sender(c.smallest), to_sender(1000000)};
    ASSERT_TRUE(build(sources, dsts, {c.term, 0}, false)) << c.term;
    std::vector<ds::lock_candidate> candidates;
    EXPECT_EQ(judge(candidates), ds::validation_status::valid) << c.term;
    ASSERT_EQ(candidates.size(), 1u);
    // The ten-day reward is compared with a literal, the others with the rules' own formula.
    EXPECT_EQ(candidates[0].reward, c.term == 10 ? 1u : ds::stake_reward(c.smallest, ds::stake_rate_bps(c.term)));
  }
}

// Starts from a sound plan, makes one change per case and expects its message, which also pins the
// order of the checks where a change breaks more than one rule.
TEST_F(StakingConstruction, PreChecksRefuseBeforeTouchingTheTransaction) {
  hw::core::device_default dummy_device;
  dummy_device.set_mode(hw::device::MODE_BUILD_DUMMY);
  const std::uint64_t max = ~std::uint64_t{0};
  struct Case {
    const char* name;
    std::function<void(std::vector<tx_source_entry>&, std::vector<tx_destination_entry>&, std::vector<std::uint16_t>&,
                       rct::RCTConfig&, bool& tags, bool& use_rct, std::vector<std::uint8_t>& extra)>
        change;
    const char* error;
  };
  const std::vector<Case> cases{
      {"one term too few", [](auto&, auto&, auto& t, auto&, bool&, bool&, auto&) { t.pop_back(); },
       "Staking metadata/destination count mismatch"},
      {"Borromean",
       [](auto&, auto&, auto&, auto& c, bool&, bool&, auto&) {
         c = {rct::RangeProofKindBorromean, 0};
       },
       "Staking construction requires BP+ and view tags"},
      {"bulletproof version 3", [](auto&, auto&, auto&, auto& c, bool&, bool&, auto&) { c.bp_version = 3; },
       "Staking construction requires BP+ and view tags"},
      {"no view tags", [](auto&, auto&, auto&, auto&, bool& tags, bool&, auto&) { tags = false; },
       "Staking construction requires BP+ and view tags"},
      {"no RingCT", [](auto&, auto&, auto&, auto&, bool&, bool& r, auto&) { r = false; },
       "Staking construction requires BP+ and view tags"},
      {"dummy proofs", [&](auto&, auto&, auto&, auto&, bool&, bool&, auto&) { sender.set_device(dummy_device); },
       "Staking construction requires real software signing"},
      {"no sources", [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) { s.clear(); },
       "Staking construction bounds exceeded"},
      {"17 sources", [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) { s.resize(17, s[0]); },
       "Staking construction bounds exceeded"},
      {"a single destination",
       [](auto&, auto& d, auto& t, auto&, bool&, bool&, auto&) {
         // Terms shrink along with the destinations, or the count mismatch would be reported
         // instead of the bounds.
         d.resize(1);
         t.resize(1);
       },
       "Staking construction bounds exceeded"},
      {"17 destinations",
       [](auto&, auto& d, auto& t, auto&, bool&, bool&, auto&) {
         // The copies bring the total to 16500000, far above the 2000000 available, yet the bounds
         // message is expected: the count is checked before the funds.
         d.resize(17, d[1]);
         t.resize(17, 0);
       },
       "Staking construction bounds exceeded"},
      {"extra of 1061 bytes", [](auto&, auto&, auto&, auto&, bool&, bool&, auto& e) { e.assign(1061, 0); },
       "Staking construction bounds exceeded"},
      {"ring of 11", [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) { s[0].outputs.resize(11); },
       "Invalid staking funding source"},
      {"real index 16", [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) { s[0].real_output = 16; },
       "Invalid staking funding source"},
      {"plain source", [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) { s[0].rct = false; },
       "Invalid staking funding source"},
      {"sources overflow",
       [](auto& s, auto&, auto&, auto&, bool&, bool&, auto&) {
         // 2000000 plus the largest 64-bit value wraps to 1999999, which would still seem to cover
         // the 1500000 going out, so the sum itself has to be checked for overflow.
         s.push_back(s[0]);
         s[1].amount = max;
       },
       "Invalid staking funding source"},
      {"destinations overflow", [max](auto&, auto& d, auto&, auto&, bool&, bool&, auto&) { d[1].amount = max; },
       "Staking destination amount overflow"},
      {"more out than in", [](auto&, auto& d, auto&, auto&, bool&, bool&, auto&) { d[1].amount = 1500001; },
       "Insufficient staking funds"},
      {"term of 20 days", [](auto&, auto&, auto& t, auto&, bool&, bool&, auto&) { t[0] = 20; },
       "Invalid staking amount or term"},
      {"zero stake", [](auto&, auto& d, auto&, auto&, bool&, bool&, auto&) { d[0].amount = 0; },
       "Invalid staking amount or term"},
      {"reward overflows the amount",
       [max](auto& s, auto& d, auto&, auto&, bool&, bool&, auto&) {
         // The sums fit and the source covers them with 1 to spare, so the refusal comes from the
         // stake: its principal plus reward no longer fits in 64 bits.
         d[0].amount = max - 1;
         d[1].amount = 0;
         s[0].amount = max;
       },
       "Invalid staking amount or term"},
      {"no stake at all", [](auto&, auto&, auto& t, auto&, bool&, bool&, auto&) { t[0] = 0; },
       "No staking destination"},
  };
  for (const Case& c : cases) {
    std::vector<tx_source_entry> sources{source(0)};
    // These take 1500000 of the 2000000 available. Raising the second to 1500001 makes 2000001,
    // one unit too many.
    std::vector<tx_destination_entry> dsts{to_sender(500000), to_sender(1000000)};
    std::vector<std::uint16_t> terms{30, 0};
    rct::RCTConfig config = bp_plus;
    bool tags = true, use_rct = true;
    std::vector<std::uint8_t> extra;
    c.change(sources, dsts, terms, config, tags, use_rct, extra);
    // A marker: a finished build sets version 2, so a 9 that survives shows the refusal came
    // before `tx` was written.
    tx.version = 9;
    // Discards earlier records, so the message looked for below must come from this build.
    capture->take();
    EXPECT_FALSE(build(sources, dsts, terms, true, config, tags, use_rct, extra)) << c.name;
    EXPECT_TRUE(logged_error(c.error)) << c.name;
    EXPECT_EQ(tx.version, 9u) << c.name << ": the transaction was touched";
    // Undoes the dummy-proof case, which would otherwise leave the later cases and the closing
    // build on the dummy device.
    sender.set_device(hw::get_device("default"));
  }

  // The unchanged plan builds, so each refusal above is due to its own change.
  std::vector<tx_source_entry> sources{source(0)};
  std::vector<tx_destination_entry> dsts{to_sender(500000), to_sender(1000000)};
  EXPECT_TRUE(build(sources, dsts, {30, 0}));
}

}  // namespace
