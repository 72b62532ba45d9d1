// Transaction records (the pruned and prunable halves, the hash index), output
// records (by global id and by amount) and spent key images.

#include <chrono>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "ringct/rctOps.h"
#include "serialization/binary_archive.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

// Fills the slot of a stake output in a transaction's stored index list. Ordinary outputs are
// numbered from 0 within their amount, so the top value stays clear of them; remove_tx_outputs
// relies on the two being distinguishable.
constexpr uint64_t NO_OUTPUT_INDEX = std::numeric_limits<uint64_t>::max();

uint64_t clock_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Bytes of the blob that pruning keeps: the prefix and, for RingCT
// transactions with inputs, the signature base.
uint32_t unprunable_size_of(const transaction& tx) {
  // Zero in the cached field is read as "not known", which leads to the slow path of serializing
  // the kept part just to measure it. The measured size is returned but not written back to the
  // transaction.
  if (const uint32_t cached = tx.unprunable_size.load()) return cached;
  std::ostringstream s;
  binary_archive<true> ar(s);
  // Writing reads the object only; the archive interface is not const.
  transaction& t = const_cast<transaction&>(tx);
  bool ok = t.transaction_prefix::member_do_serialize(ar);
  // Version 1 transactions and those without inputs stop at the prefix, so whatever follows it in
  // the blob lands in the prunable half.
  if (ok && tx.version != 1 && !tx.vin.empty())
    ok = t.rct_signatures.serialize_rctsig_base(ar, tx.vin.size(), tx.vout.size());
  if (!ok || !s.good()) throw0(DB_ERROR("Failed to serialize pruned tx"));
  return static_cast<uint32_t>(s.str().size());
}

// Only a view: it points at the memory the LMDB value points at, so it must not outlive the
// transaction that value was read in, nor a later write through that transaction.
blobdata_ref ref_of(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// Position a tx index cursor on a transaction hash.
int find_tx_index(MDB_cursor* cur, const crypto::hash& h, MDB_val& found) {
  // The index keeps its records as sorted duplicates under one shared key, so the hash is searched
  // for among the data and not among the keys. Only the hash is handed in, which works because
  // records are matched on their leading hash. On success LMDB repoints found at the whole stored
  // record, from which callers read the tx id, unlock time and height.
  MDB_val key = zerokval;
  found = MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)};
  return mdb_cursor_get(cur, &key, &found, MDB_GET_BOTH);
}

}  // namespace

// --- transactions -------------------------------------------------------------------

uint64_t BlockchainLMDB::add_transaction_data(const crypto::hash& blk_hash,
                                              const std::pair<transaction, blobdata_ref>& txp,
                                              const crypto::hash& tx_hash, const crypto::hash& tx_prunable_hash) {
  return add_transaction_records(blk_hash, txp.first, txp.second, tx_hash, tx_prunable_hash);
}

// Writes one transaction under a new id: index record first, then the pruned and prunable halves,
// then the optional tip and prunable hash records. Nothing here takes back the earlier puts when a
// later one throws; they stay in the open write transaction until its owner aborts it. Returns the
// id, which add_tx_amount_output_indices later needs as its key.
uint64_t BlockchainLMDB::add_transaction_records(const crypto::hash& blk_hash, const transaction& tx,
                                                 const blobdata_ref& blob, const crypto::hash& tx_hash,
                                                 const crypto::hash& tx_prunable_hash) {
  begin_write("add_transaction_data");
  const uint64_t block_height = tx_write_height();
  // Ids run without gaps from 0, so the count of stored transactions is the next free id: with ids
  // 0 to 4 stored, the next is 5. During a block write a running counter replaces the count.
  // Removals therefore have to go newest first: were id 2 removed from 0 to 4, the count would be
  // 4, an id still in use, and the append puts below would refuse it.
  uint64_t tx_id = m_block_write.live ? m_block_write.next_tx_id : get_tx_count();

  // The index put is the duplicate check: LMDB refuses a second record of the
  // same hash and leaves the table as it was.
  MDB_cursor* c_indices = write_cursor(&mdb_txn_cursors::tx_indices, m_tx_indices);
  tx_index_record ti{tx_hash, tx_data_t{tx_id, tx.unlock_time, block_height}};
  MDB_val key = zerokval;
  MDB_val ti_val = val_of(ti);
  if (int result = mdb_cursor_put(c_indices, &key, &ti_val, MDB_NODUPDATA)) {
    // Only on failure is the lookup made, so that each failure still reads
    // as that of the check it would have failed first.
    MDB_val found;
    const int lookup = find_tx_index(c_indices, tx_hash, found);
    if (lookup == 0)
      throw1(TX_EXISTS("Attempting to add transaction that's already in the db (tx id " +
                       std::to_string(record_of<tx_index_record>(found, "tx index").data.tx_id) + ")"));
    if (lookup != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error checking if tx index exists for tx hash " + hex(tx_hash) + ": ", lookup)));
    throw0(DB_ERROR(lmdb_error("Failed to add tx data to db transaction: ", result)));
  }

  // The split point between the halves. The blob must be the serialization of this very
  // transaction, as the size is measured on the object but applied to the blob.
  const uint32_t unprunable = unprunable_size_of(tx);
  // Without this test the subtraction for the prunable half would wrap round to a huge unsigned
  // size.
  if (unprunable > blob.size()) throw0(DB_ERROR("pruned tx size is larger than tx size"));

  MDB_val id_key = val_of(tx_id);
  // Both halves point straight into the caller's blob, with no copy made here; LMDB copies the
  // bytes during the put. For a 2000-byte blob with 300 bytes to keep, the pruned record is bytes
  // 0 to 299 and the prunable one the 1700 bytes from 300 on.
  MDB_val pruned{unprunable, const_cast<char*>(blob.data())};
  MDB_cursor* c_pruned = write_cursor(&mdb_txn_cursors::txs_pruned, m_txs_pruned);
  // MDB_APPEND skips the key search and fails if the id is not above the last key in the table, so
  // it also enforces rising ids.
  if (int result = mdb_cursor_put(c_pruned, &id_key, &pruned, MDB_APPEND))
    throw0(DB_ERROR(lmdb_error("Failed to add pruned tx blob to db transaction: ", result)));

  MDB_val prunable{blob.size() - unprunable, const_cast<char*>(blob.data()) + unprunable};
  MDB_cursor* c_prunable = write_cursor(&mdb_txn_cursors::txs_prunable, m_txs_prunable);
  if (int result = mdb_cursor_put(c_prunable, &id_key, &prunable, MDB_APPEND))
    throw0(DB_ERROR(lmdb_error("Failed to add prunable tx blob to db transaction: ", result)));

  // A seed other than 0 means the chain is pruned. Just then is the block height filed under the
  // tx id in the tip table, which is why remove_transaction_data accepts a missing tip record.
  if (m_block_write.live ? m_block_write.pruning_seed : get_blockchain_pruning_seed()) {
    uint64_t tip_height = block_height;
    MDB_val tip = val_of(tip_height);
    MDB_cursor* c_tip = write_cursor(&mdb_txn_cursors::txs_prunable_tip, m_txs_prunable_tip);
    if (int result = mdb_cursor_put(c_tip, &id_key, &tip, 0))
      throw0(DB_ERROR(lmdb_error("Failed to add prunable tx id to db transaction: ", result)));
  }

  // Version 1 transactions get no prunable hash record. Its absence is what check_tx_parts later
  // uses to tell the two kinds apart. The gaps this leaves in the table do no harm to MDB_APPEND,
  // which asks for rising keys and not for consecutive ones.
  if (tx.version > 1) {
    MDB_val ph = val_of(tx_prunable_hash);
    MDB_cursor* c_ph = write_cursor(&mdb_txn_cursors::txs_prunable_hash, m_txs_prunable_hash);
    if (int result = mdb_cursor_put(c_ph, &id_key, &ph, MDB_APPEND))
      throw0(DB_ERROR(lmdb_error("Failed to add prunable tx prunable hash to db transaction: ", result)));
  }
  // Advanced last, after each put has succeeded, so the counter stays in step with the records
  // written.
  if (m_block_write.live) ++m_block_write.next_tx_id;
  return tx_id;
}

// Undoes add_transaction_records together with the transaction's outputs and its output index
// list. The tx argument must be the stored transaction itself: its version and outputs decide
// which records are expected. As ids come from the record count, the newest transaction has to be
// removed first.
void BlockchainLMDB::remove_transaction_data(const crypto::hash& tx_hash, const transaction& tx) {
  begin_write(__func__);

  MDB_cursor* c_indices = write_cursor(&mdb_txn_cursors::tx_indices, m_tx_indices);
  MDB_val found;
  if (find_tx_index(c_indices, tx_hash, found)) throw1(TX_DNE("Attempting to remove transaction that isn't in the db"));
  // The id is copied out at once, since the found record lies in database memory that the
  // deletions below may rewrite.
  uint64_t tx_id = record_of<tx_index_record>(found, "tx index").data.tx_id;
  MDB_val id_key = val_of(tx_id), v;

  MDB_cursor* c_pruned = write_cursor(&mdb_txn_cursors::txs_pruned, m_txs_pruned);
  // The pruned half must exist for an indexed transaction, so not finding it is an error here,
  // unlike for the prunable half and the tip record.
  if (int result = mdb_cursor_get(c_pruned, &id_key, &v, MDB_SET))
    throw1(DB_ERROR(lmdb_error("Failed to locate pruned tx for removal: ", result)));
  if (int result = mdb_cursor_del(c_pruned, 0))
    throw1(DB_ERROR(lmdb_error("Failed to add removal of pruned tx to db transaction: ", result)));

  MDB_cursor* c_prunable = write_cursor(&mdb_txn_cursors::txs_prunable, m_txs_prunable);
  // A missing prunable half is accepted, because pruning may already have dropped it.
  int result = mdb_cursor_get(c_prunable, &id_key, &v, MDB_SET);
  if (result == 0) {
    if (int r = mdb_cursor_del(c_prunable, 0))
      throw1(DB_ERROR(lmdb_error("Failed to add removal of prunable tx to db transaction: ", r)));
  } else if (result != MDB_NOTFOUND) {
    throw1(DB_ERROR(lmdb_error("Failed to locate prunable tx for removal: ", result)));
  }

  MDB_cursor* c_tip = write_cursor(&mdb_txn_cursors::txs_prunable_tip, m_txs_prunable_tip);
  result = mdb_cursor_get(c_tip, &id_key, &v, MDB_SET);
  if (result == 0) {
    if (int r = mdb_cursor_del(c_tip, 0))
      throw1(DB_ERROR(lmdb_error("Error adding removal of tx id to db transaction", r)));
  } else if (result != MDB_NOTFOUND) {
    throw1(DB_ERROR(lmdb_error("Failed to locate tx id for removal: ", result)));
  }

  // Mirrors the condition under which the hash was written. For these versions the record must be
  // there, even if the prunable half itself is gone.
  if (tx.version > 1) {
    MDB_cursor* c_ph = write_cursor(&mdb_txn_cursors::txs_prunable_hash, m_txs_prunable_hash);
    if (int r = mdb_cursor_get(c_ph, &id_key, &v, MDB_SET))
      throw1(DB_ERROR(lmdb_error("Failed to locate prunable hash tx for removal: ", r)));
    if (int r = mdb_cursor_del(c_ph, 0))
      throw1(DB_ERROR(lmdb_error("Failed to add removal of prunable hash tx to db transaction: ", r)));
  }

  // Has to come before the tx_outputs record is deleted below, because it reads that record to
  // learn which index each output has under its amount.
  remove_tx_outputs(tx_id, tx);

  MDB_cursor* c_outputs = write_cursor(&mdb_txn_cursors::tx_outputs, m_tx_outputs);
  result = mdb_cursor_get(c_outputs, &id_key, &v, MDB_SET);
  // A missing list can only belong to a transaction without outputs by now: remove_tx_outputs read
  // it as an empty list and would have thrown if tx.vout had held anything.
  if (result == MDB_NOTFOUND) {
    MCINFO(LOG_CAT, "tx has no outputs to remove: " << formatted(tx_hash));
  } else if (result) {
    throw1(DB_ERROR(lmdb_error("Failed to locate tx outputs for removal: ", result)));
  } else if (int r = mdb_cursor_del(c_outputs, 0)) {
    throw1(DB_ERROR(lmdb_error("Failed to add removal of tx outputs to db transaction: ", r)));
  }

  // The cursor left the index record while the outputs were removed: find it again.
  if (find_tx_index(c_indices, tx_hash, found) || mdb_cursor_del(c_indices, 0))
    throw1(DB_ERROR("Failed to add removal of tx index to db transaction"));
}

// The index lookup of both tx_exists forms, timed into time_tx_exists: the
// one-argument form counts only found and not-found lookups.
int BlockchainLMDB::timed_tx_lookup(const crypto::hash& h, uint64_t* tx_id, bool time_every_result) const {
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::tx_indices, &mdb_rtxn_flags::tx_indices, m_tx_indices);
  MDB_val found;
  // The clock starts once the cursor is ready, so opening a read transaction or a cursor is not
  // counted as lookup time.
  const uint64_t t0 = clock_ms();
  const int result = find_tx_index(cur, h, found);
  if (time_every_result || result == 0 || result == MDB_NOTFOUND)
    time_tx_exists.fetch_add(clock_ms() - t0, std::memory_order_relaxed);
  if (result == MDB_NOTFOUND) MCTRACE(LOG_CAT, "transaction with hash " << hex(h) << " not found in db");
  // The caller's tx_id is written on a hit only; after a miss or an error it keeps its former
  // value.
  if (result == 0 && tx_id) *tx_id = record_of<tx_index_record>(found, "tx index").data.tx_id;
  return result;
}

bool BlockchainLMDB::tx_exists(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // This form leaves failed lookups out of the timing, while the form that also returns the id
  // times every result. Both turn a result other than found or not found into an exception.
  const int result = timed_tx_lookup(h, nullptr, false);
  if (result && result != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error("DB error attempting to fetch transaction index from hash " + hex(h) + ": ", result)));
  return result == 0;
}

bool BlockchainLMDB::tx_exists(const crypto::hash& h, uint64_t& tx_id) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const int result = timed_tx_lookup(h, &tx_id, true);
  if (result && result != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error("DB error attempting to fetch transaction from hash", result)));
  return result == 0;
}

bool BlockchainLMDB::get_pruned_tx_blob(const crypto::hash& h, blobdata& bd) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_pruned = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
  tx_data_t data;
  int result = read_tx_data(rs, h, data);
  // Index lookup and blob lookup share one result variable, so an unknown hash and a missing
  // pruned record both end in the same false below. Other LMDB errors throw.
  if (result == 0) {
    MDB_val key = val_of(data.tx_id), v;
    result = mdb_cursor_get(c_pruned, &key, &v, MDB_SET);
    if (result == 0) {
      // Checked before the copy, so bd is still untouched if the check throws. With no prunable
      // half handed over, check_tx_parts goes by the prunable hash, or fetches the other half
      // itself for a version 1 transaction.
      check_tx_parts(rs, h, data, &v, nullptr);
      bd.assign(static_cast<const char*>(v.mv_data), v.mv_size);
      return true;
    }
  }
  if (result == MDB_NOTFOUND) return false;
  throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", result)));
}

bool BlockchainLMDB::get_tx_blob(const crypto::hash& h, blobdata& bd) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_pruned = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
  MDB_cursor* c_prunable =
      read_cursor(rs, &mdb_txn_cursors::txs_prunable, &mdb_rtxn_flags::txs_prunable, m_txs_prunable);
  tx_data_t data;
  int result = read_tx_data(rs, h, data);
  if (result == 0) {
    MDB_val key = val_of(data.tx_id), pruned, prunable;
    result = mdb_cursor_get(c_pruned, &key, &pruned, MDB_SET);
    // Both halves are required. A transaction whose prunable half was pruned away yields false,
    // just like an unknown hash; get_pruned_tx_blob still finds it.
    if (result == 0) result = mdb_cursor_get(c_prunable, &key, &prunable, MDB_SET);
    if (result == 0) {
      check_tx_parts(rs, h, data, &pruned, &prunable);
      // Pruned half first, prunable half second: this order restores the blob that
      // add_transaction_records cut in two.
      bd.assign(static_cast<const char*>(pruned.mv_data), pruned.mv_size);
      bd.append(static_cast<const char*>(prunable.mv_data), prunable.mv_size);
      return true;
    }
  }
  if (result == MDB_NOTFOUND) return false;
  throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", result)));
}

uint64_t BlockchainLMDB::get_tx_count() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return untraced_tx_count();
}

uint64_t BlockchainLMDB::untraced_tx_count() const {
  // The pruned table serves as the count because each stored transaction has exactly one record
  // there, while prunable records can be pruned away and prunable hashes exist for later versions
  // only.
  return entry_count(m_txs_pruned, "Failed to query m_txs_pruned: ");
}

uint32_t BlockchainLMDB::get_blockchain_pruning_seed() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return untraced_pruning_seed();
}

uint32_t BlockchainLMDB::untraced_pruning_seed() const {
  uint32_t seed = 0;
  // No seed stored: the chain is not pruned, and 0 says so.
  (void)read_property(PRUNING_SEED_KEY, &seed, sizeof(seed), "Failed to retrieve pruning seed: ",
                      "Failed to retrieve or create pruning seed: unexpected value size");
  return seed;
}

// The index record of a stored transaction, or the LMDB result of the lookup.
int BlockchainLMDB::read_tx_data(const read_scope& rs, const crypto::hash& h, tx_data_t& data) const {
  // Data is left as it was unless the result is 0, so callers must test the result before they use
  // it.
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::tx_indices, &mdb_rtxn_flags::tx_indices, m_tx_indices);
  MDB_val found;
  const int result = find_tx_index(cur, h, found);
  if (result == 0) data = record_of<tx_index_record>(found, "tx index").data;
  return result;
}

// Checks the stored parts of a transaction against its hash in one of two ways. With a prunable
// hash on record, each part given is checked by itself, the pruned one with that hash standing in
// for the missing half. Without one, both halves are needed together and the absent one is read
// here. Callers pass at least one part; a null pointer means "not given".
void BlockchainLMDB::check_tx_parts(const read_scope& rs, const crypto::hash& id, const tx_data_t& data,
                                    const MDB_val* pruned, const MDB_val* prunable) const {
  uint64_t tx_id = data.tx_id;
  MDB_val key = val_of(tx_id), v;
  MDB_cursor* c_ph =
      read_cursor(rs, &mdb_txn_cursors::txs_prunable_hash, &mdb_rtxn_flags::txs_prunable_hash, m_txs_prunable_hash);
  const int found = mdb_cursor_get(c_ph, &key, &v, MDB_SET);
  // Not found is an answer here and selects the second way of checking; other errors must not be
  // mistaken for it, or a transaction with a prunable hash would be checked as version 1.
  if (found && found != MDB_NOTFOUND)
    throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx prunable hash from tx hash", found)));
  const crypto::hash* ph = found == 0 ? &record_of<crypto::hash>(v, "prunable hash") : nullptr;
  if (ph != nullptr) {
    if (prunable != nullptr) check_prunable_tx(id, data.block_height, ref_of(*prunable), *ph);
    if (pruned != nullptr) check_pruned_tx(id, data.block_height, ref_of(*pruned), nullptr, ph);
    return;
  }
  // Without a prunable hash only a version 1 transaction is sound, and only
  // its two parts together can be checked: the one not given is read.
  MDB_val pruned_read, prunable_read;
  if (pruned == nullptr) {
    MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
    key = val_of(tx_id);
    // Not found throws here too, because an indexed transaction cannot do without its pruned half.
    // The prunable half below is treated more leniently.
    if (int r = mdb_cursor_get(cur, &key, &pruned_read, MDB_SET))
      throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", r)));
    pruned = &pruned_read;
  } else if (prunable == nullptr) {
    MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::txs_prunable, &mdb_rtxn_flags::txs_prunable, m_txs_prunable);
    key = val_of(tx_id);
    const int r = mdb_cursor_get(cur, &key, &prunable_read, MDB_SET);
    if (r && r != MDB_NOTFOUND) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", r)));
    // Pruning keeps a version 1 transaction's prunable part; one not there leaves nothing to check against.
    if (r == 0) prunable = &prunable_read;
  }
  // Kept in a local of its own because its address is passed on. A null pointer in the call tells
  // check_pruned_tx that there is no second half, which differs from one that is present but
  // empty.
  const blobdata_ref rest = prunable != nullptr ? ref_of(*prunable) : blobdata_ref();
  check_pruned_tx(id, data.block_height, ref_of(*pruned), prunable != nullptr ? &rest : nullptr, nullptr);
}

uint64_t BlockchainLMDB::get_tx_unlock_time(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  tx_data_t data;
  const int result = read_tx_data(rs, h, data);
  // An unknown hash is TX_DNE, which callers can tell apart from a DB_ERROR for a failed read.
  // get_tx_block_height below keeps the same distinction.
  if (result == MDB_NOTFOUND) throw1(TX_DNE(lmdb_error("tx data with hash " + hex(h) + " not found in db: ", result)));
  if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx data from hash: ", result)));
  return data.unlock_time;
}

uint64_t BlockchainLMDB::get_tx_block_height(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  tx_data_t data;
  const int result = read_tx_data(rs, h, data);
  if (result == MDB_NOTFOUND) throw1(TX_DNE("tx_data_t with hash " + hex(h) + " not found in db"));
  if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx height from hash", result)));
  return data.block_height;
}

bool BlockchainLMDB::get_prunable_tx_blob(const crypto::hash& h, blobdata& bd) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_prunable =
      read_cursor(rs, &mdb_txn_cursors::txs_prunable, &mdb_rtxn_flags::txs_prunable, m_txs_prunable);
  tx_data_t data;
  int result = read_tx_data(rs, h, data);
  if (result == 0) {
    MDB_val key = val_of(data.tx_id), v;
    // False covers two cases the caller cannot tell apart: the hash is unknown, or the transaction
    // is known but its prunable half has been pruned.
    result = mdb_cursor_get(c_prunable, &key, &v, MDB_SET);
    if (result == 0) {
      // The pruned half is passed as null. For version 2 and later the stored hash is enough to
      // check the prunable half; for version 1 the pruned half is read in addition.
      check_tx_parts(rs, h, data, nullptr, &v);
      bd.assign(static_cast<const char*>(v.mv_data), v.mv_size);
      return true;
    }
  }
  if (result == MDB_NOTFOUND) return false;
  throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", result)));
}

bool BlockchainLMDB::get_prunable_tx_hash(const crypto::hash& tx_hash, crypto::hash& prunable_hash) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_ph =
      read_cursor(rs, &mdb_txn_cursors::txs_prunable_hash, &mdb_rtxn_flags::txs_prunable_hash, m_txs_prunable_hash);
  tx_data_t data;
  int result = read_tx_data(rs, tx_hash, data);
  if (result == 0) {
    MDB_val key = val_of(data.tx_id), v;
    // Version 1 transactions have no record in this table, so they give false although the
    // transaction exists. The hash outlives pruning of the data it covers.
    result = mdb_cursor_get(c_ph, &key, &v, MDB_SET);
    if (result == 0) {
      prunable_hash = record_of<crypto::hash>(v, "prunable hash");
      return true;
    }
  }
  if (result == MDB_NOTFOUND) return false;
  throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx prunable hash from tx hash", result)));
}

std::vector<transaction> BlockchainLMDB::get_tx_list(const std::vector<crypto::hash>& hlist) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // Tested explicitly so that an empty list, which would reach no other database call, still fails
  // on a closed database.
  check_open();
  std::vector<transaction> v;
  v.reserve(hlist.size());
  // Results follow the order of hlist, one for each entry, and a hash listed twice is read twice.
  // If get_tx throws for one of them, the whole list is lost.
  for (const crypto::hash& h : hlist) v.push_back(get_tx(h));
  return v;
}

bool BlockchainLMDB::get_pruned_tx_blobs_from(const crypto::hash& h, size_t count, std::vector<blobdata>& bd) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  // Asking for nothing succeeds without a lookup, so true here does not say that the hash is
  // known.
  if (count == 0) return true;
  read_scope rs(*this);
  MDB_cursor* c_pruned = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
  // Blobs are appended to what bd already holds; the vector is not cleared first.
  bd.reserve(bd.size() + count);
  tx_data_t data;
  const int lookup = read_tx_data(rs, h, data);
  if (lookup == MDB_NOTFOUND) return false;
  if (lookup) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx from hash", lookup)));
  MDB_val key = val_of(data.tx_id), v;
  for (size_t i = 0; i < count; ++i) {
    // The first step seeks the starting id and later ones move to the next record, so the blobs
    // come in the order in which transactions were stored. If 10 are stored and the start has id
    // 7, a count of 5 appends ids 7, 8 and 9 and then returns false; those three stay in bd.
    const int result = mdb_cursor_get(c_pruned, &key, &v, i == 0 ? MDB_SET : MDB_NEXT);
    if (result == MDB_NOTFOUND) return false;
    if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx blob", result)));
    bd.emplace_back(static_cast<const char*>(v.mv_data), v.mv_size);
  }
  return true;
}

// Calls f for the indexed transactions in the order of the hash index, not by height or id. False
// means that f asked to stop; true means that the walk ended by itself. With pruned set, f
// receives transactions parsed from their kept half only, without the prunable signature data.
bool BlockchainLMDB::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                          bool pruned) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_pruned = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
  MDB_cursor* c_prunable =
      read_cursor(rs, &mdb_txn_cursors::txs_prunable, &mdb_rtxn_flags::txs_prunable, m_txs_prunable);
  MDB_cursor* c_indices = read_cursor(rs, &mdb_txn_cursors::tx_indices, &mdb_rtxn_flags::tx_indices, m_tx_indices);
  MDB_val k, v;
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    int result = mdb_cursor_get(c_indices, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", result)));
    // A copy of the record, so the hash and id do not depend on the cursor's current position
    // while the other tables are read.
    const tx_index_record ti = record_of<tx_index_record>(v, "tx index");
    uint64_t tx_id = ti.data.tx_id;
    MDB_val id_key = val_of(tx_id), blob;
    // Each table has its own cursor. Seeking in the pruned and prunable tables, here and in
    // check_tx_parts, therefore leaves the walk's place in the index alone.
    result = mdb_cursor_get(c_pruned, &id_key, &blob, MDB_SET);
    if (result == MDB_NOTFOUND) {
      // An index entry without its pruned half is a damaged store, not the end.
      MCWARNING(LOG_CAT, "Transaction " << hex(ti.key) << " is indexed but has no pruned record; walk ended");
      return true;
    }
    if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", result)));
    transaction tx;
    if (pruned) {
      check_tx_parts(rs, ti.key, ti.data, &blob, nullptr);
      if (!parse_and_validate_tx_base_from_blob(blobdata_ref(static_cast<const char*>(blob.mv_data), blob.mv_size), tx))
        throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
    } else {
      blobdata bd(static_cast<const char*>(blob.mv_data), blob.mv_size);
      MDB_val prunable;
      // A missing prunable half throws here instead of being skipped, so walking a pruned store
      // needs pruned set to true.
      if (int r = mdb_cursor_get(c_prunable, &id_key, &prunable, MDB_SET))
        throw0(DB_ERROR(lmdb_error("Failed to get prunable tx data the db: ", r)));
      check_tx_parts(rs, ti.key, ti.data, &blob, &prunable);
      bd.append(static_cast<const char*>(prunable.mv_data), prunable.mv_size);
      if (!parse_and_validate_tx_from_blob(bd, tx))
        throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
    }
    if (!f(ti.key, tx)) return false;
  }
}

// --- outputs ----------------------------------------------------------------------

uint64_t BlockchainLMDB::num_outputs() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return untraced_num_outputs();
}

uint64_t BlockchainLMDB::untraced_num_outputs() const {
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::output_txs, &mdb_rtxn_flags::output_txs, m_output_txs);
  MDB_val k, v;
  // Output ids are sorted duplicates under one shared key, so MDB_LAST lands on the highest id.
  // Ids start at 0, which makes the next id equal to the count: a last id of 41 means 42 outputs.
  const int result = mdb_cursor_get(cur, &k, &v, MDB_LAST);
  if (result == MDB_NOTFOUND) return 0;
  if (result) throw0(DB_ERROR(lmdb_error("Failed to query m_output_txs: ", result)));
  return record_of<output_tx_entry>(v, "output tx").output_id + 1;
}

uint64_t BlockchainLMDB::get_num_outputs(const uint64_t& amount) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  uint64_t a = amount;
  MDB_val k = val_of(a), v;
  // Each amount is one key whose outputs are its duplicates. Seeking the key and asking LMDB for
  // the number of duplicates gives the count without a walk. An amount never stored counts as 0.
  const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
  if (result == MDB_NOTFOUND) return 0;
  if (result) throw0(DB_ERROR("DB error attempting to get number of outputs of an amount"));
  size_t count = 0;
  if (mdb_cursor_count(cur, &count)) return 0;
  return count;
}

// Files one output twice: in output_txs by its global id, with the transaction and position it
// came from, and in output_amounts by its index within the amount, with the key and unlock data.
// The amounts record carries the global id and so links the two. Returns the index within the
// amount, which the caller collects for add_tx_amount_output_indices.
uint64_t BlockchainLMDB::add_output(const crypto::hash& tx_hash, const tx_out& tx_output, const uint64_t& local_index,
                                    const uint64_t unlock_time, const rct::key* commitment) {
  begin_write(__func__);
  const uint64_t block_height = tx_write_height();
  const uint64_t output_id = m_block_write.live ? m_block_write.next_output_id : num_outputs();
  MDB_cursor* c_txs = write_cursor(&mdb_txn_cursors::output_txs, m_output_txs);
  MDB_cursor* c_amounts = write_cursor(&mdb_txn_cursors::output_amounts, m_output_amounts);

  crypto::public_key pubkey;
  // This and the next test come before the first put, so an output that cannot be stored leaves no
  // half-written pair behind.
  if (!get_output_public_key(tx_output, pubkey))
    throw0(DB_ERROR("Could not get an output public key from a tx output."));
  // Amount 0 is the common key of RingCT outputs, whose real amount is hidden. The commitment
  // can't be worked out from the amount, so it must be given; for other amounts it is ignored here
  // and recomputed on reading.
  if (tx_output.amount == 0 && commitment == nullptr) throw0(DB_ERROR("RCT output without commitment"));

  output_tx_entry ot{output_id, tx_hash, local_index};
  MDB_val key = zerokval;
  MDB_val ot_val = val_of(ot);
  // MDB_APPENDDUP puts the record at the end of the duplicates and fails if it does not sort last,
  // so a reused or falling id is refused.
  if (int result = mdb_cursor_put(c_txs, &key, &ot_val, MDB_APPENDDUP))
    throw0(DB_ERROR(lmdb_error("Failed to add output tx hash to db transaction: ", result)));

  uint64_t amount = tx_output.amount;
  MDB_val amount_key = val_of(amount), v;
  uint64_t amount_index = 0;
  // Inside a block an amount is counted once; its later outputs follow on.
  uint64_t* next_index = nullptr;
  if (m_block_write.live)
    for (auto& [a, next] : m_block_write.next_amount_index)
      if (a == amount) {
        next_index = &next;
        break;
      }
  // If 100 outputs of amount 0 are stored, the first one added in a block finds no entry, counts
  // 100 and takes index 100. Its entry then moves to 101, so the second takes 101 without touching
  // the table for a count.
  if (next_index != nullptr) {
    amount_index = *next_index;
  } else {
    // The number of outputs stored under the amount is the next index, as indices run from 0
    // without gaps. Removal has to keep this true by taking the highest index first. An amount not
    // yet stored keeps the initial index 0.
    const int result = mdb_cursor_get(c_amounts, &amount_key, &v, MDB_SET);
    if (result == 0) {
      size_t count;
      if (int r = mdb_cursor_count(c_amounts, &count))
        throw0(DB_ERROR(lmdb_error("Failed to get number of outputs for amount: ", r)));
      amount_index = count;
    } else if (result != MDB_NOTFOUND) {
      throw0(DB_ERROR(lmdb_error("Failed to get output amount in db transaction: ", result)));
    }
    // Points into the entry just added. The pointer is used only until the end of this call,
    // before another entry could be added and move the storage.
    if (m_block_write.live) next_index = &m_block_write.next_amount_index.emplace_back(amount, amount_index).second;
  }

  amount_key = val_of(amount);
  int put;
  // Two record layouts share the table and the amount decides which is used. Both begin with the
  // amount index, global id, public key, unlock time and height; the RingCT one has the commitment
  // after them. Readers depend on this common start and on the amount to know the expected size.
  if (amount == 0) {
    rct_output_record rec{amount_index, output_id, output_data_t{pubkey, unlock_time, block_height, *commitment}};
    MDB_val rv = val_of(rec);
    put = mdb_cursor_put(c_amounts, &amount_key, &rv, MDB_APPENDDUP);
  } else {
    plain_output_record rec{amount_index, output_id, pubkey, unlock_time, block_height};
    MDB_val rv = val_of(rec);
    put = mdb_cursor_put(c_amounts, &amount_key, &rv, MDB_APPENDDUP);
  }
  if (put) throw0(DB_ERROR(lmdb_error("Failed to add output pubkey to db transaction: ", put)));
  // Both puts have succeeded by now, so the two counters advance together. next_index is set
  // whenever a block write is live: either the search found an entry or one was just added.
  if (m_block_write.live) {
    ++m_block_write.next_output_id;
    ++*next_index;
  }
  return amount_index;
}

// Stores for one transaction the index of each output within its amount, in output order, as a
// plain array of 64-bit values. The append put requires calls in rising tx id order and one call
// for each transaction. An empty list must be stored too, since output_index_lists warns when the
// record is missing.
void BlockchainLMDB::add_tx_amount_output_indices(const uint64_t tx_id,
                                                  const std::vector<uint64_t>& amount_output_indices) {
  begin_write(__func__);
  MDB_cursor* c = write_cursor(&mdb_txn_cursors::tx_outputs, m_tx_outputs);
  uint64_t id = tx_id;
  MDB_val k = val_of(id);
  MDB_val v{amount_output_indices.size() * sizeof(uint64_t), const_cast<uint64_t*>(amount_output_indices.data())};
  if (int result = mdb_cursor_put(c, &k, &v, MDB_APPEND))
    throw0(DB_ERROR(lmdb_error("Failed to add <tx hash, amount output index array> to db transaction: ", result)));
}

std::vector<std::vector<uint64_t>> BlockchainLMDB::get_tx_amount_output_indices(const uint64_t tx_id,
                                                                                size_t n_txes) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return output_index_lists(tx_id, n_txes, true);
}

// Returns exactly n_txes lists, where list i belongs to tx_id + i. A missing record gives a
// warning and an empty list, not an error. With check_counts set, each list length is also
// compared with the stored transaction.
std::vector<std::vector<uint64_t>> BlockchainLMDB::output_index_lists(uint64_t tx_id, size_t n_txes,
                                                                      bool check_counts) const {
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::tx_outputs, &mdb_rtxn_flags::tx_outputs, m_tx_outputs);
  MDB_cursor* c_pruned =
      check_counts ? read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned) : nullptr;
  // A list of the wrong length would pair indices with the wrong outputs.
  const auto check_count = [&](uint64_t id, size_t count) {
    if (c_pruned == nullptr) return;
    MDB_val k = val_of(id), v;
    const int r = mdb_cursor_get(c_pruned, &k, &v, MDB_SET);
    // With no pruned record there is nothing to compare the count with, so an id beyond the stored
    // transactions passes as an empty list.
    if (r == MDB_NOTFOUND) return;
    if (r) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch tx blob", r)));
    check_output_index_count(id, ref_of(v), count);
  };
  std::vector<std::vector<uint64_t>> out;
  out.reserve(n_txes);
  for (size_t i = 0; i < n_txes; ++i) {
    // Each id is sought by key: a missing record must not shift the rest.
    uint64_t id = tx_id + i;
    MDB_val k = val_of(id), v;
    const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
    if (result == MDB_NOTFOUND) {
      MCWARNING(LOG_CAT,
                "WARNING: Unexpected: tx has no amount indices stored in tx_outputs, but it should have an "
                "empty entry even if it's a tx without outputs");
      // A missing record is treated as a list of length 0 and checked as such, so it passes only
      // where the stored transaction agrees with having no indices.
      check_count(id, 0);
      out.emplace_back();
      continue;
    }
    if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to get data for tx_outputs[tx_index]", result)));
    // The record must be a whole number of 8-byte indices: 24 bytes make 3 entries, while 20 bytes
    // would leave a torn one at the end.
    if (v.mv_size % sizeof(uint64_t)) throw0(DB_ERROR("Unexpected size of a stored tx output index list"));
    const auto* p = static_cast<const uint64_t*>(v.mv_data);
    out.emplace_back(p, p + v.mv_size / sizeof(uint64_t));
    check_count(id, out.back().size());
  }
  return out;
}

// Removes a transaction's outputs from both output tables with the help of its stored index list.
// It leaves the list itself in place for remove_transaction_data to delete afterwards.
void BlockchainLMDB::remove_tx_outputs(const uint64_t tx_id, const transaction& tx) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // The count is checked here against the transaction at hand.
  const std::vector<std::vector<uint64_t>> lists = output_index_lists(tx_id, 1, false);
  const std::vector<uint64_t>& indices = lists.front();
  // Lists and outputs are paired by position, so a length mismatch has to stop the removal before
  // the first record goes.
  if (indices.size() != tx.vout.size()) throw0(DB_ERROR("Transaction output index count mismatch"));
  // A miner transaction is recognised by its single input being of the generating kind.
  const bool miner = tx.vin.size() == 1 && boost::get<txin_gen>(&tx.vin.front()) != nullptr;
  // Decides which key the outputs were filed under. A version 2 miner transaction or any of
  // version 3 has them under amount 0, even where vout shows another amount; others use the amount
  // as written. Looking under the wrong key would miss the output or hit someone else's.
  const bool all_rct = tx.version >= 2 && (miner || tx.version == 3);
  // Last output first: with indices 7, 8 and 9 under one amount, 9 goes first, and the indices
  // left have no gap at any step. The test-then-decrement form also handles an empty vout without
  // wrapping the unsigned counter.
  for (size_t i = tx.vout.size(); i-- > 0;) {
    // Stake outputs have no record in the output tables, so there is nothing to remove. Their slot
    // must hold the marker, and an ordinary output must not; either mismatch means that the list
    // does not fit the transaction.
    if (boost::get<txout_to_stake>(&tx.vout[i].target)) {
      if (indices[i] != NO_OUTPUT_INDEX) throw0(DB_ERROR("Stake anchor unexpectedly has an ordinary output index"));
      continue;
    }
    if (indices[i] == NO_OUTPUT_INDEX) throw0(DB_ERROR("Missing ordinary transaction output index"));
    remove_output(all_rct ? 0 : tx.vout[i].amount, indices[i]);
  }
}

void BlockchainLMDB::remove_output(const uint64_t amount, const uint64_t& out_index) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // Requires a write already under way and owned by the caller; unlike the add methods, this one
  // does not call begin_write.
  check_write_owner(__func__);
  MDB_cursor* c_amounts = write_cursor(&mdb_txn_cursors::output_amounts, m_output_amounts);
  MDB_cursor* c_txs = write_cursor(&mdb_txn_cursors::output_txs, m_output_txs);
  uint64_t a = amount, index = out_index;
  // Only the 8-byte index is given as the data to match. Records sort by their leading index, so
  // the search finds the full record and LMDB repoints v at it.
  MDB_val k = val_of(a), v = val_of(index);
  int result = mdb_cursor_get(c_amounts, &k, &v, MDB_GET_BOTH);
  if (result == MDB_NOTFOUND)
    throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
  if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to get an output", result)));
  // The size is tested before any field is read, as a record of the other layout or a damaged one
  // would give a false id.
  if (v.mv_size != (amount == 0 ? sizeof(rct_output_record) : sizeof(plain_output_record)))
    throw0(DB_ERROR("Unexpected size of a stored output record: " + std::to_string(v.mv_size) + " bytes"));
  uint64_t output_id;
  // The global id follows the 8-byte amount index in both layouts. It is copied because v points
  // into database memory that the deletions below may change, and memcpy does not need the source
  // to be aligned.
  std::memcpy(&output_id, static_cast<const char*>(v.mv_data) + 8, sizeof(output_id));

  MDB_val zk = zerokval, ov = val_of(output_id);
  result = mdb_cursor_get(c_txs, &zk, &ov, MDB_GET_BOTH);
  if (result == MDB_NOTFOUND) throw0(DB_ERROR("Unexpected: global output index not found in m_output_txs"));
  if (result) throw1(DB_ERROR(lmdb_error("Error adding removal of output tx to db transaction", result)));
  // Each table has its own cursor, so deleting the global record leaves the other cursor on the
  // amounts record, which goes next. Both must go, since each is found through the other's
  // numbering.
  if (int r = mdb_cursor_del(c_txs, 0))
    throw0(DB_ERROR(lmdb_error("Error deleting output index " + std::to_string(out_index) + ": ", r)));
  if (int r = mdb_cursor_del(c_amounts, 0))
    throw0(DB_ERROR(lmdb_error("Error deleting amount for output index " + std::to_string(out_index) + ": ", r)));
}

// --- output readers ----------------------------------------------------------------

output_data_t BlockchainLMDB::get_output_key(const uint64_t& amount, const uint64_t& index,
                                             bool include_commitment) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  uint64_t a = amount, i = index;
  MDB_val k = val_of(a), v = val_of(i);
  const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
  if (result == MDB_NOTFOUND)
    throw1(OUTPUT_DNE("Attempting to get output pubkey by index, but key does not exist: amount " +
                      std::to_string(amount) + ", index " + std::to_string(index)));
  if (result) throw0(DB_ERROR("Error attempting to retrieve an output pubkey from the db"));
  // Starts out zeroed, so for a plain output the commitment stays zero unless the caller asked for
  // it. For amount 0 the stored commitment is returned whatever include_commitment says.
  output_data_t out{};
  if (amount == 0) {
    out = record_of<rct_output_record>(v, "RingCT output").data;
  } else {
    const plain_output_record& r = record_of<plain_output_record>(v, "output");
    out.pubkey = r.pubkey;
    out.unlock_time = r.unlock_time;
    out.height = r.height;
    // Plain outputs are stored without a commitment because it follows from the public amount; it
    // is computed on request, which saves the curve arithmetic for callers that don't need it.
    if (include_commitment) out.commitment = rct::zeroCommit(amount);
  }
  return out;
}

void BlockchainLMDB::get_output_key(const tesso::span<const uint64_t>& amounts, const std::vector<uint64_t>& offsets,
                                    std::vector<output_data_t>& outputs, bool allow_partial) const {
  // Either one amount applies to all offsets or there is one for each. Anything else would read
  // past the shorter list in the loop.
  if (amounts.size() != 1 && amounts.size() != offsets.size()) throw0(DB_ERROR("Invalid sizes of amounts and offsets"));
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const uint64_t t0 = clock_ms();
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  outputs.clear();
  outputs.reserve(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    uint64_t amount = amounts.size() == 1 ? amounts[0] : amounts[i];
    uint64_t offset = offsets[i];
    MDB_val k = val_of(amount), v = val_of(offset);
    const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (result == MDB_NOTFOUND) {
      // A partial result is a prefix and not a selection: for offsets 5, 6, 99 and 7 with 99
      // missing, the result holds two outputs and 7 is never tried. Callers learn where it stopped
      // by comparing sizes.
      if (allow_partial) {
        MCDEBUG(LOG_CAT, "Partial result: " << outputs.size() << "/" << offsets.size());
        break;
      }
      throw1(OUTPUT_DNE("Attempting to get output pubkey by global index (amount " + std::to_string(amount) +
                        ", index " + std::to_string(offset) + ", count " + std::to_string(get_num_outputs(amount)) +
                        "), but key does not exist (current height " + std::to_string(height()) + ")"));
    }
    if (result) throw0(DB_ERROR(lmdb_error("Error attempting to retrieve an output pubkey from the db", result)));
    if (amount == 0) {
      outputs.push_back(record_of<rct_output_record>(v, "RingCT output").data);
    } else {
      const plain_output_record& r = record_of<plain_output_record>(v, "output");
      // This form always fills in the commitment, unlike the single-output form, where the caller
      // chooses.
      outputs.push_back(output_data_t{r.pubkey, r.unlock_time, r.height, rct::zeroCommit(amount)});
    }
  }
  MCTRACE(LOG_CAT, "db3: " << clock_ms() - t0);
}

tx_out_index BlockchainLMDB::get_output_tx_and_index_from_global(const uint64_t& index) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  std::vector<tx_out_index> out;
  get_output_tx_and_index_from_global(std::vector<uint64_t>{index}, out);
  // A missing id throws in the list form, so on return there is exactly one entry.
  return out.front();
}

void BlockchainLMDB::get_output_tx_and_index_from_global(const std::vector<uint64_t>& global_indices,
                                                         std::vector<tx_out_index>& tx_out_indices) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::output_txs, &mdb_rtxn_flags::output_txs, m_output_txs);
  tx_out_indices.clear();
  tx_out_indices.reserve(global_indices.size());
  // Results match the given ids by position. The first id not found throws, and tx_out_indices
  // then holds the entries found before it.
  for (uint64_t id : global_indices) {
    MDB_val k = zerokval, v = val_of(id);
    const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (result == MDB_NOTFOUND) throw1(OUTPUT_DNE("output with given index not in db"));
    if (result) throw0(DB_ERROR("DB error attempting to fetch output tx hash"));
    const output_tx_entry& e = record_of<output_tx_entry>(v, "output tx");
    tx_out_indices.emplace_back(e.tx_hash, e.local_index);
  }
}

tx_out_index BlockchainLMDB::get_output_tx_and_index(const uint64_t& amount, const uint64_t& index) const {
  std::vector<tx_out_index> out;
  get_output_tx_and_index(amount, std::vector<uint64_t>{index}, out);
  if (out.empty())
    throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
  return out.front();
}

// Works in two passes: the amounts table turns each index into a global id, then output_txs turns
// the ids into transaction hash and position. Results keep the order of offsets, and one missing
// index fails the whole call.
void BlockchainLMDB::get_output_tx_and_index(const uint64_t& amount, const std::vector<uint64_t>& offsets,
                                             std::vector<tx_out_index>& indices) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  indices.clear();
  std::vector<uint64_t> ids;
  ids.reserve(offsets.size());
  for (uint64_t offset : offsets) {
    uint64_t a = amount, o = offset;
    MDB_val k = val_of(a), v = val_of(o);
    const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (result == MDB_NOTFOUND) throw1(OUTPUT_DNE("Attempting to get output by index, but key does not exist"));
    if (result) throw0(DB_ERROR(lmdb_error("Error attempting to retrieve an output from the db", result)));
    if (v.mv_size != (amount == 0 ? sizeof(rct_output_record) : sizeof(plain_output_record)))
      throw0(DB_ERROR("Unexpected size of a stored output record: " + std::to_string(v.mv_size) + " bytes"));
    uint64_t id;
    // The offset is taken from the plain layout but holds for RingCT records too, because the two
    // agree up to the height.
    std::memcpy(&id, static_cast<const char*>(v.mv_data) + offsetof(plain_output_record, output_id), sizeof(id));
    ids.push_back(id);
  }
  const uint64_t t0 = clock_ms();
  // With no offsets the result stays empty, as cleared above.
  if (!ids.empty()) get_output_tx_and_index_from_global(ids, indices);
  MCTRACE(LOG_CAT, "db3: " << clock_ms() - t0);
}

// Walks the outputs by amount and, within an amount, by index. Returns false when f asks to stop
// and true at the end of the table.
bool BlockchainLMDB::for_all_outputs(
    std::function<bool(uint64_t amount, const crypto::hash& tx_hash, uint64_t height, size_t tx_idx)> f) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  MDB_val k, v;
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR("Failed to enumerate outputs"));
    uint64_t amount;
    std::memcpy(&amount, k.mv_data, sizeof(amount));
    if (v.mv_size != (amount == 0 ? sizeof(rct_output_record) : sizeof(plain_output_record)))
      throw0(DB_ERROR("Unexpected size of a stored output record: " + std::to_string(v.mv_size) + " bytes"));
    plain_output_record r;
    // Reads the part common to both layouts; for a RingCT record the commitment behind it is left
    // out. The size test above ensures that there are enough bytes to copy.
    std::memcpy(&r, v.mv_data, sizeof(r));
    // One more lookup for each output, through the cursor of output_txs, so the place of this walk
    // in output_amounts is kept.
    const tx_out_index toi = get_output_tx_and_index_from_global(r.output_id);
    if (!f(amount, toi.first, r.height, toi.second)) return false;
  }
}

bool BlockchainLMDB::for_all_outputs(uint64_t amount, const std::function<bool(uint64_t height)>& f) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  MDB_val k = val_of(amount), v;
  // MDB_SET lands on the amount's first output and MDB_NEXT_DUP stays within that amount, so the
  // walk ends there instead of running on into the next one. An amount without outputs ends at
  // once with true, and f is not called.
  for (MDB_cursor_op op = MDB_SET;; op = MDB_NEXT_DUP) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR("Failed to enumerate outputs"));
    uint64_t key_amount;
    std::memcpy(&key_amount, k.mv_data, sizeof(key_amount));
    if (key_amount != amount) {
      MCERROR(LOG_CAT, "Amount is not the expected amount");
      return false;
    }
    if (v.mv_size != (amount == 0 ? sizeof(rct_output_record) : sizeof(plain_output_record)))
      throw0(DB_ERROR("Unexpected size of a stored output record: " + std::to_string(v.mv_size) + " bytes"));
    uint64_t h;
    // Only the height is picked out, at an offset that both layouts share, which spares this walk
    // the transaction lookup of the other form.
    std::memcpy(&h, static_cast<const char*>(v.mv_data) + offsetof(plain_output_record, height), sizeof(h));
    if (!f(h)) return false;
  }
}

// --- key images --------------------------------------------------------------------

void BlockchainLMDB::add_spent_key(const crypto::key_image& k_image) {
  begin_write(__func__);
  MDB_cursor* c = write_cursor(&mdb_txn_cursors::spent_keys, m_spent_keys);
  MDB_val k = zerokval;
  MDB_val v = val_of(k_image);
  // The put is also the double-spend check: LMDB refuses an image already in the table, so no
  // separate lookup is needed. Callers can tell a repeated image, KEY_IMAGE_EXISTS, from a
  // database failure, DB_ERROR.
  if (int result = mdb_cursor_put(c, &k, &v, MDB_NODUPDATA)) {
    if (result == MDB_KEYEXIST) throw1(KEY_IMAGE_EXISTS("Attempting to add spent key image that's already in the db"));
    throw1(DB_ERROR(lmdb_error("Error adding spent key image to db transaction: ", result)));
  }
}

void BlockchainLMDB::remove_spent_key(const crypto::key_image& k_image) {
  begin_write(__func__);
  MDB_cursor* c = write_cursor(&mdb_txn_cursors::spent_keys, m_spent_keys);
  MDB_val k = zerokval;
  MDB_val v = val_of(k_image);
  const int result = mdb_cursor_get(c, &k, &v, MDB_GET_BOTH);
  // Removing an image that is not stored does nothing and is no error, unlike removing an unknown
  // transaction or output.
  if (result == MDB_NOTFOUND) return;
  if (result) throw1(DB_ERROR(lmdb_error("Error finding spent key to remove", result)));
  if (int r = mdb_cursor_del(c, 0))
    throw1(DB_ERROR(lmdb_error("Error adding removal of key image to db transaction", r)));
}

bool BlockchainLMDB::has_key_image(const crypto::key_image& img) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::spent_keys, &mdb_rtxn_flags::spent_keys, m_spent_keys);
  // Images are sorted duplicates under one shared key, so the lookup asks for key and data
  // together.
  MDB_val k = zerokval;
  MDB_val v = val_of(img);
  const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
  if (result == MDB_NOTFOUND) return false;
  // An unreadable table is not evidence that the image is unspent.
  if (result) throw0(DB_ERROR(lmdb_error("Error looking up a spent key image: ", result)));
  return true;
}

bool BlockchainLMDB::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::spent_keys, &mdb_rtxn_flags::spent_keys, m_spent_keys);
  MDB_val k, v;
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR("Failed to enumerate key images"));
    // The reference passed to f points at the stored record, so f must copy the image if it wants
    // to keep it beyond the call.
    if (!f(record_of<crypto::key_image>(v, "key image"))) return false;
  }
}

}  // namespace cryptonote
