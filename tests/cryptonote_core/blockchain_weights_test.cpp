// Block weight limits by fork version, long-term weights of new blocks, the
// cached long-term median and the known-weights lookup.

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Each test builds a chain of synthetic blocks with chosen weights and long-term weights, then
// compares what the chain computes from them with figures worked out by hand or by a plain median.
// The usual path is start_at to fix the fork, blocks to append, update to recompute the limit, and
// then median and limit to read the result, which stay stale until update has run. The cache tests
// also count the store's reads, because a right value alone would not show where it came from.
std::uint64_t median_of(std::vector<std::uint64_t> v) { return tesso::misc_utils::median(v); }

class Weights : public chain_rules_fixture {
 protected:
  // A chain on which fork `version` is in force from height 1.
  void start_at(std::uint8_t version) {
    // Version 1 is already in force from height 0, so it gets a single entry instead of a second
    // one for the same version.
    if (version > 1)
      start(MAINNET, {{1, 0}, {version, 1}});
    else
      start(MAINNET, {{1, 0}});
  }
  void blocks(const std::vector<std::uint64_t>& weights, const std::vector<std::uint64_t>& long_term) {
    std::vector<block_spec> specs;
    // The height is read before anything is appended, so i has to be added: on a chain of 30
    // blocks the first spec gets 30 minutes past the base time and 31 as its second field.
    // long_term is indexed alongside weights and must be at least as long.
    for (std::size_t i = 0; i < weights.size(); ++i)
      specs.push_back({1700000000 + 60 * (store->height() + i), store->height() + i + 1, weights[i], long_term[i]});
    append_all(specs);
  }
  void blocks(std::size_t n, std::uint64_t weight, std::uint64_t long_term) {
    blocks(std::vector<std::uint64_t>(n, weight), std::vector<std::uint64_t>(n, long_term));
  }
  // The limit update writes the largest limit seen, so it runs in a write transaction.
  std::uint64_t update() {
    // Handed to the chain as an out parameter and returned, so a caller can check the long-term
    // effective median along with the limit.
    std::uint64_t long_term = 0;
    store->block_wtxn_start();
    const cryptonote::Blockchain::guard chain_guard(*chain);
    EXPECT_TRUE(chain->update_next_cumulative_weight_limit(&long_term));
    store->block_wtxn_stop();
    return long_term;
  }
  std::uint64_t median() const { return chain->get_current_cumulative_block_weight_median(); }
  std::uint64_t limit() const { return chain->get_current_cumulative_block_weight_limit(); }
};

TEST_F(Weights, BeforeVersion10TheMedianOfTheLast100RaisedToTheFullRewardZone) {
  struct row {
    std::uint8_t version;
    std::uint64_t zone;
  };
  for (const row& r : {row{1, 20000}, row{4, 60000}, row{9, 300000}}) {
    SCOPED_TRACE("version " + std::to_string(r.version));
    start_at(r.version);
    // A short light chain: the zone.
    blocks(30, 1000, 1000);
    // A marker that no median here could produce. If update returns it, the code before version 10
    // neither recomputed nor reset the long-term state.
    blockchain_test_access::long_term_effective_median(*chain) = 777;
    EXPECT_EQ(update(), 777u) << "the long-term state is left alone";
    EXPECT_EQ(median(), r.zone);
    EXPECT_EQ(limit(), 2 * r.zone);

    // 50 heavy blocks out of reach, then 100 of which the median counts.
    blocks(50, 5000000, 1000);
    std::vector<std::uint64_t> recent;
    // 37 and 100 share no factor, so k * 37 % 100 takes each value from 0 to 99 once: the weights
    // are 400000 to 499000, out of order, with 449000 and 450000 in the middle. A window of 101
    // blocks would take in a 5000000 one and shift that middle.
    for (std::uint64_t k = 0; k < 100; ++k) recent.push_back(400000 + 1000 * (k * 37 % 100));
    blocks(recent, std::vector<std::uint64_t>(100, 1000));
    EXPECT_EQ(update(), 777u);
    EXPECT_EQ(median(), median_of(recent));
    EXPECT_EQ(limit(), 2 * median_of(recent));
    EXPECT_EQ(store->get_max_block_size(), 2 * median_of(recent));
  }
}

TEST_F(Weights, FromVersion10TheLongTermMedianDampsTheShortTermOne) {
  struct row {
    std::uint8_t version;
    std::uint64_t weight;
    std::uint64_t long_term;
    std::uint64_t effective;  // long-term effective median
    std::uint64_t median;
  };
  // The long-term effective median is the long-term median raised to at least 300000, and the
  // short-term one is capped at 50 times that: 20000000 becomes 50 * 300000 = 15000000, while with
  // 400000 the cap is exactly 20000000. The two rows with weight 100000 differ in the floor, which
  // is 300000 in version 14 and the long-term effective median, 400000, in version 15.
  const row rows[] = {
      {10, 1000, 1000, 300000, 300000},       {16, 1000, 1000, 300000, 300000},
      {14, 1000000, 1000, 300000, 1000000},   {16, 1000000, 1000, 300000, 1000000},
      {14, 100000, 400000, 400000, 300000},   {15, 100000, 400000, 400000, 400000},
      {16, 20000000, 1000, 300000, 15000000}, {14, 20000000, 400000, 400000, 20000000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("version " + std::to_string(r.version) + " weight " + std::to_string(r.weight) + " long-term " +
                 std::to_string(r.long_term));
    start_at(r.version);
    blocks(120, r.weight, r.long_term);
    EXPECT_EQ(update(), r.effective);
    EXPECT_EQ(median(), r.median);
    EXPECT_EQ(limit(), 2 * r.median);
    EXPECT_EQ(store->get_max_block_size(), 2 * r.median);
  }
}

TEST_F(Weights, LongTermMedianCoversOnlyTheLongTermWindow) {
  start_at(16);
  blockchain_test_access::set_long_term_window(*chain, 5);
  // The last five long-term weights have 420000 in the middle, while the whole chain would give
  // 900000. The block weights of 1000 are far lower, so the final median is the long-term one too.
  blocks(std::vector<std::uint64_t>(20, 1000),
         {900000, 900000, 900000, 900000, 900000, 900000, 900000, 900000, 900000, 900000,
          900000, 900000, 900000, 900000, 900000, 400000, 410000, 420000, 430000, 440000});
  EXPECT_EQ(update(), 420000u);
  EXPECT_EQ(median(), 420000u);
}

TEST_F(Weights, LongTermWeightOfANewBlockIsClampedAroundTheLongTermMedian) {
  struct row {
    std::uint8_t version;
    std::uint64_t chain_long_term;  // of every stored block
    std::uint64_t weight;
    std::uint64_t expected;
  };
  // Version 9 returns the weight unchanged. From version 10 the ceiling is 1.4 times the effective
  // median (300000 gives 420000), and version 15 makes it 1.7 times (510000) and adds a floor of
  // 10/17 (176470, rounded down). With a median of 1000000, version 16 keeps weights between
  // 588235 and 1700000.
  const row rows[] = {
      {9, 1000, 1000000, 1000000},     {9, 1000, 100000, 100000},   {10, 1000, 1000000, 420000},
      {14, 1000, 1000000, 420000},     {14, 1000, 100000, 100000},  {15, 1000, 1000000, 510000},
      {15, 1000, 100000, 176470},      {16, 1000, 1000000, 510000}, {16, 1000, 100000, 176470},
      {16, 1000000, 3000000, 1700000}, {16, 1000000, 1, 588235},    {14, 1000000, 3000000, 1400000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("version " + std::to_string(r.version) + " weight " + std::to_string(r.weight));
    start_at(r.version);
    blocks(20, 1000, r.chain_long_term);
    EXPECT_EQ(chain->get_next_long_term_block_weight(r.weight), r.expected);
  }
}

TEST_F(Weights, LongTermMedianIsReadTwiceThenServedFromTheCache) {
  start_at(16);
  blocks(1, 1000, 5000);
  // The first call leaves no tip (the cache size did not match), the second
  // rebuilds again and records it, the third is the cache.
  for (std::uint64_t reads : {1, 1, 0}) {
    // Counts are cleared on each pass, so that each expected number covers one call only.
    store->reset_counts();
    EXPECT_EQ(chain->get_long_term_block_weight_median(0, 1), 5000u);
    EXPECT_EQ(store->long_term_window_reads, reads);
  }
  // The same window one block up, but the cache is not full: inserting would
  // not drop block 0, so the window is read afresh.
  blocks(1, 1000, 7000);
  store->reset_counts();
  EXPECT_EQ(chain->get_long_term_block_weight_median(1, 1), 7000u);
  EXPECT_EQ(store->long_term_window_reads, 1u);
}

TEST_F(Weights, SteadyStateCostsOneReadPerBlock) {
  start_at(16);
  blockchain_test_access::set_long_term_window(*chain, 5);
  std::vector<std::uint64_t> long_terms;
  // Multiplying by 7 modulo 10 shuffles ten distinct values. The last five are 350000, 320000,
  // 390000, 360000 and 330000, so the first window has a median of 350000.
  for (int i = 0; i < 10; ++i) long_terms.push_back(300000 + 10000 * static_cast<std::uint64_t>(i * 7 % 10));
  blocks(std::vector<std::uint64_t>(10, 1000), long_terms);
  update();

  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store->reset_counts();
    // As the block path does: the new block's long-term weight, store it, update the limit.
    const std::uint64_t weight = 300000 + 50000 * static_cast<std::uint64_t>(round);
    const std::uint64_t long_term = chain->get_next_long_term_block_weight(weight);
    blocks({weight}, {long_term});
    update();
    long_terms.push_back(long_term);
    const std::vector<std::uint64_t> last5(long_terms.end() - 5, long_terms.end());
    // The expected value is recomputed from the test's own list, independently of the cache, with
    // the same 300000 minimum.
    EXPECT_EQ(blockchain_test_access::long_term_effective_median(*chain),
              std::max<std::uint64_t>(300000, median_of(last5)));
    // After one more rebuild in the first round, one read of one block per block.
    if (round > 0) {
      // The window moves up by one block, so the cache needs only the single weight that enters
      // it, not a fresh read of all five.
      EXPECT_EQ(store->long_term_window_reads, 0u);
      EXPECT_EQ(store->long_term_single_reads, 1u);
    }
  }
}

TEST_F(Weights, ReorganisedTipIsNeverServedFromTheCache) {
  start_at(16);
  blockchain_test_access::set_long_term_window(*chain, 3);
  blocks(10, 1000, 400000);
  EXPECT_EQ(chain->get_long_term_block_weight_median(7, 3), 400000u);
  EXPECT_EQ(chain->get_long_term_block_weight_median(7, 3), 400000u);  // tip recorded
  // Blocks 8 and 9 replaced, then one more: the window one block up now
  // holds only new blocks, though its height moved by exactly one.
  pop();
  pop();
  // Sliding the old window by one would keep two stale 400000 entries beside one 900000 and answer
  // 400000. A move of one in height is therefore not enough; the block below must also be the one
  // the cache was built on.
  blocks(3, 1000, 900000);
  EXPECT_EQ(chain->get_long_term_block_weight_median(8, 3), 900000u);
}

TEST_F(Weights, ZeroCountThrowsWithTheChainLockReleased) {
  start_at(16);
  blocks(3, 1000, 1000);
  try {
    chain->get_long_term_block_weight_median(0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "count == 0");
  }
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{"count == 0"});
  // The attempt is made on another thread, since a try_lock on a thread that still held the lock
  // would prove nothing. A lock left held by the exception would make this false.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                resize_held_mutex& lock = blockchain_test_access::chain_lock(*chain);
                const bool free = lock.try_lock();
                if (free) lock.unlock();
                return free;
              }).get());
}

TEST_F(Weights, LastBlockWeightsOldestFirst) {
  start_at(16);
  std::vector<std::uint64_t> v{1, 2, 3};
  // The vector is reused through the test, so the later calls also show that old contents are
  // replaced, not appended to.
  chain->get_last_n_blocks_weights(v, 100);
  EXPECT_EQ(v, (std::vector<std::uint64_t>{1, 2, 3})) << "an empty chain leaves the vector alone";

  std::vector<std::uint64_t> weights;
  for (std::uint64_t i = 0; i < 30; ++i) weights.push_back(1000 + i);
  blocks(weights, weights);
  chain->get_last_n_blocks_weights(v, 100);
  EXPECT_EQ(v, weights);
  chain->get_last_n_blocks_weights(v, 2);
  EXPECT_EQ(v, (std::vector<std::uint64_t>{1028, 1029}));
  // Unlike an empty chain, a count of zero on a chain with blocks clears the vector.
  chain->get_last_n_blocks_weights(v, 0);
  EXPECT_TRUE(v.empty());
}

TEST_F(Weights, KnownWeightsForSynchronisation) {
  start_at(16);
  auto& known = blockchain_test_access::blocks_hash_check(*chain);
  // The index is the height, and a weight of 0 at height 7 stands for an unknown one.
  for (std::uint64_t h = 0; h < 10; ++h) known.emplace_back(crypto::hash{}, h == 7 ? 0 : 1000 + h);
  struct row {
    std::uint64_t height;
    std::uint64_t nblocks;
    bool expected;
  };
  // A range passes only if all its heights are in the table with a nonzero weight: 0 to 6 and 8 to
  // 9 do, 3 to 7 meets the zero, and 8 to 10 runs past the end. In the last row height plus count
  // wraps round to 1, which must not pass for a range inside the table.
  const row rows[] = {
      {0, 7, true}, {8, 2, true}, {3, 5, false}, {7, 1, false}, {8, 3, false}, {10, 1, false}, {~0ull, 2, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(chain->has_block_weights(r.height, r.nblocks), r.expected) << r.height << " + " << r.nblocks;
  // Discards what was captured so far, because the check below compares the complete list of
  // errors.
  capture->take();
  EXPECT_FALSE(chain->has_block_weights(0, 0));
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{"nblocks is 0"});
}

}  // namespace
