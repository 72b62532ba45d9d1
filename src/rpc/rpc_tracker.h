#pragma once
// Per-RPC usage of the whole process: calls, time spent and credits charged,
// by handler name. One tracker lives for one handler call and counts it when
// it goes, on every way out.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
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

  // One RPC's running totals. Made once and never freed, so that each
  // handler finds its own once and counts without a lock afterwards. Each
  // thread counts in a cell of its own (threads share one only past the
  // number of cells): a count shared by the RPC workers would move its
  // cache line between them on every call.
  struct alignas(64) cell {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> time{0};
    std::atomic<std::uint64_t> credits{0};
  };
  static constexpr std::size_t cells_per_rpc = 16;
  struct totals {
    explicit totals(std::string name) : rpc(std::move(name)) {}
    const std::string rpc;
    cell cells[cells_per_rpc];
    // Counted or charged since the last clear: listed even while all three are 0.
    std::atomic<bool> listed{false};
  };
  static totals& totals_of(const std::string& rpc);

  RPCTracker(totals& counts, tools::PerformanceTimer& timer) : m_totals(counts), m_timer(timer) {}
  ~RPCTracker();
  RPCTracker(const RPCTracker&) = delete;
  RPCTracker& operator=(const RPCTracker&) = delete;

  void pay(std::uint64_t amount);
  const std::string& rpc() const noexcept { return m_totals.rpc; }

  static std::unordered_map<std::string, entry_t> data();
  static void clear();

 private:
  totals& m_totals;
  tools::PerformanceTimer& m_timer;
};

}  // namespace cryptonote

// The handler's timer, then its tracker: the tracker goes first and the timer
// logs its line after it.
#define RPC_TRACKER(rpc)                                                                                               \
  tools::LoggingPerformanceTimer pt_rpc_tracker(#rpc, "perf.daemon.rpc", 1000000, tools::performance_timer_log_level); \
  static cryptonote::RPCTracker::totals& rpc_tracker_totals = cryptonote::RPCTracker::totals_of(#rpc);                 \
  cryptonote::RPCTracker tracker(rpc_tracker_totals, pt_rpc_tracker)
