// Proof hash per lane as the regtest miner calls it: the input is rebuilt on every call.

#include <benchmark/benchmark.h>

#include "cryptonote_core/zeld_htp_detail.h"

using namespace cryptonote::zeld_htp::detail;

namespace {

crypto::hash filled(char v) {
  crypto::hash h;
  for (char& c : h.data) c = v++;
  return h;
}

void BM_ProofHash(benchmark::State& state) {
  const uint32_t lane = static_cast<uint32_t>(state.range(0));
  const crypto::hash parent = filled(0), commitment = filled(32), seed = filled(64);
  const uint512_t t = decode_compact(0x203FFFFF);
  Proof proof{1700000000, 0, 0};
  benchmark::DoNotOptimize(proof_hash(lane, proof, t, parent, commitment, seed));  // warms the RandomX cache
  for (auto _ : state) {
    ++proof.nonce;
    benchmark::DoNotOptimize(proof_hash(lane, proof, t, parent, commitment, seed));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ProofHash)->Arg(0)->Arg(1)->Arg(2);
