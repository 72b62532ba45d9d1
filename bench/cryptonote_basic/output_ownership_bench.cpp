/*
 * Measures how long a receiver takes to test one transaction's outputs for ownership, at the two
 * extremes of all and none being its own. Setup fills the subaddress table and builds each output
 * as a sender would, from a key derivation, a spend key and the output's index. The timed loop
 * repeats only the scan, with one derivation serving the whole transaction, and the count from the
 * last pass is checked afterwards.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/output_ownership.h"
#include "device/device_test_keys.h"

namespace {

using device_test::pub_of;
using device_test::scalar;

// One receiver scan of a 16-output transaction against 1,000 subaddresses.
// owned_outputs of the outputs pay table entries; the rest pay a stranger.
void BM_is_out_to_acc_precomp_16_outputs(benchmark::State& state) {
  const std::size_t owned_outputs = static_cast<std::size_t>(state.range(0));
  hw::device& dev = hw::get_device("default");
  const cryptonote::account_keys acc = device_test::account("bench");

  cryptonote::subaddress_table table;
  for (std::uint32_t major = 0; major < 10; ++major) {
    const auto keys = dev.get_subaddress_spend_public_keys(acc, major, 0, 100);
    // The table maps a spend key back to its index; 10 majors of 100 minors give the 1,000
    // entries.
    for (std::uint32_t minor = 0; minor < keys.size(); ++minor) table[keys[minor]] = {major, minor};
  }

  const crypto::public_key tx_pub = pub_of(scalar("bench tx key"));
  crypto::key_derivation derivation;
  crypto::crypto_ops::generate_key_derivation(tx_pub, acc.view_secret_key, derivation);
  // A stranger's output was made with the stranger's derivation, so its tag rarely matches ours.
  const crypto::public_key stranger = pub_of(scalar("stranger"));
  crypto::key_derivation stranger_derivation;
  crypto::crypto_ops::generate_key_derivation(tx_pub, scalar("stranger view"), stranger_derivation);
  std::vector<cryptonote::tx_out> outs(16);
  for (std::size_t i = 0; i < outs.size(); ++i) {
    // The index (i % 10, 37) stays inside the table: output 13 pays (3, 37). Majors repeat from
    // output 10 on, but the output keys still differ because i enters their derivation.
    const crypto::public_key spend =
        i < owned_outputs ? dev.get_subaddress_spend_public_key(acc, {static_cast<std::uint32_t>(i % 10), 37})
                          : stranger;
    const crypto::key_derivation& d = i < owned_outputs ? derivation : stranger_derivation;
    crypto::public_key key;
    crypto::view_tag tag;
    crypto::crypto_ops::derive_public_key(d, i, spend, key);
    crypto::crypto_ops::derive_view_tag(d, i, tag);
    cryptonote::set_tx_out(1, key, true, tag, outs[i]);
  }

  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (std::size_t i = 0; i < outs.size(); ++i) {
      crypto::public_key key;
      cryptonote::get_output_public_key(outs[i], key);
      // Here i must be the position the output was built with, or the derived key and tag would
      // not match.
      const auto info = cryptonote::is_out_to_acc_precomp(table, key, derivation, {}, i, dev,
                                                          cryptonote::get_output_view_tag(outs[i]));
      found += info ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  if (found != owned_outputs) state.SkipWithError("wrong number of owned outputs found");
  state.SetLabel("per transaction");
}
BENCHMARK(BM_is_out_to_acc_precomp_16_outputs)->Arg(16)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
