// The dynamic base fee by fork version, the pool's fee check and the wallet
// fee estimates over a real chain.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

using fees_t = std::vector<std::uint64_t>;

TEST(DynamicBaseFee, FollowsRewardMedianAndVersion) {
  struct row {
    std::uint64_t reward;
    std::size_t median;
    std::uint8_t version;
    std::uint64_t fee;
  };
  const row rows[] = {
      {1000000000000, 300000, 16, 31667},
      {1000000000000, 600000, 16, 7917},
      {1000000000000, 100000, 16, 31667},  // raised to the full-reward zone first
      {1000, 300000, 16, 30},              // the floor
      {1000000000000, 300000, 15, 31667},
      {1000000000000, 300000, 12, 6666},
      {1000000000000, 600000, 12, 3333},
      {1000000000000, 300000, 6, 40000000},
      {1000000000000, 300000, 4, 40000000},
      {1000000000000, 30000, 4, 200000000},  // below version 5 the zone is 60000
  };
  for (const row& r : rows)
    EXPECT_EQ(Blockchain::get_dynamic_base_fee(r.reward, r.median, r.version), r.fee)
        << r.reward << " / " << r.median << " at v" << int(r.version);
}

class Fees : public chain_rules_fixture {
 protected:
  void chain_at(network_type net, std::uint8_t version, std::size_t blocks = 20, std::uint64_t weight = 1000,
                std::uint64_t long_term_weight = 1000) {
    start(net, {{1, 0}, {version, 1}});
    std::vector<block_spec> specs;
    for (std::size_t i = 0; i < blocks; ++i) specs.push_back({1700000000 + 60 * i, i + 1, weight, long_term_weight});
    append_all(specs);
    store->block_wtxn_start();
    const cryptonote::Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->update_next_cumulative_weight_limit());
    store->block_wtxn_stop();
  }
  void computed(std::uint64_t reward, std::uint64_t short_median, std::uint64_t long_median, fees_t& out) {
    chain->get_dynamic_base_fee_estimate_2021_scaling(0, reward, short_median, long_median, out);
  }
};

TEST_F(Fees, ComputingFormGivesFourRoundedLevels) {
  chain_at(MAINNET, 16, 2);
  struct row {
    std::uint64_t reward, short_median, long_median;
    fees_t fees;
  };
  const row rows[] = {
      {1000000000000, 300000, 300000, {34000, 140000, 540000, 6700000}},
      {1000000000000, 600000, 300000, {34000, 140000, 540000, 3400000}},
      {20000000000, 300000, 300000, {670, 2700, 11000, 140000}},
      {1000, 300000, 300000, {30, 30, 30, 30}},
  };
  for (const row& r : rows) {
    fees_t out{1, 2, 3, 4, 5, 6};  // resized, not appended to
    computed(r.reward, r.short_median, r.long_median, out);
    EXPECT_EQ(out, r.fees) << r.reward << " " << r.short_median << " " << r.long_median;
  }
}

TEST_F(Fees, PerByteCheckAllowsTwoPercentShort) {
  // Main network, height 20: the HTP subsidy of 2e10 over a median of 300000
  // gives 633 per byte.
  chain_at(MAINNET, 16);
  ASSERT_EQ(chain->get_current_cumulative_block_weight_limit(), 600000u);
  capture->take();
  const std::uint64_t needed = 1000 * 633;
  EXPECT_TRUE(chain->check_fee(1000, needed));
  EXPECT_TRUE(chain->check_fee(1000, needed - needed / 50));
  EXPECT_TRUE(logged(el::Level::Error, "verify").empty());
  EXPECT_FALSE(chain->check_fee(1000, needed - needed / 50 - 1));
  EXPECT_EQ(logged(el::Level::Error, "verify"),
            std::vector<std::string>{"transaction fee is not enough: 0.00620339, minimum fee: 0.00633000"});
}

TEST_F(Fees, PerKilobyteCheckCountsStartedKilobytes) {
  struct row {
    std::uint8_t version;
    std::uint64_t per_kb;
  };
  // Test network, no subsidy: the first era's 2e10 reward. Version 6 pays
  // 40000 per kB at the reference reward of 1e9, version 4 200000; below 4 the
  // fee is a fixed 200000 per kB.
  for (const row& r : {row{6, 800000}, row{4, 4000000}, row{3, 200000}}) {
    SCOPED_TRACE("version " + std::to_string(r.version));
    chain_at(TESTNET, r.version);
    EXPECT_TRUE(chain->check_fee(1024, r.per_kb - r.per_kb / 50));
    EXPECT_FALSE(chain->check_fee(1024, r.per_kb - r.per_kb / 50 - 1));
    EXPECT_FALSE(chain->check_fee(1025, r.per_kb)) << "1025 bytes are two kilobytes";
    EXPECT_TRUE(chain->check_fee(1025, 2 * r.per_kb - 2 * r.per_kb / 50));
    EXPECT_TRUE(chain->check_fee(1, r.per_kb));
  }
}

TEST_F(Fees, EstimateClampsGraceBlocksAndIsFixedBeforeVersion4) {
  chain_at(TESTNET, 3);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(0), 200000u);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(1000), 200000u);

  // Version 10 over 400 heavy blocks: the grace blocks stand for zone-weight
  // blocks in the median, at most 99 of them beside the newest block.
  chain_at(TESTNET, 10, 400, 900000, 900000);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(99), 133u);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(150), 133u);
  EXPECT_LT(chain->get_dynamic_base_fee_estimate(0), 133u);

  // From 15 the first level of the 2021 estimate.
  chain_at(MAINNET, 16, 100, 900000);
  fees_t levels;
  chain->get_dynamic_base_fee_estimate_2021_scaling(99, levels);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(150), levels[0]);
  EXPECT_EQ(chain->get_dynamic_base_fee_estimate(99), levels[0]);
}

TEST_F(Fees, ScalingEstimateOverTheChain) {
  // 100 heavy blocks of light long-term weight: the short-term median is
  // 900000, the long-term one the 300000 floor; the reward is the subsidy of 2e10.
  chain_at(MAINNET, 16, 100, 900000);
  fees_t fees;
  chain->get_dynamic_base_fee_estimate_2021_scaling(0, fees);
  EXPECT_EQ(fees, (fees_t{670, 2700, 11000, 45000}));

  // Every past block given up for grace: the short-term median falls to the
  // long-term one. The store has no empty range at the chain height, so this
  // must not ask it for one.
  fees.clear();
  EXPECT_NO_THROW(chain->get_dynamic_base_fee_estimate_2021_scaling(100, fees));
  EXPECT_EQ(fees, (fees_t{670, 2700, 11000, 140000}));

  // Heavy long-term weights too: the cache's own median sets both.
  chain_at(MAINNET, 16, 100, 900000, 900000);
  chain->get_dynamic_base_fee_estimate_2021_scaling(0, fees);
  EXPECT_EQ(fees, (fees_t{74, 300, 3600, 45000}));

  fees.assign(1, 99);
  try {
    chain->get_dynamic_base_fee_estimate_2021_scaling(101, fees);
    ADD_FAILURE() << "101 grace blocks accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Grace blocks invalid In 2021 fee scaling estimate.");
  }
  EXPECT_EQ(fees, fees_t{99});
}

}  // namespace
