// The drav policy store: one update per block and its undo journal.

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blockchain_db/lmdb/drav_policy.h"

namespace cryptonote {
namespace drav_policy {

namespace {

constexpr const char* UNUSABLE = "Cannot use completed or rejected DRAV policy block";
constexpr const char* NOT_OPEN = "DRAV policy tables are not open";

// An undo value opens with one of these tags: absent is that single byte alone, while present is
// followed by the 82-byte lock record, 83 bytes in all.
constexpr std::uint8_t UNDO_ABSENT = 0x00;
constexpr std::uint8_t UNDO_PRESENT = 0x01;
constexpr std::size_t UNDO_KEY_SIZE = 8 + sizeof(lock_key);

using height_bytes = std::array<std::uint8_t, 8>;

// Big-endian bytes make LMDB's default bytewise key order equal numeric order, which the
// rollback's last-key and range lookups rely on. Height 258 ends in 01 02 and sorts after 255,
// ending in 00 ff; low byte first would reverse them.
height_bytes big_endian(std::uint64_t height) {
  height_bytes out;
  for (int i = 7; i >= 0; --i, height >>= 8) out[i] = static_cast<std::uint8_t>(height & 0xff);
  return out;
}

// The result borrows the container's memory, so the container must outlive the LMDB call and must
// not be resized before it. The cast is there because MDB_val has no const form.
template <typename Bytes>
MDB_val val_of(Bytes& bytes) {
  return MDB_val{bytes.size(), const_cast<std::uint8_t*>(bytes.data())};
}

// True with the value when the key is present; any failure but not-found throws.
bool find(MDB_txn* txn, MDB_dbi table, MDB_val key, MDB_val& value, const char* context) {
  // On success the value points into LMDB's own pages, so it must be decoded or copied before the
  // next write in this transaction.
  const int rc = mdb_get(txn, table, &key, &value);
  if (rc == MDB_NOTFOUND) return false;
  db_check(rc, context);
  return true;
}

// Closes the cursor on every way out of the rollback.
struct cursor_holder {
  MDB_cursor* cursor = nullptr;
  cursor_holder() = default;
  // A copy would close the same cursor twice.
  cursor_holder(const cursor_holder&) = delete;
  cursor_holder& operator=(const cursor_holder&) = delete;
  ~cursor_holder() {
    if (cursor != nullptr) mdb_cursor_close(cursor);
  }
};

}  // namespace

// Nothing is written here: the constructor only proves that this block may extend the stored
// state. The height must be unused, and the starting counters must equal those of the parent's
// snapshot when there is one.
policy_store::update::update(const policy_store& store_, MDB_txn* outer, std::uint64_t height_, crypto::hash block_hash,
                             crypto::hash parent_hash, counters initial)
    : store(store_), height(height_), pending{block_hash, parent_hash, initial} {
  if (!store.open) throw storage_error(NOT_OPEN);
  if (!counters_in_bounds(initial)) throw storage_error("Invalid initial policy counters");
  if (outer == nullptr) throw storage_error("Missing outer chain transaction");
  txn = outer;

  const height_bytes own = big_endian(height);
  MDB_val value;
  if (find(txn, store.states, val_of(own), value, "Read DRAV emission snapshot")) {
    decode_snapshot(value);  // a damaged record reports its own fault first
    throw storage_error("Duplicate policy block height");
  }
  if (height > 0) {
    const height_bytes parent = big_endian(height - 1);
    if (find(txn, store.states, val_of(parent), value, "Read DRAV emission snapshot")) {
      const snapshot stored = decode_snapshot(value);
      if (stored.block_hash != parent_hash || stored.counters != initial)
        throw storage_error("Policy parent state mismatch");
      // A matching parent may carry non-zero staking totals, so the seeding check below must not
      // run for it.
      return;
    }
  }
  // No parent snapshot: the chain below predates the policy, so only mined
  // emission can be carried in.
  if (initial.staking_issued != 0 || initial.staking_reserved != 0 || initial.safety_issued != 0)
    throw storage_error("Cannot seed non-legacy policy counters");
}

// Must run before the caller changes the lock, because it journals whatever the table holds at
// that moment.
void policy_store::update::remember(const lock_key& outpoint) {
  // A committed update has no transaction left to journal into.
  if (txn == nullptr) throw storage_error(UNUSABLE);
  std::array<std::uint8_t, UNDO_KEY_SIZE> undo_key;
  const height_bytes own = big_endian(height);
  // With the height first, a block's entries lie side by side, 48 bytes per key, and the rollback
  // can walk them as one range.
  std::memcpy(undo_key.data(), own.data(), own.size());
  std::memcpy(undo_key.data() + own.size(), outpoint.data(), outpoint.size());

  std::vector<std::uint8_t> before;
  MDB_val value;
  if (find(txn, store.locks, val_of(outpoint), value, "Read DRAV staking lock")) {
    // Decoding and encoding again validates the record, and gives a copy that does not depend on
    // LMDB's pages during the put.
    before = encode(decode_lock(value));
    before.insert(before.begin(), UNDO_PRESENT);
  } else {
    before.push_back(UNDO_ABSENT);
  }

  MDB_val key = val_of(undo_key);
  MDB_val journal = val_of(before);
  const int rc = mdb_put(txn, store.undo, &key, &journal, MDB_NOOVERWRITE);
  // Already journalled in this block: the first state is the one to restore.
  if (rc != MDB_KEYEXIST) db_check(rc, "Journal DRAV lock");
}

void policy_store::update::check_usable() const {
  if (txn == nullptr || rejected) throw storage_error(UNUSABLE);
}

// Only the snapshot is written here; the LMDB transaction stays open and is the caller's to
// finish. Clearing the pointer makes later calls to remember, check_usable or commit throw.
void policy_store::update::commit() {
  check_usable();
  if (!store.open) throw storage_error(NOT_OPEN);
  std::vector<std::uint8_t> record = encode(pending);
  const height_bytes own = big_endian(height);
  MDB_val key = val_of(own);
  MDB_val value = val_of(record);
  db_check(mdb_put(txn, store.states, &key, &value, 0), "Write DRAV emission snapshot");
  txn = nullptr;
}

// Both height and hash must match the newest snapshot, so blocks come off strictly from the top. A
// throw partway leaves earlier restores in the transaction, which the caller must then abort.
void policy_store::rollback_in_transaction(MDB_txn* txn, std::uint64_t height, const crypto::hash& block_hash) const {
  if (!open) throw storage_error(NOT_OPEN);
  const height_bytes own = big_endian(height);

  cursor_holder snapshots;
  db_check(mdb_cursor_open(txn, states, &snapshots.cursor), "Open snapshot cursor");
  MDB_val key, value;
  // An empty table gives not-found, which throws here.
  db_check(mdb_cursor_get(snapshots.cursor, &key, &value, MDB_LAST), "Find last snapshot");
  if (key.mv_size != own.size() || std::memcmp(key.mv_data, own.data(), own.size()) != 0 ||
      decode_snapshot(value).block_hash != block_hash)
    throw storage_error("DRAV rollback is not the current policy tip");

  cursor_holder journal;
  db_check(mdb_cursor_open(txn, undo, &journal.cursor), "Open undo cursor");
  // The bare height sorts before every longer key that starts with it, so the search lands on the
  // block's first entry, or past it if the block journalled nothing.
  key = val_of(own);
  int rc = mdb_cursor_get(journal.cursor, &key, &value, MDB_SET_RANGE);
  while (rc == 0) {
    if (key.mv_size < own.size() || std::memcmp(key.mv_data, own.data(), own.size()) != 0) break;
    if (key.mv_size != UNDO_KEY_SIZE || value.mv_size == 0) throw storage_error("Invalid DRAV undo entry");
    // Copied out: the writes below may move the pages the cursor points into.
    lock_key outpoint;
    std::memcpy(outpoint.data(), static_cast<const std::uint8_t*>(key.mv_data) + own.size(), outpoint.size());
    MDB_val lock = val_of(outpoint);
    const auto* entry = static_cast<const std::uint8_t*>(value.mv_data);
    if (value.mv_size == 1 && entry[0] == UNDO_ABSENT) {
      const int del = mdb_del(txn, locks, &lock, nullptr);
      // The lock may never have been written after it was journalled, so not-found is accepted.
      if (del != MDB_NOTFOUND) db_check(del, "Undo new DRAV lock");
    } else {
      if (value.mv_size != 1 + lock_record_size || entry[0] != UNDO_PRESENT)
        throw storage_error("Invalid DRAV undo value");
      std::array<std::uint8_t, lock_record_size> record;
      std::memcpy(record.data(), entry + 1, record.size());
      MDB_val restored = val_of(record);
      // Called only for its checks, so a damaged record throws before it reaches the lock table.
      decode_lock(restored);
      db_check(mdb_put(txn, locks, &lock, &restored, 0), "Restore DRAV lock");
    }
    db_check(mdb_cursor_del(journal.cursor, 0), "Remove DRAV undo entry");
    // After a cursor delete, LMDB's next step returns the entry that moved into the gap, so none
    // is skipped.
    rc = mdb_cursor_get(journal.cursor, &key, &value, MDB_NEXT);
  }
  if (rc != 0 && rc != MDB_NOTFOUND) db_check(rc, "Read DRAV undo entries");

  MDB_val snapshot_key = val_of(own);
  rc = mdb_del(txn, states, &snapshot_key, nullptr);
  if (rc != MDB_NOTFOUND) db_check(rc, "Remove DRAV emission snapshot");
}

}  // namespace drav_policy
}  // namespace cryptonote
