// Keeping the pool under its weight limit.

#include <algorithm>

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

// Builds small pools from rows of chosen weight, fee and receive time, prunes them to a target and
// checks what goes and what stays. admit takes the weight before the fee, so 1000 and 9000 make a
// rate of 9 per byte, and the walk goes from the lowest rate up. A removal has to show in the row,
// the key images, the total weight and the removal log alike, while the cookie moves once for a
// pass that removed something. infos returns Info lines, so a test that reads it raises the txpool
// category first.
class tx_pool_prune : public tx_pool_fixture {
 protected:
  std::vector<std::string> infos() { return logged(el::Level::Info, "txpool"); }
};

TEST_F(tx_pool_prune, a_pool_within_its_target_is_untouched) {
  admit(spender(), 1000, 1000, relay_method::fluff);
  admit(spender(), 1000, 9000, relay_method::fluff);
  const std::uint64_t before = tp().cookie();
  // The total equals the target, 1000 + 1000 = 2000, and that already counts as within it, so no
  // row goes and the cookie stays put.
  tp().prune(2000);
  EXPECT_EQ(tp().get_txpool_weight(), 2000u);
  EXPECT_EQ(access::fee_index(tp()).size(), 2u);
  EXPECT_TRUE(access::removed_log(tp()).empty());
  EXPECT_EQ(tp().cookie(), before);
  tx_memory_pool empty(*chain);
  empty.prune(1);  // nothing to walk
}

TEST_F(tx_pool_prune, the_best_entry_always_survives) {
  const crypto::hash only = admit(spender(), 50000, 1, relay_method::fluff);
  const std::uint64_t before = tp().cookie();
  el::Loggers::setCategories("*:WARNING,txpool:INFO", true);
  // The single row weighs 50000 against a target of 10, yet the best-paying row is not up for
  // removal; the pass ends over the limit and says so at Info level.
  tp().prune(10);
  EXPECT_TRUE(has_row(only));
  EXPECT_EQ(tp().get_txpool_weight(), 50000u);
  EXPECT_EQ(tp().cookie(), before);
  EXPECT_EQ(infos(), std::vector<std::string>{"Pool weight after pruning is larger than limit: 50000/10"});
}

TEST_F(tx_pool_prune, cheapest_go_first_latest_first_among_equals_and_the_pass_counts_once) {
  const transaction best_tx = spender();
  // Rates of 9, 3, 1 and 1 at 1000 each make 4000, so a target of 2000 takes exactly two removals,
  // both from the tied pair.
  const crypto::hash best = admit(best_tx, 1000, 9000, relay_method::fluff);
  const crypto::hash mid = admit(spender(), 1000, 3000, relay_method::fluff);
  const crypto::hash cheap_old = admit(spender(), 1000, 1000, relay_method::stem, pinned_start - 10);
  const transaction cheap_new_tx = spender({}, 2);
  const crypto::hash cheap_new = admit(cheap_new_tx, 1000, 1000, relay_method::fluff, pinned_start);
  el::Loggers::setCategories("*:WARNING,txpool:INFO", true);
  const std::uint64_t before = tp().cookie();

  // Moving the clock 5 s past the last receipt lets the log key below be told apart from a receive
  // time.
  pin_clock(pinned_start + 5);
  tp().prune(2000);
  EXPECT_EQ(tp().cookie(), before + 1);
  EXPECT_TRUE(has_row(best));
  EXPECT_TRUE(has_row(mid));
  EXPECT_FALSE(has_row(cheap_new));
  EXPECT_FALSE(has_row(cheap_old));
  EXPECT_EQ(tp().get_txpool_weight(), 2000u);
  EXPECT_TRUE(spenders_empty(cheap_new_tx));
  expect_in_step();

  const auto& log = access::removed_log(tp());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log.begin()->first, pinned_start + 5);
  // At equal rates the row received at pinned_start goes before the one received 10 s earlier, and
  // the log keeps that order.
  EXPECT_EQ(log.begin()->second.txid, cheap_new);
  EXPECT_FALSE(log.begin()->second.sensitive);
  EXPECT_EQ(std::next(log.begin())->second.txid, cheap_old);
  EXPECT_TRUE(std::next(log.begin())->second.sensitive);  // stem is not broadcast-visible

  const std::vector<std::string> lines = infos();
  // Two removals write two lines each, Pruning and then Pruned, and no over-limit line follows
  // because 2000 is reached.
  ASSERT_EQ(lines.size(), 4u);
  const std::string id = "<" + tesso::to_hex::string(tesso::as_byte_span(cheap_new)) + ">";
  EXPECT_EQ(lines[0], "Pruning tx " + id + " from txpool: weight: 1000, fee/byte: 1");
  EXPECT_EQ(lines[1], "Pruned tx " + id + " from txpool: weight: 1000, fee/byte: 1");
}

TEST_F(tx_pool_prune, rows_kept_by_block_are_stepped_over) {
  admit(spender(), 1000, 9000, relay_method::fluff);
  const crypto::hash dearer = admit(spender(), 1000, 5000, relay_method::fluff);
  // Lowest rate of the three, but the last argument marks it as kept by a block, so the walk
  // passes it and takes the row at rate 5 to get from 3000 to 2000.
  const crypto::hash from_block = admit(spender(), 1000, 1000, relay_method::block, pinned_start, true);
  el::Loggers::setCategories("*:WARNING,txpool:INFO", true);

  tp().prune(2000);
  EXPECT_TRUE(has_row(from_block));
  EXPECT_FALSE(has_row(dearer));
  expect_in_step();

  // Only the best entry and the block's row are left: the limit cannot be met.
  capture->take();
  tp().prune(1000);
  EXPECT_TRUE(has_row(from_block));
  EXPECT_EQ(infos(), std::vector<std::string>{"Pool weight after pruning is larger than limit: 2000/1000"});
}

TEST_F(tx_pool_prune, target_zero_means_the_configured_limit) {
  admit(spender(), 1000, 9000, relay_method::fluff);
  const crypto::hash cheap = admit(spender(), 1000, 1000, relay_method::fluff);
  tp().prune(0);
  EXPECT_TRUE(has_row(cheap));
  // With the limit at 1500 the 2000 held is too much, and dropping the row at rate 1 brings it to
  // 1000.
  tp().set_txpool_max_weight(1500);
  tp().prune(0);
  EXPECT_FALSE(has_row(cheap));
  EXPECT_EQ(tp().get_txpool_weight(), 1000u);
}

TEST_F(tx_pool_prune, a_pass_stopped_by_a_bad_blob_keeps_rows_and_indices_in_step) {
  const crypto::hash best = admit(spender(), 1000, 9000, relay_method::fluff);
  const blobdata garbage(40, '\xff');
  // The last argument replaces the stored blob with bytes that do not parse. At rate 2 the row
  // comes after the one at rate 1 and before the best, so the pass makes one removal, 3000 to
  // 2000, and stops short of its target of 1000.
  const crypto::hash bad = admit(spender(), 1000, 2000, relay_method::fluff, pinned_start, false, &garbage);
  const transaction cheap_tx = spender();
  const crypto::hash cheap = admit(cheap_tx, 1000, 1000, relay_method::fluff);
  const std::uint64_t before = tp().cookie();

  tp().prune(1000);
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Failed to parse tx from txpool"));
  // The cheap one was removed before the bad blob stopped the pass; its removal stands.
  EXPECT_FALSE(has_row(cheap));
  EXPECT_TRUE(spenders_empty(cheap_tx));
  EXPECT_TRUE(has_row(bad));
  EXPECT_TRUE(has_row(best));
  EXPECT_EQ(tp().get_txpool_weight(), 2000u);
  EXPECT_EQ(tp().cookie(), before + 1);
  expect_in_step();
}

TEST_F(tx_pool_prune, a_failed_commit_puts_the_indices_back_beside_the_returning_rows) {
  const crypto::hash best = admit(spender(), 1000, 9000, relay_method::fluff);
  const transaction cheap_tx = spender({}, 2);
  const crypto::hash cheap = admit(cheap_tx, 1000, 1000, relay_method::fluff);
  // The hook below waits for an Info line; without this level it would not fire and the check on
  // lost would fail.
  el::Loggers::setCategories("*:WARNING,txpool:INFO", true);
  // The store loses the pass's batch once the removal is made: the commit fails.
  bool lost = false;
  capture->onRecord = [&] {
    // The Pruned line comes after the removal and before the commit, which is the moment wanted;
    // the Pruning line does not match the prefix. The flag keeps the abort to one call even if
    // further records arrive.
    if (!lost && capture->records.back().message.rfind("Pruned tx ", 0) == 0) {
      lost = true;
      store->batch_abort();
    }
  };
  const std::uint64_t before = tp().cookie();
  tp().prune(1000);
  // The hook holds references to locals of this test, so it is taken off before they go away.
  capture->onRecord = nullptr;
  ASSERT_TRUE(lost);
  EXPECT_TRUE(has_row(cheap));
  EXPECT_TRUE(has_row(best));
  EXPECT_EQ(tp().get_txpool_weight(), 2000u);
  EXPECT_FALSE(spenders_empty(cheap_tx));
  EXPECT_TRUE(access::removed_log(tp()).empty());
  EXPECT_EQ(access::added_times(tp()).at(cheap), pinned_start);
  EXPECT_EQ(tp().cookie(), before);
  expect_in_step();
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Failed to commit pruning of txpool"));
}

TEST_F(tx_pool_prune, a_missing_row_is_stepped_over_and_reported_once) {
  admit(spender(), 1000, 9000, relay_method::fluff);
  const crypto::hash cheap = admit(spender(), 1000, 1000, relay_method::fluff);
  // An index entry without a row.
  {
    const cryptonote::tx_memory_pool::guard pool_guard(tp());
    // A rate of 0.5 sorts below the real rows, so the walk meets this entry first. The guard is
    // held because the index is changed directly.
    tp().add_tx_to_transient_lists(m.bytes<crypto::hash>(), 0.5, pinned_start);
  }
  // Gives the entry a weight too: the total becomes 3000, over the target of 2000. Without it the
  // first pass would have nothing to do.
  access::total_weight(tp()) += 1000;
  tp().prune(2000);
  EXPECT_FALSE(has_row(cheap));
  // 2000 is still counted, 1000 of it for the entry without a row, so this pass has to walk as
  // well; the best row stays and the total does not move.
  tp().prune(1000);  // walks the entry again
  EXPECT_EQ(tp().get_txpool_weight(), 2000u);
  // The flag is process-wide; no other test here reaches a missing row.
  EXPECT_EQ(logged(el::Level::Error, "txpool"),
            std::vector<std::string>{"Failed to find tx_meta in txpool (will only print once)"});
}

TEST_F(tx_pool_prune, weight_underflow_clamps_to_zero) {
  access::total_weight(tp()) = 100;
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  tp().reduce_txpool_weight(100);
  EXPECT_EQ(tp().get_txpool_weight(), 0u);
  EXPECT_TRUE(logged(el::Level::Error, "txpool").empty());
  access::total_weight(tp()) = 100;
  // One more than the total: the result stops at 0 and an error is logged, while taking off
  // exactly 100 above is silent.
  tp().reduce_txpool_weight(101);
  EXPECT_EQ(tp().get_txpool_weight(), 0u);
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Underflow in txpool weight"});
}

}  // namespace
}  // namespace zeld_test
