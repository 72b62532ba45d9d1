// Block timestamp rules, the timestamps an alternative chain borrows from the
// main chain, and the adjusted network time.

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/blockchain.h"
#include "tesso/median.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "blockchain"

namespace cryptonote {

namespace {

constexpr std::uint64_t TIMESTAMP_CHECK_WINDOW = 60;
constexpr std::uint64_t FUTURE_TIME_LIMIT = 7200;  // seconds ahead of the local clock
constexpr std::uint64_t TARGET_BLOCK_TIME = 60;
// Half the window's span: where the median sits behind the newest block.
constexpr std::uint64_t MEDIAN_OFFSET = (TIMESTAMP_CHECK_WINDOW + 1) * TARGET_BLOCK_TIME / 2;

std::uint64_t local_time() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// Timestamps of blocks [first, first + count), oldest first, from one
// snapshot: a pop between two reads would take the rest from the store.
std::vector<std::uint64_t> timestamps_from(BlockchainDB& db, std::uint64_t first, std::uint64_t count) {
  db_rtxn_guard snapshot(&db);
  std::vector<std::uint64_t> out;
  out.reserve(count);
  for (std::uint64_t h = first; h < first + count; ++h) out.push_back(db.get_block_timestamp(h));
  return out;
}

}  // namespace

bool Blockchain::check_block_timestamp(std::vector<std::uint64_t>& timestamps, const block& b,
                                       std::uint64_t& median_ts) const {
  MTRACE("Blockchain::check_block_timestamp");
  median_ts = tesso::misc_utils::median(timestamps);
  if (b.timestamp >= median_ts) return true;
  MCERROR("verify", "Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                   << ", less than median of last " << TIMESTAMP_CHECK_WINDOW
                                                   << " blocks, " << median_ts);
  return false;
}

bool Blockchain::check_block_timestamp(const block& b, std::uint64_t& median_ts) const {
  MTRACE("Blockchain::check_block_timestamp");
  if (b.timestamp > local_time() + FUTURE_TIME_LIMIT) {
    MCERROR("verify", "Timestamp of block with id: " << get_block_hash(b) << ", " << b.timestamp
                                                     << ", bigger than local time + 2 hours");
    return false;
  }
  const std::uint64_t h = m_db->height();
  if (h < TIMESTAMP_CHECK_WINDOW) return true;
  std::vector<std::uint64_t> timestamps = timestamps_from(*m_db, h - TIMESTAMP_CHECK_WINDOW, TIMESTAMP_CHECK_WINDOW);
  return check_block_timestamp(timestamps, b, median_ts);
}

bool Blockchain::complete_timestamps_vector(std::uint64_t start_height, std::vector<std::uint64_t>& timestamps) const {
  MTRACE("Blockchain::complete_timestamps_vector");
  if (timestamps.size() >= TIMESTAMP_CHECK_WINDOW) return true;

  tools::lock_guard lock(m_chain_lock);
  const std::uint64_t chain_height = m_db->height();
  if (start_height >= chain_height) {
    MERROR("internal error: passed start_height not < "
           << " m_db->height() -- " << start_height << " >= " << chain_height);
    return false;
  }
  const std::uint64_t need = TIMESTAMP_CHECK_WINDOW - timestamps.size();
  // Block `stop` itself is not read, so block 0 never is.
  const std::uint64_t stop = start_height > need ? start_height - need : 0;
  for (std::uint64_t h = start_height; h > stop; --h) timestamps.push_back(m_db->get_block_timestamp(h));
  return true;
}

std::uint64_t Blockchain::get_adjusted_time(std::uint64_t height) const {
  MTRACE("Blockchain::get_adjusted_time");
  const std::optional<std::uint64_t> stored = get_stored_adjusted_time(height);
  return stored ? *stored : local_time();
}

std::optional<std::uint64_t> Blockchain::get_stored_adjusted_time(std::uint64_t height) const {
  if (height < TIMESTAMP_CHECK_WINDOW) return std::nullopt;
  std::vector<std::uint64_t> timestamps =
      timestamps_from(*m_db, height - TIMESTAMP_CHECK_WINDOW, TIMESTAMP_CHECK_WINDOW);
  const std::uint64_t last = timestamps.back();
  const std::uint64_t median = tesso::misc_utils::median(timestamps);
  // The median trails the tip by about half the window; the newest block
  // bounds it from above, so one far-future stamp cannot drag the time ahead.
  return std::min(median + MEDIAN_OFFSET, last + TARGET_BLOCK_TIME);
}

std::vector<std::uint64_t> Blockchain::get_last_block_timestamps(unsigned int blocks) const {
  tools::lock_guard lock(m_chain_lock);
  const std::uint64_t chain_height = m_db->height();
  const std::uint64_t n = std::min<std::uint64_t>(blocks, chain_height);
  std::vector<std::uint64_t> out;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(m_db->get_block_timestamp(chain_height - 1 - i));
  return out;
}

}  // namespace cryptonote
