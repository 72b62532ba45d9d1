/*
 * Exercises the tables beside the main chain: hard-fork versions, pool records, alternative
 * blocks, emission snapshots and stake locks. Records are written through the store's own calls
 * and read back; raw_put then places damaged or odd records that those calls would not produce, so
 * that the checks on reading are reached. Several tests also fix which transaction a write belongs
 * to, by looking from a second thread, by aborting a batch, or by opening a block transaction
 * first. Two tests need no store and check the relay flags and the parsing of length-prefixed
 * fields.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <boost/endian/conversion.hpp>
#include <functional>
#include <thread>

#include "chain_fixture.h"
#include "blockchain_db/lmdb/drav_policy.h"
#include "tesso/hex.h"

using namespace cryptonote;
using namespace zeld_test;

namespace {

// Adds ways around the store's own interface: raw writes, and lookups from a thread that does not
// own the open transaction.
class StoreSide : public chain_fixture {
 protected:
  // A raw put in a write transaction of the store, bypassing its writers.
  void raw_put(MDB_dbi dbi, const std::string& key, const std::string& value) {
    db.block_wtxn_start();
    MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
    // Flags 0 let the put replace the record already under the key. The tests that damage one
    // record several times depend on this.
    check_rc(mdb_put(db.m_write_txn->m_txn, dbi, &k, &v, 0), "put");
    db.block_wtxn_stop();
  }
  // Runs `f` on a new thread, which has no part in the caller's open batch and so sees committed
  // data. An exception that leaves `f` would end the process, so a lookup that is expected to
  // throw has to catch it itself.
  bool seen_elsewhere(const std::function<bool()>& f) {
    bool r = false;
    std::thread([&] { r = f(); }).join();
    return r;
  }
  static std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
  static std::string key_of(const crypto::hash& h) { return std::string(reinterpret_cast<const char*>(&h), 32); }
};

}  // namespace

// --- hard-fork versions ------------------------------------------------------------------

TEST_F(StoreSide, HardForkVersionsAppendReplaceAndInsert) {
  // Heights 0 to 10 arrive in rising order, the normal case of adding at the end; the calls below
  // then break that order.
  for (uint64_t h = 0; h <= 10; ++h) db.set_hard_fork_version(h, static_cast<uint8_t>(h == 0 ? 1 : 16));
  EXPECT_EQ(db.get_hard_fork_version(1), 16);
  db.set_hard_fork_version(5, 7);  // replaces
  EXPECT_EQ(db.get_hard_fork_version(5), 7);
  // Leaves a gap above 10, so that 15 has to go in below an existing higher key, and 14 is still
  // missing when it is read.
  db.set_hard_fork_version(20, 17);
  db.set_hard_fork_version(15, 3);  // inserted below the highest
  EXPECT_EQ(db.get_hard_fork_version(15), 3);
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_hard_fork_version(14); }),
            std::string("Error attempting to retrieve a hard fork version at height 14 from the db: ") +
                mdb_strerror(MDB_NOTFOUND));

  // Inside a batch: only the owner sees it until the commit, and an abort takes it away.
  ASSERT_TRUE(db.batch_start());
  db.set_hard_fork_version(21, 17);
  EXPECT_EQ(db.get_hard_fork_version(21), 17);
  EXPECT_FALSE(seen_elsewhere([&] {
    try {
      db.get_hard_fork_version(21);
      return true;
    } catch (const DB_ERROR&) {
      return false;
    }
  }));
  db.batch_abort();
  EXPECT_THROW(db.get_hard_fork_version(21), DB_ERROR);
  // After the abort the same height is written again in a block transaction, and the second thread
  // sees it once that is committed.
  in_wtxn([&] { db.set_hard_fork_version(21, 17); });  // the per-block transaction is used
  EXPECT_TRUE(seen_elsewhere([&] { return db.get_hard_fork_version(21) == 17; }));
}

TEST_F(StoreSide, DroppedHardForkTablesFailClearlyUntilReopened) {
  db.set_hard_fork_version(0, 1);
  // The open store refuses reads and writes after the drop; closing and opening it again brings
  // the table back, without its records.
  db.drop_hard_fork_info();
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_hard_fork_version(0); }),
            "Hard fork records were dropped; reopen the store to read them");
  EXPECT_THROW(db.set_hard_fork_version(1, 1), DB_ERROR);
  db.close();
  db.check_hard_fork_info();  // no store access at all
  db.open(folder);
  EXPECT_THROW(db.get_hard_fork_version(0), DB_ERROR);  // the table came back empty
  // A write after the reopening shows that the new table is usable and not merely present.
  db.set_hard_fork_version(0, 1);
  EXPECT_EQ(db.get_hard_fork_version(0), 1);
}

// The two drops that do not join a per-block write transaction must refuse on
// the thread holding one: beginning a second write transaction there would
// wait for itself.
TEST_F(StoreSide, DropsRefuseBesideTheCallersOwnBlockTransaction) {
  for (const auto& drop :
       std::vector<std::function<void()>>{[&] { db.drop_alt_blocks(); }, [&] { db.drop_hard_fork_info(); }}) {
    // The promise is shared with the thread. Should the drop hang, the test returns on its timeout
    // while the thread still runs, and the thread must not be left with a destroyed promise.
    auto done = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = done->get_future();
    // Detached, because joining a thread that waits for itself would hang the test too. `drop` is
    // copied, as the loop's list does not outlive the loop.
    std::thread([this, drop, done] {
      db.block_wtxn_start();
      std::string text = text_of<DB_ERROR_TXN_START>(drop);
      // The block transaction ends before the result is handed over, so the next round and the
      // drops after the loop find no write transaction open.
      db.block_wtxn_abort();
      done->set_value(text);
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the drop waited for itself";
    // rfind with position 0 can match at the start alone, which makes this a prefix test; the rest
    // of the message is left open.
    EXPECT_EQ(result.get().rfind("Attempted to start new write txn when write txn already exists in ", 0), 0u);
  }
  // Both still work with no transaction open.
  db.drop_alt_blocks();
  db.drop_hard_fork_info();
}

// --- relay methods and pool records ----------------------------------------------------------------

TEST(RelayMethod, FlagsRanksAndCategories) {
  // The relay method is not a field of its own but is read from several flags, so setting a new
  // one has to clear the flags of the old.
  txpool_tx_meta_t meta{};
  meta.do_not_relay = 1;
  meta.is_local = 1;
  EXPECT_EQ(meta.get_relay_method(), relay_method::fluff);  // two flags read as fluff
  txpool_tx_meta_t two = meta;
  // An upgrade works only toward a higher rank and reports whether it changed anything. Fluff
  // ranks above stem, so the first call is refused; block ranks above fluff, so the second
  // succeeds and clears the other flags.
  EXPECT_FALSE(two.upgrade_relay_method(relay_method::stem));
  EXPECT_TRUE(two.upgrade_relay_method(relay_method::block));
  EXPECT_EQ(two.kept_by_block, 1);
  EXPECT_EQ(two.do_not_relay + two.is_local + two.is_stem + two.is_forwarding, 0);

  txpool_tx_meta_t stem{};
  stem.set_relay_method(relay_method::stem);
  EXPECT_FALSE(stem.upgrade_relay_method(relay_method::local));
  EXPECT_EQ(stem.get_relay_method(), relay_method::stem);
  EXPECT_TRUE(stem.upgrade_relay_method(relay_method::block));
  EXPECT_EQ(stem.is_stem, 0);
  EXPECT_EQ(stem.get_relay_method(), relay_method::block);

  txpool_tx_meta_t kept{};
  // These four fields have nothing to do with the relay method, yet some share a byte with its
  // flags. The loop shows that no method change disturbs them: the three ones keep adding up to 3,
  // and the padding keeps its 5.
  kept.double_spend_seen = 1;
  kept.pruned = 1;
  kept.bf_padding = 5;
  kept.relayed = 1;
  for (relay_method m : {relay_method::none, relay_method::local, relay_method::forwarded, relay_method::stem,
                         relay_method::fluff, relay_method::block}) {
    kept.set_relay_method(m);
    EXPECT_EQ(kept.get_relay_method(), m);
    EXPECT_EQ(kept.double_spend_seen + kept.pruned + kept.relayed, 3);
    EXPECT_EQ(kept.bf_padding, 5);
  }
  // The record is checked as raw bytes, so moving a flag inside the struct fails here even if its
  // accessors still agree.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&kept);
  kept.set_relay_method(relay_method::local);
  // The three low bits are the two flags set above and the local flag; the padding fills the top
  // three bits. 1 + 2 + 4 + 160 gives 167.
  EXPECT_EQ(bytes[115], 0x01 | 0x02 | 0x04 | (5 << 5));
  kept.set_relay_method(relay_method::none);
  EXPECT_EQ(bytes[114], 1);

  // rows: none, local, forwarded, stem, fluff, block; columns: broadcasted, relayable, legacy, all
  const bool expect[6][4] = {{false, false, true, true}, {false, true, false, true}, {false, true, false, true},
                             {false, true, false, true}, {true, true, true, true},   {true, true, true, true}};
  // The casts rely on both enums counting from 0 in the order of the table; a new value in the
  // middle would shift the rows or columns.
  for (int m = 0; m < 6; ++m)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(matches_category(static_cast<relay_method>(m), static_cast<relay_category>(c)), expect[m][c])
          << m << "/" << c;
}

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreSide, PoolRecordsByCategory) {
  const crypto::hash a = m.bytes<crypto::hash>(), b = m.bytes<crypto::hash>(), absent = m.bytes<crypto::hash>();
  txpool_tx_meta_t none{}, stem{};
  none.set_relay_method(relay_method::none);
  none.fee = 11;
  stem.set_relay_method(relay_method::stem);
  const std::string blob_a = "blob a", blob_b = "blob b";
  in_wtxn([&] {
    db.add_txpool_tx(a, blobdata_ref(blob_a.data(), blob_a.size()), none);
    db.add_txpool_tx(b, blobdata_ref(blob_b.data(), blob_b.size()), stem);
  });
  const relay_category cats[] = {relay_category::broadcasted, relay_category::relayable, relay_category::legacy,
                                 relay_category::all};
  // One `none` and one `stem` record are enough to tell the four categories apart: neither is
  // broadcasted, `stem` is relayable, `none` is legacy, and `all` takes both.
  const bool has_none[] = {false, false, true, true}, has_stem[] = {false, true, false, true};
  const uint64_t counts[] = {0, 1, 1, 2};
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(db.txpool_has_tx(a, cats[c]), has_none[c]);
    EXPECT_EQ(db.txpool_has_tx(b, cats[c]), has_stem[c]);
    EXPECT_EQ(db.get_txpool_tx_count(cats[c]), counts[c]);
  }
  txpool_tx_meta_t got{};
  ASSERT_TRUE(db.get_txpool_tx_meta(a, got));
  EXPECT_EQ(got.fee, 11u);
  // A changed fee serves as a marker: the lookup that fails must not write into the caller's
  // record.
  got.fee = 99;
  EXPECT_FALSE(db.get_txpool_tx_meta(absent, got));
  EXPECT_EQ(got.fee, 99u);
  EXPECT_TRUE(db.txpool_tx_matches_category(b, relay_category::relayable));
  EXPECT_FALSE(db.txpool_tx_matches_category(absent, relay_category::all));

  // One transaction spans the refused calls and the update. The refusals must not spoil it, since
  // the update has to be visible after the commit.
  db.block_wtxn_start();
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.add_txpool_tx(a, blobdata_ref("x", 1), stem); }),
            "Attempting to add txpool tx metadata that's already in the db");
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.update_txpool_tx(absent, stem); }),
            std::string("Error finding txpool tx meta to update: ") + mdb_strerror(MDB_NOTFOUND));
  // Removing an unknown transaction is accepted silently, while updating one throws.
  EXPECT_NO_THROW(db.remove_txpool_tx(absent));
  // The meta record changes from `none` to `stem` and the blob stays, so the transaction can now
  // be read as relayable with its old content.
  db.update_txpool_tx(a, stem);
  db.block_wtxn_stop();
  EXPECT_TRUE(db.txpool_has_tx(a, relay_category::relayable));
  blobdata bd;
  ASSERT_TRUE(db.get_txpool_tx_blob(a, bd, relay_category::relayable));
  EXPECT_EQ(bd, blob_a);

  // A blob without its meta record: found with `all` only.
  raw_put(db.m_txpool_blob, key_of(absent), "lonely");
  EXPECT_EQ(db.get_txpool_tx_blob(absent, relay_category::all), "lonely");
  // The form with an output argument returns false and keeps the caller's blob; the form that
  // returns the blob throws.
  bd = "kept";
  EXPECT_FALSE(db.get_txpool_tx_blob(absent, bd, relay_category::relayable));
  EXPECT_EQ(bd, "kept");
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_txpool_tx_blob(absent, relay_category::legacy); }),
            "Tx not found in txpool: ");

  size_t calls = 0;
  // Without blobs the callback still gets a valid pointer, to an empty blob, so it need not test
  // for null. The walk follows the meta records: three blobs are stored by now, yet there are two
  // calls.
  EXPECT_TRUE(db.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref* blob) {
        EXPECT_NE(blob, nullptr);
        EXPECT_TRUE(blob->empty());
        return ++calls, true;
      },
      false, relay_category::all));
  EXPECT_EQ(calls, 2u);
  std::set<std::string> blobs;
  EXPECT_TRUE(db.for_all_txpool_txes(
      [&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref* blob) {
        blobs.emplace(blob->data(), blob->size());
        return true;
      },
      true, relay_category::relayable));
  // Both appear as relayable because `a` was changed to `stem` above.
  EXPECT_EQ(blobs, (std::set<std::string>{blob_a, blob_b}));

  in_wtxn([&] { db.remove_txpool_tx(a); });
  EXPECT_FALSE(db.txpool_has_tx(a, relay_category::all));
  EXPECT_FALSE(db.get_txpool_tx_blob(a, bd, relay_category::all));

  // A damaged meta record is refused, not read past its end.
  raw_put(db.m_txpool_meta, key_of(a), std::string(100, '\1'));
  EXPECT_THROW(db.get_txpool_tx_meta(a, got), DB_ERROR);
  EXPECT_THROW(
      db.for_all_txpool_txes([](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*) { return true; },
                             false, relay_category::all),
      DB_ERROR);
}
#pragma GCC diagnostic pop

// --- alternative blocks --------------------------------------------------------------------

TEST(DravAltField, MalformedFieldsAreRefused) {
  // A field is a varint length, seven bits per byte with the lowest first, followed by that many
  // bytes. Each row breaks one rule of this form.
  struct row {
    const char* name;
    std::string bytes;
  };
  // Nine bytes carry 63 bits, so the tenth has room for a single one, and a 2 there would overflow
  // 64 bits. A zero after the first byte is a longer spelling of a shorter number and is refused,
  // so a length has one form. Strings that contain a NUL are given a size, or they would end at
  // it.
  const row bad[] = {
      {"empty", ""},
      {"length 0", std::string("\0", 1)},
      {"past the end",
       "\x05"
       "abc"},
      {"varint cut off", "\x85"},
      {"zero after the first byte", std::string("\x80\x00", 2)},
      {"tenth byte above 1", std::string(9, '\xff') + "\x02"},
  };
  for (const row& r : bad) {
    SCOPED_TRACE(r.name);
    tesso::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size());
    EXPECT_EQ(text_of<DB_ERROR>([&] { read_drav_test_alt_field(view); }),
              "Invalid offline DRAV alternative block payload");
  }
  // The second length needs two bytes: 0x81 gives 1 and a continuation, 0x01 adds 128, together
  // 129. The text is kept apart from "\x02" because a hex escape would take in the letters that
  // follow.
  const std::string two = std::string("\x02") + "ab" + "\x81\x01" + std::string(129, 'z');
  tesso::span<const uint8_t> view(reinterpret_cast<const uint8_t*>(two.data()), two.size());
  // Each read moves the view past its field, so two calls return the fields in turn and leave the
  // view empty.
  EXPECT_EQ(read_drav_test_alt_field(view).size(), 2u);
  EXPECT_EQ(read_drav_test_alt_field(view).size(), 129u);
  EXPECT_TRUE(view.empty());
}

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreSide, AlternativeBlocksPlainAndWithTransactions) {
  const crypto::hash plain_id = m.bytes<crypto::hash>(), drav_id = m.bytes<crypto::hash>(),
                     bare_id = m.bytes<crypto::hash>(), lookalike_id = m.bytes<crypto::hash>();
  alt_block_data_t header{7, 1234, 5, 6, 15000000000000042ull};
  const std::string block_blob = "block blob";
  // Starts with the eight bytes that mark a block stored with transactions, but has 2 as its ninth
  // byte. Treating it as marked would cut an ordinary blob short.
  const std::string lookalike = std::string("\0DRAVALT", 8) + "\x02" + "rest";
  in_wtxn([&] {
    db.add_alt_block(plain_id, header, blobdata_ref(block_blob.data(), block_blob.size()));
    db.add_drav_test_alt_block(drav_id, header, blobdata_ref(block_blob.data(), block_blob.size()),
                               {"tx one", std::string(200, 't')});
    db.add_drav_test_alt_block(bare_id, header, blobdata_ref(block_blob.data(), block_blob.size()), {});
    db.add_alt_block(lookalike_id, header, blobdata_ref(lookalike.data(), lookalike.size()));
  });
  EXPECT_EQ(db.get_alt_block_count(), 4u);

  alt_block_data_t got{};
  blobdata blob;
  // Filled beforehand to show that a successful read replaces the vector's content.
  std::vector<blobdata> txs{"stale"};
  ASSERT_TRUE(db.get_alt_block(drav_id, &got, &blob));
  EXPECT_EQ(std::memcmp(&got, &header, sizeof(header)), 0);
  EXPECT_EQ(blob, block_blob);
  EXPECT_TRUE(db.get_drav_test_alt_transactions(drav_id, txs));
  EXPECT_EQ(txs, (std::vector<blobdata>{"tx one", std::string(200, 't')}));
  // True with an empty list means a block stored with zero transactions; false means a plain block
  // or an unknown id. Callers have to tell the two apart.
  EXPECT_TRUE(db.get_drav_test_alt_transactions(bare_id, txs));
  EXPECT_TRUE(txs.empty());
  EXPECT_FALSE(db.get_drav_test_alt_transactions(plain_id, txs));
  EXPECT_FALSE(db.get_drav_test_alt_transactions(m.bytes<crypto::hash>(), txs));
  // The header argument may be null when the blob alone is wanted.
  ASSERT_TRUE(db.get_alt_block(lookalike_id, nullptr, &blob));
  EXPECT_EQ(blob, lookalike);  // ninth byte not 1: a plain blob

  std::set<std::string> walked;
  EXPECT_TRUE(db.for_all_alt_blocks(
      [&](const crypto::hash&, const alt_block_data_t& d, const blobdata_ref* b) {
        EXPECT_EQ(d.block_weight, 1234u);
        walked.emplace(b->data(), b->size());
        return true;
      },
      true));
  // Four records give two entries, since three hold the same block blob. That works only because
  // the walk takes the marker and the transactions off before it hands over the blob.
  EXPECT_EQ(walked, (std::set<std::string>{block_blob, lookalike}));

  db.block_wtxn_start();
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.add_alt_block(plain_id, header, blobdata_ref("x", 1)); }),
            "Attempting to add alternate block that's already in the db");
  const crypto::hash absent = m.bytes<crypto::hash>();
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.remove_alt_block(absent); }),
            "Error locating alternate block " + tesso::to_hex::string(tesso::as_byte_span(absent)) +
                " in the db: " + mdb_strerror(MDB_NOTFOUND));
  // Done in the same transaction as the two refusals, so the count of 3 after the commit shows
  // that they left it usable.
  db.remove_alt_block(bare_id);
  db.block_wtxn_stop();
  ASSERT_TRUE(db.get_alt_block(plain_id, nullptr, &blob));
  EXPECT_EQ(blob, block_blob);  // the refused add left it
  EXPECT_EQ(db.get_alt_block_count(), 3u);

  // A damaged payload field surfaces on read.
  raw_put(db.m_alt_blocks, key_of(bare_id),
          std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + std::string("\0DRAVALT\x01\x09"
                                                                                            "ab",
                                                                                            12));
  EXPECT_THROW(db.get_alt_block(bare_id, nullptr, &blob), DB_ERROR);

  ASSERT_TRUE(db.batch_start());
  // Inside a batch the drop belongs to the batch, so its abort brings back all four records. The
  // later drop has no batch around it and takes effect at once.
  db.drop_alt_blocks();
  EXPECT_EQ(db.get_alt_block_count(), 0u);
  db.batch_abort();  // the drop went with the batch
  EXPECT_EQ(db.get_alt_block_count(), 4u);
  db.drop_alt_blocks();
  EXPECT_EQ(db.get_alt_block_count(), 0u);
  // Nothing is left to visit, so the callback's false is never returned.
  EXPECT_TRUE(
      db.for_all_alt_blocks([](const crypto::hash&, const alt_block_data_t&, const blobdata_ref*) { return false; }));
}
#pragma GCC diagnostic pop

// --- emission counters of stored blocks --------------------------------------------------------

TEST_F(StoreSide, CountersComeFromTheMatchingSnapshotOrTheSchedule) {
  ASSERT_NO_FATAL_FAILURE(store_two_blocks());
  EXPECT_EQ(db.get_block_drav_policy_counters(1).original_mined, 2000u);

  // A snapshot of another block at that height is ignored: the legacy split applies.
  drav_policy::snapshot other{m.bytes<crypto::hash>(), m.bytes<crypto::hash>(), drav_policy::counters{5, 0, 0, 0}};
  // Snapshots are keyed by height in big-endian form, which makes LMDB's byte order the same as
  // the numeric order. Height 1 is seven zero bytes and then 01.
  const uint64_t be1 = boost::endian::native_to_big(uint64_t{1});
  raw_put(db.m_drav_policy.states, std::string(reinterpret_cast<const char*>(&be1), 8),
          as_string(drav_policy::encode(other)));
  EXPECT_EQ(db.get_block_drav_policy_counters(1).original_mined, 2000u);
  // The block hash is the only thing changed, and the answer moves from 2000 to 5: a snapshot
  // counts when its hash is that of the stored block.
  other.block_hash = get_block_hash(block1);
  raw_put(db.m_drav_policy.states, std::string(reinterpret_cast<const char*>(&be1), 8),
          as_string(drav_policy::encode(other)));
  EXPECT_EQ(db.get_block_drav_policy_counters(1).original_mined, 5u);

  // A damaged snapshot is read without the schedule flag, never with it (heights up to 9999).
  const uint64_t be0 = 0;
  raw_put(db.m_drav_policy.states, std::string(reinterpret_cast<const char*>(&be0), 8), "short");
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_block_drav_policy_counters(0); }), "Invalid emission snapshot size");
  // With the flag on, the error comes from the computation and not from the snapshot's size, which
  // shows that the damaged record was not read.
  db.set_native_features(true);
  EXPECT_EQ(text_of<DB_ERROR>([&] { db.get_block_drav_policy_counters(0); }),
            "Invalid ZELD emission total at height 0");  // computed from the generated coins alone
  EXPECT_THROW(db.get_block_drav_policy_counters(7), BLOCK_DNE);
}

// --- stake locks ------------------------------------------------------------------------

#pragma GCC diagnostic push
// The fallible calls below are expected to throw: no result is there to read.
#pragma GCC diagnostic ignored "-Wunused-result"
TEST_F(StoreSide, StakeLocksReadBackOrAreRefused) {
  drav_policy::stored_lock lock;
  lock.principal = 123456789;
  // 3 % of 123456789 is 3703703.67, and the fraction is dropped. The principal is chosen so that
  // the rounding shows.
  lock.agreed_reward = 3703703;  // 90 days at 3 %
  lock.opened_height = 12;
  lock.opened_at = 1700000000;
  lock.term_days = 90;
  // The unlock time must be exactly the term in seconds after the opening: 1700000000 + 7776000 =
  // 1707776000.
  lock.unlock_at = lock.opened_at + 90 * 86400;
  lock.owner = m.bytes<crypto::public_key>();
  std::array<uint8_t, 40> key{};
  key[0] = 7;
  const std::string k(reinterpret_cast<const char*>(key.data()), key.size());

  drav_policy::stored_lock got;
  EXPECT_FALSE(db.get_drav_stake_lock(key, got));
  raw_put(db.m_drav_policy.locks, k, as_string(drav_policy::encode(lock)));
  ASSERT_TRUE(db.get_drav_stake_lock(key, got));
  EXPECT_EQ(got.agreed_reward, lock.agreed_reward);
  EXPECT_EQ(got.owner, lock.owner);
  EXPECT_EQ(as_string(drav_policy::encode(got)), as_string(drav_policy::encode(lock)));

  struct damage {
    const char* name;
    std::function<void(std::string&)> apply;
    const char* message;
  };
  // Numbers are stored with the highest byte first, so bytes 16 and 40 are the lowest of reward
  // and unlock time, and adding one there changes the value by one. Bytes 47 and 48 end the term:
  // 1 and 110 make 366, which is out of range. A term of 100 passes that check, but the rest of
  // the record still describes 90 days, so the lock is refused as a whole.
  const damage cases[] = {
      {"short", [](std::string& r) { r.pop_back(); }, "Invalid staking lock size"},
      {"version", [](std::string& r) { r[0] = 2; }, "Unsupported staking lock version"},
      {"term 366", [](std::string& r) { r[48] = static_cast<char>(366 & 0xff), r[47] = 1; }, "Invalid staking term"},
      {"term 100", [](std::string& r) { r[48] = 100, r[47] = 0; }, "Invalid stored staking lock"},
      {"settled 2", [](std::string& r) { r[81] = 2; }, "Invalid settlement flag"},
      {"unlock off by one", [](std::string& r) { ++r[40]; }, "Invalid stored staking lock"},
      {"reward off by one", [](std::string& r) { ++r[16]; }, "Invalid stored staking lock"},
  };
  for (const damage& d : cases) {
    SCOPED_TRACE(d.name);
    // Encoded afresh for each case, so that one kind of damage is tested at a time.
    std::string record = as_string(drav_policy::encode(lock));
    d.apply(record);
    raw_put(db.m_drav_policy.locks, k, record);
    EXPECT_EQ(text_of<drav_policy::storage_error>([&] { db.get_drav_stake_lock(key, got); }), d.message);
  }
  // Encoding applies the check too: 3703704, the reward rounded up, is refused before it could be
  // stored.
  lock.agreed_reward += 1;
  EXPECT_THROW(drav_policy::encode(lock), drav_policy::storage_error);
}
#pragma GCC diagnostic pop
