/*
 * Times three pieces of device work used in building a transaction: the one-time key of an output,
 * the two CLSAG calls for an input, and the MLSAG prehash. Accounts come from fixed seeds, while
 * the scalars of the signature benchmarks are drawn at random before the loop.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "cryptonote_basic/account.h"
#include "device/default/device_default.hpp"
#include "ringct/rctOps.h"

namespace {

crypto::secret_key seed_scalar(const std::string& seed) {
  crypto::secret_key k;
  crypto::hash_to_scalar(seed.data(), seed.size(), k);
  return k;
}

// The suffixes give one seed two unrelated secrets: "dest" is hashed as "dest spend" and "dest
// view".
cryptonote::account_keys seeded_account(const std::string& seed) {
  cryptonote::account_keys keys;
  keys.spend_secret_key = seed_scalar(seed + " spend");
  keys.view_secret_key = seed_scalar(seed + " view");
  crypto::crypto_ops::secret_key_to_public_key(keys.spend_secret_key, keys.account_address.spend_public_key);
  crypto::crypto_ops::secret_key_to_public_key(keys.view_secret_key, keys.account_address.view_public_key);
  return keys;
}

void BM_output_ephemeral_keys(benchmark::State& state) {
  hw::core::device_default dev;
  const auto sender = seeded_account("sender"), dest = seeded_account("dest");
  crypto::secret_key r;
  // open_tx fills r, and R is computed from it, so this order must stay.
  dev.open_tx(r);
  crypto::public_key R;
  dev.secret_key_to_public_key(r, R);
  std::vector<crypto::public_key> additional;
  std::vector<rct::key> amount_keys;
  crypto::public_key out;
  crypto::view_tag tag;
  for (auto _ : state) {
    // Emptied on each pass, so that amount keys from earlier iterations cannot pile up and change
    // the cost.
    amount_keys.clear();
    dev.generate_output_ephemeral_keys_for(2, sender, R, r, dest.account_address, false, boost::none, 1, false, {},
                                           additional, amount_keys, out, true, tag);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());  // outputs
}
BENCHMARK(BM_output_ephemeral_keys);

void BM_clsag_prepare_and_sign(benchmark::State& state) {
  hw::core::device_default dev;
  const rct::key p = rct::skGen(), z = rct::skGen(), c = rct::skGen(), mu_P = rct::skGen(), mu_C = rct::skGen();
  // Must be a curve point, not a bare scalar, hence the multiplication by the base.
  const rct::key H = rct::scalarmultBase(rct::skGen());  // any point serves
  rct::key I, D, a, aG, aH, s;
  for (auto _ : state) {
    // prepare writes a, which sign then reads together with the same p and z. The pair therefore
    // stays in this order, and one iteration is the work for one input.
    dev.clsag_prepare(p, z, I, D, H, a, aG, aH);
    dev.clsag_sign(c, a, p, z, mu_P, mu_C, s);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations());  // inputs
}
BENCHMARK(BM_clsag_prepare_and_sign);

void BM_mlsag_prehash(benchmark::State& state) {
  hw::core::device_default dev;
  const rct::keyV hashes = {rct::skGen(), rct::skGen(), rct::skGen()};
  rct::key prehash;
  for (auto _ : state) {
    dev.mlsag_prehash("", 2, 2, hashes, {}, prehash);
    benchmark::DoNotOptimize(prehash);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mlsag_prehash);

}  // namespace
