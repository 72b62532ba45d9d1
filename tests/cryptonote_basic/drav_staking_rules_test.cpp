// The shared staking rules: terms and rewards, owner keys, outpoints, contexts,
// deposit outputs and stake claims.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_config.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "helpers/filled_hash.h"
#include "helpers/hex.h"
#include "tesso/hex.h"
#include "ringct/rctOps.h"

namespace cryptonote {
namespace drav_staking {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of the
// enum. Failed comparisons then print the status number instead of raw bytes.
void PrintTo(validation_status s, std::ostream* os) { *os << "status " << static_cast<int>(s); }
}  // namespace drav_staking
}  // namespace cryptonote

namespace {

using zeld_test::filled_hash;

using namespace cryptonote;
namespace ds = cryptonote::drav_staking;
using vs = ds::validation_status;

struct keypair {
  crypto::public_key pub;
  crypto::secret_key sec;
};
keypair new_keys() {
  keypair k;
  crypto::crypto_ops::generate_keys(k.pub, k.sec);
  return k;
}
// A fresh key in the prime-order subgroup, which the owner check accepts. Its secret half is
// dropped, so nothing can be signed for it.
crypto::public_key point() { return new_keys().pub; }

crypto::public_key key_of_hex(const char* hex) { return zeld_test::pod_from_hex<crypto::public_key>(hex); }

// Must not be all zeros, because a context with a zero genesis is refused as malformed.
const crypto::hash chain_genesis = filled_hash(0x5a);

// Version 17 makes the staking rules active; at 16 the validators answer inactive. Claim tests
// pass their own chain time, since it decides which stakes have matured.
ds::context context17(std::uint64_t chain_time = 1800000000) {
  return ds::make_context(MAINNET, chain_genesis, 17, chain_time);
}

// The principal goes into the target, not into the output's amount, which stays at its default.
// The default key is evaluated on each call, so separate outputs get separate owners.
tx_out stake_output(std::uint64_t principal, std::uint16_t term_days, const crypto::public_key& key = point()) {
  tx_out out;
  txout_to_stake s;
  s.key = key;
  s.principal = principal;
  s.term_days = term_days;
  out.target = s;
  return out;
}

tx_out change_output(const crypto::public_key& key = point()) {
  tx_out out;
  out.target = txout_to_tagged_key(key, crypto::view_tag{});
  return out;
}

struct stake_plan {
  std::uint64_t principal;
  std::uint16_t term_days;
};

// A deposit's prefix and RingCT commitments; the funding is not looked at here.
transaction deposit(const std::vector<stake_plan>& stakes, std::size_t changes = 1) {
  transaction tx;
  tx.version = 2;
  tx.unlock_time = 0;
  txin_to_key in;
  // The offsets and the key image are placeholders that give the transaction one input of the
  // right type.
  in.key_offsets.assign(16, 1);
  in.k_image = crypto::key_image{};
  tx.vin.push_back(in);
  tx.rct_signatures.type = rct::RCTSigBulletproofPlus;
  for (const stake_plan& s : stakes) {
    tx.vout.push_back(stake_output(s.principal, s.term_days));
    // The commitment to a stake uses a fixed, publicly known blinding, so a validator can
    // recompute it from the principal and compare. Stakes come first and change after them: with
    // two stakes, vout[2] is the change, and outPk follows the same order.
    tx.rct_signatures.outPk.push_back({rct::zero(), rct::zeroCommit(s.principal)});
  }
  for (std::size_t i = 0; i < changes; ++i) {
    tx.vout.push_back(change_output());
    // Change keeps a random blinding, so its amount stays hidden and cannot be compared with
    // anything.
    tx.rct_signatures.outPk.push_back({rct::zero(), rct::commit(1234, rct::skGen())});
  }
  return tx;
}

// Recognisable contents placed in the result list before a call. A refusal has to leave them as
// they are, so a partly filled list would be noticed.
const std::vector<ds::lock_candidate> sentinel{{99, crypto::public_key{}, 1, 2, 3}};

// The size is asserted first because a failed ASSERT leaves this helper, which keeps v[0] from
// being read in an empty list. It does not stop the calling test.
void expect_untouched(const std::vector<ds::lock_candidate>& v, const std::string& what) {
  ASSERT_EQ(v.size(), 1u) << what;
  EXPECT_EQ(v[0].output_index, 99u) << what;
  EXPECT_EQ(v[0].principal, 1u) << what;
}

TEST(DravStakingTerms, RewardsAndSmallestPrincipals) {
  // The pairs bracket the smallest principal that earns anything for a term. At 10 days the rate
  // is 33 basis points: 303 * 33 / 10000 is 0.9999 and rounds down to 0, while 304 gives 1.0032
  // and so 1.
  const struct {
    std::uint64_t principal, term, reward;
  } cases[] = {
      {303, 10, 0},
      {304, 10, 1},
      {99, 30, 0},
      {100, 30, 1},
      {33, 90, 0},
      {34, 90, 1},
      {19, 180, 0},
      {20, 180, 1},
      {9, 365, 0},
      {10, 365, 1},
      {123456789, 90, 3703703},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ds::stake_reward(c.principal, ds::stake_rate_bps(c.term)), c.reward) << c.principal << "/" << c.term;
  // No 128-bit product, yet the exact floor at the top of the range.
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t term : {10, 30, 90, 180, 365}) {
    // The wide product is the reference here. In 64 bits big * rate would wrap, so the library's
    // answer has to come from a calculation that avoids it without losing the exact floor.
    const unsigned __int128 exact = static_cast<unsigned __int128>(big) * ds::stake_rate_bps(term) / 10000;
    EXPECT_EQ(ds::stake_reward(big, ds::stake_rate_bps(term)), static_cast<std::uint64_t>(exact)) << term;
  }
  // A term that is not offered yields rate 0 instead of an error, so callers have to treat 0 as a
  // refusal.
  EXPECT_EQ(ds::stake_rate_bps(11), 0u);
}

TEST(DravStakingTerms, NativeFeatureRouting) {
  transaction ordinary = deposit({}, 2);
  EXPECT_FALSE(ds::has_native_features(ordinary));
  transaction staking = deposit({{1000, 30}}, 0);
  EXPECT_TRUE(ds::has_native_features(staking));
  transaction fee = ordinary;
  // A nonzero staking fee is enough by itself, even with no stake among the inputs or outputs.
  fee.staking_fee = 1;
  EXPECT_TRUE(ds::has_native_features(fee));
}

TEST(DravStakingOwner, RefusesIdentityNonCanonicalAndSmallOrder) {
  const crypto::public_key good = point();
  EXPECT_TRUE(ds::valid_owner(good));
  // An encoded point is y in little-endian order, with the sign of x in the top bit of the last
  // byte. As p is 2^255 - 19 and its lowest byte is ed, the string starting with ec is p - 1, the
  // point of order 2.
  const struct {
    const char* what;
    const char* hex;
  } refused[] = {
      {"identity", "0100000000000000000000000000000000000000000000000000000000000000"},
      // y = 1 + p decodes to the identity but is not its canonical form
      {"non-canonical identity", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      // x = 0 with the sign bit set
      {"negative zero x", "0100000000000000000000000000000000000000000000000000000000000080"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 4", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order 8", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"not on the curve", "0200000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const auto& r : refused) EXPECT_FALSE(ds::valid_owner(key_of_hex(r.hex))) << r.what;

  // A good key plus a small-order point leaves the prime-order subgroup.
  const crypto::public_key order8 = key_of_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
  // The sum is a canonical point on the curve and not itself of small order, so comparing with a
  // list of small-order points would let it through. It takes a real subgroup check to refuse it.
  rct::key a, t;
  std::memcpy(a.bytes, good.data, 32);
  std::memcpy(t.bytes, order8.data, 32);
  const rct::key mixed = rct::addKeys(a, t);
  crypto::public_key mixed_key;
  std::memcpy(mixed_key.data, mixed.bytes, 32);
  EXPECT_FALSE(ds::valid_owner(mixed_key));
}

TEST(DravStakingOutpoint, HashThenBigEndianIndex) {
  crypto::hash h;
  for (int i = 0; i < 32; ++i) h.data[i] = static_cast<char>(i);
  // The key is 40 bytes: 32 of hash, then 8 of index. With the index in big-endian form, comparing
  // keys byte by byte sorts the outputs of one transaction by index.
  const ds::stake_outpoint one = ds::outpoint(h, 1);
  EXPECT_EQ(tesso::to_hex::string(tesso::span<const std::uint8_t>(one.data(), one.size())),
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0000000000000001");
  // Eight different bytes show the whole byte order, which an index of 1 cannot.
  const ds::stake_outpoint wide = ds::outpoint(h, 0x0102030405060708ull);
  EXPECT_EQ(tesso::to_hex::string(tesso::span<const std::uint8_t>(wide.data() + 32, 8)), "0102030405060708");
}

TEST(DravStakingContext, InactiveFirstThenContextRules) {
  // Under version 16 nothing else is looked at.
  transaction broken;
  broken.version = 7;
  std::vector<ds::lock_candidate> out = sentinel;
  // Transaction version, genesis and net type are all wrong here, yet the answer must be inactive
  // and not malformed. That pins the version check as the first one.
  ds::context old = ds::make_context(MAINNET, crypto::hash{}, 16, 0);
  old.nettype = static_cast<network_type>(9);
  EXPECT_EQ(ds::validate_deposit_outputs(broken, old, 0, out), vs::inactive);
  transaction claim;
  ds::claim_totals totals;
  // The empty lookup would be malformed under version 17, but the inactive answer comes before it
  // is examined.
  EXPECT_EQ(ds::validate_claim(claim, old, nullptr, totals), vs::inactive);

  const transaction good = deposit({{1000, 30}});
  // Establishes that the deposit itself passes, so the refusals below can come from the context
  // alone.
  ASSERT_EQ(ds::validate_deposit_outputs(good, context17(), 1000, out), vs::valid);

  ds::context foreign = context17();
  // The net type still says MAINNET while the id belongs to TESTNET; the two have to agree.
  foreign.network_id = get_config(TESTNET).network_id;
  ds::context zero_genesis = ds::make_context(MAINNET, crypto::hash{}, 17, 1);
  ds::context unknown = context17();
  // Set after construction because make_context throws for an unknown net type, as the last check
  // of this test shows.
  unknown.nettype = static_cast<network_type>(4);
  for (const ds::context& bad : {foreign, zero_genesis, unknown}) {
    out = sentinel;
    EXPECT_EQ(ds::validate_deposit_outputs(good, bad, 1000, out), vs::malformed);
    expect_untouched(out, "context");
  }
  EXPECT_EQ(ds::make_context(STAGENET, chain_genesis, 17, 5).network_id, get_config(STAGENET).network_id);
  EXPECT_THROW(ds::make_context(static_cast<network_type>(4), chain_genesis, 17, 5), std::runtime_error);
}

TEST(DravStakingDeposit, OutputRules) {
  using mutate = std::function<void(transaction&, std::uint64_t & reserve)>;
  // Each change is applied to a fresh deposit with 10000 for 10 days at vout[0], 20000 for 30 days
  // at vout[1] and change at vout[2]. It should break one rule only, so that the status names that
  // rule.
  const struct {
    const char* what;
    mutate change;
    vs expected;
  } cases[] = {
      {"accepted", [](transaction&, std::uint64_t&) {}, vs::valid},
      {"version 1", [](transaction& tx, std::uint64_t&) { tx.version = 1; }, vs::malformed},
      {"pruned", [](transaction& tx, std::uint64_t&) { tx.pruned = true; }, vs::malformed},
      {"unlock time", [](transaction& tx, std::uint64_t&) { tx.unlock_time = 1; }, vs::malformed},
      {"no inputs", [](transaction& tx, std::uint64_t&) { tx.vin.clear(); }, vs::malformed},
      {"CLSAG type", [](transaction& tx, std::uint64_t&) { tx.rct_signatures.type = rct::RCTSigCLSAG; }, vs::malformed},
      {"outPk short", [](transaction& tx, std::uint64_t&) { tx.rct_signatures.outPk.pop_back(); }, vs::malformed},
      {"reserve above the pool", [](transaction&, std::uint64_t& r) { r = 200000000000000001ull; }, vs::malformed},
      {"coinbase input", [](transaction& tx, std::uint64_t&) { tx.vin.push_back(txin_gen{1}); }, vs::malformed},
      {"clear amount", [](transaction& tx, std::uint64_t&) { tx.vout[2].amount = 1; }, vs::malformed},
      {"untagged output", [](transaction& tx, std::uint64_t&) { tx.vout[2].target = txout_to_key(point()); },
       vs::malformed},
      {"term not offered",
       [](transaction& tx, std::uint64_t&) { boost::get<txout_to_stake>(tx.vout[1].target).term_days = 31; },
       vs::malformed},
      {"zero principal",
       [](transaction& tx, std::uint64_t&) {
         boost::get<txout_to_stake>(tx.vout[1].target).principal = 0;
         // The commitment follows the new principal; otherwise the case could fail for a
         // commitment that does not match. The two cases below do the same for outPk[0].
         tx.rct_signatures.outPk[1].mask = rct::zeroCommit(0);
       },
       vs::malformed},
      {"reward rounds to zero",
       [](transaction& tx, std::uint64_t&) {
         tx.vout[0] = stake_output(303, 10);
         tx.rct_signatures.outPk[0].mask = rct::zeroCommit(303);
       },
       vs::malformed},
      {"principal plus reward overflows",
       [](transaction& tx, std::uint64_t&) {
         // The principal itself fits in 64 bits, but the reward for 365 days is far more than the
         // 5 units left, so the sum does not.
         const std::uint64_t p = std::numeric_limits<std::uint64_t>::max() - 5;
         tx.vout[0] = stake_output(p, 365);
         tx.rct_signatures.outPk[0].mask = rct::zeroCommit(p);
       },
       vs::malformed},
      {"stake owner off the subgroup",
       [](transaction& tx, std::uint64_t&) {
         boost::get<txout_to_stake>(tx.vout[0].target).key =
             key_of_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
       },
       vs::invalid_key},
      {"change key is the identity",
       [](transaction& tx, std::uint64_t&) {
         boost::get<txout_to_tagged_key>(tx.vout[2].target).key =
             key_of_hex("0100000000000000000000000000000000000000000000000000000000000000");
       },
       vs::invalid_key},
      {"blinded stake commitment",
       [](transaction& tx, std::uint64_t&) { tx.rct_signatures.outPk[1].mask = rct::commit(20000, rct::skGen()); },
       vs::invalid_commitment},
      {"reserve one short", [](transaction&, std::uint64_t& r) { --r; }, vs::reserve_exceeded},
      {"only tagged outputs", [](transaction& tx, std::uint64_t&) { tx = deposit({}, 3); }, vs::malformed},
  };
  // Rewards 33 + 200: a reserve of exactly 233 passes.
  for (const auto& c : cases) {
    transaction tx = deposit({{10000, 10}, {20000, 30}});
    // The rewards are 10000 * 33 / 10000 = 33 and 20000 * 100 / 10000 = 200. One unit less, as in
    // a case above, gives reserve_exceeded.
    std::uint64_t reserve = 233;
    c.change(tx, reserve);
    std::vector<ds::lock_candidate> out = sentinel;
    EXPECT_EQ(ds::validate_deposit_outputs(tx, context17(), reserve, out), c.expected) << c.what;
    if (c.expected != vs::valid) expect_untouched(out, c.what);
  }

  const transaction tx = deposit({{10000, 10}, {20000, 30}});
  std::vector<ds::lock_candidate> out = sentinel;
  ASSERT_EQ(ds::validate_deposit_outputs(tx, context17(), 233, out), vs::valid);
  // The two candidates replace the sentinel instead of being appended to it, and the change output
  // produces none.
  ASSERT_EQ(out.size(), 2u);
  const struct {
    std::uint64_t index, principal, reward;
    std::uint32_t term;
  } want[] = {{0, 10000, 33, 10}, {1, 20000, 200, 30}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(out[i].output_index, want[i].index);
    EXPECT_EQ(out[i].principal, want[i].principal);
    EXPECT_EQ(out[i].reward, want[i].reward);
    EXPECT_EQ(out[i].term_days, want[i].term);
    EXPECT_EQ(out[i].owner, boost::get<txout_to_stake>(tx.vout[i].target).key);
  }
}

TEST(DravStakingDeposit, StakeCountLimit) {
  std::vector<ds::lock_candidate> out;
  // A principal of 304 for 10 days earns exactly 1, so 16 stakes need a reserve of 16. The change
  // output comes on top, so 17 outputs in total still pass.
  EXPECT_EQ(ds::validate_deposit_outputs(deposit(std::vector<stake_plan>(16, {304, 10})), context17(), 16, out),
            vs::valid);
  EXPECT_EQ(out.size(), 16u);
  out = sentinel;
  // The reserve grows to 17 along with the stakes, so that the count is what gets refused and not
  // the reserve.
  EXPECT_EQ(ds::validate_deposit_outputs(deposit(std::vector<stake_plan>(17, {304, 10})), context17(), 17, out),
            vs::malformed);
  expect_untouched(out, "17 stakes");
}

// ---- claims ----

struct stake {
  // Runs whenever a stake is created, so two stakes have different owners unless one is copied
  // from the other.
  keypair owner = new_keys();
  crypto::hash deposit;
  std::uint64_t index;
  // What the ledger would answer for this stake. It is separate from the outpoint above, so a test
  // can change the record after a claim has been signed.
  ds::stake_record record;
};

// Holds two open stakes and plays the ledger for them. A test builds a signed claim with claim(),
// may alter the transaction or the records, and then passes lookup() to the validator. Changes to
// the transaction prefix need a new call to sign(), or the signatures no longer match.
class DravStakingClaim : public ::testing::Test {
 protected:
  static constexpr std::uint64_t opened = 1700000000;

  // The tag serves as both the fill byte of the deposit hash and the output index, so different
  // tags give different outpoints.
  stake make_stake(unsigned char tag, std::uint64_t principal, std::uint32_t term) {
    stake s;
    s.deposit = filled_hash(tag);
    s.index = tag;
    s.record.owner = s.owner.pub;
    s.record.principal = principal;
    s.record.reward = ds::stake_reward(principal, ds::stake_rate_bps(term));
    s.record.opened_at = opened;
    // The validator expects this exact relation: 30 days are 2592000 seconds, so the first stake
    // unlocks at 1702592000. One second more or less makes the record invalid.
    s.record.unlock_at = opened + term * 86400ull;
    s.record.term_days = term;
    return s;
  }

  // Also called from within a test to restore changed records. It makes new owner keys each time,
  // so claims signed earlier do not fit the new stakes.
  void SetUp() override { stakes = {make_stake(1, 1000000, 30), make_stake(2, 500000, 365)}; }

  ds::stake_lookup lookup() {
    // Captures the fixture, so it must not outlive the test, and it reads the stakes as they are
    // when called. Misses are counted too, and they leave r alone.
    return [this](const crypto::hash& id, std::uint64_t index, ds::stake_record& r) {
      ++lookups;
      for (const stake& s : stakes)
        if (s.deposit == id && s.index == index) {
          r = s.record;
          return true;
        }
      return false;
    };
  }

  // A claim of every stake paying `amounts`, with a fee of 100, each input signed.
  transaction claim(const std::vector<std::uint64_t>& amounts, const ds::context& ctx) {
    transaction tx;
    tx.version = 3;
    tx.unlock_time = 0;
    // The clear output amounts plus this fee must equal the principals plus the rewards that have
    // matured.
    tx.staking_fee = 100;
    for (const stake& s : stakes) {
      txin_from_stake in;
      in.transaction_id = s.deposit;
      in.output_index = s.index;
      tx.vin.push_back(in);
    }
    for (std::uint64_t a : amounts) {
      tx.vout.push_back(change_output());
      tx.vout.back().amount = a;
    }
    tx.extra.assign(33, 1);
    // Signing comes last because the signatures cover the whole prefix, including the outputs, the
    // fee and extra.
    sign(tx, ctx);
    return tx;
  }
  void sign(transaction& tx, const ds::context& ctx) {
    // The loop stops at the shorter list, since tests add or remove inputs; added ones stay
    // unsigned. ASSERT_TRUE needs a function returning void, so this check could not sit directly
    // in claim().
    for (std::size_t i = 0; i < stakes.size() && i < tx.vin.size(); ++i)
      ASSERT_TRUE(ds::sign_claim_input(tx, i, ctx, stakes[i].owner.pub, stakes[i].owner.sec));
  }

  std::uint64_t principal() const { return stakes[0].record.principal + stakes[1].record.principal; }
  std::uint64_t reward() const { return stakes[0].record.reward + stakes[1].record.reward; }
  // The 30-day stake has matured, the 365-day one has not.
  std::uint64_t between() const { return stakes[0].record.unlock_at; }

  std::vector<stake> stakes;
  int lookups = 0;
};

TEST_F(DravStakingClaim, PaysPrincipalBeforeUnlockAndRewardFromUnlock) {
  const std::uint64_t both = stakes[1].record.unlock_at;
  // A claim has to take exactly what is due, and taking less is unbalanced as well. At the first
  // unlock 1000000 + 500000 + 10000 = 1510000 is due, paid as 1000 and 1508900 plus the fee of
  // 100.
  const struct {
    const char* what;
    std::uint64_t time;
    std::uint64_t pays;
    vs expected;
    std::uint64_t reward;
  } cases[] = {
      {"opening time, principal", opened, principal(), vs::valid, 0},
      {"opening time, with rewards", opened, principal() + reward(), vs::unbalanced, 0},
      {"one second before the first unlock", between() - 1, principal(), vs::valid, 0},
      {"at the first unlock", between(), principal() + stakes[0].record.reward, vs::valid, stakes[0].record.reward},
      {"at the first unlock, principal only", between(), principal(), vs::unbalanced, 0},
      {"both matured", both, principal() + reward(), vs::valid, reward()},
      {"before opening", opened - 1, principal(), vs::stake_not_open, 0},
  };
  for (const auto& c : cases) {
    const ds::context ctx = context17(c.time);
    // Two outputs carrying the amount due less the fee.
    const transaction tx = claim({1000, c.pays - 100 - 1000}, ctx);
    // Values no claim here produces, to show that a refusal does not write to the totals.
    ds::claim_totals totals{7, 7, 7};
    EXPECT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), c.expected) << c.what;
    if (c.expected == vs::valid) {
      EXPECT_EQ(totals.principal, principal()) << c.what;
      EXPECT_EQ(totals.reward, c.reward) << c.what;
      EXPECT_EQ(totals.fee, 100u) << c.what;
    } else {
      EXPECT_EQ(totals.principal, 7u) << c.what;
    }
  }
}

TEST_F(DravStakingClaim, ShapeRules) {
  const ds::context ctx = context17(between());
  const std::uint64_t due = principal() + stakes[0].record.reward;
  using mutate = std::function<void(transaction&)>;
  // Built once, so the copies share one key. The accepted case with 16 outputs therefore also
  // shows that repeated output keys pass.
  const tx_out one_unit = [] {
    tx_out o = change_output();
    o.amount = 1;
    return o;
  }();
  const struct {
    const char* what;
    mutate change;
    vs expected;
  } cases[] = {
      {"version 2", [](transaction& tx) { tx.version = 2; }, vs::malformed},
      {"pruned", [](transaction& tx) { tx.pruned = true; }, vs::malformed},
      {"unlock time", [](transaction& tx) { tx.unlock_time = 5; }, vs::malformed},
      {"ring signatures", [](transaction& tx) { tx.signatures.resize(1); }, vs::malformed},
      {"RingCT data", [](transaction& tx) { tx.rct_signatures.type = rct::RCTSigBulletproofPlus; }, vs::malformed},
      {"no inputs", [](transaction& tx) { tx.vin.clear(); }, vs::malformed},
      {"17 inputs",
       [](transaction& tx) {
         while (tx.vin.size() < 17) {
           txin_from_stake in;
           // The ids run from 0x42 to 0x50 and differ from those of the two real stakes, so the
           // claim is not refused for a repeated stake.
           in.transaction_id = filled_hash(static_cast<unsigned char>(0x40 + tx.vin.size()));
           tx.vin.push_back(in);
         }
       },
       vs::malformed},
      {"key input", [](transaction& tx) { tx.vin.push_back(txin_to_key{}); }, vs::malformed},
      {"no outputs", [](transaction& tx) { tx.vout.clear(); }, vs::malformed},
      {"17 outputs",
       [&](transaction& tx) {
         // Fifteen outputs of 1 join the two existing ones. Taking 15 from vout[1] keeps the claim
         // balanced, so the count is the sole rule broken; the next case does the same with 14.
         tx.vout[1].amount -= 15;
         while (tx.vout.size() < 17) tx.vout.push_back(one_unit);
       },
       vs::malformed},
      {"16 outputs",
       [&](transaction& tx) {
         tx.vout[1].amount -= 14;
         while (tx.vout.size() < 16) tx.vout.push_back(one_unit);
       },
       vs::valid},
      {"zero amount", [](transaction& tx) { tx.vout.push_back(change_output()); }, vs::malformed},
      {"1061 bytes of extra", [](transaction& tx) { tx.extra.assign(1061, 0); }, vs::malformed},
      {"1060 bytes of extra", [](transaction& tx) { tx.extra.assign(1060, 0); }, vs::valid},
      {"stake output",
       [](transaction& tx) {
         const std::uint64_t a = tx.vout[1].amount;
         tx.vout[1] = stake_output(a, 30);
         // The clear amount is restored so that the balance still holds and the output type is
         // what gets refused.
         tx.vout[1].amount = a;
       },
       vs::malformed},
      {"output key off the subgroup",
       [](transaction& tx) {
         boost::get<txout_to_tagged_key>(tx.vout[0].target).key =
             key_of_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
       },
       vs::invalid_key},
      {"outputs overflow", [](transaction& tx) { tx.vout[0].amount = std::numeric_limits<std::uint64_t>::max(); },
       vs::amount_overflow},
      {"fee overflows", [](transaction& tx) { tx.staking_fee = std::numeric_limits<std::uint64_t>::max() - 1000; },
       vs::amount_overflow},
  };
  for (const auto& c : cases) {
    transaction tx = claim({1000, due - 100 - 1000}, ctx);
    c.change(tx);
    // Re-signed, so that only the rule under test can fail.
    crypto::hash probe;
    // Some changed shapes, such as version 2, have no message to sign. They keep their old
    // signatures, as sign() would fail its assertion on them.
    if (ds::claim_message(tx, ctx, probe)) sign(tx, ctx);
    ds::claim_totals totals;
    EXPECT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), c.expected) << c.what;
  }
  const transaction tx = claim({1000, due - 100 - 1000}, ctx);
  ds::claim_totals totals;
  EXPECT_EQ(ds::validate_claim(tx, ctx, nullptr, totals), vs::malformed);
}

TEST_F(DravStakingClaim, StakeRecords) {
  const ds::context ctx = context17(between());
  const std::uint64_t due = principal() + stakes[0].record.reward;
  using mutate = std::function<void(ds::stake_record&)>;
  const struct {
    const char* what;
    mutate change;
    vs expected;
  } cases[] = {
      {"settled", [](ds::stake_record& r) { r.settled = true; }, vs::stake_settled},
      {"unlock a second late", [](ds::stake_record& r) { ++r.unlock_at; }, vs::ledger_invalid},
      {"unlock a second early", [](ds::stake_record& r) { --r.unlock_at; }, vs::ledger_invalid},
      {"reward off by one", [](ds::stake_record& r) { ++r.reward; }, vs::ledger_invalid},
      {"term not offered", [](ds::stake_record& r) { r.term_days = 31; }, vs::ledger_invalid},
      {"left unfilled", [](ds::stake_record& r) { r = ds::stake_record{}; }, vs::ledger_invalid},
      {"opening overflows", [](ds::stake_record& r) { r.opened_at = std::numeric_limits<std::uint64_t>::max() - 100; },
       vs::ledger_invalid},
      {"identity owner",
       [](ds::stake_record& r) {
         r.owner = key_of_hex("0100000000000000000000000000000000000000000000000000000000000000");
       },
       vs::invalid_key},
      {"another owner", [](ds::stake_record& r) { r.owner = point(); }, vs::invalid_signature},
  };
  for (const auto& c : cases) {
    SetUp();
    const transaction tx = claim({1000, due - 100 - 1000}, ctx);
    // The claim is signed before the ledger record changes. The altered stake is the 365-day one,
    // which has not matured, so its recorded reward is checked even though none of it is being
    // paid.
    c.change(stakes[1].record);
    ds::claim_totals totals;
    EXPECT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), c.expected) << c.what;
  }
  SetUp();
  const transaction tx = claim({1000, due - 100 - 1000}, ctx);
  // The signed claim still names both stakes, but the lookup now finds just the first.
  stakes.pop_back();
  ds::claim_totals totals;
  EXPECT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), vs::stake_missing);
}

TEST_F(DravStakingClaim, SameStakeTwiceRefusedBeforeItsSecondLookup) {
  const ds::context ctx = context17(between());
  // Copies the outpoint and the owner too, so both inputs are correctly signed and name the same
  // stake.
  stakes[1] = stakes[0];
  const transaction tx = claim({1000, 2 * stakes[0].record.principal - 100 - 1000}, ctx);
  ds::claim_totals totals;
  EXPECT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), vs::malformed);
  // The single lookup belongs to the first input; the repeat is noticed before the ledger is asked
  // again.
  EXPECT_EQ(lookups, 1);
}

TEST_F(DravStakingClaim, SignatureCoversThePrefixNetworkAndChain) {
  const ds::context ctx = context17(between());
  const std::uint64_t due = principal() + stakes[0].record.reward;
  transaction tx = claim({1000, due - 100 - 1000}, ctx);
  ds::claim_totals totals;
  ASSERT_EQ(ds::validate_claim(tx, ctx, lookup(), totals), vs::valid);

  // Moving one unit from the outputs to the fee keeps the balance, not the signatures.
  transaction fee = tx;
  fee.staking_fee += 1;
  fee.vout[0].amount -= 1;
  EXPECT_EQ(ds::validate_claim(fee, ctx, lookup(), totals), vs::invalid_signature);

  // Signed for another chain.
  ds::context other_chain = ds::make_context(MAINNET, filled_hash(0x11), 17, ctx.chain_time);
  EXPECT_EQ(ds::validate_claim(tx, other_chain, lookup(), totals), vs::invalid_signature);

  crypto::hash main_hash, test_hash, chain_hash;
  ASSERT_TRUE(ds::claim_message(tx, ctx, main_hash));
  ASSERT_TRUE(ds::claim_message(tx, ds::make_context(TESTNET, chain_genesis, 17, 1), test_hash));
  ASSERT_TRUE(ds::claim_message(tx, other_chain, chain_hash));
  EXPECT_NE(main_hash, test_hash);
  EXPECT_NE(main_hash, chain_hash);

  // The authorizations are blanked: the hash does not move as inputs are signed.
  transaction unsigned_tx = tx;
  // A signature cannot cover itself. Blanking the fields gives every input the same message, so
  // inputs can be signed in any order.
  for (txin_variant& in : unsigned_tx.vin) boost::get<txin_from_stake>(in).authorization = crypto::signature{};
  crypto::hash blank_hash;
  ASSERT_TRUE(ds::claim_message(unsigned_tx, ctx, blank_hash));
  EXPECT_EQ(blank_hash, main_hash);

  // The layout: tag and zero, net type, network id, genesis, blanked prefix hash.
  std::string message("DRAV:stake-claim:v1", 19);
  message.push_back('\0');
  message.push_back(static_cast<char>(MAINNET));
  message.append(reinterpret_cast<const char*>(ctx.network_id.data), 16);
  message.append(chain_genesis.data, 32);
  // Taken from the blanked copy, since the prefix of the signed claim contains the authorizations
  // and would hash differently.
  const crypto::hash prefix = get_transaction_prefix_hash(unsigned_tx);
  message.append(prefix.data, 32);
  ASSERT_EQ(message.size(), 101u);
  EXPECT_EQ(main_hash, crypto::cn_fast_hash(message.data(), message.size()));
}

TEST_F(DravStakingClaim, MessageAndSigningRefusals) {
  const ds::context ctx = context17(between());
  // These outputs do not match what the stakes are due. Building the message and signing do not
  // look at the balance; that is left to validate_claim.
  const transaction good = claim({1000, 2000}, ctx);
  // Filled beforehand to show that a refused call leaves the caller's hash alone.
  crypto::hash h = filled_hash(0x77);
  ds::context old = ctx;
  old.hf_version = 16;
  ds::context zero_genesis = ctx;
  zero_genesis.genesis = crypto::hash{};
  transaction v2 = good;
  v2.version = 2;
  transaction mixed = good;
  mixed.vin.push_back(txin_to_key{});
  // The rows hold references, so the transactions and contexts above have to stay alive until the
  // loop is done.
  const struct {
    const char* what;
    const transaction& tx;
    const ds::context& ctx;
  } refused[] = {{"version 16", good, old},
                 {"zero genesis", good, zero_genesis},
                 {"version 2", v2, ctx},
                 {"key input", mixed, ctx}};
  for (const auto& r : refused) {
    EXPECT_FALSE(ds::claim_message(r.tx, r.ctx, h)) << r.what;
    EXPECT_EQ(h, filled_hash(0x77)) << r.what;
  }

  transaction tx = good;
  const crypto::signature before = boost::get<txin_from_stake>(tx.vin[0]).authorization;
  const keypair stranger = new_keys();
  // The refusals are, in turn, a secret that does not belong to the public key, an index past the
  // two inputs, and a context under version 16. The check after them shows that the existing
  // authorization survives all three.
  EXPECT_FALSE(ds::sign_claim_input(tx, 0, ctx, stakes[0].owner.pub, stranger.sec));
  EXPECT_FALSE(ds::sign_claim_input(tx, 2, ctx, stakes[0].owner.pub, stakes[0].owner.sec));
  EXPECT_FALSE(ds::sign_claim_input(tx, 0, old, stakes[0].owner.pub, stakes[0].owner.sec));
  EXPECT_EQ(boost::get<txin_from_stake>(tx.vin[0]).authorization, before);

  // Signing drops the cached hash.
  crypto::hash id;
  // Computing the hash fills the cache inside the transaction. A new authorization changes the
  // prefix, so a cached value kept after signing would identify the earlier contents.
  ASSERT_TRUE(get_transaction_hash(tx, id));
  ASSERT_TRUE(tx.is_hash_valid());
  ASSERT_TRUE(ds::sign_claim_input(tx, 0, ctx, stakes[0].owner.pub, stakes[0].owner.sec));
  EXPECT_FALSE(tx.is_hash_valid());
}

}  // namespace
