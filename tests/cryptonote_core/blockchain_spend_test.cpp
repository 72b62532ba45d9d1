// Unlock times, an output's key, commitment and spendability, and the
// key-image tests over whole transactions.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "chain_rules_fixture.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Far above 500000000, so unlock times built from it are read as times, and far enough behind the
// local clock that the two clocks give different answers for the same unlock time.
constexpr std::uint64_t T0 = 1700000000;

// Each test starts from a chain of height 60 whose blocks carry made-up times and difficulties.
// Heights and adjusted times are therefore fixed numbers the tests can spell out.
class Spend : public chain_rules_fixture {
 protected:
  // 60 blocks a minute apart: the adjusted time is T0 + 3600.
  void SetUp() override {
    chain_rules_fixture::SetUp();
    start();
    std::vector<block_spec> specs;
    // Each spec is a timestamp and a cumulative difficulty. The last one is T0 + 3540 and 60, so
    // every block weighs 1.
    for (std::uint64_t h = 0; h < 60; ++h) specs.push_back({T0 + 60 * h, h + 1});
    append_all(specs);
  }
  // Continues the same spacing and weight from the last block, so each call raises the height by
  // one and the chain's time by a minute.
  void add_block(const std::vector<transaction>& txs) { append({timestamps.back() + 60, cumulative.back() + 1}, txs); }
  // One input per key image and two outputs. The generated key images are overwritten, so the
  // cached hashes have to be dropped before the hash is used to find the transaction.
  transaction spending(const std::vector<crypto::key_image>& images) {
    transaction tx = m.rct(rct::RCTSigBulletproofPlus, images.size(), 2, 4);
    for (std::size_t i = 0; i < images.size(); ++i) boost::get<txin_to_key>(tx.vin[i]).k_image = images[i];
    tx.invalidate_hashes();
    return tx;
  }
  crypto::key_image image() { return m.bytes<crypto::key_image>(); }
};

TEST_F(Spend, UnlockTimeIsAHeightBelow500000000AndATimeFromIt) {
  const std::uint64_t adjusted = T0 + 3600;
  ASSERT_EQ(chain->get_adjusted_time(60), adjusted);
  const std::uint64_t wall = static_cast<std::uint64_t>(std::time(nullptr));
  struct row {
    std::uint64_t unlock_time;
    std::uint8_t hf_version;
    bool unlocked;
  };
  // Most rows pair the last value on one side of a limit with the first on the other: 60 opens at
  // height 60 while 61 does not, and a time may lie up to 60 seconds past the adjusted time. The
  // wall clock rows differ only by version: a moment just gone is still in the future for a chain
  // whose time stems from T0.
  const row rows[] = {
      {0, 16, true},
      {60, 16, true},  // the chain height
      {61, 16, false},
      {499999999, 16, false},  // still a height
      {500000000, 16, true},   // a time long past
      // From version 13 the chain's time decides, whatever the local clock says.
      {adjusted + 60, 16, true},
      {adjusted + 61, 16, false},
      {adjusted + 61, 13, false},
      {wall - 1000, 16, false},
      // Before 13 the local clock.
      {adjusted + 61, 12, true},
      {wall - 1000, 12, true},
      {wall + 100000, 12, false},
  };
  for (const row& r : rows)
    EXPECT_EQ(chain->is_tx_spendtime_unlocked(r.unlock_time, r.hf_version), r.unlocked)
        << r.unlock_time << " under v" << int(r.hf_version);
}

TEST_F(Spend, OutputKeyMaskAndUnlockStateFollowTheCreatingTransaction) {
  transaction open = spending({image()});
  open.unlock_time = 0;
  transaction locked = spending({image()});
  locked.unlock_time = 65;  // a height
  open.invalidate_hashes();
  locked.invalidate_hashes();
  add_block({open, locked});

  struct row {
    const transaction* tx;
    bool unlocked;
  };
  for (const row& r : {row{&open, true}, row{&locked, false}}) {
    std::uint64_t tx_index = 0;
    ASSERT_TRUE(store->tx_exists(get_transaction_hash(*r.tx), tx_index));
    // RingCT outputs are all filed under amount 0, so these are indices among all outputs of that
    // amount, not positions within the transaction.
    const std::vector<std::uint64_t> indices = store->get_tx_amount_output_indices(tx_index).at(0);
    ASSERT_EQ(indices.size(), 2u);
    for (std::size_t i = 0; i < indices.size(); ++i) {
      crypto::public_key key{};
      rct::key mask{};
      // Starts as the opposite of the expected answer, so a call that never sets it fails the
      // check.
      bool unlocked = !r.unlocked;
      chain->get_output_key_mask_unlocked(0, indices[i], key, mask, unlocked);
      EXPECT_EQ(key, boost::get<txout_to_tagged_key>(r.tx->vout[i].target).key);
      EXPECT_EQ(mask, r.tx->rct_signatures.outPk[i].mask);
      EXPECT_EQ(unlocked, r.unlocked) << "unlock time " << r.tx->unlock_time;
    }
  }

  // Height 65 is reached four blocks later.
  std::uint64_t tx_index = 0;
  ASSERT_TRUE(store->tx_exists(get_transaction_hash(locked), tx_index));
  const std::uint64_t index = store->get_tx_amount_output_indices(tx_index).at(0).at(0);
  // The block holding both transactions made the height 61. These four make it 62, 63, 64 and 65,
  // and only the last meets the unlock time of 65.
  for (bool expected : {false, false, false, true}) {
    add_block({});
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = !expected;
    chain->get_output_key_mask_unlocked(0, index, key, mask, unlocked);
    EXPECT_EQ(unlocked, expected) << "chain height " << store->height();
  }

  crypto::public_key key{};
  rct::key mask{};
  bool unlocked = false;
  // An index beyond the stored outputs throws instead of handing back empty values.
  EXPECT_THROW(chain->get_output_key_mask_unlocked(0, 1000000, key, mask, unlocked), OUTPUT_DNE);
}

TEST_F(Spend, DoubleSpendWithinAGroupAndAgainstTheChain) {
  const crypto::key_image on_chain = image();
  add_block({spending({on_chain})});

  const crypto::key_image a = image(), b = image(), c = image();
  // Carries the key images from one call to the next, which is how a clash between two
  // transactions of a group is found.
  Blockchain::key_images_container keys;
  EXPECT_TRUE(chain->check_for_double_spend(spending({a, b}), keys));
  EXPECT_TRUE(logged(el::Level::Error, "blockchain").empty());
  // The second shares a: it fails there, and what it inserted stays.
  EXPECT_FALSE(chain->check_for_double_spend(spending({c, a}), keys));
  EXPECT_EQ(keys, (Blockchain::key_images_container{a, b, c}));
  EXPECT_EQ(logged(el::Level::Error, "blockchain"), std::vector<std::string>{"Double spend detected!"});

  Blockchain::key_images_container fresh;
  EXPECT_FALSE(chain->check_for_double_spend(spending({image(), on_chain}), fresh));
  // The image already on the chain was inserted too, although the call refused the transaction.
  EXPECT_EQ(fresh.size(), 2u);

  transaction coinbase = m.miner_tx(70);
  // A generation input has no key image to clash, so it passes, while a script input is refused
  // outright.
  EXPECT_TRUE(chain->check_for_double_spend(coinbase, fresh));
  transaction script;
  script.vin.push_back(txin_to_script{});
  EXPECT_FALSE(chain->check_for_double_spend(script, fresh));
}

TEST_F(Spend, AnyKeyImageAlreadySpentOnTheMainChain) {
  const crypto::key_image on_chain = image();
  add_block({spending({on_chain})});

  EXPECT_FALSE(chain->have_tx_keyimges_as_spent(spending({image(), image()})));
  // One spent image is enough, even behind an unspent one.
  EXPECT_TRUE(chain->have_tx_keyimges_as_spent(spending({image(), on_chain})));
  // Without inputs there is nothing that could be spent.
  EXPECT_FALSE(chain->have_tx_keyimges_as_spent(transaction{}));
  // Empties the captured log so that the exact comparison below sees only the next call's line.
  capture->take();

  // Only key inputs carry key images: anything else counts as spent.
  EXPECT_TRUE(chain->have_tx_keyimges_as_spent(m.miner_tx(70)));
  EXPECT_EQ(
      logged(el::Level::Error, "blockchain"),
      std::vector<std::string>{"wrong variant type: N10cryptonote8txin_genE, expected N10cryptonote11txin_to_keyE"});
}

}  // namespace
