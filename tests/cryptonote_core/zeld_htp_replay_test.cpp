// The replay of stored rounds over a real LMDB store: timing, lane retargets before and after the
// activation, the cached tip states against a full replay, the replay's progress lines, and the
// reads of stored rounds.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "cryptonote_core/htp_chain.h"
#include "logging/log_fixture.h"

using namespace htp_chain;
using detail::State;
using detail::uint512_t;

namespace {

// Target every lane starts from. As a power of two it makes the fractions used below, such as
// 15/16 and 9/8, exact whichever of multiplication or division comes first.
const uint512_t initial = uint512_t(1) << 254;

// Uses EXPECT so that one run reports every field that differs. Anchors are compared by count, not
// by content.
void expect_same(const State& a, const State& b) {
  EXPECT_EQ(a.next_height, b.next_height);
  EXPECT_EQ(a.rounds, b.rounds);
  EXPECT_EQ(a.last_time, b.last_time);
  EXPECT_EQ(a.last_median, b.last_median);
  EXPECT_EQ(a.last_mask, b.last_mask);
  EXPECT_EQ(a.weighted_time, b.weighted_time);
  EXPECT_EQ(a.lane_retarget_active, b.lane_retarget_active);
  EXPECT_EQ(a.recent_times, b.recent_times);
  EXPECT_EQ(a.randomx_difficulties, b.randomx_difficulties);
  EXPECT_EQ(a.anchors.size(), b.anchors.size());
  for (std::size_t l = 0; l < 3; ++l) {
    EXPECT_EQ(a.lanes[l].target, b.lanes[l].target) << "lane " << l;
    EXPECT_EQ(a.lanes[l].intervals, b.lanes[l].intervals) << "lane " << l;
    EXPECT_EQ(a.lanes[l].last_round, b.lanes[l].last_round) << "lane " << l;
    EXPECT_EQ(a.lanes[l].last_weighted_time, b.lanes[l].last_weighted_time) << "lane " << l;
  }
}

// Replays into a fresh State by calling replay_chain directly, which gives the reference that
// c.replay() is held against. The check is EXPECT_TRUE because gtest's ASSERT macros cannot be
// used in a function that returns a value.
State full_replay(Chain& c) {
  State s;
  EXPECT_TRUE(detail::replay_chain(c.db, c.top(), s, false));
  return s;
}

}  // namespace

TEST(HtpReplay, GenesisOnlyAndParentMustBeTheTop) {
  Chain c;
  State s = c.replay();
  EXPECT_EQ(s.last_time, ordinary_day);
  EXPECT_EQ(s.recent_times, std::vector<uint64_t>{ordinary_day});
  EXPECT_EQ(s.rounds, 0u);
  EXPECT_EQ(s.next_height, 1u);

  // Saved before the append, since c.top() moves on with the new round.
  const crypto::hash genesis = c.top();
  c.append_unmined(7, ordinary_day + 1);
  State t;
  EXPECT_FALSE(detail::load_parent(c.db, genesis, t)) << "an ancestor of the top block";
  State u;
  EXPECT_TRUE(detail::load_parent(c.db, c.top(), u));
  EXPECT_EQ(u.next_height, 4u);
  EXPECT_EQ(u.rounds, 1u);
  // Weighted time grows by 861 per second in a three-lane round, and this round comes 1 s after
  // genesis. The same factor gives the on-pace interval used further down: 180 * 861 = 154980.
  EXPECT_EQ(u.weighted_time, 861u);
  // The sample is 2^256 / 2^254 = 4.
  EXPECT_EQ(u.randomx_difficulties, std::vector<uint512_t>{4}) << "sample taken at the initial lane-2 target";

  // One member of a three-lane round on top.
  c.store(c.unmined_round(7, ordinary_day + 2)[0]);
  // The top block now lies inside an unfinished round, so it cannot serve as a parent.
  State v;
  EXPECT_FALSE(detail::load_parent(c.db, c.top(), v));
}

TEST(HtpReplay, StoredRoundTimestampMustRise) {
  for (const auto& [t, ok] : {std::pair{ordinary_day, false}, {ordinary_day + 1, true}}) {
    Chain c;
    c.append_unmined(7, t);
    State s;
    EXPECT_EQ(detail::load_parent(c.db, c.top(), s), ok) << t - ordinary_day;
  }
  // Mask 3 selects lanes 0 and 1, and a two-lane round needs at least 180 s since the previous
  // one.
  Chain late;
  late.append_unmined(3, ordinary_day + 179);
  State s;
  EXPECT_FALSE(detail::load_parent(late.db, late.top(), s)) << "two-lane round 179 s after genesis";
}

// Bit l of the mask selects lane l, so mask 5 uses lanes 0 and 2, and the unused lane's proof time
// stays 0. A 2500 proof lies between the chain time 2000 and the last round's 3000: it passes
// while next_height is 1560 and fails from 1561, where each proof must also be later than the last
// round.
TEST(HtpReplay, CheckTimes) {
  struct Case {
    const char* name;
    uint64_t next_height;
    uint32_t mask;
    std::array<uint64_t, 3> proofs;
    uint64_t round_time;
    bool ok;
  };
  // Chain time 2000 (the upper middle), previous round at 3000.
  const Case cases[] = {
      {"three lanes one second later", 100, 7, {3001, 3001, 3001}, 3001, true},
      {"round time above the latest proof", 100, 7, {3001, 3001, 3001}, 3002, false},
      {"round time is the latest proof", 100, 7, {2500, 3001, 2900}, 3001, true},
      {"proof at the chain time", 100, 7, {2000, 3001, 3001}, 3001, false},
      {"two lanes 179 s later", 100, 3, {3179, 3179, 0}, 3179, false},
      {"two lanes 180 s later", 100, 5, {3180, 0, 3180}, 3180, true},
      {"one lane of two too early", 100, 6, {0, 3180, 3179}, 3180, false},
      {"proof below the last round before activation", 1560, 7, {2500, 3001, 3001}, 3001, true},
      {"proof below the last round after activation", 1561, 7, {2500, 3001, 3001}, 3001, false},
      {"proof at the last round after activation", 1561, 7, {3000, 3001, 3001}, 3001, false},
      {"proofs above the last round after activation", 1561, 7, {3001, 3005, 3002}, 3005, true},
  };
  for (const Case& k : cases) {
    State s;
    s.next_height = k.next_height;
    s.last_time = 3000;
    s.recent_times = {1000, 2000, 3000};
    detail::Round r;
    r.lane_mask = k.mask;
    for (int l = 0; l < 3; ++l) r.proofs[l].proof_timestamp = k.proofs[l];
    EXPECT_EQ(detail::check_times(s, r, k.round_time), k.ok) << k.name;
  }
}

// With n intervals and e the on-pace interval, the new target is old * (7*n*e + sum) / (8*n*e),
// where the sum is first clamped to between half and twice n*e. The result is then held between
// 2^192 and 7/10 of 2^256.
TEST(HtpReplay, RetargetRule) {
  const uint512_t e = 154980;
  const uint512_t low = uint512_t(1) << 192, high = (uint512_t(7) << 256) / 10;
  struct Case {
    const char* name;
    uint512_t old;
    std::vector<uint64_t> intervals;
    bool capped;
    uint512_t expected;
  };
  // In the slow case the sum is 10*e against an expected 4*e; it is clamped to 8*e, giving 7/8 +
  // 8/32 = 9/8. With the cap, the single long interval no longer lifts the sum above the lower
  // clamp of 2*e, giving 7/8 + 2/32 = 15/16.
  const Case cases[] = {
      {"on pace", initial, {154980, 154980, 154980, 154980}, false, initial},
      {"on pace after activation", initial, {154980, 154980, 154980, 154980}, true, initial},
      {"slow before activation", initial, {0, 0, 0, 1549800}, false, initial / 8 * 9},
      {"slow interval capped after activation", initial, {0, 0, 0, 1549800}, true, initial / 16 * 15},
      // Six or more: the smallest and largest are dropped, 154980 * 4 remains.
      {"trimmed", initial, {0, 154980, 154980, 154980, 154980, 9999999}, false, initial},
      {"five are not trimmed",
       initial,
       {0, 154980, 154980, 154980, 154980},
       false,
       initial * (7 * 5 * e + 4 * e) / (8 * 5 * e)},
      {"floor at 2^192", low + 1, {1, 1, 1, 1}, false, low},
      {"ceiling", high - 1, {999999, 999999, 999999, 999999}, false, high},
  };
  for (const Case& k : cases) EXPECT_EQ(detail::retarget_lane(k.old, k.intervals, k.capped), k.expected) << k.name;
}

TEST(HtpReplay, FirstRetargetInTheFifthConsecutiveRoundAndTwoLaneReset) {
  Chain c;
  c.append_three_lane(4);
  // The first round has no predecessor to measure from, so four rounds yield three intervals, one
  // short of a retarget.
  EXPECT_EQ(c.replay().lanes[0].target, initial);
  c.append_three_lane(1);
  State s = c.replay();
  EXPECT_EQ(s.lanes[0].intervals.size(), 4u);
  // Four intervals of 861: the sum is clamped to half the expected time.
  for (const auto& lane : s.lanes) EXPECT_EQ(lane.target, initial / 16 * 15);

  Chain r;
  r.append_three_lane(4);
  // The two-lane round clears the interval histories. Had they survived, the four rounds after it
  // would already have moved the targets.
  r.append_unmined(3, r.last_time() + 180);
  r.append_three_lane(4);
  State before = r.replay();
  for (const auto& lane : before.lanes) EXPECT_EQ(lane.target, initial);
  EXPECT_EQ(before.lanes[0].intervals.size(), 3u);
  r.append_three_lane(1);
  for (const auto& lane : r.replay().lanes) EXPECT_EQ(lane.target, initial / 16 * 15);
}

TEST(HtpReplay, CachedTipStatesMatchAFullReplayAcrossPopsAndNewBlocks) {
  Chain c;
  c.append_three_lane(6);
  c.append_unmined(5, c.last_time() + 200);
  c.append_three_lane(2, 7);
  expect_same(c.replay(), full_replay(c));

  // Pop the top round; the cached state of the longer chain must not be served.
  for (int i = 0; i < 3; ++i) {
    // pop_block removes a single block, so three calls take off exactly one three-lane round and
    // leave the top at a round's end.
    block b;
    std::vector<transaction> txs;
    c.db.pop_block(b, txs);
  }
  expect_same(c.replay(), full_replay(c));
  // A different round at the same height.
  c.append_unmined(7, c.last_time() + 5);
  // The new round fills the same heights as the popped one but has its own timestamp, so a state
  // looked up by height alone would be wrong here.
  State cached = c.replay();
  expect_same(cached, full_replay(c));
  EXPECT_EQ(cached.last_time, c.last_time());
  c.append_three_lane(1, 2);
  expect_same(c.replay(), full_replay(c));

  // With the kept states dropped, the replay has to start cold and still reach the same result.
  detail::forget_replay_states();
  expect_same(c.replay(), full_replay(c));
}

TEST(HtpRounds, CanPopBlocksOnlyWholeRounds) {
  Chain c;
  EXPECT_TRUE(htp::can_pop_blocks(c.db, 0));
  EXPECT_FALSE(htp::can_pop_blocks(c.db, 1));
  c.append_three_lane(1);
  for (const auto& [count, ok] : {std::pair<uint64_t, bool>{0, true}, {1, false}, {2, false}, {3, true}, {4, false}})
    EXPECT_EQ(htp::can_pop_blocks(c.db, count), ok) << count;
  c.append_unmined(6, c.last_time() + 180);
  // Counted from the top, 2 removes the two-lane round and 5 removes both rounds. Counts 1, 3 and
  // 4 would split a round, and 6 would take the genesis block.
  for (const auto& [count, ok] :
       {std::pair<uint64_t, bool>{0, true}, {1, false}, {2, true}, {3, false}, {4, false}, {5, true}, {6, false}})
    EXPECT_EQ(htp::can_pop_blocks(c.db, count), ok) << count;
}

TEST(HtpRounds, ReadClosedRound) {
  Chain c;
  const std::vector<block> round = c.unmined_round(7, ordinary_day + 1);
  c.store(round);
  c.store(c.unmined_round(7, ordinary_day + 2)[0]);

  std::vector<block> blocks;
  ASSERT_TRUE(htp::read_closed_round(c.db, 1, blocks));
  ASSERT_EQ(blocks.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(get_block_hash(blocks[k]), get_block_hash(round[k]));
  // Height 0 is genesis, 2 is inside a round, 4 starts a round with one of its three blocks
  // stored, and 5 is above the top. A refused read must leave the output empty.
  for (uint64_t start : {0, 2, 4, 5}) {
    std::vector<block> none;
    EXPECT_FALSE(htp::read_closed_round(c.db, start, none)) << start;
    EXPECT_TRUE(none.empty()) << start;
  }
}

// A chain that crosses the lane retarget activation, built once: 519 three-lane rounds reach
// height 1558 and a two-lane round 1560; the round from 1560 is the last before the activation.
class HtpActivation : public ::testing::Test {
 protected:
  // The chain is shared by the whole suite and the test below extends it, so a further test in
  // this fixture could not count on finding height 1560.
  static void SetUpTestSuite() {
    chain = new Chain;
    (void)chain->db.batch_start();
    chain->append_three_lane(519);
    // Three-lane rounds alone would step from 1558 to 1561; the two-block round makes a round
    // start exactly at 1560.
    chain->append_unmined(3, chain->last_time() + 180);
    chain->db.batch_stop();
  }
  static void TearDownTestSuite() {
    delete chain;
    chain = nullptr;
  }
  static Chain* chain;
};
Chain* HtpActivation::chain = nullptr;

TEST_F(HtpActivation, IndependentLaneTimingAndCappedRetargets) {
  Chain& c = *chain;
  ASSERT_EQ(c.height(), 1560u);
  EXPECT_EQ(htp::lane_retarget_activation_height(), 1561u);
  EXPECT_EQ(htp::lane_retarget_activation_not_before(), 0u);
  // Starts as true so that the false expected below must have been written by the call.
  bool active = true;
  EXPECT_TRUE(htp::independent_lane_timing(c.db, c.top(), 1560, active));
  EXPECT_FALSE(active);
  // The height has to be the one right after the given parent: 1559 does not follow the top, and
  // 1560 does not follow genesis.
  EXPECT_FALSE(htp::independent_lane_timing(c.db, c.top(), 1559, active));
  EXPECT_FALSE(htp::independent_lane_timing(c.db, c.genesis_id(), 1560, active));

  // This round covers 1560 to 1562. Its starting height decides the rule, so it stays under the
  // old one although it passes 1561.
  c.append_three_lane(1);
  State pre = c.replay();
  EXPECT_FALSE(pre.lane_retarget_active);
  EXPECT_TRUE(htp::independent_lane_timing(c.db, c.top(), 1563, active));
  EXPECT_TRUE(active);

  // The round from 1563 is the first above 1560: the lane histories start again and
  // every round adds an interval, so the fourth one retargets.
  const uint512_t target = pre.lanes[1].target;
  c.append_three_lane(3);
  State three = c.replay();
  EXPECT_TRUE(three.lane_retarget_active);
  EXPECT_EQ(three.lanes[1].intervals, (std::vector<uint64_t>{861, 861, 861}));
  EXPECT_EQ(three.lanes[1].target, target);
  c.append_three_lane(1);
  State four = c.replay();
  // Multiplies before dividing: this target need not be a multiple of 16, so the order affects the
  // rounding.
  EXPECT_EQ(four.lanes[1].target, target * 15 / 16);
  expect_same(four, full_replay(c));
}

namespace {

class HtpReplayLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,global:INFO", true);
    // A state kept from an earlier test would let the replay resume midway and change the logged
    // lines.
    detail::forget_replay_states();
  }
  // The clock and the long-replay threshold outlive the fixture, so both are put back for later
  // tests.
  void TearDown() override {
    tools::progress_line::set_default_clock({});
    detail::set_long_replay_blocks(detail::default_long_replay_blocks);
    LogFixture::TearDown();
  }
  // take() also empties the capture, so each call returns the lines logged since the previous one.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const CapturedRecord& r : capture->take())
      if (r.logger == "global" && r.level == el::Level::Info) out.push_back(r.message);
    return out;
  }
  // A clock that moves by the next of `steps` (in ms) at each reading.
  static void script_clock(std::vector<int> steps) {
    // Held by shared_ptr because the clock outlives this function and copies of the callable must
    // advance one common timeline. Once the steps run out, the time stands still.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    auto left = std::make_shared<std::deque<int>>(steps.begin(), steps.end());
    tools::progress_line::set_default_clock([t, left] {
      if (!left->empty()) {
        *t += std::chrono::milliseconds(left->front());
        left->pop_front();
      }
      return *t;
    });
  }
};

}  // namespace

TEST_F(HtpReplayLog, ProgressAtMostEveryFiveSecondsWithTheRateSinceThePreviousLine) {
  Chain c;
  c.append_three_lane(4);  // heights 1 to 12
  capture->take();

  // The clock is read at the start, after each round and at the end.
  script_clock({0, 4000, 16000, 4900, 100, 500});
  full_replay(c);
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "Replaying the stored HTP rounds: 7 of 13 blocks (53%), 0 blocks/s",
                         "Replaying the stored HTP rounds: 13 of 13 blocks (100%), 1 blocks/s",
                         "Replayed the stored HTP rounds of heights 1 to 12 in 25.5 s",
                     }));

  // A short replay that runs no time says nothing.
  tools::progress_line::set_default_clock({});
  full_replay(c);
  EXPECT_EQ(lines(), std::vector<std::string>{});
}

TEST_F(HtpReplayLog, ALongReplayLogsItsStartAndEnd) {
  Chain c;
  c.append_three_lane(4);
  capture->take();
  // Heights 1 to 12 are 12 blocks, so a replay that just reaches the threshold counts as long.
  detail::set_long_replay_blocks(12);
  State s;
  ASSERT_TRUE(detail::load_parent(c.db, c.top(), s));
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "Replaying the stored HTP rounds of heights 1 to 12");
  // Matches the prefix alone, since the elapsed time comes from the real clock.
  EXPECT_EQ(got[1].rfind("Replayed the stored HTP rounds of heights 1 to 12 in ", 0), 0u) << got[1];

  // Resumed from the kept tip, the next replay reads one round: not a long one.
  c.append_three_lane(1);
  State t;
  ASSERT_TRUE(detail::load_parent(c.db, c.top(), t));
  EXPECT_EQ(t.next_height, 16u);
  EXPECT_EQ(lines(), std::vector<std::string>{});
}
