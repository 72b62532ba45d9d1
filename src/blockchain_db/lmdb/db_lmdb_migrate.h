#pragma once
// What the schema conversions share: their transactions, counts, cursors,
// opening lines and progress line.

#include <lmdb.h>

#include <cstdint>
#include <functional>
#include <string>

#include "blockchain_db/lmdb/db_lmdb.h"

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

// "done / total  \r" on standard output, when "global" allows INFO.
void progress(uint64_t done, uint64_t total);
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

}  // namespace migration
}  // namespace cryptonote
