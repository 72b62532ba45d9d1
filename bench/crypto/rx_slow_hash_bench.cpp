#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "crypto/rx-slow-hash-detail.h"
#include "crypto/rx-slow-hash.h"
#include "helpers/smoke.h"

// A block-sized input hashed under the main seed: a light VM, or the full VM
// when the process runs with TARVIK_RANDOMX_FULL_MEM set.
static void BM_RxSlowHashMainSeed(benchmark::State& state) {
  const char seed[32] = {};
  rx_set_main_seedhash(seed, std::thread::hardware_concurrency());
  while (!crypto::rx_detail::main_seed_settled(seed)) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  unsigned char blob[76] = {12, 12};
  char out[32];
  std::uint32_t nonce = 0;
  for (auto _ : state) {
    std::memcpy(blob + 39, &nonce, sizeof(nonce));
    ++nonce;
    rx_slow_hash(seed, blob, sizeof(blob), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(crypto::rx_detail::thread_vms().main_full ? "full VM" : "light VM");
  rx_slow_hash_free_state();
}
BENCHMARK(BM_RxSlowHashMainSeed)->Unit(benchmark::kMillisecond)->MinTime(zeld_bench::min_time(3.0));
