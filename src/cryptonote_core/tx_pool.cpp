#include "cryptonote_core/tx_pool.h"

#include <atomic>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

constexpr std::time_t removed_log_max_age = 30 * 60;
constexpr std::size_t removed_log_max_entries = 20000;
constexpr std::size_t removed_log_bulk_erase = 5001;

std::time_t checked_clock_reading() {
  const std::time_t now = platform::wall_clock_time();
  if (now < 0) throw std::runtime_error("Unexpected time_t (system clock) value");
  return now;
}

}  // namespace

bool txCompare::operator()(const std::pair<std::pair<double, std::time_t>, crypto::hash>& a,
                           const std::pair<std::pair<double, std::time_t>, crypto::hash>& b) const {
  if (a.first.first != b.first.first) return a.first.first > b.first.first;
  if (a.first.second != b.first.second) return a.first.second < b.first.second;
  return std::memcmp(a.second.data, b.second.data, sizeof(a.second.data)) < 0;
}

// ---- Life cycle ----

tx_memory_pool::tx_memory_pool(Blockchain& bchs) : m_chain(bchs), m_next_relay_check(checked_clock_reading()) {}

bool tx_memory_pool::deinit() { return true; }

void tx_memory_pool::lock() const { m_pool_lock.lock(); }

void tx_memory_pool::unlock() const { m_pool_lock.unlock(); }

bool tx_memory_pool::on_blockchain_inc(std::uint64_t, const crypto::hash&) {
  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);
  m_input_check_cache.clear();
  m_parsed_block_txs.clear();
  return true;
}

bool tx_memory_pool::on_blockchain_dec(std::uint64_t, const crypto::hash&) {
  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);
  m_input_check_cache.clear();
  m_parsed_block_txs.clear();
  return true;
}

// ---- Fee index, addition times and removal log ----

void tx_memory_pool::add_tx_to_transient_lists(const crypto::hash& txid, double fee, std::time_t receive_time) {
  const std::time_t now = platform::wall_clock_time();
  const auto added = m_added_times.find(txid);
  if (added != m_added_times.end()) {
    added->second = now;
    const auto sorted = find_tx_in_sorted_container(txid);
    if (sorted == m_fee_index.end())
      MDEBUG("Re-adding tx " << txid << " to tx pool, but it was not found in the sorted txs container");
    else
      m_fee_index.erase(sorted);
  } else {
    m_added_times.emplace(txid, now);
  }
  m_fee_index.emplace(std::make_pair(fee, receive_time), txid);
  if (m_added_tracking_start == 0) m_added_tracking_start = now;
}

void tx_memory_pool::remove_tx_from_transient_lists(const sorted_tx_container::iterator& sorted_it,
                                                    const crypto::hash& txid, bool sensitive) {
  if (sorted_it == m_fee_index.end())
    MINFO("Removing tx " << txid << " from tx pool, but it was not found in the sorted txs container!");
  else
    m_fee_index.erase(sorted_it);
  if (m_added_times.erase(txid) == 0)
    MDEBUG("Removing tx " << txid << " from tx pool, but it was not found in the map of added txs");
  track_removed_tx(txid, sensitive);
}

void tx_memory_pool::track_removed_tx(const crypto::hash& txid, bool sensitive) {
  const std::time_t now = platform::wall_clock_time();
  // A multimap inserts after the entries with an equal key: same-second removals keep their order.
  m_removed_log.emplace(now, removed_tx_info{txid, sensitive});
  MDEBUG("Transaction removed from pool: txid " << txid << ", total entries in removed list now "
                                                << m_removed_log.size());
  if (m_removed_tracking_start == 0) m_removed_tracking_start = now;

  if (m_removed_log.size() > removed_log_max_entries) {
    m_removed_log.erase(m_removed_log.begin(), std::next(m_removed_log.begin(), removed_log_bulk_erase));
    m_removed_tracking_start = m_removed_log.begin()->first;
    MDEBUG("Erased old transactions from big removed list, leaving " << m_removed_log.size());
    return;
  }
  const std::time_t cutoff = now - removed_log_max_age;
  const auto end_old = m_removed_log.lower_bound(cutoff);
  if (end_old == m_removed_log.begin()) return;
  const auto count = std::distance(m_removed_log.begin(), end_old);
  m_removed_log.erase(m_removed_log.begin(), end_old);
  m_removed_tracking_start = cutoff;
  MDEBUG("Erased " << count << " old transactions from removed list, leaving " << m_removed_log.size());
}

tx_memory_pool::sorted_tx_container::iterator tx_memory_pool::find_tx_in_sorted_container(
    const crypto::hash& id) const {
  // The index is ordered by fee, not by id.
  for (auto it = m_fee_index.begin(); it != m_fee_index.end(); ++it)
    if (it->second == id) return it;
  return m_fee_index.end();
}

// ---- Weight limit and pruning ----

void tx_memory_pool::reduce_txpool_weight(std::size_t weight) {
  if (m_total_weight < weight) {
    MERROR("Underflow in txpool weight");
    m_total_weight = 0;
  } else {
    m_total_weight -= weight;
  }
}

std::size_t tx_memory_pool::get_txpool_weight() const {
  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);
  return m_total_weight;
}

void tx_memory_pool::set_txpool_max_weight(std::size_t bytes) {
  tools::lock_guard<resize_held_pool_mutex> guard(m_pool_lock);
  m_max_weight = bytes;
}

namespace {

// What one pruned transaction took out of the in-memory state, so that a
// failed commit can put it back.
struct pruned_entry {
  std::pair<std::pair<double, std::time_t>, crypto::hash> key;
  std::time_t added_time = 0;
  bool had_added_time = false;
  std::uint64_t weight = 0;
  transaction_prefix prefix;
};

std::atomic<bool> g_missing_meta_logged{false};

}  // namespace

void tx_memory_pool::prune(std::size_t bytes) {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  if (m_fee_index.empty()) return;
  const std::uint64_t target = bytes == 0 ? m_max_weight : bytes;

  Blockchain::guard chain_guard(m_chain);
  LockedTXN batch(m_chain.get_db());
  if (!batch.usable()) return;  // nothing can be removed; the next admission tries again
  std::vector<pruned_entry> pruned;
  bool stopped = false;

  // The best entry is never a candidate: the pool keeps at least one transaction.
  auto it = std::prev(m_fee_index.end());
  while (it != m_fee_index.begin() && m_total_weight > target) {
    const auto current = it--;
    const crypto::hash txid = current->second;
    try {
      txpool_tx_meta_t meta;
      if (!m_chain.get_txpool_tx_meta(txid, meta)) {
        if (!g_missing_meta_logged.exchange(true)) MERROR("Failed to find tx_meta in txpool (will only print once)");
        continue;
      }
      // Transactions that came back from blocks are never pruned.
      if (meta.kept_by_block) continue;

      const blobdata blob = m_chain.get_txpool_tx_blob(txid, relay_category::all);
      pruned_entry entry;
      if (!parse_and_validate_tx_prefix_from_blob(blob, entry.prefix)) {
        MERROR("Failed to parse tx from txpool");
        stopped = true;
        break;
      }
      const double fee_per_byte = current->first.first;
      MINFO("Pruning tx " << txid << " from txpool: weight: " << meta.weight << ", fee/byte: " << fee_per_byte);
      m_chain.remove_txpool_tx(txid);
      reduce_txpool_weight(meta.weight);
      withdraw_key_images(entry.prefix, txid);
      MINFO("Pruned tx " << txid << " from txpool: weight: " << meta.weight << ", fee/byte: " << fee_per_byte);

      entry.key = *current;
      entry.weight = meta.weight;
      const auto added = m_added_times.find(txid);
      entry.had_added_time = added != m_added_times.end();
      if (entry.had_added_time) entry.added_time = added->second;
      pruned.push_back(std::move(entry));
      remove_tx_from_transient_lists(current, txid,
                                     !matches_category(meta.get_relay_method(), relay_category::broadcasted));
    } catch (const std::exception& e) {
      MERROR("Error while pruning txpool: " << e.what());
      stopped = true;
      break;
    }
  }

  // A stopped pass still commits what it removed, so that the stored rows
  // and the indices keep agreeing.
  if (!batch.commit()) {
    // The rows came back: so do their index entries.
    for (const pruned_entry& entry : pruned) {
      const crypto::hash& txid = entry.key.second;
      m_fee_index.insert(entry.key);
      if (entry.had_added_time) m_added_times[txid] = entry.added_time;
      m_total_weight += entry.weight;
      if (entry.prefix.version == 3) {
        for (const txin_variant& in : entry.prefix.vin)
          if (const auto* claim = boost::get<txin_from_stake>(&in))
            m_stake_claims.emplace(drav_staking::outpoint(claim->transaction_id, claim->output_index), txid);
      } else {
        for (const txin_variant& in : entry.prefix.vin)
          if (const auto* key = boost::get<txin_to_key>(&in)) m_key_image_spenders[key->k_image].insert(txid);
      }
      for (auto log = m_removed_log.begin(); log != m_removed_log.end();)
        log = log->second.txid == txid ? m_removed_log.erase(log) : std::next(log);
    }
    MERROR("Failed to commit pruning of txpool; " << pruned.size() << " transactions stay");
    return;
  }
  if (!pruned.empty()) ++m_change_count;
  if (!stopped && m_total_weight > target)
    MINFO("Pool weight after pruning is larger than limit: " << m_total_weight << "/" << target);
}

}  // namespace cryptonote
