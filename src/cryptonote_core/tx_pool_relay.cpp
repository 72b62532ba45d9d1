// When pool transactions are offered to peers again, and what a relay did to
// their rows.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <exception>
#include <limits>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "common/platform/wall_clock.h"
#include "crypto/random.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Picks the pool transactions that are due to go out to peers again, and writes into their rows
// what a relay did. get_relayable_transactions walks the rows and hands back hash, blob and relay
// method; set_relayed takes hashes with the method used and updates their rows. They share
// last_relayed_time, which for a stem row holds the future end of its embargo rather than a past
// time, and m_next_relay_check, before which a pass does no work. Both take the pool lock, then
// the chain lock, then open a database batch.
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

// Seconds from one pass to the next, unless an embargo ends sooner and pulls the next pass
// forward.
constexpr std::time_t relay_pass_pause = 120;
constexpr std::int64_t rerelay_step = 300;
constexpr std::int64_t rerelay_cap = 4 * 60 * 60;
// Both age limits count seconds since receipt: 3.5 days for rows whose method is block, 36 hours
// for the other methods.
constexpr std::uint64_t max_age_block = 302400;
constexpr std::uint64_t max_age_other = 129600;
constexpr double stem_embargo_mean_s = 39;
constexpr std::uint64_t ns_per_s = 1000000000;

// Grows with the time between reception and the last relay. For a row never
// relayed (last relay 2^64 - 1) it comes out negative, which no elapsed time
// passes.
std::int64_t rerelay_delay(const txpool_tx_meta_t& meta) {
  const std::int64_t since_receipt = static_cast<std::int64_t>(meta.last_relayed_time - meta.receive_time);
  // Whole steps, at least one: a last relay 0 to 299 s after receipt gives 300 s, one at 301 s
  // gives 600 s, and the cap holds the wait at 14400 s.
  const std::int64_t delay = rerelay_step * ((since_receipt + rerelay_step) / rerelay_step);
  return std::min(delay, rerelay_cap);
}

// The platform clock counts microseconds from 1601, so the epoch offset comes off before scaling
// to get Unix time in nanoseconds.
std::uint64_t wall_clock_ns() { return (platform::wall_clock_us() - platform::unix_epoch_in_us_since_1601) * 1000; }

}  // namespace

bool tx_memory_pool::get_relayable_transactions(std::vector<std::tuple<crypto::hash, blobdata, relay_method>>& txs) {
  const std::time_t now = platform::wall_clock_time();
  // Between passes nothing is due: no lock and no read.
  if (now < 0 || now < m_next_relay_check.load()) return false;
  std::time_t next_check = now + relay_pass_pause;
  const std::uint64_t now_u = static_cast<std::uint64_t>(now);

  tools::lock_guard<resize_held_pool_mutex> pool_lock(m_pool_lock);
  Blockchain::guard chain_lock(m_chain);
  LockedTXN batch(m_chain.get_db());
  // A relay is recorded in the rows; one that cannot be is not made, and the next pass tries again.
  if (!batch.usable()) {
    m_next_relay_check.exchange(next_check);
    return false;
  }
  txs.reserve(txs.size() + m_chain.get_txpool_tx_count());

  // Filled during the walk and written back after it, so no row changes while the walk is still
  // reading.
  std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> embargo_ended;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref*) REQUIRES(m_chain.chain_lock()) {
        if (meta.pruned || meta.fee == 0 || meta.do_not_relay) return true;
        const relay_method method = meta.get_relay_method();
        switch (method) {
          case relay_method::local:
          case relay_method::fluff:
          case relay_method::block: {
            const std::int64_t delay = rerelay_delay(meta);
            // For a row never relayed, the cast turns the negative delay into a huge bound, so the
            // row is held back until a relay has been recorded.
            if (now_u - meta.last_relayed_time <= static_cast<std::uint64_t>(delay)) return true;
            break;
          }
          case relay_method::forwarded:
          case relay_method::stem:
            // The embargo still runs. A pass at 1000 would next look at 1120; an embargo ending at
            // 1039 moves that to 1039.
            if (now_u < meta.last_relayed_time) {
              if (meta.last_relayed_time < static_cast<std::uint64_t>(next_check))
                next_check = static_cast<std::time_t>(meta.last_relayed_time);
              return true;
            }
            // Queued ahead of the age check, so a row too old to be offered has its deadline moved
            // as well.
            embargo_ended.emplace_back(txid, meta);
            break;
          default:
            return true;
        }
        const std::uint64_t max_age = method == relay_method::block ? max_age_block : max_age_other;
        if (now_u - meta.receive_time > max_age) return true;
        try {
          txs.emplace_back(txid, m_chain.get_txpool_tx_blob(txid, relay_category::all), method);
        } catch (const std::exception&) {
          MERROR("Failed to get transaction blob from db");
        }
        return true;
      },
      false, relay_category::relayable);

  for (auto& entry : embargo_ended) {
    // Stores a new deadline, not the time of this pass, or the row would be due again at once:
    // received at 1000 with an embargo to 1039, a pass at 1040 writes 1340.
    entry.second.last_relayed_time = now_u + static_cast<std::uint64_t>(rerelay_delay(entry.second));
    m_chain.update_txpool_tx(entry.first, entry.second);
  }
  m_next_relay_check.exchange(next_check);
  batch.commit();
  return true;
}

// Gives one flag per hash, in input order, true only where this call moved the transaction into
// the broadcasted category. An unknown hash, a failed update or a second mention of the same hash
// gives false.
void tx_memory_pool::set_relayed(tesso::span<const crypto::hash> hashes, relay_method tx_relay,
                                 std::vector<bool>& just_broadcasted) {
  just_broadcasted.clear();
  const std::uint64_t clock_ns = wall_clock_ns();
  const std::uint64_t now = clock_ns / ns_per_s;

  tools::lock_guard<resize_held_pool_mutex> pool_lock(m_pool_lock);
  Blockchain::guard chain_lock(m_chain);
  LockedTXN batch(m_chain.get_db());
  if (!batch.usable()) {
    MERROR("Cannot record the relay of " << hashes.size() << " transactions: " << batch.failure());
    just_broadcasted.assign(hashes.size(), false);
    return;
  }
  std::time_t earliest_embargo = std::numeric_limits<std::time_t>::max();
  for (const crypto::hash& hash : hashes) {
    bool broadcasted_now = false;
    try {
      txpool_tx_meta_t meta;
      if (!m_chain.get_txpool_tx_meta(hash, meta)) {
        just_broadcasted.push_back(false);
        continue;
      }
      // Has to be read before the upgrade, which may change the method this flag is compared with
      // below.
      const bool was_broadcasted = matches_category(meta.get_relay_method(), relay_category::broadcasted);
      meta.upgrade_relay_method(tx_relay);
      meta.relayed = true;
      if (meta.is_stem) {
        crypto::random_device rng;
        std::poisson_distribution<std::uint64_t> draw{stem_embargo_mean_s};
        // The embargo is a random whole number of seconds, 39 on average: a draw of 41 at time
        // 1000 holds the row back until 1041.
        meta.last_relayed_time = (clock_ns + draw(rng) * ns_per_s) / ns_per_s;
        earliest_embargo = std::min(earliest_embargo, static_cast<std::time_t>(meta.last_relayed_time));
      } else {
        meta.last_relayed_time = now;
      }
      m_chain.update_txpool_tx(hash, meta);
      broadcasted_now = !was_broadcasted && matches_category(meta.get_relay_method(), relay_category::broadcasted);
      if (broadcasted_now)
        add_tx_to_transient_lists(hash,
                                  meta.weight == 0 ? static_cast<double>(meta.fee)
                                                   : static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                  static_cast<std::time_t>(now));
    } catch (const std::exception& e) {
      MERROR("Failed to update txpool transaction metadata: " << e.what());
      broadcasted_now = false;
    }
    just_broadcasted.push_back(broadcasted_now);
  }
  batch.commit();
  // With no stem row updated this is still the largest time, so the check stays as it was.
  // Otherwise the next pass comes forward to the first embargo end.
  if (earliest_embargo < m_next_relay_check.load()) m_next_relay_check.exchange(earliest_embargo);
}

}  // namespace cryptonote
