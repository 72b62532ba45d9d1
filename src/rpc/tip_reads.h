#pragma once
// How an answer reads the tip and the chain's values beside it in one state:
// get_info's tries (HTTP and ZMQ), and the holds that keep every commit out.

#include <optional>

#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"

namespace cryptonote {
namespace rpc {

// The chain lock and one read snapshot begun under it: no commit lands
// between the answer's reads, and the chain's own takes of the lock inside
// the snapshot are sound.
class chain_snapshot {
 public:
  explicit chain_snapshot(Blockchain& chain) : m_chain(chain), m_read(&chain.get_db()) {}

 private:
  const Blockchain::guard m_chain;
  const db_rtxn_guard m_read;
};

// The pool's lock before the chain's, as the chain's writers take them, then
// one read snapshot: for an answer that builds a block template (which takes
// both) and reads the chain beside it.
class pool_and_chain_snapshot {
 public:
  pool_and_chain_snapshot(const tx_memory_pool& pool, Blockchain& chain)
      : m_pool(pool), m_chain(chain), m_read(&chain.get_db()) {}

 private:
  const tx_memory_pool::guard m_pool;
  const Blockchain::guard m_chain;
  const db_rtxn_guard m_read;
};

// Why the answer of a handler that changes the chain or the pool is whole
// across several snapshots from its write on: the change reads and writes the
// store in steps of its own, a write may not begin inside an open read (a map
// resize would wait for that read for ever), and the answer stands for the
// state the change leaves. The checks read before the write are under the
// rule: one snapshot.
constexpr const char* answer_of_a_change =
    "a change to the chain or the pool reads and writes the store in steps of its own, no write may begin inside an "
    "open read, and the answer reads the state the change leaves";

// Why the payment's read of the top is no part of a paid answer's state.
constexpr const char* payment_top =
    "the top a paid answer names is the one its credits were charged at, read before the answer's own reads";

// Why the sync protocol's figures are read apart from the answer's top.
constexpr const char* sync_figures =
    "the next pruning stripe is the sync protocol's own figure, of the chain height beside its block queue and its "
    "peers, and says which blocks to ask peers for next";

// Why the height a lagging node compares with its bootstrap daemon's is read
// apart from the answer.
constexpr const char* bootstrap_choice =
    "whether a lagging node forwards a call to its bootstrap daemon is decided on a reading of its own height; a call "
    "it answers itself reads the chain for its answer after that";

// Why an up-to-date client's check of the top is read apart from a wallet batch.
constexpr const char* up_to_date_check =
    "an up-to-date client asking for blocks alone is answered from this one reading of the top; when the top is not "
    "its own, the reading is dropped and the batch is read in a snapshot of its own";

// Why get_info's chain values beside the tip are read after the tip's snapshot.
constexpr const char* values_beside_tip =
    "get_info reads the chain's values beside the tip after the tip's snapshot (the next difficulty may take the "
    "chain lock, which no read begun outside it may), and then the top again to see that it stood still";

// Why a try of get_info after the first begins a snapshot of its own.
constexpr const char* tip_read_again =
    "while the top moves, get_info reads the tip and its records again, in a snapshot of its own, and drops the try "
    "before";

// The snapshot of one try at the tip and its records. A try after the first
// (`again`) replaces the one the moving top spoilt: only its beginning is
// allowed, so the rule holds over the reads in it as over the first try's.
class tip_snapshot {
 public:
  tip_snapshot(BlockchainDB& db, bool again) {
    if (again) m_again.emplace(tip_read_again);
    m_read.emplace(&db);
    m_again.reset();
  }

 private:
  std::optional<several_snapshots_allowed> m_again;
  std::optional<db_rtxn_guard> m_read;
};

// `read(again)` takes the tip and its store records from one tip_snapshot,
// the chain's own values after it, under values_beside_tip (the next
// difficulty may take the chain lock, which no read begun outside it may),
// and says whether the top stood still meanwhile. While commits move the top
// it is read again; the last try holds the chain lock, which every commit that
// moves the top holds, and begins its read inside that hold, so that however
// often the top moves the reading is whole. False only when a writer moved
// the top without the chain lock.
template <class Read>
bool read_standing_tip(Blockchain& chain, Read&& read) {
  constexpr int unlocked_tries = 2;
  for (int attempt = 0; attempt < unlocked_tries; ++attempt)
    if (read(attempt > 0)) return true;
  const Blockchain::guard hold(chain);
  return read(true);
}

}  // namespace rpc
}  // namespace cryptonote
