#include <benchmark/benchmark.h>

#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/memory_chain_store.h"

namespace {

// The main schedule over a chain of `blocks` blocks, each voting for the version in force.
uint64_t main_chain(zeld_test::memory_chain_store& store, cryptonote::HardFork& hf, uint64_t blocks) {
  for (std::size_t i = 0; i < cryptonote::num_mainnet_hard_forks; ++i) {
    const auto& f = cryptonote::mainnet_hard_forks[i];
    hf.add_fork(f.version, f.height, f.threshold, f.time);
  }
  hf.init();
  store.set_hard_fork(&hf);
  cryptonote::block b;
  for (uint64_t h = 0; h < blocks; ++h) {
    b.major_version = b.minor_version = hf.get_current_version();
    store.append(b);
  }
  return blocks;
}

// Per appended block with a full vote window on the main schedule: one
// counter out, one in, one pass over the table, and the in-memory store's
// version write (a growing map).
void BM_HardForkAddFullWindow(benchmark::State& state) {
  zeld_test::memory_chain_store store;
  cryptonote::HardFork hf(store);
  uint64_t height = main_chain(store, hf, 20000);
  cryptonote::block b;
  b.major_version = b.minor_version = 17;
  for (auto _ : state) benchmark::DoNotOptimize(hf.add(b, height++));
}
BENCHMARK(BM_HardForkAddFullWindow);

// A restart: the window of 10080 blocks is read back from the store.
void BM_HardForkInit(benchmark::State& state) {
  zeld_test::memory_chain_store store;
  cryptonote::HardFork hf(store);
  main_chain(store, hf, 20000);
  for (auto _ : state) hf.init();
}
BENCHMARK(BM_HardForkInit)->Unit(benchmark::kMillisecond);

}  // namespace
