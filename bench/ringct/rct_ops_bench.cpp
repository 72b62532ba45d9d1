// Cost of the RingCT key operations that signatures and proofs repeat.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "helpers/side_by_side.h"
#include "ringct/rctOps.h"

namespace {

// Exactly 64 scalars, a power of two, so callers can wrap an index with & 63. The fixed seed
// repeats the same values in every run.
std::vector<rct::key> make_scalars(uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<rct::key> v(64);
  for (rct::key& k : v) {
    for (auto& b : k.bytes) b = static_cast<unsigned char>(gen());
    sc_reduce32(k.bytes);
  }
  return v;
}

void BM_scalarmultBase(benchmark::State& state) {
  const auto s = make_scalars(1);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(rct::scalarmultBase(s[i++ & 63]));
}
BENCHMARK(BM_scalarmultBase);

void BM_scalarmultKey(benchmark::State& state) {
  const auto s = make_scalars(2);
  std::vector<rct::key> points;
  for (const rct::key& k : s) points.push_back(rct::scalarmultBase(k));
  size_t i = 0;
  for (auto _ : state) {
    // The scalar is taken one place ahead, so a point is not multiplied by the scalar it was made
    // from. At i = 63 the mask pairs points[63] with s[0].
    benchmark::DoNotOptimize(rct::scalarmultKey(points[i & 63], s[(i + 1) & 63]));
    ++i;
  }
}
BENCHMARK(BM_scalarmultKey);

void BM_hash_to_p3(benchmark::State& state) {
  const auto s = make_scalars(3);
  size_t i = 0;
  ge_p3 p;
  for (auto _ : state) {
    rct::hash_to_p3(p, s[i++ & 63]);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_hash_to_p3);

void BM_addKeys_aGbBcC(benchmark::State& state) {
  const auto s = make_scalars(4);
  // Tables for the two variable points, computed before the loop; the timing covers only the
  // combined sum aG + bB + cC.
  ge_dsmp B, C;
  rct::precomp(B, rct::scalarmultBase(s[0]));
  rct::precomp(C, rct::scalarmultBase(s[1]));
  size_t i = 0;
  rct::key out;
  for (auto _ : state) {
    // Three neighbouring scalars, shifted by one each round, so the inputs vary without new random
    // numbers.
    rct::addKeys_aGbBcC(out, s[i & 63], s[(i + 1) & 63], B, s[(i + 2) & 63], C);
    ++i;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_addKeys_aGbBcC);

void BM_zeroCommit_table(benchmark::State& state) {
  // An untimed first call, so that any one-time set-up is paid before the loop.
  rct::zeroCommit(0);
  for (auto _ : state) benchmark::DoNotOptimize(rct::zeroCommit(5000000000ull));
}
BENCHMARK(BM_zeroCommit_table);

// A coinbase-like amount off the table: the public-amount path against the constant-time multiplication it replaced.
void BM_zeroCommit_vs_constant_time(benchmark::State& state) {
  // Both sides increment this one variable, so no call repeats an earlier amount. Each computes G
  // plus the amount times H.
  rct::tvk_amount amount = 600000000123ull;
  rct::zeroCommit(0);
  zeld_test::side_by_side(
      state, 20, [&] { benchmark::DoNotOptimize(rct::zeroCommit(++amount)); },
      [&] { benchmark::DoNotOptimize(rct::addKeys(rct::G, rct::scalarmultH(rct::d2h(++amount)))); });
}
// Reports only the aggregates over three repetitions, not the single runs.
BENCHMARK(BM_zeroCommit_vs_constant_time)->Iterations(50)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
