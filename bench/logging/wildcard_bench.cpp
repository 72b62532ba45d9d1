/*
 * Times the wildcard matcher on one category, once as a filter that stops at the first hit and
 * once over the whole list.
 */
#include <benchmark/benchmark.h>

#include "grendax/str.h"

// A category checked against a typical five-entry filter, last entry first.
static void BM_WildCardFilter(benchmark::State& state) {
  const char* patterns[] = {"*", "net.p2p.*", "daemon.rpc*", "*zmq*", "global"};
  const char* category = "net.p2p.traffic";
  for (auto _ : state) {
    bool any = false;
    // Index 4, 3 and 2 fail and "net.p2p.*" at index 1 matches, so four patterns are tried and "*"
    // is not reached.
    for (int i = 4; i >= 0 && !any; --i) any = el::base::utils::Str::wildCardMatch(category, patterns[i]);
    benchmark::DoNotOptimize(any);
  }
}
BENCHMARK(BM_WildCardFilter);

static void BM_WildCardAllEntries(benchmark::State& state) {
  const char* patterns[] = {"*", "net.p2p.*", "daemon.rpc*", "*zmq*", "global"};
  for (auto _ : state)
    for (const char* p : patterns) benchmark::DoNotOptimize(el::base::utils::Str::wildCardMatch("net.p2p.traffic", p));
}
BENCHMARK(BM_WildCardAllEntries);
