// The block-form input check of a signed 2-input BulletproofPlus payment with
// 16-member rings over a real LMDB chain: ring members read from the store,
// then the signatures verified (cold cache) or found in the cache (warm).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/chain_rules_fixture.h"
#include "helpers/smoke.h"
#include "helpers/tx_builder.h"

namespace {

using zeld_bench::ms_per_tx;

using namespace cryptonote;

rct::key as_key(const void* p) {
  rct::key r;
  std::memcpy(r.bytes, p, 32);
  return r;
}

// A main-network chain of coinbase-only blocks whose outputs the builder can
// spend, aged so that every output is usable as a ring member.
struct spend_chain : zeld_bench::chain_env {
  static inline const std::size_t payments =
      zeld_bench::sized<std::size_t>(24, 1);  // distinct transactions for the cold runs

  spend_chain() {
    for (std::size_t h = 0; h < 40; ++h) add_block(8);
    for (std::size_t h = 0; h < 10; ++h) add_block(0);
    for (std::size_t i = 0; i < payments; ++i) {
      std::vector<zeld_test::owned_output> in{owned[2 * i], owned[2 * i + 1]};
      std::sort(in.begin(), in.end(), [](const zeld_test::owned_output& a, const zeld_test::owned_output& b) {
        return std::memcmp(image(a).data, image(b).data, 32) > 0;
      });
      const rct::tvk_amount total = in[0].amount + in[1].amount;
      txs.push_back(builder.build(in, {total - 100 - 5000, 5000}, 100, 16).tx);
    }
  }

  static crypto::key_image image(const zeld_test::owned_output& o) {
    crypto::public_key pub;
    crypto::secret_key sec;
    std::memcpy(static_cast<crypto::ec_scalar&>(sec).data, o.sk.dest.bytes, 32);
    crypto::crypto_ops::secret_key_to_public_key(sec, pub);
    crypto::key_image ki;
    crypto::crypto_ops::generate_key_image(pub, sec, ki);
    return ki;
  }

  void add_block(std::size_t outputs) {
    const std::uint64_t h = store->height();
    block b;
    b.major_version = b.minor_version = h == 0 ? 1 : 16;
    b.timestamp = 1700000000 + 60 * h;
    if (h > 0) b.prev_id = store->top_block_hash();
    b.miner_tx.version = 2;
    b.miner_tx.vin.push_back(txin_gen{h});
    crypto::public_key r;
    crypto::secret_key rs;
    crypto::crypto_ops::generate_keys(r, rs);
    add_tx_pub_key_to_extra(b.miner_tx, r);
    for (std::size_t i = 0; i < outputs; ++i) {
      crypto::public_key pub;
      crypto::secret_key sec;
      crypto::crypto_ops::generate_keys(pub, sec);
      const std::uint64_t amount = 1000000 + 1000 * outs.size();
      tx_out out;
      set_tx_out(amount, pub, h > 0, crypto::view_tag{}, out);
      b.miner_tx.vout.push_back(out);
      const std::uint64_t index = outs.add({as_key(&pub), rct::zeroCommit(amount)});
      owned.push_back({index, {as_key(&sec), rct::identity()}, amount});
    }
    store->block_wtxn_start();
    store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1), PREMINE_AMOUNT + h, {});
    store->block_wtxn_stop();
  }

  zeld_test::output_store outs;
  zeld_test::tx_builder builder{outs, 3};
  std::vector<zeld_test::owned_output> owned;
  std::vector<transaction> txs;
};

spend_chain& shared_chain() {
  static spend_chain c;
  return c;
}

// Every transaction is new to the cache, so its signatures are verified.
void BM_CheckTxInputsColdCache(benchmark::State& state) {
  spend_chain& c = shared_chain();
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == c.txs.size()) {
      state.SkipWithError("out of fresh transactions");
      break;
    }
    transaction tx = c.txs[next++];
    tx_verification_context tvc{};
    if (!c.chain->check_tx_inputs(tx, tvc)) state.SkipWithError("refused");
  }
  ms_per_tx(state);
}

// The same transaction again, as when a block brings one the pool verified.
void BM_CheckTxInputsWarmCache(benchmark::State& state) {
  spend_chain& c = shared_chain();
  tx_verification_context tvc{};
  transaction first = c.txs[0];
  if (!c.chain->check_tx_inputs(first, tvc)) state.SkipWithError("refused");
  for (auto _ : state) {
    transaction tx = c.txs[0];
    if (!c.chain->check_tx_inputs(tx, tvc)) state.SkipWithError("refused");
  }
  ms_per_tx(state);
}

}  // namespace

BENCHMARK(BM_CheckTxInputsColdCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(spend_chain::payments);
BENCHMARK(BM_CheckTxInputsWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime();
