// The mana calendar, the receipt window and gate, settlement with unit carries and budgets,
// receipt proofs and the per-round mana step, on hand-built replay states.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cryptonote_core/mana_samples.h"
#include "cryptonote_core/zeld_htp_detail.h"

using namespace cryptonote;
using namespace cryptonote::zeld_htp::detail;
using namespace mana_samples;

namespace {

// 2027-03-10 00:00:00 UTC and 2027-03-01: month index 2027 * 12 + 2.
constexpr uint64_t march_2027 = 1804636800;
constexpr uint64_t month_seconds = 31 * 86400ULL;
constexpr uint64_t first_released = 2777777777777ULL;

crypto::hash hash_of(const std::string& s) { return crypto::cn_fast_hash(s.data(), s.size()); }

const crypto::hash genesis = hash_of("genesis");

// A state past the mana start whose RandomX samples open the gate.
State open_state() {
  State s;
  s.next_height = 200;
  s.randomx_difficulties.assign(11, uint512_t(6000000000ULL));
  return s;
}

// Enters an anchor for a round whose chain time is `median` and whose previous round ended at `last`.
const ManaAnchor& enter(State& s, const std::string& parent, uint64_t median, uint64_t last) {
  s.recent_times = {median};
  s.last_time = last;
  enter_mana_anchor(s, hash_of(parent));
  return s.anchors.back();
}

std::string address_key(const Wallet& w) { return w.address(); }

address_bytes carry_key(const Wallet& w) {
  address_bytes a;
  const std::string s = w.address();
  std::copy(s.begin(), s.end(), a.begin());
  return a;
}

}  // namespace

TEST(ManaCalendar, MonthsAndCyclesReleaseAndReset) {
  State s = open_state();
  const ManaAnchor& a = enter(s, "p0", march_2027, march_2027 - 600);
  EXPECT_EQ(month_index(march_2027), 2027 * 12 + 2);
  EXPECT_EQ(a.hash, hash_of("p0"));
  EXPECT_EQ(a.height, 200u);
  EXPECT_EQ(a.time, march_2027 - 600);
  EXPECT_EQ(a.month, 2027 * 12 + 2);
  EXPECT_TRUE(a.open);
  EXPECT_EQ(s.first_month, 2027 * 12 + 2);
  EXPECT_EQ(s.current_month, s.first_month);
  EXPECT_EQ(s.current_cycle, 0);
  EXPECT_EQ(s.cycle_month, 1u);
  EXPECT_EQ(s.released, first_released);

  // Same month: nothing resets.
  s.month_used = 10;
  s.cycle_used = 20;
  s.unit_carry[carry_key(Wallet())] = 5;
  enter(s, "p1", march_2027 + 86400, march_2027);
  EXPECT_EQ(s.month_used, 10u);
  EXPECT_EQ(s.cycle_used, 20u);
  EXPECT_EQ(s.unit_carry.size(), 1u);

  // A new month resets the month's use only and releases one more 36th.
  enter(s, "p2", march_2027 + month_seconds, march_2027);
  EXPECT_EQ(s.month_used, 0u);
  EXPECT_EQ(s.cycle_used, 20u);
  EXPECT_EQ(s.unit_carry.size(), 1u);
  EXPECT_EQ(s.cycle_month, 2u);
  EXPECT_EQ(s.released, 5555555555555ULL);

  // 2030-02: the 36th month releases the whole cycle budget.
  enter(s, "p3", 1896480000, march_2027);
  EXPECT_EQ(s.current_month, 2030 * 12 + 1);
  EXPECT_EQ(s.cycle_month, 36u);
  EXPECT_EQ(s.released, 100000000000000ULL);
  EXPECT_EQ(s.current_cycle, 0);

  // 2030-03 starts cycle 1: its use and the carries start again.
  s.month_used = 3;
  enter(s, "p4", 1898899200, march_2027);
  EXPECT_EQ(s.current_cycle, 1);
  EXPECT_EQ(s.cycle_month, 1u);
  EXPECT_EQ(s.released, first_released);
  EXPECT_EQ(s.month_used, 0u);
  EXPECT_EQ(s.cycle_used, 0u);
  EXPECT_TRUE(s.unit_carry.empty());
  EXPECT_EQ(s.first_month, 2027 * 12 + 2);
}

TEST(ManaCalendar, KeepsTheNewest24Anchors) {
  State s = open_state();
  for (int i = 0; i < 30; ++i) enter(s, "p" + std::to_string(i), march_2027, march_2027 + i);
  ASSERT_EQ(s.anchors.size(), 24u);
  EXPECT_EQ(s.anchors.front().hash, hash_of("p6"));
  EXPECT_EQ(s.anchors.back().hash, hash_of("p29"));
}

TEST(ManaCalendar, GateRule) {
  const uint512_t big = uint512_t(5000000000ULL);
  struct Case {
    const char* name;
    uint64_t next_height;
    std::vector<uint512_t> samples;
    bool open;
  };
  std::vector<uint512_t> lower_median_low(6, big - 1), lower_median_high(5, big - 1);
  lower_median_low.resize(11, big * 1000);
  lower_median_high.resize(11, uint512_t(1) << 300);  // compared beyond 64 bits
  const std::vector<Case> cases = {
      {"first mana height", 145, std::vector<uint512_t>(11, big), true},
      {"height 144", 144, std::vector<uint512_t>(11, big), false},
      {"10 samples", 200, std::vector<uint512_t>(10, big), false},
      {"12 samples", 200, std::vector<uint512_t>(12, big), false},
      {"below the floor", 200, std::vector<uint512_t>(11, big - 1), false},
      {"six low samples", 200, lower_median_low, false},
      {"five low samples", 200, lower_median_high, true},
  };
  for (const Case& c : cases) {
    State s;
    s.next_height = c.next_height;
    s.randomx_difficulties = c.samples;
    EXPECT_EQ(mana_gate_open(s), c.open) << c.name;
    enter(s, "p", march_2027, march_2027);
    EXPECT_EQ(s.anchors.back().open, c.open) << c.name;
  }
}

class Settlement : public ::testing::Test {
 protected:
  // Two anchors: the receipts' (time t0) and the round being settled (time t1).
  void SetUp() override {
    s = open_state();
    enter(s, "earlier", march_2027, t0);
    enter(s, "current", march_2027, t1);
  }
  std::string claim(const Wallet& w, uint64_t units, uint32_t nonce = 0, uint64_t t = 0) const {
    return receipt(hash_of("earlier"), t == 0 ? t1 : t, job_for(w, units), nonce);
  }
  bool settle(const std::vector<std::string>& receipts, Payouts& payouts, bool check_proofs = false,
              uint64_t limit = limit_time) {
    return settle_claims(s, receipts, genesis, limit, check_proofs, payouts);
  }

  static constexpr uint64_t t0 = march_2027 - 1200, t1 = march_2027 - 600, limit_time = march_2027;
  State s;
  Wallet a, b;
};

TEST_F(Settlement, UnitsCarryPerPayee) {
  Payouts payouts;
  ASSERT_TRUE(settle({claim(a, 2599, 1)}, payouts));
  EXPECT_TRUE(payouts.empty());
  EXPECT_EQ(s.unit_carry.at(carry_key(a)), 2599u);
  EXPECT_EQ(s.cycle_used, 0u);

  ASSERT_TRUE(settle({claim(a, 2599, 2), claim(b, 2600 * 3, 1)}, payouts));
  EXPECT_EQ(payouts, (Payouts{{address_key(a), 1}, {address_key(b), 3}}));
  EXPECT_EQ(s.unit_carry.at(carry_key(a)), 2598u);
  EXPECT_EQ(s.unit_carry.count(carry_key(b)), 0u);
  EXPECT_EQ(s.month_used, 4u);
  EXPECT_EQ(s.cycle_used, 4u);

  // Receipts of one payee in one round add up into one payout.
  Payouts summed;
  ASSERT_TRUE(settle({claim(b, 2600, 2), claim(b, 2600 * 2, 3)}, summed));
  EXPECT_EQ(summed, (Payouts{{address_key(b), 3}}));

  // A carry used up exactly is dropped, so the payee's next 2,599 units pay nothing.
  Payouts exact;
  ASSERT_TRUE(settle({claim(a, 2, 3)}, exact));
  EXPECT_EQ(exact, (Payouts{{address_key(a), 1}}));
  EXPECT_EQ(s.unit_carry.count(carry_key(a)), 0u);
  Payouts after;
  ASSERT_TRUE(settle({claim(a, 2599, 4)}, after));
  EXPECT_TRUE(after.empty());
  EXPECT_EQ(s.unit_carry.at(carry_key(a)), 2599u);

  // Units and carry are summed exactly: a 64-bit sum would wrap to 2598 units and pay nothing.
  s.unit_carry[carry_key(b)] = 2599;
  Payouts huge;
  ASSERT_TRUE(settle({claim(b, UINT64_MAX, 4)}, huge));
  EXPECT_EQ(huge.at(address_key(b)), first_released - 8);  // capped by what is left of the release
}

TEST_F(Settlement, BudgetRemainderAndExhaustion) {
  s.cycle_used = first_released - 3;
  s.unit_carry[carry_key(a)] = 100;
  Payouts payouts;
  ASSERT_TRUE(settle({claim(a, 2600 * 5 + 7, 1)}, payouts));
  EXPECT_EQ(payouts.at(address_key(a)), 3u);
  EXPECT_EQ(s.unit_carry.count(carry_key(a)), 0u);  // dropped with the last of the budget
  EXPECT_EQ(s.cycle_used, first_released);

  State before = s;
  EXPECT_FALSE(settle({claim(b, 2600, 1)}, payouts));
  // Next month's release makes room again.
  s = before;
  enter(s, "next month", march_2027 + month_seconds, t1 + 1);
  Payouts later;
  ASSERT_TRUE(settle_claims(s, {receipt(hash_of("current"), t1 + 1, job_for(b, 2600), 1)}, genesis, march_2027 + 1,
                            false, later));
  EXPECT_EQ(later.at(address_key(b)), 1u);
}

TEST_F(Settlement, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::string> receipts;
    void (*prepare)(State&);
    uint64_t limit;
    const char* check;  // in the reason the refusal gives
  };
  const auto none = [](State&) {};
  std::string bad_payee = claim(a, 2600);
  std::fill(bad_payee.begin() + 48, bad_payee.begin() + 80, '\xFF');
  const std::vector<Case> cases = {
      {"unknown anchor",
       {receipt(hash_of("nowhere"), t1, job_for(a, 2600), 0)},
       none,
       limit_time,
       "receipt 0 is refused: its anchor is none of the recent rounds"},
      {"at the anchor's own time", {claim(a, 2600, 0, t0)}, none, limit_time, "is not after its anchor's"},
      {"after the next anchor's time", {claim(a, 2600, 0, t1 + 1)}, none, limit_time, "is after the next round's"},
      {"after the limit", {claim(a, 2600, 0, t1)}, none, t1 - 1, "is past the limit"},
      {"163 bytes", {claim(a, 2600).substr(0, 163)}, none, limit_time, "receipt 0 is malformed"},
      {"invalid payee", {bad_payee}, none, limit_time, "receipt 0 is malformed"},
      {"paid twice in one round",
       {claim(a, 2600, 5), claim(a, 2600, 5)},
       none,
       limit_time,
       "receipt 1 is already paid"},
      {"round's gate closed",
       {claim(a, 2600)},
       [](State& st) { st.anchors.back().open = false; },
       limit_time,
       "meets a closed mana gate"},
      {"anchor's gate closed",
       {claim(a, 2600)},
       [](State& st) { st.anchors.front().open = false; },
       limit_time,
       "meets a closed mana gate"},
      {"earlier cycle",
       {claim(a, 2600)},
       [](State& st) { st.current_cycle = 1; },
       limit_time,
       "belongs to an earlier mana cycle"},
      {"no budget left",
       {claim(a, 2600)},
       [](State& st) { st.cycle_used = st.released; },
       limit_time,
       "finds the cycle's budget spent"},
  };
  for (const Case& c : cases) {
    State st = s;
    c.prepare(st);
    Payouts payouts;
    std::string why;
    EXPECT_FALSE(settle_claims(st, c.receipts, genesis, c.limit, false, payouts, &why)) << c.name;
    EXPECT_EQ(why.rfind("mana: receipt ", 0), 0u) << c.name << ": " << why;
    EXPECT_NE(why.find(c.check), std::string::npos) << c.name << ": " << why;
  }

  // Paid in an earlier round.
  Payouts payouts;
  State st = s;
  const std::string paid = claim(a, 2600, 5);
  ASSERT_TRUE(settle_claims(st, {paid}, genesis, limit_time, false, payouts));
  EXPECT_FALSE(settle_claims(st, {paid}, genesis, limit_time, false, payouts));

  // The window's ends: just after the anchor and exactly at the next anchor's time.
  st = s;
  EXPECT_TRUE(settle_claims(st, {claim(a, 2600, 0, t0 + 1), claim(a, 2600, 1, t1)}, genesis, t1, false, payouts));
  // A receipt time beyond the last second of the year 9999 is refused whatever the limit.
  st = open_state();
  enter(st, "far", march_2027, 253402300798ULL);
  CheckedClaim checked;
  Claim far;
  ASSERT_TRUE(read_claim(receipt(hash_of("far"), 253402300799ULL, job_for(a, 2600), 0), far));
  EXPECT_TRUE(inspect_claim(st, far, genesis, UINT64_MAX, false, checked));
  ASSERT_TRUE(read_claim(receipt(hash_of("far"), 253402300800ULL, job_for(a, 2600), 0), far));
  EXPECT_FALSE(inspect_claim(st, far, genesis, UINT64_MAX, false, checked));

  // An empty list changes nothing.
  st = s;
  Payouts untouched;
  EXPECT_TRUE(settle_claims(st, {}, genesis, 0, true, untouched));
  EXPECT_TRUE(untouched.empty());
  EXPECT_EQ(st.cycle_used, s.cycle_used);
}

TEST_F(Settlement, ExpiredAnchorIsUnknown) {
  const std::string r = claim(a, 2600);
  for (int i = 0; i < 22; ++i) enter(s, "later " + std::to_string(i), march_2027, t1 + i);
  Payouts payouts;
  State st = s;
  // The receipt's window closes at the next anchor's time, still t1.
  EXPECT_TRUE(settle_claims(st, {r}, genesis, limit_time, false, payouts));
  enter(s, "one more", march_2027, t1 + 100);
  EXPECT_FALSE(settle_claims(s, {r}, genesis, limit_time, false, payouts));
}

TEST_F(Settlement, ReceiptProofs) {
  // units 1: the target is 2^256 - 1, every hash meets it; units 2^64 - 1: no hash in practice does.
  Payouts payouts;
  State st = s;
  EXPECT_TRUE(settle_claims(st, {claim(a, 1, 9)}, genesis, limit_time, true, payouts));
  st = s;
  EXPECT_FALSE(settle_claims(st, {claim(a, UINT64_MAX, 9)}, genesis, limit_time, true, payouts));

  // An already claimed receipt is taken without a proof.
  Claim c;
  ASSERT_TRUE(read_claim(claim(a, UINT64_MAX, 9), c));
  CheckedClaim checked;
  s.anchors.front().claimed.insert(crypto::cn_fast_hash(c.raw.data(), c.raw.size()));
  EXPECT_TRUE(inspect_claim(s, c, genesis, limit_time, true, checked));
  EXPECT_EQ(checked.anchor, &s.anchors.front());
  EXPECT_EQ(checked.units, UINT64_MAX);

  // With units 2 about half the nonces pass: each answer matches the lane-2 proof of the
  // template rebuilt from the receipt, keyed with the genesis id.
  const ManaAnchor& anchor = s.anchors.front();
  const uint512_t target = (uint512_t(1) << 255) - 1;
  for (uint32_t nonce = 0; nonce < 3; ++nonce) {
    Claim half;
    ASSERT_TRUE(read_claim(claim(b, 2, nonce), half));
    block tpl;
    ASSERT_TRUE(portable_template(anchor.hash, anchor.height, half.timestamp, half.job, tpl));
    const crypto::hash commitment = block_commitment(tpl, tpl.miner_tx.extra.size());
    const bool expected =
        meets_target(proof_hash(2, Proof{half.timestamp, nonce, 0}, target, anchor.hash, commitment, genesis), target);
    EXPECT_EQ(inspect_claim(s, half, genesis, limit_time, true, checked), expected) << nonce;
  }
}

TEST(ManaRound, EarlyRoundsAreNotRead) {
  State s = open_state();
  s.next_height = 144;
  block unreadable = coinbase_block({});
  unreadable.miner_tx.extra.push_back(0x01);
  EXPECT_TRUE(record_round(s, {unreadable, unreadable}, genesis, true));
  EXPECT_TRUE(s.anchors.empty());
  EXPECT_EQ(s.first_month, -1);
}

TEST(ManaRound, SettlesTheFirstMembersReceipts) {
  const Wallet a, b;
  State s = open_state();
  enter(s, "earlier", march_2027, march_2027 - 1200);
  s.last_time = march_2027 - 600;

  const std::vector<std::string> receipts = {receipt(hash_of("earlier"), march_2027 - 900, job_for(a, 2600 * 2), 1),
                                             receipt(hash_of("earlier"), march_2027 - 800, job_for(b, 2600 * 5), 1)};
  std::vector<std::string> sorted = receipts;
  std::sort(sorted.begin(), sorted.end());
  block first = coinbase_block(sorted);
  first.prev_id = hash_of("current");
  first.timestamp = march_2027;
  ASSERT_TRUE(apply_outputs(first, Payouts{{a.address(), 2}, {b.address(), 5}}, first.prev_id, true));
  const block second = coinbase_block({}), third = coinbase_block({});

  State st = s;
  ASSERT_TRUE(record_round(st, {first, second, third}, genesis, false));
  ASSERT_EQ(st.anchors.size(), 2u);
  EXPECT_EQ(st.anchors.back().hash, hash_of("current"));
  EXPECT_EQ(st.anchors.front().claimed.size(), 2u);
  EXPECT_EQ(st.cycle_used, 7u);

  // Outputs that differ from the settlement, or receipts outside the first member, reject the round.
  block more = first;
  more.miner_tx.vout[1].amount += 1;
  st = s;
  EXPECT_FALSE(record_round(st, {more, second, third}, genesis, false));
  st = s;
  EXPECT_FALSE(record_round(st, {coinbase_block({}), coinbase_block({sorted[0]}), third}, genesis, false));
  block unreadable = second;
  unreadable.miner_tx.extra.push_back(0x01);
  st = s;
  EXPECT_FALSE(record_round(st, {first, unreadable, third}, genesis, false));

  // A round without receipts only enters its anchor.
  st = s;
  ASSERT_TRUE(record_round(st, {second, third}, genesis, false));
  EXPECT_EQ(st.anchors.size(), 2u);
  EXPECT_EQ(st.cycle_used, 0u);
}
