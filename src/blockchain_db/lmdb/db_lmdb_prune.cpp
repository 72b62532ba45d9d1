// Pruning: the prunable halves of old transactions dropped by the store's
// pruning seed, and the outputs of one amount.

#include <chrono>
#include <cstring>
#include <sstream>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"
#include "common/pruning.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "tesso/string_tools.h"

namespace cryptonote {

using namespace lmdb_detail;

namespace {

// Deletions between the commits of a long run, so that a failure costs at
// most this much work and the writer slot is freed now and then.
constexpr uint64_t PRUNE_CHECKPOINT_DELETIONS = 4096;

uint64_t clock_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint64_t table_pages(MDB_txn* txn, MDB_dbi dbi, MDB_stat& st) {
  if (int result = mdb_stat(txn, dbi, &st)) throw0(DB_ERROR(lmdb_error("Failed to query m_txs_prunable: ", result)));
  return st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
}

MDB_cursor* open_cursor(MDB_txn* txn, MDB_dbi dbi, const char* error) {
  MDB_cursor* c = nullptr;
  if (int result = mdb_cursor_open(txn, dbi, &c)) throw0(DB_ERROR(lmdb_error(error, result)));
  return c;
}

// The tables a pruning run reads and writes.
struct prune_tables {
  MDB_env* env;
  MDB_dbi properties, tx_indices, txs_pruned, txs_prunable, txs_prunable_tip;
};

// The seed a run prunes by, from the stored one or, for a first pruning, the
// requested stripe (a random one for 0), which it stores. False: the store
// is not pruned and the run only checks or updates, so it has nothing to
// do. `full_walk` is set when every transaction is to be walked.
bool settle_pruning_seed(MDB_txn* txn, MDB_dbi properties, bool pruning, uint32_t requested_stripe,
                         uint32_t& pruning_seed, bool& full_walk) {
  MDB_val seed_key{std::strlen(PRUNING_SEED_KEY) + 1, const_cast<char*>(PRUNING_SEED_KEY)}, seed_val;
  uint32_t stripe = requested_stripe;
  const int result = mdb_get(txn, properties, &seed_key, &seed_val);
  if (result == MDB_NOTFOUND) {
    if (!pruning) return false;
    if (stripe == 0) stripe = tools::get_random_stripe();
    pruning_seed = tools::make_pruning_seed(stripe, CRYPTONOTE_PRUNING_LOG_STRIPES);
    MDB_val v = val_of(pruning_seed);
    if (mdb_put(txn, properties, &seed_key, &v, 0)) throw0(DB_ERROR("Failed to save pruning seed"));
    full_walk = true;
    return true;
  }
  if (result) throw0(DB_ERROR(lmdb_error("Failed to retrieve or create pruning seed: ", result)));
  if (seed_val.mv_size != sizeof(uint32_t))
    throw0(DB_ERROR("Failed to retrieve or create pruning seed: unexpected value size"));
  uint32_t stored;
  std::memcpy(&stored, seed_val.mv_data, sizeof(stored));
  const uint32_t stored_stripe = (stored & tools::PRUNING_SEED_STRIPE_MASK) + 1;
  if (requested_stripe != 0) {
    if (stored == 0 || stored_stripe != requested_stripe)
      throw0(DB_ERROR("Blockchain already pruned with different seed"));
  } else {
    if (stored == 0) throw0(DB_ERROR("Blockchain already pruned with different base"));
    stripe = stored_stripe;
  }
  if (((stored >> tools::PRUNING_SEED_LOG_STRIPES_SHIFT) & tools::PRUNING_SEED_LOG_STRIPES_MASK) !=
      CRYPTONOTE_PRUNING_LOG_STRIPES)
    throw0(DB_ERROR("Blockchain already pruned with different base"));
  pruning_seed = tools::make_pruning_seed(stripe, CRYPTONOTE_PRUNING_LOG_STRIPES);
  return true;
}

// One run's walk over the transactions: its transaction and cursors, which
// a checkpoint renews, and what it counted. `checking` only reports what
// is out of place; otherwise prunable halves go.
struct prune_walk {
  const prune_tables& tables;
  mdb_txn_safe& txn;
  const bool checking;
  const bool pruning;  // a first or repeated pruning, not an update
  const uint32_t pruning_seed;
  const std::string seed_hex;
  uint64_t blockchain_height = 0;

  MDB_cursor* c_txs_pruned = nullptr;
  MDB_cursor* c_txs_prunable = nullptr;
  MDB_cursor* c_txs_prunable_tip = nullptr;
  uint64_t n_total_records = 0, n_prunable_records = 0, n_pruned_records = 0, n_bytes = 0, commit_counter = 0;

  void open_tx_cursors() {
    c_txs_pruned = open_cursor(txn, tables.txs_pruned, "Failed to open a cursor for txs_pruned: ");
    c_txs_prunable = open_cursor(txn, tables.txs_prunable, "Failed to open a cursor for txs_prunable: ");
    c_txs_prunable_tip = open_cursor(txn, tables.txs_prunable_tip, "Failed to open a cursor for txs_prunable_tip: ");
  }

  void close_tx_cursors() {
    mdb_cursor_close(c_txs_prunable_tip);
    mdb_cursor_close(c_txs_prunable);
    mdb_cursor_close(c_txs_pruned);
  }

  // Whether a transaction keeps its prunable half: its block is one the seed
  // keeps, or it is a version 1 transaction, which has no prunable half.
  bool retained(uint64_t block_height, MDB_val* tx_id) {
    return tools::has_unpruned_block(block_height, blockchain_height, pruning_seed) || is_v1_tx(c_txs_pruned, tx_id);
  }

  // Deletes the prunable half under the cursor and counts it.
  void prune_current(uint64_t block_height, const MDB_val& prunable) {
    MCDEBUG(LOG_CAT, "Pruning at height " << block_height << "/" << blockchain_height);
    if (int r = mdb_cursor_del(c_txs_prunable, 0))
      throw0(DB_ERROR(lmdb_error("Failed to delete transaction prunable data: ", r)));
    ++n_pruned_records;
    n_bytes += sizeof(uint64_t) + prunable.mv_size;
    ++commit_counter;
  }

  // Commits the work so far and goes on in a fresh transaction.
  void checkpoint() {
    MCDEBUG(LOG_CAT, "Committing txn at checkpoint...");
    txn.commit();
    if (int r = begin_with_retry(tables.env, 0, txn))
      throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", r)));
    open_tx_cursors();
    commit_counter = 0;
  }

  // A transaction of a block in the tip window: checked to be, or recorded
  // as, in the prunable tip table.
  void tip_record(MDB_val& id, uint64_t block_height) {
    MDB_val found;
    if (checking) {
      const int result = mdb_cursor_get(c_txs_prunable_tip, &id, &found, MDB_SET);
      if (result && result != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", result)));
      if (result == MDB_NOTFOUND)
        MCERROR(LOG_CAT, "Transaction not found in prunable tip table for height "
                             << block_height << "/" << blockchain_height << ", seed " << seed_hex);
    } else {
      MDB_val h = val_of(block_height);
      const int result = mdb_cursor_put(c_txs_prunable_tip, &id, &h, 0);
      if (result && result != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", result)));
    }
  }

  // One transaction of the full walk: its prunable half checked to be where
  // the seed wants it, or dropped where the seed drops it.
  void settle_prunable(MDB_val& id, uint64_t block_height) {
    MDB_val found;
    if (retained(block_height, &id)) {
      if (!checking) return;
      const int result = mdb_cursor_get(c_txs_prunable, &id, &found, MDB_SET);
      if (result && result != MDB_NOTFOUND)
        throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", result)));
      if (result == MDB_NOTFOUND)
        MCERROR(LOG_CAT, "Prunable data not found for unpruned height " << block_height << "/" << blockchain_height
                                                                        << ", seed " << seed_hex);
      return;
    }
    const int result = mdb_cursor_get(c_txs_prunable, &id, &found, MDB_SET);
    if (result && result != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error("Error looking for transaction prunable data: ", result)));
    if (checking) {
      if (result == 0)
        MCERROR(LOG_CAT, "Prunable data found for pruned height " << block_height << "/" << blockchain_height
                                                                  << ", seed " << seed_hex);
      return;
    }
    ++n_prunable_records;
    if (result == MDB_NOTFOUND)
      MCDEBUG(LOG_CAT, "Already pruned at height " << block_height << "/" << blockchain_height);
    else
      prune_current(block_height, found);
  }

  // Every transaction in id order: the tip window recorded (or checked) and
  // each prunable half settled. A pruning commits every few thousand
  // deletions and finds its place in the index again after.
  void walk_all() {
    MDB_cursor* c_tx_indices = open_cursor(txn, tables.tx_indices, "Failed to open a cursor for tx_indices: ");
    MDB_val k, v;
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
      const int result = mdb_cursor_get(c_tx_indices, &k, &v, op);
      if (result == MDB_NOTFOUND) break;
      if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", result)));
      // A copy: the cursor's record is gone with the transaction at a checkpoint.
      const tx_index_record ti = record_of<tx_index_record>(v, "tx index");
      ++n_total_records;
      uint64_t tx_id = ti.data.tx_id, block_height = ti.data.block_height;
      MDB_val id = val_of(tx_id);
      if (block_height + CRYPTONOTE_PRUNING_TIP_BLOCKS >= blockchain_height) tip_record(id, block_height);
      settle_prunable(id, block_height);

      if (pruning && commit_counter >= PRUNE_CHECKPOINT_DELETIONS) {
        checkpoint();
        c_tx_indices = open_cursor(txn, tables.tx_indices, "Failed to open a cursor for tx_indices: ");
        MDB_val key = zerokval, record = val_of(ti);
        if (int r = mdb_cursor_get(c_tx_indices, &key, &record, MDB_GET_BOTH))
          throw0(DB_ERROR(lmdb_error("Failed to restore cursor for tx_indices: ", r)));
      }
    }
    mdb_cursor_close(c_tx_indices);
  }

  // The transactions of blocks that have left the tip window since the last
  // run: each pruned as the seed says and taken out of the tip table.
  void walk_tip() {
    MDB_val k, v;
    MDB_cursor_op op = MDB_FIRST;
    while (true) {
      int result = mdb_cursor_get(c_txs_prunable_tip, &k, &v, op);
      op = MDB_NEXT;
      if (result == MDB_NOTFOUND) break;
      if (result) throw0(DB_ERROR(lmdb_error("Failed to enumerate transactions: ", result)));
      uint64_t tx_id, block_height;
      std::memcpy(&tx_id, k.mv_data, sizeof(tx_id));
      block_height = record_of<uint64_t>(v, "prunable tip");
      if (block_height + CRYPTONOTE_PRUNING_TIP_BLOCKS >= blockchain_height) continue;

      ++n_total_records;
      MDB_val id = val_of(tx_id), found;
      if (!retained(block_height, &id)) {
        ++n_prunable_records;
        result = mdb_cursor_get(c_txs_prunable, &id, &found, MDB_SET);
        if (result == MDB_NOTFOUND)
          MCDEBUG(LOG_CAT, "Already pruned at height " << block_height << "/" << blockchain_height);
        else if (result)
          throw0(DB_ERROR(lmdb_error("Failed to find transaction prunable data: ", result)));
        else
          prune_current(block_height, found);
      }
      // The block has left the tip window whatever the transaction keeps.
      if ((result = mdb_cursor_del(c_txs_prunable_tip, 0)))
        throw0(DB_ERROR(lmdb_error("Failed to delete transaction tip data: ", result)));

      if (commit_counter >= PRUNE_CHECKPOINT_DELETIONS) {
        // The tip records still in the window come first again and stay.
        checkpoint();
        op = MDB_FIRST;
      }
    }
  }
};

}  // namespace

bool is_v1_tx(MDB_cursor* c_txs_pruned, MDB_val* tx_id) {
  MDB_val v;
  if (int result = mdb_cursor_get(c_txs_pruned, tx_id, &v, MDB_SET))
    throw0(DB_ERROR(lmdb_error("Failed to find transaction pruned data: ", result)));
  if (v.mv_size == 0) throw0(DB_ERROR("Invalid transaction pruned data"));
  return is_v1_tx(blobdata_ref(static_cast<const char*>(v.mv_data), v.mv_size));
}

// --- outputs ----------------------------------------------------------------------------

void BlockchainLMDB::prune_outputs(uint64_t amount) {
  // Works in the caller's write transaction: without one there is nothing to write into.
  begin_write(__func__);
  MDB_cursor* c_amounts = write_cursor(&mdb_txn_cursors::output_amounts, m_output_amounts);
  MDB_cursor* c_output_txs = write_cursor(&mdb_txn_cursors::output_txs, m_output_txs);

  MCINFO(LOG_CAT, "Pruning outputs for amount " << amount);
  MDB_val k = val_of(amount), v;
  int result = mdb_cursor_get(c_amounts, &k, &v, MDB_SET);
  if (result == MDB_NOTFOUND) return;
  if (result) throw0(DB_ERROR(lmdb_error("Error looking up outputs: ", result)));

  size_t num_elems = 0;
  if ((result = mdb_cursor_count(c_amounts, &num_elems)))
    throw0(DB_ERROR(lmdb_error("Error counting outputs: ", result)));
  MCINFO(LOG_CAT, num_elems << " outputs found");

  std::vector<uint64_t> output_ids;
  output_ids.reserve(num_elems);
  while (true) {
    // Both output layouts start with the amount index and the global id.
    if (v.mv_size < 2 * sizeof(uint64_t)) throw0(DB_ERROR("Unexpected size of a stored output record"));
    uint64_t output_id;
    std::memcpy(&output_id, static_cast<const char*>(v.mv_data) + sizeof(uint64_t), sizeof(output_id));
    output_ids.push_back(output_id);
    MCDEBUG(LOG_CAT, "output id " << output_id);
    result = mdb_cursor_get(c_amounts, &k, &v, MDB_NEXT_DUP);
    if (result == MDB_NOTFOUND) break;
    if (result) throw0(DB_ERROR(lmdb_error("Error counting outputs: ", result)));
  }
  if (output_ids.size() != num_elems) throw0(DB_ERROR("Unexpected number of outputs"));

  if ((result = mdb_cursor_del(c_amounts, MDB_NODUPDATA)))
    throw0(DB_ERROR(lmdb_error("Error deleting outputs: ", result)));

  for (uint64_t output_id : output_ids) {
    MDB_val key = zerokval, id = val_of(output_id);
    if ((result = mdb_cursor_get(c_output_txs, &key, &id, MDB_GET_BOTH)))
      throw0(DB_ERROR(lmdb_error("Error looking up output: ", result)));
    if ((result = mdb_cursor_del(c_output_txs, 0))) throw0(DB_ERROR(lmdb_error("Error deleting output: ", result)));
  }
}

// --- transactions -------------------------------------------------------------------------

bool BlockchainLMDB::prune_blockchain(uint32_t pruning_seed) { return prune_worker(prune_mode_prune, pruning_seed); }

bool BlockchainLMDB::update_pruning() { return prune_worker(prune_mode_update, 0); }

bool BlockchainLMDB::check_pruning() { return prune_worker(prune_mode_check, 0); }

bool BlockchainLMDB::prune_worker(int mode, uint32_t pruning_seed) {
  MCTRACE(LOG_CAT, "BlockchainLMDB::" << __func__);
  const uint32_t log_stripes =
      (pruning_seed >> tools::PRUNING_SEED_LOG_STRIPES_SHIFT) & tools::PRUNING_SEED_LOG_STRIPES_MASK;
  if (log_stripes != 0 && log_stripes != CRYPTONOTE_PRUNING_LOG_STRIPES) throw0(DB_ERROR("Pruning seed not in range"));
  const uint32_t requested_stripe =
      pruning_seed == 0 ? 0
                        : ((pruning_seed >> tools::PRUNING_SEED_STRIPE_SHIFT) & tools::PRUNING_SEED_STRIPE_MASK) + 1;
  if (requested_stripe > (1u << CRYPTONOTE_PRUNING_LOG_STRIPES)) throw0(DB_ERROR("Pruning seed not in range"));
  check_open();
  // The run's own writer would wait for the one this thread holds, that is for itself.
  if (writes_here() && m_write_txn != nullptr)
    throw0(DB_ERROR_TXN_START(std::string("Attempted to start new write txn when write txn already exists in ") +
                              __func__));

  // No forget_tip here: the run's own transaction shows in the next block's
  // transaction number, and the writer's memo may belong to another thread.
  const uint64_t t_start = clock_ns();
  mdb_txn_safe txn;
  if (int result = begin_with_retry(m_environment, 0, txn))
    throw0(DB_ERROR(lmdb_error("Failed to create a transaction for the db: ", result)));

  MDB_stat st;
  const uint64_t pages_before = table_pages(txn, m_txs_prunable, st);
  bool full_walk = mode != prune_mode_update;
  if (!settle_pruning_seed(txn, m_properties, mode == prune_mode_prune, requested_stripe, pruning_seed, full_walk)) {
    txn.abort();
    MCDEBUG(LOG_CAT, "Pruning not enabled, nothing to do");
    return true;
  }

  MCINFO(LOG_CAT, (mode == prune_mode_check ? "Checking blockchain pruning..." : "Pruning blockchain..."));
  const prune_tables tables{m_environment, m_properties,   m_tx_indices,
                            m_txs_pruned,  m_txs_prunable, m_txs_prunable_tip};
  prune_walk walk{tables,
                  txn,
                  mode == prune_mode_check,
                  mode == prune_mode_prune,
                  pruning_seed,
                  tesso::string_tools::to_string_hex(pruning_seed)};
  walk.open_tx_cursors();
  walk.blockchain_height = height();
  if (full_walk)
    walk.walk_all();
  else
    walk.walk_tip();

  const uint64_t pages_after = table_pages(txn, m_txs_prunable, st);
  walk.close_tx_cursors();
  txn.commit();
  const uint64_t t_end = clock_ns();

  const uint64_t pages_freed = pages_before - pages_after;
  MCINFO(LOG_CAT, (mode == prune_mode_check ? "Checked" : "Pruned")
                      << " blockchain in " << (t_end / 1000000 - t_start / 1000000)
                      << " ms: " << (walk.n_bytes / 1024.0f / 1024.0f) << " MB ("
                      << (pages_freed * st.ms_psize / 1024.0f / 1024.0f) << " MB) pruned in " << walk.n_pruned_records
                      << " records (" << pages_freed << "/" << pages_before << " " << st.ms_psize << " byte pages), "
                      << walk.n_prunable_records << "/" << walk.n_total_records << " pruned records");
  return true;
}

}  // namespace cryptonote
