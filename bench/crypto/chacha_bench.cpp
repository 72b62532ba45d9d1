// Throughput of the stream cipher over one MiB.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/chacha.h"

namespace {

void BM_chacha(benchmark::State& state, void (*fn)(const void*, size_t, const uint8_t*, const uint8_t*, char*)) {
  // 1 << 20 is 1,048,576 bytes, the size the byte rate below is computed from.
  std::vector<char> buf(1 << 20, 0x5a);
  const uint8_t key[32] = {1, 2, 3};
  const uint8_t iv[8] = {4, 5, 6};
  for (auto _ : state) {
    // Works in place, so each pass reads the output of the pass before, with the same key and iv.
    fn(buf.data(), buf.size(), key, iv, buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
}
BENCHMARK_CAPTURE(BM_chacha, chacha20_1MiB, &chacha20);
BENCHMARK_CAPTURE(BM_chacha, chacha8_1MiB, &chacha8);

}  // namespace
