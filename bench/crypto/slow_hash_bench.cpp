#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "crypto/aesb.h"
#include "crypto/aesni.h"
#include "crypto/hash-extra.h"

namespace {

template <void (*Fn)(const void *, size_t, char *)>
void BM_extra_hash_200(benchmark::State &state) {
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

void fill_keys(uint8_t *k, size_t n) {
  for (size_t i = 0; i < n; ++i) k[i] = uint8_t(i * 31 + 7);
}

void BM_pseudo_round_software(benchmark::State &state) {
  uint8_t keys[160], block[16] = {};
  fill_keys(keys, sizeof keys);
  for (auto _ : state) {
    aesb_pseudo_round(block, block, keys);
    benchmark::DoNotOptimize(block);
  }
}
BENCHMARK(BM_pseudo_round_software)->Name("aes_pseudo_round/software");

void BM_pseudo_round_aesni(benchmark::State &state) {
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
