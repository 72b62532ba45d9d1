#include "rpc/rpc_tracker.h"
#include "common/thread_annotations.h"

namespace cryptonote {

tools::mutex RPCTracker::mutex;
std::unordered_map<std::string, RPCTracker::entry_t> RPCTracker::tracker;

RPCTracker::~RPCTracker() {
  try {
    const std::uint64_t elapsed = m_timer.value();
    tools::lock_guard lock(mutex);
    entry_t& e = tracker[m_rpc];
    ++e.count;
    e.time += elapsed;
  } catch (...) {
  }
}

void RPCTracker::pay(std::uint64_t amount) {
  tools::lock_guard lock(mutex);
  tracker[m_rpc].credits += amount;
}

std::unordered_map<std::string, RPCTracker::entry_t> RPCTracker::data() {
  tools::lock_guard lock(mutex);
  return tracker;
}

void RPCTracker::clear() {
  tools::lock_guard lock(mutex);
  tracker.clear();
}

}  // namespace cryptonote
