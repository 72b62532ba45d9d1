// Block timestamp checks against the median and the local clock, the
// timestamps an alternative chain borrows, and the adjusted network time.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

std::uint64_t now() { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::uint64_t even_median(std::vector<std::uint64_t> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

class Timestamps : public chain_rules_fixture {
 protected:
  // n blocks, shuffled so that sorting matters, with an odd gap between the
  // two middle values of any 60 so that the median is a floor.
  void grow_shuffled(std::uint64_t n) {
    std::vector<block_spec> specs;
    for (std::uint64_t i = 0; i < n; ++i) specs.push_back({1700000000 + 7 * m.number(100000) + (i % 2), i + 1});
    append_all(specs);
  }
  block at(std::uint64_t timestamp) {
    block b;
    b.major_version = 16;
    b.timestamp = timestamp;
    b.miner_tx = m.miner_tx(store->height(), 2);
    return b;
  }
  std::string id_of(const block& b) {
    std::ostringstream s;
    s << get_block_hash(b);
    return s.str();
  }
};

TEST_F(Timestamps, MainChainFormChecksTheMedianOfTheLast60) {
  start();
  // 20 older blocks far above, then 60 out of order whose middle pair has an
  // odd sum, so the median is a floor.
  std::vector<block_spec> specs;
  for (std::uint64_t h = 0; h < 20; ++h) specs.push_back({1800000000 + h, h + 1});
  for (std::uint64_t k = 0; k < 60; ++k) {
    const std::uint64_t rank = k * 37 % 60;
    specs.push_back({1700000000 + 2 * rank + (rank >= 30 ? 1 : 0), 21 + k});
  }
  append_all(specs);
  const std::uint64_t median = 1700000000 + 59;  // floor of (58 + 61) / 2
  ASSERT_EQ(even_median({timestamps.end() - 60, timestamps.end()}), median);

  std::uint64_t out = 0;
  EXPECT_TRUE(chain->check_block_timestamp(at(median), out));
  EXPECT_EQ(out, median);

  out = 0;
  const block low = at(median - 1);
  EXPECT_FALSE(chain->check_block_timestamp(low, out));
  EXPECT_EQ(out, median);
  EXPECT_EQ(logged(el::Level::Error, "verify"),
            std::vector<std::string>{"Timestamp of block with id: " + id_of(low) + ", " + std::to_string(median - 1) +
                                     ", less than median of last 60 blocks, " + std::to_string(median)});
}

TEST_F(Timestamps, ShortChainOnlyChecksTheFutureLimit) {
  start();
  grow_shuffled(59);
  std::uint64_t out = 42;
  EXPECT_TRUE(chain->check_block_timestamp(at(1), out));
  EXPECT_EQ(out, 42u);

  // The limit moves with the clock: retry when a second ticks over mid-check.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint64_t before = now();
    const bool at_limit = chain->check_block_timestamp(at(before + 7200), out);
    const block over = at(before + 7201);
    const bool past_limit = chain->check_block_timestamp(over, out);
    if (now() != before) continue;
    EXPECT_TRUE(at_limit);
    EXPECT_FALSE(past_limit);
    EXPECT_EQ(logged(el::Level::Error, "verify"),
              std::vector<std::string>{"Timestamp of block with id: " + id_of(over) + ", " +
                                       std::to_string(before + 7201) + ", bigger than local time + 2 hours"});
    EXPECT_EQ(out, 42u);
    return;
  }
  FAIL() << "the clock kept ticking";
}

TEST_F(Timestamps, FutureLimitComesBeforeTheMedian) {
  start();
  grow_shuffled(80);
  std::uint64_t out = 42;
  EXPECT_FALSE(chain->check_block_timestamp(at(now() + 100000), out));
  EXPECT_EQ(out, 42u);
}

TEST_F(Timestamps, VectorFormSortsInPlace) {
  start();
  std::vector<std::uint64_t> v{50, 10, 40, 20, 30};
  std::uint64_t out = 0;
  EXPECT_TRUE(chain->check_block_timestamp(v, at(30), out));
  EXPECT_EQ(out, 30u);
  EXPECT_EQ(v, (std::vector<std::uint64_t>{10, 20, 30, 40, 50}));
  EXPECT_FALSE(chain->check_block_timestamp(v, at(29), out));
}

TEST_F(Timestamps, CompletingAnAlternativeChainsTimestamps) {
  start();
  grow_shuffled(100);
  struct row {
    std::size_t given;
    std::uint64_t fork_height;
    std::vector<std::uint64_t> heights;  // appended, in order
  };
  std::vector<std::uint64_t> ten_to_one;
  for (std::uint64_t h = 10; h >= 1; --h) ten_to_one.push_back(h);
  std::vector<std::uint64_t> ninety_down;
  for (std::uint64_t h = 90; h > 40; --h) ninety_down.push_back(h);
  const std::vector<row> rows = {
      {59, 80, {80}}, {0, 10, ten_to_one}, {10, 90, ninety_down}, {60, 80, {}}, {75, 99, {}}, {0, 0, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.given) + " given, fork at " + std::to_string(r.fork_height));
    std::vector<std::uint64_t> v(r.given, 7);
    std::vector<std::uint64_t> expected = v;
    for (std::uint64_t h : r.heights) expected.push_back(timestamps[h]);
    EXPECT_TRUE(chain->complete_timestamps_vector(r.fork_height, v));
    EXPECT_EQ(v, expected);
  }

  std::vector<std::uint64_t> v(3, 7);
  EXPECT_FALSE(chain->complete_timestamps_vector(100, v));
  EXPECT_EQ(v.size(), 3u);
  EXPECT_EQ(logged(el::Level::Error, "blockchain"),
            std::vector<std::string>{"internal error: passed start_height not <  m_db->height() -- 100 >= 100"});
}

TEST_F(Timestamps, AdjustedTimeIsBoundedByTheMedianAndTheLastBlock) {
  start();
  // 60 blocks a minute apart, then a last block that can move either way.
  std::vector<block_spec> specs;
  for (std::uint64_t h = 0; h < 59; ++h) specs.push_back({1700000000 + 60 * h, h + 1});
  append_all(specs);

  const std::uint64_t before = now();
  const std::uint64_t wall = chain->get_adjusted_time(59);
  EXPECT_GE(wall, before);
  EXPECT_LE(wall, now());

  // The median of blocks 0..59 is the mean of blocks 29 and 30's stamps.
  const std::uint64_t median = 1700000000 + 60 * 29 + 30;
  struct row {
    std::uint64_t last;
    std::uint64_t expected;
  };
  ASSERT_EQ(median + 1830, 1700000000 + 60 * 59 + 60);
  for (const row& r : {row{1700000000 + 60 * 59 - 1, 1700000000 + 60 * 59 + 59},  // last + 60 one below
                       row{1700000000 + 60 * 59 + 1, median + 1830},              // one above
                       row{1700000000 + 60 * 40, 1700000000 + 60 * 40 + 60},      // far below the median
                       row{1800000000, median + 1830}}) {                         // far above it
    append({r.last, 60});
    EXPECT_EQ(chain->get_adjusted_time(60), r.expected) << r.last;
    pop();
  }
  EXPECT_THROW(chain->get_adjusted_time(61), BLOCK_DNE);
}

// The window is read in one snapshot: a pop of the top two after its first
// read leaves the time of the chain that read saw, not a missing block.
TEST_F(Timestamps, TheAdjustedTimesWindowIsReadInOneSnapshot) {
  start();
  grow_shuffled(62);
  const std::uint64_t height = store->height();
  const std::uint64_t expected = chain->get_adjusted_time(height);
  store->after_timestamp_read = [&] {
    store->pop_block();
    store->pop_block();
  };
  EXPECT_EQ(chain->get_adjusted_time(height), expected);
  EXPECT_EQ(store->height(), height - 2);
}

TEST_F(Timestamps, LastBlockTimestampsNewestFirst) {
  start();
  EXPECT_TRUE(chain->get_last_block_timestamps(150).empty());
  grow_shuffled(100);
  const std::vector<std::uint64_t> all = chain->get_last_block_timestamps(150);
  EXPECT_EQ(all, std::vector<std::uint64_t>(timestamps.rbegin(), timestamps.rend()));
  EXPECT_EQ(chain->get_last_block_timestamps(3),
            (std::vector<std::uint64_t>{timestamps[99], timestamps[98], timestamps[97]}));
}

}  // namespace
