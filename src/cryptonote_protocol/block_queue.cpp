/*
 * Keeps block ranges in a set sorted by start height, from reservation to removal. reserve_span()
 * picks hashes not yet requested and inserts a scheduled span; the filling add_blocks() swaps it
 * for one that holds the blocks and carries the hashes over; get_next_span() copies such a span
 * out and remove_span() takes it off. Two hash indexes follow the spans, so removal goes through
 * erase_block(), which updates both. Public methods lock the recursive mutex and call one another
 * while holding it. An empty span_blocks marks a span still waiting for its blocks.
 */
#include "cryptonote_protocol/block_queue.h"

#include <boost/uuid/uuid_io.hpp>
#include <cstddef>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

#include "common/pruning.h"
#include "tesso/misc_log_ex.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "cn.block_queue"

namespace cryptonote {

namespace {

// Seed 0 gives 0, for no stripe. Otherwise the low seven bits count from 0, so 385 (3 * 128 + 1)
// gives stripe 2.
std::uint32_t seed_stripe(std::uint32_t seed) { return seed == 0 ? 0 : (seed & 127) + 1; }

std::string hex32(std::uint32_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

}  // namespace

// Makes a reservation: span_blocks stays empty, and the request time is kept for
// get_next_span_if_scheduled() and has_next_span() to report.
block_queue::span::span(std::uint64_t start, std::uint64_t count, const boost::uuids::uuid& id,
                        const tesso::net_utils::network_address& address, const boost::posix_time::ptime& time)
    : start_block_height(start),
      connection_id(id),
      nblocks(count),
      span_rate(0.0f),
      span_size(0),
      request_time(time),
      origin_address(address) {}

// nblocks is read from the member because the parameter has been moved from by then. This relies
// on span_blocks being declared before nblocks, as members are initialised in declaration order. A
// filled span keeps no request time and gets the minimum date instead.
block_queue::span::span(std::uint64_t start, std::vector<cryptonote::block_complete_entry> blocks,
                        const boost::uuids::uuid& id, const tesso::net_utils::network_address& address, float rate,
                        std::uint64_t size)
    : start_block_height(start),
      span_blocks(std::move(blocks)),
      connection_id(id),
      nblocks(span_blocks.size()),
      span_rate(rate),
      span_size(size),
      request_time(boost::posix_time::min_date_time),
      origin_address(address) {}

// Replaces the reservation that starts at this height, if there is one, and keeps its hashes.
// Without a reservation the blocks are still queued, but with no hashes, so this call enters
// nothing in the two indexes.
void block_queue::add_blocks(std::uint64_t height, std::vector<cryptonote::block_complete_entry> bcel,
                             const boost::uuids::uuid& connection_id, const tesso::net_utils::network_address& addr,
                             float rate, std::uint64_t size) {
  tools::lock_guard lock(mutex);
  std::vector<crypto::hash> hashes;
  const bool had_reservation = remove_span(height, &hashes);
  span_set.insert(span(height, std::move(bcel), connection_id, addr, rate, size));
  if (had_reservation) {
    // remove_span() took these hashes out of both indexes, so they are entered again. Hash i
    // belongs to block height + i: for a span at 500 the third hash is recorded at 502.
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      requested_index.insert(hashes[i]);
      have_index.emplace(hashes[i], height + i);  // an existing entry keeps its height
    }
    // Must follow the insert, since it finds the span by height and connection. The new span has
    // no hashes yet, so the erase_block() inside leaves the have_index entries made above in
    // place.
    set_span_hashes(height, connection_id, std::move(hashes));
  }
}

void block_queue::add_blocks(std::uint64_t height, std::uint64_t nblocks, const boost::uuids::uuid& connection_id,
                             const tesso::net_utils::network_address& addr, boost::posix_time::ptime time) {
  // The last height of a span is computed as start + nblocks - 1, which for a zero count would lie
  // before its start.
  if (nblocks == 0) {
    MERROR("Empty span");
    throw std::runtime_error("Empty span");
  }
  tools::lock_guard lock(mutex);
  // If a span already starts at this height, the set keeps that one and the insert changes
  // nothing.
  span_set.insert(span(height, nblocks, connection_id, addr, time));
}

// Single exit for spans: whatever removes one must come through here, or its hashes would stay in
// the indexes and reserve_span() would pass over them as already requested.
void block_queue::erase_block(block_map::iterator j) {
  if (j == span_set.end()) {
    MERROR("Invalid iterator");
    throw std::runtime_error("Invalid iterator");
  }
  for (const crypto::hash& h : j->span_hashes) {
    requested_index.erase(h);
    have_index.erase(h);
  }
  // Goes last, because the loop above reads the hashes out of this element.
  span_set.erase(j);
}

// Gives up the connection's scheduled spans, so their hashes can be reserved again. Filled spans
// stay unless `all` is set.
void block_queue::flush_spans(const boost::uuids::uuid& connection_id, bool all) {
  tools::lock_guard lock(mutex);
  for (auto i = span_set.begin(); i != span_set.end();) {
    // Stepping on before the erase keeps the loop valid: erasing from a std::set invalidates only
    // iterators to the erased element.
    auto j = i++;
    if (j->connection_id == connection_id && (all || j->span_blocks.empty())) erase_block(j);
  }
}

// Drops reservations whose connection is not in the given set. Filled spans stay, since their
// blocks no longer depend on the peer.
void block_queue::flush_stale_spans(const std::set<boost::uuids::uuid>& live_connections) {
  tools::lock_guard lock(mutex);
  for (auto i = span_set.begin(); i != span_set.end();) {
    auto j = i++;
    if (j->span_blocks.empty() && live_connections.count(j->connection_id) == 0) erase_block(j);
  }
}

bool block_queue::remove_span(std::uint64_t start_block_height, std::vector<crypto::hash>* hashes) {
  tools::lock_guard lock(mutex);
  auto i = span_set.find(start_block_height);
  if (i == span_set.end()) return false;
  // Copied before erase_block() destroys the span. When no span starts at this height, the
  // caller's vector is left as it was.
  if (hashes != nullptr) *hashes = i->span_hashes;
  erase_block(i);
  return true;
}

// Removes the connection's spans, scheduled or filled, that start at or below the given height.
// The set is sorted by start, so the loop can end at the first span beyond it.
void block_queue::remove_spans(const boost::uuids::uuid& connection_id, std::uint64_t start_block_height) {
  tools::lock_guard lock(mutex);
  for (auto i = span_set.begin(); i != span_set.end() && i->start_block_height <= start_block_height;) {
    auto j = i++;
    if (j->connection_id == connection_id) erase_block(j);
  }
}

std::uint64_t block_queue::get_max_block_height() const {
  tools::lock_guard lock(mutex);
  std::uint64_t height = 0;
  // The whole set is scanned because the span that starts last need not end last: 100 - 199
  // outlasts 150 - 159. An empty queue gives 0.
  for (const span& s : span_set) {
    const std::uint64_t last = s.start_block_height + s.nblocks - 1;
    if (last > height) height = last;
  }
  return height;
}

// Walks the spans while they join up and returns the first height not covered, filled or not. With
// a chain height of 100 and spans 100 - 119, 120 - 139 and 150 - 159, the answer is 140.
std::uint64_t block_queue::get_next_needed_height(std::uint64_t blockchain_height) const {
  tools::lock_guard lock(mutex);
  std::uint64_t needed = blockchain_height;
  for (const span& s : span_set) {
    if (s.start_block_height + s.nblocks - 1 < blockchain_height) continue;
    // Spans are sorted by start, so no later one can close this gap.
    if (s.start_block_height > needed) break;
    if (s.start_block_height + s.nblocks > needed) needed = s.start_block_height + s.nblocks;
  }
  return needed;
}

void block_queue::print() const {
  tools::lock_guard lock(mutex);
  MDEBUG("Block queue has " << span_set.size() << " spans");
  for (const span& s : span_set) {
    // Truncates to one decimal: 1500 gives 14, shown as 1.4.
    const double kbps = static_cast<double>(static_cast<std::uint64_t>(s.span_rate * 10 / 1024)) / 10;
    MDEBUG("  " << s.start_block_height << " - " << (s.start_block_height + s.nblocks - 1) << " (" << s.nblocks
                << ") - " << (s.span_blocks.empty() ? "scheduled" : "filled    ") << "  " << s.connection_id << " ("
                << kbps << " kB/s)");
  }
}

// Draws one character per span: '<' starts below the expected height, '.' is scheduled, 'm' is
// filled and starts at the chain height, 'o' is filled elsewhere. At height 100, a filled 100 -
// 119, a scheduled 120 - 139 and a filled 180 - 199 give "[m.__o]".
std::string block_queue::get_overview(std::uint64_t blockchain_height) const {
  tools::lock_guard lock(mutex);
  if (span_set.empty()) return "[]";
  std::string s = "[";
  std::uint64_t expected = blockchain_height;
  for (const span& sp : span_set) {
    if (sp.start_block_height < expected) {
      s += '<';
      continue;
    }
    if (sp.start_block_height > expected) {
      // The gap is measured in lengths of the span after it, with at least one '_'. In the example
      // above, 180 - 140 = 40 over 20 blocks gives two. The 1 keeps an empty span from dividing by
      // zero.
      const std::uint64_t d = sp.nblocks == 0 ? 1 : sp.nblocks;
      const std::uint64_t run = (sp.start_block_height - expected) / d;
      s.append(run < 1 ? 1 : run, '_');
    }
    if (sp.span_blocks.empty())
      s += '.';
    else
      s += sp.start_block_height == blockchain_height ? 'm' : 'o';
    expected = sp.start_block_height + sp.nblocks;
  }
  s += ']';
  return s;
}

// Reserves the first run of blocks that is not yet requested and that the peer can serve, at most
// max_blocks long. Returns its start and length, or {0, 0} when nothing was reserved. With hashes
// for 100 - 109, the first three requested, max_blocks 5 and no pruning in the way, it reserves
// 103 - 107 and returns {103, 5}.
std::pair<std::uint64_t, std::uint64_t> block_queue::reserve_span(
    std::uint64_t first_block_height, std::uint64_t last_block_height, std::uint64_t max_blocks,
    const boost::uuids::uuid& connection_id, const tesso::net_utils::network_address& addr, bool sync_pruned_blocks,
    std::uint32_t local_pruning_seed, std::uint32_t pruning_seed, std::uint64_t blockchain_height,
    const std::vector<std::pair<crypto::hash, std::uint64_t>>& block_hashes, boost::posix_time::ptime time) {
  tools::lock_guard lock(mutex);
  const std::uint64_t n = block_hashes.size();
  MDEBUG("reserve_span: first_block_height "
         << first_block_height << ", last_block_height " << last_block_height << ", max " << max_blocks
         << ", peer seed " << hex32(pruning_seed) << ", blockchain_height " << blockchain_height
         << ", block hashes size " << n << ", local seed " << hex32(local_pruning_seed) << ", sync_pruned_blocks "
         << (sync_pruned_blocks ? 1 : 0));
  if (last_block_height < first_block_height || max_blocks == 0) {
    MDEBUG("reserve_span: early out: first_block_height " << first_block_height << ", last_block_height "
                                                          << last_block_height << ", max_blocks " << max_blocks);
    return {0, 0};
  }
  // Keeps the subtraction below from wrapping and the first hash at height 1 or above.
  if (n > last_block_height) {
    MDEBUG("reserve_span: more block hashes than fit within last_block_height: " << n << " and " << last_block_height);
    return {0, 0};
  }

  // The hashes end at last_block_height: 10 hashes up to 109 start at 100. From here on, i and
  // span_start move together, so that block_hashes[i] is the hash for span_start.
  const std::uint64_t hashes_start = last_block_height - n + 1;
  std::uint64_t span_start = hashes_start;
  std::uint64_t i = 0;
  while (i < n && requested_index.count(block_hashes[i].first) != 0) {
    ++i;
    ++span_start;
  }

  if (!sync_pruned_blocks) {
    const std::uint64_t next = tools::get_next_unpruned_block_height(span_start, blockchain_height, pruning_seed);
    MDEBUG("reserve_span: next_unpruned_height " << next << " from " << span_start << " and seed "
                                                 << hex32(pruning_seed) << ", limit "
                                                 << span_start + CRYPTONOTE_PRUNING_STRIPE_SIZE);
    // Moves ahead to the next block the peer holds in full, but only by less than one stripe.
    // Otherwise the start stays, and the length loop tests the blocks there.
    if (next > span_start && next < span_start + CRYPTONOTE_PRUNING_STRIPE_SIZE) {
      MDEBUG("We can download from next span: ideal height " << span_start << ", next unpruned height " << next << "(+"
                                                             << next - span_start << "), current seed "
                                                             << pruning_seed);
      span_start = next;
    }
  }
  MDEBUG("span_start_height: " << span_start);
  // Reached when all hashes are requested or the jump passed the last one. An empty hash list ends
  // here too, as hashes_start is then last_block_height + 1.
  if (span_start >= hashes_start + n) {
    MDEBUG("Out of hashes, cannot reserve");
    return {0, 0};
  }

  // The jump may have landed on hashes that are already requested, so i is set anew and the
  // skipping is repeated.
  i = span_start - hashes_start;
  while (i < n && requested_index.count(block_hashes[i].first) != 0) {
    ++i;
    ++span_start;
  }

  // A pruned-sync span must not mix blocks we keep in full with blocks we keep pruned. The first
  // block sets the kind, and the loop stops where it changes.
  const bool first_pruned =
      sync_pruned_blocks && !tools::has_unpruned_block(span_start, blockchain_height, local_pruning_seed);
  std::uint64_t span_length = 0;
  std::vector<crypto::hash> hashes;
  while (i < n && span_length < max_blocks) {
    const std::uint64_t height = span_start + span_length;
    if (sync_pruned_blocks) {
      const bool pruned = !tools::has_unpruned_block(height, blockchain_height, local_pruning_seed);
      if (pruned != first_pruned) {
        MDEBUG("Stopping at " << height << " for peer on stripe " << seed_stripe(pruning_seed)
                              << " as we need full data for " << seed_stripe(local_pruning_seed));
        break;
      }
    } else if (!tools::has_unpruned_block(height, blockchain_height, pruning_seed)) {
      break;
    }
    hashes.push_back(block_hashes[i].first);
    ++i;
    ++span_length;
  }
  if (span_length == 0) {
    MDEBUG("span_length 0, cannot reserve");
    return {0, 0};
  }
  MDEBUG("Reserving span " << span_start << " - " << (span_start + span_length - 1) << " for " << connection_id);
  add_blocks(span_start, span_length, connection_id, addr, time);
  // add_blocks() makes the span without hashes. This call attaches them and enters them in
  // requested_index, so that the next reservation skips them.
  set_span_hashes(span_start, connection_id, std::move(hashes));
  return {span_start, span_length};
}

// Reports the lowest span only while it waits for its blocks. Otherwise it returns {0, 0} and
// leaves the output arguments untouched.
std::pair<std::uint64_t, std::uint64_t> block_queue::get_next_span_if_scheduled(std::vector<crypto::hash>& hashes,
                                                                                boost::uuids::uuid& connection_id,
                                                                                boost::posix_time::ptime& time) const {
  tools::lock_guard lock(mutex);
  if (span_set.empty()) return {0, 0};
  const span& s = *span_set.begin();
  if (!s.span_blocks.empty()) return {0, 0};
  hashes = s.span_hashes;
  connection_id = s.connection_id;
  time = s.request_time;
  return {s.start_block_height, s.nblocks};
}

// Restarts the request time of the lowest span. An empty queue or a filled first span is logged
// and left unchanged.
void block_queue::reset_next_span_time(boost::posix_time::ptime t) {
  tools::lock_guard lock(mutex);
  if (span_set.empty()) {
    MERROR("No next span to reset time");
    return;
  }
  auto i = span_set.begin();
  if (!i->span_blocks.empty()) {
    MERROR("Next span is not empty");
    return;
  }
  // The time is not part of the ordering, so the element may change in place.
  const_cast<span&>(*i).request_time = t;
}

// Does nothing unless the span at this height still belongs to the connection, so a peer cannot
// set hashes on a span that passed to another.
void block_queue::set_span_hashes(std::uint64_t start_height, const boost::uuids::uuid& connection_id,
                                  std::vector<crypto::hash> hashes) {
  tools::lock_guard lock(mutex);
  auto i = span_set.find(start_height);
  if (i == span_set.end() || i->connection_id != connection_id) return;
  // Elements of a std::set are const, so the span is copied, erased and inserted again. The erase
  // also takes its former hashes out of the indexes before the new ones go in.
  span copy = *i;
  erase_block(i);
  copy.span_hashes = std::move(hashes);
  for (const crypto::hash& h : copy.span_hashes) requested_index.insert(h);
  span_set.insert(std::move(copy));
}

// With `filled` set, scheduled spans are passed over, so the result may lie beyond a gap; the
// caller must check `height`. The data is copied and the span stays queued until it is removed.
bool block_queue::get_next_span(std::uint64_t& height, std::vector<cryptonote::block_complete_entry>& bcel,
                                boost::uuids::uuid& connection_id, tesso::net_utils::network_address& addr,
                                bool filled) const {
  tools::lock_guard lock(mutex);
  for (const span& s : span_set) {
    if (filled && s.span_blocks.empty()) continue;
    height = s.start_block_height;
    bcel = s.span_blocks;
    connection_id = s.connection_id;
    addr = s.origin_address;
    return true;
  }
  return false;
}

// Looks at the lowest span alone: a connection that owns only later spans gets false, with the
// outputs untouched.
bool block_queue::has_next_span(const boost::uuids::uuid& connection_id, bool& filled,
                                boost::posix_time::ptime& time) const {
  tools::lock_guard lock(mutex);
  if (span_set.empty()) return false;
  const span& s = *span_set.begin();
  if (s.connection_id != connection_id) return false;
  filled = !s.span_blocks.empty();
  time = s.request_time;
  return true;
}

// True when the lowest span starts at or below `height`, whichever connection holds it.
bool block_queue::has_next_span(std::uint64_t height, bool& filled, boost::posix_time::ptime& time,
                                boost::uuids::uuid& connection_id) const {
  tools::lock_guard lock(mutex);
  if (span_set.empty()) return false;
  const span& s = *span_set.begin();
  if (s.start_block_height > height) return false;
  filled = !s.span_blocks.empty();
  time = s.request_time;
  connection_id = s.connection_id;
  return true;
}

std::size_t block_queue::get_data_size() const {
  tools::lock_guard lock(mutex);
  std::size_t size = 0;
  for (const span& s : span_set) size += s.span_size;
  return size;
}

// Counts up to the first scheduled span. For filled, filled, scheduled, filled this gives 2, while
// get_num_filled_spans() gives 3.
std::size_t block_queue::get_num_filled_spans_prefix() const {
  tools::lock_guard lock(mutex);
  std::size_t n = 0;
  for (const span& s : span_set) {
    if (s.span_blocks.empty()) break;
    ++n;
  }
  return n;
}

std::size_t block_queue::get_num_filled_spans() const {
  tools::lock_guard lock(mutex);
  std::size_t n = 0;
  for (const span& s : span_set)
    if (!s.span_blocks.empty()) ++n;
  return n;
}

// Returns the last hash of the connection's span that reaches highest, or a zero-initialised hash
// when it has none that qualifies.
crypto::hash block_queue::get_last_known_hash(const boost::uuids::uuid& connection_id) const {
  tools::lock_guard lock(mutex);
  crypto::hash hash{};
  std::uint64_t best = 0;
  bool found = false;
  for (const span& s : span_set) {
    // The last hash stands for the last height only when there is one hash per block.
    if (s.connection_id != connection_id || s.nblocks == 0 || s.span_hashes.size() != s.nblocks) continue;
    const std::uint64_t last = s.start_block_height + s.nblocks - 1;
    // `found` lets a span that ends at height 0 count, which a comparison with best = 0 alone
    // would miss.
    if (!found || last > best) {
      best = last;
      hash = s.span_hashes.back();
      found = true;
    }
  }
  return hash;
}

bool block_queue::has_spans(const boost::uuids::uuid& connection_id) const {
  tools::lock_guard lock(mutex);
  for (const span& s : span_set)
    if (s.connection_id == connection_id) return true;
  return false;
}

// Gives the connection's rate as a share of the fastest one in the queue. Each further span is
// averaged with the result so far, so later heights weigh more: 100, 200, 400 give 150, then 275.
// Against a best of 550 that is 0.5.
float block_queue::get_speed(const boost::uuids::uuid& connection_id) const {
  tools::lock_guard lock(mutex);
  std::map<boost::uuids::uuid, float> speeds;
  for (const span& s : span_set) {
    if (s.span_blocks.empty()) continue;
    auto i = speeds.find(s.connection_id);
    if (i == speeds.end())
      speeds.emplace(s.connection_id, s.span_rate);
    else
      i->second = (i->second + s.span_rate) * 0.5f;
  }
  float conn = -1.0f;
  float best = 0.0f;
  for (const auto& [id, speed] : speeds) {
    if (id == connection_id) conn = speed;
    if (speed > best) best = speed;
  }
  // A connection with no measured rate counts as full speed, which also avoids dividing by zero.
  if (conn <= 0 || best == 0) return 1.0f;
  MTRACE(" Relative speed for " << connection_id << ": " << conn / best << " (" << conn << "/" << best);
  return conn / best;
}

float block_queue::get_download_rate(const boost::uuids::uuid& connection_id) const {
  tools::lock_guard lock(mutex);
  // The negative start marks "no span yet", so a measured rate of 0 is still averaged in.
  float rate = -1.0f;
  for (const span& s : span_set) {
    if (s.span_blocks.empty() || s.connection_id != connection_id) continue;
    rate = rate < 0 ? s.span_rate : (rate + s.span_rate) * 0.5f;
  }
  if (rate < 0) rate = 0;
  MTRACE("Download rate for " << connection_id << ": " << rate << " b/s");
  return rate;
}

// Stops at the first false from `f`. The callback runs inside the loop with the lock held and must
// not remove the current span, which would invalidate the iteration.
bool block_queue::foreach (const std::function<bool(const span&)>& f) const {
  tools::lock_guard lock(mutex);
  for (const span& s : span_set)
    if (!f(s)) return false;
  return true;
}

bool block_queue::requested(const crypto::hash& hash) const {
  tools::lock_guard lock(mutex);
  return requested_index.count(hash) != 0;
}

bool block_queue::have(const crypto::hash& hash) const {
  tools::lock_guard lock(mutex);
  return have_index.count(hash) != 0;
}

// The largest 64-bit value means unknown, since 0 could be a real height.
std::uint64_t block_queue::have_height(const crypto::hash& hash) const {
  tools::lock_guard lock(mutex);
  auto i = have_index.find(hash);
  return i == have_index.end() ? std::numeric_limits<std::uint64_t>::max() : i->second;
}

}  // namespace cryptonote
