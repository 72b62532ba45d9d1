// Block readers, the bulk block reader for downloads, and the output statistics.

#include "blockchain_db/lmdb/db_lmdb.h"
#include "cryptonote_basic/cryptonote_format_utils.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

// Answers read-only queries about stored blocks and outputs, raising DB_ERROR or BLOCK_DNE where a
// lookup cannot be met. Lookups by hash first go through find_block_height to a height. Queries
// over many records open a read_scope, take cursors from it and walk in key order, with
// info_window keeping the current run of info records between steps. The bulk reader walks blocks
// and transactions side by side, relying on transaction ids that run without gaps. The two
// statistics methods rely on the outputs of an amount lying in order of height.
constexpr size_t INFO_SIZE = sizeof(block_info_record);

// A page of consecutive info records handed out by MDB_NEXT_MULTIPLE, or the
// single record of a keyed lookup: heights [begin, end).
struct info_window {
  // A fresh window is 0 to 0: it holds no height, and end == 0 tells callers that no record has
  // been fetched yet. The records pointer refers to LMDB's memory and is not owned, so it must not
  // be used after the read transaction ends.
  uint64_t begin = 0, end = 0;
  const char* records = nullptr;

  bool holds(uint64_t h) const { return h >= begin && h < end; }
  // The caller must have checked holds(h) first, as h - begin is not tested here. In a window for
  // heights 100 to 140, height 103 is the fourth record and starts 3 * INFO_SIZE bytes in.
  const block_info_record& at(uint64_t h) const {
    return *reinterpret_cast<const block_info_record*>(records + (h - begin) * INFO_SIZE);
  }
  // Returns the LMDB result; a page that does not hold `h` raises, naming the
  // range with `range_word` (the two readers' texts differ).
  int next_page(MDB_cursor* cur, uint64_t h, const char* range_word) {
    MDB_val k, v;
    // LMDB hands out a page of duplicates as one run of fixed-size records and leaves the cursor
    // at the end of it, so the following call goes on from there.
    const int result = mdb_cursor_get(cur, &k, &v, MDB_NEXT_MULTIPLE);
    if (result == 0) {
      if (v.mv_size == 0 || v.mv_size % INFO_SIZE) throw0(DB_ERROR("Unexpected size of a block info page"));
      records = static_cast<const char*>(v.mv_data);
      // The range is taken from the page itself, since the page need not begin at h. This depends
      // on the height being the first field of the record. A first height of 100 and 40 records
      // give the range 100 to 140, end excluded.
      std::memcpy(&begin, records, sizeof(begin));
      end = begin + v.mv_size / INFO_SIZE;
    }
    // When the fetch fails, the old range is kept. A caller that came here because h lay outside
    // it therefore gets the range error, not the LMDB result.
    if (!holds(h))
      throw0(DB_ERROR("Height " + std::to_string(h) + " not included in " + range_word +
                      " record range: " + std::to_string(begin) + "-" + std::to_string(end)));
    return result;
  }
  // Finds one record by height among the duplicates stored under a shared key. On success the
  // window covers that height alone; on failure it stays as it was and the LMDB code goes back to
  // the caller.
  int seek(MDB_cursor* cur, uint64_t h) {
    MDB_val k = zerokval;
    MDB_val v = val_of(h);
    const int result = mdb_cursor_get(cur, &k, &v, MDB_GET_BOTH);
    if (result == 0) {
      record_of<block_info_record>(v, "block info");
      records = static_cast<const char*>(v.mv_data);
      begin = h;
      end = h + 1;
    }
    return result;
  }
};

}  // namespace

// The hash is looked up as a duplicate under the shared key, and LMDB then points v at the stored
// entry, from which the height is read. The height is written only on success. The raw LMDB code
// is returned so that block_exists can take a missing hash as an answer while get_block_height
// raises for it.
int BlockchainLMDB::find_block_height(const crypto::hash& h, uint64_t& height) const {
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::block_heights, &mdb_rtxn_flags::block_heights, m_block_heights);
  MDB_val key = zerokval;
  MDB_val v{sizeof(h), const_cast<crypto::hash*>(&h)};
  const int result = mdb_cursor_get(cur, &key, &v, MDB_GET_BOTH);
  if (result == 0) height = record_of<block_height_entry>(v, "block height").height;
  return result;
}

// A missing hash gives false and leaves *height alone; any other LMDB failure raises. Pass null
// for height when only existence matters.
bool BlockchainLMDB::block_exists(const crypto::hash& h, uint64_t* height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  uint64_t found = 0;
  const int result = find_block_height(h, found);
  if (result == MDB_NOTFOUND) {
    MCTRACE(LOG_CAT, "Block with hash " << hex(h) << " not found in db");
    return false;
  }
  if (result) throw0(DB_ERROR(lmdb_error("DB error attempting to fetch block index from hash", result)));
  if (height) *height = found;
  return true;
}

uint64_t BlockchainLMDB::get_block_height(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  uint64_t found = 0;
  const int result = find_block_height(h, found);
  // BLOCK_DNE is kept apart from DB_ERROR, so callers can tell an unknown hash from a failing
  // database.
  if (result == MDB_NOTFOUND) throw1(BLOCK_DNE("Attempted to retrieve non-existent block height"));
  if (result) throw0(DB_ERROR("Error attempting to retrieve a block height from the db"));
  return found;
}

blobdata BlockchainLMDB::get_block_blob(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return get_block_blob_from_height(get_block_height(h));
}

// Fetches the whole block through get_block and keeps only its header part, so it saves no
// reading.
block_header BlockchainLMDB::get_block_header(const crypto::hash& h) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return get_block(h);
}

uint64_t BlockchainLMDB::get_block_timestamp(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return read_block_info(
             height,
             "Attempt to get timestamp from height " + std::to_string(height) + " failed -- timestamp not in db",
             "Error attempting to retrieve a timestamp from the db", false)
      .timestamp;
}

difficulty_type BlockchainLMDB::get_block_cumulative_difficulty(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__ << "  height: " << height);
  const block_info_record bi = read_block_info(
      height,
      "Attempt to get cumulative difficulty from height " + std::to_string(height) + " failed -- difficulty not in db",
      "Error attempting to retrieve a cumulative difficulty from the db", false);
  // The total is stored as two halves. The high one must be widened to difficulty_type before the
  // shift, as shifting a 64-bit value by 64 is undefined. High 1 and low 5 give 2^64 + 5.
  return (difficulty_type(bi.cumulative_difficulty_high) << 64) | bi.cumulative_difficulty_low;
}

// The table holds running totals, so a block's own difficulty is its total less the one before:
// 130 at height 10 and 100 at height 9 give 30. Height 0 has no block before it, and its total is
// used as it stands.
difficulty_type BlockchainLMDB::get_block_difficulty(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  difficulty_type d = get_block_cumulative_difficulty(height);
  if (height > 0) d -= get_block_cumulative_difficulty(height - 1);
  return d;
}

uint64_t BlockchainLMDB::get_block_already_generated_coins(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return read_block_info(height, "Attempt to get generated coins from height " + std::to_string(height),
                         "Error attempting to retrieve a total generated coins from the db", false)
      .generated_coins;
}

uint64_t BlockchainLMDB::get_block_long_term_weight(const uint64_t& height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  return read_block_info(height,
                         "Attempt to get block long term weight from height " + std::to_string(height) +
                             " failed -- block info not in db",
                         "Error attempting to retrieve a long term block weight from the db", false)
      .long_term_weight;
}

uint64_t BlockchainLMDB::get_top_block_timestamp() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const uint64_t h = height();
  // height() counts blocks, so the top block sits one below it; an empty chain has no top block
  // and yields 0.
  return h == 0 ? 0 : get_block_timestamp(h - 1);
}

crypto::hash BlockchainLMDB::top_block_hash(uint64_t* block_height) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // The height and its id as one value: read apart, a pop between them asks for an id no longer there.
  const chain_tip tip = BlockchainLMDB::current_tip();
  // tip.height is a count too: with five blocks the top block is at height 4.
  if (block_height) *block_height = tip.height - 1;
  return tip.top;
}

BlockchainDB::chain_tip BlockchainLMDB::current_tip() const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // Inside its own transaction a thread sees that transaction's top; outside
  // any, a read begun now would see the last commit's, which is published.
  if (m_publishes_tip && !txn_here()) {
    // What a snapshot begun now would read: an answer counts it as one.
    read_snapshot_begun();
    return published_tip();
  }
  // Reached inside the thread's own transaction, or when no tip is published; the published value
  // would not fit either case.
  check_open();
  return stored_tip();
}

// Both ends are included: 3 and 5 give three blocks, and h1 above h2 gives an empty vector.
std::vector<block> BlockchainLMDB::get_blocks_range(const uint64_t& h1, const uint64_t& h2) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  std::vector<block> v;
  for (uint64_t h = h1; h <= h2; ++h) v.push_back(get_block_from_height(h));
  return v;
}

std::vector<crypto::hash> BlockchainLMDB::get_hashes_range(const uint64_t& h1, const uint64_t& h2) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  std::vector<crypto::hash> v;
  for (uint64_t h = h1; h <= h2; ++h) v.push_back(get_block_hash_from_height(h));
  return v;
}

std::vector<uint64_t> BlockchainLMDB::get_block_info_64bit_fields(uint64_t start_height, size_t count,
                                                                  int32_t offset) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  // The negative test comes first, since the cast would turn a negative offset into a huge number.
  // The largest offset accepted is INFO_SIZE - 8, which leaves room for a full 64-bit field.
  if (offset < 0 || static_cast<size_t>(offset) + sizeof(uint64_t) > INFO_SIZE)
    throw0(DB_ERROR("Block info field offset out of range"));
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::block_info, &mdb_rtxn_flags::block_info, m_block_info);
  const uint64_t h_top = height();
  // A start at or beyond the top raises even for a count of 0, while a count running past the top
  // just shortens the result: start 95, count 10 and 100 blocks give five values.
  if (start_height >= h_top) throw0(DB_ERROR("Height " + std::to_string(start_height) + " not in blockchain"));
  std::vector<uint64_t> out;
  out.reserve(count);
  info_window w;
  for (uint64_t h = start_height; out.size() < count && h < h_top; ++h) {
    if (!w.holds(h)) {
      // The first record is found by a keyed seek, which also places the cursor. After that
      // heights rise by one, so a height outside the window is the record right after it and whole
      // pages can be taken.
      const int result = w.end != 0 ? w.next_page(cur, h, "multiple") : w.seek(cur, h);
      if (result) throw0(DB_ERROR(lmdb_error("Error attempting to retrieve block_info from the db: ", result)));
    }
    uint64_t v;
    // Nothing above requires the offset to be a multiple of 8, so the value is copied bytewise
    // instead of being read through a uint64_t pointer.
    std::memcpy(&v, reinterpret_cast<const char*>(&w.at(h)) + offset, sizeof(v));
    out.push_back(v);
  }
  return out;
}

// The helper copies 8 bytes from the given offset, so the field named here must be 64 bits wide.
std::vector<uint64_t> BlockchainLMDB::get_block_weights(uint64_t start_height, size_t count) const {
  return get_block_info_64bit_fields(start_height, count, offsetof(block_info_record, weight));
}

std::vector<uint64_t> BlockchainLMDB::get_long_term_block_weights(uint64_t start_height, size_t count) const {
  return get_block_info_64bit_fields(start_height, count, offsetof(block_info_record, long_term_weight));
}

// Gives one total per requested height, in the order asked; repeated and unsorted heights are
// allowed.
std::vector<uint64_t> BlockchainLMDB::get_block_cumulative_rct_outputs(const std::vector<uint64_t>& heights) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  check_open();
  std::vector<uint64_t> out;
  if (heights.empty()) return out;
  out.reserve(heights.size());
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::block_info, &mdb_rtxn_flags::block_info, m_block_info);
  MDB_stat db_stats;
  if (int result = mdb_stat(rs.m_txn, m_blocks, &db_stats))
    throw0(DB_ERROR(lmdb_error("Failed to query m_blocks: ", result)));
  // All heights are checked before any info record is read. The entry count itself is already one
  // past the top height.
  for (uint64_t h : heights)
    if (h >= db_stats.ms_entries) throw0(BLOCK_DNE("Attempt to get rct distribution from height " + std::to_string(h)));
  info_window w;
  uint64_t prev = heights.front();
  for (uint64_t h : heights) {
    if (!w.holds(h)) {
      // A page step is right only when h directly follows prev: prev lies in the window, so h is
      // then the window's end and the next record for the cursor. For 7, 8, 20 this seeks 7, steps
      // to the page holding 8, and seeks 20 if that page does not reach it. A jump backwards out
      // of the window seeks as well.
      const int result = (w.end != 0 && h == prev + 1) ? w.next_page(cur, h, "multuple") : w.seek(cur, h);
      if (result) throw0(DB_ERROR(lmdb_error("Error attempting to retrieve rct distribution from the db: ", result)));
    }
    out.push_back(w.at(h).cumulative_rct_outputs);
    prev = h;
  }
  return out;
}

// Hands the callback blocks in rising order of height. It returns false only when the callback
// stops the walk; running out of blocks, or finding none at h1, counts as success.
bool BlockchainLMDB::for_blocks_range(const uint64_t& h1, const uint64_t& h2,
                                      std::function<bool(uint64_t, const crypto::hash&, const block&)> f) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur = read_cursor(rs, &mdb_txn_cursors::blocks, &mdb_rtxn_flags::blocks, m_blocks);
  uint64_t first = h1;
  MDB_val k = val_of(first), v;
  // The key set above matters only for MDB_SET. MDB_FIRST and MDB_NEXT ignore it and rewrite k,
  // which is where the height is then read from.
  for (MDB_cursor_op op = h1 ? MDB_SET : MDB_FIRST;; op = MDB_NEXT) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) return true;
    if (result) throw0(DB_ERROR("Failed to enumerate blocks"));
    uint64_t height;
    std::memcpy(&height, k.mv_data, sizeof(height));
    block b;
    if (!parse_and_validate_block_from_blob(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size), b))
      throw0(DB_ERROR("Failed to parse block from blob retrieved from the db"));
    crypto::hash hash;
    if (!get_block_hash(b, hash)) throw0(DB_ERROR("Failed to get block hash from blob retrieved from the db"));
    if (!f(height, hash, b)) return false;
    // The upper bound is tested after the callback, so h2 itself is included, and a block found at
    // h1 is delivered even if h2 is lower.
    if (height >= h2) return true;
  }
}

// --- bulk block reader -------------------------------------------------------------------

bool BlockchainLMDB::get_blocks_from(
    uint64_t start_height, size_t min_block_count, size_t max_block_count, size_t max_tx_count, size_t max_size,
    std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>>& blocks,
    bool pruned, bool skip_coinbase, bool get_miner_tx_hash) const {
  // Entries are appended to blocks, and the block limits count what was already in the vector.
  // Every return gives true, also when nothing could be added; failures raise.
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* c_blocks = read_cursor(rs, &mdb_txn_cursors::blocks, &mdb_rtxn_flags::blocks, m_blocks);
  MDB_cursor* c_indices = read_cursor(rs, &mdb_txn_cursors::tx_indices, &mdb_rtxn_flags::tx_indices, m_tx_indices);
  MDB_cursor* c_pruned = read_cursor(rs, &mdb_txn_cursors::txs_pruned, &mdb_rtxn_flags::txs_pruned, m_txs_pruned);
  // For the rest of the method a null prunable cursor is the sign of pruned mode.
  MDB_cursor* c_prunable =
      pruned ? nullptr : read_cursor(rs, &mdb_txn_cursors::txs_prunable, &mdb_rtxn_flags::txs_prunable, m_txs_prunable);

  // The cap keeps a very large max_block_count from reserving memory for blocks that may not
  // exist.
  blocks.reserve(blocks.size() + std::min<size_t>(max_block_count, 10000));
  const uint64_t h_top = height();
  if (start_height >= h_top) return true;

  const auto tx_error = [](int result) -> DB_ERROR {
    return DB_ERROR(lmdb_error("Error attempting to retrieve transaction data from the db: ", result));
  };
  // The tables are walked in id order; every record must carry the id the
  // walk expects, or halves of different transactions would be joined.
  uint64_t next_id = 0;
  // Moves a cursor to the record for next_id and yields its value. MDB_SET looks up the key in k;
  // MDB_NEXT overwrites k with the key it finds, so comparing that with want catches a gap. The id
  // is advanced outside, because the pruned and prunable tables are both stepped for the same id.
  const auto step = [&](MDB_cursor* cur, MDB_cursor_op op, MDB_val& value) {
    uint64_t want = next_id;
    MDB_val k = val_of(want);
    if (int result = mdb_cursor_get(cur, &k, &value, op)) throw0(tx_error(result));
    uint64_t got;
    std::memcpy(&got, k.mv_data, sizeof(got));
    if (got != want)
      throw0(DB_ERROR("Transaction records out of order in the db: expected tx id " + std::to_string(want) +
                      ", found " + std::to_string(got)));
  };

  size_t size = 0, num_txes = 0;
  uint64_t start = start_height;
  for (uint64_t h = start_height; h < h_top; ++h) {
    // Limits are tested before a block is read, so the last one may overshoot max_size, and size
    // is ignored below min_block_count. Starting empty with max_size 1000, min_block_count 3 and
    // 600 bytes per block, two blocks make 1200 but a third is still read; the walk ends at 1800.
    if (blocks.size() >= max_block_count || (size >= max_size && blocks.size() >= min_block_count)) return true;
    MDB_val k = val_of(start), v;
    // Only the first read uses the key. The start variable is not advanced, because MDB_NEXT goes
    // by the cursor's position.
    int result = mdb_cursor_get(c_blocks, &k, &v, h == start_height ? MDB_SET : MDB_NEXT);
    if (result == MDB_NOTFOUND)
      throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(h) + " failed -- block not in db"));
    if (result) throw0(DB_ERROR(lmdb_error("Error attempting to retrieve a block from the db", result)));

    blocks.emplace_back();
    auto& entry = blocks.back();
    entry.first.first.assign(static_cast<const char*>(v.mv_data), v.mv_size);
    block b;
    if (!parse_and_validate_block_from_blob(entry.first.first, b)) throw0(DB_ERROR("Invalid block"));
    entry.first.second = get_miner_tx_hash ? get_transaction_hash(b.miner_tx) : crypto::hash{};

    // The id of the first miner transaction, found by its hash, fixes where the transaction walk
    // starts. From there ids are only counted up: if it is 40 and the block lists two
    // transactions, those are 41 and 42, and the next block's miner transaction is 43.
    if (h == start_height) {
      const crypto::hash miner_hash = get_transaction_hash(b.miner_tx);
      MDB_val ik = zerokval;
      MDB_val iv{sizeof(miner_hash), const_cast<crypto::hash*>(&miner_hash)};
      if (int r = mdb_cursor_get(c_indices, &ik, &iv, MDB_GET_BOTH))
        throw0(DB_ERROR(lmdb_error("Error attempting to retrieve block coinbase transaction from the db: ", r)));
      next_id = record_of<tx_index_record>(iv, "tx index").data.tx_id;
    }
    // The miner transaction's records are stepped over in both modes: the
    // list holds the block's hashed transactions only.
    const MDB_cursor_op op = h == start_height ? MDB_SET : MDB_NEXT;
    MDB_val skipped;
    step(c_pruned, op, skipped);
    if (c_prunable) step(c_prunable, op, skipped);
    ++next_id;

    size += entry.first.first.size();
    entry.second.reserve(b.tx_hashes.size());
    for (const crypto::hash& tx_hash : b.tx_hashes) {
      MDB_val pruned_part, prunable_part;
      step(c_pruned, MDB_NEXT, pruned_part);
      if (c_prunable) step(c_prunable, MDB_NEXT, prunable_part);
      // Served only as stored: the parts must still give the id the block lists.
      check_tx_parts(rs, tx_hash, tx_data_t{next_id, 0, h}, &pruned_part, c_prunable ? &prunable_part : nullptr);
      blobdata blob(static_cast<const char*>(pruned_part.mv_data), pruned_part.mv_size);
      // The prunable part follows the pruned one directly: 300 and 1200 bytes make a 1500-byte
      // blob. In pruned mode the first part is served alone.
      if (c_prunable) blob.append(static_cast<const char*>(prunable_part.mv_data), prunable_part.mv_size);
      ++next_id;
      size += blob.size();
      entry.second.emplace_back(tx_hash, std::move(blob));
    }
    // skip_coinbase changes only this count, not what is returned. The transaction limit is tested
    // once the whole block has been added, so a block is never split.
    num_txes += b.tx_hashes.size() + (skip_coinbase ? 0 : 1);
    if (blocks.size() >= min_block_count && num_txes >= max_tx_count) return true;
  }
  return true;
}

// --- output statistics ---------------------------------------------------------------------

std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> BlockchainLMDB::get_output_histogram(
    const std::vector<uint64_t>& amounts, bool unlocked, uint64_t recent_cutoff, uint64_t min_count) const {
  // The tuple holds the total number of outputs, the number deep enough to spend, and the number
  // of recent ones among those. The last two are 0 where unlocked and recent_cutoff do not ask for
  // them.
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  std::map<uint64_t, std::tuple<uint64_t, uint64_t, uint64_t>> histogram;
  // Outputs of one amount are duplicates under that amount's key, so LMDB's duplicate count is the
  // number of outputs. The cursor must stand on the amount when this is called.
  const auto count_here = [&]() -> uint64_t {
    size_t n = 0;
    if (int r = mdb_cursor_count(cur, &n)) throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", r)));
    return n;
  };
  if (amounts.empty()) {
    MDB_val k, v;
    // MDB_NEXT_NODUP jumps to the next amount instead of visiting each output.
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT_NODUP) {
      const int result = mdb_cursor_get(cur, &k, &v, op);
      if (result == MDB_NOTFOUND) break;
      if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", result)));
      uint64_t amount;
      std::memcpy(&amount, k.mv_data, sizeof(amount));
      const uint64_t total = count_here();
      if (total >= min_count) histogram[amount] = std::make_tuple(total, 0, 0);
    }
  } else {
    for (uint64_t amount : amounts) {
      MDB_val k = val_of(amount), v;
      const int result = mdb_cursor_get(cur, &k, &v, MDB_SET);
      if (result == MDB_NOTFOUND) {
        // An amount with no outputs is listed with zeros only if the minimum admits a count of 0.
        if (min_count == 0) histogram[amount] = std::make_tuple(0, 0, 0);
        continue;
      }
      if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate outputs: ", result)));
      const uint64_t total = count_here();
      if (total >= min_count) histogram[amount] = std::make_tuple(total, 0, 0);
    }
  }

  if (unlocked || recent_cutoff > 0) {
    const uint64_t h_top = height();
    for (auto& [amount, counts] : histogram) {
      const uint64_t total = std::get<0>(counts);
      uint64_t spendable = 0;
      // Walks back from the newest output to the first that is deep enough; i + 1 then counts it
      // and those with lower indexes, which relies on heights not falling as the index rises. With
      // 100 blocks and outputs at heights 80, 88 and 95, index 2 fails (105) and index 1 passes
      // (98), giving 2. A total of 0 skips the loop.
      for (uint64_t i = total; i-- > 0;) {
        const uint64_t th = get_output_tx_block_height(amount, i);
        if (th + 10 <= h_top) {
          spendable = i + 1;
          break;
        }
      }
      std::get<1>(counts) = spendable;
      if (recent_cutoff > 0) {
        uint64_t recent = 0;
        // Only spendable outputs are looked at, newest first, and the count ends at the first
        // block older than the cutoff. A timestamp equal to the cutoff still counts.
        for (uint64_t j = spendable; j-- > 0;) {
          const uint64_t th = get_output_tx_block_height(amount, j);
          if (get_block_timestamp(th) < recent_cutoff) break;
          ++recent;
        }
        std::get<2>(counts) = recent;
      }
    }
  }
  return histogram;
}

// Fills distribution with running totals, one per height from from_height to the top. It returns
// false only when from_height is not below the chain height, and then base is left alone. An
// amount with no outputs gives zeros and true.
bool BlockchainLMDB::get_output_distribution(uint64_t amount, uint64_t from_height, uint64_t to_height,
                                             std::vector<uint64_t>& distribution, uint64_t& base) const {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  read_scope rs(*this);
  MDB_cursor* cur =
      read_cursor(rs, &mdb_txn_cursors::output_amounts, &mdb_rtxn_flags::output_amounts, m_output_amounts);
  distribution.clear();
  const uint64_t h_top = height();
  if (from_height >= h_top) return false;
  distribution.resize(h_top - from_height, 0);
  base = 0;
  MDB_val k = val_of(amount), v;
  for (MDB_cursor_op op = MDB_SET;; op = MDB_NEXT_DUP) {
    const int result = mdb_cursor_get(cur, &k, &v, op);
    if (result == MDB_NOTFOUND) break;
    if (result) throw0(DB_ERROR("Failed to enumerate outputs"));
    // Amount 0 has its own record type. The height is read at the plain record's offset for both
    // types, so the two layouts must keep it in the same place.
    if (v.mv_size != (amount == 0 ? sizeof(rct_output_record) : sizeof(plain_output_record)))
      throw0(DB_ERROR("Unexpected size of a stored output record: " + std::to_string(v.mv_size) + " bytes"));
    uint64_t h;
    std::memcpy(&h, static_cast<const char*>(v.mv_data) + offsetof(plain_output_record, height), sizeof(h));
    // Heights beyond the top cannot be stored; guard the index all the same.
    if (h >= from_height && h - from_height < distribution.size())
      ++distribution[h - from_height];
    else
      ++base;
    // to_height only ends the walk early: the array still reaches the top, and entries beyond
    // to_height are not complete totals. Stopping here depends on the records coming in order of
    // height.
    if (to_height > 0 && h > to_height) break;
  }
  // Outputs counted outside the array go into the first entry before summing. From height 10 with
  // 13 blocks and outputs at 8, 10, 12 and 12, base is 1 and the counts 1, 0, 2 become 2, 2, 4.
  // Entry 0 exists because from_height is below the chain height.
  distribution[0] += base;
  for (size_t i = 1; i < distribution.size(); ++i) distribution[i] += distribution[i - 1];
  // The earlier outputs are already part of the totals, so a caller that adds base must get 0.
  base = 0;
  return true;
}

}  // namespace cryptonote
