// Straus against Pippenger, with and without precomputed tables, per term.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ringct/multiexp.h"
#include "ringct/rctOps.h"

namespace {

// Seeding with n gives all four benchmarks the same terms at a given size, so their figures can be
// compared.
std::vector<rct::MultiexpData> terms(size_t n) {
  std::mt19937_64 gen(n);
  std::vector<rct::MultiexpData> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    rct::key s, k;
    for (auto& b : s.bytes) b = static_cast<unsigned char>(gen());
    for (auto& b : k.bytes) b = static_cast<unsigned char>(gen());
    // Random bytes can exceed the group order; reduction makes them proper scalars.
    sc_reduce32(s.bytes);
    sc_reduce32(k.bytes);
    // A multiple of the base point is a valid curve point, which raw random bytes might not be.
    out.emplace_back(s, rct::scalarmultBase(k));
  }
  return out;
}

void per_term(benchmark::State& state, size_t n) {
  // Inverted rate: elapsed seconds divided by billions of terms, which is nanoseconds per term.
  // 100 iterations of 32 terms in 0.0032 s give 0.0032 / 0.0000032 = 1000.
  state.counters["ns_per_term"] = benchmark::Counter(double(n) * double(state.iterations()) / 1e9,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_straus(benchmark::State& state) {
  const auto data = terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::straus(data));
  per_term(state, data.size());
}

void BM_straus_table(benchmark::State& state) {
  const auto data = terms(state.range(0));
  // Built once outside the timing, from the same data that is passed with it; the figure leaves
  // out the cost of the table.
  const auto table = rct::straus_init_cache(data);
  for (auto _ : state) benchmark::DoNotOptimize(rct::straus(data, table));
  per_term(state, data.size());
}

void BM_pippenger(benchmark::State& state) {
  const auto data = terms(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(rct::pippenger(data));
  per_term(state, data.size());
}

void BM_pippenger_table(benchmark::State& state) {
  const auto data = terms(state.range(0));
  const auto table = rct::pippenger_init_cache(data);
  for (auto _ : state) benchmark::DoNotOptimize(rct::pippenger(data, table));
  per_term(state, data.size());
}

// Starts without an arrow because each use supplies it, as in BENCHMARK(x)->SIZES.
#define SIZES \
  Arg(32)->Arg(64)->Arg(96)->Arg(128)->Arg(232)->Arg(512)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_straus)->SIZES;
BENCHMARK(BM_straus_table)->SIZES;
BENCHMARK(BM_pippenger)->SIZES;
BENCHMARK(BM_pippenger_table)->SIZES;

}  // namespace
