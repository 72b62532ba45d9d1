// Choosing a bootstrap node among 1000 known ones: a full list, all at fail
// count 0 (the widest draw), and one good node among failed ones.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "rpc/bootstrap_node_selector.h"

namespace {

std::map<std::string, bool> thousand_nodes() {
  std::map<std::string, bool> nodes;
  for (int i = 0; i < 1000; ++i)
    nodes["10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ":18081"] = true;
  return nodes;
}

void BM_next_node_1000_good(benchmark::State& state) {
  const auto nodes = thousand_nodes();
  cryptonote::bootstrap_node::selector_auto selector([&] { return nodes; });
  selector.next_node();
  for (auto _ : state) benchmark::DoNotOptimize(selector.next_node());
}
BENCHMARK(BM_next_node_1000_good);

void BM_next_node_1000_one_good(benchmark::State& state) {
  const auto nodes = thousand_nodes();
  cryptonote::bootstrap_node::selector_auto selector([&] { return nodes; });
  selector.next_node();
  bool first = true;
  for (const auto& n : nodes) {
    if (!first) selector.handle_result(n.first, false);
    first = false;
  }
  for (auto _ : state) benchmark::DoNotOptimize(selector.next_node());
}
BENCHMARK(BM_next_node_1000_one_good);

}  // namespace
