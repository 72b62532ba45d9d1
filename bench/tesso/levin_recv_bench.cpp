#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#include "tesso/levin_test_support.h"

namespace {

struct bench_context : tesso::net_utils::connection_context_base {
  bool handshake_complete() const noexcept { return true; }
  static std::uint64_t get_max_bytes(int) noexcept { return std::numeric_limits<std::uint64_t>::max(); }
};

struct null_commands : tesso::levin::levin_commands_handler<bench_context> {
  int invoke(int, const tesso::span<const std::uint8_t>, tesso::byte_stream&, bench_context&) override { return 0; }
  int notify(int, const tesso::span<const std::uint8_t> body, bench_context&) override {
    benchmark::DoNotOptimize(body.data());
    return 0;
  }
};

// A stream of `count` notifications of `body` bytes, fed in 8192-byte chunks
// as the connection's reads hand them over.
void run_recv(benchmark::State& state, std::size_t body, std::size_t count) {
  levin_test::registry_t<bench_context> registry;
  registry.m_pre_handshake_max_packet_size = registry.m_max_packet_size;
  null_commands commands;
  registry.set_commands_handler(&commands);
  levin_test::loop_endpoint endpoint;
  bench_context ctx;
  levin_test::handler_t<bench_context> handler(&endpoint, registry, ctx);

  std::string stream;
  const std::string one = levin_test::notify_frame(2002, std::string(body, 'n'));
  for (std::size_t i = 0; i < count; ++i) stream += one;

  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 8192) {
      const std::size_t n = std::min<std::size_t>(8192, stream.size() - at);
      if (!handler.handle_recv(stream.data() + at, n)) state.SkipWithError("handle_recv refused the stream");
    }
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * count), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_LevinRecvSmallNotifications(benchmark::State& state) { run_recv(state, 200, 4096); }
void BM_LevinRecv1MiBNotifications(benchmark::State& state) { run_recv(state, 1 << 20, 8); }

}  // namespace

BENCHMARK(BM_LevinRecvSmallNotifications);
BENCHMARK(BM_LevinRecv1MiBNotifications);
