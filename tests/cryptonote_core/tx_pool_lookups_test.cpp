// Read-only pool queries over the stored rows: visibility by relay method,
// key-image spends, the complement a peer lacks and the console listing.

#include <algorithm>
#include <set>

#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

// The order matters: position i here, in the list of transactions and in the list of ids refers to
// the same row.
constexpr relay_method every_method[] = {relay_method::none, relay_method::local, relay_method::forwarded,
                                         relay_method::stem, relay_method::fluff, relay_method::block};

// The expectations below are derived from this rule: of the six methods, only fluff and block make
// a row visible to everyone.
bool is_public(relay_method r) { return r == relay_method::fluff || r == relay_method::block; }

// Formats an id as hex in angle brackets, the form the console listing and the log lines use.
std::string hex_of(const crypto::hash& h) { return "<" + tesso::to_hex::string(tesso::as_byte_span(h)) + ">"; }

// Fills the pool with one row for each relay method and keeps the transactions and ids side by
// side, so a test can go from a method to its row by position.
class tx_pool_lookups : public tx_pool_fixture {
 protected:
  // One row per relay method, in the order of `every_method`.
  void admit_one_of_each() {
    for (relay_method r : every_method) {
      txs.push_back(spender());
      // The last argument is the kept-by-block flag, set here only for the block row.
      ids.push_back(admit(txs.back(), 1000, 5000, r, pinned_start, r == relay_method::block));
    }
  }
  std::vector<transaction> txs;
  std::vector<crypto::hash> ids;
};

// Runs the same six rows through each query: counts, lookups by id, the id list and the parsed
// transactions. Each must draw the line between private and public in the same place.
TEST_F(tx_pool_lookups, private_rows_are_seen_only_when_asked_for) {
  admit_one_of_each();
  EXPECT_EQ(tp().get_transactions_count(false), 2u);
  EXPECT_EQ(tp().get_transactions_count(true), 6u);

  std::set<crypto::hash> all_ids, public_ids;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(every_method[i]));
    all_ids.insert(ids[i]);
    if (is_public(every_method[i])) public_ids.insert(ids[i]);
    EXPECT_EQ(tp().have_tx(ids[i], relay_category::broadcasted), is_public(every_method[i]));
    EXPECT_TRUE(tp().have_tx(ids[i], relay_category::all));
    // A do-not-relay row is outside the relayable category.
    EXPECT_EQ(tp().have_tx(ids[i], relay_category::relayable), every_method[i] != relay_method::none);

    blobdata blob;
    EXPECT_EQ(tp().get_transaction(ids[i], blob, relay_category::broadcasted), is_public(every_method[i]));
    // With every category asked for, the lookup must succeed for private rows too and give back
    // the exact bytes of the transaction.
    ASSERT_TRUE(tp().get_transaction(ids[i], blob, relay_category::all));
    EXPECT_EQ(blob, tx_to_blob(txs[i]));
  }
  EXPECT_FALSE(tp().have_tx(m.bytes<crypto::hash>(), relay_category::all));

  // The id and transaction lists append to what the caller already holds.
  const crypto::hash marker = m.bytes<crypto::hash>();
  std::vector<crypto::hash> listed{marker};
  tp().get_transaction_hashes(listed, false);
  // The marker plus the two public ids makes three.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], marker);
  EXPECT_EQ(std::set<crypto::hash>(listed.begin() + 1, listed.end()), public_ids);
  listed.clear();
  tp().get_transaction_hashes(listed, true);
  EXPECT_EQ(std::set<crypto::hash>(listed.begin(), listed.end()), all_ids);
  // The set comparison alone would hide an id listed twice, so the size is checked as well.
  EXPECT_EQ(listed.size(), 6u);

  for (const bool sensitive : {false, true}) {
    // Starts with one default transaction, which stands for what the caller already holds. The
    // results begin at position 1, so the loop below skips position 0.
    std::vector<transaction> parsed(1);
    tp().get_transactions(parsed, sensitive);
    ASSERT_EQ(parsed.size(), 1 + (sensitive ? all_ids : public_ids).size());
    std::set<crypto::hash> seen;
    for (std::size_t i = 1; i < parsed.size(); ++i) {
      const crypto::hash id = get_transaction_hash(parsed[i]);
      seen.insert(id);
      // The row is looked up by id, because the order in which the pool returns transactions is
      // not part of the test.
      const auto at = std::find(ids.begin(), ids.end(), id) - ids.begin();
      ASSERT_LT(static_cast<std::size_t>(at), ids.size());
      EXPECT_EQ(tx_to_blob(parsed[i]), tx_to_blob(txs[at]));
    }
    EXPECT_EQ(seen, sensitive ? all_ids : public_ids);
  }
}

TEST_F(tx_pool_lookups, a_row_whose_blob_does_not_parse_is_logged_and_skipped) {
  const blobdata garbage = "\x02\xff\xff\xff";
  const transaction good = spender();
  admit(good, 1000, 5000, relay_method::fluff);
  // The row gets the id of a proper transaction but stores the garbage bytes as its blob, so the
  // failure shows up only when the blob is parsed.
  const crypto::hash bad_id = admit(spender(), 1000, 5000, relay_method::fluff, pinned_start, false, &garbage);
  capture->take();

  std::vector<transaction> parsed;
  tp().get_transactions(parsed);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(get_transaction_hash(parsed[0]), get_transaction_hash(good));
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Failed to parse tx from txpool"});

  // The long listing keeps the id line of the broken row and nothing else of it.
  const std::string text = tp().print_pool(false);
  const std::string id_line = "id: " + hex_of(bad_id) + "\n";
  const auto at = text.find(id_line);
  ASSERT_NE(at, std::string::npos);
  const std::string after = text.substr(at + id_line.size());
  // The order of rows is not fixed. The broken row may come last, with nothing after its id line,
  // or first, with the id line of the good row directly behind it.
  EXPECT_TRUE(after.empty() || after.compare(0, 4, "id: ") == 0) << after;
  // The listing parses the blobs again and so logs the failure once more. The first error was
  // drained above, which is why one line is expected and not two.
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Failed to parse tx from txpool"});
}

// A private spender must not be revealed by this query: asking about its key image gets the same
// answer as asking about an unknown one.
TEST_F(tx_pool_lookups, key_images_count_as_spent_only_through_a_public_spender) {
  const transaction stem_only = spender();
  admit(stem_only, 1000, 5000, relay_method::stem);
  const transaction shared = spender();
  admit(shared, 1000, 5000, relay_method::stem);
  // A block transaction may spend what a private row already spends.
  admit(spender({image_of(shared)}), 1000, 5000, relay_method::block, pinned_start, true);
  const transaction fluffed = spender();
  admit(fluffed, 1000, 5000, relay_method::fluff);

  // Seven stale values go in and four images are asked about, so the result shows that the output
  // is resized and overwritten and not appended to.
  std::vector<bool> spent{true, true, true, true, true, true, true};
  EXPECT_TRUE(tp().check_for_key_images(
      {image_of(stem_only), image_of(shared), image_of(fluffed), m.bytes<crypto::key_image>()}, spent));
  // The second image has a stem spender and a block spender, and the one public spender is enough
  // to report it as spent.
  EXPECT_EQ(spent, (std::vector<bool>{false, true, true, false}));

  // An empty question succeeds and also clears what the previous answer left in the vector.
  EXPECT_TRUE(tp().check_for_key_images({}, spent));
  EXPECT_TRUE(spent.empty());
}

// A peer sends the ids it knows and gets the blobs it lacks. Private rows must stay out of the
// answer even when the peer does not list them, or their existence would leak.
TEST_F(tx_pool_lookups, the_complement_holds_the_public_blobs_the_peer_lacks) {
  admit_one_of_each();
  const auto blob_of = [&](relay_method r) {
    return tx_to_blob(txs[std::find(std::begin(every_method), std::end(every_method), r) - std::begin(every_method)]);
  };
  const auto id_of = [&](relay_method r) {
    return ids[std::find(std::begin(every_method), std::end(every_method), r) - std::begin(every_method)];
  };

  std::vector<blobdata> blobs;
  // The peer knows all six ids, so there is nothing to send.
  EXPECT_TRUE(tp().get_complement(ids, blobs));
  EXPECT_TRUE(blobs.empty());

  EXPECT_TRUE(tp().get_complement({}, blobs));
  // Six rows are missing on the peer's side but only the two public ones are sent. A multiset
  // ignores their order and would still expose a duplicate.
  EXPECT_EQ(std::multiset<blobdata>(blobs.begin(), blobs.end()),
            (std::multiset<blobdata>{blob_of(relay_method::fluff), blob_of(relay_method::block)}));

  // Unknown ids and private ones in the peer's list change nothing; the list
  // need not be sorted.
  blobs.assign(1, "kept");
  // Of the four ids only the block one removes anything from the answer, which leaves the fluff
  // blob, appended after the entry the caller already had.
  std::vector<crypto::hash> known{m.bytes<crypto::hash>(), id_of(relay_method::stem), id_of(relay_method::block),
                                  m.bytes<crypto::hash>()};
  std::reverse(known.begin(), known.end());
  EXPECT_TRUE(tp().get_complement(known, blobs));
  EXPECT_EQ(blobs, (std::vector<blobdata>{"kept", blob_of(relay_method::fluff)}));
}

// The short and the long form differ only at the top of a block: the short one prints a dash for
// the blob size, and the long one adds the JSON text and the real size. The rest is shared.
TEST_F(tx_pool_lookups, the_listing_writes_one_block_per_row) {
  EXPECT_EQ(tp().print_pool(true), "");
  EXPECT_EQ(tp().print_pool(false), "");

  const transaction tx = spender();
  const crypto::hash id = admit(tx, 1234, 5000, relay_method::local);
  txpool_tx_meta_t meta;
  {
    const Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->get_txpool_tx_meta(id, meta));
  }
  // Fields that a fresh row would leave at their defaults get distinct values, so a listing that
  // mixed up two heights or two ids would fail the comparison.
  meta.double_spend_seen = true;
  meta.max_used_block_height = 7;
  meta.max_used_block_id = m.bytes<crypto::hash>();
  meta.last_failed_height = 9;
  meta.last_failed_id = m.bytes<crypto::hash>();
  {
    const Blockchain::guard chain_guard(*chain);
    // The changed row is written inside a batch and has to be committed, since the listing reads
    // the stored row and not this local copy.
    LockedTXN batch(*store);
    chain->update_txpool_tx(id, meta);
    ASSERT_TRUE(batch.commit());
  }

  const std::string tail = "weight: 1234\nfee: " + cryptonote::print_money(5000) +
                           "\nkept_by_block: F\nis_local: T\ndouble_spend_seen: T\nmax_used_block_height: 7\n"
                           "max_used_block_id: " +
                           hex_of(meta.max_used_block_id) +
                           "\nlast_failed_height: 9\n"
                           "last_failed_id: " +
                           hex_of(meta.last_failed_id) + "\n";
  EXPECT_EQ(tp().print_pool(true), "id: " + hex_of(id) + "\nblob_size: -\n" + tail);

  transaction copy = tx;
  const std::string json = cryptonote::obj_to_json_str(copy);
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(tp().print_pool(false),
            "id: " + hex_of(id) + "\n" + json + "\nblob_size: " + std::to_string(tx_to_blob(tx).size()) + "\n" + tail);

  // A block row shows its kept-by-block byte; blocks follow one another directly.
  const crypto::hash second = admit(spender(), 10, 0, relay_method::block, pinned_start, true);
  const std::string both = tp().print_pool(true);
  // Searched for and not compared as a whole, because either row may come first.
  EXPECT_NE(both.find("id: " + hex_of(second) + "\nblob_size: -\nweight: 10\nfee: " + cryptonote::print_money(0) +
                      "\nkept_by_block: T\nis_local: F\ndouble_spend_seen: F\n"),
            std::string::npos);
  EXPECT_EQ(both.find("\n\n"), std::string::npos);
  // A short block has eleven lines, from the id to the last failed id, so two blocks give 22 line
  // ends.
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 22);
}

}  // namespace
}  // namespace zeld_test
