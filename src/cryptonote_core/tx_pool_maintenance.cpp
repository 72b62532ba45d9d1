// Expiring transactions that waited too long.

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"
#include "tesso/syncobj.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Expires pool transactions that have waited too long, driven by an idle hook that limits how
// often the scan runs. A run collects the expired rows, deletes them in one database batch, and
// after the commit clears them from the fee index, the weight total and the input indices. Both
// locks are held throughout, so no other holder sees the steps in between.
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

// Microseconds, so 30 seconds between scans.
constexpr std::uint64_t stuck_check_interval_us = 30000000;
constexpr std::uint64_t stuck_age = 259200;                // 3 days
constexpr std::uint64_t stuck_age_kept_by_block = 604800;  // 7 days

// What the cleanup still needs once the row is gone, copied during the walk.
struct expiry {
  crypto::hash id;
  std::uint64_t weight;
  bool sensitive;
};

}  // namespace

// The time is taken again after the scan, so the interval counts from its end and a slow scan does
// not trigger the next one at once.
void tx_memory_pool::on_idle() {
  if (platform::wall_clock_us() - m_stuck_check_timer.last_run_us <= m_stuck_check_timer.interval_us) return;
  remove_stuck_transactions();
  m_stuck_check_timer.last_run_us = platform::wall_clock_us();
  m_stuck_check_timer.interval_us = stuck_check_interval_us;
}

// Returns true even when the store refuses the removal; the rows then stay and a later run finds
// them again.
bool tx_memory_pool::remove_stuck_transactions() {
  tools::lock_guard<resize_held_pool_mutex> pool_guard(m_pool_lock);
  Blockchain::guard chain_guard(m_chain);

  // A receive time in the future wraps to a huge age: such a row expires.
  const auto now = static_cast<std::uint64_t>(platform::wall_clock_seconds());
  std::vector<expiry> expired;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& id, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        const std::uint64_t age = now - meta.receive_time;
        // Both limits are inclusive. At age 259200 a row stays and at 259201 it expires, unless a
        // block kept it, in which case it stays up to 604800.
        if (age <= stuck_age || (meta.kept_by_block && age <= stuck_age_kept_by_block)) return true;
        MINFO("Tx " << id << " removed from tx pool due to outdated, age: " << age);
        expired.push_back({id, meta.weight, !matches_category(meta.get_relay_method(), relay_category::broadcasted)});
        return true;
      },
      false, relay_category::all);
  if (expired.empty()) return true;

  // Rows first; the indices follow only once their removal is stored, so a
  // batch that does not commit leaves rows and indices agreeing. A row whose
  // prefix no longer parses goes too: its inputs are withdrawn by its id.
  LockedTXN batch(m_chain.get_db());
  if (!batch.usable()) {
    MERROR("Cannot remove " << expired.size() << " stuck transactions, they stay: " << batch.failure());
    return true;
  }
  // The flag tells whether the prefix parsed. The prefix must be read before its row is removed,
  // since the inputs are withdrawn from it after the commit.
  std::vector<std::pair<transaction_prefix, bool>> prefixes(expired.size());
  for (std::size_t i = 0; i < expired.size(); ++i) {
    const blobdata blob = m_chain.get_txpool_tx_blob(expired[i].id, relay_category::all);
    prefixes[i].second = parse_and_validate_tx_prefix_from_blob(blob, prefixes[i].first);
    if (!prefixes[i].second) MERROR("Failed to parse tx from txpool");
    m_chain.remove_txpool_tx(expired[i].id);
  }
  MDEBUG("Removed " << expired.size() << " stuck transactions from the txpool rows");
  if (!batch.commit()) {
    MERROR("Failed to commit the removal of " << expired.size() << " stuck transactions; they stay");
    return true;
  }

  // One walk over the fee index finds every expired entry.
  std::unordered_map<crypto::hash, sorted_tx_container::iterator> entries;
  // An id with no fee index entry keeps the end iterator.
  for (const expiry& e : expired) entries.emplace(e.id, m_fee_index.end());
  for (auto it = m_fee_index.begin(); it != m_fee_index.end(); ++it) {
    const auto entry = entries.find(it->second);
    if (entry != entries.end()) entry->second = it;
  }
  for (std::size_t i = 0; i < expired.size(); ++i) {
    const expiry& e = expired[i];
    // The iterators were gathered beforehand, so removing one entry must not invalidate the
    // others.
    remove_tx_from_transient_lists(entries.at(e.id), e.id, e.sensitive);
    m_expired_txids.insert(e.id);
    reduce_txpool_weight(e.weight);
    if (prefixes[i].second)
      withdraw_key_images(prefixes[i].first, e.id);
    else
      withdraw_inputs_by_id(e.id);
  }
  ++m_change_count;
  return true;
}

// Finds inputs by scanning both indices in full, which is slower than withdrawing by prefix but
// needs no parsed transaction.
void tx_memory_pool::withdraw_inputs_by_id(const crypto::hash& txid) {
  for (auto it = m_key_image_spenders.begin(); it != m_key_image_spenders.end();) {
    it->second.erase(txid);
    // Erasing returns the next valid iterator, so the loop header does not advance. Sets left
    // empty go too.
    it = it->second.empty() ? m_key_image_spenders.erase(it) : std::next(it);
  }
  for (auto it = m_stake_claims.begin(); it != m_stake_claims.end();)
    it = it->second == txid ? m_stake_claims.erase(it) : std::next(it);
}

}  // namespace cryptonote
