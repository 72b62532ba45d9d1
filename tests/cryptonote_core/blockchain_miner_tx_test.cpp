// Coinbase shape and amount checks, the tip reward and the staking reserve.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"
#include "cryptonote_core/zeld_htp.h"
#include "mana_samples.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Tip counters the test chooses, on a real store.
class counters_store : public counting_store {
 public:
  // Answers with the counters the test has set, whatever height is asked, and notes that height so
  // a test can check which block the chain read.
  drav_policy::counters get_block_drav_policy_counters(const std::uint64_t& height) const override {
    last_height = height;
    return counters;
  }
  drav_policy::counters counters;
  // Starts at the largest value, so a call that never came cannot pass for a read at a low height.
  // It is mutable because the overridden getter is const.
  mutable std::uint64_t last_height = ~0ull;
};

// Builds a coinbase with a fresh random key on each call, used both as the transaction key in
// extra and as the key of each output. There is one output per amount, in the given order;
// `tagged` picks the output type with a view tag, here an all-zero one. The secret key is dropped,
// so these outputs serve shape and amount checks only.
transaction coinbase(std::uint64_t height, std::uint64_t version, bool tagged, std::vector<std::uint64_t> amounts) {
  transaction tx;
  tx.version = version;
  // The prevalidation rows rely on this distance of 60: for height 50 the one accepted unlock time
  // is 110.
  tx.unlock_time = height + 60;
  tx.vin.push_back(txin_gen{height});
  crypto::public_key r;
  crypto::secret_key rs;
  crypto::crypto_ops::generate_keys(r, rs);
  add_tx_pub_key_to_extra(tx, r);
  for (std::uint64_t a : amounts) {
    tx_out out;
    set_tx_out(a, r, tagged, crypto::view_tag{}, out);
    tx.vout.push_back(out);
  }
  return tx;
}

// Wraps the transaction in a block that leaves the previous id and the timestamp at their
// defaults. The block says version 16 even where a test passes another version to the check.
block with_coinbase(const transaction& tx) {
  block b;
  b.major_version = b.minor_version = 16;
  b.miner_tx = tx;
  return b;
}

class MinerTx : public chain_rules_fixture {
 protected:
  void SetUp() override {
    chain_rules_fixture::SetUp();
    // The line about an underpaid coinbase is logged at debug level in "blockchain", so that
    // category must be opened up or the capture would miss it.
    el::Loggers::setCategories("*:WARNING,blockchain:DEBUG", true);
  }
  // Starts a new chain on each call, so one test can move through several networks and versions.
  // Version 1 holds at height 0 and `version` from height 1; with the default of 20 blocks the tip
  // is at height 19 and the next block at 20.
  void chain_at(network_type net, std::uint8_t version, std::size_t blocks = 20) {
    start(net, {{1, 0}, {version, 1}});
    std::vector<block_spec> specs;
    for (std::size_t i = 0; i < blocks; ++i) specs.push_back({1700000000 + 60 * i, i + 1});
    append_all(specs);
    // The weight limit is brought up to date after the blocks are in, inside a write transaction
    // and under the chain guard. The guard lasts to the end of the function, so it also covers the
    // closing of the transaction.
    store->block_wtxn_start();
    const cryptonote::Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->update_next_cumulative_weight_limit());
    store->block_wtxn_stop();
  }
  // Runs the amount check under the chain guard with a weight of 1000 and a fixed sum of coins
  // already generated. Both results are overwritten before the call, so what the caller had in
  // them does not matter, and a `partial` of false afterwards was set by the check itself.
  bool validate(const block& b, std::uint64_t fee, std::uint8_t version, std::uint64_t& reward, bool& partial) {
    reward = 0;
    partial = true;
    const cryptonote::Blockchain::guard chain_guard(*chain);
    return chain->validate_miner_transaction(b, 1000, fee, reward, PREMINE_AMOUNT + 1000, partial, version);
  }
};

TEST_F(MinerTx, PrevalidationRefusesEachMalformedCoinbase) {
  chain_at(MAINNET, 16, 2);
  const std::uint64_t h = 50;
  struct row {
    const char* name;
    std::uint8_t hf_version;
    std::function<void(transaction&)> change;
    // The wrong height is reported as a warning and the other faults as errors, so each row names
    // the level to search.
    el::Level level;
    std::string message;  // empty: passes
  };
  // Each row changes one thing in a sound coinbase for height 50. Two inputs and no input give the
  // same message, since exactly one is wanted. The unlock time must match exactly: 109 and 111 are
  // both refused where 110 is due.
  const std::vector<row> rows = {
      {"sound", 16, [](transaction&) {}, el::Level::Error, ""},
      {"two inputs", 16, [&](transaction& t) { t.vin.push_back(txin_gen{h}); }, el::Level::Error,
       "coinbase transaction in the block has no inputs"},
      {"no input", 16, [](transaction& t) { t.vin.clear(); }, el::Level::Error,
       "coinbase transaction in the block has no inputs"},
      {"key input", 16, [](transaction& t) { t.vin[0] = txin_to_key{}; }, el::Level::Error,
       "coinbase transaction in the block has the wrong type"},
      {"ringct", 16, [](transaction& t) { t.rct_signatures.type = rct::RCTSigBulletproofPlus; }, el::Level::Error,
       "RingCT signatures not allowed in coinbase transactions"},
      {"other height", 16, [&](transaction& t) { t.vin[0] = txin_gen{h + 1}; }, el::Level::Warning,
       "The miner transaction in block has invalid height: 51, expected: 50"},
      {"early unlock", 16, [&](transaction& t) { t.unlock_time = h + 59; }, el::Level::Error,
       "coinbase transaction transaction has the wrong unlock time=109, expected 110"},
      {"late unlock", 16, [&](transaction& t) { t.unlock_time = h + 61; }, el::Level::Error,
       "coinbase transaction transaction has the wrong unlock time=111, expected 110"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    block b = with_coinbase(coinbase(h, 2, true, {1000, 2000}));
    r.change(b.miner_tx);
    // Clears what earlier rows logged, so the comparison below sees the lines of this row alone.
    capture->take();
    EXPECT_EQ(chain->prevalidate_miner_transaction(b, h, r.hf_version), r.message.empty());
    const std::vector<std::string> got = logged(r.level, "blockchain");
    if (r.message.empty())
      EXPECT_TRUE(got.empty());
    else
      EXPECT_EQ(got, std::vector<std::string>{r.message});
  }

  // Version 1 and plain outputs are the coinbase of version 11; from 12 a v2 one.
  const block v1 = with_coinbase(coinbase(h, 1, false, {1000}));
  // The block itself says 16 in both calls. The version passed in decides which rule applies, so
  // the same block passes as 11 and fails as 12.
  EXPECT_TRUE(chain->prevalidate_miner_transaction(v1, h, 11));
  capture->take();
  EXPECT_FALSE(chain->prevalidate_miner_transaction(v1, h, 12));
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{"Invalid coinbase transaction version"});

  // Output overflow, then output types by version.
  const block overflow = with_coinbase(coinbase(h, 2, true, {~0ull, 2}));
  capture->take();
  // The amounts add up to 2^64 + 1, which wraps to 1 in 64 bits. A plain sum would look tiny, so
  // the overflow has to be caught while adding.
  EXPECT_FALSE(chain->prevalidate_miner_transaction(overflow, h, 16));
  EXPECT_EQ(logged(el::Level::Error, "blockchain"),
            std::vector<std::string>{"miner transaction has money overflow in block <" +
                                     tesso::to_hex::string(tesso::as_byte_span(get_block_hash(overflow))) + ">"});
  const block untagged = with_coinbase(coinbase(h, 2, false, {1000}));
  EXPECT_FALSE(chain->prevalidate_miner_transaction(untagged, h, 16));
  const std::vector<std::string> lines = logged(el::Level::Error, "blockchain");
  ASSERT_FALSE(lines.empty());
  // Only the last line is compared, because the captured list may hold other error lines before
  // it.
  EXPECT_EQ(lines.back(), "miner transaction has invalid output type(s) in block <" +
                              tesso::to_hex::string(tesso::as_byte_span(get_block_hash(untagged))) + ">");
}

TEST_F(MinerTx, MainNetworkPaysExactlyTheSubsidyPlusFees) {
  const std::uint64_t h = 30, fee = 12345;
  const std::uint64_t subsidy = zeld_htp::subsidy(h);
  // Pins the number that the messages below spell out: 20000000000 plus the fee of 12345 gives
  // 20000012345, shown with eight decimals as 200.00012345.
  ASSERT_EQ(subsidy, 20000000000u);
  for (std::uint8_t version : {std::uint8_t(10), std::uint8_t(16)}) {
    SCOPED_TRACE("version " + std::to_string(version));
    chain_at(MAINNET, version);
    std::uint64_t reward = 0;
    bool partial = true;
    // The coinbase is for height 30 although the chain has only 20 blocks; the amount check
    // accepts that. How the sum is split over outputs does not matter either, only the total does.
    EXPECT_TRUE(validate(with_coinbase(coinbase(h, 2, true, {subsidy, fee})), fee, version, reward, partial));
    EXPECT_EQ(reward, subsidy);
    EXPECT_FALSE(partial);

    capture->take();
    // One unit short: 19999999999 + 12345 = 20000012344. On the main network this is a refusal and
    // not a partial reward, and it is logged at debug level in "blockchain".
    EXPECT_FALSE(validate(with_coinbase(coinbase(h, 2, true, {subsidy - 1, fee})), fee, version, reward, partial));
    EXPECT_EQ(logged(el::Level::Debug, "blockchain"),
              std::vector<std::string>{"coinbase transaction doesn't use full amount of block reward:  spent: "
                                       "20000012344,  block reward 20000012345(20000000000+12345)"});

    // One unit over: 20000000000 + 12346. This side is logged as an error in "verify", a different
    // category from the underpaid case, so the earlier line does not get in the way.
    EXPECT_FALSE(validate(with_coinbase(coinbase(h, 2, true, {subsidy, fee + 1})), fee, version, reward, partial));
    EXPECT_EQ(logged(el::Level::Error, "verify"),
              std::vector<std::string>{"coinbase transaction spend too much money (200.00012346). Block reward is "
                                       "200.00012345(200.00000000+0.00012345), cumulative_block_weight 1000"});
  }
}

TEST_F(MinerTx, TestNetworkAllowsPartialRewardsUpToVersion12) {
  // The first era pays 2e10; the fees here are 100.
  chain_at(TESTNET, 10);
  std::uint64_t reward = 0;
  bool partial = false;
  // The reward is what was paid less the fees: 15000000100 - 100 = 15000000000. It is below the
  // 20000000000 due, so the call succeeds and sets `partial`.
  EXPECT_TRUE(validate(with_coinbase(coinbase(30, 2, false, {15000000000, 100})), 100, 10, reward, partial));
  EXPECT_TRUE(partial);
  EXPECT_EQ(reward, 15000000000u);
  EXPECT_TRUE(validate(with_coinbase(coinbase(30, 2, false, {20000000000, 100})), 100, 10, reward, partial));
  EXPECT_FALSE(partial);
  EXPECT_EQ(reward, 20000000000u);
  capture->take();
  // With 50 paid against fees of 100, taking the fees off would go below zero, so the allowance
  // for partial rewards does not reach this far.
  EXPECT_FALSE(validate(with_coinbase(coinbase(30, 2, false, {50})), 100, 10, reward, partial))
      << "paying less than the fees";
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{"base reward calculation bug"});

  chain_at(TESTNET, 13);
  // The very amounts that passed as a partial reward under version 10 are refused under 13.
  EXPECT_FALSE(validate(with_coinbase(coinbase(30, 2, true, {15000000000, 100})), 100, 13, reward, partial));

  // A weight above twice the median is refused before any amount.
  capture->take();
  {
    const cryptonote::Blockchain::guard chain_guard(*chain);
    // Called directly because validate() fixes the weight at 1000. 600001 is one more than twice
    // 300000, and the weight message shows that this check comes before the amounts are looked at.
    EXPECT_FALSE(chain->validate_miner_transaction(with_coinbase(coinbase(30, 2, true, {1})), 600001, 0, reward,
                                                   PREMINE_AMOUNT + 1000, partial, 13));
  }
  EXPECT_EQ(logged(el::Level::Error, "verify"),
            std::vector<std::string>{"block weight 600001 is bigger than allowed for this blockchain"});
}

TEST_F(MinerTx, OnlyTheApprovedRoundMemberIsPaidItsMana) {
  chain_at(MAINNET, 16);
  const mana_samples::Wallet w;
  const std::string receipt = mana_samples::receipt_for(mana_samples::job_for(w, 2600), 1, 1);
  // Generation height 40: a subsidy of 2e10 and 12 of mana.
  const block b = mana_samples::coinbase_block({receipt}, {20000000000, 5, 7});
  // The two outputs after the subsidy, 5 + 7, make up the 12. This confirms that the receipt
  // itself is good, so the refusals below come from the missing approval.
  ASSERT_EQ(zeld_htp::verified_mana_amount(b), 12u);
  std::uint64_t reward = 0;
  bool partial = false;

  capture->take();
  EXPECT_FALSE(validate(b, 0, 16, reward, partial));
  const std::vector<std::string> refused = logged(el::Level::Error, "verify");
  ASSERT_EQ(refused.size(), 1u);
  // Only the start of the line is compared, as the amounts follow it.
  EXPECT_EQ(refused[0].rfind("coinbase transaction spend too much money (", 0), 0u) << refused[0];

  // Another block approved, or the approval without a difficulty: still nothing.
  blockchain_test_access::set_verified_round(*chain, crypto::cn_fast_hash("other", 5), 1);
  EXPECT_FALSE(validate(b, 0, 16, reward, partial));
  // The right block hash with a difficulty of 0 does not count as an approval.
  blockchain_test_access::set_verified_round(*chain, get_block_hash(b), 0);
  EXPECT_FALSE(validate(b, 0, 16, reward, partial));

  // The approval names the hash of this exact block, and with it the coinbase. The allowed sum
  // then rises from 20000000000 to 20000000012, and the reward handed back includes the mana.
  blockchain_test_access::set_verified_round(*chain, get_block_hash(b), 1);
  EXPECT_TRUE(validate(b, 0, 16, reward, partial));
  EXPECT_EQ(reward, 20000000012u);
}

TEST_F(MinerTx, TipRewardFollowsTheNetwork) {
  std::uint64_t reward = 0;
  chain_at(MAINNET, 16);
  ASSERT_TRUE(chain->get_tip_base_reward(300000, 16, reward));
  // Twenty blocks fill heights 0 to 19, so the reward asked for is that of height 20, the next
  // block.
  EXPECT_EQ(reward, zeld_htp::subsidy(20));

  // The test network reads the generated coins below the tip: 2e10 in the
  // first era, the premine itself on an empty chain.
  chain_at(TESTNET, 16);
  ASSERT_TRUE(chain->get_tip_base_reward(300000, 16, reward));
  EXPECT_EQ(reward, 20000000000u);
  chain_at(TESTNET, 16, 0);
  ASSERT_TRUE(chain->get_tip_base_reward(300000, 16, reward));
  EXPECT_EQ(reward, PREMINE_AMOUNT);
}

// Swaps the fixture's store for one with chosen counters, on a chain whose tip is at height 3.
class Reserve : public MinerTx {
 protected:
  void SetUp() override {
    MinerTx::SetUp();
    // The old chain is attached to the old store, so it goes first, before the store and fork
    // pointers are replaced.
    chain.reset();
    // Both pointers name the same object; `own` keeps the derived type, through which the tests
    // set the counters and read the height asked for.
    store = own = new counters_store;
    store->open(dir.file("reserve"));
    hf = new HardFork(*store);
    ASSERT_TRUE(hf->add_fork(1, 0, 0, 1));
    ASSERT_TRUE(hf->add_fork(16, 1, 0, 2));
    // Version 17 starts at height 5, beyond the four blocks appended below. The tests therefore
    // pass 17 to the calls explicitly.
    ASSERT_TRUE(hf->add_fork(17, 5, 0, 3));
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(pool());
    blockchain_test_access::attach(*chain, store, hf, FAKECHAIN);
    std::vector<block_spec> specs;
    for (std::uint64_t i = 0; i < 4; ++i) specs.push_back({1700000000 + 60 * i, i + 1});
    append_all(specs);
  }
  counters_store* own = nullptr;
};

TEST_F(Reserve, WhatThePoolLeavesAtTheTip) {
  // The pool holds 200000000000000000. Less 150000000000000000 issued and 30000000000000000
  // reserved, 20000000000000000 is left.
  own->counters = {1000, 150000000000000000ull, 30000000000000000ull, 0};
  EXPECT_EQ(chain->drav_staking_reserve(), 20000000000000000ull);
  EXPECT_EQ(own->last_height, 3u);

  // Each row is one unit over a bound: the mined coins, the issued coins alone, and issued plus
  // reserved together.
  const drav_policy::counters out_of_bounds[] = {
      {85000000000000001ull, 0, 0, 0},
      {0, 200000000000000001ull, 0, 0},
      {0, 150000000000000000ull, 50000000000000001ull, 0},
  };
  for (const drav_policy::counters& c : out_of_bounds) {
    own->counters = c;
    // A plain try block lets the test compare the message as well as the exception type, and name
    // the counters if nothing is thrown.
    try {
      chain->drav_staking_reserve();
      ADD_FAILURE() << "accepted " << c.original_mined << "/" << c.staking_issued << "/" << c.staking_reserved;
    } catch (const DB_ERROR& e) {
      EXPECT_STREQ(e.what(), "Invalid staking reserve at the chain tip");
    }
  }
  own->counters = {0, 150000000000000000ull, 50000000000000000ull, 0};
  EXPECT_EQ(chain->drav_staking_reserve(), 0u) << "a full pool is in bounds";
}

TEST_F(Reserve, CountersOnlyInTheDravRegime) {
  own->counters = {5000, 0, 0, 0};
  EXPECT_FALSE(chain->drav_reward_counters(4, 17)) << "policy not active";
  blockchain_test_access::set_drav_policy_active(*chain, true);
  // The counters are read from the block below the given height, as the later check of height 3
  // for 4 shows. Height 0 has no such block and gives no counters.
  EXPECT_FALSE(chain->drav_reward_counters(0, 17));
  EXPECT_FALSE(chain->drav_reward_counters(4, 16));
  const std::optional<drav_policy::counters> c = chain->drav_reward_counters(4, 17);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, own->counters);
  EXPECT_EQ(own->last_height, 3u);

  // The fake network still pays the subsidy; on the test network the
  // counters' era reward decides.
  std::uint64_t reward = 0;
  ASSERT_TRUE(chain->get_tip_base_reward(300000, 17, reward));
  EXPECT_EQ(reward, zeld_htp::subsidy(4));
  blockchain_test_access::set_nettype(*chain, TESTNET);
  // One less than the mined count that the reserve test sees refused. At this value the tip reward
  // is SAFETY_REWARD.
  own->counters = {85000000000000000ull, 0, 0, 0};
  ASSERT_TRUE(chain->get_tip_base_reward(300000, 17, reward));
  EXPECT_EQ(reward, SAFETY_REWARD);

  // An active policy is not enough for the staking pool: the branch has its own switch, and
  // version 17 is still required once that is on.
  EXPECT_FALSE(chain->allows_drav_staking_pool(17));
  blockchain_test_access::set_drav_branch_enabled(*chain, true);
  EXPECT_TRUE(chain->allows_drav_staking_pool(17));
  EXPECT_FALSE(chain->allows_drav_staking_pool(16));
}

}  // namespace
