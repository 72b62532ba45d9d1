#pragma once
// A batch around a group of pool updates; its errors are logged, never thrown.

#include "blockchain_db/blockchain_db.h"
#include "tesso/misc_log_ex.h"

namespace cryptonote {

class LockedTXN {
 public:
  // A batch already running covers these updates; this guard then ends nothing.
  explicit LockedTXN(BlockchainDB& db) : m_store(db), m_started_batch(false), m_live(false) {
    m_started_batch = m_store.batch_start();
    m_live = true;
  }
  ~LockedTXN() { abort(); }
  LockedTXN(const LockedTXN&) = delete;
  LockedTXN& operator=(const LockedTXN&) = delete;

  // False when the commit failed: the caller's updates were not stored and it can undo its side.
  bool commit() {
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
};

}  // namespace cryptonote
