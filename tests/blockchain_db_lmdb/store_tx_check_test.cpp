// A stored transaction is read back only if its parts still give its id: the
// store keeps no checksums, so bytes altered on disk would otherwise be served
// as the chain's transactions, and a list of output indices of the wrong length
// would pair indices with the wrong outputs, and an output whose transaction
// the index lacks names a transaction the store cannot give.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chain_fixture.h"
#include "tesso/hex.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

class StoreTxCheck : public chain_fixture {
 protected:
  void SetUp() override {
    chain_fixture::SetUp();
    ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  }

  // The stored value of `key` in `dbi`, and its replacement as damage on disk would leave it.
  std::string value(MDB_dbi dbi, uint64_t key) {
    std::string out;
    in_wtxn([&] {
      MDB_val k{sizeof(key), &key}, v;
      ASSERT_EQ(mdb_get(db.m_write_txn->m_txn, dbi, &k, &v), 0);
      out.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    });
    return out;
  }
  void put(MDB_dbi dbi, uint64_t key, const std::string& bytes) {
    in_wtxn([&] {
      MDB_val k{sizeof(key), &key}, v{bytes.size(), const_cast<char*>(bytes.data())};
      // A table of sorted duplicates would keep the old value beside the new one.
      const int del = mdb_del(db.m_write_txn->m_txn, dbi, &k, nullptr);
      ASSERT_TRUE(del == 0 || del == MDB_NOTFOUND);
      if (!bytes.empty() || dbi != db.m_tx_outputs) {
        ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, dbi, &k, &v, 0), 0);
      }
    });
  }

  // Whether `read` throws DB_DAMAGED starting with `named`, logged at error; false when it reads.
  bool refused(const std::function<void()>& read, const std::string& named) {
    capture->take();
    try {
      read();
      return false;
    } catch (const DB_DAMAGED& e) {
      EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
    }
    bool logged = false;
    for (const CapturedRecord& r : capture->take())
      logged |= r.level == el::Level::Error && r.message.rfind(named, 0) == 0;
    EXPECT_TRUE(logged) << "no error line " << named;
    return true;
  }
};

std::string hex_of(const crypto::hash& h) { return tesso::to_hex::string(tesso::as_byte_span(h)); }

using block_batch =
    std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>;

TEST_F(StoreTxCheck, ADamagedPartIsNeverReadAsTheStoredTransaction) {
  // The readers that serve a transaction, each giving what it read: one that
  // does not read the damaged part must give the intact bytes.
  struct reader {
    const char* name;
    std::function<std::string(const crypto::hash&)> read;
  };
  const reader readers[] = {
      {"whole",
       [&](const crypto::hash& id) {
         blobdata bd;
         EXPECT_TRUE(db.get_tx_blob(id, bd));
         return bd;
       }},
      {"pruned",
       [&](const crypto::hash& id) {
         blobdata bd;
         EXPECT_TRUE(db.get_pruned_tx_blob(id, bd));
         return bd;
       }},
      {"prunable",
       [&](const crypto::hash& id) {
         blobdata bd;
         EXPECT_TRUE(db.get_prunable_tx_blob(id, bd));
         return bd;
       }},
      {"parsed", [&](const crypto::hash& id) { return tx_to_blob(db.get_tx(id)); }},
      {"blocks whole",
       [&](const crypto::hash& id) {
         block_batch blocks;
         EXPECT_TRUE(db.get_blocks_from(1, 1, 1, 100, 1 << 20, blocks, false, true, false));
         for (const auto& [tx_id, blob] : blocks.at(0).second)
           if (tx_id == id) return blob;
         return std::string("<none>");
       }},
      {"blocks pruned",
       [&](const crypto::hash& id) {
         block_batch blocks;
         EXPECT_TRUE(db.get_blocks_from(1, 1, 1, 100, 1 << 20, blocks, true, true, false));
         for (const auto& [tx_id, blob] : blocks.at(0).second)
           if (tx_id == id) return blob;
         return std::string("<none>");
       }},
      {"walk whole",
       [&](const crypto::hash& id) {
         std::string out;
         EXPECT_TRUE(db.for_all_transactions(
             [&](const crypto::hash& h, const transaction& tx) {
               return h == id ? (out = tx_to_blob(tx), true) : true;
             },
             false));
         return out;
       }},
      {"walk pruned",
       [&](const crypto::hash& id) {
         std::string out;
         EXPECT_TRUE(db.for_all_transactions(
             [&](const crypto::hash& h, const transaction& tx) {
               if (h == id) out = tx_to_blob(tx);  // the pruned form
               return true;
             },
             true));
         return out;
       }},
  };
  const std::string all = "whole pruned prunable parsed blocks whole blocks pruned walk whole walk pruned";

  // Transaction ids: 0 genesis miner (version 2, no prunable part), 1 the next
  // miner (version 1), 2 the RingCT transaction a, 3 the version 1 transaction b.
  const crypto::hash id_a = get_transaction_hash(a), id_b = get_transaction_hash(b);
  const crypto::hash id_miner = get_transaction_hash(genesis.miner_tx);
  const auto flip_at = [](std::string s, size_t at) { return s[at % s.size()] ^= 0x01, s; };
  const auto tail = [](std::string s) { return s.back() ^= 0x40, s; };
  const struct {
    const char* name;
    MDB_dbi table;
    uint64_t tx_id;
    crypto::hash id;
    uint64_t height;
    std::function<std::string(std::string)> damage;
    std::string seen_by;  // the readers that must refuse it; the others read intact bytes
  } damages[] = {
      {"a's pruned part, in its prefix", db.m_txs_pruned, 2, id_a, 1, [&](std::string s) { return flip_at(s, 20); },
       "whole pruned parsed blocks whole blocks pruned walk whole walk pruned"},
      {"a's pruned part, its last byte", db.m_txs_pruned, 2, id_a, 1, tail,
       "whole pruned parsed blocks whole blocks pruned walk whole walk pruned"},
      {"a's pruned part, a byte more", db.m_txs_pruned, 2, id_a, 1, [](std::string s) { return s + 'x'; },
       "whole pruned parsed blocks whole blocks pruned walk whole walk pruned"},
      {"a's prunable part", db.m_txs_prunable, 2, id_a, 1, [&](std::string s) { return flip_at(s, 100); },
       "whole prunable parsed blocks whole walk whole"},
      {"a's prunable part cut short", db.m_txs_prunable, 2, id_a, 1, [](std::string s) { return s.substr(1); },
       "whole prunable parsed blocks whole walk whole"},
      {"a's prunable hash", db.m_txs_prunable_hash, 2, id_a, 1, [&](std::string s) { return flip_at(s, 7); }, all},
      {"b's pruned part (version 1)", db.m_txs_pruned, 3, id_b, 1, [&](std::string s) { return flip_at(s, 9); }, all},
      {"b's prunable part (version 1)", db.m_txs_prunable, 3, id_b, 1, tail, all},
      {"the genesis miner's pruned part", db.m_txs_pruned, 0, id_miner, 0, [&](std::string s) { return flip_at(s, 3); },
       "whole pruned parsed walk whole walk pruned"},
  };

  for (const auto& d : damages) {
    const std::string intact = value(d.table, d.tx_id);
    std::vector<std::string> before;
    for (const reader& r : readers)
      before.push_back(d.id == id_miner && std::string(r.name).rfind("blocks", 0) == 0 ? "" : r.read(d.id));
    put(d.table, d.tx_id, d.damage(intact));
    const std::string named =
        "The store is damaged: the transaction " + hex_of(d.id) + " of the block at height " + std::to_string(d.height);
    for (size_t i = 0; i < std::size(readers); ++i) {
      const reader& r = readers[i];
      // A miner transaction travels inside its block, whose own check covers it.
      if (d.id == id_miner && std::string(r.name).rfind("blocks", 0) == 0) continue;
      SCOPED_TRACE(std::string(d.name) + ", " + r.name);
      const bool seen = (" " + d.seen_by + " ").find(std::string(" ") + r.name + " ") != std::string::npos;
      std::string got;
      EXPECT_EQ(refused([&] { got = r.read(d.id); }, named), seen);
      if (!seen) {
        EXPECT_EQ(got, before[i]) << "altered bytes read";
      }
    }
    put(d.table, d.tx_id, intact);
    for (size_t i = 0; i < std::size(readers); ++i) {
      if (!(d.id == id_miner && std::string(readers[i].name).rfind("blocks", 0) == 0)) {
        EXPECT_EQ(readers[i].read(d.id), before[i]) << d.name << ", mended, " << readers[i].name;
      }
    }
  }
}

TEST_F(StoreTxCheck, AnOutputIndexListOfTheWrongLengthIsRefused) {
  // a (tx id 2) has two outputs; b (3) too.
  const std::string intact = value(db.m_tx_outputs, 2);
  ASSERT_EQ(intact.size(), 2 * sizeof(uint64_t));
  const auto lists = db.get_tx_amount_output_indices(1, 3);
  ASSERT_EQ(lists.size(), 3u);

  const struct {
    const char* name;
    std::string stored;
    size_t count;
  } damages[] = {
      {"one entry short", intact.substr(0, 8), 1},
      {"one entry more", intact + intact.substr(0, 8), 3},
      {"no record", "", 0},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    put(db.m_tx_outputs, 2, d.stored);
    const std::string named = "The store is damaged: the transaction with store id 2 has " + std::to_string(d.count) +
                              " output indices stored for its 2 outputs";
    EXPECT_TRUE(refused([&] { (void)db.get_tx_amount_output_indices(2, 1); }, named));
    EXPECT_TRUE(refused([&] { (void)db.get_tx_amount_output_indices(1, 3); }, named));
    EXPECT_EQ(db.get_tx_amount_output_indices(3, 1).front(), lists[2]) << "the next transaction's list";
  }
  put(db.m_tx_outputs, 2, intact);
  EXPECT_EQ(db.get_tx_amount_output_indices(1, 3), lists);
}

TEST_F(StoreTxCheck, ASpentKeyImageMissingFromItsTableIsDamage) {
  EXPECT_NO_THROW(db.check_spent_key_images(block1, 1));
  EXPECT_NO_THROW(db.check_spent_key_images(genesis, 0));  // a miner transaction spends nothing

  for (const transaction* tx : {&a, &b}) {
    const crypto::key_image image = boost::get<txin_to_key>(tx->vin.front()).k_image;
    in_wtxn([&] { db.remove_spent_key(image); });
    const std::string named = "The store is damaged: the key image " +
                              tesso::to_hex::string(tesso::as_byte_span(image)) + " that the transaction " +
                              hex_of(get_transaction_hash(*tx)) +
                              " of the block at height 1 spends is not among the spent key images";
    EXPECT_TRUE(refused([&] { db.check_spent_key_images(block1, 1); }, named));
    in_wtxn([&] { db.add_spent_key(image); });
    EXPECT_NO_THROW(db.check_spent_key_images(block1, 1));
  }

  // A transaction the block lists but the store lacks.
  block listed = block1;
  const crypto::hash unknown = m.bytes<crypto::hash>();
  listed.tx_hashes.push_back(unknown);
  EXPECT_TRUE(
      refused([&] { db.check_spent_key_images(listed, 1); },
              "The store is damaged: the transaction " + hex_of(unknown) + " of the block at height 1 is not stored"));
}

TEST_F(StoreTxCheck, AnOutputWhoseTransactionTheIndexLacksIsDamage) {
  // The index record of a (tx id 2) under an altered hash, as eight bytes
  // flipped on its page leave it: a lookup by a's id misses it.
  const crypto::hash id_a = get_transaction_hash(a);
  const uint64_t zero = 0;
  std::string intact, altered;
  in_wtxn([&] {
    MDB_cursor* cur = nullptr;
    ASSERT_EQ(mdb_cursor_open(db.m_write_txn->m_txn, db.m_tx_indices, &cur), 0);
    MDB_val k{sizeof(zero), const_cast<uint64_t*>(&zero)}, v{sizeof(id_a), const_cast<crypto::hash*>(&id_a)};
    ASSERT_EQ(mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH), 0);
    intact.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    ASSERT_EQ(mdb_cursor_del(cur, 0), 0);
    mdb_cursor_close(cur);
    altered = intact;
    for (size_t i = 22; i < 30; ++i) altered[i] = static_cast<char>(~altered[i]);
    MDB_val nv{altered.size(), altered.data()};
    ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, db.m_tx_indices, &k, &nv, 0), 0);
  });
  const std::vector<uint64_t> outs = db.get_tx_amount_output_indices(2, 1).front();  // a's, of amount 0
  const auto named = [&](uint64_t out) {
    return "The store is damaged: the output " + std::to_string(out) + " of amount 0 names the transaction " +
           hex_of(id_a) + ", which the transaction index does not hold";
  };
  const uint64_t out = outs.front();
  EXPECT_TRUE(refused([&] { (void)db.get_output_tx_block_height(0, out); }, named(out)));
  EXPECT_TRUE(refused([&] { (void)db.get_output_tx_unlock_time(0, out); }, named(out)));
  // The unlocked counts walk the outputs down from the newest, a's last.
  EXPECT_TRUE(refused([&] { (void)db.get_output_histogram({0}, true, 0, 0); }, named(outs.back())));
  // An id asked from outside is still only unknown.
  EXPECT_THROW((void)db.get_tx_block_height(id_a), TX_DNE);

  in_wtxn([&] {
    const uint64_t key = 0;
    MDB_val k{sizeof(key), const_cast<uint64_t*>(&key)}, v{altered.size(), altered.data()};
    ASSERT_EQ(mdb_del(db.m_write_txn->m_txn, db.m_tx_indices, &k, &v), 0);
    MDB_val iv{intact.size(), intact.data()};
    ASSERT_EQ(mdb_put(db.m_write_txn->m_txn, db.m_tx_indices, &k, &iv, 0), 0);
  });
  EXPECT_EQ(db.get_output_tx_block_height(0, out), 1u);
  EXPECT_EQ(db.get_output_tx_unlock_time(0, out), a.unlock_time);
  EXPECT_NO_THROW((void)db.get_output_histogram({0}, true, 0, 0));
}

}  // namespace
