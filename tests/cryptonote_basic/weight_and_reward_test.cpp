// Transaction weights with the range-proof clawback, block rewards of the three emission regimes
// and the size limits.

#include <gtest/gtest.h>

#include <limits>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "logging/log_fixture.h"

using namespace cryptonote;

namespace {

// Doubles as the value the weight functions return for a transaction they refuse and as the upper
// edge for the counter overflow rows.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

class WeightLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  // Searches one batch from capture->take() and does not keep it, so call this right after the
  // action under test and once per expected message.
  bool logged(const std::string& text) {
    for (const auto& r : capture->take())
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  }
};

// Serializes the full transaction and parses only its base, which yields an object marked as
// pruned. A parse failure is recorded, but p is still returned.
transaction pruned_copy(const transaction& tx) {
  transaction p;
  EXPECT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(tx), p));
  return p;
}

}  // namespace

TEST(TransactionWeight, Clawback) {
  samples::maker m(40);
  // Bulletproof, 3 outputs, L of 8: 4 padded outputs.
  transaction bp = m.rct(rct::RCTSigCLSAG, 1, 3, 11);
  ASSERT_EQ(bp.rct_signatures.p.bulletproofs[0].L.size(), 8u);
  // A two-output proof has 9 + 2 * 7 = 23 keys, or 736 bytes, so 368 per output. Four padded
  // outputs would cost 1472 at that rate; the real proof has 9 + 2 * 8 = 25 keys, or 800 bytes.
  // Four fifths of the 672 saved, rounded down, is 537.
  EXPECT_EQ(get_transaction_weight(bp), tx_to_blob(bp).size() + 537);
  // Bulletproof+, 16 outputs, L of 10.
  transaction bpp = m.rct(rct::RCTSigBulletproofPlus, 1, 16, 11);
  ASSERT_EQ(bpp.rct_signatures.p.bulletproofs_plus[0].L.size(), 10u);
  // With 6 fixed keys the rate is (6 + 14) * 32 / 2 = 320 per output, so 16 outputs make 5120. The
  // proof takes (6 + 20) * 32 = 832, and four fifths of 4288 rounds down to 3430.
  EXPECT_EQ(get_transaction_weight(bpp), tx_to_blob(bpp).size() + 3430);
  // No clawback up to two padded outputs, nor for other kinds.
  for (std::uint8_t type = 0; type <= 6; ++type) {
    transaction t = m.rct(type, 1, 2, 4);
    EXPECT_EQ(get_transaction_weight(t), tx_to_blob(t).size()) << int(type);
  }
  transaction v1 = m.v1(2, 3);
  EXPECT_EQ(get_transaction_weight(v1), tx_to_blob(v1).size());
  EXPECT_EQ(get_transaction_weight(v1, 12345), 12345u);
  // The cached blob size is used as given.
  bp.set_blob_size(100);
  // The clawback comes from the proof and not from the blob, so it stays 537 while the size part
  // follows the cached 100.
  EXPECT_EQ(get_transaction_weight(bp), 100u + 537);
  EXPECT_EQ(get_transaction_blob_size(bp), 100u);
  // Invalidation drops the cached size too; the next size query recomputes it and stores it again.
  bp.invalidate_hashes();
  EXPECT_EQ(get_transaction_blob_size(bp), tx_to_blob(bp).size());
  EXPECT_TRUE(bp.is_blob_size_valid());

  EXPECT_EQ(get_transaction_weight_clawback(bp, 2), 0u);
  // 17 outputs pad to 32 and need an L of 11, one more than 16 outputs use.
  transaction many = m.rct(rct::RCTSigBulletproofPlus, 1, 17, 2);
  try {
    get_transaction_weight_clawback(many, 32);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "maximum number of outputs is 16 per transaction");
  }
}

TEST_F(WeightLog, PrunedWeight) {
  samples::maker m(41);
  transaction t6 = m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
  transaction p6 = pruned_copy(t6);
  const std::uint64_t S = tx_to_blob(p6).size();
  // 1859 is the missing prunable part: 1 count byte, 192 for the fixed proof keys, 450 for L and R
  // with their lengths, 1152 for two CLSAGs and 64 for two pseudo outputs. Two outputs add no
  // clawback.
  EXPECT_EQ(get_pruned_transaction_weight(p6), S + 1859);
  EXPECT_EQ(get_pruned_transaction_weight(p6), get_transaction_weight(t6));

  // The pruned weight of types 4 to 6 equals the full weight, clawback included.
  for (std::uint8_t type : {4, 5, 6})
    for (std::size_t outputs : {1, 3, 5, 16}) {
      transaction full = m.rct(type, 3, outputs, 11);
      EXPECT_EQ(get_pruned_transaction_weight(pruned_copy(full)), get_transaction_weight(full))
          << int(type) << " " << outputs;
    }

  EXPECT_EQ(get_transaction_weight(p6), kMax);
  EXPECT_TRUE(logged("get_transaction_weight does not support pruned txes"));
  EXPECT_EQ(get_pruned_transaction_weight(t6), kMax);
  EXPECT_TRUE(logged("get_pruned_transaction_weight does not support non pruned txes"));
  transaction v1 = m.v1(1, 2);
  // Marked by hand, so the refusal cannot be blamed on a transaction that is not pruned.
  v1.pruned = true;
  EXPECT_EQ(get_pruned_transaction_weight(v1), kMax);
  EXPECT_TRUE(logged("get_pruned_transaction_weight does not support v1 txes"));
  EXPECT_EQ(get_pruned_transaction_weight(pruned_copy(m.rct(3, 1, 2, 4))), kMax);
  EXPECT_TRUE(logged("Unsupported rct_signatures type in get_pruned_transaction_weight"));
  transaction novin = p6;
  novin.vin.clear();
  EXPECT_EQ(get_pruned_transaction_weight(novin), kMax);
  EXPECT_TRUE(logged("empty vin"));

  transaction p17 = pruned_copy(m.rct(rct::RCTSigBulletproofPlus, 1, 16, 2));
  // All three per-output vectors grow together, which leaves the count of 17 as the thing to
  // refuse. This case throws instead of returning kMax.
  p17.vout.push_back(p17.vout[0]);
  p17.rct_signatures.outPk.push_back(p17.rct_signatures.outPk[0]);
  p17.rct_signatures.ecdhInfo.push_back(p17.rct_signatures.ecdhInfo[0]);
  EXPECT_THROW(get_pruned_transaction_weight(p17), std::runtime_error);
  EXPECT_TRUE(logged("maximum number of outputs is 16 per transaction"));
}

TEST_F(WeightLog, BlockReward) {
  struct case_t {
    std::size_t median, weight;
    std::uint64_t coins;
    std::uint8_t version;
    bool with_counters;
    drav_policy::counters c;
    std::uint64_t subsidy;
    bool ok;
    std::uint64_t reward;
  };
  const drav_policy::counters none{};
  const drav_policy::counters at_cap{BASE_EMISSION_CAP, 0, 0, 0};
  // Rows come in pairs around an edge. With the fourth counter at kMax - 750000000, a reward of
  // 750000000 lands exactly on kMax and passes; one unit more would overflow and is refused. A
  // nonzero subsidy replaces the computed reward but does not lift the weight limit, as the 40001
  // row with subsidy 5 shows.
  const case_t cases[] = {
      {0, 40000, 0, 1, false, none, 0, true, 15000000000000000ull},
      {0, 40001, 0, 1, false, none, 0, false, 0},
      {0, 1000, PREMINE_AMOUNT + 1, 2, false, none, 0, true, 20000000000ull},
      {0, 1000, 1, 2, false, none, 0, false, 0},
      {0, 1000, PREMINE_AMOUNT + 42500000000000000ull, 5, false, none, 0, true, 10000000000ull},
      {0, 1000, PREMINE_AMOUNT + 84999999976625000ull, 5, false, none, 0, true, 23375000},
      {0, 1000, PREMINE_AMOUNT + 84999999976624999ull, 5, false, none, 0, true, 1},
      {0, 1000, PREMINE_AMOUNT + BASE_EMISSION_CAP, 5, false, none, 0, true, 0},
      {0, 1000, PREMINE_AMOUNT + BASE_EMISSION_CAP + 1, 5, false, none, 0, false, 0},
      {0, 1000, 0, 17, true, at_cap, 0, true, 750000000},
      {0, 1000, 0, 16, true, at_cap, 0, false, 0},
      {0, 1000, 0, 17, true, {42500000000000000ull, 0, 0, 0}, 0, true, 10000000000ull},
      {0, 1000, 0, 17, true, {0, 150000000000000000ull, 50000000000000000ull, 0}, 0, true, 20000000000ull},
      {0, 1000, 0, 17, true, {0, 150000000000000000ull, 50000000000000001ull, 0}, 0, false, 0},
      {0, 1000, 0, 17, true, {BASE_EMISSION_CAP + 1, 0, 0, 0}, 0, false, 0},
      {0, 1000, 0, 17, true, {BASE_EMISSION_CAP, 0, 0, kMax - 749999999}, 0, false, 0},
      {0, 1000, 0, 17, true, {BASE_EMISSION_CAP, 0, 0, kMax - 750000000}, 0, true, 750000000},
      {0, 1000, 0, 3, true, at_cap, 5, true, 5},
      // The drav regime allows 2 x 300,000 whatever the version; the override uses the version's minimum.
      {0, 600000, 0, 17, true, none, 0, true, 20000000000ull},
      {0, 40001, 0, 1, false, none, 5, false, 0},
      {500000, 1000000, PREMINE_AMOUNT + 1, 5, false, none, 0, true, 20000000000ull},
  };
  for (const auto& c : cases) {
    // A marker value: a failing call must leave the caller's reward as it was.
    std::uint64_t reward = 777;
    const bool ok =
        get_block_reward(c.median, c.weight, c.coins, reward, c.version, c.with_counters ? &c.c : nullptr, c.subsidy);
    EXPECT_EQ(ok, c.ok) << c.coins << " " << c.weight;
    EXPECT_EQ(reward, c.ok ? c.reward : 777u) << c.coins << " " << c.weight;
  }
  std::uint64_t reward = 0;
  // The table already holds a 40001 row, so its messages are taken out before checking the text of
  // a fresh call.
  capture->take();
  EXPECT_FALSE(get_block_reward(0, 40001, 0, reward, 1));
  EXPECT_TRUE(logged("Block cumulative weight is too big: 40001, expected less than 40000"));
  EXPECT_FALSE(get_block_reward(0, 1, 1, reward, 1));
  EXPECT_TRUE(logged("Invalid generated coin amount: 1"));

  // The versions sit on both sides of each step: 1 and 2, then 4 and 5.
  const std::pair<std::uint8_t, std::uint64_t> minimums[] = {{0, 20000}, {1, 20000},  {2, 60000},
                                                             {4, 60000}, {5, 300000}, {17, 300000}};
  for (const auto& mw : minimums) EXPECT_EQ(get_min_block_weight(mw.first), mw.second) << int(mw.first);
  EXPECT_EQ(get_max_tx_size(), 1000000u);
}
