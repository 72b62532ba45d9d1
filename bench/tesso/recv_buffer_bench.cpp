// Receive buffer: 8192-byte appends, then a 33-byte header and a body carved per message.
#include <benchmark/benchmark.h>

#include <vector>

#include "tesso/net/buffer.h"

namespace {

void AppendAndCarve(benchmark::State& state) {
  const std::size_t body = static_cast<std::size_t>(state.range(0));
  const std::size_t message = 33 + body;
  const std::vector<std::uint8_t> chunk(8192, 0x5a);
  std::size_t total = 0;
  for (auto _ : state) {
    tesso::net_utils::buffer b;
    std::size_t appended = 0;
    // With a 200-byte body the bound is 4 * 233 + 8192 = 9124, so two chunks go in; with 65536 it
    // is 270468, so 34 do.
    while (appended < 4 * message + 8192) {
      b.append(chunk.data(), chunk.size());
      appended += chunk.size();
      // A partial message stays buffered for the next chunk: 8192 bytes hold 35 messages of 233,
      // leaving 37.
      while (b.size() >= message) {
        benchmark::DoNotOptimize(b.carve(33).data());
        benchmark::DoNotOptimize(b.carve(body).data());
      }
    }
    total += appended;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(AppendAndCarve)->Arg(200)->Arg(64 << 10);

}  // namespace
