// Conversion of a version-0 store: block_heights, block_info and hf_versions
// rebuilt, the old indices dropped, and every transaction re-added.

#include <cstring>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_migrate.h"
#include "cryptonote_basic/cryptonote_format_utils.h"

namespace cryptonote {

using namespace lmdb_detail;
using namespace migration;

namespace {

constexpr uint64_t TABLE_BATCH = 2000;
constexpr uint64_t BLOCK_BATCH = 1000;
constexpr int I = MDB_INTEGERKEY, D = MDB_DUPSORT, F = MDB_DUPFIXED, C = MDB_CREATE;

// LMDB keeps a table's flags in the store, so they tell whether the table already has the new
// layout; no separate marker is needed.
unsigned stored_flags(MDB_txn* txn, MDB_dbi dbi, const char* error) {
  unsigned flags = 0;
  if (int result = mdb_dbi_flags(txn, dbi, &flags)) throw0(DB_ERROR(lmdb_error(error, result)));
  return flags;
}

// Opens an existing table; false when there is none.
bool open_existing(MDB_txn* txn, const char* name, MDB_dbi& dbi) {
  const int result = mdb_dbi_open(txn, name, 0, &dbi);
  // Only this code means absence. Other errors throw, so a failed open is never taken for a part
  // already converted.
  if (result == MDB_NOTFOUND) return false;
  if (result)
    throw0(DB_OPEN_FAILURE(std::string("Failed to open db handle for ") + name + " : " + mdb_strerror(result)));
  return true;
}

int next_record(MDB_cursor* c, MDB_val& k, MDB_val& v, const char* table) {
  const int result = mdb_cursor_get(c, &k, &v, MDB_NEXT);
  if (result && result != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error(std::string("Failed to get a record from ") + table + ": ", result)));
  return result;
}

void delete_current(MDB_cursor* c, const char* table) {
  if (int result = mdb_cursor_del(c, 0))
    throw0(DB_ERROR(lmdb_error(std::string("Failed to delete a record from ") + table + ": ", result)));
}

void need_size(const MDB_val& v, size_t size, const char* table) {
  if (v.mv_size != size) throw0(DB_ERROR(std::string("Unexpected size of a record in ") + table));
}

// Under this key the transaction part keeps the next height to convert while it is unfinished.
MDB_val txblk_key() { return MDB_val{sizeof("txblk"), const_cast<char*>("txblk")}; }

}  // namespace

namespace migration {

block_height_entry v0_height_entry(const MDB_val& k, const MDB_val& v) {
  need_size(k, sizeof(crypto::hash), "block_heights");
  need_size(v, sizeof(uint64_t), "block_heights");
  block_height_entry e;
  std::memcpy(&e.hash, k.mv_data, sizeof(e.hash));
  std::memcpy(&e.height, v.mv_data, sizeof(e.height));
  return e;
}

// The height is the key of the block_coins record. The result is laid out as height at 0,
// timestamp 8, coins 16, weight 24, difficulty 32 and hash 40, which makes 72 bytes.
void v0_info_record(const v0_block_records& r, uint8_t (&out)[V1_INFO]) {
  need_size(r.coins_key, sizeof(uint64_t), "block_coins");
  need_size(r.coins, sizeof(uint64_t), "block_coins");
  need_size(r.difficulty, sizeof(uint64_t), "block_diffs");
  need_size(r.hash, sizeof(crypto::hash), "block_hashes");
  need_size(r.timestamp, sizeof(uint64_t), "block_timestamps");
  uint64_t weight = 0;
  // A 4-byte size is read as 32 bits and then widened; copying 8 bytes would run past the stored
  // value.
  if (r.size.mv_size == sizeof(uint32_t)) {
    uint32_t w;
    std::memcpy(&w, r.size.mv_data, sizeof(w));
    weight = w;
  } else {
    need_size(r.size, sizeof(uint64_t), "block_sizes");
    std::memcpy(&weight, r.size.mv_data, sizeof(weight));
  }
  std::memcpy(out, r.coins_key.mv_data, 8);
  std::memcpy(out + 8, r.timestamp.mv_data, 8);
  std::memcpy(out + 16, r.coins.mv_data, 8);
  std::memcpy(out + 24, &weight, 8);
  std::memcpy(out + 32, r.difficulty.mv_data, 8);
  std::memcpy(out + 40, r.hash.mv_data, 32);
}

uint64_t v1_info_weight(const MDB_val& v) {
  need_size(v, V1_INFO, "block_info");
  uint64_t w;
  std::memcpy(&w, static_cast<const uint8_t*>(v.mv_data) + 24, sizeof(w));
  return w;
}

}  // namespace migration

// Five parts run in turn, each starting with a test of whether an earlier run finished it. The
// version is written only after the last, so a stopped conversion enters here again, passes over
// the finished parts and resumes the open one.
void BlockchainLMDB::migrate_0_1() {
  opening(0);
  MCINFO(LOG_CAT, "updating blocks, hf_versions, outputs, txs, and spent_keys tables...");

  work_txn txn(m_environment);
  txn.begin();
  const uint64_t total = entries(txn, m_blocks, "Failed to query m_blocks: ");
  MCINFO(LOG_CAT, "Total number of blocks: " << total);
  MCINFO(LOG_CAT, "block migration will update block_heights, block_info, and hf_versions...");

  // block_heights: hash -> height becomes (hash, height) under the zero key.
  MCINFO(LOG_CAT, "migrating block_heights:");
  // All three flags together mark the new layout. This path aborts, having only read, and
  // replace_table commits on the other, so the next part can begin a transaction either way.
  if ((stored_flags(txn, m_block_heights, "Failed to retrieve block_heights flags: ") & (I | D | F)) == (I | D | F)) {
    txn.abort();
    MCINFO(LOG_CAT, "  block_heights already migrated");
  } else {
    replace_table(
        txn, "block_heights", "block_heightr", m_block_heights, I | D | F, compare_hash32, TABLE_BATCH, total,
        "Failed to query block_heights table: ",
        [](MDB_txn*, MDB_cursor* c_new, const MDB_val& k, const MDB_val& v) {
          block_height_entry e = v0_height_entry(k, v);
          MDB_val key = zerokval, nv = val_of(e);
          // The old table's key order need not be the new duplicate order, so
          // this is a sorted insert rather than an append.
          if (int result = mdb_cursor_put(c_new, &key, &nv, MDB_NODUPDATA))
            throw0(DB_ERROR(lmdb_error("Failed to put a record into block_heightr: ", result)));
        },
        nullptr);
  }

  // block_info: the five per-block tables merged, block_coins dropped last.
  MCINFO(LOG_CAT, "migrating block info:");
  txn.begin();
  MDB_dbi coins_table;
  // The presence of block_coins marks this part as unfinished: it goes in the same commit as the
  // other old tables.
  if (!open_existing(txn, "block_coins", coins_table)) {
    txn.abort();
    MCINFO(LOG_CAT, "  block_info already migrated");
  } else {
    MDB_dbi diffs_table, hashes_table, sizes_table, timestamps_table;
    lmdb_db_open(txn, "block_diffs", 0, diffs_table, "Failed to open db handle for block_diffs");
    lmdb_db_open(txn, "block_hashes", 0, hashes_table, "Failed to open db handle for block_hashes");
    lmdb_db_open(txn, "block_sizes", 0, sizes_table, "Failed to open db handle for block_sizes");
    lmdb_db_open(txn, "block_timestamps", 0, timestamps_table, "Failed to open db handle for block_timestamps");
    MDB_cursor *c_info = nullptr, *c_coins = nullptr, *c_diffs = nullptr, *c_hashes = nullptr, *c_sizes = nullptr,
               *c_timestamps = nullptr;
    // The cursors are captured by reference, so the step below uses the ones that belong to the
    // current batch.
    const auto head = [&] {
      c_info = cursor(txn, m_block_info, "block_info");
      c_coins = cursor(txn, coins_table, "block_coins");
      c_diffs = cursor(txn, diffs_table, "block_diffs");
      c_hashes = cursor(txn, hashes_table, "block_hashes");
      c_sizes = cursor(txn, sizes_table, "block_sizes");
      c_timestamps = cursor(txn, timestamps_table, "block_timestamps");
    };
    // Here the records go straight into block_info without a temporary table, so its count is the
    // number of blocks merged so far.
    const auto resume = [&] { return entries(txn, m_block_info, "Failed to query block_info table: "); };
    in_batches(txn, TABLE_BATCH, total, head, resume, [&] {
      MDB_val kc, vc, kd, vd, kh, vh, ks, vs, kt, vt;
      // Returns with the transaction still open: the last partial batch is committed together with
      // the table drops below.
      if (next_record(c_coins, kc, vc, "block_coins") == MDB_NOTFOUND) return false;
      // The other tables hold one record per block: running out is a failure.
      const auto read_other = [](MDB_cursor* c, MDB_val& k, MDB_val& v, const char* table) {
        if (int result = mdb_cursor_get(c, &k, &v, MDB_NEXT))
          throw0(DB_ERROR(lmdb_error(std::string("Failed to get a record from ") + table + ": ", result)));
      };
      // The tables are walked in step and their records matched by position; only the block_coins
      // key is used. The same order of keys in all five is therefore a precondition.
      read_other(c_diffs, kd, vd, "block_diffs");
      read_other(c_hashes, kh, vh, "block_hashes");
      read_other(c_sizes, ks, vs, "block_sizes");
      read_other(c_timestamps, kt, vt, "block_timestamps");
      uint8_t rec[V1_INFO];
      v0_info_record(v0_block_records{kc, vc, vd, vh, vs, vt}, rec);
      MDB_val key = zerokval, nv = {sizeof(rec), rec};
      // A sorted insert: the old tables' key order need not be height order.
      if (int result = mdb_cursor_put(c_info, &key, &nv, MDB_NODUPDATA))
        throw0(DB_ERROR(lmdb_error("Failed to put a record into block_info: ", result)));
      // All five records go in the transaction that stored the merged one. If one table kept its
      // record, the next run would pair different blocks.
      delete_current(c_coins, "block_coins");
      delete_current(c_diffs, "block_diffs");
      delete_current(c_hashes, "block_hashes");
      delete_current(c_sizes, "block_sizes");
      delete_current(c_timestamps, "block_timestamps");
      return true;
    });
    for (MDB_cursor* c : {c_coins, c_diffs, c_hashes, c_sizes, c_timestamps}) mdb_cursor_close(c);
    const std::pair<MDB_dbi, const char*> old_tables[] = {{timestamps_table, "block_timestamps"},
                                                          {sizes_table, "block_sizes"},
                                                          {hashes_table, "block_hashes"},
                                                          {diffs_table, "block_diffs"},
                                                          {coins_table, "block_coins"}};
    for (const auto& t : old_tables)
      if (int result = mdb_drop(txn, t.first, 1))
        throw0(DB_ERROR(lmdb_error(std::string("Failed to delete ") + t.second + " from the db: ", result)));
    txn.commit();
  }

  // hf_versions: the same records in a table with integer keys.
  MCINFO(LOG_CAT, "migrating hf_versions:");
  txn.begin();
  if (stored_flags(txn, m_hf_versions, "Failed to retrieve hf_versions flags: ") & I) {
    txn.abort();
    MCINFO(LOG_CAT, "  hf_versions already migrated");
  } else {
    replace_table(
        txn, "hf_versions", "hf_versionr", m_hf_versions, I, nullptr, TABLE_BATCH, total,
        "Failed to query hf_versions table: ",
        [](MDB_txn*, MDB_cursor* c_new, const MDB_val& k, const MDB_val& v) {
          // A table with integer keys needs them all of one size, so an odd one is refused before
          // the put.
          need_size(k, sizeof(uint64_t), "hf_versions");
          // Little-endian heights under byte order do not arrive in numeric
          // order past 255, so no append here.
          MDB_val key = k, nv = v;
          if (int result = mdb_cursor_put(c_new, &key, &nv, MDB_NOOVERWRITE))
            throw0(DB_ERROR(lmdb_error("Failed to put a record into hf_versionr: ", result)));
        },
        nullptr);
  }

  // The old indices: each dropped in its own commit, tx_unlocks last.
  MCINFO(LOG_CAT, "deleting old indices:");
  txn.begin();
  MDB_dbi probe;
  if (!open_existing(txn, "tx_unlocks", probe)) {
    txn.abort();
    MCINFO(LOG_CAT, "  old indices already deleted");
  } else {
    txn.abort();
    // A stop can leave some of these already gone, so an absent one is passed over. tx_unlocks is
    // the marker tested above and must stay last: dropped earlier, it would make the next run skip
    // the rest.
    for (const char* name : {"tx_heights", "output_txs", "output_indices", "output_keys", "spent_keys",
                             "output_amounts", "tx_outputs", "tx_unlocks"}) {
      MCINFO(LOG_CAT, "  " << name << ":");
      txn.begin();
      MDB_dbi dbi;
      if (open_existing(txn, name, dbi)) {
        if (int result = mdb_drop(txn, dbi, 1))
          throw0(DB_ERROR(lmdb_error(std::string("Failed to delete ") + name + ": ", result)));
        txn.commit();
      } else {
        txn.abort();
      }
    }
    // Four of the names just dropped come back as empty tables with their new flags, which is why
    // this has to follow the loop. The drops also closed the old handles, so the members are
    // opened again, and the comparison functions set before any use.
    txn.begin();
    lmdb_db_open(txn, "output_txs", I | D | F | C, m_output_txs, "Failed to open db handle for m_output_txs");
    mdb_set_dupsort(txn, m_output_txs, compare_uint64);
    lmdb_db_open(txn, "tx_outputs", I | C, m_tx_outputs, "Failed to open db handle for m_tx_outputs");
    lmdb_db_open(txn, "spent_keys", I | D | F | C, m_spent_keys, "Failed to open db handle for m_spent_keys");
    mdb_set_dupsort(txn, m_spent_keys, compare_hash32);
    lmdb_db_open(txn, "output_amounts", I | D | F | C, m_output_amounts,
                 "Failed to open db handle for m_output_amounts");
    mdb_set_dupsort(txn, m_output_amounts, compare_uint64);
    txn.commit();
  }

  // Transactions: every block's miner transaction and its transactions
  // re-added through the ordinary transaction storage, in batch mode.
  MCINFO(LOG_CAT, "migrating txs and outputs:");
  txn.begin();
  if (stored_flags(txn, m_txs, "Failed to retrieve txs flags: ") & I) {
    txn.abort();
    MCINFO(LOG_CAT, "  txs already migrated");
  } else {
    // The member is about to be pointed at the temporary table txr, which the re-added
    // transactions fill, while the hash-keyed original stays reachable through this copy.
    const MDB_dbi old_txs = m_txs;
    // The old keys are hashes; without the function that ordered them, the lookups by hash below
    // could miss records.
    mdb_set_compare(txn, old_txs, compare_hash32);
    lmdb_db_open(txn, "txr", I | C, m_txs, "Failed to open db handle for txr");

    // A run that stopped after some batches goes on after the blocks whose
    // transactions it committed: adding them again would fail for good.
    uint64_t start = 0;
    {
      MDB_val k = txblk_key(), v;
      const int result = mdb_get(txn, m_properties, &k, &v);
      if (result == 0 && v.mv_size == sizeof(start))
        std::memcpy(&start, v.mv_data, sizeof(start));
      else if (result && result != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Failed to get a record from props: ", result)));
    }
    // The map check of the batch estimates from the block weights, which the
    // store cannot read in their version-1 layout yet: hand it their mean.
    uint64_t weight_sum = 0, weighed = 0;
    {
      MDB_cursor* c = cursor(txn, m_block_info, "block_info");
      MDB_val k = zerokval, v;
      int result = mdb_cursor_get(c, &k, &v, MDB_SET);
      if (result == 0) result = mdb_cursor_get(c, &k, &v, MDB_LAST_DUP);
      // Walks back from the highest block over at most 500 records. A mean weight of 60000 gives
      // the batch an estimate of 60000 * 1000 = 60000000; an empty table gives 0.
      for (; result == 0 && weighed < 500; result = mdb_cursor_get(c, &k, &v, MDB_PREV_DUP), ++weighed) {
        weight_sum += v1_info_weight(v);
      }
      mdb_cursor_close(c);
    }
    // Keeps the new table txr, and ends this transaction before batch_start begins the batch's
    // own.
    txn.commit();

    set_batch_transactions(true);
    // The migration runs alone: no batch is open before it.
    (void)batch_start(BLOCK_BATCH, weighed ? weight_sum / weighed * BLOCK_BATCH : 0);
    try {
      MDB_cursor *c_blocks = nullptr, *c_props = nullptr, *c_txs = nullptr;
      uint64_t last_height = 0;
      bool first = true;
      for (uint64_t i = start;;) {
        // `i` is both the count of blocks done and the next height. The first pass opens the
        // cursors but commits nothing, even when `start` is 3000 and so a multiple of the batch
        // size.
        if (first || i % BLOCK_BATCH == 0) {
          if (!first) {
            progress(i, total);
            // Stored in the same transaction as the work it describes. After height 2999 it holds
            // 3000, so a run that stops later resumes at height 3000 and adds no committed block
            // twice.
            MDB_val k = txblk_key(), v = val_of(i);
            if (int result = mdb_cursor_put(c_props, &k, &v, 0))
              throw0(DB_ERROR(lmdb_error("Failed to update txblk property: ", result)));
            m_batch_txn->commit();
            // The cached write cursors belonged to the transaction just committed, so they are
            // cleared before anything is written in the new one.
            m_write_cursors = mdb_txn_cursors();
            if (int result = begin_with_retry(m_environment, 0, *m_batch_txn))
              throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", result)));
          }
          c_blocks = cursor(*m_batch_txn, m_blocks, "blocks");
          c_props = cursor(*m_batch_txn, m_properties, "properties");
          c_txs = cursor(*m_batch_txn, old_txs, "txs");
          if (!first) {
            // A new cursor would start again at the first block; placing it on the last one done
            // makes the next MDB_NEXT give the one after.
            MDB_val k = val_of(last_height), v;
            if (int result = mdb_cursor_get(c_blocks, &k, &v, MDB_SET))
              throw0(DB_ERROR(lmdb_error("Failed to get a record from blocks: ", result)));
          }
        }
        MDB_val k, v;
        int result;
        if (first && start > 0) {
          k = val_of(start);
          // MDB_SET_KEY also returns the stored key, which is read below. If `start` is past the
          // last block, nothing is found and the loop ends normally.
          result = mdb_cursor_get(c_blocks, &k, &v, MDB_SET_KEY);
        } else {
          result = mdb_cursor_get(c_blocks, &k, &v, MDB_NEXT);
        }
        first = false;
        if (result == MDB_NOTFOUND) break;
        if (result) throw0(DB_ERROR(lmdb_error("Failed to get a record from blocks: ", result)));
        need_size(k, sizeof(uint64_t), "blocks");
        // Copied, because `k` points into the store and the height is needed again after the next
        // commit, to place the new cursor.
        std::memcpy(&last_height, k.mv_data, sizeof(last_height));

        block b;
        if (!parse_and_validate_block_from_blob(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size), b))
          throw0(DB_ERROR("Failed to parse block from blob retrieved from the db"));
        // Each block's transactions and outputs record that block's height.
        m_tx_block_height = last_height;
        add_transaction(crypto::null_hash, std::make_pair(b.miner_tx, tx_to_blob(b.miner_tx)));
        for (const crypto::hash& h : b.tx_hashes) {
          MDB_val hk = val_of(h), hv;
          if (int r = mdb_cursor_get(c_txs, &hk, &hv, MDB_SET))
            throw0(DB_ERROR(lmdb_error("Failed to get record from txs: ", r)));
          std::pair<transaction, blobdata> tx;
          // Copied before add_transaction, whose writes may invalidate what `hv` points at.
          tx.second.assign(static_cast<const char*>(hv.mv_data), hv.mv_size);
          if (!parse_and_validate_tx_from_blob(blobdata_ref(tx.second.data(), tx.second.size()), tx.first))
            throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
          add_transaction(crypto::null_hash, tx, &h);
          // The cursor still stands on the record found by hash. Adding and deleting commit
          // together, so a resumed run still finds in txs the transactions it has yet to add.
          delete_current(c_txs, "txs");
        }
        ++i;
      }
      m_tx_block_height.reset();

      // The resume height goes with the last batch. A run that never completed a full batch has
      // written none, so a missing record is no error.
      MDB_val k = txblk_key(), v;
      int result = mdb_cursor_get(c_props, &k, &v, MDB_SET);
      if (result == 0) {
        if ((result = mdb_cursor_del(c_props, 0)))
          throw0(DB_ERROR(lmdb_error("Failed to delete a record from props: ", result)));
      } else if (result != MDB_NOTFOUND) {
        throw0(DB_ERROR(lmdb_error("Failed to get a record from props: ", result)));
      }
      batch_stop();
    } catch (...) {
      // Cleared on failure too, or the height would stay set in the object after the conversion
      // has ended.
      m_tx_block_height.reset();
      // Nothing of the failed batch is kept.
      if (m_batch_in_progress) batch_abort();
      throw;
    }

    // The name txs has to be free before txr can take it, and both changes commit together, so the
    // store is never without its txs table.
    txn.begin();
    if (int result = mdb_drop(txn, old_txs, 1))
      throw0(DB_ERROR(lmdb_error("Failed to delete txs from the db: ", result)));
    rename_table(txn, "txr", m_txs, I, nullptr);
    txn.commit();
  }

  write_schema_version(1);
}

}  // namespace cryptonote
