/*
 * Times four key operations of the software device: a run of subaddress spend keys, a key
 * derivation, a one-time public key and a key image. Each benchmark builds its own device and
 * account before its loop, so only the device call and the guard on its result are timed. The
 * account comes from fixed strings, which makes every run work on the same keys.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "cryptonote_basic/account.h"
#include "device/default/device_default.hpp"

namespace {

// Hashing to a scalar gives a value already reduced modulo the group order, so any seed text
// yields a usable secret key.
crypto::secret_key scalar(const std::string& seed) {
  crypto::secret_key k;
  crypto::hash_to_scalar(seed.data(), seed.size(), k);
  return k;
}

// Both public keys are computed from their secrets, so the pairs match.
cryptonote::account_keys bench_account() {
  cryptonote::account_keys keys;
  keys.spend_secret_key = scalar("bench spend");
  keys.view_secret_key = scalar("bench view");
  crypto::crypto_ops::secret_key_to_public_key(keys.spend_secret_key, keys.account_address.spend_public_key);
  crypto::crypto_ops::secret_key_to_public_key(keys.view_secret_key, keys.account_address.view_public_key);
  return keys;
}

void BM_subaddress_spend_keys_1000(benchmark::State& state) {
  hw::core::device_default dev;
  const auto keys = bench_account();
  for (auto _ : state) benchmark::DoNotOptimize(dev.get_subaddress_spend_public_keys(keys, 0, 0, 1000));
  // One iteration makes 1000 keys, so the item rate counts keys, not calls.
  state.SetItemsProcessed(state.iterations() * 1000);  // keys
}
BENCHMARK(BM_subaddress_spend_keys_1000)->Unit(benchmark::kMillisecond);

void BM_generate_key_derivation(benchmark::State& state) {
  hw::core::device_default dev;
  const auto keys = bench_account();
  crypto::key_derivation d;
  for (auto _ : state) {
    dev.generate_key_derivation(keys.account_address.view_public_key, keys.spend_secret_key, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_generate_key_derivation);

void BM_derive_public_key(benchmark::State& state) {
  hw::core::device_default dev;
  const auto keys = bench_account();
  crypto::key_derivation d;
  // Done once ahead of the loop, to keep the cost of the derivation out of the figure.
  dev.generate_key_derivation(keys.account_address.view_public_key, keys.spend_secret_key, d);
  crypto::public_key out;
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask cycles the output index through 0 to 15: i = 15 gives 15, i = 16 gives 0 again.
    dev.derive_public_key(d, i++ & 15, keys.account_address.spend_public_key, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_derive_public_key);

void BM_generate_key_image(benchmark::State& state) {
  hw::core::device_default dev;
  const auto keys = bench_account();
  crypto::key_image ki;
  for (auto _ : state) {
    dev.generate_key_image(keys.account_address.spend_public_key, keys.spend_secret_key, ki);
    benchmark::DoNotOptimize(ki);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_generate_key_image);

}  // namespace
