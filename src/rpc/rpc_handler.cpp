/*
 * Computes an output distribution by serving, extending, rolling back or replacing one cached
 * cumulative list. The block hashes kept for its top and for ten blocks below show whether the
 * chain still holds the blocks it was built from. Whichever way is taken, the list stays
 * cumulative until finish() turns it into per-block counts on request. The mutex is held
 * throughout, also while the source and hash callbacks run, so these must not call back into this
 * function.
 */
#include "rpc/rpc_handler.h"

#include <algorithm>
#include <mutex>

#include "tesso/misc_log_ex.h"
#include "common/thread_annotations.h"

namespace cryptonote {
namespace rpc {
namespace {

// Wallets ask for amount 0 from the same height again and again as the chain
// grows; one cumulative list serves them all, every server included.
struct distribution_cache {
  tools::mutex mutex;
  std::vector<std::uint64_t> cached GUARDED_BY(mutex);
  std::uint64_t cached_from GUARDED_BY(mutex) = 0;
  std::uint64_t cached_to GUARDED_BY(mutex) = 0;
  std::uint64_t cached_start_height GUARDED_BY(mutex) = 0;
  std::uint64_t cached_base GUARDED_BY(mutex) = 0;
  crypto::hash cached_m10_hash GUARDED_BY(mutex){};
  crypto::hash cached_top_hash GUARDED_BY(mutex){};
  bool cached_valid GUARDED_BY(mutex) = false;
};

output_distribution_data finish(std::vector<std::uint64_t> distribution, std::uint64_t start_height, std::uint64_t base,
                                bool cumulative) {
  if (!cumulative && !distribution.empty()) {
    // Runs from the back so that each subtraction still sees its neighbour's cumulative value.
    // With base 3, {5, 8, 12} becomes {2, 3, 4}.
    for (std::size_t i = distribution.size() - 1; i > 0; --i) distribution[i] -= distribution[i - 1];
    distribution[0] -= base;
  }
  return {std::move(distribution), start_height, base};
}

}  // namespace

boost::optional<output_distribution_data> RpcHandler::get_output_distribution(
    const distribution_source& f, std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
    const hash_source& get_hash, bool cumulative, std::uint64_t blockchain_height) {
  static distribution_cache d;
  const tools::lock_guard lock(d.mutex);

  crypto::hash top{};
  // get_hash may throw for a height the chain lacks, so top stays null when the chain no longer
  // reaches cached_to.
  if (d.cached_to < blockchain_height) top = get_hash(d.cached_to);

  std::vector<std::uint64_t> distribution;
  std::uint64_t start_height = 0;
  std::uint64_t base = 0;
  bool extended = false;

  if (d.cached_valid && amount == 0 && d.cached_from == from_height) {
    if (d.cached_to == to_height && top == d.cached_top_hash)
      return finish(d.cached, d.cached_start_height, d.cached_base, cumulative);

    bool can_extend = d.cached_to < to_height && top == d.cached_top_hash;
    // Reached when the top block changed or to_height lies below cached_to. If the block ten below
    // is unchanged, only the last ten entries go: with cached_to 100 the list then ends at 90 and
    // the source is asked from 91.
    if (!can_extend && d.cached_to >= from_height && d.cached_to - from_height >= 10 && d.cached_to - 10 < to_height) {
      const crypto::hash h10 = get_hash(d.cached_to - 10);
      if (h10 == d.cached_m10_hash) {
        d.cached_m10_hash = crypto::hash{};
        d.cached_top_hash = h10;
        d.cached_to -= 10;
        if (d.cached.size() < 10) {
          MCERROR("net", "Cached distribution size does not match cached bounds");
          return boost::none;
        }
        d.cached.resize(d.cached.size() - 10);
        can_extend = true;
      }
    }
    if (can_extend) {
      std::vector<std::uint64_t> fresh;
      if (!f(0, d.cached_to + 1, to_height, start_height, fresh, base)) return boost::none;
      distribution = d.cached;
      distribution.insert(distribution.end(), fresh.begin(), fresh.end());
      // The source overwrote both for the fresh part alone; the joined list begins where the
      // cached one did.
      start_height = d.cached_start_height;
      base = d.cached_base;
      extended = true;
    }
  }

  if (!extended && !f(amount, from_height, to_height, start_height, distribution, base)) return boost::none;

  if (to_height >= from_height && (extended || to_height != 0)) {
    // There is one entry per height from the later of the two starts: from 100, start 120 and to
    // 129 leave at most 10.
    const std::uint64_t offset = std::max(from_height, start_height);
    if (offset <= to_height && distribution.size() > to_height - offset + 1)
      distribution.resize(to_height - offset + 1);
  }

  if (amount == 0) {
    d.cached_from = from_height;
    d.cached_to = to_height;
    d.cached_top_hash = get_hash(to_height);
    d.cached_m10_hash = to_height >= 10 ? get_hash(to_height - 10) : crypto::hash{};
    // Stored before finish(), so the cache stays cumulative even when this caller wants per-block
    // counts.
    d.cached = distribution;
    d.cached_valid = true;
    d.cached_start_height = start_height;
    d.cached_base = base;
  }

  return finish(std::move(distribution), start_height, base, cumulative);
}

}  // namespace rpc
}  // namespace cryptonote
