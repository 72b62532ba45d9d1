/*
 * Adds up calls, time and credits per handler name. totals_of hands out a lasting entry under
 * registry_lock; from then on a tracker adds to its own thread's cell with relaxed atomics and no
 * lock. data() sums the cells of the listed entries, and clear() zeroes them but keeps the
 * entries, because handlers hold references to them.
 */
#include "rpc/rpc_tracker.h"

namespace cryptonote {

namespace {
// A leaf lock: nothing else is called while it is held. Taken when a handler
// first runs and by the listing, never by a call's counting.
tools::mutex registry_lock;
// A deque leaves its elements in place as it grows, so the references given out and the pointers
// in totals_by_name stay valid.
std::deque<RPCTracker::totals> all_totals GUARDED_BY(registry_lock);
std::unordered_map<std::string, RPCTracker::totals*> totals_by_name GUARDED_BY(registry_lock);

// The load comes first so that an entry already listed is not written again on each call.
void mark_listed(RPCTracker::totals& t) {
  if (!t.listed.load(std::memory_order_relaxed)) t.listed.store(true, std::memory_order_relaxed);
}

// Threads are numbered in the order they first count, and the number holds for every RPC: with 16
// cells the 17th thread shares cell 0.
RPCTracker::cell& own_cell(RPCTracker::totals& t) {
  static std::atomic<std::size_t> next_thread{0};
  static thread_local const std::size_t index =
      next_thread.fetch_add(1, std::memory_order_relaxed) % RPCTracker::cells_per_rpc;
  return t.cells[index];
}
}  // namespace

RPCTracker::totals& RPCTracker::totals_of(const std::string& rpc) {
  tools::lock_guard lock(registry_lock);
  // A new name gets a null pointer here, which marks it as not yet made.
  RPCTracker::totals*& found = totals_by_name[rpc];
  if (found == nullptr) found = &all_totals.emplace_back(rpc);
  return *found;
}

RPCTracker::~RPCTracker() {
  try {
    const std::uint64_t elapsed = m_timer.value();
    cell& mine = own_cell(m_totals);
    mine.count.fetch_add(1, std::memory_order_relaxed);
    mine.time.fetch_add(elapsed, std::memory_order_relaxed);
    mark_listed(m_totals);
  } catch (...) {
  }
}

void RPCTracker::pay(std::uint64_t amount) {
  if (amount != 0) own_cell(m_totals).credits.fetch_add(amount, std::memory_order_relaxed);
  mark_listed(m_totals);
}

std::unordered_map<std::string, RPCTracker::entry_t> RPCTracker::data() {
  std::unordered_map<std::string, entry_t> out;
  tools::lock_guard lock(registry_lock);
  for (const totals& t : all_totals) {
    if (!t.listed.load(std::memory_order_relaxed)) continue;
    entry_t& e = out[t.rpc];
    for (const cell& c : t.cells) {
      e.count += c.count.load(std::memory_order_relaxed);
      e.time += c.time.load(std::memory_order_relaxed);
      e.credits += c.credits.load(std::memory_order_relaxed);
    }
  }
  return out;
}

void RPCTracker::clear() {
  tools::lock_guard lock(registry_lock);
  for (totals& t : all_totals) {
    t.listed.store(false, std::memory_order_relaxed);
    for (cell& c : t.cells) {
      c.count.store(0, std::memory_order_relaxed);
      c.time.store(0, std::memory_order_relaxed);
      c.credits.store(0, std::memory_order_relaxed);
    }
  }
}

}  // namespace cryptonote
