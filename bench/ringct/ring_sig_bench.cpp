// CLSAG signing and verification, MLSAG verification of one Simple input.
#include <benchmark/benchmark.h>

#include "device/rct_ring_fixtures.h"

namespace {

// Times ring signatures for one input, with the message, keys and ring prepared before the timed
// loop. The signing case repeats the prover on the same input. Each verification case proves one
// signature beforehand and then repeats the verifier, so proving stays out of its figure and a
// refused signature is reported as an error.
void BM_clsag_sign(benchmark::State& state) {
  hw::core::device_default dev;
  const rct::key m = rct::skGen();
  // The second argument is the integer half of the first: 11 gives 5 and 16 gives 8.
  const auto in = rct_test::make_input(state.range(0), state.range(0) / 2);
  for (auto _ : state) benchmark::DoNotOptimize(rct::proveRctCLSAGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev));
}

void BM_clsag_verify(benchmark::State& state) {
  hw::core::device_default dev;
  const rct::key m = rct::skGen();
  const auto in = rct_test::make_input(state.range(0), state.range(0) / 2);
  const rct::clsag sig = rct::proveRctCLSAGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev);
  for (auto _ : state)
    if (!rct::verRctCLSAGSimple(m, sig, in.ring, in.Co)) state.SkipWithError("verification failed");
}

void BM_mlsag_simple_verify(benchmark::State& state) {
  hw::core::device_default dev;
  const rct::key m = rct::skGen();
  const auto in = rct_test::make_input(state.range(0), state.range(0) / 2);
  const rct::mgSig sig = rct::proveRctMGSimple(m, in.ring, in.sk, in.a, in.Co, in.l, dev);
  for (auto _ : state)
    if (!rct::verRctMGSimple(m, sig, in.ring, in.Co)) state.SkipWithError("verification failed");
}

}  // namespace

BENCHMARK(BM_clsag_sign)->Arg(11)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_clsag_verify)->Arg(11)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_mlsag_simple_verify)->Arg(11)->Unit(benchmark::kMicrosecond);
