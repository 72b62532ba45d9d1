// Blocks that carry transactions: one from the pool supplement is stored and
// announced, a spent input marks the block invalid, and a store that refuses
// the write gives every taken transaction back to the pool.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/block_path_fixture.h"
#include "cryptonote_core/spendable_outputs.h"

namespace zeld_test {
namespace {

using cryptonote::block;
using cryptonote::block_verification_context;
using cryptonote::transaction;
using cryptonote::txpool_event;

class BlockTransactions : public block_path_fixture {
 protected:
  void SetUp() override {
    block_path_fixture::SetUp();
    mirror_stored_outputs(*store, outputs);
    spendable_outputs mined(*store, outputs);
    for (int i = 0; i < 2; ++i) {
      const std::vector<owned_output> paid = mined.mine(16, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    mined.age(12);
    chain->set_txpool_notify([this](std::vector<txpool_event> e) { events.push_back(std::move(e)); });
    el::Loggers::setCategories("*:WARNING,blockchain:INFO", true);
    capture->take();
  }

  // A valid transaction over the pair of mined outputs `pair`; the same pair
  // gives the same key images.
  built_tx signed_tx(std::size_t pair) {
    const owned_output a = funds.at(2 * pair), b = funds.at(2 * pair + 1);
    return builder.build(spending_order({a, b}, outputs, builder.device()), {funded, funded - fee}, fee, 16);
  }

  static cryptonote::pool_supplement supplement_of(const std::vector<built_tx>& txs) {
    cryptonote::pool_supplement s;
    for (const built_tx& t : txs)
      s.txs_by_id.emplace(cryptonote::get_transaction_hash(t.tx), std::make_pair(t.tx, t.blob));
    return s;
  }

  block block_with(const std::vector<built_tx>& txs) {
    block b = next_block(fee * txs.size());
    for (const built_tx& t : txs) b.tx_hashes.push_back(cryptonote::get_transaction_hash(t.tx));
    precompute(b);
    return b;
  }

  static constexpr rct::tvk_amount funded = 1000000000000ull;
  static constexpr rct::tvk_amount fee = 20000000000ull;
  output_store outputs;
  tx_builder builder{outputs, 7};
  std::vector<owned_output> funds;
  std::vector<std::vector<txpool_event>> events;
};

TEST_F(BlockTransactions, ASupplementTransactionIsStoredAndAnnounced) {
  const built_tx t = signed_tx(0);
  const crypto::hash id = cryptonote::get_transaction_hash(t.tx);
  cryptonote::pool_supplement supplement = supplement_of({t});
  const block b = block_with({t});
  block_verification_context bvc{};
  ASSERT_TRUE(handle(b, bvc, &supplement)) << flags(bvc);
  EXPECT_EQ(flags(bvc), "added ");
  EXPECT_TRUE(store->tx_exists(id));
  EXPECT_TRUE(store->has_key_image(boost::get<cryptonote::txin_to_key>(t.tx.vin[0]).k_image));
  // One event for the one supplement transaction, which the supplement gives up.
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 1u);
  EXPECT_EQ(events[0][0].id, id);
  EXPECT_TRUE(supplement.txs_by_id.empty());
}

TEST_F(BlockTransactions, ASpentInputMarksTheBlockInvalid) {
  const built_tx first = signed_tx(1);
  cryptonote::pool_supplement supplement = supplement_of({first});
  block_verification_context ok{};
  ASSERT_TRUE(handle(block_with({first}), ok, &supplement)) << flags(ok);

  // Other signatures over the same outputs: the key images are spent now.
  const built_tx again = signed_tx(1);
  ASSERT_NE(cryptonote::get_transaction_hash(again.tx), cryptonote::get_transaction_hash(first.tx));
  cryptonote::pool_supplement second = supplement_of({again});
  const block b = block_with({again});
  const std::uint64_t height = store->height();
  block_verification_context bvc{};
  EXPECT_FALSE(handle(b, bvc, &second));
  EXPECT_EQ(flags(bvc), "failed ");
  EXPECT_EQ(store->height(), height);
  EXPECT_FALSE(store->tx_exists(cryptonote::get_transaction_hash(again.tx)));
  EXPECT_TRUE(blockchain_test_access::invalid_blocks(*chain).count(cryptonote::get_block_hash(b)));

  // Offered again, it is known as invalid.
  block_verification_context known{};
  EXPECT_FALSE(add(b, known));
  EXPECT_EQ(flags(known), "exists ");
}

TEST_F(BlockTransactions, AStoreRefusalGivesTakenTransactionsBackToThePool) {
  // Two transactions with the same key images pass their input checks one by
  // one; the store finds the clash when it writes the second.
  const built_tx pooled = signed_tx(2);
  const built_tx twin = signed_tx(2);
  const crypto::hash pooled_id = cryptonote::get_transaction_hash(pooled.tx);
  {
    cryptonote::tx_verification_context tvc{};
    transaction tx = pooled.tx;
    ASSERT_TRUE(tp().add_tx(tx, pooled_id, pooled.blob, cryptonote::get_transaction_weight(tx), tvc,
                            cryptonote::relay_method::local, false, 16));
  }
  ASSERT_TRUE(tp().have_tx(pooled_id, cryptonote::relay_category::all));

  cryptonote::pool_supplement supplement = supplement_of({twin});
  const block b = block_with({pooled, twin});
  const std::uint64_t height = store->height();
  block_verification_context bvc{};
  EXPECT_FALSE(handle(b, bvc, &supplement));
  EXPECT_FALSE(blockchain_test_access::batch_ok(*chain));
  EXPECT_EQ(store->height(), height);
  EXPECT_FALSE(store->block_exists(cryptonote::get_block_hash(b)));
  EXPECT_TRUE(tp().have_tx(pooled_id, cryptonote::relay_category::all));
}

}  // namespace
}  // namespace zeld_test
