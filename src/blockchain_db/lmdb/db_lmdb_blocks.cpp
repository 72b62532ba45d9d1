// Block records: the block blobs, their info records and the hash index, the
// emission snapshot written beside each ordinary block, and the block write path.

#include <boost/endian/conversion.hpp>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_basic/cryptonote_format_utils.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

constexpr uint64_t FIRST_REWARD = 20000000000ull;
// The reward halves after this many blocks. Heights start at 0 and the premine takes height 0, so
// heights 1 to 2125000 form the first era.
constexpr uint64_t ERA_BLOCKS = 2125000;
// This is 35 eras of 2125000 blocks. In the 35th era the reward is 20000000000 >> 34, which is 1,
// so a further halving would give 0.
constexpr uint64_t LAST_HALVING_HEIGHT = 74375000;
constexpr uint64_t TAIL_REWARD = 750000000;
// The highest height whose tail sum fits in 64 bits: (24670033765 - 74375001) * 750000000 is
// 18446744073000000000, and one more tail reward would pass 2^64.
constexpr uint64_t LAST_COUNTED_HEIGHT = 24670033765ull;
constexpr const char* MAX_BLOCK_SIZE_KEY = "max_block_size";

// Policy table keys are big-endian so that bytewise order is height order.
struct height_key {
  // On a little-endian host the raw bytes of 256 would sort before those of 1. Swapped to
  // big-endian, 1 comes first.
  explicit height_key(uint64_t height) : be(boost::endian::native_to_big(height)) {}
  uint64_t be;
  // The returned value points into this object, so the height_key must be a named local that
  // outlives the LMDB call using it.
  MDB_val val() { return MDB_val{sizeof(be), &be}; }
};

}  // namespace

drav_policy::counters legacy_counters(uint64_t generated_coins) {
  // The subtraction is unsigned: a total below PREMINE wraps towards the top of the 64-bit range
  // instead of going negative, so the one comparison with the cap has to cover both ends.
  const uint64_t mined = generated_coins - PREMINE;
  if (mined > drav_policy::max_original_mined) throw drav_policy::storage_error("Invalid legacy emission total");
  drav_policy::counters c;
  c.original_mined = mined;
  return c;
}

// Derives the counters from the height n alone and uses the stored total g as a check. A total
// below the schedule is refused; one above it is accepted, and the surplus does not appear in the
// counters.
drav_policy::counters zeld_block_counters(uint64_t n, uint64_t g) {
  const auto fail = [n]() -> drav_policy::storage_error {
    return drav_policy::storage_error("Invalid ZELD emission total at height " + std::to_string(n));
  };
  drav_policy::counters c;
  // Height 0 carries the premine and nothing else, so its total must match exactly and both
  // counters keep their defaults.
  if (n == 0) {
    if (g != PREMINE) throw fail();
    return c;
  }
  // Both bounds guard the arithmetic below: the height limit keeps the tail product within 64
  // bits, and the premine test keeps the subtraction from wrapping.
  if (n > LAST_COUNTED_HEIGHT || g < PREMINE) throw fail();
  const uint64_t mined = g - PREMINE;
  if (n <= LAST_HALVING_HEIGHT) {
    // Walks the eras from the first, at most 35 rounds. For n = 2125001 it adds 2125000 *
    // 20000000000, halves the reward, then adds 1 * 10000000000, giving 42500010000000000.
    uint64_t remaining = n, reward = FIRST_REWARD;
    for (;;) {
      const uint64_t k = std::min(remaining, ERA_BLOCKS);
      c.original_mined += k * reward;
      remaining -= k;
      // Leaving before the shift keeps the last block of an era at that era's reward: n = 2125000
      // ends here with a single round.
      if (remaining == 0) break;
      reward >>= 1;
    }
    if (mined < c.original_mined) throw fail();
    return c;
  }
  c.original_mined = drav_policy::max_original_mined;
  // The first height past the halvings, 74375001, counts no tail reward; 74375002 counts one,
  // 750000000.
  c.safety_issued = (n - (LAST_HALVING_HEIGHT + 1)) * TAIL_REWARD;
  // The first comparison must come first: it makes sure that the subtraction in the second cannot
  // wrap.
  if (mined < c.original_mined || mined - c.original_mined < c.safety_issued) throw fail();
  return c;
}

// Common opening of the writers that run inside a transaction the caller already holds. It starts
// none itself, and through check_write_owner it also drops the tip memo.
void BlockchainLMDB::begin_write(const char* operation) const {
  if (trace_writes()) MCTRACE(LOG_CAT, "BlockchainLMDB::" << operation);
  check_open();
  check_write_owner(operation);
}

// Returns false and leaves out untouched when the key is absent, so a caller can supply its own
// default. A stored value of another size is an error and is not cut or padded.
bool BlockchainLMDB::read_property(const char* key, void* out, size_t size, const char* read_error,
                                   const char* size_error) const {
  read_scope rs(*this);
  // One exact-key read: no cursor to open or renew.
  MDB_val k{std::strlen(key) + 1, const_cast<char*>(key)}, v;
  const int result = mdb_get(rs.m_txn, m_properties, &k, &v);
  if (result == MDB_NOTFOUND) return false;
  if (result) throw0(DB_ERROR(lmdb_error(read_error, result)));
  if (v.mv_size != size) throw0(DB_ERROR(size_error));
  // The value lies in LMDB's memory map and is good only while the transaction lasts, so it is
  // copied out before the read scope ends.
  std::memcpy(out, v.mv_data, size);
  return true;
}

void BlockchainLMDB::check_write_owner(const char* operation) const {
  if (!writes_here() || m_write_txn == nullptr || m_write_txn->m_txn == nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to write to the db without holding its write transaction in ") +
                              operation));
  // A write outside add_block may change what the tip memo holds.
  forget_tip();
}

// --- write path ----------------------------------------------------------------------

uint64_t BlockchainLMDB::add_block(const std::pair<block, blobdata>& blk, size_t block_weight,
                                   uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                   const uint64_t& coins_generated,
                                   const std::vector<std::pair<transaction, blobdata>>& txs) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  // Taken before the owner check, which forgets it for any other writer.
  const chain_tip_memo tip = m_tip_memo;
  // The caller brings the write transaction (a batch or a per-block one).
  check_write_owner(__func__);
  // The log is asked once: the readers below write their call-log lines only when it shows them.
  const bool trace = el::Loggers::allowed(el::Level::Trace, LOG_CAT);
  const auto call_line = [trace](const char* reader) {
    if (trace) MCTRACE(LOG_CAT, "BlockchainLMDB::" << reader);
  };
  // The tip memo, when it holds, stands for the reads of what the block before left.
  const write_stamp stamp = write_stamp_now();
  // The memo counts only if its stamp still matches the present write state; otherwise each
  // starting value below is read from the tables.
  const bool tip_holds = tip.stamp.holds(stamp);
  // The memo stays invalid through all the writes and is rebuilt only after the base call returns,
  // so an exception midway cannot leave the next block with counts from a half-stored one.
  m_tip_memo.stamp.valid = false;
  call_line("height");
  const uint64_t h = tip_holds ? tip.height : untraced_height();
  // The map cannot grow under the caller's open transaction; a batch grows it
  // when it starts.
  if (h % 1024 == 0 && !m_batch_in_progress && need_resize())
    MCWARNING(LOG_CAT,
              "LMDB memory map needs to be resized, but a write transaction is open: it grows at the next "
              "batch");
  // Whatever way the block leaves, the next one reads its state afresh.
  struct state_scope {
    block_write_state& state;
    // This also runs when the base call throws. With live false, height_of_new_block and
    // write_block_metadata go back to reading the height from the table.
    ~state_scope() { state.live = false; }
  } scope{m_block_write};
  m_block_write.height = h;
  call_line("get_tx_count");
  m_block_write.next_tx_id = tip_holds ? tip.next_tx_id : untraced_tx_count();
  call_line("num_outputs");
  m_block_write.next_output_id = tip_holds ? tip.next_output_id : untraced_num_outputs();
  call_line("get_blockchain_pruning_seed");
  m_block_write.pruning_seed = block_pruning_seed();
  m_block_write.next_amount_index.clear();
  // Amount 0 is the one amount whose next index is carried from block to block; other amounts
  // begin each block unlisted.
  if (tip_holds && tip.amount0_known) m_block_write.next_amount_index.emplace_back(0, tip.amount0_next);
  // The first block has no parent, so a valid memo at height 0 still gives no remembered parent.
  m_block_write.parent_known = tip_holds && h > 0;
  m_block_write.parent_hash = tip.top_hash;
  m_block_write.parent_rct_outputs = tip.top_rct_outputs;
  m_block_write.trace = trace;
  // Set after the other fields, because live is what tells the writers that they may use them.
  m_block_write.live = true;
  // The base class drives the storing. While it runs, write_block_metadata takes the height and
  // parent from m_block_write and leaves the block's hash and RCT output total there for the memo
  // below.
  BlockchainDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, txs);
  // Stored whole: what it left is what the next block would read.
  const auto amount0 = std::find_if(m_block_write.next_amount_index.begin(), m_block_write.next_amount_index.end(),
                                    [](const std::pair<uint64_t, uint64_t>& a) { return a.first == 0; });
  // The memo describes the chain as the next block will find it: after storing height 100 it holds
  // height 101 and the hash of block 100.
  m_tip_memo = chain_tip_memo{stamp,
                              h + 1,
                              m_block_write.hash,
                              m_block_write.rct_outputs,
                              m_block_write.next_tx_id,
                              m_block_write.next_output_id,
                              amount0 != m_block_write.next_amount_index.end(),
                              amount0 != m_block_write.next_amount_index.end() ? amount0->second : 0};
  // The result is the new chain height, one more than the height of the block just stored.
  return h + 1;
}

uint32_t BlockchainLMDB::block_pruning_seed() {
  pruning_seed_memo& m = m_seed_memo;
  const write_stamp now = write_stamp_now();
  if (!m.stamp.holds(now)) m.seed = untraced_pruning_seed();
  // Stamped after the read: if reading the seed throws, the old stamp stays and the old seed is
  // not taken for a current one.
  m.stamp = now;
  return m.seed;
}

void BlockchainLMDB::add_block(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                               const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                               uint64_t num_rct_outs, const crypto::hash& blk_hash) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // A block stored from here gets a plain emission snapshot, while remove_block_policy_state
  // undoes versions above 16 by a rollback, so the two would not match for such a block.
  if (blk.major_version > 16) throw0(DB_ERROR("DRAV v1.2 active consensus integration is not complete"));
  write_block_metadata(blk, nullptr, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated,
                       num_rct_outs, blk_hash, false);
}

// Differs from the add_block overload above in storing the caller's blob as given, which saves
// serialising the block again. The blob must therefore be the serialised form of blk.
void BlockchainLMDB::add_block_records(const block& blk, const blobdata& blob, size_t block_weight,
                                       uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                       const uint64_t& coins_generated, uint64_t num_rct_outs,
                                       const crypto::hash& blk_hash) {
  if (trace_writes()) MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  if (blk.major_version > 16) throw0(DB_ERROR("DRAV v1.2 active consensus integration is not complete"));
  write_block_metadata(blk, &blob, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated,
                       num_rct_outs, blk_hash, false);
}

// The entry that does not limit the version. With native_write true the block's index, blob and
// info records are written but no emission snapshot.
void BlockchainLMDB::add_block_metadata(const block& blk, size_t block_weight, uint64_t long_term_block_weight,
                                        const difficulty_type& cumulative_difficulty, const uint64_t& coins_generated,
                                        uint64_t num_rct_outs, const crypto::hash& blk_hash, bool native_write) {
  write_block_metadata(blk, nullptr, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated,
                       num_rct_outs, blk_hash, native_write);
}

uint64_t BlockchainLMDB::height_of_new_block() const {
  if (!m_block_write.live) return height();
  // Read as add_block began, in this transaction; the call-log line is written as the read would.
  if (m_block_write.trace) MCTRACE(LOG_CAT, "BlockchainLMDB::height");
  // Reading the table here could give a different answer: once the blob of block h is put, the
  // entry count is already h + 1.
  return m_block_write.height;
}

// Checks the parent, then writes the hash index, the blob, the info record and, unless
// native_write is set, the snapshot. A failure midway undoes nothing here; the records already put
// stay in the transaction until its holder aborts it.
void BlockchainLMDB::write_block_metadata(const block& blk, const blobdata* blob, size_t block_weight,
                                          uint64_t long_term_block_weight, const difficulty_type& cumulative_difficulty,
                                          const uint64_t& coins_generated, uint64_t num_rct_outs,
                                          const crypto::hash& blk_hash, bool native_write) {
  check_open();
  check_write_owner("add_block_metadata");
  // Every block write comes through here: its commit publishes the new top.
  m_tip_moved = true;
  // No block record of add_block's block is written before this point.
  const uint64_t h = m_block_write.live ? m_block_write.height : height();

  MDB_val key = zerokval;
  // The parent's info record holds its hash: when it is the new block's parent, the hash-keyed lookups of the
  // parent and of the block itself are not made (the block's own is its index put below). Otherwise they are, in
  // their old order, so that a refusal names the check that fails first.
  block_info_record parent_info{};
  // A failed read of the parent's info is kept rather than thrown at once, so that the duplicate
  // and parent checks below can report first.
  int parent_info_result = 0;
  bool parent_known = h == 0;
  const bool parent_remembered = m_block_write.live && m_block_write.parent_known;
  if (parent_remembered) {
    parent_info.hash = m_block_write.parent_hash;
    parent_info.cumulative_rct_outputs = m_block_write.parent_rct_outputs;
    // If the remembered hash is not the block's prev_id, the parent is still unknown and the table
    // is consulted next.
    parent_known = parent_info.hash == blk.prev_id;
  }
  MDB_cursor* c_info = nullptr;
  if (h > 0 && !parent_known) {
    c_info = write_cursor(&mdb_txn_cursors::block_info, m_block_info);
    uint64_t prev = h - 1;
    MDB_val prev_val = val_of(prev);
    parent_info_result = mdb_cursor_get(c_info, &key, &prev_val, MDB_GET_BOTH);
    if (parent_info_result == 0) {
      parent_info = record_of<block_info_record>(prev_val, "block info");
      parent_known = parent_info.hash == blk.prev_id;
    }
  }
  if (!parent_known) {
    MDB_cursor* c_heights = write_cursor(&mdb_txn_cursors::block_heights, m_block_heights);
    // The table orders its records by the 32 hash bytes alone, so this finds a stored hash
    // whatever height stands beside it.
    block_height_entry probe{blk_hash, h};
    MDB_val found = val_of(probe);
    key = zerokval;
    if (mdb_cursor_get(c_heights, &key, &found, MDB_GET_BOTH) == 0)
      throw1(BLOCK_EXISTS("Attempting to add block that's already in the db"));
    // A bare hash is enough to search with; on success LMDB points the value at the full entry,
    // from which the height is read.
    MDB_val parent{sizeof(crypto::hash), const_cast<crypto::hash*>(&blk.prev_id)};
    key = zerokval;
    if (int result = mdb_cursor_get(c_heights, &key, &parent, MDB_GET_BOTH)) {
      MCTRACE(LOG_CAT, "m_height: " << h);
      MCTRACE(LOG_CAT, "parent_key: " << formatted(blk.prev_id));
      throw0(DB_ERROR(lmdb_error("Failed to get top block hash to check for new block's parent: ", result)));
    }
    // The parent may be stored yet not be the top: with h = 100, a prev_id found at height 57
    // fails because 57 is not 99.
    if (record_of<block_height_entry>(parent, "block height").height != h - 1)
      throw0(BLOCK_PARENT_DNE("Top block is not new block's parent"));
    // Only versions above 3 need the parent's record, for the running RCT total below; older
    // blocks can do without it.
    if (parent_info_result && blk.major_version > 3)
      throw1(BLOCK_DNE(lmdb_error("Failed to get block info: ", parent_info_result)));
  }

  // The index put refuses a hash already stored, before any other record of the block is written. A block on its
  // parent needs no cursor on the index for it.
  block_height_entry entry{blk_hash, h};
  MDB_val entry_val = val_of(entry);
  key = zerokval;
  // MDB_NODUPDATA judges equality by the table's hash order, so the same hash at another height is
  // refused as well.
  if (int result = mdb_put(m_write_txn->m_txn, m_block_heights, &key, &entry_val, MDB_NODUPDATA)) {
    if (result == MDB_KEYEXIST) throw1(BLOCK_EXISTS("Attempting to add block that's already in the db"));
    throw0(DB_ERROR(lmdb_error("Failed to add block height by hash to db transaction: ", result)));
  }

  // Declared outside the branch because blob may point to it until the put below has copied the
  // bytes.
  blobdata own_blob;
  if (blob == nullptr) {
    own_blob = block_to_blob(blk);
    blob = &own_blob;
  }
  MDB_val height_key_val = val_of(h);
  MDB_val blob_val{blob->size(), const_cast<char*>(blob->data())};
  // MDB_APPEND skips the search and fails if the key does not sort after all stored ones, so
  // heights have to arrive in rising order.
  if (int result = mdb_put(m_write_txn->m_txn, m_blocks, &height_key_val, &blob_val, MDB_APPEND))
    throw0(DB_ERROR(lmdb_error("Failed to add block blob to db transaction: ", result)));

  block_info_record bi{};
  bi.height = h;
  bi.timestamp = blk.timestamp;
  bi.generated_coins = coins_generated;
  bi.weight = block_weight;
  // The difficulty is split into two 64-bit halves: 2^64 + 5 is stored as low 5 and high 1.
  bi.cumulative_difficulty_low = static_cast<uint64_t>(cumulative_difficulty & 0xffffffffffffffffull);
  bi.cumulative_difficulty_high = static_cast<uint64_t>(cumulative_difficulty >> 64);
  bi.hash = blk_hash;
  bi.cumulative_rct_outputs = num_rct_outs;
  bi.long_term_weight = long_term_block_weight;
  // The field starts as this block's own count and becomes a running total here: a parent total of
  // 1000 and 7 new outputs give 1007. At height 0 the parent record is all zero and adds nothing.
  if (blk.major_version > 3) bi.cumulative_rct_outputs += parent_info.cumulative_rct_outputs;
  MDB_val info_val = val_of(bi);
  key = zerokval;
  // The records share one key and are sorted by their leading height, so MDB_APPENDDUP demands
  // that this height be the greatest yet.
  if (int result = mdb_put(m_write_txn->m_txn, m_block_info, &key, &info_val, MDB_APPENDDUP))
    throw0(DB_ERROR(lmdb_error("Failed to add block info to db transaction: ", result)));
  m_block_write.hash = blk_hash;
  m_block_write.rct_outputs = bi.cumulative_rct_outputs;

  if (!native_write) write_emission_snapshot(h, blk, blk_hash, coins_generated);

  // Counted after every record is in place, so a refused block does not enter the batch figures.
  // The sum is of block weights, not of blob sizes.
  m_batch_bytes += block_weight;
  ++m_batch_blocks;
}

// Failures of the policy code arrive as storage_error and leave as DB_ERROR, so callers handle one
// kind of database error.
void BlockchainLMDB::write_emission_snapshot(uint64_t h, const block& blk, const crypto::hash& blk_hash,
                                             uint64_t coins_generated) {
  try {
    const drav_policy::counters totals =
        m_native_features ? zeld_block_counters(h, coins_generated) : legacy_counters(coins_generated);
    if (!m_drav_policy.open) throw drav_policy::storage_error("DRAV policy tables are not open");
    std::vector<uint8_t> record = drav_policy::encode(drav_policy::snapshot{blk_hash, blk.prev_id, totals});
    height_key k(h);
    MDB_val kv = k.val();
    MDB_val v{record.size(), record.data()};
    // With no flags set, a snapshot already stored at this height is replaced rather than refused.
    drav_policy::db_check(mdb_put(m_write_txn->m_txn, m_drav_policy.states, &kv, &v, 0),
                          "Write DRAV emission snapshot");
  } catch (const drav_policy::storage_error& e) {
    throw0(DB_ERROR(e.what()));
  }
}

// h is the chain height before the removal, so the block concerned sits at h - 1: with h = 101,
// the snapshot under key 100 goes.
void BlockchainLMDB::remove_block_policy_state(uint64_t h, uint8_t major_version, const crypto::hash& blk_hash) {
  const uint64_t top_height = h - 1;
  try {
    if (major_version <= 16) {
      if (!m_drav_policy.open) return;
      height_key k(top_height);
      MDB_val kv = k.val();
      const int result = mdb_del(m_write_txn->m_txn, m_drav_policy.states, &kv, nullptr);
      // A missing snapshot is accepted, so a block stored without one can still be removed; other
      // LMDB errors are raised.
      if (result != MDB_NOTFOUND) drav_policy::db_check(result, "Remove DRAV emission snapshot");
      return;
    }
    m_drav_policy.rollback_in_transaction(m_write_txn->m_txn, top_height, blk_hash);
  } catch (const drav_policy::storage_error& e) {
    throw0(DB_ERROR(e.what()));
  }
  // A native block stored its own hard-fork version; it leaves with the block.
  if (get_hard_fork_version(top_height) != major_version)
    throw DB_ERROR("Inconsistent native hard fork metadata during undo");
  MDB_val k = val_of(top_height);
  // Unlike the snapshot above, a missing version record is an error here.
  if (int result = mdb_del(m_write_txn->m_txn, m_hf_versions, &k, nullptr))
    throw DB_ERROR(lmdb_error("Failed to undo native hard fork metadata", result));
}

void BlockchainLMDB::remove_block() {
  begin_write(__func__);
  m_tip_moved = true;
  // Taken before anything is deleted, since the height is the number of stored blobs and drops
  // once the blob is gone.
  const uint64_t h = height();
  if (h == 0) throw0(BLOCK_DNE("Attempting to remove block from an empty blockchain"));
  // The whole block is read while its blob still exists, because its version decides how the
  // policy state is undone at the end.
  const block top = get_top_block();

  MDB_cursor* c_info = write_cursor(&mdb_txn_cursors::block_info, m_block_info);
  MDB_cursor* c_heights = write_cursor(&mdb_txn_cursors::block_heights, m_block_heights);
  MDB_cursor* c_blocks = write_cursor(&mdb_txn_cursors::blocks, m_blocks);

  uint64_t top_height = h - 1;
  MDB_val key = zerokval;
  MDB_val info_val = val_of(top_height);
  // This both supplies the hash needed for the index and leaves c_info on the record that is
  // deleted further down, so the cursor must not be moved in between.
  if (int result = mdb_cursor_get(c_info, &key, &info_val, MDB_GET_BOTH))
    throw1(BLOCK_DNE(lmdb_error("Attempting to remove block that's not in the db: ", result)));
  const crypto::hash top_hash = record_of<block_info_record>(info_val, "block info").hash;

  // The height 0 is a filler: the lookup compares hashes only.
  block_height_entry probe{top_hash, 0};
  MDB_val entry_val = val_of(probe);
  key = zerokval;
  if (int result = mdb_cursor_get(c_heights, &key, &entry_val, MDB_GET_BOTH))
    throw1(DB_ERROR(lmdb_error("Failed to locate block height by hash for removal: ", result)));
  if (int result = mdb_cursor_del(c_heights, 0))
    throw1(DB_ERROR(lmdb_error("Failed to add removal of block height by hash to db transaction: ", result)));

  // Positioned here rather than trusting where the top-block read left it.
  MDB_val blocks_key = val_of(top_height), blob;
  if (int result = mdb_cursor_get(c_blocks, &blocks_key, &blob, MDB_SET))
    throw1(DB_ERROR(lmdb_error("Failed to add removal of block to db transaction: ", result)));
  if (int result = mdb_cursor_del(c_blocks, 0))
    throw1(DB_ERROR(lmdb_error("Failed to add removal of block to db transaction: ", result)));

  if (int result = mdb_cursor_del(c_info, 0))
    throw1(DB_ERROR(lmdb_error("Failed to add removal of block info to db transaction: ", result)));

  // Takes the old chain height h, not top_height, as the callee subtracts one itself.
  remove_block_policy_state(h, top.major_version, top_hash);
}

void BlockchainLMDB::pop_block(block& blk, std::vector<transaction>& txs) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  block_wtxn_start();
  // Cleared so that the handler can tell whether a block was read at all: a failure before that
  // leaves 0, which does not count as a native block.
  blk.major_version = 0;
  try {
    BlockchainDB::pop_block(blk, txs);
    block_wtxn_stop();
  } catch (...) {
    // A native block half taken out of a batch cannot be committed.
    if (m_batch_in_progress && blk.major_version > 16 && m_write_txn != nullptr) m_write_txn->m_invalidated = true;
    block_wtxn_abort();
    throw;
  }
}

// Replaces the difficulties from start_height up to the top in one transaction. The list must
// reach the top exactly: at height 100 with start 90 it needs 10 values.
void BlockchainLMDB::correct_block_cumulative_difficulties(
    const uint64_t& start_height, const std::vector<difficulty_type>& new_cumulative_difficulties) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  block_wtxn_start();
  // Called directly because this path does not pass through check_write_owner, which otherwise
  // drops the memo.
  forget_tip();
  try {
    const uint64_t top = height();
    if (start_height + new_cumulative_difficulties.size() != top)
      throw0(DB_ERROR("Incorrect new_cumulative_difficulties size"));
    MDB_cursor* c_info = write_cursor(&mdb_txn_cursors::block_info, m_block_info);
    for (uint64_t h = start_height; h < top; ++h) {
      MDB_val key = zerokval;
      MDB_val v = val_of(h);
      if (int result = mdb_cursor_get(c_info, &key, &v, MDB_GET_BOTH))
        throw1(BLOCK_DNE(lmdb_error("Failed to get block info: ", result)));
      // Works on a copy of the stored record, so every field except the two difficulty halves is
      // written back as it was.
      block_info_record bi = record_of<block_info_record>(v, "block info");
      const difficulty_type& d = new_cumulative_difficulties[h - start_height];
      bi.cumulative_difficulty_low = static_cast<uint64_t>(d & 0xffffffffffffffffull);
      bi.cumulative_difficulty_high = static_cast<uint64_t>(d >> 64);
      MDB_val nv = val_of(bi);
      // MDB_CURRENT overwrites the record under the cursor in place. That needs the same size and
      // sort position, which hold because the height is unchanged.
      if (int result = mdb_cursor_put(c_info, &key, &nv, MDB_CURRENT))
        throw0(DB_ERROR(lmdb_error("Failed to overwrite block info to db transaction: ", result)));
    }
  } catch (...) {
    block_wtxn_abort();
    throw;
  }
  block_wtxn_stop();
}

// The stored value can only grow: with 300000 stored, a call with 200000 writes 300000 again. If
// nothing is stored, current stays 0 and sz is taken.
void BlockchainLMDB::add_max_block_size(uint64_t sz) {
  begin_write(__func__);
  MDB_cursor* c = write_cursor(&mdb_txn_cursors::properties, m_properties);
  // The key length includes the terminating zero byte, as in read_property; a different length
  // would name another key.
  MDB_val key{std::strlen(MAX_BLOCK_SIZE_KEY) + 1, const_cast<char*>(MAX_BLOCK_SIZE_KEY)}, v;
  uint64_t current = 0;
  const int result = mdb_cursor_get(c, &key, &v, MDB_SET);
  if (result == 0) {
    if (v.mv_size != sizeof(uint64_t))
      throw0(DB_ERROR("Failed to retrieve or create max block size: unexpected value size"));
    std::memcpy(&current, v.mv_data, sizeof(current));
  } else if (result != MDB_NOTFOUND) {
    throw0(DB_ERROR(lmdb_error("Failed to retrieve max block size: ", result)));
  }
  uint64_t value = std::max(current, sz);
  MDB_val nv = val_of(value);
  key = MDB_val{std::strlen(MAX_BLOCK_SIZE_KEY) + 1, const_cast<char*>(MAX_BLOCK_SIZE_KEY)};
  if (int r = mdb_cursor_put(c, &key, &nv, 0)) throw0(DB_ERROR(lmdb_error("Failed to set max_block_size: ", r)));
}

uint64_t BlockchainLMDB::get_max_block_size() {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  uint64_t value;
  if (!read_property(MAX_BLOCK_SIZE_KEY, &value, sizeof(value), "Failed to retrieve max block size: ",
                     "Failed to retrieve or create max block size: unexpected value size"))
    return std::numeric_limits<uint64_t>::max();
  return value;
}

// --- readers ---------------------------------------------------------------------------

uint64_t BlockchainLMDB::entry_count(MDB_dbi table, const char* error) const {
  read_scope rs(*this);
  MDB_stat db_stats;
  // LMDB keeps the entry count in the table's own header, so the cost does not grow with the
  // table.
  if (int result = mdb_stat(rs.m_txn, table, &db_stats)) throw0(DB_ERROR(lmdb_error(error, result)));
  return db_stats.ms_entries;
}

uint64_t BlockchainLMDB::height() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return untraced_height();
}

// Count and height agree because blocks are appended from height 0 and removed from the top: blobs
// 0 to 99 give a height of 100.
uint64_t BlockchainLMDB::untraced_height() const { return entry_count(m_blocks, "Failed to query m_blocks: "); }

block_info_record BlockchainLMDB::read_block_info(uint64_t height, const std::string& missing, const char* error,
                                                  bool lmdb_text) const {
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::block_info, &mdb_rtxn_flags::block_info, m_block_info);
  MDB_val key = zerokval;
  // The eight bytes of the height suffice to find the record, as the table compares only that
  // leading integer.
  MDB_val v = val_of(height);
  const int result = mdb_cursor_get(cur, &key, &v, MDB_GET_BOTH);
  if (result == MDB_NOTFOUND) throw0(BLOCK_DNE(missing));
  // lmdb_text decides whether LMDB's own description of the failure is added to the message; an
  // absent height is reported apart, as BLOCK_DNE.
  if (result) throw0(DB_ERROR(lmdb_text ? lmdb_error(error, result) : std::string(error)));
  return record_of<block_info_record>(v, "block info");
}

size_t BlockchainLMDB::get_block_weight(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return read_block_info(
             height,
             "Attempt to get block size from height " + std::to_string(height) + " failed -- block size not in db",
             "Error attempting to retrieve a block size from the db", false)
      .weight;
}

crypto::hash BlockchainLMDB::get_block_hash_from_height(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return read_block_info(height,
                         "Attempt to get hash from height " + std::to_string(height) + " failed -- hash not in db",
                         "Error attempting to retrieve a block hash from the db: ", true)
      .hash;
}

blobdata BlockchainLMDB::get_block_blob_from_height(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::blocks, &mdb_rtxn_flags::blocks, m_blocks);
  uint64_t h = height;
  MDB_val key = val_of(h), v;
  const int result = mdb_cursor_get(cur, &key, &v, MDB_SET);
  if (result == MDB_NOTFOUND)
    throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(height) + " failed -- block not in db"));
  if (result) throw0(DB_ERROR("Error attempting to retrieve a block from the db"));
  // Copies the bytes out, since the mapped memory must not be used after the read scope closes.
  return blobdata(static_cast<const char*>(v.mv_data), v.mv_size);
}

block BlockchainLMDB::get_top_block() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const uint64_t h = height();
  // An empty chain gives a default-constructed block, not an exception, so a caller that must tell
  // the two apart has to check the height, as remove_block does.
  if (h == 0) return block();
  return get_block_from_height(h - 1);
}

}  // namespace cryptonote
