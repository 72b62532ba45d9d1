// Proving and batch verification of both range-proof kinds.
#include <benchmark/benchmark.h>

#include <vector>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "helpers/side_by_side.h"
#include "helpers/smoke.h"

namespace {

std::vector<uint64_t> amounts(size_t n) {
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = 1000003 * (i + 1);
  return v;
}

template <typename Proof, Proof (*prove)(const std::vector<uint64_t>&, const rct::keyV&)>
void BM_prove(benchmark::State& state) {
  const auto v = amounts(state.range(0));
  const rct::keyV gamma = rct::skvGen(v.size());
  prove(v, gamma);  // builds the generator tables outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(prove(v, gamma));
}

// range(0) proofs of range(1) amounts each, in one batch.
template <typename Proof, Proof (*prove)(const std::vector<uint64_t>&, const rct::keyV&),
          bool (*verify)(const std::vector<const Proof*>&)>
void BM_verify(benchmark::State& state) {
  std::vector<Proof> proofs;
  for (int64_t i = 0; i < state.range(0); ++i)
    proofs.push_back(prove(amounts(state.range(1)), rct::skvGen(state.range(1))));
  std::vector<const Proof*> batch;
  for (const Proof& p : proofs) batch.push_back(&p);
  for (auto _ : state)
    if (!verify(batch)) state.SkipWithError("verification failed");
  // Rate inverted: seconds per unit, so a unit of 1/1000 proof reads as ms per proof.
  state.counters["ms_per_proof"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)) / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

rct::Bulletproof bp_prove(const std::vector<uint64_t>& v, const rct::keyV& g) { return rct::bulletproof_PROVE(v, g); }
rct::BulletproofPlus bpp_prove(const std::vector<uint64_t>& v, const rct::keyV& g) {
  return rct::bulletproof_plus_PROVE(v, g);
}
bool bp_verify(const std::vector<const rct::Bulletproof*>& p) { return rct::bulletproof_VERIFY(p); }
bool bpp_verify(const std::vector<const rct::BulletproofPlus*>& p) { return rct::bulletproof_plus_VERIFY(p); }

// A batch of 16 proofs of two amounts against the same 16 verified one by one, in alternating rounds. ratio is
// one-by-one time over batch time; batch_share its inverse, the batch's cost as a share of the sixteen singles.
void BM_bpp_batch16_vs_one_by_one(benchmark::State& state) {
  std::vector<rct::BulletproofPlus> proofs;
  for (int i = 0; i < 16; ++i) proofs.push_back(bpp_prove(amounts(2), rct::skvGen(2)));
  std::vector<const rct::BulletproofPlus*> batch;
  for (const auto& p : proofs) batch.push_back(&p);
  bool ok = true;
  zeld_test::side_by_side(
      state, 1, [&] { ok &= bpp_verify(batch); },
      [&] {
        for (const auto* p : batch) ok &= bpp_verify({p});
      });
  if (!ok) state.SkipWithError("verification failed");
  state.counters["batch_share"] = 1.0 / state.counters["ratio"];
}
BENCHMARK(BM_bpp_batch16_vs_one_by_one)->Iterations(zeld_bench::times(9))->Unit(benchmark::kMillisecond);

BENCHMARK(BM_prove<rct::Bulletproof, bp_prove>)
    ->Name("bp_prove")
    ->Arg(1)
    ->Arg(2)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verify<rct::Bulletproof, bp_prove, bp_verify>)
    ->Name("bp_verify")
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({8, 2})
    ->Args({16, 2})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_prove<rct::BulletproofPlus, bpp_prove>)
    ->Name("bpp_prove")
    ->Arg(1)
    ->Arg(2)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verify<rct::BulletproofPlus, bpp_prove, bpp_verify>)
    ->Name("bpp_verify")
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({8, 2})
    ->Args({16, 2})
    ->Args({64, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
