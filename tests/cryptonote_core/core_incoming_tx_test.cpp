// Incoming transactions: the size bound, parsing, the key-image domain, known
// transactions, the chain's key-image lookup and pool events.

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "cryptonote_core/core_fixture.h"
#include "cryptonote_core/spendable_outputs.h"
#include "cryptonote_core/tx_check_fixtures.h"

namespace zeld_test {
namespace {

using cryptonote::blobdata;
using cryptonote::relay_method;
using cryptonote::transaction;
using cryptonote::tx_verification_context;
using cryptonote::txpool_event;
using tx_checks::flags;

class core_incoming_tx : public core_fixture {
 protected:
  void SetUp() override {
    core_fixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
    node->get_blockchain().set_txpool_notify([this](std::vector<txpool_event> e) { events.push_back(std::move(e)); });
  }

  // Lines of one category at one level since the last call.
  std::vector<std::string> lines(el::Level level, const std::string& category) { return logged(level, category); }

  std::uint64_t pool_rows() {
    const cryptonote::Blockchain::guard chain_guard(node->get_blockchain());
    return node->get_blockchain().get_txpool_tx_count(true);
  }

  // Outputs mined into the chain for signed_tx to spend.
  void fund_chain() {
    spendable_outputs chain_outputs(*store, outputs);
    for (int i = 0; i < 3; ++i) {
      const std::vector<owned_output> paid = chain_outputs.mine(12, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    chain_outputs.age(12);
    capture->take();
  }

  // A valid type-6 transaction over the chain's outputs: two inputs with rings
  // of 16, two outputs. The same pair of outputs gives the same key images.
  built_tx signed_tx() { return signed_tx(next_pair()); }
  built_tx signed_tx(std::size_t pair) {
    const owned_output a = funds.at(2 * pair), b = funds.at(2 * pair + 1);
    return builder.build(spending_order({a, b}, outputs, builder.device()), {funded, funded - fee}, fee, 16);
  }
  std::size_t next_pair() { return pairs_used++; }

  static constexpr rct::tvk_amount funded = 1000000000000ull;
  static constexpr rct::tvk_amount fee = 20000000000ull;
  output_store outputs;
  tx_builder builder{outputs, 5};
  std::vector<owned_output> funds;
  std::size_t pairs_used = 0;
  std::vector<std::vector<txpool_event>> events;
};

TEST_F(core_incoming_tx, blobs_are_bounded_before_parsing) {
  struct row {
    const char* name;
    blobdata blob;
    std::vector<std::string> flags;
    std::string line;
  };
  // The pool reports no decision for a forwarded transaction; its row stays
  // private all the same.
  const row rows[] = {
      {"one byte over the limit",
       blobdata(1000001, '\x02'),
       {"verification_failed", "too_big"},
       "WRONG TRANSACTION BLOB, too big size 1000001, rejected"},
      {"exactly the limit",
       blobdata(1000000, '\x02'),
       {"verification_failed"},
       "Incoming transactions failed to parse, rejected"},
      {"garbage",
       blobdata("\x02\xff\xff\xff", 4),
       {"verification_failed"},
       "Incoming transactions failed to parse, rejected"},
  };
  for (const row& r : rows) {
    tx_verification_context tvc{};
    tvc.double_spend = true;  // cleared on entry
    EXPECT_FALSE(node->handle_incoming_tx(r.blob, tvc, relay_method::fluff, true)) << r.name;
    EXPECT_EQ(flags(tvc), r.flags) << r.name;
    EXPECT_EQ(lines(el::Level::Info, "cn"), std::vector<std::string>{r.line}) << r.name;
  }
  EXPECT_EQ(pool_rows(), 0u);
  EXPECT_TRUE(events.empty());
}

TEST_F(core_incoming_tx, a_key_image_with_a_small_order_part_is_refused_before_admission) {
  transaction tx = tx_checks::signed_tx();
  auto& in = boost::get<cryptonote::txin_to_key>(tx.vin[0]);
  in.k_image = tx_checks::to_image(rct::addKeys(tx_checks::to_key(in.k_image), tx_checks::order_two_point()));
  const blobdata blob = cryptonote::tx_to_blob(tx);

  tx_verification_context tvc{};
  EXPECT_FALSE(node->handle_incoming_tx(blob, tvc, relay_method::fluff, true));
  EXPECT_EQ(flags(tvc), (std::vector<std::string>{"verification_failed", "invalid_input"}));
  EXPECT_EQ(lines(el::Level::Error, "verify"), std::vector<std::string>{"tx uses key image not in the valid domain"});
  EXPECT_EQ(pool_rows(), 0u);
  EXPECT_TRUE(node->get_tx_pool().get_transactions_count(true) == 0);
  EXPECT_TRUE(events.empty());
}

TEST_F(core_incoming_tx, a_transaction_known_to_the_pool_or_the_chain_is_accepted_untouched) {
  const auto& set = tx_checks::signed_txs(2);
  const crypto::hash in_pool = pool_row(set.txs[0].tx, relay_method::fluff);
  append({set.txs[1].tx});
  const std::string id0 = tx_checks::id_of(set.txs[0].tx), id1 = tx_checks::id_of(set.txs[1].tx);

  tx_verification_context tvc{};
  EXPECT_TRUE(node->handle_incoming_tx(set.txs[0].blob, tvc, relay_method::fluff, true));
  EXPECT_TRUE(flags(tvc).empty());
  EXPECT_EQ(tvc.relay, relay_method::none);
  EXPECT_EQ(lines(el::Level::Debug, "cn"),
            (std::vector<std::string>{"tx " + id0 + "already have transaction in tx_pool",
                                      "Transaction " + id0 + " not added to pool"}));
  cryptonote::txpool_tx_meta_t meta;
  {
    const cryptonote::Blockchain::guard chain_guard(node->get_blockchain());
    ASSERT_TRUE(node->get_blockchain().get_txpool_tx_meta(in_pool, meta));
  }
  EXPECT_EQ(meta.receive_time, 1234u);  // no admission ran

  EXPECT_TRUE(node->handle_incoming_tx(set.txs[1].blob, tvc, relay_method::fluff, true));
  EXPECT_TRUE(flags(tvc).empty());
  EXPECT_EQ(lines(el::Level::Debug, "cn"),
            (std::vector<std::string>{"tx " + id1 + " already have transaction in blockchain",
                                      "Transaction " + id1 + " not added to pool"}));
  EXPECT_EQ(pool_rows(), 1u);
  EXPECT_TRUE(events.empty());
}

TEST_F(core_incoming_tx, key_images_are_spent_only_when_the_chain_holds_them) {
  const auto& set = tx_checks::signed_txs(2);
  append({set.txs[0].tx});
  pool_row(set.txs[1].tx, relay_method::fluff);
  const auto image = [&](std::size_t t, std::size_t i) {
    return boost::get<cryptonote::txin_to_key>(set.txs[t].tx.vin[i]).k_image;
  };

  std::vector<bool> spent{true, true};
  EXPECT_TRUE(node->are_key_images_spent({}, spent));
  EXPECT_TRUE(spent.empty());

  EXPECT_TRUE(node->are_key_images_spent({image(1, 0), image(0, 1), m.bytes<crypto::key_image>(), image(0, 0)}, spent));
  EXPECT_EQ(spent, (std::vector<bool>{false, true, false, true}));
}

TEST_F(core_incoming_tx, pool_events_go_out_only_for_a_batch_with_a_broadcast) {
  const auto& set = tx_checks::signed_txs(3);
  std::vector<blobdata> blobs;
  std::vector<crypto::hash> ids;
  std::vector<transaction> txs;
  for (const auto& b : set.txs) {
    blobs.push_back(b.blob);
    ids.push_back(cryptonote::get_transaction_hash(b.tx));
    txs.push_back(b.tx);
  }
  const auto notify = [&](std::size_t n_blobs, std::size_t n_ids, std::size_t n_txs, std::vector<bool> flags) {
    return node->notify_txpool_event({blobs.data(), n_blobs}, {ids.data(), n_ids}, {txs.data(), n_txs}, flags);
  };

  EXPECT_FALSE(notify(3, 3, 2, {true, true, true}));
  EXPECT_FALSE(notify(3, 2, 3, {true, true, true}));
  EXPECT_FALSE(notify(2, 3, 3, {true, true, true}));
  EXPECT_FALSE(notify(3, 3, 3, {true, true}));
  EXPECT_TRUE(notify(0, 0, 0, {}));
  EXPECT_TRUE(notify(3, 3, 3, {false, false, false}));
  EXPECT_TRUE(events.empty());

  EXPECT_TRUE(notify(3, 3, 3, {false, true, false}));
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const txpool_event& e = events[0][i];
    EXPECT_EQ(e.id, ids[i]);
    EXPECT_EQ(e.blob_size, blobs[i].size());
    EXPECT_EQ(e.weight, cryptonote::get_transaction_weight(txs[i], blobs[i].size()));
    EXPECT_EQ(e.broadcast, i == 1);
    EXPECT_EQ(cryptonote::tx_to_blob(e.tx), blobs[i]);
  }
}

TEST_F(core_incoming_tx, an_admission_sends_one_event_unless_the_pool_keeps_it_private) {
  fund_chain();
  struct row {
    relay_method requested;
    relay_method decided;
    bool event;
  };
  const row rows[] = {
      {relay_method::none, relay_method::none, true},    {relay_method::fluff, relay_method::fluff, true},
      {relay_method::block, relay_method::block, true},  {relay_method::stem, relay_method::stem, false},
      {relay_method::local, relay_method::local, false}, {relay_method::forwarded, relay_method::none, false}};
  for (const row& r : rows) {
    const built_tx b = signed_tx();
    const crypto::hash id = cryptonote::get_transaction_hash(b.tx);
    events.clear();
    tx_verification_context tvc{};
    ASSERT_TRUE(node->handle_incoming_tx(b.blob, tvc, r.requested, true)) << testing::PrintToString(flags(tvc));
    EXPECT_EQ(flags(tvc), std::vector<std::string>{"added_to_pool"});
    EXPECT_EQ(tvc.relay, r.decided);
    cryptonote::txpool_tx_meta_t meta;
    {
      const cryptonote::Blockchain::guard chain_guard(node->get_blockchain());
      ASSERT_TRUE(node->get_blockchain().get_txpool_tx_meta(id, meta));
    }
    EXPECT_EQ(meta.get_relay_method(), r.requested);
    const std::vector<std::string> debug = lines(el::Level::Debug, "cn");
    EXPECT_NE(std::find(debug.begin(), debug.end(), "tx added to pool: " + tx_checks::id_of(b.tx)), debug.end());
    ASSERT_EQ(events.size(), r.event ? 1u : 0u) << static_cast<int>(r.requested);
    if (!r.event) continue;
    ASSERT_EQ(events[0].size(), 1u);
    const txpool_event& e = events[0][0];
    EXPECT_EQ(e.id, id);
    EXPECT_EQ(e.blob_size, b.blob.size());
    EXPECT_EQ(e.weight, cryptonote::get_transaction_weight(b.tx, b.blob.size()));
    EXPECT_TRUE(e.broadcast);
    EXPECT_EQ(cryptonote::tx_to_blob(e.tx), b.blob);
  }
  EXPECT_EQ(pool_rows(), std::size(rows));
}

TEST_F(core_incoming_tx, a_stem_transaction_offered_again_is_admitted_again_and_fluffed) {
  fund_chain();
  const built_tx b = signed_tx();
  tx_verification_context tvc{};
  ASSERT_TRUE(node->handle_incoming_tx(b.blob, tvc, relay_method::stem, true));
  EXPECT_EQ(tvc.relay, relay_method::stem);
  EXPECT_TRUE(events.empty());

  ASSERT_TRUE(node->handle_incoming_tx(b.blob, tvc, relay_method::stem, true));
  EXPECT_EQ(tvc.relay, relay_method::fluff);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at(0).id, cryptonote::get_transaction_hash(b.tx));

  // Now public, a third arrival is known and goes nowhere.
  ASSERT_TRUE(node->handle_incoming_tx(b.blob, tvc, relay_method::fluff, true));
  EXPECT_TRUE(flags(tvc).empty());
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(pool_rows(), 1u);
}

TEST_F(core_incoming_tx, a_refused_admission_writes_nothing_and_sends_no_event) {
  fund_chain();
  const std::size_t pair = next_pair();
  const built_tx first = signed_tx(pair), rival = signed_tx(pair);
  ASSERT_NE(cryptonote::get_transaction_hash(first.tx), cryptonote::get_transaction_hash(rival.tx));
  tx_verification_context tvc{};
  ASSERT_TRUE(node->handle_incoming_tx(first.blob, tvc, relay_method::fluff, true));
  events.clear();
  capture->take();

  EXPECT_FALSE(node->handle_incoming_tx(rival.blob, tvc, relay_method::fluff, true));
  EXPECT_TRUE(tvc.verification_failed);
  EXPECT_TRUE(tvc.double_spend);
  EXPECT_FALSE(tvc.added_to_pool);
  // The pool's refusal is the pool's to log.
  EXPECT_TRUE(lines(el::Level::Error, "verify").empty());
  EXPECT_EQ(pool_rows(), 1u);
  EXPECT_TRUE(events.empty());
}

TEST_F(core_incoming_tx, the_short_form_of_add_new_tx_hashes_serialises_and_weighs) {
  fund_chain();
  const built_tx b = signed_tx();
  transaction tx = b.tx;
  tx_verification_context tvc{};
  ASSERT_TRUE(node->add_new_tx(tx, tvc, relay_method::fluff, false));
  EXPECT_TRUE(tvc.added_to_pool);
  ASSERT_EQ(events.size(), 1u);
  const txpool_event& e = events[0].at(0);
  EXPECT_EQ(e.id, cryptonote::get_transaction_hash(b.tx));
  EXPECT_EQ(e.blob_size, b.blob.size());
  EXPECT_EQ(e.weight, cryptonote::get_transaction_weight(b.tx, b.blob.size()));
  blobdata stored;
  {
    const cryptonote::Blockchain::guard chain_guard(node->get_blockchain());
    ASSERT_TRUE(node->get_blockchain().get_txpool_tx_blob(e.id, stored, cryptonote::relay_category::all));
  }
  EXPECT_EQ(stored, b.blob);
}

}  // namespace
}  // namespace zeld_test
