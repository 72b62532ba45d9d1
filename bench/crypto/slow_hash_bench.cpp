/*
 * Times four 200-byte hashes, one AES pseudo round in software and in hardware, and the slow hash
 * as a whole under several option sets. In each loop some or all of the output becomes the next
 * input, so successive calls form a dependent chain. Benchmarks that need AES instructions check
 * for them first and report an error when they are absent.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "crypto/aesb.h"
#include "crypto/aesni.h"
#include "crypto/hash-extra.h"

namespace {

// The hash is a template argument, so each instance is its own benchmark, and Name gives it a
// readable label.
template <void (*Fn)(const void*, size_t, char*)>
void BM_extra_hash_200(benchmark::State& state) {
  uint8_t in[200];
  for (int i = 0; i < 200; ++i) in[i] = uint8_t(i);
  char out[32];
  for (auto _ : state) {
    Fn(in, sizeof in, out);
    in[0] = uint8_t(out[0]);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_extra_hash_200<hash_extra_blake>)->Name("extra_hash_200/blake");
BENCHMARK(BM_extra_hash_200<hash_extra_groestl>)->Name("extra_hash_200/groestl");
BENCHMARK(BM_extra_hash_200<hash_extra_jh>)->Name("extra_hash_200/jh");
BENCHMARK(BM_extra_hash_200<hash_extra_skein>)->Name("extra_hash_200/skein");

// A fixed byte pattern instead of a real key schedule: 7, 38, 69 and so on, wrapping at 256, so
// index 9 gives 286 - 256 = 30.
void fill_keys(uint8_t* k, size_t n) {
  for (size_t i = 0; i < n; ++i) k[i] = uint8_t(i * 31 + 7);
}

void BM_pseudo_round_software(benchmark::State& state) {
  // The 160 key bytes are ten round keys of 16 bytes each.
  uint8_t keys[160], block[16] = {};
  fill_keys(keys, sizeof keys);
  for (auto _ : state) {
    aesb_pseudo_round(block, block, keys);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_pseudo_round_software)->Name("aes_pseudo_round/software");

void BM_pseudo_round_aesni(benchmark::State& state) {
  if (!aesni_supported()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  uint8_t keys[160], block[16] = {};
  fill_keys(keys, sizeof keys);
  for (auto _ : state) {
    aesni_pseudo_round(block, block, keys);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_pseudo_round_aesni)->Name("aes_pseudo_round/aesni");

}  // namespace

#include "crypto/slow-hash.h"

namespace {

// args: variant, software AES (0/1), compiled program (0/1)
void BM_cn_slow_hash(benchmark::State& state) {
  const int variant = int(state.range(0));
  const crypto::slow_hash_detail::options o{state.range(1) != 0, state.range(2) != 0};
  // Only the hardware path needs the instructions, so the soft_aes rows still run on a processor
  // without them.
  if (!o.software_aes && !aesni_supported()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  char in[76] = "This is a test This is a test This is a test";
  char out[32];
  uint64_t height = 1806260;
  for (auto _ : state) {
    crypto::slow_hash_detail::cn_slow_hash_with(o, in, sizeof in, out, variant, 0, height);
    // Replaces the first 32 of the 76 input bytes; the other 44 keep their starting value.
    std::memcpy(in, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
// Only variant 4 is run with the compiled program both on and off, each with both AES forms.
BENCHMARK(BM_cn_slow_hash)
    ->ArgNames({"variant", "soft_aes", "jit"})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({2, 0, 1})
    ->Args({2, 1, 1})
    ->Args({4, 0, 1})
    ->Args({4, 0, 0})
    ->Args({4, 1, 1})
    ->Args({4, 1, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
