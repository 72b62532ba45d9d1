// When the pool offers its transactions to peers again, and what recording a
// relay does to their rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using cryptonote::relay_method;
using relayable = std::vector<std::tuple<crypto::hash, cryptonote::blobdata, relay_method>>;

// Stores rows with a chosen relay method and relay time, pins the clock and asks the pool which
// ones it would offer to peers. add makes the row, last_relayed and edit rewrite its stored meta,
// and pass_at runs one pass and returns the ids in the order given. For stem and forwarded rows
// the stored relay time is the end of an embargo; for the others it is the time of the last relay.
// Passes and set_relayed can write to the store themselves, so row reads the meta afresh.
class tx_pool_relay_test : public tx_pool_fixture {
 protected:
  crypto::hash add(relay_method relay, std::time_t receive_time = pinned_start, std::uint64_t fee = 1000) {
    return admit(spender(), 2000, fee, relay, receive_time);
  }

  // Reads, changes and writes back one row under the chain lock, inside a batch that has to be
  // committed for the change to last. A failed ASSERT leaves just this helper, not the test.
  void edit(const crypto::hash& id, const std::function<void(cryptonote::txpool_tx_meta_t&)>& change) {
    cryptonote::txpool_tx_meta_t meta;
    const cryptonote::Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->get_txpool_tx_meta(id, meta));
    change(meta);
    cryptonote::LockedTXN batch(*store);
    chain->update_txpool_tx(id, meta);
    ASSERT_TRUE(batch.commit());
  }

  void last_relayed(const crypto::hash& id, std::uint64_t t) {
    edit(id, [t](cryptonote::txpool_tx_meta_t& meta) { meta.last_relayed_time = t; });
  }

  cryptonote::txpool_tx_meta_t row(const crypto::hash& id) {
    // Zeroed first, so that a missing row fails the EXPECT and still returns defined values;
    // ASSERT cannot be used in a function that returns a value.
    cryptonote::txpool_tx_meta_t meta{};
    const cryptonote::Blockchain::guard chain_guard(*chain);
    EXPECT_TRUE(chain->get_txpool_tx_meta(id, meta));
    return meta;
  }

  // A pass at `now`, whatever the previous pass scheduled.
  std::vector<crypto::hash> pass_at(std::int64_t now) {
    pin_clock(now);
    // A pass before the scheduled time returns false and offers nothing, so the schedule left by
    // an earlier pass is wiped.
    access::set_next_relay_check(tp(), 0);
    relayable txs;
    EXPECT_TRUE(tp().get_relayable_transactions(txs));
    std::vector<crypto::hash> ids;
    for (const auto& t : txs) {
      ids.push_back(std::get<0>(t));
      {
        const cryptonote::Blockchain::guard chain_guard(*chain);
        // The pool has to hand out the blob as stored; category all is asked for so that private
        // rows are found as well.
        EXPECT_EQ(chain->get_txpool_tx_blob(std::get<0>(t), cryptonote::relay_category::all), std::get<1>(t));
      }
    }
    return ids;
  }

  // Runs a real pass, with its effects on the schedule and on embargoed rows, rather than just
  // looking the row up.
  bool offered_at(const crypto::hash& id, std::int64_t now) {
    const std::vector<crypto::hash> ids = pass_at(now);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
};

TEST_F(tx_pool_relay_test, unsuitable_rows_are_never_offered) {
  const crypto::hash ok = add(relay_method::fluff);
  const crypto::hash free_tx = add(relay_method::fluff, pinned_start, 0);
  const crypto::hash kept = add(relay_method::fluff);
  const crypto::hash pruned = add(relay_method::fluff);
  const crypto::hash none = add(relay_method::none);
  edit(kept, [](cryptonote::txpool_tx_meta_t& m) { m.do_not_relay = 1; });
  edit(pruned, [](cryptonote::txpool_tx_meta_t& m) { m.pruned = 1; });
  // Each row gets a relay time, and 301 s is past the 300 s wait, so what holds a row back is its
  // own trait: no fee, a set flag or the method none.
  for (const crypto::hash& id : {ok, free_tx, kept, pruned, none}) last_relayed(id, pinned_start);

  EXPECT_EQ(std::vector<crypto::hash>{ok}, pass_at(pinned_start + 301));
}

TEST_F(tx_pool_relay_test, rerelay_waits_longer_the_later_the_last_relay) {
  struct row {
    std::uint64_t relayed_after_receipt;
    std::int64_t wait;  // offered once more than this has passed since the last relay
  };
  // The wait is 300 × ((age at relay + 300) / 300) in whole numbers, up to 14400. Age 299 gives
  // 599 / 300 = 1, so 300; age 3000 gives 11, so 3300; age 100000 would give 100200 and is cut to
  // 14400.
  for (const row& r : {row{0, 300}, row{299, 300}, row{3000, 3300}, row{14100, 14400}, row{100000, 14400}}) {
    SCOPED_TRACE(r.relayed_after_receipt);
    const crypto::hash id = add(relay_method::fluff);
    const std::int64_t last = pinned_start + static_cast<std::int64_t>(r.relayed_after_receipt);
    last_relayed(id, static_cast<std::uint64_t>(last));
    // Exactly at the wait is still too early; one second more is enough.
    EXPECT_FALSE(offered_at(id, last + r.wait));
    EXPECT_TRUE(offered_at(id, last + r.wait + 1));
    cryptonote::LockedTXN batch(*store);
    const cryptonote::Blockchain::guard chain_guard(*chain);
    // Takes the row out of the store so that the next round's passes do not meet it.
    chain->remove_txpool_tx(id);
    ASSERT_TRUE(batch.commit());
  }
}

TEST_F(tx_pool_relay_test, a_row_never_relayed_is_not_offered_again) {
  // No relay time is written here, unlike in the tests around it; without one a row does not
  // qualify however long it waits.
  for (const relay_method m : {relay_method::local, relay_method::fluff, relay_method::block}) add(m);
  EXPECT_TRUE(pass_at(pinned_start + 100000).empty());
}

TEST_F(tx_pool_relay_test, old_rows_stop_being_offered) {
  // One second over 36 hours: past the age limit of a fluff row, while a row from a block goes on
  // until 302400 s, or 84 hours, inclusive.
  const std::time_t received = pinned_start - 129601;
  const crypto::hash fluff = add(relay_method::fluff, received);
  const crypto::hash from_block = add(relay_method::block, received);
  for (const crypto::hash& id : {fluff, from_block}) last_relayed(id, static_cast<std::uint64_t>(received));
  EXPECT_EQ(std::vector<crypto::hash>{from_block}, pass_at(pinned_start));
  EXPECT_TRUE(offered_at(from_block, received + 302400));
  EXPECT_FALSE(offered_at(from_block, received + 302401));
}

TEST_F(tx_pool_relay_test, embargoed_rows_wait_and_schedule_the_next_pass) {
  const crypto::hash stem = add(relay_method::stem);
  const crypto::hash forwarded = add(relay_method::forwarded);
  last_relayed(stem, pinned_start + 50);
  // Both embargoes end in the future, and the earlier one, +50, becomes the time of the next pass.
  last_relayed(forwarded, pinned_start + 80);

  EXPECT_TRUE(pass_at(pinned_start).empty());
  EXPECT_EQ(pinned_start + 50, access::next_relay_check(tp()));
  // Before then a pass does nothing at all.
  pin_clock(pinned_start + 49);
  relayable txs;
  EXPECT_FALSE(tp().get_relayable_transactions(txs));

  pin_clock(pinned_start + 50);
  // The embargo is over in the very second it names: at +50 the stem row is offered, unlike the
  // re-relay wait, which must be exceeded.
  ASSERT_TRUE(tp().get_relayable_transactions(txs));
  ASSERT_EQ(1u, txs.size());
  EXPECT_EQ(stem, std::get<0>(txs[0]));
  EXPECT_EQ(relay_method::stem, std::get<2>(txs[0]));
  EXPECT_EQ(pinned_start + 80, access::next_relay_check(tp()));
  // The offered row gets a new embargo: the pass time plus its re-relay delay,
  // here 300 × ((50 + 300) / 300).
  EXPECT_EQ(static_cast<std::uint64_t>(pinned_start + 50 + 300), row(stem).last_relayed_time);

  // Without embargoes the next pass comes 120 s later.
  pin_clock(pinned_start + 80);
  txs.clear();
  ASSERT_TRUE(tp().get_relayable_transactions(txs));
  ASSERT_EQ(1u, txs.size());
  EXPECT_EQ(forwarded, std::get<0>(txs[0]));
  // The stem row is now embargoed until +350, so the plain interval decides: 80 + 120 = 200.
  EXPECT_EQ(pinned_start + 200, access::next_relay_check(tp()));
  pin_clock(pinned_start + 199);
  EXPECT_FALSE(tp().get_relayable_transactions(txs));
}

TEST_F(tx_pool_relay_test, set_relayed_raises_the_method_once) {
  const crypto::hash stem = add(relay_method::stem);
  // Admission keeps a stem transaction out of the broadcast fee order.
  {
    const cryptonote::tx_memory_pool::guard pool_guard(tp());
    // add has put the row into the fee order, so it is taken out by hand; otherwise the lookup
    // after set_relayed would succeed with nothing done.
    access::fee_index(tp()).erase(tp().find_tx_in_sorted_container(stem));
  }
  pin_clock(pinned_start + 10);

  const crypto::hash unknown = m.bytes<crypto::hash>();
  const std::vector<crypto::hash> ids = {stem, unknown};
  // Three stale true values for two ids: the call has to leave exactly one fresh flag per id,
  // false for the unknown one.
  std::vector<bool> flags = {true, true, true};
  tp().set_relayed(tesso::to_span(ids), relay_method::fluff, flags);
  EXPECT_EQ((std::vector<bool>{true, false}), flags);
  EXPECT_EQ(relay_method::fluff, row(stem).get_relay_method());
  EXPECT_TRUE(row(stem).relayed);
  EXPECT_EQ(static_cast<std::uint64_t>(pinned_start + 10), row(stem).last_relayed_time);
  {
    const cryptonote::tx_memory_pool::guard pool_guard(tp());
    EXPECT_NE(access::fee_index(tp()).end(), tp().find_tx_in_sorted_container(stem));
  }

  // The row is fluff already, so a second report raises nothing and its flag is false.
  tp().set_relayed(tesso::to_span(ids), relay_method::fluff, flags);
  EXPECT_EQ((std::vector<bool>{false, false}), flags);
}

TEST_F(tx_pool_relay_test, a_stem_relay_sets_an_embargo_and_an_earlier_pass) {
  const crypto::hash local = add(relay_method::local);
  // A schedule far ahead, so that the embargo of the new stem row has to pull it in.
  access::set_next_relay_check(tp(), pinned_start + 100000);
  const std::vector<crypto::hash> ids = {local};
  std::vector<bool> flags;
  tp().set_relayed(tesso::to_span(ids), relay_method::stem, flags);
  // Going from local to stem gives false, whereas stem to fluff gave true in the test above: the
  // row has not become public.
  EXPECT_EQ(std::vector<bool>{false}, flags);
  const cryptonote::txpool_tx_meta_t meta = row(local);
  EXPECT_EQ(relay_method::stem, meta.get_relay_method());
  // Poisson with mean 39: far beyond a few hundred seconds is not a fair draw.
  EXPECT_GE(meta.last_relayed_time, static_cast<std::uint64_t>(pinned_start));
  EXPECT_LT(meta.last_relayed_time, static_cast<std::uint64_t>(pinned_start + 400));
  EXPECT_EQ(static_cast<std::time_t>(meta.last_relayed_time), access::next_relay_check(tp()));
}

}  // namespace
}  // namespace zeld_test
