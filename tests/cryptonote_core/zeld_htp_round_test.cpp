// Whole-round verification of mined rounds, the mining jobs and tag writers, and the member
// difficulties, on real LMDB stores.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cryptonote_core/htp_chain.h"

using namespace htp_chain;
using detail::uint512_t;

namespace {

// Whether a lane's hash is wanted, given the lane's targets on an ordinary day and with a reduction of 30.
using hash_test = std::function<bool(const std::array<uint8_t, 32>&, const uint512_t& t0, const uint512_t& t30)>;

bool meets(const std::array<uint8_t, 32>& h, const uint512_t& t) { return detail::meets_target(h, t); }

const hash_test valid = [](const auto& h, const uint512_t& t0, const uint512_t&) { return meets(h, t0); };

// Prepares the next round on `c` at round time `t` and gives each member the first nonce whose hash
// passes its test. With `timestamps` every member is mined at its own header timestamp and the
// solutions go through the submit path with independent timing.
std::vector<block> grind_round(Chain& c, uint32_t mask, uint64_t now, uint64_t t, const std::vector<hash_test>& tests,
                               const std::vector<uint64_t>& timestamps = {}) {
  std::vector<block> blocks = c.templates(mask);
  detail::State s;
  detail::Round round;
  uint64_t round_time = 0;
  EXPECT_TRUE(detail::prepare_mining_work(blocks, c.db, now, t, mask, s, round, round_time));
  const uint32_t reduction = htp::holiday_reduction(detail::median_time(s));
  const crypto::hash parent = blocks[0].prev_id, seed = c.genesis_id();
  std::vector<htp::mining_solution> solutions;
  std::size_t k = 0;
  for (uint32_t lane = 0; lane < 3; ++lane) {
    if ((mask & (1u << lane)) == 0) continue;
    detail::Proof& proof = round.proofs[lane];
    if (!timestamps.empty()) blocks[k].timestamp = proof.proof_timestamp = timestamps[k];
    crypto::hash commitment;
    EXPECT_TRUE(
        detail::mining_commitment(blocks[k], blocks[k].miner_tx.extra.size(), lane, parent, s.next_height, commitment));
    const uint512_t t0 = detail::target_for(s, lane, 0), t30 = detail::target_for(s, lane, 30);
    const uint512_t target = detail::target_for(s, lane, reduction);
    while (!tests[k](detail::proof_hash(lane, proof, target, parent, commitment, seed), t0, t30)) ++proof.nonce;
    solutions.push_back({proof.nonce, proof.extra_nonce});
    ++k;
  }
  if (timestamps.empty())
    EXPECT_TRUE(detail::attach_mining_proofs(blocks, round));
  else
    EXPECT_TRUE(htp::attach_submitted_mining_proofs(blocks, mask, solutions, true));
  return blocks;
}

bool verify(Chain& c, const std::vector<block>& blocks, uint64_t now, std::vector<difficulty_type>* out = nullptr) {
  std::vector<difficulty_type> d;
  const bool ok = htp::verify_round(blocks, c.db, now, d);
  if (out != nullptr) *out = d;
  return ok;
}

// The check that refused the round, or "" when it was accepted.
std::string refusal(Chain& c, const std::vector<block>& blocks, uint64_t now) {
  std::vector<difficulty_type> d;
  std::string why;
  return htp::verify_round(blocks, c.db, now, d, &why) ? std::string() : why;
}

}  // namespace

TEST(HtpVerify, MinedRoundsFutureLimitTipAndDifficulties) {
  Chain c;
  const uint64_t now = ordinary_day + 10;
  std::vector<block> first;
  ASSERT_TRUE(c.mine(7, now, now + 120, first));
  std::vector<difficulty_type> d;
  ASSERT_TRUE(verify(c, first, now, &d));
  // The initial targets: 2^254 - 1 on lane 2, its compact form on lanes 0 and 1.
  EXPECT_EQ(d, (std::vector<difficulty_type>{4294968320u, 4294968320u, 4294967296u}));
  EXPECT_FALSE(verify(c, first, now - 1)) << "round time 121 s ahead";
  EXPECT_EQ(refusal(c, first, now - 1), "round time: timestamp " + std::to_string(now + 120) +
                                            " is more than 120 s after the node's clock " + std::to_string(now - 1));

  c.store(first);
  EXPECT_FALSE(verify(c, first, now)) << "no longer on the tip";
  EXPECT_EQ(refusal(c, first, now).rfind("parent: ", 0), 0u) << refusal(c, first, now);

  // Two lanes 180 s later; the grinder's nonce wraps past 2^32 - 1.
  std::vector<block> second;
  ASSERT_TRUE(c.mine(3, now + 400, c.last_time() + 180, second, 0xFFFFFFFFu));
  ASSERT_TRUE(verify(c, second, now + 400, &d));
  for (const block& b : second) {
    detail::Member m;
    ASSERT_TRUE(detail::parse_member(b, m));
    EXPECT_TRUE(m.nonce == 0xFFFFFFFFu || m.nonce < 4095) << m.nonce;
  }
  // A copy built on the same parent but carrying a wrong round time in the header fails decoding.
  std::vector<block> tampered = second;
  tampered[1].timestamp += 1;
  EXPECT_FALSE(verify(c, tampered, now + 400));
  EXPECT_EQ(refusal(c, tampered, now + 400).rfind("round decoding: member 1 has timestamp", 0), 0u)
      << refusal(c, tampered, now + 400);

  c.store(second);
  EXPECT_EQ(c.replay().rounds, 2u);
  std::vector<block> early;
  EXPECT_FALSE(c.mine(5, now + 400, c.last_time() + 179, early)) << "two lanes 179 s after the last round";
}

TEST(HtpVerify, HolidayReductionFollowsTheChainTime) {
  // A lane-0 hash above the ordinary target but within the one raised by 30 percent.
  const hash_test raised_only = [](const auto& h, const uint512_t& t0, const uint512_t& t30) {
    return meets(h, t30) && !meets(h, t0);
  };
  for (const auto& [genesis_time, ok] : {std::pair{christmas, true}, {ordinary_day, false}}) {
    Chain c(genesis_time);
    // The round itself falls on the next day; only the chain time counts.
    const uint64_t t = genesis_time + 86400;
    const std::vector<block> blocks = grind_round(c, 3, t, t, {raised_only, valid});
    EXPECT_EQ(verify(c, blocks, t), ok) << genesis_time;
  }
}

TEST(HtpVerify, DifficultyCap) {
  struct Case {
    std::vector<difficulty_type> in, out;
  };
  const Case cases[] = {
      {{10, 100, 30}, {10, 60, 30}},    {{50, 50}, {50, 50}}, {{10, 100}, {10, 20}}, {{100, 100, 1}, {100, 100, 1}},
      {{300, 10, 100}, {200, 10, 100}},
  };
  for (const Case& k : cases) {
    std::vector<difficulty_type> d = k.in;
    detail::cap_member_difficulties(d, 0);
    EXPECT_EQ(d, k.out);
  }
  // Entries before `first` belong to someone else.
  std::vector<difficulty_type> d{1000, 10, 100};
  detail::cap_member_difficulties(d, 1);
  EXPECT_EQ(d, (std::vector<difficulty_type>{1000, 10, 20}));

  EXPECT_EQ(detail::member_difficulty((uint512_t(1) << 254) - 1), 4294967296u);
  // Wider than 128 bits: the low 128 bits are kept.
  EXPECT_EQ(detail::member_difficulty(0), difficulty_type(0));
  EXPECT_EQ(detail::member_difficulty((uint512_t(1) << 158) - 1), difficulty_type(0));
  EXPECT_EQ(detail::member_difficulty((uint512_t(1) << 159) - 1), difficulty_type(1) << 127);
}

// A chain past the activation with on-pace rounds, so the lane targets stay at their initial values.
TEST(HtpVerify, IndependentTimingCommitsEachProofTimestamp) {
  Chain c;
  (void)c.db.batch_start();
  c.append_three_lane(520, 180);
  c.db.batch_stop();
  ASSERT_EQ(c.height(), 1561u);
  bool active = false;
  ASSERT_TRUE(htp::independent_lane_timing(c.db, c.top(), c.height(), active));
  ASSERT_TRUE(active);

  const uint64_t last = c.last_time();
  const std::vector<block> blocks = grind_round(c, 3, last + 300, last + 180, {valid, valid}, {last + 190, last + 181});
  for (const block& b : blocks) EXPECT_EQ(b.timestamp, last + 190);
  EXPECT_EQ(htp::block_proof_timestamp(blocks[1]), last + 181);
  EXPECT_TRUE(verify(c, blocks, last + 300));
}

TEST(HtpMining, DescribeAndPrepare) {
  Chain c;
  const uint64_t now = ordinary_day + 50;
  std::vector<block> blocks = c.templates(7);
  std::vector<htp::mining_member> members;
  ASSERT_TRUE(htp::describe_mining_round(blocks, c.db, now, 7, members, {}));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[2].target, "3" + std::string(63, 'f'));
  EXPECT_EQ(members[0].target, "3fffff" + std::string(58, '0')) << "compact form of lanes 0 and 1";
  EXPECT_EQ(detail::target_text(1), std::string(63, '0').append("1"));
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(members[k].lane, k);
    EXPECT_EQ(blocks[k].timestamp, now);
    EXPECT_EQ(blocks[k].prev_id, c.genesis_id());
    EXPECT_EQ(members[k].commitment, detail::block_commitment(blocks[k], blocks[k].miner_tx.extra.size()));
  }

  // With the last round ahead of `now`, the round time is one second after it.
  c.append_unmined(7, now + 100);
  struct Case {
    uint64_t now;
    uint32_t mask;
    bool ok;
  };
  for (const auto& [now2, mask, ok] : {Case{now, 7, true}, Case{now - 19, 7, true}, Case{now - 20, 7, false},
                                       Case{now + 279, 3, false}, Case{now + 279, 7, true}, Case{now + 280, 6, true}}) {
    std::vector<block> next = c.templates(mask);
    detail::State s;
    detail::Round round;
    uint64_t t = 0;
    EXPECT_EQ(detail::prepare_mining_work(next, c.db, now2, 0, mask, s, round, t), ok) << now2 - now << " " << mask;
    EXPECT_EQ(t, std::max(now + 101, now2));
  }
  std::vector<block> wrong = c.templates(7);
  wrong.pop_back();
  detail::State s;
  detail::Round round;
  uint64_t t = 0;
  EXPECT_FALSE(detail::prepare_mining_work(wrong, c.db, now + 200, 0, 7, s, round, t)) << "one template short";
}

TEST(HtpMining, SubmittedSolutions) {
  Chain c;
  std::vector<block> base = c.templates(7);
  for (std::size_t k = 0; k < 3; ++k) base[k].timestamp = ordinary_day + 10 + k;

  std::vector<block> shared = base;
  EXPECT_FALSE(htp::attach_submitted_mining_proofs(shared, 7, {{1, 0}, {2, 0}, {3, 0}}, false))
      << "timestamps differ without independent timing";

  std::vector<block> blocks = base;
  ASSERT_TRUE(htp::attach_submitted_mining_proofs(blocks, 7, {{1, 5}, {2, 0}, {3, 0}}, true));
  crypto::hash prev = c.genesis_id();
  for (std::size_t k = 0; k < 3; ++k) {
    detail::Member m;
    ASSERT_TRUE(detail::parse_member(blocks[k], m));
    EXPECT_EQ(m.lane, k);
    EXPECT_EQ(m.lane_mask, 7u);
    EXPECT_EQ(m.nonce, k + 1);
    EXPECT_EQ(m.proof_timestamp, ordinary_day + 10 + k);
    EXPECT_EQ(m.tag_offset + detail::member_field_size, blocks[k].miner_tx.extra.size());
    EXPECT_EQ(blocks[k].timestamp, ordinary_day + 12);
    EXPECT_EQ(blocks[k].prev_id, prev);
    prev = get_block_hash(blocks[k]);
  }

  std::vector<block> refused = base;
  EXPECT_FALSE(htp::attach_submitted_mining_proofs(refused, 7, {{1, 0}, {2, 0}, {3, 1}}, true)) << "lane-2 extra nonce";
  EXPECT_FALSE(htp::attach_submitted_mining_proofs(refused, 7, {{1, 0}, {2, 0}}, true)) << "a solution short";
  EXPECT_FALSE(htp::attach_submitted_mining_proofs(refused, 1, {{1, 0}}, true)) << "one lane";
  refused[1].nonce = 1;
  EXPECT_FALSE(htp::attach_submitted_mining_proofs(refused, 7, {{1, 0}, {2, 0}, {3, 0}}, true)) << "header nonce";
}

// Below the activation a member's commitment covers the round time, even when its proof carries
// an earlier timestamp of its own.
TEST(HtpVerify, BeforeActivationMembersCommitTheRoundTime) {
  Chain c;
  const uint64_t t = ordinary_day + 200;
  std::vector<block> prepared = c.templates(3);
  detail::State s;
  detail::Round round;
  uint64_t round_time = 0;
  ASSERT_TRUE(detail::prepare_mining_work(prepared, c.db, t, t, 3, s, round, round_time));
  const crypto::hash genesis = c.genesis_id();
  const uint512_t t0 = detail::target_for(s, 0, 0), t1 = detail::target_for(s, 1, 0);

  std::vector<block> blocks = prepared;
  blocks[0].timestamp = t - 10;
  const crypto::hash own = detail::block_commitment(blocks[0], blocks[0].miner_tx.extra.size());
  const crypto::hash at_round = detail::block_commitment(prepared[0], prepared[0].miner_tx.extra.size());
  const crypto::hash second = detail::block_commitment(prepared[1], prepared[1].miner_tx.extra.size());
  auto hash0 = [&](uint32_t nonce, const crypto::hash& commitment) {
    return detail::meets_target(detail::proof_hash(0, {t - 10, nonce, 0}, t0, genesis, commitment, genesis), t0);
  };
  uint32_t n1 = 0;
  while (!detail::meets_target(detail::proof_hash(1, {t, n1, 0}, t1, genesis, second, genesis), t1)) ++n1;

  uint32_t own_only = 0, round_only = 0;
  while (!(hash0(own_only, own) && !hash0(own_only, at_round))) ++own_only;
  while (!(hash0(round_only, at_round) && !hash0(round_only, own))) ++round_only;
  for (const auto& [nonce, ok] : {std::pair{own_only, false}, {round_only, true}}) {
    std::vector<block> submitted = blocks;
    ASSERT_TRUE(htp::attach_submitted_mining_proofs(submitted, 3, {{nonce, 0}, {n1, 0}}, true));
    EXPECT_EQ(submitted[0].timestamp, t);
    EXPECT_EQ(htp::block_proof_timestamp(submitted[0]), t - 10);
    EXPECT_EQ(verify(c, submitted, t), ok) << nonce;
  }
}
