// Offering valid type-6 transactions (two inputs with rings of 16, two
// outputs) to the node core when its pool already holds 1,000 rows, over a
// real LMDB store. Each admission is a fresh transaction; the warm case has
// run the pool's input check for it beforehand, untimed.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "blockchain_db/locked_txn.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/hardfork.h"
#include "cryptonote_core/spendable_outputs.h"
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
constexpr int admissions = 100;  // per benchmark
constexpr rct::tvk_amount funded = 1000000000000ull;
constexpr rct::tvk_amount fee = 20000000000ull;

class core_env {
 public:
  core_env() {
    auto* store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), DB_OPEN_FAST);
    auto* hf = new HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    node = std::make_unique<core>(nullptr);
    blockchain_test_access::attach(node->get_blockchain(), store, hf);

    zeld_test::spendable_outputs chain_outputs(*store, outputs);
    std::vector<zeld_test::owned_output> funds;
    for (int i = 0; i < 2 * 2 * admissions / 50 + 2; ++i) {
      const std::vector<zeld_test::owned_output> paid = chain_outputs.mine(50, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    chain_outputs.age(12);
    for (int i = 0; i < 2 * admissions; ++i)
      txs.push_back(
          builder.build(zeld_test::spending_order({funds[2 * i], funds[2 * i + 1]}, outputs, builder.device()),
                        {funded, funded - fee}, fee, 16));
    fill_pool();
  }

  // 1,000 public rows of plain transactions with fresh key images, written as
  // admission writes them.
  void fill_pool() {
    samples::maker m(89);
    Blockchain& bc = node->get_blockchain();
    std::lock_guard<Blockchain> chain_guard(bc);
    LockedTXN batch(bc.get_db());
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
      meta.weight = 2000;
      meta.fee = 100000 + m.number(50000);
      meta.receive_time = 1800000000 + i;
      meta.last_relayed_time = ~0ull;
      meta.set_relay_method(relay_method::fluff);
      node->get_tx_pool().insert_key_images(tx, id, relay_method::fluff);
      bc.add_txpool_tx(id, tx_to_blob(tx), meta);
      node->get_tx_pool().add_tx_to_transient_lists(id, static_cast<double>(meta.fee) / meta.weight,
                                                    static_cast<std::time_t>(meta.receive_time));
    }
    batch.commit();
  }

  void warm(const zeld_test::built_tx& b) {
    const crypto::hash id = get_transaction_hash(b.tx);
    transaction tx = b.tx;
    std::uint64_t height = 0;
    crypto::hash top;
    tx_verification_context tvc{};
    node->get_tx_pool().check_tx_inputs([&]() -> transaction& { return tx; }, id, height, top, tvc);
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<core> node;
  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 89};
  std::vector<zeld_test::built_tx> txs;  // the first half for the cold case, the second for the warm
};

core_env& env() {
  static core_env e;
  return e;
}

void offer(benchmark::State& state, std::size_t first, bool warm) {
  core_env& e = env();
  std::size_t next = first;
  for (auto _ : state) {
    const zeld_test::built_tx& b = e.txs[next++];
    if (warm) {
      state.PauseTiming();
      e.warm(b);
      state.ResumeTiming();
    }
    tx_verification_context tvc{};
    if (!e.node->handle_incoming_tx(b.blob, tvc, relay_method::fluff, true) || !tvc.added_to_pool)
      state.SkipWithError("a valid transaction was not admitted");
  }
}

void BM_handle_incoming_tx_cold_input_cache(benchmark::State& state) { offer(state, 0, false); }
void BM_handle_incoming_tx_warm_input_cache(benchmark::State& state) { offer(state, admissions, true); }
BENCHMARK(BM_handle_incoming_tx_cold_input_cache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(admissions);
BENCHMARK(BM_handle_incoming_tx_warm_input_cache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(admissions);

}  // namespace
