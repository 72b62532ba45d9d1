/*
 * Declares a queue whose unit is the span, a run of consecutive blocks tied to one connection. A
 * span enters either as a bare count, scheduled, or with its blocks, filled, and the two
 * add_blocks() overloads make these two kinds. One mutex guards the span set and both hash
 * indexes, which must change together. Queries copy data out, so results stay usable after the
 * lock is released; foreach() instead lends references for the length of the callback.
 */
#pragma once
// Download bookkeeping of chain synchronisation: runs of heights reserved for
// one peer each, filled as their blocks arrive and taken off in height order.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crypto/hash.h"
#include "cryptonote_core/block_complete_entry.h"
#include "tesso/net/net_utils_base.h"
#include "tesso/thread_annotations.h"

namespace cryptonote {

class block_queue {
 public:
  // Covers heights start_block_height to start_block_height + nblocks - 1: a start of 500 with 20
  // blocks ends at 519.
  struct span {
    std::uint64_t start_block_height;
    // In height order, one per block once set. Empty on a filled span that had no reservation.
    std::vector<crypto::hash> span_hashes;
    // Empty while the span is scheduled; the queue has no separate state flag.
    std::vector<cryptonote::block_complete_entry> span_blocks;
    boost::uuids::uuid connection_id;
    // Must stay declared after span_blocks, whose size initialises it in the filled constructor.
    std::uint64_t nblocks;
    // Bytes per second as print() reads it, and 0 until the span is filled.
    float span_rate;
    // Given by the caller on filling and summed by get_data_size(); 0 while scheduled.
    std::uint64_t span_size;
    // Meaningful only while scheduled; a filled span has the minimum date here.
    boost::posix_time::ptime request_time;
    tesso::net_utils::network_address origin_address;

    span(std::uint64_t start, std::uint64_t count, const boost::uuids::uuid& id,
         const tesso::net_utils::network_address& address, const boost::posix_time::ptime& time);
    span(std::uint64_t start, std::vector<cryptonote::block_complete_entry> blocks, const boost::uuids::uuid& id,
         const tesso::net_utils::network_address& address, float rate, std::uint64_t size);
  };
  // Spans are keyed by their start height alone; lookups by height need no span.
  struct span_order {
    using is_transparent = void;
    bool operator()(const span& a, const span& b) const { return a.start_block_height < b.start_block_height; }
    bool operator()(const span& a, std::uint64_t h) const { return a.start_block_height < h; }
    bool operator()(std::uint64_t h, const span& b) const { return h < b.start_block_height; }
  };
  using block_map = std::set<span, span_order>;

  void add_blocks(std::uint64_t height, std::vector<cryptonote::block_complete_entry> bcel,
                  const boost::uuids::uuid& connection_id, const tesso::net_utils::network_address& addr, float rate,
                  std::uint64_t size);
  // Throws std::runtime_error when nblocks is 0.
  void add_blocks(std::uint64_t height, std::uint64_t nblocks, const boost::uuids::uuid& connection_id,
                  const tesso::net_utils::network_address& addr, boost::posix_time::ptime time);
  void flush_spans(const boost::uuids::uuid& connection_id, bool all = false);
  void flush_stale_spans(const std::set<boost::uuids::uuid>& live_connections);
  // `hashes`, when given, receives the span's hashes before they are lost with it.
  bool remove_span(std::uint64_t start_block_height, std::vector<crypto::hash>* hashes = nullptr);
  void remove_spans(const boost::uuids::uuid& connection_id, std::uint64_t start_block_height);
  std::uint64_t get_max_block_height() const;
  void print() const;
  std::string get_overview(std::uint64_t blockchain_height) const;
  // A returned length of 0 means that nothing was reserved.
  std::pair<std::uint64_t, std::uint64_t> reserve_span(
      std::uint64_t first_block_height, std::uint64_t last_block_height, std::uint64_t max_blocks,
      const boost::uuids::uuid& connection_id, const tesso::net_utils::network_address& addr, bool sync_pruned_blocks,
      std::uint32_t local_pruning_seed, std::uint32_t pruning_seed, std::uint64_t blockchain_height,
      const std::vector<std::pair<crypto::hash, std::uint64_t>>& block_hashes, boost::posix_time::ptime time);
  std::uint64_t get_next_needed_height(std::uint64_t blockchain_height) const;
  std::pair<std::uint64_t, std::uint64_t> get_next_span_if_scheduled(std::vector<crypto::hash>& hashes,
                                                                     boost::uuids::uuid& connection_id,
                                                                     boost::posix_time::ptime& time) const;
  void reset_next_span_time(boost::posix_time::ptime t);
  void set_span_hashes(std::uint64_t start_height, const boost::uuids::uuid& connection_id,
                       std::vector<crypto::hash> hashes);
  // Pass filled = false to get the lowest span even if its blocks have not arrived; `bcel` is then
  // empty.
  bool get_next_span(std::uint64_t& height, std::vector<cryptonote::block_complete_entry>& bcel,
                     boost::uuids::uuid& connection_id, tesso::net_utils::network_address& addr,
                     bool filled = true) const;
  bool has_next_span(const boost::uuids::uuid& connection_id, bool& filled, boost::posix_time::ptime& time) const;
  bool has_next_span(std::uint64_t height, bool& filled, boost::posix_time::ptime& time,
                     boost::uuids::uuid& connection_id) const;
  std::size_t get_data_size() const;
  std::size_t get_num_filled_spans_prefix() const;
  std::size_t get_num_filled_spans() const;
  crypto::hash get_last_known_hash(const boost::uuids::uuid& connection_id) const;
  bool has_spans(const boost::uuids::uuid& connection_id) const;
  float get_speed(const boost::uuids::uuid& connection_id) const;
  float get_download_rate(const boost::uuids::uuid& connection_id) const;
  bool foreach (const std::function<bool(const span&)>& f) const;
  bool requested(const crypto::hash& hash) const;
  bool have(const crypto::hash& hash) const;
  std::uint64_t have_height(const crypto::hash& hash) const;

 private:
  // Throws on the end iterator. Invalidates `j`, so a loop must step on before the call.
  void erase_block(block_map::iterator j) REQUIRES(mutex);

  // Recursive: foreach() calls out with it held, and its callers ask the queue again.
  mutable tools::recursive_mutex mutex;
  // Sorted by start height, so begin() is the next span to add to the chain.
  block_map span_set GUARDED_BY(mutex);
  // Hashes of scheduled and filled spans alike; reserve_span() skips what is in here.
  std::unordered_set<crypto::hash> requested_index GUARDED_BY(mutex);
  // Hashes of filled spans that had a reservation, each with its block's height.
  std::unordered_map<crypto::hash, std::uint64_t> have_index GUARDED_BY(mutex);
};

}  // namespace cryptonote
