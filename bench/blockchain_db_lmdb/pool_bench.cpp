// Walks over 5000 pool transaction records: a category count and a full walk.

#include <benchmark/benchmark.h>

#include <random>

#include "blockchain_db_lmdb/test_store.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

// Times two ways of going through the same pool records: counting one relay category, and visiting
// the records with or without their blobs. Both benchmarks use one store, filled on first use
// inside a single write transaction, and neither changes it.
struct pool_store {
  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  pool_store() {
    db.open(dir.file("lmdb"), DB_OPEN_FAST);
    std::mt19937_64 rng(5);
    const std::string blob(1500, 'p');
    db.block_wtxn_start();
    for (int i = 0; i < 5000; ++i) {
      crypto::hash id;
      // The generator has a fixed seed, so every run stores the same ids in the same unsorted
      // order.
      for (auto& b : id.data) b = static_cast<char>(rng());
      txpool_tx_meta_t meta{};
      meta.fee = i;
      // The relay methods take turns: record 7 gets method 1. As 5000 is 6 * 833 + 2, methods 0
      // and 1 get 834 records and the others 833.
      meta.set_relay_method(static_cast<relay_method>(i % 6));
      db.add_txpool_tx(id, blobdata_ref(blob.data(), blob.size()), meta);
    }
    db.block_wtxn_stop();
  }
};

pool_store& pool() {
  static pool_store s;
  return s;
}

void BM_pool_count_broadcasted(benchmark::State& state) {
  auto& db = pool().db;
  for (auto _ : state) benchmark::DoNotOptimize(db.get_txpool_tx_count(relay_category::broadcasted));
}
BENCHMARK(BM_pool_count_broadcasted)->Unit(benchmark::kMicrosecond);

void BM_pool_walk(benchmark::State& state, bool include_blob) {
  auto& db = pool().db;
  for (auto _ : state) {
    uint64_t fees = 0;
    db.for_all_txpool_txes(
        [&](const crypto::hash&, const txpool_tx_meta_t& meta, const blobdata_ref*) {
          fees += meta.fee;
          return true;
        },
        include_blob, relay_category::all);
    benchmark::DoNotOptimize(fees);
  }
}
BENCHMARK_CAPTURE(BM_pool_walk, meta_only, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_pool_walk, with_blobs, true)->Unit(benchmark::kMicrosecond);

}  // namespace
