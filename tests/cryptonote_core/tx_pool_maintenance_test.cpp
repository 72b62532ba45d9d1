// Expiring stuck transactions and pacing the sweep from the idle loop.

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

// Rows get their age from a receive time set back from the pinned clock, so no test has to wait. A
// sweep has to take an expired row out of the store, the indices and the total weight together,
// and remember its id as expired.
class tx_pool_maintenance : public tx_pool_fixture {
 protected:
  static constexpr std::int64_t day = 86400;

  // Looks in the pool's own record of expired ids, which is separate from whether the row is still
  // stored.
  bool expired(const crypto::hash& id) { return access::expired(tp()).count(id) != 0; }
};

// The age limit is three days, or 259200 seconds, and seven days for rows kept from a block. A row
// goes only when its age is above the limit, so exactly three days stays and 259201 seconds
// expires.
TEST_F(tx_pool_maintenance, rows_expire_past_their_age_and_the_sweep_counts_once) {
  const std::int64_t now = pinned_start;
  const struct {
    const char* name;
    std::int64_t received;
    bool kept_by_block;
    relay_method relay;
    bool expires;
  } cases[] = {
      {"exactly three days", now - 3 * day, false, relay_method::fluff, false},
      {"a second more", now - 3 * day - 1, false, relay_method::stem, true},
      {"from a block, a second past three days", now - 3 * day - 1, true, relay_method::block, false},
      {"from a block, exactly seven days", now - 7 * day, true, relay_method::block, false},
      {"from a block, a second past seven days", now - 7 * day - 1, true, relay_method::block, true},
      {"received in the future", now + 10, false, relay_method::fluff, true},
  };
  std::vector<crypto::hash> ids;
  std::vector<transaction> txs;
  for (const auto& c : cases) {
    txs.push_back(spender());
    ids.push_back(admit(txs.back(), 1000, 1000, c.relay, c.received, c.kept_by_block));
  }
  el::Loggers::setCategories("*:WARNING,txpool:INFO", true);
  const std::uint64_t before = tp().cookie();

  EXPECT_TRUE(tp().remove_stuck_transactions());
  std::uint64_t weight = 0;
  std::size_t gone = 0;
  // Reads all info lines at once, since reading drains them. Each removed row is then looked up in
  // this copy, and the total must equal the number of removals.
  std::vector<std::string> infos = logged(el::Level::Info, "txpool");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(has_row(ids[i]), !cases[i].expires);
    EXPECT_EQ(expired(ids[i]), cases[i].expires);
    EXPECT_EQ(spenders_empty(txs[i]), cases[i].expires);
    if (!cases[i].expires) weight += 1000;
    if (!cases[i].expires) continue;
    ++gone;
    // The age is unsigned. For the row received ten seconds in the future it wraps to 2^64 - 10,
    // far above either limit, which is why that row expires, and the log shows this large number.
    const std::uint64_t age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(cases[i].received);
    const std::string line = "Tx " + ("<" + tesso::to_hex::string(tesso::as_byte_span(ids[i])) + ">") +
                             " removed from tx pool due to outdated, age: " + std::to_string(age);
    EXPECT_NE(std::find(infos.begin(), infos.end(), line), infos.end()) << line;
  }
  EXPECT_EQ(infos.size(), gone);
  EXPECT_EQ(tp().get_txpool_weight(), weight);
  // Three rows leave the pool but the cookie moves only once, because the sweep counts as one
  // change.
  EXPECT_EQ(tp().cookie(), before + 1);
  expect_in_step();

  const auto& log = access::removed_log(tp());
  ASSERT_EQ(log.size(), gone);
  for (const auto& entry : log) {
    const std::size_t i = std::find(ids.begin(), ids.end(), entry.second.txid) - ids.begin();
    ASSERT_LT(i, ids.size());
    // The log of removed transactions must remember which ones were private. Of the three that
    // expire only the stem row is sensitive.
    EXPECT_EQ(entry.second.sensitive, cases[i].relay == relay_method::stem) << cases[i].name;
  }

  // Nothing more is stuck: the next sweep changes nothing.
  EXPECT_TRUE(tp().remove_stuck_transactions());
  EXPECT_EQ(tp().cookie(), before + 1);
  EXPECT_EQ(access::removed_log(tp()).size(), gone);
}

// The inputs of a garbage blob cannot be read, so key images and stake claims have to be found and
// dropped without them. Otherwise they would stay behind and block later transactions.
TEST_F(tx_pool_maintenance, an_unreadable_expired_row_leaves_every_structure) {
  const transaction good_tx = spender();
  const crypto::hash good = admit(good_tx, 1000, 1000, relay_method::fluff, pinned_start - 4 * day);
  const transaction bad_tx = spender({}, 2);
  const blobdata garbage(40, '\xff');
  const crypto::hash bad = admit(bad_tx, 700, 1000, relay_method::fluff, pinned_start - 4 * day, false, &garbage);
  const crypto::hash claim = admit(claimer({{m.bytes<crypto::hash>(), 1}, {m.bytes<crypto::hash>(), 2}}), 200, 1000,
                                   relay_method::fluff, pinned_start - 4 * day, false, &garbage);
  const crypto::hash fresh = admit(spender(), 300, 1000, relay_method::fluff);
  ASSERT_EQ(access::claims(tp()).size(), 2u);

  EXPECT_TRUE(tp().remove_stuck_transactions());
  // One error for the garbage spender and one for the garbage claimer, and neither stops the sweep
  // from taking the readable row.
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>(2, "Failed to parse tx from txpool"));
  EXPECT_FALSE(has_row(claim));
  EXPECT_TRUE(access::claims(tp()).empty());
  EXPECT_FALSE(has_row(good));
  EXPECT_FALSE(has_row(bad));
  EXPECT_TRUE(has_row(fresh));
  EXPECT_TRUE(spenders_empty(good_tx));
  EXPECT_TRUE(spenders_empty(bad_tx));
  EXPECT_TRUE(expired(bad));
  // Of a total of 2200, the expired rows take away 1000, 700 and 200, which leaves the fresh row's
  // 300.
  EXPECT_EQ(tp().get_txpool_weight(), 300u);
  expect_in_step();
}

// The indices in memory may change only after the store has accepted the removal. If they changed
// first, a failed commit would leave rows in the store that the pool no longer knew about.
TEST_F(tx_pool_maintenance, a_failed_commit_leaves_rows_and_indices_as_they_were) {
  const transaction tx = spender();
  const crypto::hash old = admit(tx, 1000, 1000, relay_method::fluff, pinned_start - 4 * day);
  const blobdata garbage(40, '\xff');
  const crypto::hash bad = admit(spender(), 500, 1000, relay_method::fluff, pinned_start - 4 * day, false, &garbage);
  el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
  // The store loses the batch once the rows are removed: the commit fails.
  bool lost = false;
  // Called for each captured log record, which lets the test act in the middle of the sweep. The
  // flag is set before the abort, so a record logged by the abort itself cannot trigger a second
  // one.
  capture->onRecord = [&] {
    if (!lost && capture->records.back().message.rfind("Removed 2 stuck", 0) == 0) {
      lost = true;
      store->batch_abort();
    }
  };
  const std::uint64_t before = tp().cookie();
  // The sweep reports success even though its commit failed. The failure shows only in the error
  // log and in the unchanged rows.
  EXPECT_TRUE(tp().remove_stuck_transactions());
  // Taken off so that the next sweep can commit, and because the callback refers to local
  // variables of this test.
  capture->onRecord = nullptr;
  // Without this check the test could pass for the wrong reason, should the expected message ever
  // change and the abort never happen.
  ASSERT_TRUE(lost);
  EXPECT_TRUE(has_row(old));
  EXPECT_TRUE(has_row(bad));
  EXPECT_FALSE(spenders_empty(tx));
  EXPECT_FALSE(expired(old));
  EXPECT_TRUE(access::removed_log(tp()).empty());
  EXPECT_EQ(tp().cookie(), before);
  expect_in_step();
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Failed to commit the removal of 2 stuck transactions"));

  // The next sweep takes them.
  EXPECT_TRUE(tp().remove_stuck_transactions());
  EXPECT_FALSE(has_row(old));
  EXPECT_FALSE(has_row(bad));
  expect_in_step();
}

// Every row added here is ten days old and thus due at once, so whether it is still there shows
// only whether a sweep has run.
TEST_F(tx_pool_maintenance, the_idle_step_sweeps_at_most_every_thirty_seconds) {
  const auto stuck_row = [&] { return admit(spender(), 1000, 1000, relay_method::fluff, pinned_start - 10 * day); };
  // The first step always sweeps.
  const crypto::hash first = stuck_row();
  tp().on_idle();
  EXPECT_FALSE(has_row(first));
  // The interval is kept in microseconds: 30000000 is thirty seconds.
  EXPECT_EQ(access::stuck_timer(tp()).interval_us, 30000000u);

  const crypto::hash second = stuck_row();
  pin_clock(pinned_start + 20);
  tp().on_idle();
  EXPECT_TRUE(has_row(second));
  pin_clock(pinned_start + 30);  // exactly the interval: not yet
  tp().on_idle();
  EXPECT_TRUE(has_row(second));
  // One second past the interval since the sweep at the start, so this step runs and the time is
  // counted anew from here.
  pin_clock(pinned_start + 31);
  tp().on_idle();
  EXPECT_FALSE(has_row(second));

  const crypto::hash third = stuck_row();
  // Thirty-one seconds after the sweep at 31, so this also shows that the interval runs from the
  // latest sweep.
  pin_clock(pinned_start + 62);
  tp().on_idle();
  EXPECT_FALSE(has_row(third));
}

}  // namespace
}  // namespace zeld_test
