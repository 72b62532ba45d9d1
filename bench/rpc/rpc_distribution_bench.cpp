// The compressed output distribution: 1,000,000 per-block counts (all below
// 128) and the same counts as running totals, compressed and decompressed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "rpc/core_rpc_server_commands_defs_outputs.h"

namespace {
// Packs and unpacks two lists of a million integers: small independent counts, and the running
// totals made from them. Each list is built once on first use and kept for later cases. The same
// two helpers time both lists, so the figures differ by the values alone, and each reports the
// packed bytes per value next to its speed.
constexpr std::size_t count = 1000000;

const std::vector<std::uint64_t>& per_block() {
  static const std::vector<std::uint64_t> v = [] {
    // The fixed seed gives the same counts in each run, so packed sizes can be compared between
    // runs.
    std::mt19937_64 rng(7);
    std::vector<std::uint64_t> out(count);
    for (auto& x : out) x = rng() % 128;
    return out;
  }();
  return v;
}

const std::vector<std::uint64_t>& cumulative() {
  static const std::vector<std::uint64_t> v = [] {
    std::vector<std::uint64_t> out(per_block());
    std::uint64_t total = 40000000;  // outputs before the range
    // The right-hand assignment runs first: total grows by the count, then replaces it. Counts 5,
    // 0, 9 become 40000005, 40000005, 40000014. The end value is at most 167,000,000, far from
    // overflow.
    for (auto& x : out) x = total += x;
    return out;
  }();
  return v;
}

void compress(benchmark::State& state, const std::vector<std::uint64_t>& values) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string packed = cryptonote::compress_integer_array(values);
    bytes = packed.size();
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.counters["bytes_per_value"] = static_cast<double>(bytes) / static_cast<double>(values.size());
}

void decompress(benchmark::State& state, const std::vector<std::uint64_t>& values) {
  // Packed once ahead of the loop, so compression is not part of the decompression figure.
  const std::string packed = cryptonote::compress_integer_array(values);
  for (auto _ : state) {
    std::vector<std::uint64_t> back = cryptonote::decompress_integer_array(packed);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.counters["bytes_per_value"] = static_cast<double>(packed.size()) / static_cast<double>(values.size());
}

void BM_rpc_distribution_compress_per_block(benchmark::State& s) { compress(s, per_block()); }
void BM_rpc_distribution_compress_cumulative(benchmark::State& s) { compress(s, cumulative()); }
void BM_rpc_distribution_decompress_per_block(benchmark::State& s) { decompress(s, per_block()); }
void BM_rpc_distribution_decompress_cumulative(benchmark::State& s) { decompress(s, cumulative()); }
}  // namespace

BENCHMARK(BM_rpc_distribution_compress_per_block)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rpc_distribution_compress_cumulative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rpc_distribution_decompress_per_block)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rpc_distribution_decompress_cumulative)->Unit(benchmark::kMillisecond);
