// Pruning a whole store: 25000 blocks, each a miner transaction without
// outputs and one RingCT transaction (50000 transactions), pruned to stripe 1.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench_store.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "grendax/grendax.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

// Times prune_blockchain on a store that is built once, closed, and copied afresh for each
// iteration, because pruning changes the file it works on. The figures come from the summary line
// the store logs: summary_capture keeps that line and the benchmark parses it. Logging is
// therefore rearranged before the loop and put back after it.
const size_t PRUNED_BLOCKS = zeld_bench::sized<size_t>(25000, 6000);  // a smoke run still prunes below the tip

// Keeps the last pruning summary line.
class summary_capture : public el::LogDispatchCallback {
 public:
  void handle(const el::LogDispatchData* data) override {
    const std::string& m = data->logMessage()->message();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // later summary replaces the earlier one.
    if (m.rfind("Pruned blockchain in ", 0) == 0) last = m;
  }
  std::string last;
};

// The unpruned store, written once.
const zeld_test::temp_dir& pruned_base_store() {
  static const zeld_test::temp_dir dir;
  // The initialiser of this static runs the build once; dir is declared before it because the
  // lambda already uses it.
  static const bool built = [] {
    samples::maker m(71);
    zeld_test::test_store db;
    db.open(dir.file("lmdb"), DB_OPEN_FAST);
    db.set_hard_fork(&zeld_bench::tracker_stand_in);
    crypto::hash prev{};
    (void)db.batch_start(PRUNED_BLOCKS);
    for (size_t h = 0; h < PRUNED_BLOCKS; ++h) {
      block b;
      b.major_version = h == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + h;
      b.prev_id = prev;
      b.miner_tx = m.miner_tx(h);
      // The outputs go before the block is serialised and hashed, so the blob and the id passed on
      // as prev_id both describe the block without them.
      b.miner_tx.vout.clear();
      transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
      b.tx_hashes.push_back(get_transaction_hash(tx));
      db.add_block({b, block_to_blob(b)}, 2000, 2000, 1000 * (h + 1), cryptonote::PREMINE_AMOUNT + 1000 * (h + 1),
                   {{tx, tx_to_blob(tx)}});
      prev = get_block_hash(b);
    }
    db.batch_stop();
    // Closed before anyone copies data.mdb, so that no open environment is still working on the
    // file.
    db.close();
    return true;
  }();
  (void)built;
  return dir;
}

void BM_prune_blockchain(benchmark::State& state) {
  const zeld_test::temp_dir& base = pruned_base_store();
  auto& storage = el::base::Storage::getStorage();
  storage.installLogDispatchCallback<summary_capture>("prune-bench-summary");
  summary_capture* capture = storage.logDispatchCallback<summary_capture>("prune-bench-summary");
  auto* console = storage.logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
  // The console is silenced so that printing log lines does not count towards the pruning time.
  if (console) console->setEnabled(false);
  const std::string saved_categories = el::Loggers::getCategories();
  // The INFO level for blockchain.db.lmdb has to stay on: the summary reaches the capture through
  // the log, and without it the loop ends with an error.
  el::Loggers::setCategories("*:WARNING,blockchain.db.lmdb:INFO", true);

  // On "pruned in 40 records (7/90 " the groups give 40 records, 7 freed pages and 90 pages in
  // total.
  static const std::regex counts(R"(pruned in (\d+) records \((\d+)/(\d+) )");
  uint64_t records = 0, freed_pages = 0, pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<zeld_test::temp_dir>();
    const std::string folder = dir->file("lmdb");
    boost::filesystem::create_directories(folder);
    // The data file is enough, since LMDB creates its lock file when the environment is opened.
    boost::filesystem::copy_file(base.file("lmdb") + "/data.mdb", folder + "/data.mdb");
    auto db = std::make_unique<zeld_test::test_store>();
    db->open(folder, DB_OPEN_FAST);
    state.ResumeTiming();
    (void)db->prune_blockchain(0x180);
    state.PauseTiming();
    std::smatch m;
    if (!std::regex_search(capture->last, m, counts)) {
      state.SkipWithError("no pruning summary");
      break;
    }
    records = std::stoull(m[1]);
    freed_pages = std::stoull(m[2]);
    pages = std::stoull(m[3]);
    // The store goes before its directory, so its files are closed when they are removed.
    db.reset();
    dir.reset();
    state.ResumeTiming();
  }
  // Each block holds two transactions, its miner transaction and one RingCT transaction: 25000
  // blocks count as 50000 items.
  state.SetItemsProcessed(state.iterations() * PRUNED_BLOCKS * 2);
  state.counters["pruned_records"] = static_cast<double>(records);
  // records is the last iteration's count; it can stand for all of them because each one prunes a
  // copy of the same file.
  state.counters["pruned_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * records), benchmark::Counter::kIsRate);
  state.counters["reclaimed_pages"] = static_cast<double>(freed_pages);
  state.counters["pages_before"] = static_cast<double>(pages);

  el::Loggers::setCategories(saved_categories.c_str(), true);
  if (console) console->setEnabled(true);
  storage.uninstallLogDispatchCallback<summary_capture>("prune-bench-summary");
}
BENCHMARK(BM_prune_blockchain)->Unit(benchmark::kMillisecond)->Iterations(zeld_bench::times(5))->UseRealTime();

}  // namespace
