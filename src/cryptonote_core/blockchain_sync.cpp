// Downloaded spans of blocks: one store batch per span, proof of work and
// ring members worked out ahead on the compute pool, and the batch's end.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto/rx-slow-hash.h"
#include "common/threadpool.h"
#include "crypto/slow-hash.h"
#include "cryptonote_core/block_complete_entry.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Wraps a span of downloaded blocks in one store batch and does its slow work ahead of time. A
// prepare call takes the pool lock, opens the batch and, for a new span that extends the tip,
// fills m_batch_pow_hashes and m_batch_ring_outputs from the compute pool. The cleanup call then
// commits or aborts the batch, brings pool and chain state back in line with the store, and
// flushes to disk when due. Cleanup must follow a prepare even when that returned false, because
// it releases the pool lock.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

using clock_type = std::chrono::steady_clock;

std::uint64_t ms_since(clock_type::time_point start) {
  // Whole milliseconds, rounded down: 1999 microseconds give 1. The steady clock never runs
  // backwards, so the cast to unsigned cannot wrap for an earlier start.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count());
}

// Below this height a plain chain leaves the pool alone after a batch.
constexpr std::uint64_t drav_pool_quiet_height = 10000;
// Prevalidated hashes are dropped this far past their end.
constexpr std::uint64_t hash_check_margin = 4096;
// A stuck batch shows in the log at least this often.
constexpr unsigned batch_wait_log_every = 60;  // tries of one second

// Frees the calling thread's slow-hash state however the work ends.
struct slow_hash_state {
  // Copying is deleted because a second owner would free the same thread's state twice.
  slow_hash_state() { slow_hash_allocate_state(); }
  ~slow_hash_state() { slow_hash_free_state(); }
  slow_hash_state(const slow_hash_state&) = delete;
  slow_hash_state& operator=(const slow_hash_state&) = delete;
};

}  // namespace

// Splits the batch into runs of neighbouring blocks, each a first height and a block count, whose
// sizes differ by at most one. The number of threads must not be 0, since it is the divisor.
std::vector<std::pair<std::uint64_t, std::size_t>> Blockchain::pow_worker_spans(std::uint64_t height, std::size_t count,
                                                                                std::size_t threads) {
  const std::size_t batches = count / threads;
  const std::size_t extra = count % threads;
  std::vector<std::pair<std::uint64_t, std::size_t>> spans;
  for (std::size_t i = 0; i < threads; ++i) {
    // The remainder goes to the first spans: 10 blocks from height 100 on 4 threads give 3, 3, 2
    // and 2 blocks, starting at 100, 103, 106 and 108.
    const std::size_t n = batches + (i < extra ? 1 : 0);
    // With fewer blocks than threads the rest would be empty: 3 blocks on 8 threads give three
    // spans of one block.
    if (n == 0) break;
    spans.emplace_back(height, n);
    height += n;
  }
  return spans;
}

// Needs both the pool lock and the chain lock held, and returns with both held again. They are let
// go during a wait, so chain state read before this call may be out of date after it.
void Blockchain::start_sync_batch(std::uint64_t blocks, std::uint64_t bytes) {
  m_bytes_since_sync += bytes;
  // A batch this chain already holds refuses the start as another's would.
  for (unsigned tries = 1; !m_sync_batch.start(blocks, bytes); ++tries) {
    // Logs on tries 1, 61, 121 and so on.
    if (tries % batch_wait_log_every == 1)
      MWARNING("The store is busy with another batch, waiting to start a sync batch (" << tries << " tries)");
    // Both locks are dropped so that whoever holds the store's batch can finish, and are taken
    // back pool first, the same order as in the prepare calls.
    m_chain_lock.unlock();
    m_tx_pool.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    m_tx_pool.lock();
    m_chain_lock.lock();
  }
  // Cleanup commits if this flag is still set when it runs, and aborts otherwise.
  m_batch_ok = true;
  // Remembered per batch, so cleanup knows whether an abort also has to undo DRAV state.
  m_drav.batch_active = m_drav_rules.branch_enabled;
}

// The variant for one block: it opens the batch and precomputes nothing.
bool Blockchain::prepare_handle_incoming_block_no_preprocess(std::uint64_t bytes) {
  MTRACE("Blockchain::prepare_handle_incoming_block_no_preprocess");
  // The pool lock stays held until cleanup_handle_incoming_blocks.
  m_tx_pool.lock();
  tools::lock_guard lock(m_chain_lock);
  start_sync_batch(1, bytes);
  return true;
}

// Opens the batch and, where it pays, fills the caches. True with an empty or unprepared span is a
// normal result: the batch is open, just without work done ahead.
bool Blockchain::prepare_handle_incoming_blocks(const std::vector<block_complete_entry>& blocks_entry,
                                                std::vector<block>& blocks) {
  MTRACE("Blockchain::prepare_handle_incoming_blocks");
  const clock_type::time_point start = clock_type::now();

  // The pool lock stays held until cleanup_handle_incoming_blocks.
  m_tx_pool.lock();
  tools::lock_guard lock(m_chain_lock);
  blocks.clear();
  // No batch has been opened at this point, but the pool lock is held, so cleanup is still due.
  if (blocks_entry.empty()) return false;

  std::uint64_t bytes = 0;
  std::size_t total_txs = 0;
  for (const block_complete_entry& entry : blocks_entry) {
    bytes += entry.block.size();
    for (const tx_blob_entry& tx : entry.txs) bytes += tx.blob.size();
    total_txs += entry.txs.size();
  }
  start_sync_batch(blocks_entry.size(), bytes);

  // Read after start_sync_batch, which may have dropped the chain lock while it waited and let the
  // height move.
  const std::uint64_t height = m_db->height();
  const std::size_t count = blocks_entry.size();
  // Blocks wholly inside the hash list need no work ahead. With 1000 listed hashes and height 900,
  // 99 blocks return here and 100 go on.
  if (height + count < m_blocks_hash_check.size()) return true;

  tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
  // A thread limit of 0 would leave no worker at all.
  const std::size_t threads =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(tpool.get_max_concurrency(), m_sync.max_batch_threads));
  blocks.resize(count);
  const std::size_t batches = count / threads;
  MDEBUG("block_batches: " << batches);

  bool blocks_exist = false;
  // With 10 blocks on 4 threads, batches is 2, so the first 8 blocks are parsed in any case and
  // blocks 8 and 9 are skipped once a known block has turned up.
  for (std::size_t i = 0; i < count; ++i) {
    // The trailing blocks are only looked at up to the first known one.
    if (i >= threads * batches && blocks_exist) break;
    crypto::hash id{};
    if (!parse_and_validate_block_from_blob(blocks_entry[i].block, blocks[i], id)) return false;
    // Only the first block is held against the tip. A span that starts elsewhere keeps its open
    // batch, but blocks is emptied and nothing is worked out ahead.
    if (i == 0 && blocks[0].prev_id != m_db->top_block_hash()) {
      MDEBUG("Skipping prepare blocks. New blocks don't belong to chain.");
      blocks.clear();
      return true;
    }
    if (have_block(id)) blocks_exist = true;
  }

  // One known block is enough to skip the hashing for the whole span.
  if (!blocks_exist && !prefetch_pow_hashes(blocks, height, threads)) return false;

  if (m_cancel) return false;
  if (blocks_exist) {
    MDEBUG("Skipping remainder of prepare blocks. Blocks exist.");
    return true;
  }

  m_batch_pow_time_per_block = 0;
  m_batch_scan_time_per_tx = 0;
  // Must be empty before prefetch_ring_outputs, which takes a key already present for a duplicate
  // transaction.
  m_batch_ring_outputs.clear();
  // Counts from entry, so waits for the locks and the batch are included. The division rounds
  // down: 250 ms over 100 blocks gives 2. The count cannot be 0, as an empty span returned
  // earlier.
  m_batch_pow_time_per_block = ms_since(start) / count;
  if (count > 1 && threads > 1 && m_log_timings) MDEBUG("Prepare blocks took: " << ms_since(start) << " ms");

  return prefetch_ring_outputs(blocks_entry, total_txs);
}

// Hashes the blocks on the compute pool and merges the results into m_batch_pow_hashes, keyed by
// block id. The calling thread holds the chain lock and waits here, so the blocks outlive the
// workers' spans into them.
bool Blockchain::prefetch_pow_hashes(const std::vector<block>& blocks, std::uint64_t height, std::size_t threads) {
  tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
  const std::size_t count = blocks.size();
  m_batch_pow_hashes.clear();
  m_batch_start_height = height;
  m_batch_block_count = count;
  m_batch_blocks = &blocks;

  const std::vector<crypto::hash> seeds = batch_pow_seeds(height, count);
  const std::vector<std::pair<std::uint64_t, std::size_t>> spans = pow_worker_spans(height, count, threads);
  // Each worker fills a map of its own and so needs no lock. The vector has its full size before
  // the first pointer into it is taken, which keeps those pointers valid.
  std::vector<std::unordered_map<crypto::hash, crypto::hash>> maps(spans.size());
  bool waited = false;
  {
    tools::threadpool::waiter waiter(tpool);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // Spans carry absolute heights, so the batch's first height is taken off to get an index:
      // with height 100, the span at 103 starts at block 3 and seed 3.
      const tesso::span<const block> part(blocks.data() + (spans[i].first - height), spans[i].second);
      const tesso::span<const crypto::hash> part_seeds(seeds.data() + (spans[i].first - height), spans[i].second);
      const std::uint64_t first_height = spans[i].first;
      std::unordered_map<crypto::hash, crypto::hash>* map = &maps[i];
      tpool.submit(
          &waiter,
          [this, first_height, part, part_seeds, map] { block_longhash_worker(first_height, part, part_seeds, *map); },
          true);
    }
    waited = waiter.wait();
  }
  m_batch_start_height = 0;
  // A worker that failed or was cancelled leaves gaps in its map, so nothing is merged and the
  // cache stays empty.
  if (!waited || m_cancel) return false;
  for (const auto& map : maps) m_batch_pow_hashes.insert(map.begin(), map.end());
  return true;
}

// Works in three passes: parse the transactions and gather the ring offsets by amount, read each
// amount's outputs in one go, then deal them back out into rings. The result is keyed by
// transaction prefix hash and then by key image.
bool Blockchain::prefetch_ring_outputs(const std::vector<block_complete_entry>& blocks_entry, std::size_t total_txs) {
  tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
  const clock_type::time_point scan_start = clock_type::now();
  std::vector<transaction> txs(total_txs);
  std::map<std::uint64_t, std::vector<std::uint64_t>> offset_map;
  std::map<std::uint64_t, std::vector<output_data_t>> tx_map;
  // Native staking transactions have no ring members to look up.
  const auto scanned = [this](const transaction& tx) {
    return !(m_drav_rules.branch_enabled && drav_staking::has_native_features(tx));
  };
  // Clears the table on failure so that a half-filled one is not left for the input checks.
  const auto fail = [this](const char* message) REQUIRES(m_chain_lock) {
    MCERROR("verify", message);
    m_batch_ring_outputs.clear();
    return false;
  };

  std::size_t p = 0;
  for (const block_complete_entry& entry : blocks_entry) {
    if (m_cancel) return false;
    for (const tx_blob_entry& blob : entry.txs) {
      // Keeps the index inside txs, which was sized from the caller's count.
      if (p >= total_txs) {
        MCERROR("verify", "tx_index is out of sync");
        return false;
      }
      transaction& tx = txs[p++];
      if (!parse_and_validate_tx_base_from_blob(blob.blob, tx)) return fail("Could not parse tx from incoming blocks.");
      // A skipped transaction still uses up its slot in txs, so the last pass has to apply the
      // same test to leave it out again.
      if (!scanned(tx)) continue;
      const crypto::hash prefix_hash = get_transaction_prefix_hash(tx);
      // The same prefix hash twice in one span fails the whole prepare.
      if (!m_batch_ring_outputs
               .emplace(prefix_hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>())
               .second)
        return fail("Duplicate tx found from incoming blocks.");
      for (const txin_variant& in : tx.vin) {
        const txin_to_key* key = boost::get<txin_to_key>(&in);
        if (key == nullptr) continue;
        // Offsets are stored as steps from the previous member: 5, 3, 2 become 5, 8, 10.
        const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(key->key_offsets);
        std::vector<std::uint64_t>& offsets = offset_map[key->amount];
        offsets.insert(offsets.end(), absolute.begin(), absolute.end());
        // Creates the empty entry now, so that no key is added to tx_map once workers hold
        // pointers to its values.
        tx_map[key->amount];
      }
    }
  }

  for (auto& amount_offsets : offset_map) {
    std::vector<std::uint64_t>& offsets = amount_offsets.second;
    // Rings often share members, so 8, 5, 8, 10 shrinks to 5, 8, 10 and is read once. The last
    // pass depends on this order: its binary search needs sorted values, and an offset's position
    // is also its output's position.
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  }

  // Amounts are the unit of parallel work, so a single amount is read on this thread.
  if (tpool.get_max_concurrency() > 1 && m_db->can_thread_bulk_indices() && offset_map.size() > 1) {
    tools::threadpool::waiter waiter(tpool);
    for (const auto& amount_offsets : offset_map) {
      const std::uint64_t amount = amount_offsets.first;
      const std::vector<std::uint64_t>* offsets = &amount_offsets.second;
      // Map nodes do not move, so both pointers hold until the waiter is done, and no two tasks
      // share an output vector.
      std::vector<output_data_t>* outputs = &tx_map[amount];
      tpool.submit(
          &waiter, [this, amount, offsets, outputs] { output_scan_worker(amount, *offsets, *outputs); }, true);
    }
    if (!waiter.wait()) return false;
  } else {
    for (const auto& amount_offsets : offset_map)
      output_scan_worker(amount_offsets.first, amount_offsets.second, tx_map[amount_offsets.first]);
  }

  for (const transaction& tx : txs) {
    if (m_cancel) return false;
    if (!scanned(tx)) continue;
    const auto its = m_batch_ring_outputs.find(get_transaction_prefix_hash(tx));
    if (its == m_batch_ring_outputs.end()) return fail("Tx not found on scan table from incoming blocks.");
    for (const txin_variant& in : tx.vin) {
      const txin_to_key* key = boost::get<txin_to_key>(&in);
      if (key == nullptr) continue;
      const auto offsets = offset_map.find(key->amount);
      const auto fetched = tx_map.find(key->amount);
      if (offsets == offset_map.end() || fetched == tx_map.end())
        return fail("Amount not found on scan table from incoming blocks.");
      const std::vector<std::uint64_t> absolute = relative_output_offsets_to_absolute(key->key_offsets);
      std::vector<output_data_t> ring;
      ring.reserve(absolute.size());
      for (const std::uint64_t offset : absolute) {
        // With offsets 5, 8, 10, member 8 is found at position 1 and takes the second fetched
        // output. If the read stopped after one output, position 1 is out of range and the ring is
        // cut short.
        const auto at = std::lower_bound(offsets->second.begin(), offsets->second.end(), offset);
        if (at == offsets->second.end() || *at != offset) break;
        const std::size_t pos = static_cast<std::size_t>(at - offsets->second.begin());
        if (pos >= fetched->second.size()) break;
        ring.push_back(fetched->second[pos]);
      }
      // A ring cut short by a partial read is left out, so the input check
      // reads every member from the store and fails on the missing one.
      if (ring.size() == absolute.size()) its->second.emplace(key->k_image, std::move(ring));
    }
  }

  // Guards the division for a span whose blocks carry no transactions.
  if (total_txs > 0) m_batch_scan_time_per_tx = ms_since(scan_start) / total_txs;
  if (m_log_timings) MDEBUG("Prepare scantable took: " << ms_since(scan_start) << " ms");
  return true;
}

// Looked up here, under the chain lock, because a seed block may be one of
// the batch's own, which only the batch's thread may see.
std::vector<crypto::hash> Blockchain::batch_pow_seeds(std::uint64_t height, std::size_t count) const {
  std::vector<crypto::hash> seeds(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t seed_height = rx_seedheight(height + i);
    // One lookup per epoch the batch spans.
    if (i > 0 && seed_height == rx_seedheight(height + i - 1))
      seeds[i] = seeds[i - 1];
    else
      seeds[i] = get_pending_block_id_by_height(seed_height);
  }
  return seeds;
}

// Runs on a pool thread. It writes to its own map and gets the seeds passed in, so it has no seed
// to look up without the chain lock.
void Blockchain::block_longhash_worker(std::uint64_t height, const tesso::span<const block>& blocks,
                                       const tesso::span<const crypto::hash>& seeds,
                                       std::unordered_map<crypto::hash, crypto::hash>& map) const {
  const slow_hash_state state;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Stopping early leaves the map incomplete; prefetch_pow_hashes checks m_cancel after the wait
    // and drops it.
    if (m_cancel) break;
    const crypto::hash id = get_block_hash(blocks[i]);
    // The height moves on with the block: a span from 103 hashes its blocks as 103, 104 and 105.
    map.emplace(id, get_block_longhash(this, blocks[i], height++, &seeds[i], 0));
  }
}

void Blockchain::output_scan_worker(const std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                                    std::vector<output_data_t>& outputs) const {
  // Exceptions end here, so a failed read shows up as a short outputs vector and not as a failed
  // task.
  try {
    m_db->get_output_key(tesso::span<const std::uint64_t>(&amount, 1), offsets, outputs, true);
  } catch (const std::exception& e) {
    MCERROR("verify", "EXCEPTION: " << e.what());
  } catch (...) {
    // What was fetched before the failure stays; the fill step copes with less.
  }
}

// Drops pool transactions that the store now holds and puts queued ones back. On a commit it must
// run before the batch ends, so that the pool's rows change together with the blocks.
void Blockchain::reconcile_drav_pool() {
  const auto flush = [this]() REQUIRES(m_chain_lock) {
    std::vector<crypto::hash> stored;
    stored.reserve(m_drav_pool_flush_txids.size());
    // An id the store does not hold stays in the pool: its block did not make it into the chain.
    for (const crypto::hash& id : m_drav_pool_flush_txids)
      if (m_db->tx_exists(id)) stored.push_back(id);
    m_drav_pool_flush_txids = stored;
    (void)flush_txes_from_pool(stored);  // a failure is logged there
    const std::uint8_t version = m_hardfork->get_current_version();
    for (const blobdata& blob : m_drav_pool_readd_blobs) {
      transaction tx;
      crypto::hash id{};
      if (!parse_and_validate_tx_from_blob(blob, tx, id)) continue;
      // A transaction may have been mined or have come back by another way since it was queued.
      if (m_db->tx_exists(id) || m_tx_pool.have_tx(id, relay_category::all)) continue;
      tx_verification_context tvc{};
      if (!m_tx_pool.add_tx(tx, id, blob, get_transaction_weight(tx, blob.size()), tvc, relay_method::block, true,
                            version))
        m_db->writer_dropped(id);
    }
    m_tx_pool.remove_invalid_staking_claims();
  };

  try {
    // A pending resync tells the pool about the new tip before transactions are added against it.
    if (m_drav.pool_resync_pending) {
      std::uint64_t top_height = 0;
      const crypto::hash top_id = get_tail_id(top_height);
      m_tx_pool.on_blockchain_inc(m_db->height(), top_id);
      flush();
    } else if (m_nettype == FAKECHAIN || !m_drav_pool_flush_txids.empty() || !m_drav_pool_readd_blobs.empty() ||
               m_db->height() > drav_pool_quiet_height) {
      flush();
    }
  } catch (const std::exception& e) {
    MERROR("Failed to reconcile the DRAV regtest transaction pool: " << e.what());
  }
  // The queues are emptied even after a failure, so they cannot leak into the next batch.
  m_drav.pool_resync_pending = false;
  m_drav_pool_flush_txids.clear();
  m_drav_pool_readd_blobs.clear();
}

// Rebuilds the pool from its stored rows, but only if the batch had moved them. Standard
// exceptions are logged here so that cleanup can carry on to release the pool lock.
void Blockchain::reload_pool_after(const batch_guard& batch) {
  if (!batch.pool_moved()) return;
  try {
    if (m_tx_pool.reload()) return;
    MERROR("Failed to reload the txpool after a sync batch that was given up: its rows could not be walked");
  } catch (const std::exception& e) {
    MERROR("Failed to reload the txpool after a sync batch that was given up: " << e.what());
  }
}

bool Blockchain::cleanup_handle_incoming_blocks(bool force_sync) {
  MTRACE("Blockchain::cleanup_handle_incoming_blocks");
  bool success = true;
  {
    tools::lock_guard lock(m_chain_lock);

    // Taken once at the start, since both the way the batch ends and the repair afterwards depend
    // on it.
    const bool committed = m_batch_ok;
    bool batch_failed = false;
    try {
      // A prepare that failed before its batch leaves none to end.
      if (!m_sync_batch.owns_batch()) throw std::logic_error("no sync batch is open");
      if (committed) {
        // The pool's share of the batch moves in the batch's own commit.
        if (m_drav_rules.policy_active) reconcile_drav_pool();
        try {
          m_sync_batch.commit();
        } catch (...) {
          // The store ends a batch whose stop fails: nothing is left to give up.
          m_sync_batch.release();
          throw;
        }
        // Done only after a commit that worked; if the commit throws, the stale mark stays set.
        if (m_difficulty_window_stale) {
          m_difficulty_window_height = 0;
          m_difficulty_window_stale = false;
        }
      } else {
        m_sync_batch.abort();
      }
    } catch (const std::exception& e) {
      MERROR("Exception in cleanup_handle_incoming_blocks: " << e.what());
      batch_failed = true;
    }

    const bool drav_batch = m_drav.batch_active;
    m_drav.batch_active = false;
    // Covers a batch that could not be ended properly and an aborted one with the DRAV branch on.
    // Both report failure, unlike the plain abort further down.
    if (batch_failed || (drav_batch && !committed)) {
      try {
        rescan_drav_tip();
      } catch (const std::exception& e) {
        MERROR("Failed to restore offline DRAV chain state: " << e.what());
      }
      if (m_drav_rules.policy_active) {
        // The opposite of the test in reconcile_drav_pool: a plain chain up to height 10000 with
        // nothing queued is left alone.
        const bool quiet = m_nettype != FAKECHAIN && !m_drav.pool_resync_pending && m_drav_pool_flush_txids.empty() &&
                           m_drav_pool_readd_blobs.empty() && m_db->height() <= drav_pool_quiet_height;
        if (!quiet) {
          try {
            std::uint64_t top_height = 0;
            const crypto::hash top_id = get_tail_id(top_height);
            m_tx_pool.on_blockchain_dec(m_db->height(), top_id);
          } catch (const std::exception& e) {
            MERROR("Failed to reconcile the DRAV regtest transaction pool: " << e.what());
          }
        }
      }
      m_drav.pool_resync_pending = false;
      // The queued changes belonged to blocks that are gone, so they are dropped and not applied.
      m_drav_pool_flush_txids.clear();
      m_drav_pool_readd_blobs.clear();
      reload_pool_after(m_sync_batch);
      success = false;
    } else if (!committed) {
      // The aborted blocks may have moved the fork tracker and the weight
      // limit on; they follow the store again.
      try {
        rescan_drav_tip();
      } catch (const std::exception& e) {
        MERROR("Failed to restore offline DRAV chain state: " << e.what());
      }
      // The reload comes first, so that reconciling starts from the rows the store really has.
      reload_pool_after(m_sync_batch);
      if (m_drav_rules.policy_active) reconcile_drav_pool();
    }
    if (success) {
      if (m_blocks_since_sync > 0) {
        // A forced sync ignores the threshold. In db_nosync mode it resets the count without
        // storing.
        if (force_sync) {
          if (m_sync.mode != db_nosync) store_blockchain();
          m_blocks_since_sync = 0;
        } else if (m_sync.threshold != 0 &&
                   (m_sync.counts_blocks ? m_blocks_since_sync : m_bytes_since_sync) >= m_sync.threshold) {
          MDEBUG("Sync threshold met, syncing");
          if (m_sync.mode == db_async) {
            m_blocks_since_sync = 0;
            m_bytes_since_sync = 0;
            post_background_store();
          } else if (m_sync.mode == db_sync) {
            store_blockchain();
            // Left as they were, every later cleanup would store again.
            m_blocks_since_sync = 0;
            m_bytes_since_sync = 0;
          }
        }
      }
    }

    m_batch_pow_hashes.clear();
    m_batch_ring_outputs.clear();
    // With 1000 hashes the list is dropped once the height passes 5096. The swap gives the memory
    // back, which clear() need not do.
    if (!m_blocks_hash_check.empty() && m_blocks_hash_check.size() + hash_check_margin < m_db->height()) {
      MINFO("Dumping block hashes, we're now 4k past " << m_blocks_hash_check.size());
      std::vector<std::pair<crypto::hash, std::uint64_t>>().swap(m_blocks_hash_check);
    }
  }
  // Matches the lock taken in the prepare call, and comes after the chain lock's scope has ended.
  m_tx_pool.unlock();
  // The store logs a failed pruning step; the next batch tries again.
  (void)update_blockchain_pruning();
  return success;
}

std::uint64_t Blockchain::prevalidate_block_hashes(std::uint64_t, const std::vector<crypto::hash>& hashes,
                                                   const std::vector<std::uint64_t>& weights) {
  if (!weights.empty() && weights.size() != hashes.size()) {
    MERROR("Unexpected weights size");
    return 0;
  }
  tools::lock_guard lock(m_chain_lock);
  // No compiled hash list is ever loaded: with no group to check against, no
  // id is prevalidated.
  return 0;
}

}  // namespace cryptonote
