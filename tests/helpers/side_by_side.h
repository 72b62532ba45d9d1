#pragma once
// Benchmarks that time our code and a peer library's in the same process: the two run in alternating rounds, so a
// loaded machine slows both alike, and the median of the per-round ratios is reported.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zeld_test {

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const std::size_t mid = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
  return v[mid];
}

// Each benchmark iteration is one round: `calls` calls of ours and `calls` of the peer's, in alternating order.
// Counters: ns per call of each (medians over rounds) and ratio = peer time / our time, so above 1 means ours is
// faster.
template <class Ours, class Peer>
void side_by_side(benchmark::State& state, std::size_t calls, Ours&& ours, Peer&& peer) {
  using clock = std::chrono::steady_clock;
  std::vector<double> ours_ns, peer_ns, ratios;
  const auto timed = [calls](auto& f) {
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < calls; ++i) f();
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count() / static_cast<double>(calls);
  };
  bool ours_first = true;
  for (auto _ : state) {
    double a, b;
    if (ours_first) {
      a = timed(ours);
      b = timed(peer);
    } else {
      b = timed(peer);
      a = timed(ours);
    }
    ours_first = !ours_first;
    ours_ns.push_back(a);
    peer_ns.push_back(b);
    ratios.push_back(b / a);
  }
  state.counters["ours_ns"] = median(ours_ns);
  state.counters["peer_ns"] = median(peer_ns);
  state.counters["ratio"] = median(ratios);
}

}  // namespace zeld_test
