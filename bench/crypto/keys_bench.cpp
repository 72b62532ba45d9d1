/*
 * Times signature checking, key derivation, public key derivation and ring signature checking
 * through crypto_ops. Each benchmark generates fresh keys and prepares the signature or derivation
 * it needs before its loop, so only the named operation is measured. The inputs then stay the same
 * for all iterations.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/crypto.h"

using crypto::crypto_ops;

namespace {

// Constructing one generates a pair, so a vector built with a count holds that many separately
// generated members.
struct keys {
  crypto::public_key pub;
  crypto::secret_key sec;
  keys() { crypto_ops::generate_keys(pub, sec); }
};

void BM_check_signature(benchmark::State& state) {
  keys k;
  const crypto::hash h = crypto::cn_fast_hash("bench", 5);
  crypto::signature sig;
  crypto_ops::generate_signature(h, k.pub, k.sec, sig);
  for (auto _ : state) benchmark::DoNotOptimize(crypto_ops::check_signature(h, k.pub, sig));
}
BENCHMARK(BM_check_signature)->Unit(benchmark::kMicrosecond);

void BM_generate_key_derivation(benchmark::State& state) {
  keys view, tx;
  crypto::key_derivation d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_ops::generate_key_derivation(view.pub, tx.sec, d));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_generate_key_derivation)->Unit(benchmark::kMicrosecond);

void BM_derive_public_key(benchmark::State& state) {
  keys view, tx, spend;
  crypto::key_derivation d;
  // The derivation is prepared once, which leaves only the step from derivation to output key in
  // the loop.
  crypto_ops::generate_key_derivation(view.pub, tx.sec, d);
  crypto::public_key out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_ops::derive_public_key(d, 1, spend.pub, out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_derive_public_key)->Unit(benchmark::kMicrosecond);

void BM_check_ring_signature(benchmark::State& state) {
  // The signer sits in the middle: for 16 members, real is 8.
  const std::size_t n = static_cast<std::size_t>(state.range(0)), real = n / 2;
  std::vector<keys> members(n);
  std::vector<const crypto::public_key*> ptrs;
  // These pointers refer into members, which must not grow or move while ptrs is in use.
  for (const auto& m : members) ptrs.push_back(&m.pub);
  crypto::key_image image;
  // The image must come from the same pair that signs at index real, or the ring would not verify.
  crypto_ops::generate_key_image(members[real].pub, members[real].sec, image);
  const crypto::hash prefix = crypto::cn_fast_hash("ring", 4);
  std::vector<crypto::signature> sigs(n);
  crypto_ops::generate_ring_signature(prefix, image, ptrs.data(), n, members[real].sec, real, sigs.data());
  for (auto _ : state)
    benchmark::DoNotOptimize(crypto_ops::check_ring_signature(prefix, image, ptrs.data(), n, sigs.data()));
}
BENCHMARK(BM_check_ring_signature)->Arg(16)->Unit(benchmark::kMicrosecond);

}  // namespace
