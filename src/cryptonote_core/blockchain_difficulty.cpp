// Difficulty of the next block on the main chain and on alternative chains,
// the stored block difficulties, the difficulty checkpoints and the rewrite
// of drifted cumulative difficulties.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// Works out the difficulty a block needs by feeding the timestamps and cumulative difficulties of
// up to 735 earlier blocks to one of two retarget functions, picked by height, fork version and
// network. The main chain path keeps two caches: the window itself, used under the chain lock, and
// the last answer, keyed by tip hash under a lock of its own. An alternative chain gets a window
// joined from main chain blocks below the fork and its own blocks. The recalculation replays the
// same retarget over stored blocks and drops both caches after a drift.
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

constexpr std::size_t DIFFICULTY_WINDOW = 735;
constexpr std::uint64_t DIFFICULTY_TARGET = 60;  // seconds, every fork version
constexpr std::uint64_t FAST_DIFFICULTY_FIRST_HEIGHT = 10000;
constexpr std::uint64_t RECALCULATION_PROGRESS_INTERVAL = 100000;

// Takes both vectors by value so that callers can move in a window they no longer need, or pass a
// copy of one they keep sliding. Entry i of both vectors must describe the same block, oldest
// first.
difficulty_type next_difficulty_for(bool fast, std::vector<std::uint64_t> timestamps,
                                    std::vector<difficulty_type> cumulative_difficulties) {
  if (fast)
    return next_difficulty_fast_experimental(std::move(timestamps), std::move(cumulative_difficulties),
                                             DIFFICULTY_TARGET);
  return next_difficulty(std::move(timestamps), std::move(cumulative_difficulties), DIFFICULTY_TARGET);
}

}  // namespace

// Asks for the fork version at the given height, not the current one, so a past block or an
// alternative block gets the rule of its own height. Height 9999 is refused whatever its version,
// and height 10000 passes only with version 17 or later. Networks other than MAINNET and FAKECHAIN
// keep the classic retarget.
bool Blockchain::drav_fast_difficulty_active(std::uint64_t height) const {
  if (height < FAST_DIFFICULTY_FIRST_HEIGHT) return false;
  if (m_hardfork->get_ideal_version(height) <= 16) return false;
  if (m_nettype == MAINNET) return true;
  if (m_nettype == FAKECHAIN) return m_drav_rules.branch_enabled;
  return false;
}

std::uint64_t Blockchain::get_difficulty_target() const { return DIFFICULTY_TARGET; }

difficulty_type Blockchain::get_difficulty_for_next_block() {
  // An empty store answers 1, so a fixed difficulty applies only from the block after the genesis.
  if (m_fixed_difficulty) return m_db->height() ? m_fixed_difficulty : difficulty_type(1);
  MTRACE("Blockchain::get_difficulty_for_next_block");

  // RPC threads ask without the chain lock; a known tip needs nothing else.
  {
    // The answer is keyed by hash and not by height, so another block at the same height misses
    // the cache. The inner scope releases the difficulty lock before the chain lock is taken:
    // further down the order is chain lock first, then difficulty lock, and holding them the other
    // way round here could deadlock.
    const crypto::hash tip = get_tail_id();
    tools::lock_guard cached(m_difficulty_lock);
    if (tip == m_next_difficulty_tip) return m_next_difficulty;
  }

  tools::lock_guard lock(m_chain_lock);
  std::uint64_t top_height = 0;
  const crypto::hash top_id = get_tail_id(top_height);
  const std::uint64_t height = top_height + 1;

  // Height 0 marks the window as unusable, which forces the full read below.
  if (m_difficulty_window_stale) m_difficulty_window_height = 0;

  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  // Sliding needs a full window made for exactly the height before this one. After a jump of
  // several blocks, or while the chain is still too short for 735 entries, the window is read
  // again from the store.
  if (m_difficulty_window_height != 0 && height - m_difficulty_window_height == 1 &&
      m_window_timestamps.size() >= DIFFICULTY_WINDOW) {
    // One block on top of a full window: slide it by that block.
    m_window_timestamps.push_back(m_db->get_block_timestamp(height - 1));
    m_window_difficulties.push_back(m_db->get_block_cumulative_difficulty(height - 1));
    // A full window of 735 grows to 736 by the push, so one entry goes from the front. Both
    // vectors are cut to the same length, which keeps their entries paired.
    const std::size_t excess = m_window_timestamps.size() - DIFFICULTY_WINDOW;
    m_window_timestamps.erase(m_window_timestamps.begin(), m_window_timestamps.begin() + excess);
    m_window_difficulties.erase(m_window_difficulties.begin(),
                                m_window_difficulties.begin() + (m_window_difficulties.size() - DIFFICULTY_WINDOW));
    m_difficulty_window_height = height;
    // Copies, because the retarget call below consumes its arguments while the members must
    // survive for the next slide.
    timestamps = m_window_timestamps;
    difficulties = m_window_difficulties;
  } else {
    // Block 0 never enters a window.
    std::uint64_t first = height - std::min<std::uint64_t>(height, DIFFICULTY_WINDOW);
    // At height 1000 the window is blocks 265 to 999, a full 735. At height 500 the subtraction
    // gives 0, which becomes 1, and blocks 1 to 499 give 499 entries.
    if (first == 0) first = 1;
    timestamps.reserve(height - first);
    difficulties.reserve(height - first);
    {
      // One read transaction spans the loop, so all rows come from the same state of the store.
      db_rtxn_guard snapshot(m_db.get());
      for (std::uint64_t h = first; h < height; ++h) {
        timestamps.push_back(m_db->get_block_timestamp(h));
        difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
      }
    }
    m_difficulty_window_height = height;
    m_window_timestamps = timestamps;
    m_window_difficulties = difficulties;
  }

  const difficulty_type diff =
      next_difficulty_for(drav_fast_difficulty_active(height), std::move(timestamps), std::move(difficulties));

  tools::lock_guard cached(m_difficulty_lock);
  // Tip and difficulty change together under the lock, so a reader can't pair a new tip with an
  // old answer.
  m_next_difficulty_tip = top_id;
  m_next_difficulty = diff;
  return diff;
}

// Expects alt_chain ordered from the fork upwards, with bei as the block that follows its last
// entry. Nothing is cached here, as the answer depends on the branch and not only on the main
// chain's tip.
difficulty_type Blockchain::get_next_difficulty_for_alternative_chain(const std::list<block_extended_info>& alt_chain,
                                                                      block_extended_info& bei) const {
  if (m_fixed_difficulty) return m_db->height() ? m_fixed_difficulty : difficulty_type(1);
  MTRACE("Blockchain::get_next_difficulty_for_alternative_chain");

  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  if (alt_chain.size() < DIFFICULTY_WINDOW) {
    // Fill the window from the main chain below the fork point first.
    tools::lock_guard lock(m_chain_lock);
    // The main chain counts only below the branch's first block, or below bei itself when the
    // branch is empty. With 10 branch blocks starting at height 5000, count is 725 and blocks 4275
    // to 4999 are read, which with the branch makes 735.
    const std::uint64_t stop = alt_chain.empty() ? bei.height : alt_chain.front().height;
    const std::uint64_t count = std::min<std::uint64_t>(DIFFICULTY_WINDOW - alt_chain.size(), stop);
    std::uint64_t first = stop - count;
    if (first == 0) first = 1;
    if (stop > first) {
      timestamps.reserve(stop - first + alt_chain.size());
      difficulties.reserve(stop - first + alt_chain.size());
      db_rtxn_guard snapshot(m_db.get());
      for (std::uint64_t h = first; h < stop; ++h) {
        timestamps.push_back(m_db->get_block_timestamp(h));
        difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
      }
    }
    if (alt_chain.size() + timestamps.size() > DIFFICULTY_WINDOW) {
      MERROR("Internal error, alt_chain.size()[" << alt_chain.size() << "] + vtimestampsec.size()[" << timestamps.size()
                                                 << "] NOT <= DIFFICULTY_WINDOW[]" << DIFFICULTY_WINDOW);
      return 0;
    }
    for (const block_extended_info& b : alt_chain) {
      timestamps.push_back(b.block.timestamp);
      difficulties.push_back(b.cumulative_difficulty);
    }
  } else {
    timestamps.reserve(DIFFICULTY_WINDOW);
    difficulties.reserve(DIFFICULTY_WINDOW);
    auto it = alt_chain.begin();
    // A branch of 735 blocks or more fills the window alone, so only its newest 735 are used and
    // the store isn't read. With 800 blocks the first 65 are skipped.
    std::advance(it, alt_chain.size() - DIFFICULTY_WINDOW);
    for (; it != alt_chain.end(); ++it) {
      timestamps.push_back(it->block.timestamp);
      difficulties.push_back(it->cumulative_difficulty);
    }
  }

  return next_difficulty_for(drav_fast_difficulty_active(bei.height), std::move(timestamps), std::move(difficulties));
}

// Answers 0 for a height the store does not have; other store exceptions pass through to the
// caller.
difficulty_type Blockchain::block_difficulty(std::uint64_t height) const {
  MTRACE("Blockchain::block_difficulty");
  try {
    return m_db->get_block_difficulty(height);
  } catch (const BLOCK_DNE&) {
    MERROR("Attempted to get block difficulty for height above blockchain height");
  }
  return 0;
}

// The second value is the height of the last point that matched, or 0 if none did, also when the
// check fails. Points at or above the chain height are not judged.
std::pair<bool, std::uint64_t> Blockchain::check_difficulty_checkpoints() const {
  const std::uint64_t chain_height = m_db->height();
  std::uint64_t last_match = 0;
  // The map is ordered by height.
  for (const auto& point : m_checkpoints.get_difficulty_points()) {
    if (point.first >= chain_height) break;
    if (m_db->get_block_cumulative_difficulty(point.first) != point.second) return {false, last_match};
    last_match = point.first;
  }
  return {true, last_match};
}

// Returns 0 when nothing drifted or when the recalculation does not apply. Without from_height it
// begins at the last matching checkpoint, so the blocks below that are taken as they are stored.
std::size_t Blockchain::recalculate_difficulties(boost::optional<std::uint64_t> from_height) {
  if (m_fixed_difficulty) return 0;
  MTRACE("Blockchain::recalculate_difficulties");

  // Every block above the genesis of these chains carries the member
  // difficulty of its HTP round, which the classic retarget does not give
  // back: recomputing would replace the difficulties that the peers store.
  if (m_nettype == MAINNET || m_nettype == FAKECHAIN) {
    MGINFO("Difficulties of HTP rounds are not recalculated");
    return 0;
  }

  tools::lock_guard lock(m_chain_lock);
  const std::uint64_t chain_height = m_db->height();
  if (chain_height == 0) return 0;
  const std::uint64_t start = from_height ? *from_height : check_difficulty_checkpoints().second;
  const std::uint64_t top = chain_height - 1;
  MGINFO("Recalculating difficulties from height " << start << " to height " << top);

  std::vector<std::uint64_t> timestamps;
  std::vector<difficulty_type> difficulties;
  timestamps.reserve(DIFFICULTY_WINDOW + 1);
  difficulties.reserve(DIFFICULTY_WINDOW + 1);
  // Holds the cumulative difficulty below the block being computed. For start 0 that is 0 and for
  // start 1 it is 1; higher starts read it from the store.
  difficulty_type last = start;
  if (start > 1) {
    // Up to a full window below start, never block 0.
    const std::uint64_t lowest = start > DIFFICULTY_WINDOW ? start - DIFFICULTY_WINDOW : 1;
    for (std::uint64_t h = lowest; h < start; ++h) {
      timestamps.push_back(m_db->get_block_timestamp(h));
      difficulties.push_back(m_db->get_block_cumulative_difficulty(h));
    }
    last = m_db->get_block_cumulative_difficulty(start - 1);
  }

  // A drift found at height 0 is still a drift: the flag, not the height, says so.
  bool drifted = false;
  std::uint64_t drift = 0;
  std::vector<difficulty_type> corrected;
  for (std::uint64_t h = start; h <= top; ++h) {
    // MAINNET and FAKECHAIN have already returned, so the fast rule is never active here and the
    // classic retarget does the work.
    const difficulty_type d = next_difficulty_for(drav_fast_difficulty_active(h), timestamps, difficulties);
    // 128-bit arithmetic wraps: a sum below an addend did not fit.
    const difficulty_type c = d + last;
    if (c < last) {
      MERROR("Difficulty overflow!");
      throw std::runtime_error("Difficulty overflow!");
    }

    // Stored values are compared only until the first mismatch. From there each sum builds on a
    // corrected one, so the whole rest of the chain is collected, and corrected[i] belongs to
    // height drift + i.
    if (!drifted) {
      const difficulty_type stored = m_db->get_block_cumulative_difficulty(h);
      if (c != stored) {
        drifted = true;
        drift = h;
        corrected.reserve(top + 1 - h);
        MERROR("Difficulty drift found at height:" << h << ", hash:" << m_db->get_block_hash_from_height(h)
                                                   << ", existing:" << stored << ", recalculated:" << c);
      }
    }
    if (drifted) {
      corrected.push_back(c);
      if (h % RECALCULATION_PROGRESS_INTERVAL == 0) {
        // A drift at the top block would divide by zero, hence the separate case. With drift
        // 150000 and top 350000, the line at height 200000 says 25.0%.
        const float done =
            top == drift ? 100.0f : 100.0f * static_cast<float>(h - drift) / static_cast<float>(top - drift);
        char line[96];
        std::snprintf(line, sizeof(line), "%llu / %llu (%.1f%%)", static_cast<unsigned long long>(h),
                      static_cast<unsigned long long>(top), static_cast<double>(done));
        MERROR(line);
      }
    }

    if (h > 0) {
      // Pushes the recomputed sum and not the stored one, so later retargets don't inherit the
      // drift.
      timestamps.push_back(m_db->get_block_timestamp(h));
      difficulties.push_back(c);
    }
    if (timestamps.size() > DIFFICULTY_WINDOW) {
      if (timestamps.size() != DIFFICULTY_WINDOW + 1) {
        MERROR("Wrong timestamps size: " << timestamps.size());
        throw std::runtime_error("Wrong timestamps size: " + std::to_string(timestamps.size()));
      }
      timestamps.erase(timestamps.begin());
      difficulties.erase(difficulties.begin());
    }
    last = c;
  }

  if (drifted) {
    MERROR("Writing to the DB...");
    try {
      m_db->correct_block_cumulative_difficulties(drift, corrected);
    } catch (const std::exception& e) {
      MERROR("Error correcting cumulative difficulties from height " << drift << ", what = " << e.what());
    }
    MERROR("Corrected difficulties for " << corrected.size() << " blocks");
    // The rewrite leaves the block hashes as they were, so the tip would still match the cached
    // answer. Both the window and the answer are dropped by hand, or the old difficulties would
    // live on.
    m_difficulty_window_height = 0;
    tools::lock_guard cached(m_difficulty_lock);
    m_next_difficulty_tip = crypto::null_hash;
  }
  return corrected.size();
}

}  // namespace cryptonote
