#pragma once
// The chain manager and pool the benchmarks of this area start from: a fresh
// LMDB store with forks 1 at height 0 and 16 at height 1, its hard-fork
// tracker, and the pool built beside the chain manager that refers to it.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <utility>

#include "blockchain_db/locked_txn.h"
#include "cryptonote_core/blockchain_fixture.h"
#include "helpers/smoke.h"

namespace zeld_bench {

// A fresh store in `folder` and its tracker; whoever attaches them owns both.
inline std::pair<zeld_test::test_store*, cryptonote::HardFork*> open_store(const std::string& folder, int open_flags) {
  auto* store = new zeld_test::test_store;
  store->open(folder, open_flags);
  auto* hf = new cryptonote::HardFork(*store);
  hf->add_fork(1, 0, 0, 1);
  hf->add_fork(16, 1, 0, 2);
  hf->init();
  store->set_hard_fork(hf);
  return {store, hf};
}

class chain_env {
 public:
  explicit chain_env(cryptonote::network_type nettype = cryptonote::MAINNET, int open_flags = 0) {
    std::tie(store, hf) = open_store(dir.file("lmdb"), open_flags);
    chain = std::make_unique<cryptonote::Blockchain>(*reinterpret_cast<cryptonote::tx_memory_pool*>(pool_storage));
    // From here the chain manager owns the store and the tracker.
    cryptonote::blockchain_test_access::attach(*chain, store, hf, nettype);
    pool = new (pool_storage) cryptonote::tx_memory_pool(*chain);
  }
  ~chain_env() {
    chain.reset();
    pool->~tx_memory_pool();
  }
  chain_env(const chain_env&) = delete;
  chain_env& operator=(const chain_env&) = delete;

  zeld_test::temp_dir dir;
  zeld_test::test_store* store = nullptr;
  cryptonote::HardFork* hf = nullptr;
  std::unique_ptr<cryptonote::Blockchain> chain;
  alignas(cryptonote::tx_memory_pool) unsigned char pool_storage[sizeof(cryptonote::tx_memory_pool)] = {};
  cryptonote::tx_memory_pool* pool = nullptr;
};

// The rows the admission benchmarks fill their pool with first.
inline const int pool_rows = sized(1000, 1);

// `count` public rows of plain two-input transactions with fresh key images,
// written as admission writes them; `weight_and_fee` draws each row's pair.
inline void fill_pool_rows(
    cryptonote::Blockchain& chain, cryptonote::tx_memory_pool& pool, int count,
    const std::function<std::pair<std::uint64_t, std::uint64_t>(samples::maker&)>& weight_and_fee) {
  using namespace cryptonote;
  samples::maker m(89);
  const Blockchain::guard chain_guard(chain);
  LockedTXN batch(chain.get_db());
  for (int i = 0; i < count; ++i) {
    transaction tx;
    tx.set_null();
    tx.version = 2;
    tx.extra.assign(33, static_cast<std::uint8_t>(i));
    for (int k = 0; k < 2; ++k) {
      txin_to_key in;
      in.key_offsets = {1 + m.number(1000)};
      in.k_image = m.bytes<crypto::key_image>();
      tx.vin.push_back(in);
    }
    const crypto::hash id = get_transaction_hash(tx);
    txpool_tx_meta_t meta{};
    std::tie(meta.weight, meta.fee) = weight_and_fee(m);
    meta.receive_time = 1800000000 + i;
    meta.last_relayed_time = ~0ull;
    meta.set_relay_method(relay_method::fluff);
    pool.insert_key_images(tx, id, relay_method::fluff);
    chain.add_txpool_tx(id, tx_to_blob(tx), meta);
    pool.add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                   static_cast<std::time_t>(meta.receive_time));
  }
  batch.commit();
}

}  // namespace zeld_bench
