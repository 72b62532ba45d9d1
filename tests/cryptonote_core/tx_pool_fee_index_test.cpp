// The fee index order, addition times and the removal log.

#include <cstring>

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using tx_pool_fee_index = tx_pool_fixture;
using entry = std::pair<std::pair<double, std::time_t>, crypto::hash>;

// The bytes between the first and last stay zero, so a row can differ in just the byte it tests.
// Where char is signed, 0x80 and 0xff are stored as negative values, which is what makes the
// unsigned comparison worth checking.
crypto::hash hash_with(unsigned char first, unsigned char last) {
  crypto::hash h{};
  h.data[0] = static_cast<char>(first);
  h.data[31] = static_cast<char>(last);
  return h;
}

TEST(tx_pool_order, best_first_by_fee_then_age_then_unsigned_hash_bytes) {
  struct row {
    entry before, after;
  };
  // Each row lets a less important field pull the other way. In the third, a signed comparison
  // would read 0x80 as -128 and put it first; in the fourth, comparing from the last byte would
  // put the 0x02 hash first, since 0 is below 0xff.
  const row rows[] = {
      {{{2.0, 500}, hash_with(0xff, 0)}, {{1.5, 100}, hash_with(0, 0)}},        // higher fee per byte first
      {{{1.0, 100}, hash_with(0xff, 0)}, {{1.0, 101}, hash_with(0, 0)}},        // equal fee: older first
      {{{1.0, 100}, hash_with(0x01, 0)}, {{1.0, 100}, hash_with(0x80, 0)}},     // bytes compare unsigned
      {{{1.0, 100}, hash_with(0x01, 0xff)}, {{1.0, 100}, hash_with(0x02, 0)}},  // first byte most significant
  };
  const txCompare less;
  for (const row& r : rows) {
    EXPECT_TRUE(less(r.before, r.after));
    EXPECT_FALSE(less(r.after, r.before));
    // An ordered container needs a comparison that is false for equal entries, otherwise it could
    // not recognise an entry it already holds.
    EXPECT_FALSE(less(r.before, r.before));
  }
}

TEST_F(tx_pool_fee_index, re_adding_moves_the_entry_and_restamps_the_addition_only) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  const crypto::hash a = m.bytes<crypto::hash>(), b = m.bytes<crypto::hash>();
  // Both fees per byte are 5.0, so the times 100 and 200 alone decide that a comes first.
  tp().add_tx_to_transient_lists(a, 5.0, 100);
  tp().add_tx_to_transient_lists(b, 5.0, 200);
  EXPECT_EQ(access::fee_index(tp()).begin()->second, a);
  EXPECT_EQ(access::added_start(tp()), pinned_start);

  // Moving the clock separates the two times in play: the fee index sorts by the time passed in,
  // while the addition time is read from the pinned clock.
  pin_clock(pinned_start + 60);
  tp().add_tx_to_transient_lists(a, 5.0, 300);
  auto& index = access::fee_index(tp());
  // The size of 2 shows that a's old entry at time 100 was taken out; a plain insert would leave
  // three entries, because the time is part of the key.
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.begin()->second, b);
  EXPECT_EQ(std::prev(index.end())->first.second, 300);
  EXPECT_EQ(access::added_times(tp()).at(a), pinned_start + 60);
  EXPECT_EQ(access::added_times(tp()).at(b), pinned_start);
  EXPECT_EQ(access::added_start(tp()), pinned_start);
  EXPECT_EQ(tp().find_tx_in_sorted_container(a), std::prev(index.end()));
  EXPECT_EQ(tp().find_tx_in_sorted_container(m.bytes<crypto::hash>()), index.end());
}

TEST_F(tx_pool_fee_index, inconsistent_structures_are_logged_and_the_rest_is_done) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
  const crypto::hash a = m.bytes<crypto::hash>();
  tp().add_tx_to_transient_lists(a, 1.0, 100);
  // Emptying just the fee index leaves a's addition time behind, so the next add finds a
  // transaction that is known in one structure and absent from the other.
  access::fee_index(tp()).clear();
  tp().add_tx_to_transient_lists(a, 2.0, 100);
  EXPECT_TRUE(contains(logged(el::Level::Debug, "txpool"), "Re-adding tx <"));
  ASSERT_EQ(access::fee_index(tp()).size(), 1u);
  EXPECT_EQ(access::fee_index(tp()).begin()->first.first, 2.0);

  // The end position stands for a transaction missing from the fee index. The addition time still
  // has to go and the removal still has to be logged.
  tp().remove_tx_from_transient_lists(access::fee_index(tp()).end(), a, true);
  std::vector<std::string> info = logged(el::Level::Info, "txpool");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_NE(info[0].find("but it was not found in the sorted txs container!"), std::string::npos);
  EXPECT_EQ(access::fee_index(tp()).size(), 1u);  // the end position erases nothing
  EXPECT_TRUE(access::added_times(tp()).empty());
  ASSERT_EQ(access::removed_log(tp()).size(), 1u);
  EXPECT_EQ(access::removed_log(tp()).begin()->second.txid, a);
  EXPECT_TRUE(access::removed_log(tp()).begin()->second.sensitive);

  // Now the mismatch is reversed: a is in the fee index but has no addition time. The removal log
  // then holds the same id twice, so it is not unique by id.
  tp().remove_tx_from_transient_lists(tp().find_tx_in_sorted_container(a), a, false);
  EXPECT_TRUE(contains(logged(el::Level::Debug, "txpool"), "Removing tx <"));
  EXPECT_TRUE(access::fee_index(tp()).empty());
  EXPECT_EQ(access::removed_log(tp()).size(), 2u);
}

TEST_F(tx_pool_fee_index, removal_log_keeps_thirty_minutes_in_removal_order) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  std::vector<crypto::hash> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(m.bytes<crypto::hash>());
    // All three removals fall in the same pinned second, so equal times must keep their insertion
    // order.
    tp().track_removed_tx(ids.back(), i == 1);
  }
  auto& log = access::removed_log(tp());
  EXPECT_EQ(access::removed_start(tp()), pinned_start);
  std::vector<crypto::hash> order;
  for (const auto& e : log) order.push_back(e.second.txid);
  EXPECT_EQ(order, ids);

  // Exactly 1,800 s old stays; one second more goes.
  pin_clock(pinned_start + 1800);
  tp().track_removed_tx(m.bytes<crypto::hash>(), false);
  EXPECT_EQ(log.size(), 4u);
  EXPECT_EQ(access::removed_start(tp()), pinned_start);
  pin_clock(pinned_start + 1801);
  const crypto::hash last = m.bytes<crypto::hash>();
  tp().track_removed_tx(last, false);
  // The first three entries are now 1,801 s old and go; the one logged at +1800 and the new one
  // remain.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(std::prev(log.end())->second.txid, last);
  // The start follows the cutoff, now minus 1,800 s, which gives +1 here, and not the oldest
  // surviving entry at +1800.
  EXPECT_EQ(access::removed_start(tp()), pinned_start + 1801 - 1800);
}

TEST_F(tx_pool_fee_index, removal_log_over_twenty_thousand_drops_the_oldest_5001) {
  const cryptonote::tx_memory_pool::guard pool_guard(tp());
  auto& log = access::removed_log(tp());
  crypto::hash first_kept{};
  for (int i = 0; i < 20001; ++i) {
    // A hundred ids share each second, so the last is logged at +200 and none is old enough to be
    // dropped for its age.
    pin_clock(pinned_start + i / 100);  // all within a few minutes
    crypto::hash id{};
    std::memcpy(id.data, &i, sizeof(i));
    if (i == 5001) first_kept = id;
    tp().track_removed_tx(id, false);
    if (i == 19999) {
      ASSERT_EQ(log.size(), 20000u);
    }
  }
  // The 20,001st entry triggers the trim: 20,001 - 5,001 = 15,000, so the log shrinks well below
  // the limit and not just back to it.
  ASSERT_EQ(log.size(), 15000u);
  EXPECT_EQ(log.begin()->second.txid, first_kept);
  EXPECT_EQ(access::removed_start(tp()), pinned_start + 5001 / 100);
}

}  // namespace
}  // namespace zeld_test
