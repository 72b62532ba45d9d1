// Costs of the store's transaction machinery: the resize gate, the per-thread
// read rule, and batched writes committed once.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "blockchain_db_lmdb/test_store.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

// Measures the store's transaction handling with little other work around it: making and dropping
// a transaction wrapper, reading the height, and appending a batch that is committed once. The
// height readers share one store across their threads, while the batch benchmark builds a new one
// for each iteration.
struct shared_store {
  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  shared_store() { db.open(dir.file("lmdb"), DB_OPEN_FAST); }
};

shared_store& shared() {
  static shared_store s;
  return s;
}

// Writes straight to LMDB inside the store's current write transaction, so a batch must be open.
// MDB_APPEND skips the search for the key's place and fails unless keys arrive in ascending order.
void put(zeld_test::test_store& db, MDB_dbi dbi, uint64_t key, const std::string& value) {
  MDB_val k{sizeof(key), &key}, v{value.size(), const_cast<char*>(value.data())};
  if (int rc = mdb_put(db.m_write_txn->m_txn, dbi, &k, &v, MDB_APPEND)) throw std::runtime_error(mdb_strerror(rc));
}

void BM_counted_wrapper(benchmark::State& state) {
  for (auto _ : state) {
    // The wrapper dies at the end of each pass, so its destructor is timed too.
    mdb_txn_safe txn;
    benchmark::DoNotOptimize(txn.m_txn);
  }
}
BENCHMARK(BM_counted_wrapper)->Threads(1)->Threads(8)->UseRealTime();

void BM_read_rule(benchmark::State& state) {
  auto& db = shared().db;
  for (auto _ : state) benchmark::DoNotOptimize(db.height());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_read_rule)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Fresh store per run so every batch appends from height 0.
void BM_batch_commit(benchmark::State& state, size_t puts, size_t bytes) {
  const std::string value(bytes, 'v');
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<shared_store>();
    state.ResumeTiming();
    (void)s->db.batch_start();
    for (uint64_t i = 0; i < puts; ++i) put(s->db, s->db.m_blocks, i, value);
    // Stopping the batch stays inside the timed part, so the commit is counted with the puts.
    s->db.batch_stop();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * puts);
  state.SetBytesProcessed(state.iterations() * puts * bytes);
}
BENCHMARK_CAPTURE(BM_batch_commit, small_puts_10000, 10000, 64)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zeld_bench::times(10));
// Few large values against many small ones: 200 * 100000 is 20000000 bytes per batch, where the
// case above writes 640000.
BENCHMARK_CAPTURE(BM_batch_commit, block_sized_puts_200, 200, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zeld_bench::times(10));

}  // namespace
