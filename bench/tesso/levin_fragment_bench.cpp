#include <benchmark/benchmark.h>

#include "tesso/net/levin_base.h"

// Payloads cut into 3072-byte noise-sized fragments, as on anonymity networks.
static void BM_LevinFragmentedNotify(benchmark::State& state) {
  const std::size_t body = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    tesso::levin::message_writer w{body + 33};
    w.buffer.put_n(0x42, body);
    tesso::byte_slice msg = tesso::levin::make_fragmented_notify(3072, 2002, std::move(w));
    benchmark::DoNotOptimize(msg.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body));
}
BENCHMARK(BM_LevinFragmentedNotify)->Arg(4 << 10)->Arg(60 << 10);

static void BM_LevinFinalize16KiB(benchmark::State& state) {
  for (auto _ : state) {
    tesso::levin::message_writer w{16384};
    w.buffer.put_n(0x42, 16384);
    tesso::byte_slice msg = w.finalize_notify(2002);
    benchmark::DoNotOptimize(msg.data());
  }
}
BENCHMARK(BM_LevinFinalize16KiB);
