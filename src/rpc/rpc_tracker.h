#pragma once
// Per-RPC usage of the whole process: calls, time spent and credits charged,
// by handler name. One tracker lives for one handler call and counts it when
// it goes, on every way out.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/perf_timer.h"
#include "common/thread_annotations.h"

namespace cryptonote {

class RPCTracker {
 public:
  struct entry_t {
    std::uint64_t count = 0;
    std::uint64_t time = 0;  // nanoseconds
    std::uint64_t credits = 0;
  };

  RPCTracker(std::string rpc, tools::PerformanceTimer& timer) : m_rpc(std::move(rpc)), m_timer(timer) {}
  ~RPCTracker();
  RPCTracker(const RPCTracker&) = delete;
  RPCTracker& operator=(const RPCTracker&) = delete;

  void pay(std::uint64_t amount);
  const std::string& rpc() const noexcept { return m_rpc; }

  static std::unordered_map<std::string, entry_t> data();
  static void clear();

  // A leaf lock: nothing else is called while it is held.
  static tools::mutex mutex;
  static std::unordered_map<std::string, entry_t> tracker GUARDED_BY(mutex);

 private:
  std::string m_rpc;
  tools::PerformanceTimer& m_timer;
};

}  // namespace cryptonote

// The handler's timer, then its tracker: the tracker goes first and the timer
// logs its line after it.
#define RPC_TRACKER(rpc)                                                                                               \
  tools::LoggingPerformanceTimer pt_rpc_tracker(#rpc, "perf.daemon.rpc", 1000000, tools::performance_timer_log_level); \
  cryptonote::RPCTracker tracker(#rpc, pt_rpc_tracker)
