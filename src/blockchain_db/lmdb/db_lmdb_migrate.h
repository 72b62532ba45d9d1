#pragma once
// What the schema conversions share: their transactions, counts, cursors,
// opening lines and progress line.

#include <lmdb.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "blockchain_db/lmdb/db_lmdb_internal.h"
#include "common/progress_line.h"

namespace cryptonote {
namespace migration {

// The conversion's own write transaction: it passes no resize gate, and one
// left open by a failure is aborted, so nothing of it is kept.
class work_txn {
 public:
  explicit work_txn(MDB_env* env) : m_env(env) {}
  ~work_txn();
  work_txn(const work_txn&) = delete;
  work_txn& operator=(const work_txn&) = delete;

  void begin();
  void commit() { m_txn.commit(); }
  void abort() { m_txn.abort(); }
  operator MDB_txn*() { return m_txn.m_txn; }

 private:
  MDB_env* m_env;
  mdb_txn_safe m_txn{false};
};

// "done / total  \r" on standard output, when "global" allows INFO, and the
// conversion's line in the log (conversion_log below).
void progress(uint64_t done, uint64_t total);

// The conversion's progress in the log the default level shows: at most one
// line per interval, "Converting the chain store from version F: done / total
// (P%), R entries/s".
class progress_log : public tools::progress_line {
 public:
  progress_log();
  // A new step, converting from version `from`.
  void restart(unsigned from);
};
// The one the conversions report to; tests set its clock.
progress_log& conversion_log();
// The TRACE and yellow INFO lines that start the conversion from `from`.
void opening(unsigned from);
uint64_t entries(MDB_txn* txn, MDB_dbi dbi, const char* error);
// The same in a transaction of its own.
uint64_t entries(MDB_env* env, MDB_dbi dbi, const char* error);
// A cursor on `dbi`; "Failed to open a cursor for <table>: " on failure.
MDB_cursor* cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& table);

// Runs `step` until it returns false, committing after every `batch` steps
// with a progress line against `total`. `head` runs at every batch start with
// the new transaction; `resume`, after the first, tells how many steps an
// earlier run already took.
void in_batches(work_txn& txn, uint64_t batch, uint64_t total, const std::function<void()>& head,
                const std::function<uint64_t()>& resume, const std::function<bool()>& step);

// ---- records of the older layouts
// Each reader checks the sizes it was given before it reads, and throws
// DB_ERROR for a record it cannot take: a damaged old store is refused, never
// read past the end of a value.

// block_info record sizes of schema versions 1 (and 2), 3 and 4.
constexpr size_t V1_INFO = 72, V3_INFO = 80, V4_INFO = 88;

// A version-0 block_heights record: the block hash as key, its height as value.
lmdb_detail::block_height_entry v0_height_entry(const MDB_val& k, const MDB_val& v);

// One block's records of the five version-0 per-block tables, merged into
// its version-1 block_info record. The size is 4 or 8 bytes.
struct v0_block_records {
  MDB_val coins_key, coins, difficulty, hash, size, timestamp;
};
void v0_info_record(const v0_block_records& r, uint8_t (&out)[V1_INFO]);

// The block weight of a version-1 block_info record.
uint64_t v1_info_weight(const MDB_val& v);

// A version-1 whole transaction blob parsed into `tx`; returns its pruned
// part, which must be a prefix of the blob (the rest is the prunable part).
std::string v1_pruned_part(const blobdata_ref& whole, transaction& tx);

// A version-2 block_info record (or one already converted by an earlier run)
// widened to version 3 with the cumulative count of RingCT outputs;
// `rct_counts` holds one count per block. Returns the size written to `out`.
size_t v2_to_v3_info(const MDB_val& old, const std::vector<uint64_t>& rct_counts, uint8_t* out);

// A version-3 block_info record (or one already converted) widened to version
// 4; `long_term` gives the long-term weight of the block's height and weight.
size_t v3_to_v4_info(const MDB_val& old, const std::function<uint64_t(uint64_t height, uint64_t weight)>& long_term,
                     uint8_t* out);

// Height and long-term weight of a converted version-4 record.
std::pair<uint64_t, uint64_t> v4_height_long_term(const MDB_val& v);

// A version-4 block_info record (or one of the current layout, kept) as the
// current block_info_record.
size_t v4_to_v5_info(const MDB_val& old, uint8_t* out);

// The major version of a stored block: the first byte of its blob.
uint8_t stored_block_major(const MDB_val& v);

}  // namespace migration
}  // namespace cryptonote
