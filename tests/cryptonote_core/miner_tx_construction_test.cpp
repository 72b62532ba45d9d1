// The coinbase of a block being assembled: amounts, outputs owned by the
// miner, extra layout and the refusals.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "device/device_test_keys.h"
#include "logging/log_fixture.h"

namespace {

using cryptonote::construct_miner_tx;
using cryptonote::transaction;

// Builds coinbase transactions with construct_miner_tx and checks what comes out: the amounts and
// their order, whether the miner's keys recognise the outputs, the bytes of extra, and the log
// line behind a refusal. Most tests go through build, which fixes the median, the coins generated
// so far and the block weight at 0, so the amount follows from the reward and the fee. Tests that
// need other chain values or another address call construct_miner_tx directly. The refusal test
// reads the captured log after the failing call, through logged or its own loop.
class miner_tx_test : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The refusals are looked up under the serialization logger, so that category is opened fully
    // while the others stay at warnings.
    el::Loggers::setCategories("*:WARNING,serialization:DEBUG", true);
  }

  // Reward comes from the override so that any amount can be asked for.
  bool build(transaction& tx, std::uint64_t reward, std::uint64_t fee, std::size_t height, std::size_t max_outs,
             std::uint8_t hf, const std::string& nonce = {}, const crypto::secret_key* key = nullptr) {
    // The fee is paid on top of the override: a reward of 1234567 with a fee of 33 pays out
    // 1234600.
    return construct_miner_tx(height, 0, 0, 0, fee, miner.account_address, tx, nonce, max_outs, hf, key, nullptr,
                              reward);
  }

  static std::vector<std::uint64_t> amounts(const transaction& tx) {
    std::vector<std::uint64_t> out;
    for (const cryptonote::tx_out& o : tx.vout) out.push_back(o.amount);
    return out;
  }

  bool logged(el::Level level, const std::string& prefix) {
    // Searching with rfind from position 0 can match nowhere but at the start, so this is a prefix
    // test and a message may go on with values after it.
    for (const CapturedRecord& r : capture->take())
      if (r.level == level && r.logger == "serialization" && r.message.rfind(prefix, 0) == 0) return true;
    return false;
  }

  cryptonote::account_keys miner = device_test::account("miner");
};

TEST_F(miner_tx_test, splits_the_reward_by_version_and_height) {
  struct row {
    std::uint8_t hf;
    std::size_t height;
    std::uint64_t reward;
    std::uint64_t fee;
    std::size_t max_outs;
    // Amounts in output order, which is ascending: the folded or dust amount comes first.
    std::vector<std::uint64_t> expected;
    std::size_t version;
  };
  // 1234567 has seven decimal digits. Version 2 drops 4567 and leaves 1230000, paid as 30000,
  // 200000 and 1000000. With two outputs allowed at version 16, everything below the top digit
  // folds into 234567.
  const std::vector<row> rows = {
      // the dust below 200,000 travels as one amount
      {1, 5, 1234567, 0, 11, {34567, 200000, 1000000}, 1},
      // rounded down to a multiple of 10,000, no dust
      {2, 5, 1234567, 0, 11, {30000, 200000, 1000000}, 1},
      {3, 5, 1234567, 0, 11, {30000, 200000, 1000000}, 1},
      // from version 4 the smallest amounts fold upward
      {4, 5, 1234567, 33, 1, {1234600}, 2},
      {16, 9, 1234567, 0, 2, {234567, 1000000}, 2},
      // height 0 folds below version 4 as well
      {1, 0, 1234567, 0, 1, {1234567}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("hf " + std::to_string(r.hf) + " height " + std::to_string(r.height));
    transaction tx;
    ASSERT_TRUE(build(tx, r.reward, r.fee, r.height, r.max_outs, r.hf));
    EXPECT_EQ(r.expected, amounts(tx));
    EXPECT_EQ(r.version, tx.version);
    // A coinbase stays locked for 60 blocks, so the one at height 5 unlocks at 65.
    EXPECT_EQ(r.height + 60, tx.unlock_time);
    ASSERT_EQ(1u, tx.vin.size());
    EXPECT_EQ(r.height, boost::get<cryptonote::txin_gen>(tx.vin[0]).height);
  }
}

TEST_F(miner_tx_test, nothing_to_pay_gives_no_outputs) {
  // Emission complete: the schedule pays 0.
  transaction tx;
  // No override is passed here, because the zero has to come from the schedule once the generated
  // coins reach the premine plus the cap.
  ASSERT_TRUE(construct_miner_tx(5, 0, cryptonote::PREMINE_AMOUNT + cryptonote::BASE_EMISSION_CAP, 0, 0,
                                 miner.account_address, tx, {}, 1, 16));
  EXPECT_TRUE(tx.vout.empty());
  EXPECT_EQ(2u, tx.version);
  EXPECT_EQ(1u, tx.vin.size());
}

TEST_F(miner_tx_test, outputs_belong_to_the_miner_and_carry_view_tags_from_15) {
  // Versions 14 and 15 lie on either side of the change from plain to tagged outputs.
  for (const std::uint8_t hf : {std::uint8_t{14}, std::uint8_t{15}}) {
    transaction tx;
    ASSERT_TRUE(build(tx, 20000000000ull, 12345, 3, 3, hf));
    ASSERT_EQ(3u, tx.vout.size());
    const crypto::public_key r = cryptonote::get_tx_pub_key_from_extra(tx);
    crypto::key_derivation derivation;
    // The miner's view secret key and the transaction public key from extra give the shared
    // derivation, so the outputs are checked as their receiver would find them.
    ASSERT_TRUE(crypto::crypto_ops::generate_key_derivation(r, miner.view_secret_key, derivation));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < tx.vout.size(); ++i) {
      crypto::public_key expected;
      // The output index enters the derivation, so the same address gets a different key at each
      // position.
      ASSERT_TRUE(
          crypto::crypto_ops::derive_public_key(derivation, i, miner.account_address.spend_public_key, expected));
      crypto::public_key actual;
      ASSERT_TRUE(cryptonote::get_output_public_key(tx.vout[i], actual));
      EXPECT_EQ(expected, actual) << "output " << i;
      // The pointer form of boost::get returns null for another target type instead of throwing,
      // which lets one loop handle both versions.
      const auto* tagged = boost::get<cryptonote::txout_to_tagged_key>(&tx.vout[i].target);
      EXPECT_EQ(hf >= 15, tagged != nullptr);
      if (tagged) {
        crypto::view_tag tag;
        crypto::crypto_ops::derive_view_tag(derivation, i, tag);
        EXPECT_EQ(tag, tagged->view_tag);
      }
      sum += tx.vout[i].amount;
    }
    // 20000000000 plus 12345. The sum has six non-zero digits and has to fit in three outputs, so
    // this shows that folding loses nothing.
    EXPECT_EQ(20000012345ull, sum);
  }
}

TEST_F(miner_tx_test, extra_holds_the_key_then_the_nonce) {
  transaction tx;
  ASSERT_TRUE(build(tx, 1000, 0, 1, 1, 16));
  // One tag byte and the 32 bytes of the transaction public key.
  EXPECT_EQ(33u, tx.extra.size());
  EXPECT_EQ(1, tx.extra[0]);

  // Whatever the transaction held before is gone.
  const std::string nonce(8, '\x7f');
  ASSERT_TRUE(build(tx, 1000, 0, 1, 1, 16, nonce));
  // The nonce field adds its tag and a length byte: 33 + 2 + 8 = 43 bytes.
  ASSERT_EQ(33u + 2 + nonce.size(), tx.extra.size());
  EXPECT_EQ(1, tx.extra[0]);
  EXPECT_EQ(2, tx.extra[33]);
  EXPECT_EQ(nonce.size(), tx.extra[34]);
  EXPECT_EQ(1u, tx.vin.size());
  EXPECT_EQ(1u, tx.vout.size());

  // 255 bytes is the longest nonce accepted; one more is refused.
  ASSERT_TRUE(build(tx, 1000, 0, 1, 1, 16, std::string(255, 'n')));
  EXPECT_FALSE(build(tx, 1000, 0, 1, 1, 16, std::string(256, 'n')));
}

TEST_F(miner_tx_test, the_same_override_key_gives_the_same_bytes) {
  const crypto::secret_key key = device_test::scalar("tx key");
  transaction a, b, fresh;
  ASSERT_TRUE(build(a, 5000000, 7, 12, 1, 16, "nonce", &key));
  ASSERT_TRUE(build(b, 5000000, 7, 12, 1, 16, "nonce", &key));
  // Without an override the transaction gets a key of its own, so equal arguments still give
  // another blob.
  ASSERT_TRUE(build(fresh, 5000000, 7, 12, 1, 16, "nonce"));
  EXPECT_EQ(cryptonote::tx_to_blob(a), cryptonote::tx_to_blob(b));
  EXPECT_EQ(device_test::pub_of(key), cryptonote::get_tx_pub_key_from_extra(a));
  EXPECT_NE(cryptonote::tx_to_blob(a), cryptonote::tx_to_blob(fresh));
}

TEST_F(miner_tx_test, refusals_log_their_reason) {
  transaction tx;
  // Below version 4 and above height 0 nothing folds, so 1234567 needs three outputs and a limit
  // of two is refused.
  EXPECT_FALSE(build(tx, 1234567, 0, 7, 2, 3));
  EXPECT_TRUE(logged(el::Level::Error, "max_out exceeded"));

  EXPECT_FALSE(build(tx, 0, 0, 7, 0, 16));
  EXPECT_TRUE(logged(el::Level::Error, "max_out must be non-zero"));

  // The sum would wrap around to 0. With a fee of 5 it lands exactly on UINT64_MAX, which is still
  // accepted.
  EXPECT_FALSE(build(tx, UINT64_MAX - 5, 6, 7, 1, 16));
  EXPECT_TRUE(logged(el::Level::Error, "Coinbase reward plus fees overflows"));
  ASSERT_TRUE(build(tx, UINT64_MAX - 5, 5, 7, 1, 16));
  EXPECT_EQ(UINT64_MAX, tx.vout.at(0).amount);

  // heavier than twice the minimum median
  EXPECT_FALSE(construct_miner_tx(7, 0, 0, 600001, 0, miner.account_address, tx, {}, 1, 16, nullptr, nullptr, 10));
  EXPECT_TRUE(logged(el::Level::Warning, "Block is too big"));

  crypto::secret_key not_canonical;
  // All bits set is far above the group order, so this is no reduced scalar.
  std::memset(static_cast<crypto::ec_scalar&>(not_canonical).data, 0xff, 32);
  EXPECT_FALSE(build(tx, 1000, 0, 7, 1, 16, {}, &not_canonical));
  EXPECT_TRUE(logged(el::Level::Error, "Invalid transaction secret key override"));

  cryptonote::account_public_address bad = miner.account_address;
  bad.view_public_key = device_test::not_a_point();
  // A known key is passed so that its bytes can be searched for in the log message below.
  const crypto::secret_key key = device_test::scalar("tx key");
  EXPECT_FALSE(construct_miner_tx(7, 0, 0, 0, 0, bad, tx, {}, 1, 16, &key, nullptr, 10));
  std::string message;
  for (const CapturedRecord& r : capture->take())
    if (r.level == el::Level::Error) message = r.message;
  EXPECT_EQ(0u, message.rfind("while creating outs: failed to generate_key_derivation(<", 0)) << message;
  // Only public values reach the log.
  crypto::public_key secret_bytes;
  // The secret is copied into a public key type to get its hex form for the search.
  std::memcpy(secret_bytes.data, static_cast<const crypto::ec_scalar&>(key).data, 32);
  EXPECT_EQ(std::string::npos, message.find(device_test::test_hex_of(secret_bytes)));

  // With the view key restored the derivation succeeds, and the failure moves on to the spend key
  // at output index 0.
  bad = miner.account_address;
  bad.spend_public_key = device_test::not_a_point();
  EXPECT_FALSE(construct_miner_tx(7, 0, 0, 0, 0, bad, tx, {}, 1, 16, &key, nullptr, 10));
  EXPECT_TRUE(logged(el::Level::Error, "while creating outs: failed to derive_public_key(0, <"));
}

}  // namespace
