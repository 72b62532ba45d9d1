// Cost of reading and writing the transactions and blocks every peer and the chain store exchange.
#include <benchmark/benchmark.h>

#include "cryptonote_basic/tx_samples.h"

namespace {

// 2 inputs with rings of 16, 2 outputs, CLSAGs and one Bulletproof+ proof.
cryptonote::transaction typical_tx() {
  samples::maker m(42);
  return m.rct(rct::RCTSigBulletproofPlus, 2, 2, 16);
}

void BM_tx_read(benchmark::State& state) {
  const std::string blob = samples::write(typical_tx());
  for (auto _ : state) {
    cryptonote::transaction tx;
    binary_archive<false> ar{tesso::strspan(blob)};
    benchmark::DoNotOptimize(do_serialize(ar, tx));
  }
  state.SetBytesProcessed(state.iterations() * blob.size());
}
BENCHMARK(BM_tx_read);

void BM_tx_write(benchmark::State& state) {
  const cryptonote::transaction tx = typical_tx();
  for (auto _ : state) {
    cryptonote::blobdata b;
    benchmark::DoNotOptimize(cryptonote::tx_to_blob(tx, b));
  }
}
BENCHMARK(BM_tx_write);

}  // namespace
