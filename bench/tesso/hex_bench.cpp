#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tesso/hex.h"

namespace {

constexpr std::size_t hex_bytes = 1 << 20;

std::vector<std::uint8_t> sample_bytes() {
  std::vector<std::uint8_t> bytes(hex_bytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
  return bytes;
}

void BM_HexEncode(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = sample_bytes();
  for (auto _ : state) {
    std::string text = tesso::to_hex::string(tesso::to_span(bytes));
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex_bytes));
}
BENCHMARK(BM_HexEncode);

// Throughput counts the decoded bytes.
void BM_HexDecode(benchmark::State& state) {
  const std::string text = tesso::to_hex::string(tesso::to_span(sample_bytes()));
  std::string out;
  for (auto _ : state) {
    if (!tesso::from_hex::to_string(out, text)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * hex_bytes));
}
BENCHMARK(BM_HexDecode);

}  // namespace
