// Records beside the main chain: hard-fork versions, the emission counters of
// a stored block, pool transactions and alternative blocks.

#include <boost/endian/conversion.hpp>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_basic/cryptonote_format_utils.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

// Reads and writes the records kept beside the main chain. Writers use begin_write with a write
// cursor, or run a lambda in with_write_txn; readers open a read_scope, which must stay open while
// pointers into stored data are in use. A pool transaction is split over a metadata and a blob
// table under the same hash, and the two must change together. An alternative block is a fixed
// header followed by either a bare block blob or a tagged payload of length-prefixed fields. Once
// the hard-fork records are dropped, their methods raise until the store is reopened.
constexpr char DRAV_ALT_MAGIC[8] = {0, 'D', 'R', 'A', 'V', 'A', 'L', 'T'};
constexpr unsigned char DRAV_ALT_VERSION = 1;
// The header is the raw bytes of alt_block_data_t, so changing that struct's layout changes the
// format of stored records.
constexpr size_t ALT_HEADER = sizeof(alt_block_data_t);

// Wraps the caller's hash without copying it, so the hash must outlive the MDB_val. The const_cast
// is needed because MDB_val has only a non-const pointer.
MDB_val hash_val(const crypto::hash& h) { return MDB_val{sizeof(h), const_cast<crypto::hash*>(&h)}; }

const txpool_tx_meta_t& meta_of(const MDB_val& v) { return record_of<txpool_tx_meta_t>(v, "txpool meta"); }

// The size test comes first, as nine bytes are read: eight of marker and one of version. A shorter
// payload, or one with another version byte, is taken for a plain block blob.
bool drav_form(tesso::span<const uint8_t> payload) {
  return payload.size() > 8 && std::memcmp(payload.data(), DRAV_ALT_MAGIC, 8) == 0 && payload[8] == DRAV_ALT_VERSION;
}

// Writes seven bits per byte, lowest first, with the high bit set on each byte but the last. 300
// becomes AC 02: its low seven bits are 44, plus the high bit, and 300 >> 7 is 2. Zero still
// writes one byte.
void append_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

}  // namespace

// One field of a drav alternative block payload from the front of `view`,
// which moves past it.
tesso::span<const uint8_t> read_drav_test_alt_field(tesso::span<const uint8_t>& view) {
  const auto bad = [] { return DB_ERROR("Invalid offline DRAV alternative block payload"); };
  if (view.empty()) throw bad();
  uint64_t length = 0;
  size_t used = 0;
  // The reverse of append_varint: AC 02 gives 44 + (2 << 7) = 300.
  for (unsigned shift = 0;; shift += 7) {
    if (used == view.size()) throw bad();  // cut off while the high bit was set
    const uint8_t byte = view[used++];
    // A zero byte after the first adds nothing, so 85 00 would be a second spelling of 5. Refusing
    // it leaves one encoding for each length.
    if (byte == 0 && used > 1) throw bad();
    // The tenth byte sits at shift 63, where only one bit still fits into 64; a larger value would
    // lose bits.
    if (shift == 63 && byte > 1) throw bad();
    length |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
    if (shift == 63) throw bad();
  }
  // The length is compared with the bytes left by subtracting, so a huge value cannot overflow a
  // sum. An empty field is refused as well.
  if (length == 0 || length > view.size() - used) throw bad();
  // The field points into the caller's buffer and copies nothing. The view moves only after the
  // checks have passed, so a throw leaves it as it was. Given 03 with three bytes and then 01 with
  // one byte, the first call returns the three bytes and leaves the last two for the next.
  const tesso::span<const uint8_t> field(view.data() + used, static_cast<size_t>(length));
  view = tesso::span<const uint8_t>(view.data() + used + length, view.size() - used - length);
  return field;
}

// --- emission counters of a stored block ---------------------------------------------------

drav_policy::counters BlockchainLMDB::get_block_drav_policy_counters(const uint64_t& height) const {
  check_open();
  // One snapshot for the block and its records.
  read_scope rs(*this);
  // The sources are tried in turn: low heights under m_native_features, then a saved snapshot,
  // then a figure worked out from the generated coins.
  try {
    // With the flag set, 9999 is the last height answered here and 10000 the first to go on to the
    // snapshot.
    if (m_native_features && height <= 9999)
      return zeld_block_counters(height, get_block_already_generated_coins(height));
    const crypto::hash hash = get_block_hash_from_height(height);
    if (m_drav_policy.open) {
      // The height goes into the key in big-endian byte order: 258 ends in the bytes 01 02. A key
      // left in little-endian order would miss the record.
      const uint64_t be = boost::endian::native_to_big(height);
      MDB_val k{sizeof(be), const_cast<uint64_t*>(&be)}, v;
      const int result = mdb_get(rs.m_txn, m_drav_policy.states, &k, &v);
      // A missing record is not an error yet, as blocks up to version 16 can still be worked out
      // below.
      if (result != MDB_NOTFOUND) {
        drav_policy::db_check(result, "Read DRAV emission snapshot");
        const drav_policy::snapshot s = drav_policy::decode_snapshot(v);
        // A snapshot counts only if it was made for the block now at this height; one left by a
        // replaced block carries another hash and is passed over.
        if (s.block_hash == hash) return s.counters;
      }
    }
    // Above version 16 there is no fallback, so a missing or mismatched snapshot has to raise.
    if (get_block_from_height(height).major_version > 16)
      throw drav_policy::storage_error("Missing or stale post-fork DRAV policy snapshot");
    // The subtraction is unsigned: a total smaller than PREMINE wraps round to a very large number
    // before it meets the upper bound on the next line.
    const uint64_t mined = get_block_already_generated_coins(height) - PREMINE;
    if (mined > drav_policy::max_original_mined) throw drav_policy::storage_error("Invalid legacy emission total");
    drav_policy::counters c;
    c.original_mined = mined;
    return c;
  } catch (const drav_policy::storage_error& e) {
    // Callers see DB_ERROR in place of the policy code's own storage_error; other exceptions pass
    // through unchanged.
    throw DB_ERROR(e.what());
  }
}

// Returns false both when the policy tables are not open and when the key has no lock. The lock
// argument is written only when the result is true.
bool BlockchainLMDB::get_drav_stake_lock(const std::array<uint8_t, 40>& key, drav_policy::stored_lock& lock) const {
  check_open();
  read_scope rs(*this);
  if (!m_drav_policy.open) return false;
  MDB_val k{key.size(), const_cast<uint8_t*>(key.data())}, v;
  const int result = mdb_get(rs.m_txn, m_drav_policy.locks, &k, &v);
  if (result == MDB_NOTFOUND) return false;
  drav_policy::db_check(result, "Read DRAV staking lock");
  lock = drav_policy::decode_lock(v);
  return true;
}

// --- hard-fork versions ------------------------------------------------------------------

void BlockchainLMDB::set_hard_fork_version(uint64_t height, uint8_t version) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  // Dropping the records closed the table's handle, so m_hf_versions must not be used after that.
  if (m_hf_dropped) throw0(DB_ERROR("Hard fork records were dropped; reopen the store to write them"));
  with_write_txn(__func__, true, [&](MDB_txn* txn) {
    MDB_val k = val_of(height), v = val_of(version);
    // MDB_APPEND saves the search but takes only a key above the stored ones; otherwise LMDB
    // answers MDB_KEYEXIST and the plain put inserts or replaces. With heights 0 to 9 stored, 10
    // is appended, while a new version for 5 needs the second put.
    int result = mdb_put(txn, m_hf_versions, &k, &v, MDB_APPEND);
    if (result == MDB_KEYEXIST) result = mdb_put(txn, m_hf_versions, &k, &v, 0);
    if (result) throw1(DB_ERROR(lmdb_error("Error adding hard fork version to db transaction: ", result)));
  });
}

uint8_t BlockchainLMDB::get_hard_fork_version(uint64_t height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  if (m_hf_dropped) throw0(DB_ERROR("Hard fork records were dropped; reopen the store to read them"));
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::hf_versions, &mdb_rtxn_flags::hf_versions, m_hf_versions);
  MDB_val k = val_of(height), v;
  const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
  // The size is checked before the one-byte read at the end. A height with no record raises below
  // instead of giving a default version.
  if (result == 0 && v.mv_size != 1) throw0(DB_ERROR("Unexpected size of a stored hard fork version"));
  if (result)
    throw0(DB_ERROR(lmdb_error(
        "Error attempting to retrieve a hard fork version at height " + std::to_string(height) + " from the db: ",
        result)));
  return *static_cast<const uint8_t*>(v.mv_data);
}

void BlockchainLMDB::drop_hard_fork_info() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  // A second drop would go through a handle that is already closed.
  if (m_hf_dropped) return;
  with_write_txn(__func__, false, [&](MDB_txn* txn) {
    // Open already dropped the old table and closed its handle: drop it only if
    // it has reappeared, through a handle of its own.
    MDB_dbi starting_heights;
    int result = mdb_dbi_open(txn, "hf_starting_heights", 0, &starting_heights);
    // The last argument 1 deletes the table and closes its handle, where 0 would only empty it. A
    // table that does not exist gives MDB_NOTFOUND, which is let through below.
    if (result == 0) result = mdb_drop(txn, starting_heights, 1);
    if (result && result != MDB_NOTFOUND)
      throw1(DB_ERROR(lmdb_error("Error dropping hard fork starting heights db: ", result)));
    if ((result = mdb_drop(txn, m_hf_versions, 1)))
      throw1(DB_ERROR(lmdb_error("Error dropping hard fork versions db: ", result)));
  });
  // The handles are gone whether or not a batch keeps the drop.
  m_hf_dropped = true;
  // The cached write cursor belongs to the closed handle; clearing it keeps a later write from
  // picking it up.
  m_write_cursors.hf_versions = nullptr;
}

// --- pool transactions ----------------------------------------------------------------

void BlockchainLMDB::add_txpool_tx(const crypto::hash& txid, const blobdata_ref& blob,
                                   const txpool_tx_meta_t& details) {
  begin_write(__func__);
  MDB_cursor* c_meta = write_cursor(&mdb_txn_cursors::txpool_meta, m_txpool_meta);
  MDB_cursor* c_blob = write_cursor(&mdb_txn_cursors::txpool_blob, m_txpool_blob);
  MDB_val k = hash_val(txid), v = val_of(details);
  // MDB_NOOVERWRITE makes a second add of the same txid raise instead of replacing the entry.
  if (int result = mdb_cursor_put(c_meta, &k, &v, MDB_NOOVERWRITE)) {
    if (result == MDB_KEYEXIST) throw1(DB_ERROR("Attempting to add txpool tx metadata that's already in the db"));
    throw1(DB_ERROR(lmdb_error("Error adding txpool tx metadata to db transaction: ", result)));
  }
  MDB_val b{blob.size(), const_cast<char*>(blob.data())};
  // The metadata is already in the transaction by now, so a failure here must end with that
  // transaction aborted. Otherwise for_all_txpool_txes would find metadata without its blob and
  // raise.
  if (int result = mdb_cursor_put(c_blob, &k, &b, MDB_NOOVERWRITE)) {
    if (result == MDB_KEYEXIST) throw1(DB_ERROR("Attempting to add txpool tx blob that's already in the db"));
    throw1(DB_ERROR(lmdb_error("Error adding txpool tx blob to db transaction: ", result)));
  }
}

// Replaces the metadata by deleting the old record and inserting the new one; the blob record is
// not changed. An unknown txid raises, so this cannot add an entry.
void BlockchainLMDB::update_txpool_tx(const crypto::hash& txid, const txpool_tx_meta_t& details) {
  begin_write(__func__);
  MDB_cursor* c_meta = write_cursor(&mdb_txn_cursors::txpool_meta, m_txpool_meta);
  write_cursor(&mdb_txn_cursors::txpool_blob, m_txpool_blob);
  MDB_val k = hash_val(txid), v;
  if (int result = mdb_cursor_get(c_meta, &k, &v, MDB_SET))
    throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta to update: ", result)));
  if (int result = mdb_cursor_del(c_meta, 0))
    throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx metadata to db transaction: ", result)));
  // After the lookup v pointed at the stored record, which is now deleted, so key and value are
  // set again from the caller's data.
  k = hash_val(txid);
  v = val_of(details);
  if (int result = mdb_cursor_put(c_meta, &k, &v, MDB_NOOVERWRITE)) {
    if (result == MDB_KEYEXIST) throw1(DB_ERROR("Attempting to add txpool tx metadata that's already in the db"));
    throw1(DB_ERROR(lmdb_error("Error adding txpool tx metadata to db transaction: ", result)));
  }
}

// Metadata and blob are looked up and deleted independently. An entry with only one of them is
// still cleared, and an unknown txid changes nothing and raises nothing.
void BlockchainLMDB::remove_txpool_tx(const crypto::hash& txid) {
  begin_write(__func__);
  MDB_cursor* c_meta = write_cursor(&mdb_txn_cursors::txpool_meta, m_txpool_meta);
  MDB_cursor* c_blob = write_cursor(&mdb_txn_cursors::txpool_blob, m_txpool_blob);
  MDB_val k = hash_val(txid);
  // No value is asked for; the lookup only places the cursor for the delete.
  int result = mdb_cursor_get(c_meta, &k, nullptr, MDB_SET);
  if (result == 0) {
    if (int r = mdb_cursor_del(c_meta, 0))
      throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx metadata to db transaction: ", r)));
  } else if (result != MDB_NOTFOUND) {
    throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta to remove: ", result)));
  }
  k = hash_val(txid);
  result = mdb_cursor_get(c_blob, &k, nullptr, MDB_SET);
  if (result == 0) {
    if (int r = mdb_cursor_del(c_blob, 0))
      throw1(DB_ERROR(lmdb_error("Error adding removal of txpool tx blob to db transaction: ", r)));
  } else if (result != MDB_NOTFOUND) {
    throw1(DB_ERROR(lmdb_error("Error finding txpool tx blob to remove: ", result)));
  }
}

// Returns a pointer into LMDB's memory, or null when the txid is unknown. The caller does not own
// it and must finish with it while rs is open, which is why rs is passed in and not opened here.
const txpool_tx_meta_t* BlockchainLMDB::find_pool_meta(const read_scope& rs, const crypto::hash& txid) const {
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::txpool_meta, &mdb_rtxn_flags::txpool_meta, m_txpool_meta);
  MDB_val k = hash_val(txid), v;
  const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
  if (result == MDB_NOTFOUND) return nullptr;
  if (result) throw1(DB_ERROR(lmdb_error("Error finding txpool tx meta: ", result)));
  return &meta_of(v);
}

bool BlockchainLMDB::get_txpool_tx_meta(const crypto::hash& txid, txpool_tx_meta_t& meta) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  const txpool_tx_meta_t* stored = find_pool_meta(rs, txid);
  // The record is copied out while rs still holds the transaction; for an unknown txid meta keeps
  // its old content.
  if (stored) meta = *stored;
  return stored != nullptr;
}

bool BlockchainLMDB::txpool_has_tx(const crypto::hash& txid, relay_category tx_category) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  const txpool_tx_meta_t* stored = find_pool_meta(rs, txid);
  if (!stored) return false;
  return tx_category == relay_category::all || matches_category(stored->get_relay_method(), tx_category);
}

uint64_t BlockchainLMDB::get_txpool_tx_count(relay_category tx_category) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // Without a filter the table's entry count is enough. A narrower category depends on each
  // entry's relay method, so the metadata is walked, with blobs left out to save a lookup per
  // entry.
  if (tx_category == relay_category::all) return entry_count(m_txpool_meta, "Failed to query m_txpool_meta: ");
  uint64_t count = 0;
  for_all_txpool_txes([&](const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*) { return ++count, true; },
                      false, tx_category);
  return count;
}

// Gives false for an unknown txid and for one outside the category, without telling them apart.
// The output blob changes only on success.
bool BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, blobdata& bd, relay_category tx_category) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_blob = read_cursor(rs, &mdb_txn_cursors::txpool_blob, &mdb_rtxn_flags::txpool_blob, m_txpool_blob);
  // The relay method is kept in the metadata, so the category is settled there before the blob is
  // read.
  if (tx_category != relay_category::all) {
    const txpool_tx_meta_t* stored = find_pool_meta(rs, txid);
    if (!stored || !matches_category(stored->get_relay_method(), tx_category)) return false;
  }
  MDB_val k = hash_val(txid), v;
  const int result = mdb_cursor_get(c_blob, &k, &v, MDB_SET);
  if (result == MDB_NOTFOUND) return false;
  if (result) throw1(DB_ERROR(lmdb_error("Error finding txpool tx blob: ", result)));
  bd.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  return true;
}

blobdata BlockchainLMDB::get_txpool_tx_blob(const crypto::hash& txid, relay_category tx_category) const {
  blobdata bd;
  // An entry outside the category raises here just like an unknown txid.
  if (!get_txpool_tx_blob(txid, bd, tx_category)) throw1(DB_ERROR("Tx not found in txpool: "));
  return bd;
}

bool BlockchainLMDB::for_all_txpool_txes(
    std::function<bool(const crypto::hash&, const txpool_tx_meta_t&, const blobdata_ref*)> f, bool include_blob,
    relay_category category) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_meta = read_cursor(rs, &mdb_txn_cursors::txpool_meta, &mdb_rtxn_flags::txpool_meta, m_txpool_meta);
  MDB_cursor* c_blob = read_cursor(rs, &mdb_txn_cursors::txpool_blob, &mdb_rtxn_flags::txpool_blob, m_txpool_blob);
  MDB_val k, v;
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    const int result = mdb_cursor_get(c_meta, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool tx metadata: ", result)));
    const crypto::hash txid = record_of<crypto::hash>(k, "txpool key");
    const txpool_tx_meta_t& meta = meta_of(v);
    // The filter comes before the blob lookup, so entries of other categories cost no second read.
    if (!matches_category(meta.get_relay_method(), category)) continue;
    blobdata_ref blob;
    if (include_blob) {
      MDB_val bk = hash_val(txid), bv;
      const int r = mdb_cursor_get(c_blob, &bk, &bv, MDB_SET);
      // Metadata and blob are added as a pair, so a missing half raises here instead of being
      // skipped.
      if (r == MDB_NOTFOUND) throw0(DB_ERROR("Failed to find txpool tx blob to match metadata"));
      if (r) throw0(DB_ERROR(lmdb_error("Failed to enumerate txpool tx blob: ", r)));
      blob = blobdata_ref(static_cast<const char*>(bv.mv_data), bv.mv_size);
    }
    // The blob pointer is never null: without include_blob it refers to an empty blobdata_ref, so
    // a callback cannot tell from the pointer whether a blob was read. Both meta and blob refer to
    // stored data and must be copied if kept beyond the walk. A false from the callback ends the
    // walk and becomes the result.
    if (!f(txid, meta, &blob)) return false;
  }
}

// --- alternative blocks ----------------------------------------------------------------

void BlockchainLMDB::add_alt_block(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref& blob) {
  begin_write(__func__);
  MDB_cursor* cur = write_cursor(&mdb_txn_cursors::alt_blocks, m_alt_blocks);
  // Header and blob go into one value, so a block is stored or refused as a whole. The blob's
  // length is not written: it is what remains after ALT_HEADER bytes.
  std::string record(ALT_HEADER + blob.size(), '\0');
  std::memcpy(&record[0], &data, ALT_HEADER);
  // An empty blob may come with a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (blob.size()) std::memcpy(&record[ALT_HEADER], blob.data(), blob.size());
  MDB_val k = hash_val(blkid), v{record.size(), &record[0]};
  if (int result = mdb_cursor_put(cur, &k, &v, MDB_NOOVERWRITE)) {
    if (result == MDB_KEYEXIST) throw1(DB_ERROR("Attempting to add alternate block that's already in the db"));
    throw1(DB_ERROR(lmdb_error("Error adding alternate block to db transaction: ", result)));
  }
}

// Packs the block and its transactions into one payload and stores it through add_alt_block.
// Marker and version take 9 bytes, then the block and each transaction follow behind their own
// length. A 300-byte block with one 5-byte transaction makes 9 + 2 + 300 + 1 + 5 = 317 bytes.
void BlockchainLMDB::add_drav_test_alt_block(const crypto::hash& blkid, const alt_block_data_t& data,
                                             const blobdata_ref& blob, const std::vector<blobdata>& tx_blobs) {
  std::string payload(DRAV_ALT_MAGIC, sizeof(DRAV_ALT_MAGIC));
  payload.push_back(static_cast<char>(DRAV_ALT_VERSION));
  append_varint(payload, blob.size());
  payload.append(blob.data(), blob.size());
  for (const blobdata& tx : tx_blobs) {
    append_varint(payload, tx.size());
    payload += tx;
  }
  add_alt_block(blkid, data, blobdata_ref(payload.data(), payload.size()));
}

// Each output may be null and is then skipped. False means that there is no such block or, when
// transactions are asked for, that the record is in the plain form; in the second case data and
// blob have already been filled.
bool BlockchainLMDB::get_alt_block_record(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob,
                                          std::vector<blobdata>* tx_blobs) {
  MCTRACE(LOG_CAT, "BlockchainLMDB:: " << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::alt_blocks, &mdb_rtxn_flags::alt_blocks, m_alt_blocks);
  MDB_val k = hash_val(blkid), v;
  const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
  if (result == MDB_NOTFOUND) return false;
  if (result)
    throw0(
        DB_ERROR(lmdb_error("Error attempting to retrieve alternate block " + hex(blkid) + " from the db: ", result)));
  // A record shorter than the header would make the copy below read past its end and the payload
  // size wrap round.
  if (v.mv_size < ALT_HEADER) throw0(DB_ERROR("Record size is less than expected"));
  if (data) std::memcpy(data, v.mv_data, ALT_HEADER);
  // When only the header is wanted, the payload is neither examined nor parsed.
  if (!blob && !tx_blobs) return true;
  tesso::span<const uint8_t> payload(static_cast<const uint8_t*>(v.mv_data) + ALT_HEADER, v.mv_size - ALT_HEADER);
  const bool drav = drav_form(payload);
  tesso::span<const uint8_t> block_blob = payload;
  if (drav) {
    payload = tesso::span<const uint8_t>(payload.data() + 9, payload.size() - 9);
    // This takes the block and moves payload on to the first transaction, so the loop below meets
    // transactions only.
    block_blob = read_drav_test_alt_field(payload);
  }
  if (blob) blob->assign(reinterpret_cast<const char*>(block_blob.data()), block_blob.size());
  if (!tx_blobs) return true;
  if (!drav) return false;
  // No transaction count is stored; fields are read until the payload is used up. They are added
  // behind whatever tx_blobs already holds, which is why get_drav_test_alt_transactions clears it
  // first.
  while (!payload.empty()) {
    const tesso::span<const uint8_t> field = read_drav_test_alt_field(payload);
    tx_blobs->emplace_back(reinterpret_cast<const char*>(field.data()), field.size());
  }
  return true;
}

bool BlockchainLMDB::get_alt_block(const crypto::hash& blkid, alt_block_data_t* data, blobdata* blob) {
  return get_alt_block_record(blkid, data, blob, nullptr);
}

bool BlockchainLMDB::get_drav_test_alt_transactions(const crypto::hash& blkid, std::vector<blobdata>& tx_blobs) {
  tx_blobs.clear();
  return get_alt_block_record(blkid, nullptr, nullptr, &tx_blobs);
}

// An unknown block raises here, whereas remove_txpool_tx accepts an unknown txid.
void BlockchainLMDB::remove_alt_block(const crypto::hash& blkid) {
  begin_write(__func__);
  MDB_cursor* cur = write_cursor(&mdb_txn_cursors::alt_blocks, m_alt_blocks);
  MDB_val k = hash_val(blkid), v;
  if (int result = mdb_cursor_get(cur, &k, &v, MDB_SET))
    throw0(DB_ERROR(lmdb_error("Error locating alternate block " + hex(blkid) + " in the db: ", result)));
  if (int result = mdb_cursor_del(cur, 0))
    throw0(DB_ERROR(lmdb_error("Error deleting alternate block " + hex(blkid) + " from the db: ", result)));
}

uint64_t BlockchainLMDB::get_alt_block_count() {
  MCTRACE(LOG_CAT, "BlockchainLMDB:: " << __func__);
  read_scope rs(*this);
  read_cursor(rs, &mdb_txn_cursors::alt_blocks, &mdb_rtxn_flags::alt_blocks, m_alt_blocks);
  MDB_stat db_stats;
  const int result = mdb_stat(rs.m_txn, m_alt_blocks, &db_stats);
  if (result == MDB_NOTFOUND) return 0;
  if (result) throw0(DB_ERROR(lmdb_error("Failed to query m_alt_blocks: ", result)));
  // One record is stored per alternative block, so the entry count is the number of blocks.
  return db_stats.ms_entries;
}

void BlockchainLMDB::drop_alt_blocks() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  with_write_txn(__func__, false, [&](MDB_txn* txn) {
    // The argument 0 empties the table and keeps its handle, so alternative blocks can be added
    // again without reopening the store.
    if (int result = mdb_drop(txn, m_alt_blocks, 0))
      throw1(DB_ERROR(lmdb_error("Error dropping alternative blocks: ", result)));
  });
}

bool BlockchainLMDB::for_all_alt_blocks(
    std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
    bool include_blob) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::alt_blocks, &mdb_rtxn_flags::alt_blocks, m_alt_blocks);
  MDB_val k, v;
  for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate alt blocks: ", result)));
    if (k.mv_size != sizeof(crypto::hash) || v.mv_size < ALT_HEADER)
      throw0(DB_ERROR("Invalid alt_blocks key or record size"));
    crypto::hash blkid;
    std::memcpy(&blkid, k.mv_data, sizeof(blkid));
    alt_block_data_t data;
    // The header is copied because the bytes in LMDB's memory need not be aligned for the struct.
    std::memcpy(&data, v.mv_data, ALT_HEADER);
    blobdata_ref blob;
    if (include_blob) {
      tesso::span<const uint8_t> payload(static_cast<const uint8_t*>(v.mv_data) + ALT_HEADER, v.mv_size - ALT_HEADER);
      if (drav_form(payload)) {
        payload = tesso::span<const uint8_t>(payload.data() + 9, payload.size() - 9);
        // The call first moves payload past the block, then the assignment sets it to the block
        // itself. The transactions stored behind it are not handed to the callback.
        payload = read_drav_test_alt_field(payload);
      }
      blob = blobdata_ref(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    // As in for_all_txpool_txes, the blob pointer is set even when no blob was asked for, and then
    // refers to an empty one. The blob is valid only while the read scope is open, while blkid and
    // data are local copies that end with each turn.
    if (!f(blkid, data, &blob)) return false;
  }
}

}  // namespace cryptonote
