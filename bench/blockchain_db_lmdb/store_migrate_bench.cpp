// Converting a version-1 store of 20000 blocks and 20000 transactions to
// version 5, step by step: transactions per second of the split into pruned
// and prunable halves, blocks per second of the long-term weight step.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <string>

#include "blockchain_db_lmdb/old_store.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "grendax/grendax.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

const size_t RECORDS = zeld_bench::sized<size_t>(20000, 100);

class migrating_store : public zeld_test::test_store {
 public:
  using BlockchainLMDB::migrate_1_2;
  using BlockchainLMDB::migrate_2_3;
  using BlockchainLMDB::migrate_3_4;
  using BlockchainLMDB::migrate_4_5;
};

// The version-1 store, written once; its stored version reads 5 so that
// opening it converts nothing and the steps can be timed one by one.
const zeld_test::temp_dir& version_one_store() {
  static const zeld_test::temp_dir dir;
  static const bool built = [] {
    samples::maker m(133);
    const std::string blobs[] = {tx_to_blob(m.v1(1, 2, 2)), tx_to_blob(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11))};
    zeld_test::old_chain c;
    for (size_t h = 0; h < RECORDS; ++h) {
      zeld_test::old_block b;
      b.major = h < RECORDS / 2 ? 9 : 16;
      b.weight = 250000 + (h * 7919) % 300000;
      b.difficulty = 1000 * (h + 1);
      std::memcpy(&b.hash, &h, sizeof(h));
      c.blocks.push_back(b);
      c.whole_txs.push_back(blobs[h % 2]);
    }
    const std::string folder = dir.file("lmdb");
    zeld_test::write_old_store(folder, 1, c);
    zeld_test::raw_env(folder).put("properties", zeld_test::version_key(), zeld_test::u32_value(5), 0);
    return true;
  }();
  (void)built;
  return dir;
}

double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_MigrateVersionOneStoreToFive(benchmark::State& state) {
  el::Loggers::setCategories("*:ERROR", true);
  const zeld_test::temp_dir& base = version_one_store();
  double split = 0, weights = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zeld_test::temp_dir work;
    boost::filesystem::create_directories(work.file("lmdb"));
    boost::filesystem::copy_file(base.file("lmdb/data.mdb"), work.file("lmdb/data.mdb"));
    migrating_store db;
    db.open(work.file("lmdb"), DB_OPEN_FAST);
    state.ResumeTiming();
    split += seconds_of([&] { db.migrate_1_2(); });
    db.migrate_2_3();
    weights += seconds_of([&] { db.migrate_3_4(); });
    db.migrate_4_5();
    state.PauseTiming();
    db.close();
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["txs_per_s_1_2"] = static_cast<double>(RECORDS) * n / split;
  state.counters["blocks_per_s_3_4"] = static_cast<double>(RECORDS) * n / weights;
}
BENCHMARK(BM_MigrateVersionOneStoreToFive)->Unit(benchmark::kMillisecond)->Iterations(zeld_bench::times(3));

}  // namespace
