// Rebuilding the pool from its stored rows at start-up.

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

// Fills the store with rows, replaces the pool object over the same store and chain, and checks
// what init rebuilds. restart must come after the rows are written and before init, which walks
// them, refills the fee order, spenders, weight and addition times, and deletes rows that cannot
// stay. What lived in memory alone, such as the cookie and the removal log, starts anew.
// References into the old pool are dead after restart, so the indices are fetched after it.
class tx_pool_reload : public tx_pool_fixture {
 protected:
  static std::string hex_id(const crypto::hash& id) {
    return "<" + tesso::to_hex::string(tesso::as_byte_span(id)) + ">";
  }

  // Forgets everything in memory, as a restart does, leaving the rows.
  void restart() {
    pool().~tx_memory_pool();
    new (pool_storage) tx_memory_pool(*chain);
  }

  // Returns the ids sorted by their bytes, so the result can be compared whatever order the pool
  // keeps them in; an unknown key image gives an empty list.
  std::vector<crypto::hash> spenders_of(const crypto::key_image& image) {
    const auto it = access::spenders(tp()).find(image);
    if (it == access::spenders(tp()).end()) return {};
    std::vector<crypto::hash> out(it->second.begin(), it->second.end());
    std::sort(out.begin(), out.end(), [](const crypto::hash& a, const crypto::hash& b) {
      return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
    });
    return out;
  }
};

TEST_F(tx_pool_reload, the_weight_limit_and_the_stem_flag_come_from_the_arguments) {
  // 0 selects the default of 648000000; a second init on the same pool replaces both settings.
  ASSERT_TRUE(tp().init(0, false));
  EXPECT_EQ(access::max_weight(tp()), 648000000u);
  EXPECT_FALSE(access::includes_stem(tp()));
  ASSERT_TRUE(tp().init(123456, true));
  EXPECT_EQ(access::max_weight(tp()), 123456u);
  EXPECT_TRUE(access::includes_stem(tp()));
}

TEST_F(tx_pool_reload, stored_rows_rebuild_the_indices_and_doomed_rows_are_deleted) {
  const transaction fluff_tx = spender({}, 2);
  const crypto::hash fluff = admit(fluff_tx, 1000, 4000, relay_method::fluff, pinned_start - 500);
  const transaction stem_tx = spender();
  const crypto::hash stem = admit(stem_tx, 2000, 2000, relay_method::stem, pinned_start - 100);
  const transaction mined_tx = spender();
  const crypto::hash mined = admit(mined_tx, 1000, 1000, relay_method::fluff);
  // Puts the transaction in the chain while its row stays in the pool, so at the reload its key
  // image is already spent.
  append({mined_tx});
  const blobdata garbage(40, '\xff');
  const crypto::hash unparsable = admit(spender(), 1000, 1000, relay_method::fluff, pinned_start, false, &garbage);
  // Claims stakes; the chain here does not run the staking version.
  const crypto::hash staking =
      admit(claimer({{m.bytes<crypto::hash>(), 0}, {m.bytes<crypto::hash>(), 3}}), 1000, 1000, relay_method::fluff);
  // Shows that the claims existed before the restart, so that finding none after init means
  // something.
  ASSERT_FALSE(access::claims(tp()).empty());

  restart();
  // Placed before init, which must leave this set as it finds it.
  access::expired_txids(tp()).insert(m.bytes<crypto::hash>());
  // Later than the receive times in the store, so a load time cannot pass for one of them.
  pin_clock(pinned_start + 900);
  ASSERT_TRUE(tp().init(0, false));

  // Three rows are deleted but just the unparsable one is warned about; the mined one and the
  // staking one go without a word at this level.
  EXPECT_EQ(logged(el::Level::Warning, "txpool"), std::vector<std::string>{"Failed to parse tx from txpool, removing"});
  EXPECT_TRUE(has_row(fluff));
  EXPECT_TRUE(has_row(stem));
  EXPECT_FALSE(has_row(mined));
  EXPECT_FALSE(has_row(unparsable));
  EXPECT_FALSE(has_row(staking));
  EXPECT_TRUE(access::claims(tp()).empty());
  EXPECT_TRUE(spenders_empty(mined_tx));
  EXPECT_EQ(spenders_of(image_of(fluff_tx, 1)), std::vector<crypto::hash>{fluff});
  EXPECT_EQ(spenders_of(image_of(stem_tx)), std::vector<crypto::hash>{stem});
  expect_in_step();
  // 1000 for the fluff row and 2000 for the stem row; the deleted rows do not count.
  EXPECT_EQ(tp().get_txpool_weight(), 3000u);

  // Best first, by the stored fee per byte and receive time; every addition
  // time is the load time.
  const auto& index = access::fee_index(tp());
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.begin()->second, fluff);
  // 4000 / 1000 = 4 and 2000 / 2000 = 1 are exact as doubles, so plain equality holds.
  EXPECT_EQ(index.begin()->first, std::make_pair(4.0, static_cast<std::time_t>(pinned_start - 500)));
  EXPECT_EQ(std::next(index.begin())->first, std::make_pair(1.0, static_cast<std::time_t>(pinned_start - 100)));
  for (const auto& added : access::added_times(tp())) EXPECT_EQ(added.second, pinned_start + 900);
  EXPECT_EQ(access::added_start(tp()), pinned_start + 900);
  // Deletions made while loading are not changes to a running pool: the cookie stays 0 and the
  // removal log stays empty.
  EXPECT_EQ(tp().cookie(), 0u);
  EXPECT_TRUE(access::removed_log(tp()).empty());
  EXPECT_EQ(access::removed_start(tp()), 0);
  EXPECT_EQ(access::expired_txids(tp()).size(), 1u);  // not the reload's business
}

TEST_F(tx_pool_reload, a_row_from_a_block_may_share_key_images_with_an_earlier_row) {
  const transaction ordinary_tx = spender();
  const crypto::hash ordinary = admit(ordinary_tx, 1000, 1000, relay_method::fluff);
  const transaction from_block_tx = spender({image_of(ordinary_tx)});
  // The row spends the key image of the ordinary one; the last argument marks it as kept by a
  // block, and the clash must be allowed at the reload too.
  const crypto::hash from_block = admit(from_block_tx, 1000, 1000, relay_method::block, pinned_start, true);

  restart();
  ASSERT_TRUE(tp().init(0, false));
  EXPECT_TRUE(has_row(ordinary));
  EXPECT_TRUE(has_row(from_block));
  std::vector<crypto::hash> both{ordinary, from_block};
  // The same byte order as in spenders_of, or the two lists might differ by order alone.
  std::sort(both.begin(), both.end(), [](const crypto::hash& a, const crypto::hash& b) {
    return std::memcmp(a.data, b.data, sizeof(a.data)) < 0;
  });
  EXPECT_EQ(spenders_of(image_of(ordinary_tx)), both);
  expect_in_step();
}

TEST_F(tx_pool_reload, of_two_ordinary_rows_spending_one_key_image_the_later_goes) {
  const transaction first_tx = spender({}, 2);
  const crypto::hash first = admit(first_tx, 1000, 1000, relay_method::fluff);
  // Written straight to the store: admission would refuse it.
  const transaction second_tx = spender({image_of(first_tx, 1)});
  // second_tx spends key image 1 of first_tx, the second of its two; image 0 clashes with nothing.
  const crypto::hash second = get_transaction_hash(second_tx);
  {
    const Blockchain::guard chain_guard(*chain);
    LockedTXN batch(*store);
    chain->add_txpool_tx(second, tx_to_blob(second_tx), row_of(1000, 1000, pinned_start, relay_method::fluff));
    ASSERT_TRUE(batch.commit());
  }

  restart();
  ASSERT_TRUE(tp().init(0, false));
  // The walk meets the rows in the store's order; whichever comes second is
  // deleted.
  ASSERT_NE(has_row(first), has_row(second));
  const crypto::hash kept = has_row(first) ? first : second;
  const crypto::hash dropped = has_row(first) ? second : first;
  EXPECT_EQ(logged(el::Level::Warning, "txpool"),
            std::vector<std::string>{"Failed to insert spent inputs from txpool tx " + hex_id(dropped) + ", removing"});
  EXPECT_EQ(spenders_of(image_of(first_tx, 1)), std::vector<crypto::hash>{kept});
  // The refused row left no key image of its own behind.
  EXPECT_EQ(access::spenders(tp()).size(), kept == first ? 2u : 1u);
  expect_in_step();
}

}  // namespace
}  // namespace zeld_test
