#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "serialization/binary_archive.h"
#include "serialization/varint.h"

namespace {

constexpr int kValues = 10000;

// Values of every length, from one byte to ten.
std::string random_varints() {
  std::mt19937_64 rng(42);
  std::string blob;
  for (int i = 0; i < kValues; ++i) blob += tools::get_varint_data(rng() >> (rng() % 64));
  return blob;
}

void BM_varint_decode(benchmark::State& state) {
  const std::string blob = random_varints();
  for (auto _ : state) {
    binary_archive<false> ar(tesso::strspan(blob));
    std::uint64_t sum = 0;
    for (int i = 0; i < kValues; ++i) {
      std::uint64_t v;
      ar.serialize_uvarint(v);
      sum += v;
    }
    if (!ar.good() || !ar.at_end()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}
BENCHMARK(BM_varint_decode);

}  // namespace
