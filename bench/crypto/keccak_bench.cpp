#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/tree-hash.h"
#include "helpers/side_by_side.h"

namespace {

// One hash whose first output byte becomes the next input's first byte, so that calls cannot overlap or be hoisted.
void fast_hash_fed_back(std::vector<std::uint8_t>& in, char (&out)[HASH_SIZE]) {
  cn_fast_hash(in.data(), in.size(), out);
  benchmark::DoNotOptimize(out);
  in[0] = static_cast<std::uint8_t>(out[0]);
}

void BM_cn_fast_hash(benchmark::State& state) {
  std::vector<std::uint8_t> in(static_cast<std::size_t>(state.range(0)), 0x5a);
  char out[HASH_SIZE];
  for (auto _ : state) {
    fast_hash_fed_back(in, out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_cn_fast_hash)->Arg(32)->Arg(76)->Arg(1024);

// The same permutation behind OpenSSL's SHA3-256, used the fast way: digest fetched once, one context reused.
void BM_cn_fast_hash_vs_openssl_sha3(benchmark::State& state) {
  std::vector<std::uint8_t> in(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA3-256", nullptr), &EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || !ctx) {
    state.SkipWithError("no SHA3-256 in OpenSSL");
    return;
  }
  char ours[HASH_SIZE];
  unsigned char peer[32];
  bool peer_ok = true;
  zeld_test::side_by_side(
      state, 2000, [&] { fast_hash_fed_back(in, ours); },
      [&] {
        peer_ok &= EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 &&
                   EVP_DigestUpdate(ctx.get(), in.data(), in.size()) == 1 &&
                   EVP_DigestFinal_ex(ctx.get(), peer, nullptr) == 1;
        benchmark::DoNotOptimize(peer);
        in[1] = peer[0];
      });
  if (!peer_ok) state.SkipWithError("OpenSSL SHA3-256 failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2 * 2000);
}
BENCHMARK(BM_cn_fast_hash_vs_openssl_sha3)->Arg(76)->Arg(1024)->Repetitions(5)->ReportAggregatesOnly(true);

// The split of a hash's time: the hash beside the bare permutations it runs (1 KiB at rate 136 is 7 blocks and the
// padding block), so ratio = permutations' time / hash time and 1 - ratio is the absorb, padding and copy-out share.
void BM_cn_fast_hash_vs_its_permutations(benchmark::State& state) {
  std::vector<std::uint8_t> in(static_cast<std::size_t>(state.range(0)), 0x5a);
  const std::size_t permutations = in.size() / KECCAK_BLOCKLEN + 1;
  char out[HASH_SIZE];
  std::uint64_t st[KECCAK_WORDS] = {1};
  zeld_test::side_by_side(
      state, 2000, [&] { fast_hash_fed_back(in, out); },
      [&] {
        for (std::size_t i = 0; i < permutations; ++i) keccakf(st, KECCAK_ROUNDS);
        benchmark::DoNotOptimize(st);
      });
}
BENCHMARK(BM_cn_fast_hash_vs_its_permutations)->Arg(1024)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_tree_hash(benchmark::State& state) {
  std::vector<crypto::hash> hashes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = crypto::cn_fast_hash(&i, sizeof i);
  crypto::hash root;
  for (auto _ : state) {
    crypto::tree_hash(hashes.data(), hashes.size(), root);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_tree_hash)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Each permutation form this processor runs, bare: the figures the dispatch's choice is checked against.
void BM_keccakf_variant(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  std::uint64_t st[KECCAK_WORDS] = {1};
  for (auto _ : state) {
    keccakf_variant(which, st, KECCAK_ROUNDS);
    benchmark::DoNotOptimize(st);
  }
}
// Registered for the forms there are only: a form the processor lacks has no figure.
[[maybe_unused]] const bool keccakf_variants_registered = [] {
  for (int which = 0; which < keccakf_variants(); ++which)
    benchmark::RegisterBenchmark("BM_keccakf_variant", BM_keccakf_variant)->Arg(which)->Repetitions(3);
  return true;
}();

}  // namespace
