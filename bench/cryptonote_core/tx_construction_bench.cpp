// Building a whole payment: key derivations, ordering, extra and signing of 2
// inputs with rings of 16 into 2 outputs (type 6), against the bare RingCT
// signing of the same shape.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_values.h"
#include "cryptonote_core/tx_construction.h"
#include "device/device_test_keys.h"
#include "helpers/tx_builder.h"
#include "ringct/rctOps.h"

namespace {

using zeld_bench::ms_per_tx;

using namespace cryptonote;

// Makes an output that `owner` can spend and places it in a ring of 16. The one-time key comes
// from a fresh secret r and the owner's public view and spend keys; the owner derives it again
// from r_pub, so the source has to carry the public key of that same r.
tx_source_entry owned_source(const account_keys& owner, zeld_test::output_store& store, std::uint64_t amount) {
  crypto::public_key r_pub;
  crypto::secret_key r;
  crypto::crypto_ops::generate_keys(r_pub, r);
  crypto::key_derivation d;
  crypto::public_key key;
  crypto::crypto_ops::generate_key_derivation(owner.account_address.view_public_key, r, d);
  crypto::crypto_ops::derive_public_key(d, 0, owner.account_address.spend_public_key, key);
  tx_source_entry s;
  s.amount = amount;
  s.rct = true;
  s.mask = rct::skGen();
  s.real_output = 7;
  s.source_tx_pub_key = r_pub;
  for (std::size_t i = 0; i < 16; ++i) {
    // Slot 7 gets the real key and a commitment to the amount under s.mask, so mask and
    // real_output must be set before this loop. The other 15 slots are decoys.
    const std::uint64_t index =
        i == s.real_output ? store.add({device_test::rk(key), rct::commit(amount, s.mask)}) : store.add_decoy();
    s.outputs.push_back({index, store.at(index)});
  }
  return s;
}

void BM_construct_tx_type6_2in_2out(benchmark::State& state) {
  const account_keys sender = device_test::account("bench sender");
  const account_keys recipient = device_test::account("bench recipient");
  // Maps the sender's main spend key to index {0, 0}, so that construction can recognise the
  // sources as the sender's own.
  subaddress_table subaddresses{{sender.account_address.spend_public_key, {0, 0}}};
  zeld_test::output_store store;
  const std::vector<tx_source_entry> sources{owned_source(sender, store, 700000), owned_source(sender, store, 500000)};
  const crypto::secret_key tx_key = device_test::scalar("bench tx key");
  for (auto _ : state) {
    // Construction takes both lists by reference and may reorder them, so each iteration starts
    // from new copies, whose cost is part of the measured time.
    std::vector<tx_source_entry> srcs = sources;
    // The fee is what the outputs leave over: 700000 + 500000 - 900000 - 250000 = 50000.
    std::vector<tx_destination_entry> dsts{{900000, recipient.account_address, false},
                                           {250000, sender.account_address, false}};
    transaction tx;
    if (!construct_tx_with_tx_key(sender, subaddresses, srcs, dsts, sender.account_address, {}, tx, tx_key, {}, true,
                                  {rct::RangeProofKindPadded, 4}, true, true))
      state.SkipWithError("construction failed");
    benchmark::DoNotOptimize(tx);
  }
  ms_per_tx(state);
}
BENCHMARK(BM_construct_tx_type6_2in_2out)->Unit(benchmark::kMillisecond);

// The RingCT signature alone, as the test fixture makes it.
void BM_genRctSimple_type6_2in_2out(benchmark::State& state) {
  zeld_test::output_store store;
  zeld_test::tx_builder builder(store, 5);
  // Same amounts as in the whole construction above, with the fee of 50000 passed explicitly, so
  // that the two times can be compared.
  const auto a = builder.fund(700000), b = builder.fund(500000);
  for (auto _ : state) benchmark::DoNotOptimize(builder.build({a, b}, {900000, 250000}, 50000, 16));
  ms_per_tx(state);
}
BENCHMARK(BM_genRctSimple_type6_2in_2out)->Unit(benchmark::kMillisecond);

}  // namespace
