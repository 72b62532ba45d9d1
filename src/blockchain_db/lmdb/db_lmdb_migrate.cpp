// Schema conversions of older stores: the dispatch, the machinery the steps
// share (batches, progress, table renames, the version write), and the
// steps from version 1 on.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "blockchain_db/lmdb/db_lmdb_peek.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "tesso/median.h"
#include "serialization/binary_archive.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace migration {

void progress(uint64_t done, uint64_t total) {
  // The log gets a line at each tenth of the step; the console the running count.
  thread_local uint64_t logged_tenth = 0;
  // Whole tenths by integer division: 3000 of 25000 gives 30000 / 25000 = 1. A zero total counts
  // as finished, which also keeps the division from failing.
  const uint64_t tenth = total == 0 ? 10 : done * 10 / total;
  if (tenth != logged_tenth) {
    logged_tenth = tenth;
    MCINFO(LOG_CAT, "converted " << done << " of " << total);
  }
  conversion_log().report(done, total);
  if (!el::Loggers::allowed(el::Level::Info, "global")) return;
  std::cout << done << " / " << total << "  \r" << std::flush;
}

namespace {

std::string converting(unsigned from) { return "Converting the chain store from version " + std::to_string(from); }

}  // namespace

progress_log::progress_log() : progress_line(converting(0), "entries", count::slash) {}

void progress_log::restart(unsigned from) { begin_step(converting(from)); }

progress_log& conversion_log() {
  static progress_log log;
  return log;
}

void opening(unsigned from) {
  conversion_log().restart(from);
  MCTRACE(LOG_CAT, "BlockchainLMDB::migrate_" << from << "_" << from + 1);
  MGINFO_YELLOW("Migrating blockchain from DB version " << from << " to " << from + 1 << " - this may take a while:");
}

// LMDB counts data items here, not keys. A table whose records are all duplicates of the zero key
// therefore reports its number of records, which the resume counts of the conversions depend on.
uint64_t entries(MDB_txn* txn, MDB_dbi dbi, const char* error) {
  MDB_stat st;
  if (int result = mdb_stat(txn, dbi, &st)) throw0(DB_ERROR(lmdb_error(error, result)));
  return st.ms_entries;
}

// Takes a write transaction, so the calling thread must not hold one on the same environment: LMDB
// admits a single writer. Nothing was written, so it ends with an abort.
uint64_t entries(MDB_env* env, MDB_dbi dbi, const char* error) {
  work_txn txn(env);
  txn.begin();
  const uint64_t n = entries(txn, dbi, error);
  txn.abort();
  return n;
}

void in_batches(work_txn& txn, uint64_t batch, uint64_t total, const std::function<void()>& head,
                const std::function<uint64_t()>& resume, const std::function<bool()>& step) {
  // `i` counts the records taken, earlier runs included. With batches of 1000 and 1500 records
  // taken before, the first commit comes at 2000, after 500 steps.
  for (uint64_t i = 0;;) {
    if (i % batch == 0) {
      if (i != 0) {
        progress(i, total);
        txn.commit();
        txn.begin();
      }
      head();
      if (i == 0) i = resume();
    }
    // The transaction is left open here: a step that returns false either has committed it already
    // or leaves that to the caller.
    if (!step()) return;
    ++i;
  }
}

MDB_cursor* cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& table) {
  MDB_cursor* c = nullptr;
  if (int result = mdb_cursor_open(txn, dbi, &c))
    throw0(DB_ERROR(lmdb_error("Failed to open a cursor for " + table + ": ", result)));
  return c;
}

work_txn::~work_txn() {
  if (m_txn.m_txn != nullptr) m_txn.abort();
}

void work_txn::begin() {
  if (int result = begin_with_retry(m_env, 0, m_txn))
    throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", result)));
}

}  // namespace migration

using namespace migration;

namespace {

constexpr uint64_t BATCH = 1000;
constexpr size_t LONG_TERM_WINDOW = 100000;
constexpr uint64_t LONG_TERM_MEDIAN_FLOOR = 300000;

// Copies instead of casting, since a value in an LMDB page need not lie on an 8-byte boundary. The
// caller must have checked the record's size.
uint64_t u64_at(const void* base, size_t offset) {
  uint64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + offset, sizeof(v));
  return v;
}

void put_u64(uint8_t* base, size_t offset, uint64_t v) { std::memcpy(base + offset, &v, sizeof(v)); }

// Long-term weight rule: the weight, capped at the effective median of the
// earlier long-term weights plus two fifths of it.
uint64_t capped_weight(uint64_t weight, uint64_t median) {
  // With no earlier weights the median is 0 and the floor of 300000 applies, so the cap is 300000
  // + 120000 = 420000 and a weight of 500000 becomes 420000. A median of 350000 gives a cap of
  // 490000.
  const uint64_t m = std::max(median, LONG_TERM_MEDIAN_FLOOR);
  return std::min(weight, m + (2 * m) / 5);
}

}  // namespace

namespace migration {

std::string v1_pruned_part(const blobdata_ref& whole, transaction& tx) {
  if (!parse_and_validate_tx_from_blob(whole, tx))
    throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
  std::ostringstream s;
  binary_archive<true> ar(s);
  bool ok = tx.transaction_prefix::member_do_serialize(ar) && s.good();
  // Version 1 has no RingCT section, so its pruned part is the prefix alone; for other versions
  // with inputs the RingCT base follows, and the prunable data is what remains.
  if (ok && tx.version != 1 && !tx.vin.empty())
    ok = tx.rct_signatures.serialize_rctsig_base(ar, tx.vin.size(), tx.vout.size()) && s.good();
  if (!ok) throw0(DB_ERROR("Failed to serialize pruned tx"));
  std::string pruned = s.str();
  // The length test has to come first, or the comparison below could read past the end of the
  // blob.
  if (pruned.size() > whole.size()) throw0(DB_ERROR("Pruned tx is larger than raw tx"));
  // The caller cuts the blob at this length and stores both pieces; only an exact prefix
  // guarantees that joined together they give the original bytes.
  if (std::memcmp(pruned.data(), whole.data(), pruned.size()) != 0)
    throw0(DB_ERROR("Pruned tx is not a prefix of the raw tx"));
  return pruned;
}

size_t v2_to_v3_info(const MDB_val& old, const std::vector<uint64_t>& rct_counts, uint8_t* out) {
  // A rerun after the replacement finds its own 80-byte records.
  if (old.mv_size != V1_INFO && old.mv_size != V3_INFO)
    throw0(DB_ERROR("Unexpected size of a stored block_info record: " + std::to_string(old.mv_size) + " bytes"));
  // The first 72 bytes are laid out alike in both accepted sizes, so a record converted before is
  // simply given its count again. `out` needs room for 80 bytes.
  std::memcpy(out, old.mv_data, V1_INFO);
  const uint64_t height = u64_at(old.mv_data, 0);
  if (height >= rct_counts.size()) throw0(DB_ERROR("Bad height in block_info record"));
  put_u64(out, V1_INFO, rct_counts[height]);
  return V3_INFO;
}

size_t v3_to_v4_info(const MDB_val& old, const std::function<uint64_t(uint64_t height, uint64_t weight)>& long_term,
                     uint8_t* out) {
  // A rerun after the replacement finds its own 88-byte records.
  if (old.mv_size != V3_INFO && old.mv_size != V4_INFO)
    throw0(DB_ERROR("Unexpected size of a stored block_info record: " + std::to_string(old.mv_size) + " bytes"));
  std::memcpy(out, old.mv_data, V3_INFO);
  // `long_term` may carry state from block to block, so it runs exactly once per record. Offset 0
  // holds the height, offset 24 the weight; the result goes to offset 80.
  put_u64(out, V3_INFO, long_term(u64_at(old.mv_data, 0), u64_at(old.mv_data, 24)));
  return V4_INFO;
}

std::pair<uint64_t, uint64_t> v4_height_long_term(const MDB_val& v) {
  if (v.mv_size != V4_INFO) throw0(DB_ERROR("Unexpected size of a stored block_infn record"));
  return {u64_at(v.mv_data, 0), u64_at(v.mv_data, V3_INFO)};
}

size_t v4_to_v5_info(const MDB_val& old, uint8_t* out) {
  // A stop between the replacement and the version write leaves records of
  // the new layout under version 4: they stay as they are.
  if (old.mv_size == sizeof(block_info_record)) {
    std::memcpy(out, old.mv_data, old.mv_size);
    return old.mv_size;
  }
  if (old.mv_size != V4_INFO)
    throw0(DB_ERROR("Unexpected size of a stored block_info record: " + std::to_string(old.mv_size) + " bytes"));
  // Field by field, because the new high word at offset 40 moves all that follows: the hash goes
  // from 40 to 48, the output count from 72 to 80 and the long-term weight from 80 to 88.
  block_info_record r;
  r.height = u64_at(old.mv_data, 0);
  r.timestamp = u64_at(old.mv_data, 8);
  r.generated_coins = u64_at(old.mv_data, 16);
  r.weight = u64_at(old.mv_data, 24);
  r.cumulative_difficulty_low = u64_at(old.mv_data, 32);
  // The old total fits in 64 bits, so the low word holds all of it and the wider value is
  // unchanged.
  r.cumulative_difficulty_high = 0;
  std::memcpy(&r.hash, static_cast<const uint8_t*>(old.mv_data) + 40, sizeof(r.hash));
  r.cumulative_rct_outputs = u64_at(old.mv_data, 72);
  r.long_term_weight = u64_at(old.mv_data, 80);
  std::memcpy(out, &r, sizeof(r));
  return sizeof(r);
}

uint8_t stored_block_major(const MDB_val& v) {
  if (v.mv_size == 0) throw0(DB_ERROR("Invalid data from m_blocks"));
  return *static_cast<const uint8_t*>(v.mv_data);
}

}  // namespace migration

void BlockchainLMDB::migrate(const uint32_t oldversion) {
  forget_tip();
  MGINFO("Converting the chain store from schema version " << oldversion << " to " << LMDB_VERSION);
  // Enters at the stored version and falls through: a store at version 2 runs 2 to 3, 3 to 4 and 4
  // to 5. Each step writes its own version at its end, so after a stop the next run enters at the
  // unfinished step.
  switch (oldversion) {
    case 0:
      migrate_0_1();
      [[fallthrough]];
    case 1:
      migrate_1_2();
      [[fallthrough]];
    case 2:
      migrate_2_3();
      [[fallthrough]];
    case 3:
      migrate_3_4();
      [[fallthrough]];
    case 4:
      migrate_4_5();
      break;
    default:
      break;
  }
  // Tables were closed and reopened under other handles: no read record of
  // this thread may keep cursors bound to the old ones.
  m_thread_info.reset();
  MGINFO("Chain store converted to schema version " << LMDB_VERSION);
}

// Called last in a step, in a transaction apart from the conversion. A stop in between leaves
// converted tables under the old number, so a step can meet its own output again.
void BlockchainLMDB::write_schema_version(uint32_t version) {
  work_txn txn(m_environment);
  txn.begin();
  MDB_val k = {sizeof("version"), const_cast<char*>("version")};
  MDB_val v = {sizeof(version), &version};
  if (int result = mdb_put(txn, m_properties, &k, &v, 0))
    throw0(DB_ERROR(lmdb_error("Failed to update version for the db: ", result)));
  txn.commit();
}

// The two names differ only in their last letter, by one: block_infn becomes block_info. No other
// table name may sort between them, since the edit leaves the record where it is, and the table
// that had the final name must be gone by now.
void BlockchainLMDB::rename_table(MDB_txn* txn, const std::string& temp, MDB_dbi& handle, unsigned flags,
                                  MDB_cmp_func* dupcmp) {
  // LMDB cannot rename: the name record in the main database is edited in
  // place. Creating and dropping the name just below `temp` makes this
  // transaction own a private copy of the page that holds `temp`'s record.
  std::string below = temp;
  --below.back();
  MDB_dbi scratch;
  if (int result = mdb_dbi_open(txn, below.c_str(), MDB_CREATE, &scratch))
    throw0(DB_ERROR(lmdb_error("Failed to create " + below + ": ", result)));
  if (int result = mdb_drop(txn, scratch, 1)) throw0(DB_ERROR(lmdb_error("Failed to delete " + below + ": ", result)));

  MDB_cursor* c = cursor(txn, 1, temp);
  MDB_val k = {temp.size(), const_cast<char*>(temp.data())}, v;
  // MDB_SET_KEY makes `k` point at the key inside the page; with MDB_SET it would still point at
  // `temp`, and the increment would miss the store.
  if (int result = mdb_cursor_get(c, &k, &v, MDB_SET_KEY))
    throw0(DB_ERROR(lmdb_error("Failed to get DB record for " + temp + ": ", result)));
  ++static_cast<char*>(k.mv_data)[k.mv_size - 1];
  mdb_cursor_close(c);

  std::string final_name = temp;
  ++final_name.back();
  // The handle is still known under the temporary name, so it is closed and the table opened again
  // by its final one. Without MDB_CREATE the open fails if the edit did not take effect.
  mdb_dbi_close(m_environment, handle);
  lmdb_db_open(txn, final_name.c_str(), static_cast<int>(flags), handle, "Failed to open db handle for " + final_name);
  if (dupcmp) mdb_set_dupsort(txn, handle, dupcmp);
}

// Expects `txn` to be begun and leaves it committed. Each record moves from the old table to the
// temporary one within a single transaction, so at every commit it is in exactly one of them, and
// the temporary table's count tells a later run how far it got.
void BlockchainLMDB::replace_table(
    work_txn& txn, const std::string& name, const std::string& temp, MDB_dbi& handle, unsigned flags,
    MDB_cmp_func* dupcmp, uint64_t batch, uint64_t total, const char* count_error,
    const std::function<void(MDB_txn* txn, MDB_cursor* c_new, const MDB_val& k, const MDB_val& v)>& put,
    const std::function<void(MDB_txn* txn)>& batch_head) {
  // Saved first, because the open below overwrites `handle`: from then on the member refers to the
  // new table, for `batch_head` too.
  const MDB_dbi old_table = handle;
  lmdb_db_open(txn, temp.c_str(), static_cast<int>(flags | MDB_CREATE), handle, "Failed to open db handle for " + temp);
  if (dupcmp) mdb_set_dupsort(txn, handle, dupcmp);

  MDB_cursor* c_new = nullptr;
  MDB_cursor* c_old = nullptr;
  in_batches(
      txn, batch, total,
      [&] {
        c_new = cursor(txn, handle, temp);
        c_old = cursor(txn, old_table, name);
        if (batch_head) batch_head(txn);
      },
      [&] { return entries(txn, handle, count_error); },
      [&] {
        MDB_val k, v;
        // A new cursor starts at the first record, and converted ones have been deleted, so a new
        // batch or a rerun goes on with the first one left. After a deletion LMDB returns the
        // record that took its place, so none is skipped.
        int result = mdb_cursor_get(c_old, &k, &v, MDB_NEXT);
        if (result == MDB_NOTFOUND) {
          txn.commit();
          return false;
        }
        if (result) throw0(DB_ERROR(lmdb_error("Failed to get a record from " + name + ": ", result)));
        put(txn, c_new, k, v);
        if ((result = mdb_cursor_del(c_old, 0)))
          throw0(DB_ERROR(lmdb_error("Failed to delete a record from " + name + ": ", result)));
        return true;
      });

  // Dropping and renaming share one transaction, so the final name never goes missing from the
  // store. After a stop just before it, the next run finds the old table empty and comes straight
  // here.
  txn.begin();
  if (int result = mdb_drop(txn, old_table, 1))
    throw0(DB_ERROR(lmdb_error("Failed to delete old " + name + " table: ", result)));
  rename_table(txn, temp, handle, flags, dupcmp);
  txn.commit();
}

void BlockchainLMDB::rebuild_block_info(
    uint64_t total, const std::function<size_t(MDB_txn* txn, const MDB_val& old, uint8_t* out)>& convert,
    const std::function<void(MDB_txn* txn)>& batch_head) {
  work_txn txn(m_environment);
  txn.begin();
  uint8_t out[sizeof(block_info_record)];
  replace_table(
      txn, "block_info", "block_infn", m_block_info, MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED, compare_uint64, BATCH,
      total, "Failed to query m_block_info: ",
      [&](MDB_txn* t, MDB_cursor* c_new, const MDB_val&, const MDB_val& v) {
        MDB_val nv = {convert(t, v, out), out};
        MDB_val key = zerokval;
        // The old table is already sorted by height, so the records can be appended. LMDB refuses
        // one that is out of order, which ends the conversion instead of spoiling the table.
        if (int result = mdb_cursor_put(c_new, &key, &nv, MDB_APPENDDUP))
          throw0(DB_ERROR(lmdb_error("Failed to put a record into block_infn: ", result)));
      },
      batch_head);
}

// --- 1 to 2: whole transaction blobs split into pruned and prunable halves ------

void BlockchainLMDB::migrate_1_2() {
  opening(1);
  MCINFO(LOG_CAT, "updating txs_pruned and txs_prunable tables...");

  work_txn txn(m_environment);
  txn.begin();
  const uint64_t n_txs = entries(txn, m_txs, "Failed to query m_txs: ");
  const uint64_t n_pruned = entries(txn, m_txs_pruned, "Failed to query m_txs_pruned: ");
  const uint64_t n_prunable = entries(txn, m_txs_prunable, "Failed to query m_txs_prunable: ");
  if (n_pruned != n_prunable) throw0(DB_ERROR("Mismatched sizes for txs_pruned and txs_prunable"));

  if (n_txs == 0 && n_pruned == 0) {
    txn.commit();
    MCINFO(LOG_CAT, "txs already migrated");
  } else {
    MCINFO(LOG_CAT, "updating txs tables:");
    MDB_cursor *c_pruned = nullptr, *c_prunable = nullptr, *c_prunable_hash = nullptr, *c_txs = nullptr;
    for (uint64_t i = 0;;) {
      if (i % BATCH == 0) {
        if (i != 0) {
          const uint64_t left = entries(txn, m_txs, "Failed to query m_txs: ");
          progress(i, i + left);
          txn.commit();
          txn.begin();
        }
        c_pruned = cursor(txn, m_txs_pruned, "txs_pruned");
        c_prunable = cursor(txn, m_txs_prunable, "txs_prunable");
        c_prunable_hash = cursor(txn, m_txs_prunable_hash, "txs_prunable_hash");
        c_txs = cursor(txn, m_txs, "txs");
        // The loop takes transaction ids as running from 0 without gaps, so the number already
        // moved is also the next id to take.
        if (i == 0) i = n_pruned;
      }
      MDB_val k = val_of(i), v;
      int result = mdb_cursor_get(c_txs, &k, &v, MDB_SET);
      if (result == MDB_NOTFOUND) {
        txn.commit();
        break;
      }
      if (result) throw0(DB_ERROR(lmdb_error("Failed to get a record from txs: ", result)));

      const blobdata_ref whole(static_cast<const char*>(v.mv_data), v.mv_size);
      transaction tx;
      const std::string pruned = v1_pruned_part(whole, tx);

      MDB_val key = val_of(i);
      MDB_val pv = {pruned.size(), const_cast<char*>(pruned.data())};
      if ((result = mdb_cursor_put(c_pruned, &key, &pv, 0)))
        throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_pruned: ", result)));
      MDB_val rest = {whole.size() - pruned.size(), const_cast<char*>(whole.data()) + pruned.size()};
      if ((result = mdb_cursor_put(c_prunable, &key, &rest, 0)))
        throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_prunable: ", result)));
      if (tx.version > 1) {
        const crypto::hash prunable_hash = get_transaction_prunable_hash(tx);
        MDB_val hv = val_of(prunable_hash);
        if ((result = mdb_cursor_put(c_prunable_hash, &key, &hv, 0)))
          throw0(DB_ERROR(lmdb_error("Failed to put a record into txs_prunable_hash: ", result)));
      }
      // Deleted in the same transaction as the puts, so after any commit a transaction is either
      // whole in txs or split in the new tables.
      if ((result = mdb_cursor_del(c_txs, 0)))
        throw0(DB_ERROR(lmdb_error("Failed to delete a record from txs: ", result)));
      ++i;
    }
  }
  write_schema_version(2);
}

// --- 2 to 3: block_info gains the cumulative count of RingCT outputs -----------

void BlockchainLMDB::migrate_2_3() {
  opening(2);
  MCINFO(LOG_CAT, "migrating block info:");

  uint64_t blocks = 0;
  std::vector<uint64_t> counts;
  {
    work_txn txn(m_environment);
    txn.begin();
    blocks = entries(txn, m_blocks, "Failed to query m_blocks: ");
    MCDEBUG(LOG_CAT, "enumerating rct outputs...");
    counts.assign(blocks, 0);
    // Amount 0 is where RingCT outputs are kept, so each call stands for one such output and is
    // counted at its block's height.
    const bool walked = for_all_outputs(0, [&](uint64_t height) {
      if (height >= blocks) {
        MCERROR(LOG_CAT, "Output found claiming height >= blockchain height");
        return false;
      }
      ++counts[height];
      return true;
    });
    if (!walked) throw0(DB_ERROR("Failed to build rct output distribution"));
    txn.abort();
  }
  // Turns counts per block into running totals: 1, 2, 0, 3 becomes 1, 3, 3, 6. Starting at 1 also
  // covers a store with no blocks or one.
  for (uint64_t h = 1; h < blocks; ++h) counts[h] += counts[h - 1];

  rebuild_block_info(
      blocks, [&](MDB_txn*, const MDB_val& old, uint8_t* out) { return v2_to_v3_info(old, counts, out); }, nullptr);
  counts = std::vector<uint64_t>();
  write_schema_version(3);
}

// --- 3 to 4: block_info gains the long-term block weight ----------------------

void BlockchainLMDB::migrate_3_4() {
  opening(3);
  MCINFO(LOG_CAT, "migrating block info:");

  const uint64_t blocks = entries(m_environment, m_blocks, "Failed to query m_blocks: ");

  tesso::misc_utils::rolling_median_t<uint64_t> window(LONG_TERM_WINDOW);
  bool forked = false;
  MDB_cursor* c_blocks = nullptr;
  auto major_of = [&](uint64_t height) {
    MDB_val k = val_of(height), v;
    if (int result = mdb_cursor_get(c_blocks, &k, &v, MDB_SET))
      throw0(DB_ERROR(lmdb_error("Failed to query m_blocks: ", result)));
    return stored_block_major(v);
  };

  bool refilled = false;
  auto batch_head = [&](MDB_txn* txn) {
    // Renewed for each batch, ahead of the early return, as major_of reads through it. The refill
    // below is needed only in the first, because the window lives on between batches.
    c_blocks = cursor(txn, m_blocks, "blocks");
    if (refilled) return;
    refilled = true;
    // A resumed run takes up the window and the fork state that the records
    // already converted leave, so it computes what an unbroken run would.
    MDB_cursor* c_done = cursor(txn, m_block_info, "block_infn");
    // Filled newest first, reading back from the highest height. m_block_info already refers to
    // block_infn here, because replace_table switches the handle before its first batch; on a
    // fresh run that table is empty.
    std::vector<std::pair<uint64_t, uint64_t>> tail;
    MDB_val k = zerokval, v;
    int result = mdb_cursor_get(c_done, &k, &v, MDB_SET);
    if (result == 0) result = mdb_cursor_get(c_done, &k, &v, MDB_LAST_DUP);
    while (result == 0 && tail.size() < LONG_TERM_WINDOW) {
      tail.push_back(v4_height_long_term(v));
      result = mdb_cursor_get(c_done, &k, &v, MDB_PREV_DUP);
    }
    if (result && result != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error("Failed to get a record from block_infn: ", result)));
    mdb_cursor_close(c_done);
    // Inserted oldest first, as an unbroken run would have done, so that the window later drops
    // its entries in the same order.
    for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
      window.insert(it->second);
      if (!forked && major_of(it->first) > 9) forked = true;
    }
  };

  rebuild_block_info(
      blocks,
      [&](MDB_txn*, const MDB_val& old, uint8_t* out) {
        return v3_to_v4_info(
            old,
            [&](uint64_t height, uint64_t weight) {
              if (!forked && major_of(height) > 9) forked = true;
              const uint64_t long_term = forked ? capped_weight(weight, window.size() ? window.median() : 0) : weight;
              // Inserted after the median is taken, so a block does not influence its own cap.
              // Blocks before the change are inserted too, with their plain weight, and fill the
              // window for the first capped one.
              window.insert(long_term);
              return long_term;
            },
            out);
      },
      batch_head);
  window = tesso::misc_utils::rolling_median_t<uint64_t>(1);
  write_schema_version(4);
}

// --- 4 to 5: the cumulative difficulty widened to 128 bits --------------------

void BlockchainLMDB::migrate_4_5() {
  opening(4);
  MCINFO(LOG_CAT, "migrating block info:");

  const uint64_t blocks = entries(m_environment, m_blocks, "Failed to query m_blocks: ");
  rebuild_block_info(
      blocks, [](MDB_txn*, const MDB_val& old, uint8_t* out) { return v4_to_v5_info(old, out); }, nullptr);
  write_schema_version(5);
}

// --- older stores seen from outside ------------------------------------------

bool stored_schema_is_older(const std::string& folder) {
  check_store_file(folder);
  prepare_store_lock_file(folder);
  MDB_env* env = nullptr;
  if (mdb_env_create(&env)) return false;
  bool older = false;
  MDB_txn* txn = nullptr;
  // LMDB takes the table limit only before the environment is opened, hence the order. A failure
  // anywhere in the chain leaves nothing but the environment to close.
  if (mdb_env_set_maxdbs(env, 32) == 0 && mdb_env_open(env, folder.c_str(), MDB_RDONLY, 0644) == 0 &&
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0) {
    MDB_dbi properties;
    if (mdb_dbi_open(txn, "properties", 0, &properties) == 0) {
      MDB_val k = {sizeof("version"), const_cast<char*>("version")};
      MDB_val v;
      uint32_t version = 0;
      if (mdb_get(txn, properties, &k, &v) == 0 && v.mv_size >= sizeof(version)) {
        std::memcpy(&version, v.mv_data, sizeof(version));
        older = version < LMDB_VERSION;
      }
    }
    mdb_txn_abort(txn);
  }
  mdb_env_close(env);
  return older;
}

// True with an empty blob means the store was read and has no block at height 0, or no blocks
// table at all; false means that it could not be read.
bool read_stored_first_block(const std::string& folder, std::string& blob) {
  blob.clear();
  check_store_file(folder);
  MDB_env* env = nullptr;
  if (mdb_env_create(&env)) return false;
  bool ok = false;
  MDB_txn* txn = nullptr;
  if (mdb_env_set_maxdbs(env, 32) == 0 && mdb_env_open(env, folder.c_str(), MDB_RDONLY, 0644) == 0 &&
      mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == 0) {
    MDB_dbi blocks;
    const int opened = mdb_dbi_open(txn, "blocks", 0, &blocks);
    if (opened == MDB_NOTFOUND) {
      ok = true;
    } else if (opened == 0) {
      uint64_t zero = 0;
      MDB_val k = val_of(zero), v;
      const int found = mdb_get(txn, blocks, &k, &v);
      // Copied out before the abort, since `v` points into the mapped file.
      if (found == 0) blob.assign(static_cast<const char*>(v.mv_data), v.mv_size);
      ok = found == 0 || found == MDB_NOTFOUND;
    }
    mdb_txn_abort(txn);
  }
  mdb_env_close(env);
  return ok;
}

}  // namespace cryptonote
