// Choosing pool transactions for a block template, and the lighter backlog
// listing of candidates for the miner-data feed.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/drav_staking.h"
#include "cryptonote_basic/money_text.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/tx_pool.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "txpool"

namespace cryptonote {

namespace {

// The missing-row error is printed once per process.
std::atomic<bool> reported_missing_meta{false};

// Compares raw bytes, padding included. A difference in padding alone would cost no more than a
// redundant store of the entry.
bool same_meta(const txpool_tx_meta_t& a, const txpool_tx_meta_t& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Deducts the agreed rewards of a transaction's stake deposits from `reserve`;
// false (reserve untouched) when one of them cannot be paid or is malformed.
bool reserve_deposits(const transaction& tx, std::uint64_t& reserve) {
  // Works on a copy so that a refusal halfway through deducts nothing. With a reserve of 100 and
  // two deposits earning 60 and 50, the first leaves 40, the second does not fit, and the caller
  // still sees 100.
  std::uint64_t left = reserve;
  for (const tx_out& out : tx.vout) {
    const auto* stake = boost::get<txout_to_stake>(&out.target);
    if (!stake) continue;
    const std::uint64_t rate = drav_staking::stake_rate_bps(stake->term_days);
    // A zero rate or principal marks a malformed deposit and refuses the whole transaction, not
    // just this output.
    if (rate == 0 || stake->principal == 0) return false;
    const std::uint64_t reward = drav_staking::stake_reward(stake->principal, rate);
    // Principal plus reward must fit in 64 bits, and the reward must fit in what earlier deposits
    // of the same transaction left over. The last test also keeps the subtraction below from
    // wrapping.
    if (reward == 0 || stake->principal > UINT64_MAX - reward || reward > left) return false;
    left -= reward;
  }
  reserve = left;
  return true;
}

}  // namespace

// They only spare later templates the same checks: a store that refuses them loses nothing else.
void tx_memory_pool::store_learnt_meta(const std::vector<std::pair<crypto::hash, txpool_tx_meta_t>>& learnt) {
  // The batch opens a write on the store, so the caller ends its read guard first.
  LockedTXN batch(m_chain.get_db());
  if (!batch.usable()) {
    MWARNING("The checks' findings on " << learnt.size() << " pool transactions are not stored: " << batch.failure());
    return;
  }
  for (const auto& entry : learnt) {
    // Each entry has its own try block, so one row that cannot be updated does not keep the others
    // from being stored.
    try {
      m_chain.update_txpool_tx(entry.first, entry.second);
    } catch (const std::exception& e) {
      MERROR("Failed to update tx meta: " << e.what());
    }
  }
  if (!batch.commit()) MERROR("Failed to commit the checks' findings on " << learnt.size() << " pool transactions");
}

// Makes one greedy pass over the fee index and keeps each entry that passes the checks, given what
// was already chosen. An entry is never reconsidered, so the index order decides which of two
// competing transactions wins. Hashes are appended to what bl already holds, while total_weight
// and fee restart at zero.
bool tx_memory_pool::fill_block_template(block& bl, std::size_t median_weight, std::uint64_t already_generated_coins,
                                         std::size_t& total_weight, std::uint64_t& fee, std::uint64_t& expected_reward,
                                         std::uint8_t version, const drav_policy::counters* drav_counters,
                                         std::uint64_t base_reward_override) {
  // The pool lock is taken before the chain lock, the same order as in take_tx and the backlog
  // listing; reversing it in one place could deadlock against the others.
  tools::lock_guard<resize_held_pool_mutex> pool_lock(m_pool_lock);
  Blockchain::guard chain_lock(m_chain);

  // Where the version does not allow the staking pool the reserve is zero. Any transaction with a
  // stake output then fails reserve_deposits, because no positive reward fits in it.
  std::uint64_t reserve = m_chain.allows_drav_staking_pool(version) ? m_chain.drav_staking_reserve() : 0;

  total_weight = 0;
  fee = 0;
  std::uint64_t best_coinbase = 0;
  // The reward of an empty block is the starting mark: from version 5 on, a candidate has to keep
  // the coinbase from falling below the best value reached so far.
  if (!get_block_reward(median_weight, 0, already_generated_coins, best_coinbase, version, drav_counters,
                        base_reward_override)) {
    MERROR("Failed to get block reward for empty block");
    return false;
  }

  // With a median of 300000 the limit is 599400 from version 5 on and 389400 before it. The median
  // is widened to 64 bits before it is multiplied.
  const std::uint64_t max_total_weight =
      version >= 5 ? 2 * std::uint64_t{median_weight} - 600 : 130 * std::uint64_t{median_weight} / 100 - 600;
  MDEBUG("Filling block template, median weight " << median_weight << ", " << m_fee_index.size()
                                                  << " txes in the pool");

  // A template only reads: a store that takes no writes still serves one. What the checks learn
  // of an entry is stored once the reads are done, if the store takes it.
  std::vector<std::pair<crypto::hash, txpool_tx_meta_t>> learnt;
  db_rtxn_guard reads(&m_chain.get_db());
  std::unordered_set<crypto::key_image> key_images;
  std::size_t added = 0;
  for (const auto& entry : m_fee_index) {
    const crypto::hash& txid = entry.second;
    txpool_tx_meta_t meta;
    if (!m_chain.get_txpool_tx_meta(txid, meta)) {
      // The exchange returns the previous value, so only the first thread to get here prints the
      // line.
      if (!reported_missing_meta.exchange(true))
        MERROR("  failed to find tx meta: " << txid << " (will only print once)");
      continue;
    }
    MDEBUG("Considering " << txid << ", weight " << meta.weight << ", current block weight " << total_weight << "/"
                          << max_total_weight << ", current coinbase " << print_money(best_coinbase)
                          << ", relay method " << static_cast<unsigned>(meta.get_relay_method()));

    const relay_method method = meta.get_relay_method();
    // Stem transactions are not in the legacy category, so they enter a template only when
    // m_template_includes_stem is set.
    if (!matches_category(method, relay_category::legacy) &&
        !(m_template_includes_stem && method == relay_method::stem)) {
      MDEBUG("  tx relay method is " << static_cast<unsigned>(method));
      continue;
    }
    if (meta.pruned) {
      MDEBUG("  tx is pruned");
      continue;
    }
    // A transaction that does not fit is skipped without ending the loop, because a lighter one
    // further down may still fit. At 599000 of 599400, one of weight 500 is passed over and one of
    // weight 400 is still accepted.
    if (max_total_weight < total_weight + meta.weight) {
      MDEBUG("  would exceed maximum block weight");
      continue;
    }

    std::uint64_t coinbase = 0;
    if (version >= 5) {
      std::uint64_t block_reward = 0;
      // The reward is computed for the block as it would weigh with this candidate, so any loss of
      // reward from the extra weight is set against the fee it brings.
      if (!get_block_reward(median_weight, total_weight + meta.weight, already_generated_coins, block_reward, version,
                            drav_counters, base_reward_override)) {
        MDEBUG("  would exceed maximum block weight");
        continue;
      }
      // Each sum is tested before it is formed. The second test can add block_reward and fee only
      // because the first has shown that this does not wrap.
      if (block_reward > UINT64_MAX - fee || block_reward + fee > UINT64_MAX - meta.fee) continue;
      coinbase = block_reward + fee + meta.fee;
      // The threshold goes through single precision, as the network's templates always have.
      const std::uint64_t threshold = static_cast<std::uint64_t>(static_cast<float>(best_coinbase) * 1.0f);
      if (coinbase < threshold) {
        MDEBUG("  would decrease coinbase to " << print_money(coinbase));
        continue;
      }
    } else if (total_weight > median_weight) {
      MDEBUG("  would exceed median block weight");
      break;
    }

    const blobdata txblob = m_chain.get_txpool_tx_blob(txid, relay_category::all);
    transaction tx;
    // The readiness check may write its findings into meta, so the copy is what shows whether
    // there is anything to store.
    const txpool_tx_meta_t original_meta = meta;
    bool ready = false;
    try {
      ready = is_transaction_ready_to_go(meta, txid, txblob, tx);
    } catch (const std::exception& e) {
      MERROR("Failed to check transaction readiness: " << e.what());
    }
    // Recorded before the verdict is looked at, so findings on a refused transaction, or on one
    // whose check threw, are kept too.
    if (!same_meta(meta, original_meta)) learnt.emplace_back(txid, meta);
    if (!ready) {
      MDEBUG("  not ready to go");
      continue;
    }
    // Two pool entries may spend the same key image, but a block cannot hold both. The first one
    // accepted wins and later ones are skipped.
    if (have_key_images(key_images, tx)) {
      MDEBUG("  key images already seen");
      continue;
    }
    std::uint64_t reserve_left = reserve;
    if (!reserve_deposits(tx, reserve_left)) continue;

    // Running totals change only from here on, after the last check that can refuse the candidate.
    // Updating any of them earlier would charge the block for a transaction it does not contain.
    reserve = reserve_left;
    bl.tx_hashes.push_back(txid);
    ++added;
    total_weight += meta.weight;
    fee += meta.fee;
    if (version >= 5) best_coinbase = coinbase;
    append_key_images(key_images, tx);
    MDEBUG("  added, new block weight " << total_weight << "/" << max_total_weight << ", coinbase "
                                        << print_money(best_coinbase));
  }
  reads.stop();
  if (!learnt.empty()) store_learnt_meta(learnt);

  // Templates of version 4 and below (no fork table of this network uses
  // them) report the empty-block reward plus the fees.
  if (version < 5) best_coinbase += fee;
  expected_reward = best_coinbase;
  MDEBUG("Block template filled with " << added << " txes, weight " << total_weight << "/" << max_total_weight
                                       << ", coinbase " << print_money(best_coinbase) << " (including "
                                       << print_money(fee) << " in fees)");
  return true;
}

// Lists candidates that pass the readiness check and do not conflict with each other, up to a
// weight limit. Unlike the template it looks at neither the block reward nor the staking reserve.
void tx_memory_pool::get_block_template_backlog(std::vector<tx_block_template_backlog_entry>& backlog,
                                                bool include_sensitive) const {
  tools::lock_guard<resize_held_pool_mutex> pool_lock(m_pool_lock);
  Blockchain::guard chain_lock(m_chain);

  std::vector<tx_block_template_backlog_entry> candidates;
  std::uint64_t total_weight = 0;
  m_chain.for_all_txpool_txes(
      [&](const crypto::hash& txid, const txpool_tx_meta_t& meta, const blobdata_ref*) {
        candidates.push_back(tx_block_template_backlog_entry{txid, meta.weight, meta.fee});
        total_weight += meta.weight;
        return true;
      },
      false, include_sensitive ? relay_category::all : relay_category::broadcasted);

  const std::uint64_t median = m_chain.get_current_cumulative_block_weight_median();
  // One eighth above the median: 300000 gives 337500.
  const std::uint64_t max_backlog_weight = median + median / 8;
  // Sorting matters only when something has to be left out. If the whole pool fits, candidates
  // stay in the order the store returned them.
  if (total_weight > max_backlog_weight) {
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const tx_block_template_backlog_entry& a, const tx_block_template_backlog_entry& b) {
                       // Compares fee per weight by cross-multiplying, which avoids the rounding
                       // of a division. A fee of 30 at weight 2000 gives 30000 against 40000 for a
                       // fee of 20 at weight 1000, so the second sorts first. Equal rates keep
                       // their order.
                       return a.fee * b.weight > b.fee * a.weight;
                     });
  }

  backlog.clear();
  std::uint64_t backlog_weight = 0;
  std::unordered_set<crypto::key_image> key_images;
  for (const tx_block_template_backlog_entry& candidate : candidates) {
    txpool_tx_meta_t meta;
    if (!m_chain.get_txpool_tx_meta(candidate.id, meta)) continue;
    blobdata txblob;
    if (!m_chain.get_txpool_tx_blob(candidate.id, txblob, relay_category::all)) continue;
    transaction tx;
    bool ready = false;
    try {
      // Whatever the check writes into meta is dropped with this local copy; the listing stores
      // nothing.
      ready = is_transaction_ready_to_go(meta, candidate.id, txblob, tx);
    } catch (const std::exception& e) {
      MERROR("Failed to check transaction readiness: " << e.what());
      continue;
    }
    if (!ready || have_key_images(key_images, tx)) continue;
    append_key_images(key_images, tx);
    backlog.push_back(candidate);
    backlog_weight += candidate.weight;
    // Tested after the entry is added, so the last one may pass the limit: at 337000 of 337500, a
    // candidate of weight 1000 is still listed and then ends the loop.
    if (backlog_weight > max_backlog_weight) break;
  }
}

}  // namespace cryptonote
