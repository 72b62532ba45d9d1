// The lane-0 proof hash: SHA-256 twice over an 80-byte header, against OpenSSL used the fast way.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "common/util.h"
#include "helpers/side_by_side.h"

namespace {

void BM_sha256d_header_vs_openssl(benchmark::State& state) {
  std::array<std::uint8_t, 80> header{};
  // Fills the header with a fixed pattern, 1, 8, 15 and so on modulo 256, so every run starts from
  // the same bytes.
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i * 7 + 1);
  // The fetch and the context allocation happen once, before timing, so the OpenSSL figure holds
  // hashing alone. The deleters also cover the early return below.
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md || !ctx) {
    state.SkipWithError("no SHA-256 in OpenSSL");
    return;
  }
  crypto::hash ours;
  unsigned char once[32], twice[32];
  bool ok = true;
  zeld_test::side_by_side(
      state, 2000,
      [&] {
        ok &= tools::sha256d(header.data(), header.size(), ours);
        benchmark::DoNotOptimize(ours);
        // The digest alters the shared header, so the next call depends on this result and cannot
        // be hoisted or overlapped.
        header[76] = static_cast<std::uint8_t>(ours.data[0]);
      },
      [&] {
        // The second pass hashes the 32 bytes of the first. A failure stops the chain, and ok
        // stays false until it is reported after timing.
        ok &= EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), header.data(), header.size()) == 1 &&
              EVP_DigestFinal_ex(ctx.get(), once, nullptr) == 1 &&
              EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), once, sizeof once) == 1 && EVP_DigestFinal_ex(ctx.get(), twice, nullptr) == 1;
        benchmark::DoNotOptimize(twice);
        header[77] = twice[0];
      });
  if (!ok) state.SkipWithError("a digest failed");
}
BENCHMARK(BM_sha256d_header_vs_openssl)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
