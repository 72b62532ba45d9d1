#include <benchmark/benchmark.h>

#include <boost/thread/lock_guard.hpp>

#include "tesso/net/network_throttle.h"

using namespace tesso::net_utils;

// What a P2P read does per completion: record it, then ask for the next delay.
static void BM_ThrottleRecordAndAdvise(benchmark::State& state) {
  for (auto _ : state) {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_in);
    i_network_throttle& throttle = network_throttle_manager::get_global_throttle_in();
    throttle.handle_trafic_exact(1400);
    benchmark::DoNotOptimize(throttle.get_sleep_time_after_tick(1400));
  }
}
BENCHMARK(BM_ThrottleRecordAndAdvise);
