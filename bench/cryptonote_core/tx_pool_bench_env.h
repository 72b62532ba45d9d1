#pragma once
// A pool of 10,000 two-input transactions over a real LMDB store, for the
// pool benchmarks. The first 1,000 made are the cheapest; they are kept apart
// so a benchmark can write them back between passes.

#include <functional>
#include <vector>

#include "bench_chain.h"
#include "cryptonote_core/tx_pool_fixture.h"

namespace zeld_bench {

using namespace cryptonote;

constexpr int pool_size = 10000;
constexpr int pruned_per_pass = 1000;
constexpr std::uint64_t tx_weight = 2000;

struct pooled {
  transaction tx;
  crypto::hash id;
  blobdata blob;
  txpool_tx_meta_t meta;
};

class pool_env : public chain_env {
 public:
  // `receive_time(i)` gives the stored receive time of the i-th transaction made.
  explicit pool_env(const std::function<std::uint64_t(int)>& receive_time = [](int i) { return 1800000000u + i; })
      : chain_env(MAINNET, DB_OPEN_FAST) {
    samples::maker m(88);
    for (int i = 0; i < pool_size; ++i) {
      pooled p;
      p.tx.set_null();
      p.tx.version = 2;
      p.tx.extra.assign(33, static_cast<std::uint8_t>(i));
      for (int k = 0; k < 2; ++k) {
        txin_to_key in;
        in.key_offsets = {1 + m.number(1000)};
        in.k_image = m.bytes<crypto::key_image>();
        p.tx.vin.push_back(in);
      }
      p.blob = tx_to_blob(p.tx);
      p.id = get_transaction_hash(p.tx);
      p.meta = txpool_tx_meta_t{};
      p.meta.weight = tx_weight;
      // The first 1,000 are the cheapest: they are the ones each pass prunes.
      p.meta.fee = (i < pruned_per_pass ? 1000 : 100000) + m.number(50000);
      p.meta.receive_time = receive_time(i);
      p.meta.set_relay_method(relay_method::fluff);
      (i < pruned_per_pass ? cheap : rest).push_back(std::move(p));
    }
    add(rest);
    add(cheap);
  }
  void add(const std::vector<pooled>& txs) {
    const tx_memory_pool::guard pool_guard(*pool);
    const Blockchain::guard chain_guard(*chain);
    LockedTXN batch(chain->get_db());
    for (const pooled& p : txs) {
      pool->insert_key_images(p.tx, p.id, relay_method::fluff);
      chain->add_txpool_tx(p.id, p.blob, p.meta);
      pool->add_tx_to_transient_lists(p.id, static_cast<double>(p.meta.fee) / tx_weight,
                                      static_cast<std::time_t>(p.meta.receive_time));
      tx_memory_pool_test_access::total_weight(*pool) += tx_weight;
    }
    batch.commit();
  }

  std::vector<pooled> cheap, rest;
};

}  // namespace zeld_bench
