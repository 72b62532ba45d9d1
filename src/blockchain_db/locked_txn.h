#pragma once
// A batch around a group of pool updates; its errors are logged, never thrown.

#include <exception>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "tesso/misc_log_ex.h"

namespace cryptonote {

class LockedTXN {
 public:
  // A batch already running covers these updates; this guard then ends nothing.
  // A store that opens no batch (one that takes no writes, say) leaves the
  // guard unusable: the caller's updates would each fail alike, so it leaves
  // them, and commit() reports false.
  explicit LockedTXN(BlockchainDB& db) noexcept : m_store(db), m_started_batch(false), m_live(false) {
    try {
      m_started_batch = m_store.batch_start();
      m_live = true;
    } catch (const std::exception& e) {
      m_failure = e.what();
      if (m_failure.empty()) m_failure = "the store opened no batch";
      MCWARNING("serialization", "LockedTXN could not start a batch: " << m_failure);
    }
  }
  ~LockedTXN() { abort(); }
  LockedTXN(const LockedTXN&) = delete;
  LockedTXN& operator=(const LockedTXN&) = delete;

  bool usable() const { return m_failure.empty(); }
  // Why the batch could not start; empty when it did.
  const std::string& failure() const { return m_failure; }

  // False when the commit failed or no batch could start: the caller's updates were not stored and it can undo its
  // side.
  bool commit() {
    if (!usable()) return false;
    try {
      if (m_started_batch && m_live) {
        m_store.batch_stop();
        m_live = false;
      }
      return true;
    } catch (const std::exception& e) {
      MCWARNING("serialization", "LockedTXN::commit filtering exception: " << e.what());
      return false;
    }
  }
  void abort() {
    try {
      if (m_started_batch && m_live) {
        m_store.batch_abort();
        m_live = false;
      }
    } catch (const std::exception& e) {
      MCWARNING("serialization", "LockedTXN::abort filtering exception: " << e.what());
    }
  }

 private:
  BlockchainDB& m_store;
  bool m_started_batch;
  bool m_live;
  std::string m_failure;
};

}  // namespace cryptonote
