// The checks of the data file at open over a 100,000-block store (a miner
// transaction and two spent key images each): the check of the meta pages
// and the catalogue, and the walk over every page (with the order of each
// page's keys and the free list's records) that every open runs, from the
// page cache.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "blockchain_db/lmdb/store_check.h"
#include "bench_store.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

// The store, built once and closed: its data file's path.
const std::string& store_file() {
  static zeld_test::temp_dir dir;
  static const std::string path = [] {
    const size_t blocks = zeld_bench::sized<size_t>(100000, 300);
    samples::maker m(7);
    std::mt19937_64 random(7);
    zeld_test::test_store db;
    db.open(dir.file("lmdb"), DB_OPEN_FAST);
    db.set_hard_fork(&zeld_bench::tracker_stand_in);
    crypto::hash prev{};
    uint64_t coins = 15000000000000000ull;
    const std::vector<std::pair<transaction, blobdata>> no_txs;
    for (size_t h = 0; h < blocks; h += 1000) {
      (void)db.batch_start(1000);
      for (size_t i = h; i < h + 1000 && i < blocks; ++i) {
        block b;
        b.major_version = i == 0 ? 1 : 16;
        b.minor_version = b.major_version;
        b.timestamp = 1700000000 + i;
        b.prev_id = prev;
        b.miner_tx = m.miner_tx(i);
        prev = get_block_hash(b);
        coins += 1000;
        db.add_block({b, block_to_blob(b)}, 200, 200, 1000, coins, no_txs);
        // Key images in the order of no comparator: the walk checks each page's order.
        for (int k = 0; k < 2; ++k) {
          crypto::key_image image;
          for (size_t w = 0; w < sizeof(image); w += 8) {
            const uint64_t bits = random();
            std::memcpy(reinterpret_cast<char*>(&image) + w, &bits, 8);
          }
          db.add_spent_key(image);
        }
      }
      db.batch_stop();
    }
    db.close();
    return dir.file("lmdb") + "/data.mdb";
  }();
  return path;
}

void BM_store_walk(benchmark::State& state) {
  const std::string& path = store_file();
  store_check::walk_stats stats;
  for (auto _ : state) stats = store_check::walk(path);
  state.counters["pages"] = static_cast<double>(stats.pages);
  state.counters["overflow_pages"] = static_cast<double>(stats.overflow_pages);
  state.counters["trees"] = static_cast<double>(stats.tables);
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * stats.pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_store_walk)->Unit(benchmark::kMillisecond)->Iterations(zeld_bench::times(10))->UseRealTime();

void BM_store_size_check(benchmark::State& state) {
  const std::string& path = store_file();
  for (auto _ : state) store_check::check_size(path);
}
BENCHMARK(BM_store_size_check)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
