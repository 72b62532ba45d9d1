/*
 * Times the check of a hash against a difficulty, below and above 64 bits, and the computation of
 * the next difficulty. Inputs come from fixed seeds and are built before the loops, so runs see
 * the same data.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cryptonote_basic/difficulty.h"

namespace {

std::vector<crypto::hash> random_hashes() {
  std::mt19937_64 rng(1);
  // The size is a power of two because the callers wrap their index with & 1023.
  std::vector<crypto::hash> hashes(1024);
  for (auto& h : hashes)
    for (auto& b : h.data) b = static_cast<char>(rng());
  return hashes;
}

// The miner's case: a 64-bit difficulty, almost every hash refused at the top word.
void BM_CheckHash64(benchmark::State& state) {
  const auto hashes = random_hashes();
  const cryptonote::difficulty_type d = 250000000000ull;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cryptonote::check_hash(hashes[i++ & 1023], d));
}
BENCHMARK(BM_CheckHash64);

void BM_CheckHash128(benchmark::State& state) {
  const auto hashes = random_hashes();
  // 2^70 + 12345 does not fit in 64 bits, so the check has to use the wide difficulty.
  const cryptonote::difficulty_type d = (cryptonote::difficulty_type(1) << 70) + 12345;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cryptonote::check_hash(hashes[i++ & 1023], d));
}
BENCHMARK(BM_CheckHash128);

// What the chain manager passes per block: 735 entries.
void BM_NextDifficulty735(benchmark::State& state) {
  std::vector<uint64_t> t;
  std::vector<cryptonote::difficulty_type> c;
  std::mt19937_64 rng(2);
  for (uint64_t i = 0; i < 735; ++i) {
    // Steps of 60 with 0 to 39 added keep the times increasing: the smallest gap is 60 - 39 = 21.
    t.push_back(1800000000 + 60 * i + rng() % 40);
    // Cumulative values, growing by 1,000,000 per entry from 0.
    c.push_back(cryptonote::difficulty_type(1000000) * i);
  }
  for (auto _ : state) benchmark::DoNotOptimize(cryptonote::next_difficulty(t, c, 60));
  state.SetLabel("per call");
}
BENCHMARK(BM_NextDifficulty735)->Unit(benchmark::kMicrosecond);

}  // namespace
