/*
 * Checks how a pruning seed packs its stripe and stripe count, how bad arguments are reported, and
 * which block heights a seed keeps or drops. The height tests use 8 stripes that take turns at
 * runs of 4096 blocks, so the pattern repeats every 32768 blocks. The last 5500 blocks of the
 * chain, the tip, are kept whatever the seed. Seeds 384 to 391 stand for stripes 1 to 8, and seed
 * 0 for an unpruned node.
 */
#include <gtest/gtest.h>

#include <array>

#include <stdexcept>

#include "common/pruning.h"
#include "logging/log_fixture.h"

namespace {

using namespace tools;

class Pruning : public LogFixture {};

TEST_F(Pruning, SeedsAndTheirFields) {
  // The low seven bits hold the stripe minus one and the bits above them log_stripes: 3 * 128 + 0
  // = 384, and 3 * 128 + 7 = 391.
  EXPECT_EQ(make_pruning_seed(1, 3), 384u);
  EXPECT_EQ(make_pruning_seed(8, 3), 391u);
  EXPECT_EQ(make_pruning_seed(1, 0), 0u);  // one stripe: the seed reads as unpruned
  EXPECT_EQ(make_pruning_seed(128, 7), 0x3ffu);
  for (std::uint32_t seed = 384; seed <= 391; ++seed) {
    EXPECT_EQ(get_seed_stripe(seed), seed - 383);
    EXPECT_EQ(get_seed_log_stripes(seed), 3u);
  }
  EXPECT_EQ(get_seed_stripe(0), 0u);
  EXPECT_EQ(get_seed_log_stripes(0), 0u);
}

TEST_F(Pruning, BadSeedArgumentsAreLoggedAndThrown) {
  el::Loggers::setCategories("default:ERROR", true);
  const struct {
    std::uint32_t stripe, log_stripes;
    // The same text must appear in the exception and in the log. With log_stripes 3 the stripe
    // runs from 1 to 8, so both 0 and 9 fail.
    const char* text;
  } cases[] = {{9, 3, "stripe out of range"}, {0, 3, "stripe out of range"}, {1, 8, "log_stripes out of range"}};
  for (const auto& c : cases) {
    try {
      make_pruning_seed(c.stripe, c.log_stripes);
      // Reached only if the call did not throw.
      ADD_FAILURE() << c.stripe << ", " << c.log_stripes;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].logger, "default");
    EXPECT_EQ(records[0].level, el::Level::Error);
    EXPECT_EQ(records[0].message, c.text);
  }
}

TEST_F(Pruning, KeptBlocksAndStripes) {
  EXPECT_TRUE(has_unpruned_block(0, 10000, 384));
  // Height 4096 opens stripe 2's run, and the tip of a 10000-block chain starts at 4500, so stripe
  // 1 drops it. With 9000 blocks the tip starts at 3500 and covers it.
  EXPECT_FALSE(has_unpruned_block(4096, 10000, 384));
  EXPECT_TRUE(has_unpruned_block(4096, 9000, 384));  // tip block
  EXPECT_TRUE(has_unpruned_block(4096, 100000, 385));
  EXPECT_TRUE(has_unpruned_block(4096, 100000, 0));

  // The stripe is height / 4096 modulo 8, plus one: 32767 gives 7 and so stripe 8, while 32768
  // wraps to stripe 1. Tip heights belong to no stripe and give 0.
  EXPECT_EQ(get_pruning_stripe(0, 100000, 3), 1u);
  EXPECT_EQ(get_pruning_stripe(32768, 100000, 3), 1u);
  EXPECT_EQ(get_pruning_stripe(32767, 100000, 3), 8u);
  EXPECT_EQ(get_pruning_stripe(9999, 10000, 3), 0u);
  EXPECT_EQ(get_pruning_seed(32767, 100000, 3), 391u);
  EXPECT_EQ(get_pruning_seed(9999, 10000, 3), 0u);
}

TEST_F(Pruning, NextKeptAndPrunedHeights) {
  EXPECT_EQ(get_next_unpruned_block_height(4096, 100000, 384), 32768u);
  // Stripe 1's next run would start at 32768, but the tip starts earlier, at 35000 - 5500 = 29500.
  EXPECT_EQ(get_next_unpruned_block_height(4096, 35000, 384), 29500u);  // candidate in the tip
  // Stripe 8's run starts 28672 into a cycle: 32768 + 28672 = 61440.
  EXPECT_EQ(get_next_unpruned_block_height(40000, 100000, 391), 61440u);
  EXPECT_EQ(get_next_unpruned_block_height(5000, 100000, 385), 5000u);  // already in its stripe
  EXPECT_EQ(get_next_unpruned_block_height(12345, 100000, 0), 12345u);

  EXPECT_EQ(get_next_pruned_block_height(0, 100000, 384), 4096u);
  EXPECT_EQ(get_next_pruned_block_height(4096, 100000, 384), 4096u);
  EXPECT_EQ(get_next_pruned_block_height(28672, 100000, 391), 32768u);  // wraps to stripe 1
  // The chain height as a result means that no pruned block follows. A chain of 5000 blocks is all
  // tip, so the loop below gets the same answer.
  EXPECT_EQ(get_next_pruned_block_height(12345, 100000, 0), 100000u);
  for (std::uint64_t h : {0u, 4096u, 4999u}) EXPECT_EQ(get_next_pruned_block_height(h, 5000, 384), 5000u);
}

TEST_F(Pruning, HeightsTooLargeAreLoggedAndReturned) {
  el::Loggers::setCategories("default:ERROR", true);
  EXPECT_EQ(get_next_unpruned_block_height(500000002, 500000001, 384), 500000002u);
  EXPECT_EQ(get_next_unpruned_block_height(4096, 500000002, 384), 4096u);
  EXPECT_EQ(get_next_unpruned_block_height(500000001, 500000001, 384), 500000001u);  // the limit itself is fine
  const auto records = capture->take();
  // The third call logs nothing, so only the two rejected heights leave records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "block_height too large");
  EXPECT_EQ(records[1].message, "blockchain_height too large");
}

TEST_F(Pruning, RandomStripesCoverTheDefaultLayout) {
  // Nine slots let the stripe number be the index directly; slot 0 stays unused.
  std::array<int, 9> seen{};
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t stripe = tools::get_random_stripe();
    ASSERT_GE(stripe, 1u);
    ASSERT_LE(stripe, 8u);
    ++seen[stripe];
  }
  // 2000 draws over 8 stripes: every stripe turns up, none dominates.
  for (std::uint32_t s = 1; s <= 8; ++s) {
    // The expected count is 2000 / 8 = 250. A margin of 100 is more than six standard deviations,
    // so uniform draws will hardly ever fail by chance.
    EXPECT_GT(seen[s], 150) << s;
    EXPECT_LT(seen[s], 350) << s;
  }
}

}  // namespace
