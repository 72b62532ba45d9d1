#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "crypto/tree-hash.h"

namespace {

void BM_cn_fast_hash(benchmark::State& state) {
  std::vector<std::uint8_t> in(static_cast<std::size_t>(state.range(0)), 0x5a);
  char out[HASH_SIZE];
  for (auto _ : state) {
    cn_fast_hash(in.data(), in.size(), out);
    benchmark::DoNotOptimize(out);
    in[0] = static_cast<std::uint8_t>(out[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_cn_fast_hash)->Arg(32)->Arg(76)->Arg(1024);

void BM_tree_hash(benchmark::State& state) {
  std::vector<crypto::hash> hashes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = crypto::cn_fast_hash(&i, sizeof i);
  crypto::hash root;
  for (auto _ : state) {
    crypto::tree_hash(hashes.data(), hashes.size(), root);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_tree_hash)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
