// What the pool reports to RPC and ZMQ clients: transaction details, the
// incremental pool view, statistics, the backlog and the whole-pool listings,
// over rows in every relay state.

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

#include "cryptonote_basic/json_text.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

using details_list = std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>>;
using hashes = std::vector<crypto::hash>;

// The index is used throughout: admit_one_of_each stores row i with method i, so ids[3] is the
// stem row, ids[4] the fluff row and ids[5] the block row. Changing the order here breaks the
// tests that name a row by number.
constexpr relay_method every_method[] = {relay_method::none, relay_method::local, relay_method::forwarded,
                                         relay_method::stem, relay_method::fluff, relay_method::block};

// These two methods are the ones plain callers may see; rows with the other four are private.
bool is_public(relay_method r) { return r == relay_method::fluff || r == relay_method::block; }

// Bare hex, as the RPC structures carry it, without the angle brackets used in log lines.
std::string plain_hex(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

// Drops order and duplicates, so tests that care about a repeated entry compare the size as well.
template <typename T>
std::set<T> as_set(const std::vector<T>& v) {
  return {v.begin(), v.end()};
}

// Puts rows in different relay states into the pool and compares what a plain caller and a
// sensitive one are told about them. Tests store rows with admit, adjust the stored meta with edit
// or damage the store with lose_blob, then query. Two questions keep coming back: which rows the
// caller gets, and which times are replaced by 0. The derived classes add helpers for asking about
// the incremental view and the statistics.
class tx_pool_reports : public tx_pool_fixture {
 protected:
  void SetUp() override {
    tx_pool_fixture::SetUp();
    // Set after the base set-up so that this setting is the one in force. Debug is needed because
    // the lines about an unknown id and about giving back the whole pool are written at that
    // level.
    el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
  }

  // Changes a stored row without the pool taking part: it is read and written under the chain
  // lock, in a batch that has to be committed. The pool's indices are not touched, so an edit of
  // the fee or weight would put them out of step.
  void edit(const crypto::hash& id, const std::function<void(txpool_tx_meta_t&)>& change) {
    const Blockchain::guard chain_guard(*chain);
    txpool_tx_meta_t meta;
    ASSERT_TRUE(chain->get_txpool_tx_meta(id, meta));
    change(meta);
    LockedTXN batch(*store);
    chain->update_txpool_tx(id, meta);
    ASSERT_TRUE(batch.commit());
  }

  // One row per relay method, in the order of `every_method`, each received
  // and relayed at its own time.
  void admit_one_of_each() {
    // Row i gets weight 1000 + i, fee 5000 + i, receipt at -100 + i and relay at -50 + i. For
    // fluff, i = 4, that is 1004, 5004, -96 and -46, so a mixed-up field or row shows.
    for (std::size_t i = 0; i < std::size(every_method); ++i) {
      const relay_method r = every_method[i];
      txs.push_back(spender());
      ids.push_back(admit(txs.back(), 1000 + i, 5000 + i, r, pinned_start - 100 + i, r == relay_method::block));
      edit(ids.back(), [&](txpool_tx_meta_t& meta) {
        // The none and local rows stay unmarked; they are the two that the statistics test expects
        // as not relayed.
        meta.relayed = r != relay_method::none && r != relay_method::local;
        meta.last_relayed_time = pinned_start - 50 + i;
      });
    }
  }

  // Deletes the blob directly in the database and leaves the meta row, so the pool still finds the
  // transaction and then fails to read it.
  void lose_blob(const crypto::hash& id) {
    in_wtxn([&] {
      MDB_val k{sizeof(id), const_cast<crypto::hash*>(&id)};
      ASSERT_EQ(mdb_del(store->m_write_txn->m_txn, store->m_txpool_blob, &k, nullptr), 0);
    });
  }

  // A removal logged at the current (pinned) time.
  void log_removal(const crypto::hash& id, bool sensitive) {
    // track_removed_tx is called from outside the pool here, so the test takes the pool's lock for
    // it.
    const tx_memory_pool::guard guard(tp());
    tp().track_removed_tx(id, sensitive);
  }

  // txs[i] and ids[i] belong together; admit_one_of_each fills both in step.
  std::vector<transaction> txs;
  std::vector<crypto::hash> ids;
};

// ---- details ----

TEST_F(tx_pool_reports, details_copy_the_row_and_keep_private_rows_and_times_from_plain_callers) {
  admit_one_of_each();
  const crypto::hash max_used = m.bytes<crypto::hash>(), failed = m.bytes<crypto::hash>();
  // The fluff row, because a plain caller reads these fields back further down.
  edit(ids[4], [&](txpool_tx_meta_t& meta) {
    meta.max_used_block_id = max_used;
    meta.max_used_block_height = 77;
    meta.last_failed_height = 12;
    meta.last_failed_id = failed;
    meta.double_spend_seen = 1;
  });
  // Empties the capture, so the check after the loops sees just what the queries logged.
  capture->take();

  for (const bool sensitive : {false, true})
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const relay_method r = every_method[i];
      SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(r) << " sensitive " << sensitive);
      tx_memory_pool::tx_details td;
      // A marker: with the last argument false the blob field must not be written, though
      // blob_size still is.
      td.tx_blob = "left alone";
      const bool found = tp().get_transaction_info(ids[i], td, sensitive, false);
      // A private row gives a plain caller the same false as an unknown id, but without the debug
      // line that an unknown id causes.
      ASSERT_EQ(found, sensitive || is_public(r));
      if (!found) continue;
      EXPECT_EQ(td.tx_blob, "left alone");
      EXPECT_EQ(td.blob_size, tx_to_blob(txs[i]).size());
      EXPECT_EQ(tx_to_blob(td.tx), tx_to_blob(txs[i]));
      EXPECT_EQ(get_transaction_hash(td.tx), ids[i]);
      EXPECT_EQ(td.weight, 1000 + i);
      EXPECT_EQ(td.fee, 5000 + i);
      EXPECT_EQ(td.kept_by_block, r == relay_method::block);
      EXPECT_EQ(td.relayed, r != relay_method::none && r != relay_method::local);
      EXPECT_EQ(td.do_not_relay, r == relay_method::none);
      // Plain callers get 0 even for a row they may see; for the fluff row a sensitive caller gets
      // pinned_start - 96.
      EXPECT_EQ(td.receive_time, sensitive ? pinned_start - 100 + static_cast<std::time_t>(i) : 0);
      // A stem transaction's relay time would tell where it came from.
      EXPECT_EQ(td.last_relayed_time,
                sensitive && r != relay_method::stem ? pinned_start - 50 + static_cast<std::time_t>(i) : 0);
    }
  // Hidden rows are simply absent: nothing is logged for them.
  EXPECT_TRUE(capture->take().empty());

  tx_memory_pool::tx_details td;
  // A plain query, this time with the blob: the block data, the failure data and the double-spend
  // flag are not held back from plain callers.
  ASSERT_TRUE(tp().get_transaction_info(ids[4], td, false, true));
  EXPECT_EQ(td.tx_blob, tx_to_blob(txs[4]));
  EXPECT_EQ(td.max_used_block_id, max_used);
  EXPECT_EQ(td.max_used_block_height, 77u);
  EXPECT_EQ(td.last_failed_height, 12u);
  EXPECT_EQ(td.last_failed_id, failed);
  EXPECT_TRUE(td.double_spend_seen);
  // The query's batch is given up, not left open.
  EXPECT_EQ(store->m_batch_txn, nullptr);

  const crypto::hash unknown = m.bytes<crypto::hash>();
  // An unknown id is an ordinary outcome, so it is logged at Debug and not as an error.
  EXPECT_FALSE(tp().get_transaction_info(unknown, td, true));
  EXPECT_EQ(logged(el::Level::Debug, "txpool"),
            std::vector<std::string>{"Failed to find tx in txpool: <" + plain_hex(unknown) + ">"});
}

TEST_F(tx_pool_reports, unreadable_rows_fail_alone_and_the_list_skips_them) {
  const transaction good = spender(), other = spender(), stem = spender();
  const blobdata garbage(40, '\xff');
  const crypto::hash good_id = admit(good, 1000, 1000, relay_method::fluff);
  const crypto::hash bad_id = admit(spender(), 1000, 1000, relay_method::fluff, pinned_start, false, &garbage);
  const crypto::hash lost_id = admit(spender(), 1000, 1000, relay_method::fluff);
  const crypto::hash stem_id = admit(stem, 1000, 1000, relay_method::stem);
  const crypto::hash other_id = admit(other, 1000, 1000, relay_method::block);
  lose_blob(lost_id);
  capture->take();

  tx_memory_pool::tx_details td;
  // The row is found but its blob does not parse, which gives false and one error line. Reading
  // the log also empties it, so the next check counts its own errors from zero.
  EXPECT_FALSE(tp().get_transaction_info(bad_id, td, true));
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Failed to parse tx from txpool"});
  EXPECT_FALSE(tp().get_transaction_info(lost_id, td, true));
  const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
  ASSERT_EQ(errors.size(), 1u);
  // Just the opening of the message is compared; the text after the colon is left open and shown
  // if the check fails.
  EXPECT_EQ(errors[0].rfind("Failed to get tx from txpool: ", 0), 0u) << errors[0];
  EXPECT_EQ(store->m_batch_txn, nullptr);

  // The list is cleared first and keeps the order asked for.
  details_list out(3);
  // Six ids are asked for and two come back: one row does not parse, one id is unknown, one blob
  // is gone and the stem row is private to this plain call. The result is still true.
  ASSERT_TRUE(tp().get_transactions_info({other_id, bad_id, m.bytes<crypto::hash>(), lost_id, stem_id, good_id}, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].first, other_id);
  EXPECT_EQ(out[1].first, good_id);
  EXPECT_EQ(out[1].second.tx_blob, tx_to_blob(good));

  // A transaction handed back from a block is taken from the parsed copy, not the blob.
  access::parsed_block_txs(tp())[bad_id] = good;
  // The answer has two sources: tx is the good transaction, while tx_blob and blob_size still
  // describe the 40 stored bytes.
  ASSERT_TRUE(tp().get_transaction_info(bad_id, td, true, true));
  EXPECT_EQ(tx_to_blob(td.tx), tx_to_blob(good));
  EXPECT_EQ(td.tx_blob, garbage);
  EXPECT_EQ(td.blob_size, garbage.size());
}

// ---- incremental pool info ----

class tx_pool_info : public tx_pool_reports {
 protected:
  struct answer {
    details_list added;
    hashes remaining, removed;
    bool incremental = false;
  };
  answer ask(std::time_t start, bool sensitive, std::size_t max_count = 100) {
    answer a;
    // The lists start with one stale entry each and the flag is flipped to true, so an answer is
    // right only if the call clears the lists and writes the flag itself.
    a.added.resize(1);
    a.remaining.resize(1);
    a.removed.resize(1);
    a.incremental = !a.incremental;
    EXPECT_TRUE(tp().get_pool_info(start, sensitive, max_count, a.added, a.remaining, a.removed, a.incremental));
    return a;
  }
  static hashes ids_of(const details_list& l) {
    hashes out;
    for (const auto& e : l) out.push_back(e.first);
    return out;
  }
};

TEST_F(tx_pool_info, an_incremental_answer_needs_a_start_after_both_tracking_starts) {
  const crypto::hash first = admit(spender(), 1000, 1000, relay_method::fluff);
  // Nothing removed yet: whatever the start, the whole pool.
  for (const std::time_t start : {std::time_t{0}, pinned_start, pinned_start + 1000}) {
    const answer a = ask(start, true);
    EXPECT_FALSE(a.incremental);
    EXPECT_EQ(ids_of(a.added), hashes{first});
    EXPECT_TRUE(a.remaining.empty());
    EXPECT_TRUE(a.removed.empty());
  }

  // Additions are tracked from pinned_start and removals from +10; the later of the two decides
  // from when an incremental answer is possible.
  pin_clock(pinned_start + 10);
  log_removal(m.bytes<crypto::hash>(), false);  // the removal log starts here, after the additions
  pin_clock(pinned_start + 20);
  const crypto::hash fluffed = admit(spender(), 1000, 1000, relay_method::fluff);
  const crypto::hash stem = admit(spender(), 1000, 1000, relay_method::stem);
  // A relay time other than 0, so that the 0 expected below shows it being withheld.
  edit(stem, [](txpool_tx_meta_t& meta) { meta.last_relayed_time = pinned_start + 20; });
  const crypto::hash plain_gone = m.bytes<crypto::hash>(), private_gone = m.bytes<crypto::hash>();
  log_removal(plain_gone, false);
  log_removal(private_gone, true);
  capture->take();

  // A start equal to the beginning of the removal log is not after it, so the whole pool is given;
  // one second later is enough.
  const answer at_start = ask(pinned_start + 10, true);
  EXPECT_FALSE(at_start.incremental);
  EXPECT_EQ(as_set(ids_of(at_start.added)), (std::set<crypto::hash>{first, fluffed, stem}));
  EXPECT_TRUE(at_start.removed.empty());
  EXPECT_EQ(logged(el::Level::Debug, "txpool"), std::vector<std::string>{"Giving back the whole pool"});

  const answer plain = ask(pinned_start + 11, false);
  EXPECT_TRUE(plain.incremental);
  // The row first was added at pinned_start, before the +11 asked for. The stem row and the
  // private removal are left out for a plain caller.
  EXPECT_EQ(ids_of(plain.added), hashes{fluffed});
  EXPECT_EQ(plain.added[0].second.receive_time, 0);
  EXPECT_EQ(plain.removed, hashes{plain_gone});

  const answer full = ask(pinned_start + 11, true);
  EXPECT_TRUE(full.incremental);
  EXPECT_EQ(as_set(ids_of(full.added)), (std::set<crypto::hash>{fluffed, stem}));
  for (const auto& e : full.added) {
    // The receive time defaulted to pinned_start while the addition was at +20: rows are chosen by
    // when they were added, not by when they were received.
    EXPECT_EQ(e.second.receive_time, pinned_start);
    if (e.first == stem) {
      EXPECT_EQ(e.second.last_relayed_time, 0);
    }
  }
  // In the order logged. The removal at +10 is absent because it lies before the start.
  EXPECT_EQ(full.removed, (hashes{plain_gone, private_gone}));

  // A start of 0 never gets the removals.
  const answer from_zero = ask(0, true);
  EXPECT_FALSE(from_zero.incremental);
  EXPECT_TRUE(from_zero.removed.empty());
  EXPECT_EQ(from_zero.added.size(), 3u);
}

TEST_F(tx_pool_info, the_maximum_count_moves_the_rest_to_remaining) {
  const crypto::hash early = admit(spender(), 1000, 1000, relay_method::fluff);
  pin_clock(pinned_start + 10);
  // Starts the removal log at +10, so that the start of +15 below can be answered incrementally.
  log_removal(m.bytes<crypto::hash>(), false);
  pin_clock(pinned_start + 20);
  const hashes late{admit(spender(), 1000, 1000, relay_method::fluff),
                    admit(spender(), 1000, 1000, relay_method::block),
                    admit(spender(), 1000, 1000, relay_method::fluff)};

  for (const std::time_t start : {std::time_t{0}, pinned_start + 15}) {
    SCOPED_TRACE(start);
    // From 0 the whole pool counts, four rows; from +15 just the three added at +20.
    const std::set<crypto::hash> selected =
        start ? as_set(late) : std::set<crypto::hash>{early, late[0], late[1], late[2]};
    // A maximum of 0 gives no details at all, but each selected id still comes back in remaining.
    const answer none = ask(start, false, 0);
    EXPECT_EQ(none.incremental, start != 0);
    EXPECT_TRUE(none.added.empty());
    EXPECT_EQ(as_set(none.remaining), selected);
    // The set comparison would miss an id listed twice, hence the size.
    EXPECT_EQ(none.remaining.size(), selected.size());

    // With two given in full, remaining holds 4 - 2 = 2 or 3 - 2 = 1 ids. Which rows are given in
    // full is left open; joined, the lists must make up the selection.
    const answer some = ask(start, false, 2);
    ASSERT_EQ(some.added.size(), 2u);
    EXPECT_EQ(some.remaining.size(), selected.size() - 2);
    hashes together = ids_of(some.added);
    together.insert(together.end(), some.remaining.begin(), some.remaining.end());
    EXPECT_EQ(as_set(together), selected);

    // A maximum equal to the count is enough, so nothing spills over.
    const answer all = ask(start, false, selected.size());
    EXPECT_EQ(all.added.size(), selected.size());
    EXPECT_TRUE(all.remaining.empty());
  }
}

// ---- statistics ----

class tx_pool_stats : public tx_pool_reports {
 protected:
  txpool_stats stats(bool sensitive = true) {
    txpool_stats s;
    tp().get_transaction_stats(s, sensitive);
    return s;
  }
  // Receipt is counted back from pinned_start, so a negative value lies in the future. The fee is
  // 10 each time, which makes fee_total ten times the row count.
  crypto::hash received(std::int64_t seconds_ago, std::uint64_t weight, relay_method r = relay_method::fluff) {
    return admit(spender(), weight, 10, r, pinned_start - seconds_ago);
  }
  // Adds up the bins; the sum matches the number of rows when no row falls outside the histogram.
  static std::uint64_t txs_in(const txpool_stats& s) {
    std::uint64_t n = 0;
    for (const txpool_histo& h : s.histo) n += h.txs;
    return n;
  }
};

TEST_F(tx_pool_stats, small_pools_spread_over_one_bin_per_transaction) {
  const txpool_stats empty = stats();
  EXPECT_EQ(empty.txs_total, 0u);
  EXPECT_EQ(empty.bytes_total + empty.bytes_min + empty.bytes_max + empty.bytes_med + empty.fee_total + empty.oldest +
                empty.num_failing + empty.num_10m + empty.num_not_relayed + empty.histo_98pc + empty.num_double_spends,
            0u);
  EXPECT_TRUE(empty.histo.empty());

  received(100, 1000);
  const txpool_stats one = stats();
  EXPECT_EQ(one.txs_total, 1u);
  EXPECT_EQ(one.bytes_min, 1000u);
  EXPECT_EQ(one.bytes_max, 1000u);
  EXPECT_EQ(one.bytes_med, 1000u);
  EXPECT_EQ(one.oldest, static_cast<std::uint64_t>(pinned_start - 100));
  // A single row has no spread to show, so no bins are made.
  EXPECT_TRUE(one.histo.empty());
  EXPECT_EQ(one.histo_98pc, 0u);

  received(40, 3000);
  const txpool_stats two = stats();
  // With an even count the median is the mean of the middle two: (1000 + 3000) / 2.
  EXPECT_EQ(two.bytes_med, 2000u);
  EXPECT_EQ(two.bytes_total, 4000u);
  EXPECT_EQ(two.histo_98pc, 0u);
  // Two rows, two bins, youngest first. With a span of 100, age 40 goes to (2 × 40 - 1) / 100 = 0
  // and age 100 to 199 / 100 = 1.
  ASSERT_EQ(two.histo.size(), 2u);
  EXPECT_EQ(two.histo[0].txs, 1u);
  EXPECT_EQ(two.histo[0].bytes, 3000u);
  EXPECT_EQ(two.histo[1].txs, 1u);
  EXPECT_EQ(two.histo[1].bytes, 1000u);

  // Received this very second: age 1, so the first bin, not an index below it.
  received(0, 500);
  const txpool_stats three = stats();
  // Ages 1, 40 and 100 in three bins: 2 / 100 = 0, 119 / 100 = 1 and 299 / 100 = 2. An age of 0
  // would make the numerator -1.
  ASSERT_EQ(three.histo.size(), 3u);
  EXPECT_EQ(three.histo[0].txs, 1u);
  EXPECT_EQ(three.histo[0].bytes, 500u);
  EXPECT_EQ(three.histo[1].bytes, 3000u);
  EXPECT_EQ(three.histo[2].bytes, 1000u);
  EXPECT_EQ(three.bytes_min, 500u);
}

TEST_F(tx_pool_stats, counters_follow_the_rows_and_the_ten_minute_edge) {
  // The ten-minute count takes ages over 600 s: exactly 600 is left out and 601 is in.
  const crypto::hash at_600 = received(600, 100);
  const crypto::hash at_601 = received(601, 200);
  received(5, 300);
  edit(at_600, [](txpool_tx_meta_t& meta) {
    meta.relayed = 1;
    // A failed height other than 0 is what makes this row count as failing.
    meta.last_failed_height = 9;
  });
  edit(at_601, [](txpool_tx_meta_t& meta) {
    meta.relayed = 1;
    meta.double_spend_seen = 1;
  });
  const txpool_stats s = stats();
  EXPECT_EQ(s.txs_total, 3u);
  EXPECT_EQ(s.num_10m, 1u);
  // This is the row received 5 s ago, the one whose relayed flag was not set above.
  EXPECT_EQ(s.num_not_relayed, 1u);
  EXPECT_EQ(s.num_failing, 1u);
  EXPECT_EQ(s.num_double_spends, 1u);
  EXPECT_EQ(s.fee_total, 30u);
  EXPECT_EQ(s.bytes_total, 600u);
  EXPECT_EQ(s.oldest, static_cast<std::uint64_t>(pinned_start - 601));
}

TEST_F(tx_pool_stats, from_fifty_transactions_the_oldest_fill_the_last_bin) {
  // Ages 1 to 49, weight 100 + age.
  for (std::int64_t age = 1; age <= 49; ++age) received(age, 100 + age);
  const txpool_stats forty_nine = stats();
  EXPECT_EQ(forty_nine.histo_98pc, 0u);
  // One bin per row would make 49; the number of bins stops at ten.
  ASSERT_EQ(forty_nine.histo.size(), 10u);
  EXPECT_EQ(txs_in(forty_nine), 49u);
  // Span 49: age a goes to bin (10a - 1) / 49.
  EXPECT_EQ(forty_nine.histo[9].txs, 5u);  // ages 45 to 49
  // Age 4 gives 39 / 49 = 0 and age 5 gives 49 / 49 = 1, so four ages share the first bin. At the
  // other end 44 gives 439 / 49 = 8 and 45 gives 449 / 49 = 9.
  EXPECT_EQ(forty_nine.histo[0].txs, 4u);  // ages 1 to 4

  received(50, 150);
  const txpool_stats fifty = stats();
  // At 50 rows the last bin is set aside for the oldest, and histo_98pc is the age where it
  // begins: one row here, of age 50. The other rows share the nine bins left.
  EXPECT_EQ(fifty.histo_98pc, 50u);
  ASSERT_EQ(fifty.histo.size(), 10u);
  EXPECT_EQ(fifty.histo[9].txs, 1u);
  EXPECT_EQ(fifty.histo[9].bytes, 150u);
  EXPECT_EQ(txs_in(fifty), 50u);
  // The younger ones go to bin (9a - 1) / 50: ages 1 to 5 in bin 0, 45 to 49 in bin 8.
  EXPECT_EQ(fifty.histo[0].txs, 5u);
  // (9 × 45 - 1) / 50 and (9 × 49 - 1) / 50 both give 8, while age 44 gives 395 / 50 = 7.
  EXPECT_EQ(fifty.histo[8].txs, 5u);

  // A hundred make the cut count 2: the walk takes groups from the oldest
  // until two transactions are counted.
  for (std::int64_t age = 51; age <= 100; ++age) received(age, 100);
  const txpool_stats hundred = stats();
  // Age 100 supplies one row and age 99 the second, which meets the count of 2, so the cut lies at
  // 99.
  EXPECT_EQ(hundred.histo_98pc, 99u);
  EXPECT_EQ(hundred.histo[9].txs, 2u);
  EXPECT_EQ(txs_in(hundred), 100u);
}

TEST_F(tx_pool_stats, one_shared_age_still_lands_inside_the_histogram) {
  // The fifty rows form one age group, and a group is taken whole: the last bin gets all 50 though
  // the cut asks for one.
  for (int i = 0; i < 50; ++i) received(30, 10);
  const txpool_stats s = stats();
  EXPECT_EQ(s.histo_98pc, 30u);
  ASSERT_EQ(s.histo.size(), 10u);
  EXPECT_EQ(s.histo[9].txs, 50u);
}

TEST_F(tx_pool_stats, a_clock_set_back_counts_future_receipts_as_one_second_old) {
  received(10, 100);
  received(-50, 200);  // received "in the future"
  const txpool_stats few = stats();
  // Ages 10 and 1 over a span of 10: 19 / 10 = 1 for the older row and 1 / 10 = 0 for the one from
  // the future.
  ASSERT_EQ(few.histo.size(), 2u);
  EXPECT_EQ(few.histo[0].txs, 1u);
  EXPECT_EQ(few.histo[0].bytes, 200u);
  EXPECT_EQ(few.histo[1].bytes, 100u);
  EXPECT_EQ(few.num_10m, 0u);

  // Brings the count to 50, where the cut applies. The oldest group is these 48 rows of age 20,
  // and it goes to the last bin together.
  for (int i = 0; i < 48; ++i) received(20, 1);
  const txpool_stats many = stats();
  ASSERT_EQ(many.histo.size(), 10u);
  EXPECT_EQ(many.histo_98pc, 20u);
  EXPECT_EQ(txs_in(many), 50u);
  EXPECT_EQ(many.histo[0].bytes, 200u);

  // Only future receipts: the oldest is later than now as well.
  pin_clock(pinned_start - 1000);
  const txpool_stats behind = stats();
  // Each row now counts as one second old, and none may drop out of the bins.
  EXPECT_EQ(txs_in(behind), 50u);
}

TEST_F(tx_pool_stats, private_rows_count_only_for_sensitive_callers) {
  admit_one_of_each();
  const txpool_stats plain = stats(false), all = stats(true);
  // The fluff and block rows, i = 4 and i = 5, which explains the sums below.
  EXPECT_EQ(plain.txs_total, 2u);
  EXPECT_EQ(plain.bytes_total, 1004u + 1005u);
  EXPECT_EQ(plain.fee_total, 5004u + 5005u);
  EXPECT_EQ(plain.bytes_min, 1004u);
  EXPECT_EQ(plain.num_not_relayed, 0u);
  EXPECT_EQ(txs_in(plain), 2u);
  EXPECT_EQ(all.txs_total, 6u);
  // 6 × 1000 plus 0 + 1 + 2 + 3 + 4 + 5.
  EXPECT_EQ(all.bytes_total, 6015u);
  EXPECT_EQ(all.num_not_relayed, 2u);
  EXPECT_EQ(txs_in(all), 6u);
}

// ---- backlog ----

TEST_F(tx_pool_reports, the_backlog_carries_the_age_in_its_wire_form) {
  // Weight and fee each have two different low bytes, so the byte order can be read off the wire
  // form; the age of 30 appears there as 0x1e.
  admit(spender(), 0x0102, 0x0304, relay_method::fluff, pinned_start - 30);
  // Received 5 s after the query time: the backlog reports 0, where the statistics count such a
  // row as one second old.
  admit(spender(), 7, 8, relay_method::block, pinned_start + 5);
  admit(spender(), 9, 9, relay_method::stem, pinned_start - 30);

  std::vector<tx_backlog_entry> plain;
  tp().get_transaction_backlog(plain, false);
  ASSERT_EQ(plain.size(), 2u);
  // The order of the backlog is not under test, so it is fixed by weight: 0x0102 is 258 and comes
  // before 7.
  std::sort(plain.begin(), plain.end(), [](const auto& a, const auto& b) { return a.weight > b.weight; });
  EXPECT_EQ(plain[0].time_in_pool, 30u);
  EXPECT_EQ(plain[1].time_in_pool, 0u);  // received after the query time

  std::string wire(reinterpret_cast<const char*>(plain.data()), plain.size() * sizeof(tx_backlog_entry));
  // The length is passed because the literal contains zero bytes, at which it would otherwise end.
  // Weight, fee and age take eight bytes each, lowest byte first.
  const std::string first_entry("\x02\x01\0\0\0\0\0\0\x04\x03\0\0\0\0\0\0\x1e\0\0\0\0\0\0\0", 24);
  EXPECT_EQ(wire.substr(0, 24), first_entry);

  std::vector<tx_backlog_entry> all;
  tp().get_transaction_backlog(all, true);
  EXPECT_EQ(all.size(), 3u);
}

// ---- listings ----

TEST_F(tx_pool_reports, the_rpc_listing_shows_what_the_caller_may_see) {
  admit_one_of_each();
  // The fluffed and the block transaction share a key image; the stem one spends one alone.
  const crypto::key_image shared = m.bytes<crypto::key_image>(), stem_only = image_of(txs[3]);
  const transaction a = spender({shared}), b = spender({shared});
  const crypto::hash a_id = admit(a, 10, 1, relay_method::fluff), b_id = admit(b, 10, 1, relay_method::block);
  const crypto::hash max_used = m.bytes<crypto::hash>();
  edit(a_id, [&](txpool_tx_meta_t& meta) { meta.max_used_block_id = max_used; });

  for (const bool sensitive : {false, true}) {
    SCOPED_TRACE(sensitive);
    std::vector<tx_info> infos;
    std::vector<spent_key_image_info> images;
    ASSERT_TRUE(tp().get_transactions_and_spent_keys_info(infos, images, sensitive));
    // Six rows from admit_one_of_each plus a and b; a plain caller loses the none, local,
    // forwarded and stem rows.
    ASSERT_EQ(infos.size(), sensitive ? 8u : 4u);
    for (const tx_info& info : infos) {
      const auto at =
          std::find_if(ids.begin(), ids.end(), [&](const auto& id) { return plain_hex(id) == info.id_hash; });
      // The rows a and b are not in ids; a is looked at after the loop and both through their key
      // image.
      if (at == ids.end()) continue;
      const std::size_t i = static_cast<std::size_t>(at - ids.begin());
      const relay_method r = every_method[i];
      SCOPED_TRACE(static_cast<int>(r));
      EXPECT_TRUE(sensitive || is_public(r));
      EXPECT_EQ(info.tx_blob, tx_to_blob(txs[i]));
      EXPECT_EQ(info.blob_size, info.tx_blob.size());
      transaction copy = txs[i];
      EXPECT_EQ(info.tx_json, obj_to_json_str(copy));
      EXPECT_EQ(info.weight, 1000 + i);
      EXPECT_EQ(info.kept_by_block, r == relay_method::block);
      EXPECT_EQ(info.receive_time, sensitive ? static_cast<std::uint64_t>(pinned_start - 100 + i) : 0u);
      EXPECT_EQ(info.last_relayed_time,
                sensitive && r != relay_method::stem ? static_cast<std::uint64_t>(pinned_start - 50 + i) : 0u);
    }
    const auto a_info =
        std::find_if(infos.begin(), infos.end(), [&](const tx_info& t) { return t.id_hash == plain_hex(a_id); });
    ASSERT_NE(a_info, infos.end());
    EXPECT_EQ(a_info->max_used_block_id_hash, plain_hex(max_used));
    // No failure was stored for this row, so its id is written as 64 zeros and not left empty.
    EXPECT_EQ(a_info->last_failed_id_hash, std::string(64, '0'));

    std::map<std::string, std::set<std::string>> spent;
    for (const spent_key_image_info& s : images) spent[s.id_hash] = as_set(s.txs_hashes);
    // Holds only if no key image is listed twice, as the map would merge two entries into one.
    EXPECT_EQ(images.size(), spent.size());
    const std::string shared_hex = tesso::to_hex::string(tesso::as_byte_span(shared));
    EXPECT_EQ(spent[shared_hex], (std::set<std::string>{plain_hex(a_id), plain_hex(b_id)}));
    EXPECT_EQ(spent.count(tesso::to_hex::string(tesso::as_byte_span(stem_only))), sensitive ? 1u : 0u);
    // One key image for each row of admit_one_of_each that the caller may see, plus the shared
    // one: 6 + 1 for a sensitive caller, 2 + 1 for a plain one.
    EXPECT_EQ(images.size(), sensitive ? 7u : 3u);
  }
}

TEST_F(tx_pool_reports, the_zmq_listing_never_shows_private_rows) {
  admit_one_of_each();
  const crypto::key_image shared = m.bytes<crypto::key_image>();
  const crypto::hash a_id = admit(spender({shared}), 10, 1, relay_method::fluff);
  const crypto::hash b_id = admit(spender({shared}), 10, 1, relay_method::block);
  const crypto::key_image stem_only = image_of(txs[3]);

  // Here sensitive decides about the times alone; the rows and key images must be the same in both
  // rounds.
  for (const bool sensitive : {false, true}) {
    SCOPED_TRACE(sensitive);
    std::vector<rpc::tx_in_pool> infos;
    rpc::key_images_with_tx_hashes images;
    ASSERT_TRUE(tp().get_pool_for_rpc(infos, images, sensitive));
    std::set<crypto::hash> listed;
    for (const rpc::tx_in_pool& info : infos) {
      listed.insert(info.tx_hash);
      EXPECT_EQ(get_transaction_hash(info.tx), info.tx_hash);
      const auto at = std::find(ids.begin(), ids.end(), info.tx_hash);
      if (at == ids.end()) continue;
      const std::size_t i = static_cast<std::size_t>(at - ids.begin());
      EXPECT_EQ(info.blob_size, tx_to_blob(txs[i]).size());
      EXPECT_EQ(info.fee, 5000 + i);
      EXPECT_EQ(info.receive_time, sensitive ? static_cast<std::uint64_t>(pinned_start - 100 + i) : 0u);
      // Needs no exception for stem as the RPC listing does, since stem rows do not get into this
      // one.
      EXPECT_EQ(info.last_relayed_time, sensitive ? static_cast<std::uint64_t>(pinned_start - 50 + i) : 0u);
    }
    EXPECT_EQ(listed, (std::set<crypto::hash>{ids[4], ids[5], a_id, b_id}));
    EXPECT_EQ(infos.size(), 4u);
    ASSERT_EQ(images.count(shared), 1u);
    EXPECT_EQ(as_set(images[shared]), (std::set<crypto::hash>{a_id, b_id}));
    // The set above would hide an id listed twice under the image.
    EXPECT_EQ(images[shared].size(), 2u);
    EXPECT_EQ(images.count(stem_only), 0u);
    EXPECT_EQ(images.size(), 3u);  // the shared one and one each for the two public rows
  }
}

TEST_F(tx_pool_reports, listings_skip_rows_that_do_not_parse) {
  const blobdata garbage(40, '\xff');
  const transaction bad = spender();
  admit(bad, 10, 1, relay_method::fluff, pinned_start, false, &garbage);
  const crypto::hash good_id = admit(spender(), 10, 1, relay_method::fluff);
  // Drops what the admissions logged, as the errors are counted exactly at the end.
  capture->take();

  std::vector<tx_info> infos;
  std::vector<spent_key_image_info> images;
  ASSERT_TRUE(tp().get_transactions_and_spent_keys_info(infos, images, true));
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].id_hash, plain_hex(good_id));
  // Its key image is still listed: the indices do not depend on the blob.
  EXPECT_EQ(images.size(), 2u);

  std::vector<rpc::tx_in_pool> pool;
  rpc::key_images_with_tx_hashes map;
  ASSERT_TRUE(tp().get_pool_for_rpc(pool, map, true));
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].tx_hash, good_id);
  // One error per listing: each of the two calls meets the bad row once, skips it and still
  // returns true.
  EXPECT_EQ(logged(el::Level::Error, "txpool"),
            (std::vector<std::string>{"Failed to parse tx from txpool", "Failed to parse tx from txpool"}));
}

// ---- store failures ----

TEST_F(tx_pool_reports, store_errors_in_the_walks_reach_the_caller_with_the_locks_released) {
  admit(spender(), 10, 1, relay_method::fluff);
  const crypto::hash lost = admit(spender(), 10, 1, relay_method::fluff);
  // The meta row stays, so both walks below still select this public row and hit the error when
  // they read its blob.
  lose_blob(lost);

  // Another thread can take both locks again.
  const auto locks_free = [&] {
    // Asked from a separate thread because a try_lock by the owner itself proves nothing: a
    // recursive lock would let it in again. get waits for the answer.
    return std::async(std::launch::async,
                      [&] {
                        const auto free_now = [](auto& m) {
                          const bool got = m.try_lock();
                          // Gives the lock back at once, or the probe itself would keep it from
                          // the calls that follow.
                          if (got) m.unlock();
                          return got;
                        };
                        const bool pool_free = free_now(access::lock(tp()));
                        const bool chain_free = free_now(blockchain_test_access::chain_lock(*chain));
                        return pool_free && chain_free;
                      })
        .get();
  };
  // The two listings that read blobs. Their results are ignored, as what counts is that the error
  // gets out and the locks do not stay held.
  const std::vector<std::pair<std::string, std::function<void()>>> walks = {
      {"spent keys listing",
       [&] {
         std::vector<tx_info> infos;
         std::vector<spent_key_image_info> images;
         tp().get_transactions_and_spent_keys_info(infos, images, true);
       }},
      {"zmq listing",
       [&] {
         std::vector<rpc::tx_in_pool> infos;
         rpc::key_images_with_tx_hashes images;
         tp().get_pool_for_rpc(infos, images, false);
       }},
  };
  for (const auto& walk : walks) {
    SCOPED_TRACE(walk.first);
    EXPECT_THROW(walk.second(), DB_ERROR);
    EXPECT_TRUE(locks_free());
  }

  // A pool row of the wrong size makes the blob-less walks throw as well.
  const crypto::hash odd = m.bytes<crypto::hash>();
  // Written straight into the database, under an id that the pool's indices do not know; the walks
  // go over the stored rows and meet it anyway.
  in_wtxn([&] {
    std::string short_row(100, '\0');
    MDB_val k{sizeof(odd), const_cast<crypto::hash*>(&odd)};
    MDB_val v{short_row.size(), short_row.data()};
    ASSERT_EQ(mdb_put(store->m_write_txn->m_txn, store->m_txpool_meta, &k, &v, 0), 0);
  });
  txpool_stats s;
  EXPECT_THROW(tp().get_transaction_stats(s, true), DB_ERROR);
  std::vector<tx_backlog_entry> backlog;
  EXPECT_THROW(tp().get_transaction_backlog(backlog, true), DB_ERROR);
  bool incremental = true;
  details_list added;
  hashes remaining, removed;
  // A start of 0 asks for the whole pool, so this walk reaches the short row too.
  EXPECT_THROW(tp().get_pool_info(0, true, 10, added, remaining, removed, incremental), DB_ERROR);
  // One check after the three calls is enough: a lock kept by any of them would still be held
  // here.
  EXPECT_TRUE(locks_free());
}

}  // namespace
}  // namespace zeld_test
