// Admission of valid type-6 transactions (two inputs with rings of 16, two
// outputs) into a pool of 1,000 over a real LMDB store, with the input check
// run cold and answered from a warm cache.

#include <benchmark/benchmark.h>

#include <memory>
#include <new>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/blockchain.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/spendable_outputs.h"
#include "cryptonote_core/tx_pool.h"
#include "helpers/temp_dir.h"
#include "helpers/tx_builder.h"

namespace cryptonote {

// What this benchmark sets up directly.
struct blockchain_test_access {
  static void attach(Blockchain& bc, BlockchainDB* db, HardFork* hf) {
    bc.m_db = db;
    bc.m_hardfork = hf;
    bc.m_nettype = MAINNET;
  }
};

}  // namespace cryptonote

using namespace cryptonote;

namespace {

constexpr int pool_size = 1000;
constexpr int measured = 48;  // signed transactions per run and cache state
constexpr rct::tvk_amount funded = 1000000000000ull;
constexpr rct::tvk_amount fee = 20000000000ull;

class admission_env {
 public:
  admission_env() {
    auto* store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), DB_OPEN_FAST);
    auto* hf = new HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    chain = std::make_unique<Blockchain>(*reinterpret_cast<tx_memory_pool*>(pool_storage));
    blockchain_test_access::attach(*chain, store, hf);
    pool = new (pool_storage) tx_memory_pool(*chain);

    zeld_test::spendable_outputs mined(*store, outputs);
    std::vector<zeld_test::owned_output> funds;
    for (int i = 0; i < 4 * measured; i += 32) {
      const auto paid = mined.mine(32, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    mined.age(12);
    version = chain->get_current_hard_fork_version();
    for (std::size_t i = 0; i + 1 < funds.size(); i += 2)
      signed_txs.push_back(builder.build(zeld_test::spending_order({funds[i], funds[i + 1]}, outputs, builder.device()),
                                         {funded, funded - fee}, fee, 16));
    fill_pool();
  }
  ~admission_env() {
    chain.reset();
    pool->~tx_memory_pool();
  }

  // Pool rows of their own; admission walks and indexes them, never verifies
  // them.
  void fill_pool() {
    samples::maker m(89);
    std::lock_guard<Blockchain> chain_guard(*chain);
    LockedTXN batch(chain->get_db());
    for (int i = 0; i < pool_size; ++i) {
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
      meta.weight = 1500 + m.number(1000);
      meta.fee = 30000000 + m.number(1000000);
      meta.receive_time = 1800000000 + i;
      meta.last_relayed_time = ~0ull;
      meta.set_relay_method(relay_method::fluff);
      pool->insert_key_images(tx, id, relay_method::fluff);
      chain->add_txpool_tx(id, tx_to_blob(tx), meta);
      pool->add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / static_cast<double>(meta.weight),
                                      static_cast<std::time_t>(meta.receive_time));
    }
    batch.commit();
  }

  // With `checks_done`, the caller has run the non-input checks already.
  bool admit(zeld_test::built_tx& b, bool checks_done) {
    tx_verification_context tvc{};
    const crypto::hash id = get_transaction_hash(b.tx);
    return pool->add_tx(b.tx, id, b.blob, get_transaction_weight(b.tx, b.blob.size()), tvc, relay_method::fluff, false,
                        version, checks_done ? version : 0);
  }

  // Runs the input check now so that admission finds it cached.
  bool warm(zeld_test::built_tx& b) {
    tx_verification_context tvc{};
    std::uint64_t height = 0;
    crypto::hash top{};
    return pool->check_tx_inputs([&b]() -> transaction& { return b.tx; }, get_transaction_hash(b.tx), height, top, tvc);
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<Blockchain> chain;
  alignas(tx_memory_pool) unsigned char pool_storage[sizeof(tx_memory_pool)] = {};
  tx_memory_pool* pool = nullptr;
  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 89};
  std::vector<zeld_test::built_tx> signed_txs;
  std::uint8_t version = 0;
};

// Each iteration admits one transaction the pool has not seen.
void run(benchmark::State& state, bool cached, bool checks_done = false) {
  admission_env env;
  std::size_t next = 0;
  for (auto _ : state) {
    zeld_test::built_tx& b = env.signed_txs[next++];
    if (cached) {
      state.PauseTiming();
      if (!env.warm(b)) state.SkipWithError("the input check failed");
      state.ResumeTiming();
    }
    if (!env.admit(b, checks_done)) {
      state.SkipWithError("admission refused a valid transaction");
      break;
    }
  }
  state.counters["pool"] = static_cast<double>(env.chain->get_txpool_tx_count(true));
}

void BM_add_tx_cold_cache(benchmark::State& state) { run(state, false); }
void BM_add_tx_warm_cache(benchmark::State& state) { run(state, true); }
// The pool's own share: rules, indices and the row write.
void BM_add_tx_warm_cache_checks_done(benchmark::State& state) { run(state, true, true); }

BENCHMARK(BM_add_tx_cold_cache)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();
BENCHMARK(BM_add_tx_warm_cache)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();
BENCHMARK(BM_add_tx_warm_cache_checks_done)->Unit(benchmark::kMicrosecond)->Iterations(2 * measured)->UseRealTime();

}  // namespace
