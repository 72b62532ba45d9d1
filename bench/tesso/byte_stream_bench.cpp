#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"

namespace {

constexpr std::size_t stream_bytes = 1 << 20;

// 1 MiB in 64-byte pieces, then the zero-copy turn into a slice.
void BM_StreamWriteThenSlice(benchmark::State& state) {
  const std::vector<std::uint8_t> piece(64, 0x5a);
  for (auto _ : state) {
    tesso::byte_stream stream;
    for (std::size_t written = 0; written < stream_bytes; written += piece.size())
      stream.write(piece.data(), piece.size());
    tesso::byte_slice slice{std::move(stream)};
    benchmark::DoNotOptimize(slice.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes));
}
BENCHMARK(BM_StreamWriteThenSlice);

// Byte-wise output, as the JSON writer produces it.
void BM_StreamPut(benchmark::State& state) {
  for (auto _ : state) {
    tesso::byte_stream stream;
    for (std::size_t i = 0; i < stream_bytes; ++i) stream.put(static_cast<std::uint8_t>(i));
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream_bytes));
}
BENCHMARK(BM_StreamPut);

}  // namespace
