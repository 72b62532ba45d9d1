// Block weight limits: the effective median, the long-term weight of a new
// block, and the long-term median kept in a rolling cache.

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "common/perf_timer.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

constexpr std::size_t REWARD_BLOCKS_WINDOW = 100;
// Lower bound for the long-term median. In versions 10 to 14 it is also the floor under the
// short-term median.
constexpr std::uint64_t MIN_LONG_TERM_MEDIAN = 300000;
// Caps the effective median at this multiple of the long-term one: with the minimum of 300000, at
// 15000000.
constexpr std::uint64_t SHORT_TERM_SURGE_FACTOR = 50;
constexpr std::uint8_t LONG_TERM_WEIGHTS_VERSION = 10;
// From this version on, long-term weights get a lower bound too, and the long-term median becomes
// the floor for the short-term one.
constexpr std::uint8_t SCALING_2021_VERSION = 15;

}  // namespace

// Nothing is computed here: update_next_cumulative_weight_limit stores the limit as twice the
// median.
std::uint64_t Blockchain::get_current_cumulative_block_weight_limit() const {
  MTRACE("Blockchain::get_current_cumulative_block_weight_limit");
  return m_block_weight_limit;
}

std::uint64_t Blockchain::get_current_cumulative_block_weight_median() const {
  MTRACE("Blockchain::get_current_cumulative_block_weight_median");
  return m_block_weight_median;
}

// Yields the weights of the newest count blocks, or of all blocks on a shorter chain. Lock and
// snapshot make the height and the range read after it agree. On an empty chain the vector is left
// as it was passed in.
void Blockchain::get_last_n_blocks_weights(std::vector<std::uint64_t>& weights, std::size_t count) const {
  MTRACE("Blockchain::get_last_n_blocks_weights");
  tools::lock_guard lock(m_chain_lock);
  db_rtxn_guard snapshot(m_db.get());
  const std::uint64_t h = m_db->height();
  if (h == 0) return;
  const std::uint64_t n = std::min<std::uint64_t>(h, count);
  // The store has no block at h to start an empty range from.
  if (n == 0) {
    weights.clear();
    return;
  }
  weights = m_db->get_block_weights(h - n, n);
}

// The lock guards the rolling cache as well as the chain, since this const method rewrites it. A
// count of zero throws, which also keeps the tip computation below from going one under
// start_height.
std::uint64_t Blockchain::get_long_term_block_weight_median(std::uint64_t start_height, std::size_t count) const {
  PERF_TIMER(get_long_term_block_weights);
  tools::lock_guard lock(m_chain_lock);
  if (count == 0) {
    MERROR("count == 0");
    throw std::runtime_error("count == 0");
  }

  // A window wider than the cache would lose its oldest values there.
  if (count > m_long_term_weight_window) {
    // This path leaves the cache and its recorded tip alone, so later calls for a normal window
    // can still use them.
    MTRACE("requesting " << count << " from " << start_height << ", uncached");
    std::vector<std::uint64_t> weights = m_db->get_long_term_block_weights(start_height, count);
    return tesso::misc_utils::median(weights);
  }

  const std::uint64_t tip = start_height + count - 1;
  const std::uint64_t chain_height = m_db->height();
  // The cache can answer only for a window of exactly as many values as it holds, and only if the
  // window's last block exists.
  const bool cache_fits = m_long_term_median_cache.size() == count && tip < chain_height;
  crypto::hash tip_id = crypto::null_hash;
  if (cache_fits) {
    tip_id = m_db->get_block_hash_from_height(tip);
    // A block id covers the id of its predecessor, so an equal tip and an equal count mean the
    // same window. After a reorganisation the id at this height differs and the cache is not
    // reused.
    if (tip_id == m_long_term_median_tip) {
      MTRACE("requesting " << count << " from " << start_height << ", cached");
      return m_long_term_median_cache.median();
    }
    // The same window one block lower: slide it up by the new tip. Only a
    // full cache drops its oldest value on insertion; a partial one would
    // keep it and answer for a window one block too wide.
    if (tip > 0 && count == m_long_term_weight_window &&
        m_db->get_block_hash_from_height(tip - 1) == m_long_term_median_tip) {
      MTRACE("requesting " << count << " from " << start_height << ", incremental");
      m_long_term_median_tip = tip_id;
      m_long_term_median_cache.insert(m_db->get_block_long_term_weight(tip));
      return m_long_term_median_cache.median();
    }
  }

  MTRACE("requesting " << count << " from " << start_height << ", uncached");
  // The weights are read before the cache is touched, so an exception from the store leaves the
  // old cache and its tip matching.
  const std::vector<std::uint64_t> weights = m_db->get_long_term_block_weights(start_height, count);
  // If the cache did not fit, tip_id is still null_hash, and the next call for this window fills
  // it once more before a real tip is recorded.
  m_long_term_median_tip = tip_id;
  m_long_term_median_cache.clear();
  for (std::uint64_t w : weights) m_long_term_median_cache.insert(w);
  return m_long_term_median_cache.median();
}

std::uint64_t Blockchain::get_next_long_term_block_weight(std::uint64_t block_weight) const {
  PERF_TIMER(get_next_long_term_block_weight);
  const std::uint64_t h = m_db->height();
  const std::uint8_t version = m_hardfork->get_current_version();
  if (version < LONG_TERM_WEIGHTS_VERSION) return block_weight;

  const std::uint64_t n = std::min<std::uint64_t>(m_long_term_weight_window, h);
  const std::uint64_t lt = n ? get_long_term_block_weight_median(h - n, n) : 0;
  const std::uint64_t m = std::max(MIN_LONG_TERM_MEDIAN, lt);
  // With m at 300000 the result lies between 176470 and 510000: a block of 100000 is counted as
  // 176470, one of 600000 as 510000.
  if (version >= SCALING_2021_VERSION) {
    const std::uint64_t w = std::max(block_weight, 10 * m / 17);
    return std::min(w, m + 7 * m / 10);
  }
  // Before version 15 there is only the upper bound, 420000 for m at 300000; small blocks keep
  // their own weight.
  return std::min(block_weight, m + 2 * m / 5);
}

// Recomputes the stored median and limit from the current chain, so it has to run after the chain
// has changed. The result is always true.
bool Blockchain::update_next_cumulative_weight_limit(std::uint64_t* long_term_effective_median_block_weight) {
  PERF_TIMER(update_next_cumulative_weight_limit);
  MTRACE("Blockchain::update_next_cumulative_weight_limit");
  const std::uint64_t h = m_db->height();
  const std::uint8_t version = m_hardfork->get_current_version();
  const std::uint64_t full_reward_zone = get_min_block_weight(version);

  std::vector<std::uint64_t> weights;
  if (version < LONG_TERM_WEIGHTS_VERSION) {
    get_last_n_blocks_weights(weights, REWARD_BLOCKS_WINDOW);
    m_block_weight_median = tesso::misc_utils::median(weights);
  } else {
    const std::uint64_t n = std::min<std::uint64_t>(m_long_term_weight_window, h);
    // An empty chain has no long-term weights: the floor holds.
    const std::uint64_t lt = n ? get_long_term_block_weight_median(h - n, n) : 0;
    const std::uint64_t effective = std::max(MIN_LONG_TERM_MEDIAN, lt);
    m_long_term_effective_median = effective;

    get_last_n_blocks_weights(weights, REWARD_BLOCKS_WINDOW);
    const std::uint64_t short_term = tesso::misc_utils::median(weights);
    const std::uint64_t floor = version < SCALING_2021_VERSION ? MIN_LONG_TERM_MEDIAN : effective;
    // With an effective median of 400000 and a short-term one of 350000, version 14 gives 350000
    // and version 15 gives 400000. The surge cap would be 20000000 in both.
    m_block_weight_median = std::min(std::max(floor, short_term), SHORT_TERM_SURGE_FACTOR * effective);
  }

  if (m_block_weight_median <= full_reward_zone) m_block_weight_median = full_reward_zone;
  m_block_weight_limit = 2 * m_block_weight_median;
  if (long_term_effective_median_block_weight) *long_term_effective_median_block_weight = m_long_term_effective_median;
  if (!m_db->is_read_only()) m_db->add_max_block_size(m_block_weight_limit);
  return true;
}

// True only if every block in the range has a nonzero weight recorded in m_blocks_hash_check.
bool Blockchain::has_block_weights(std::uint64_t height, std::uint64_t nblocks) const {
  if (nblocks == 0) {
    MERROR("nblocks is 0");
    return false;
  }
  const std::uint64_t last = height + nblocks - 1;
  tools::lock_guard lock(m_chain_lock);
  // The first test catches a range that wraps past 64 bits; the second keeps the loop inside the
  // table.
  if (last < height || last >= m_blocks_hash_check.size()) return false;
  for (std::uint64_t h = height; h <= last; ++h)
    if (m_blocks_hash_check[h].second == 0) return false;
  return true;
}

}  // namespace cryptonote
