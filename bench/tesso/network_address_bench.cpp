/*
 * Measures membership tests in an ordered set of 100000 random IPv4 addresses with ports, cycling
 * through a shuffled list of 8192 prepared probes.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "tesso/net/net_utils_base.h"

using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::network_address;

// Peer-list lookups: half the probes hit, half miss.
static void BM_Ipv4PeerSetLookup(benchmark::State& state) {
  std::mt19937 rng(42);
  std::set<network_address> peers;
  std::vector<network_address> probes;
  while (peers.size() < 100000) {
    const network_address a{ipv4_network_address(rng(), static_cast<std::uint16_t>(rng()))};
    // A duplicate makes insert().second false, so the first 4096 distinct addresses become the
    // hits.
    if (peers.insert(a).second && probes.size() < 4096) probes.push_back(a);
  }
  // Drawn without checking the set, so a rare one may hit too.
  for (std::size_t i = 0; i < 4096; ++i)
    probes.push_back(network_address{ipv4_network_address(rng(), static_cast<std::uint16_t>(rng()))});
  std::shuffle(probes.begin(), probes.end(), rng);

  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += peers.count(probes[i]);
    i = (i + 1) % probes.size();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ipv4PeerSetLookup);
