// The fork table over an in-memory chain store: schedules, votes, the versions
// it records per block, and its rebuilds after restarts, reorganisations and pops.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/memory_chain_store.h"
#include "logging/log_fixture.h"

using namespace cryptonote;
using zeld_test::memory_chain_store;

namespace {

block make_block(uint8_t major, uint8_t minor) {
  block b;
  b.major_version = major;
  b.minor_version = minor;
  return b;
}

void add_schedule(HardFork& hf, const fork_entry* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_TRUE(hf.add_fork(table[i].version, table[i].height, table[i].threshold, table[i].time));
}

// The main-network configuration the chain manager builds.
std::unique_ptr<HardFork> main_fork_table(memory_chain_store& store) {
  auto hf = std::make_unique<HardFork>(store);
  add_schedule(*hf, mainnet_hard_forks, num_mainnet_hard_forks);
  hf->init();
  store.set_hard_fork(hf.get());
  return hf;
}

// Appends blocks carrying the version in force, each voting for it.
void extend_voting_current(memory_chain_store& store, HardFork& hf, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t v = hf.get_current_version();
    ASSERT_TRUE(store.append(make_block(v, v))) << "at height " << store.height();
  }
}

struct voting_report {
  bool enabled;
  uint32_t window, votes, threshold;
  uint64_t earliest;
  uint8_t voting;
  bool operator==(const voting_report& o) const {
    return enabled == o.enabled && window == o.window && votes == o.votes && threshold == o.threshold &&
           earliest == o.earliest && voting == o.voting;
  }
};

voting_report voting(const HardFork& hf, uint8_t version) {
  voting_report r{};
  r.enabled = hf.get_voting_info(version, r.window, r.votes, r.threshold, r.earliest, r.voting);
  return r;
}

}  // namespace

TEST(HardForkTable, AddForkRefusesEntriesThatDoNotRise) {
  memory_chain_store store;
  HardFork hf(store);
  const std::time_t t = 1000;
  EXPECT_FALSE(hf.add_fork(0, 0, 0, t));
  ASSERT_TRUE(hf.add_fork(1, 0, 0, t));
  struct {
    uint8_t version;
    uint64_t height;
    uint8_t threshold;
    std::time_t time;
    bool accepted;
  } const cases[] = {
      {1, 5, 0, t + 1, false},                              // same version
      {2, 0, 0, t + 1, false},                              // same height
      {2, 5, 0, t, false},                                  // same time
      {2, 5, 0, t + 1, true},   {3, 6, 101, t + 2, false},  // threshold above 100
      {3, 6, 100, t + 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hf.add_fork(c.version, c.height, c.threshold, c.time), c.accepted)
        << int(c.version) << "@" << c.height << " threshold " << int(c.threshold) << " time " << c.time;
  // The three-argument form takes the default threshold, which must still respect the ordering.
  EXPECT_FALSE(hf.add_fork(4, 6, t + 3));
  EXPECT_TRUE(hf.add_fork(4, 7, t + 3));
}

TEST(HardForkTable, ConstructorRefusesBadWindowAndThreshold) {
  memory_chain_store store;
  auto message = [&](uint64_t window, uint8_t threshold) -> std::string {
    try {
      HardFork hf(store, 1, 0, 1, 1, window, threshold);
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(message(0, 80), "window_size needs to be strictly positive");
  EXPECT_EQ(message(10, 101), "default_threshold_percent needs to be between 0 and 100");
  EXPECT_EQ(message(10, 100), "accepted");
}

TEST(HardForkTable, MainScheduleDecidesVersionsByHeight) {
  memory_chain_store store;
  auto hf = main_fork_table(store);

  // Genesis: version 1, and a minor version of 0 is a vote for 1.
  EXPECT_FALSE(hf->check(make_block(16, 16)));
  EXPECT_TRUE(hf->check(make_block(1, 0)));
  ASSERT_TRUE(store.append(make_block(1, 0)));

  EXPECT_EQ(hf->get_current_version(), 16);
  EXPECT_FALSE(hf->check(make_block(1, 1)));
  EXPECT_FALSE(store.append(make_block(1, 1)));
  EXPECT_EQ(store.height(), 1u);
  // The right major version with a lower vote is refused as well.
  EXPECT_FALSE(hf->check(make_block(16, 15)));
  EXPECT_FALSE(hf->add(make_block(16, 0), 1));
  EXPECT_EQ(store.versions.count(1), 0u);

  extend_voting_current(store, *hf, 9998);  // heights 1 to 9998
  EXPECT_EQ(hf->get_current_version(), 16);
  EXPECT_FALSE(hf->check(make_block(17, 17)));
  ASSERT_TRUE(store.append(make_block(16, 16)));  // 9999 makes the next fork current
  EXPECT_EQ(hf->get_current_version(), 17);
  EXPECT_FALSE(hf->check(make_block(16, 16)));
  ASSERT_TRUE(store.append(make_block(17, 17)));

  EXPECT_EQ(store.versions.at(0), 1);
  EXPECT_EQ(store.versions.at(1), 16);
  EXPECT_EQ(store.versions.at(9999), 16);
  EXPECT_EQ(store.versions.at(10000), 17);

  // Queries by height: stored below the chain height, current at it, 255 above.
  EXPECT_EQ(hf->get(0), 1);
  EXPECT_EQ(hf->get(9999), 16);
  EXPECT_EQ(hf->get(10001), 17);
  EXPECT_EQ(hf->get(10002), 255);

  // Alternative blocks are checked against the fork that heights and votes select.
  EXPECT_TRUE(hf->check_for_height(make_block(16, 16), 5000));
  EXPECT_FALSE(hf->check_for_height(make_block(17, 17), 5000));
  EXPECT_TRUE(hf->check_for_height(make_block(17, 17), 10000));
}

TEST(HardForkTable, ScheduleQueries) {
  memory_chain_store store;
  auto hf = main_fork_table(store);
  struct {
    uint64_t height;
    uint8_t ideal;
  } const ideal[] = {{0, 1}, {1, 16}, {9999, 16}, {10000, 17}, {std::numeric_limits<uint64_t>::max(), 17}};
  for (const auto& c : ideal) EXPECT_EQ(hf->get_ideal_version(c.height), c.ideal) << c.height;
  EXPECT_EQ(hf->get_ideal_version(), 17);

  EXPECT_EQ(hf->get_earliest_ideal_height_for_version(1), 0u);
  EXPECT_EQ(hf->get_earliest_ideal_height_for_version(16), 1u);
  EXPECT_EQ(hf->get_earliest_ideal_height_for_version(17), 10000u);
  EXPECT_EQ(hf->get_earliest_ideal_height_for_version(18), std::numeric_limits<uint64_t>::max());

  // Next version: the fork after the last one the chain height has reached.
  EXPECT_EQ(hf->get_next_version(), 16);  // empty chain: height 0 reached
  extend_voting_current(store, *hf, 2);
  EXPECT_EQ(hf->get_next_version(), 17);
  extend_voting_current(store, *hf, 9998);
  EXPECT_EQ(hf->get_next_version(), 17);  // the last fork names itself

  // Without forks only the base version is known.
  memory_chain_store empty_store;
  HardFork bare(empty_store, 7);
  EXPECT_EQ(bare.get_ideal_version(100), 7);
  EXPECT_EQ(bare.get_earliest_ideal_height_for_version(1), std::numeric_limits<uint64_t>::max());
  bare.init();
  EXPECT_EQ(bare.get_current_version(), 7);
  EXPECT_TRUE(bare.check(make_block(7, 7)));
}

TEST(HardForkTable, StateFollowsTheLastForkTime) {
  memory_chain_store store;
  auto hf = main_fork_table(store);
  const std::time_t last = 1794931200;
  struct {
    std::time_t now;
    HardFork::fork_state state;
  } const cases[] = {
      {0, HardFork::ready},
      {last + 15778800 - 1, HardFork::ready},
      {1810710000, HardFork::update_needed},
      {last + 31557600 - 1, HardFork::update_needed},
      {1826488800, HardFork::likely_forked},
  };
  for (const auto& c : cases) EXPECT_EQ(hf->get_state(c.now), c.state) << c.now;

  HardFork single(store);
  ASSERT_TRUE(single.add_fork(1, 0, 0, 0));
  EXPECT_EQ(single.get_state(std::numeric_limits<int64_t>::max() / 2), HardFork::ready);
}

TEST(HardForkTable, VotesAreCappedAndTheWindowStaysBounded) {
  memory_chain_store store;
  HardFork hf(store);  // default window 10080 and threshold 80
  ASSERT_TRUE(hf.add_fork(1, 0, 1));
  hf.init();
  store.set_hard_fork(&hf);

  ASSERT_TRUE(store.append(make_block(1, 200)));  // a vote beyond the table counts for its last version
  EXPECT_EQ(voting(hf, 1).votes, 1u);
  EXPECT_EQ(voting(hf, 2).votes, 0u);
  EXPECT_FALSE(voting(hf, 2).enabled);

  for (uint64_t i = 1; i < 10080 + 5; ++i) ASSERT_TRUE(store.append(make_block(1, 1)));
  const voting_report r = voting(hf, 1);
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.window, 10080u);
  EXPECT_EQ(r.votes, 10080u);
  EXPECT_EQ(r.threshold, 8064u);
  EXPECT_EQ(r.earliest, 0u);
  EXPECT_EQ(r.voting, 1);

  memory_chain_store store0;
  auto main = main_fork_table(store0);
  extend_voting_current(store0, *main, 100);
  EXPECT_EQ(voting(*main, 16).threshold, 0u);
}

// Thresholds above 0: a fork waits for enough votes in the window, not just for its height.
TEST(HardForkTable, ForkActivatesOnceEnoughVotesAreInTheWindow) {
  memory_chain_store store;
  HardFork hf(store, 1, 0, 1000, 500, 10, 80);
  ASSERT_TRUE(hf.add_fork(1, 0, 0, 1));
  ASSERT_TRUE(hf.add_fork(2, 10, 50, 2));  // needs 5 of the 10 window votes
  hf.init();
  store.set_hard_fork(&hf);

  for (int i = 0; i < 20; ++i) ASSERT_TRUE(store.append(make_block(1, 1)));
  EXPECT_EQ(hf.get_current_version(), 1);  // height reached, votes missing
  EXPECT_FALSE(hf.check_for_height(make_block(2, 2), 20));

  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.append(make_block(1, 2)));
  EXPECT_EQ(hf.get_current_version(), 1);
  EXPECT_EQ(voting(hf, 2).votes, 4u);
  EXPECT_EQ(voting(hf, 2).threshold, 0u);  // the fork in force asks for no votes
  ASSERT_TRUE(store.append(make_block(1, 2)));
  EXPECT_EQ(hf.get_current_version(), 2);
  EXPECT_EQ(store.versions.at(24), 1);
  ASSERT_TRUE(store.append(make_block(2, 2)));
  EXPECT_EQ(store.versions.at(25), 2);

  // A restart rebuilds the same state from the stored chain.
  HardFork restarted(store, 1, 0, 1000, 500, 10, 80);
  ASSERT_TRUE(restarted.add_fork(1, 0, 0, 1));
  ASSERT_TRUE(restarted.add_fork(2, 10, 50, 2));
  restarted.init();
  EXPECT_EQ(restarted.get_current_version(), 2);
  EXPECT_EQ(voting(restarted, 2), voting(hf, 2));
  EXPECT_EQ(voting(restarted, 2).window, 10u);
  EXPECT_FALSE(store.in_rtxn);
}

// Required votes are rounded up: 60 % of a window of 8 is 5 votes, not 4.
TEST(HardForkTable, VoteThresholdsRoundUp) {
  memory_chain_store store;
  HardFork hf(store, 1, 0, 1000, 500, 8, 80);
  ASSERT_TRUE(hf.add_fork(1, 0, 60, 1));
  ASSERT_TRUE(hf.add_fork(2, 1, 60, 2));
  hf.init();
  store.set_hard_fork(&hf);

  for (int i = 0; i < 4; ++i) ASSERT_TRUE(store.append(make_block(1, 2)));
  EXPECT_EQ(hf.get_current_version(), 1) << "4 of 8 votes are below 60 %";
  EXPECT_EQ(voting(hf, 2).threshold, 3u);  // 60 % of 4 is 2.4
  ASSERT_TRUE(store.append(make_block(1, 2)));
  EXPECT_EQ(hf.get_current_version(), 2);
  ASSERT_TRUE(store.append(make_block(2, 2)));
  EXPECT_EQ(voting(hf, 2).threshold, 4u);  // 60 % of 6 is 3.6
}

// A pop drops the newest vote and puts the version stored for the popped
// height back as the oldest one, so the window keeps its length.
TEST(HardForkTable, PopPutsTheStoredVersionBackAsTheOldestVote) {
  memory_chain_store store;
  HardFork hf(store, 1, 0, 1000, 500, 4, 80);
  ASSERT_TRUE(hf.add_fork(1, 0, 0, 1));
  ASSERT_TRUE(hf.add_fork(2, 1, 0, 2));
  ASSERT_TRUE(hf.add_fork(3, 100, 0, 3));
  hf.init();
  store.set_hard_fork(&hf);

  ASSERT_TRUE(store.append(make_block(1, 1)));
  for (const uint8_t vote : {3, 2, 3, 3}) ASSERT_TRUE(store.append(make_block(2, vote)));  // heights 1 to 4
  EXPECT_EQ(voting(hf, 3).votes, 3u);                                                      // window: 3 2 3 3

  store.pop();
  hf.on_block_popped(1);  // window: 2 3 2 3
  EXPECT_EQ(hf.get_current_version(), 2);
  EXPECT_EQ(voting(hf, 2).window, 4u);
  EXPECT_EQ(voting(hf, 3).votes, 2u);
  EXPECT_EQ(voting(hf, 2).votes, 4u);

  ASSERT_TRUE(store.append(make_block(2, 2)));  // the re-inserted oldest entry goes first: 3 2 3 2
  EXPECT_EQ(voting(hf, 3).votes, 2u);
  EXPECT_EQ(voting(hf, 2).window, 4u);
}

class HardForkLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
};

TEST_F(HardForkLog, PoppedBlocksMoveTheCurrentForkBack) {
  memory_chain_store store;
  auto hf = main_fork_table(store);
  capture->take();
  try {
    hf->on_block_popped(0);
    ADD_FAILURE() << "popping 0 blocks was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "nblocks must be greater than 0");
  }
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, el::Level::Error);
  EXPECT_EQ(records[0].logger, "hardfork");
  EXPECT_EQ(records[0].message, "nblocks must be greater than 0");

  extend_voting_current(store, *hf, 10001);  // heights 0 to 10000
  const voting_report before = voting(*hf, 16);
  store.pop();
  hf->on_block_popped(1);
  EXPECT_EQ(hf->get_current_version(), 17);  // the next block, at 10000, must still carry 17
  EXPECT_EQ(voting(*hf, 16).window, before.window);
  store.pop();
  hf->on_block_popped(1);
  EXPECT_EQ(hf->get_current_version(), 16);
  EXPECT_TRUE(hf->check(make_block(16, 16)));
  ASSERT_TRUE(store.append(make_block(16, 16)));
  EXPECT_EQ(hf->get_current_version(), 17);
}

TEST(HardForkTable, ReorganisationRecordsWhatACleanAppendRecords) {
  auto make_fork_table = [](memory_chain_store& store) {
    auto hf = std::make_unique<HardFork>(store, 1, 0, 1000, 500, 8, 80);
    EXPECT_TRUE(hf->add_fork(1, 0, 0, 1));
    EXPECT_TRUE(hf->add_fork(2, 4, 0, 2));
    EXPECT_TRUE(hf->add_fork(3, 30, 60, 3));  // needs 5 of 8 votes
    hf->init();
    store.set_hard_fork(hf.get());
    return hf;
  };
  // The branch that wins: blocks vote for 3 from height 20 on.
  auto winning_vote = [](uint64_t h) -> uint8_t { return h >= 20 ? 3 : 2; };

  memory_chain_store clean;
  auto clean_hf = make_fork_table(clean);
  ASSERT_TRUE(clean.append(make_block(1, 1)));
  for (uint64_t h = 1; h < 40; ++h) {
    const uint8_t v = clean_hf->get_current_version();
    ASSERT_TRUE(clean.append(make_block(v, winning_vote(h)))) << h;
  }
  ASSERT_EQ(clean_hf->get_current_version(), 3);

  // The other node first followed a branch whose blocks never voted for 3.
  memory_chain_store store;
  auto hf = make_fork_table(store);
  ASSERT_TRUE(store.append(make_block(1, 1)));
  extend_voting_current(store, *hf, 39);
  ASSERT_EQ(hf->get_current_version(), 2);

  // The switch: the old blocks above 15 go, the winning ones are written without
  // the fork table, as a chain switch leaves them before the rebuild.
  const uint64_t split = 15;
  while (store.height() > split + 1) {
    store.pop();
    hf->on_block_popped(1);
  }
  for (uint64_t h = split + 1; h < 40; ++h) {
    store.blocks.push_back(clean.blocks[h]);
    store.versions.erase(h);
  }
  ASSERT_TRUE(hf->reorganize_from_chain_height(split + 1));

  EXPECT_EQ(store.versions, clean.versions);
  EXPECT_EQ(hf->get_current_version(), clean_hf->get_current_version());
  EXPECT_EQ(voting(*hf, 3), voting(*clean_hf, 3));
  EXPECT_FALSE(store.in_batch);
  EXPECT_EQ(store.batches_started, 1);
  EXPECT_EQ(store.batches_aborted, 0);

  // From below the fork in force: the rebuild steps back to the fork of that
  // height before it re-adds the blocks above it. Inside a batch the caller
  // opened, it leaves the batch to the caller.
  for (uint64_t h = 25; h < 40; ++h) store.versions.erase(h);
  ASSERT_TRUE(store.batch_start(0, 0));
  ASSERT_TRUE(hf->reorganize_from_chain_height(25));
  EXPECT_TRUE(store.in_batch);
  store.batch_stop();
  EXPECT_EQ(store.versions, clean.versions);

  // From the top block: the window holds just the last blocks, as after appending them.
  ASSERT_TRUE(hf->reorganize_from_chain_height(store.height()));
  EXPECT_EQ(voting(*hf, 3), voting(*clean_hf, 3));
  EXPECT_EQ(voting(*hf, 3).window, 8u);

  EXPECT_FALSE(hf->reorganize_from_chain_height(0));
  EXPECT_FALSE(hf->rescan_from_chain_height(0));
  EXPECT_FALSE(hf->reorganize_from_block_height(store.height()));
  EXPECT_FALSE(hf->rescan_from_block_height(store.height()));
  EXPECT_EQ(hf->get_current_version(), 3);
}

TEST(HardForkTable, StoreErrorsPropagateAndLeaveNoTransactionOpen) {
  memory_chain_store store;
  auto hf = main_fork_table(store);
  extend_voting_current(store, *hf, 50);

  store.fail_block_read = 45;
  EXPECT_THROW(hf->reorganize_from_chain_height(40), DB_ERROR);
  EXPECT_FALSE(store.in_batch);
  EXPECT_EQ(store.batches_aborted, 1);
  EXPECT_THROW(hf->init(), DB_ERROR);
  EXPECT_FALSE(store.in_rtxn);

  // The lock was released on the way out: another thread gets through.
  auto other = std::async(std::launch::async, [&] { return hf->get_ideal_version(); });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(other.get(), 17);

  // Once the store reads again, a new start recovers the state.
  store.fail_block_read.reset();
  hf->init();
  EXPECT_EQ(hf->get_current_version(), 16);

  store.versions.erase(10);
  EXPECT_THROW(hf->get(10), DB_ERROR);
}
