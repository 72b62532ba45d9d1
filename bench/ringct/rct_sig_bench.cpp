// Whole-signature verification (both halves), Borromean range proofs and
// Simple signing.
#include <benchmark/benchmark.h>

#include "device/rct_sig_builders.h"

namespace {

const rct::RCTConfig bp_plus{rct::RangeProofKindPadded, 4};

// ms per transaction: the rate inverted, one unit being 1/1000 transaction.
void per_tx_ms(benchmark::State& state, double txs) {
  // 10 iterations of 16 transactions count as 0.16 units; if they take 0.8 s, the inverted rate is
  // 0.8 / 0.16 = 5 ms each.
  state.counters["ms_per_tx"] = benchmark::Counter(double(state.iterations()) * txs / 1000.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The amounts balance, as the check requires: 500 + 300 in equals 600 + 190 out plus the fee of
// 10.
void BM_semantics_batch(benchmark::State& state) {
  hw::core::device_default dev;
  std::vector<rct_test::signed_rct> sigs;
  for (int64_t i = 0; i < state.range(0); ++i)
    sigs.push_back(rct_test::simple_args({500, 300}, {600, 190}, 10, 2).sign(bp_plus, dev));
  // Pointers are taken only once sigs is complete, since a later push_back could move its elements
  // and leave them dangling.
  std::vector<const rct::rctSig*> batch;
  for (const auto& s : sigs) batch.push_back(&s.rv);
  for (auto _ : state)
    if (!rct::verRctSemanticsSimple(batch)) state.SkipWithError("verification failed");
  per_tx_ms(state, double(state.range(0)));
}

void BM_non_semantics(benchmark::State& state) {
  hw::core::device_default dev;
  const auto s = rct_test::simple_args({500, 300}, {600, 190}, 10, state.range(0)).sign(bp_plus, dev);
  for (auto _ : state)
    if (!rct::verRctNonSemanticsSimple(s.rv)) state.SkipWithError("verification failed");
  per_tx_ms(state, 1);
}

void BM_verRange(benchmark::State& state) {
  rct::key C, mask;
  // proveRange also fills C, the commitment verRange checks the proof against, so this call must
  // come first.
  const rct::rangeSig sig = rct::proveRange(C, mask, 123456789);
  for (auto _ : state)
    if (!rct::verRange(C, sig)) state.SkipWithError("verification failed");
}

void BM_genRctSimple(benchmark::State& state) {
  hw::core::device_default dev;
  // The arguments are prepared once; each iteration repeats only the signing.
  const rct_test::simple_args args({500, 300}, {600, 190}, 10, state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(args.sign(bp_plus, dev));
  per_tx_ms(state, 1);
}

}  // namespace

// Wall time also feeds the ms_per_tx rate. CPU time of the main thread would miss any work done on
// other threads.
BENCHMARK(BM_semantics_batch)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_non_semantics)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_verRange)->Unit(benchmark::kMicrosecond);
// Without UseRealTime, ms_per_tx here rests on CPU time, unlike the two verification figures
// above.
BENCHMARK(BM_genRctSimple)->Arg(16)->Unit(benchmark::kMillisecond);
