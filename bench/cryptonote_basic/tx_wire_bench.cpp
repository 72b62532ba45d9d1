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

namespace {

void BM_tx_parse_and_id(benchmark::State& state) {
  const std::string blob = samples::write(typical_tx());
  for (auto _ : state) {
    cryptonote::transaction tx;
    crypto::hash id;
    benchmark::DoNotOptimize(cryptonote::parse_and_validate_tx_from_blob(blob, tx, id));
  }
}
BENCHMARK(BM_tx_parse_and_id);

// Uncached block id: the miner transaction id, the tree root of 101 ids and the header.
void BM_block_id_100_txs(benchmark::State& state) {
  samples::maker m(7);
  cryptonote::block b = m.block(100);
  for (auto _ : state) {
    b.miner_tx.invalidate_hashes();
    crypto::hash id;
    benchmark::DoNotOptimize(cryptonote::calculate_block_hash(b, id));
  }
}
BENCHMARK(BM_block_id_100_txs);

// The id of a block read from the wire, with its blob at hand.
void BM_block_parse_and_id_100_txs(benchmark::State& state) {
  samples::maker m(8);
  const std::string blob = samples::write(m.block(100));
  for (auto _ : state) {
    cryptonote::block b;
    crypto::hash id;
    benchmark::DoNotOptimize(cryptonote::parse_and_validate_block_from_blob(blob, b, id));
  }
}
BENCHMARK(BM_block_parse_and_id_100_txs);

}  // namespace
