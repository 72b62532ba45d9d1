// Taking transactions out of the pool for a block.

#include <functional>

#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_test {
namespace {

class tx_pool_take : public tx_pool_fixture {
 protected:
  struct taken {
    bool ok = false;
    transaction tx;
    blobdata blob;
    std::size_t weight = 0;
    std::uint64_t fee = 0;
    bool relayed = false, do_not_relay = false, double_spend_seen = false, pruned = false;
  };

  // Taken for no block, each take is a drop in the store's eyes (the writer rule).
  taken take(const crypto::hash& id, bool quiet = false) {
    store->writer_dropped(id);
    taken t;
    t.ok = tp().take_tx(id, t.tx, t.blob, t.weight, t.fee, t.relayed, t.do_not_relay, t.double_spend_seen, t.pruned,
                        quiet);
    return t;
  }

  void edit_row(const crypto::hash& id, const std::function<void(txpool_tx_meta_t&)>& edit) {
    txpool_tx_meta_t meta;
    const cryptonote::Blockchain::guard chain_guard(*chain);
    ASSERT_TRUE(chain->get_txpool_tx_meta(id, meta));
    edit(meta);
    LockedTXN batch(*store);
    chain->update_txpool_tx(id, meta);
    ASSERT_TRUE(batch.commit());
  }

  // The transaction is still fully in the pool: row, fee index, addition time, key images and weight.
  void expect_still_held(const crypto::hash& id, const transaction& tx, std::uint64_t weight) {
    EXPECT_TRUE(has_row(id));
    {
      const cryptonote::tx_memory_pool::guard pool_guard(tp());
      EXPECT_NE(tp().find_tx_in_sorted_container(id), access::fee_index(tp()).end());
    }
    EXPECT_TRUE(access::added_times(tp()).count(id));
    for (const txin_variant& in : tx.vin) {
      const auto spenders = access::spenders(tp()).find(boost::get<txin_to_key>(in).k_image);
      ASSERT_NE(spenders, access::spenders(tp()).end());
      EXPECT_TRUE(spenders->second.count(id));
    }
    EXPECT_EQ(tp().get_txpool_weight(), weight);
    EXPECT_TRUE(access::removed_log(tp()).empty());
  }
};

TEST_F(tx_pool_take, a_missing_hash_is_refused_and_logged_unless_quiet) {
  admit(spender(), 1000, 5000, relay_method::fluff);
  const std::uint64_t before = tp().cookie();
  const crypto::hash unknown = m.bytes<crypto::hash>();

  EXPECT_FALSE(take(unknown).ok);
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Failed to find tx_meta in txpool"});
  EXPECT_FALSE(take(unknown, true).ok);
  EXPECT_TRUE(capture->take().empty());
  EXPECT_EQ(tp().cookie(), before);
  EXPECT_EQ(tp().get_txpool_weight(), 1000u);
}

TEST_F(tx_pool_take, a_take_hands_back_the_row_and_leaves_no_trace_but_the_removal_log) {
  const transaction kept_tx = spender();
  const crypto::hash kept = admit(kept_tx, 700, 9000, relay_method::fluff);
  const transaction tx = spender({}, 2);
  const crypto::hash id = admit(tx, 1200, 3600, relay_method::fluff);
  edit_row(id, [](txpool_tx_meta_t& meta) {
    meta.relayed = 1;
    meta.do_not_relay = 0;
    meta.double_spend_seen = 1;
  });
  const std::uint64_t before = tp().cookie();
  pin_clock(pinned_start + 40);

  const taken t = take(id);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.blob, tx_to_blob(tx));
  EXPECT_EQ(get_transaction_hash(t.tx), id);
  EXPECT_EQ(image_of(t.tx, 1), image_of(tx, 1));
  EXPECT_EQ(t.weight, 1200u);
  EXPECT_EQ(t.fee, 3600u);
  EXPECT_TRUE(t.relayed);
  EXPECT_FALSE(t.do_not_relay);
  EXPECT_TRUE(t.double_spend_seen);
  EXPECT_FALSE(t.pruned);

  EXPECT_FALSE(has_row(id));
  {
    const cryptonote::tx_memory_pool::guard pool_guard(tp());
    EXPECT_EQ(tp().find_tx_in_sorted_container(id), access::fee_index(tp()).end());
  }
  EXPECT_FALSE(access::added_times(tp()).count(id));
  EXPECT_TRUE(spenders_empty(tx));
  EXPECT_GT(tp().cookie(), before);
  const auto& log = access::removed_log(tp());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log.begin()->first, pinned_start + 40);
  EXPECT_EQ(log.begin()->second.txid, id);
  EXPECT_FALSE(log.begin()->second.sensitive);

  // The other transaction is untouched; a second take of the same one finds nothing.
  access::removed_log(tp()).clear();
  expect_still_held(kept, kept_tx, 700);
  EXPECT_FALSE(take(id, true).ok);
}

TEST_F(tx_pool_take, removals_that_were_not_broadcast_are_logged_as_sensitive) {
  const struct {
    relay_method relay;
    bool sensitive;
  } cases[] = {
      {relay_method::none, true}, {relay_method::local, true},  {relay_method::forwarded, true},
      {relay_method::stem, true}, {relay_method::fluff, false}, {relay_method::block, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.relay));
    access::removed_log(tp()).clear();
    const crypto::hash id = admit(spender(), 1000, 1000, c.relay);
    ASSERT_TRUE(take(id).ok);
    const auto& log = access::removed_log(tp());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.begin()->second.txid, id);
    EXPECT_EQ(log.begin()->second.sensitive, c.sensitive);
  }
}

TEST_F(tx_pool_take, a_pruned_row_comes_back_pruned) {
  transaction full = m.rct(rct::RCTSigCLSAG, 1, 2, 16);
  transaction base = full;
  base.pruned = true;
  const blobdata pruned_blob = tx_to_blob(base);
  transaction probe;
  ASSERT_FALSE(parse_and_validate_tx_from_blob(pruned_blob, probe));  // the full parser needs the signatures

  const crypto::hash id = admit(full, 1500, 1500, relay_method::fluff, pinned_start, false, &pruned_blob);
  edit_row(id, [](txpool_tx_meta_t& meta) { meta.pruned = 1; });
  const taken t = take(id);
  ASSERT_TRUE(t.ok);
  EXPECT_TRUE(t.pruned);
  EXPECT_TRUE(t.tx.pruned);
  EXPECT_TRUE(t.tx.rct_signatures.p.CLSAGs.empty());
  EXPECT_EQ(t.tx.rct_signatures.outPk.size(), 2u);
  EXPECT_EQ(get_transaction_hash(t.tx), id);  // the stored id, not a rehash of the base
  EXPECT_TRUE(spenders_empty(full));
}

TEST_F(tx_pool_take, block_transactions_come_from_the_parsed_cache_until_the_tip_moves) {
  const transaction tx = spender();
  const crypto::hash id = admit(tx, 1000, 1000, relay_method::block, pinned_start, true);
  // A cached copy told apart from the stored blob.
  transaction cached = tx;
  cached.unlock_time = 77;
  access::parsed_block_txs(tp()).emplace(id, cached);
  EXPECT_EQ(take(id).tx.unlock_time, 77u);

  const crypto::hash again = admit(tx, 1000, 1000, relay_method::block, pinned_start, true);
  ASSERT_EQ(again, id);
  ASSERT_TRUE(access::parsed_block_txs(tp()).count(id));
  tp().on_blockchain_inc(5, m.bytes<crypto::hash>());
  const taken t = take(id);
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.tx.unlock_time, tx.unlock_time);
}

TEST_F(tx_pool_take, failures_before_the_commit_change_nothing) {
  const transaction tx = spender();
  const blobdata garbage(40, '\xff');
  const crypto::hash bad = admit(tx, 1000, 1000, relay_method::fluff, pinned_start, false, &garbage);
  const std::uint64_t before = tp().cookie();
  EXPECT_FALSE(take(bad).ok);
  EXPECT_EQ(logged(el::Level::Error, "txpool"), std::vector<std::string>{"Failed to parse tx from txpool"});
  expect_still_held(bad, tx, 1000);
  EXPECT_EQ(tp().cookie(), before);

  // A row whose blob is gone: the store's read throws.
  const transaction lost_tx = spender();
  const crypto::hash lost = admit(lost_tx, 500, 1000, relay_method::fluff);
  const std::uint64_t lost_before = tp().cookie();
  in_wtxn([&] {
    MDB_val k{sizeof(lost), const_cast<crypto::hash*>(&lost)};
    ASSERT_EQ(mdb_del(store->m_write_txn->m_txn, store->m_txpool_blob, &k, nullptr), 0);
  });
  EXPECT_FALSE(take(lost).ok);
  const std::vector<std::string> errors = logged(el::Level::Error, "txpool");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Failed to remove tx from txpool: ", 0), 0u) << errors[0];
  expect_still_held(lost, lost_tx, 1500);
  EXPECT_EQ(tp().cookie(), lost_before);
}

TEST_F(tx_pool_take, a_failed_commit_keeps_the_indices_beside_the_returning_row) {
  const transaction tx = spender({}, 2);
  const crypto::hash id = admit(tx, 1000, 1000, relay_method::fluff);
  el::Loggers::setCategories("*:WARNING,txpool:DEBUG", true);
  // The store loses the batch once the row is removed: the commit fails.
  bool lost = false;
  capture->onRecord = [&] {
    if (!lost && capture->records.back().message.rfind("Taking tx ", 0) == 0) {
      lost = true;
      store->batch_abort();
    }
  };
  const std::uint64_t before = tp().cookie();
  EXPECT_FALSE(take(id).ok);
  capture->onRecord = nullptr;
  ASSERT_TRUE(lost);
  expect_still_held(id, tx, 1000);
  EXPECT_EQ(tp().cookie(), before);
  EXPECT_TRUE(contains(logged(el::Level::Error, "txpool"), "Failed to remove tx from txpool: "));

  // The pool is still usable: the next take goes through.
  EXPECT_TRUE(take(id).ok);
  EXPECT_TRUE(spenders_empty(tx));
}

}  // namespace
}  // namespace zeld_test
