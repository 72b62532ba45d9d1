#include "rpc/rpc_tracker.h"

namespace cryptonote {

std::mutex RPCTracker::mutex;
std::unordered_map<std::string, RPCTracker::entry_t> RPCTracker::tracker;

RPCTracker::~RPCTracker() {
  try {
    const std::uint64_t elapsed = m_timer.value();
    std::lock_guard<std::mutex> lock(mutex);
    entry_t& e = tracker[m_rpc];
    ++e.count;
    e.time += elapsed;
  } catch (...) {
  }
}

void RPCTracker::pay(std::uint64_t amount) {
  std::lock_guard<std::mutex> lock(mutex);
  tracker[m_rpc].credits += amount;
}

std::unordered_map<std::string, RPCTracker::entry_t> RPCTracker::data() {
  std::lock_guard<std::mutex> lock(mutex);
  return tracker;
}

void RPCTracker::clear() {
  std::lock_guard<std::mutex> lock(mutex);
  tracker.clear();
}

}  // namespace cryptonote
