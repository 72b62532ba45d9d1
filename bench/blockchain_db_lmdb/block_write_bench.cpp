// Storing blocks through the store's write path: 1000 blocks of a miner
// transaction and four RingCT transactions (two outputs each), one batch.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

constexpr uint64_t PREMINE = 15000000000000000ull;
constexpr size_t BLOCKS = 1000;

int tracker_stand_in;
void ignore_vote(HardFork&, const block&, uint64_t) {}

struct prepared_block {
  std::pair<block, blobdata> blk;
  std::vector<std::pair<transaction, blobdata>> txs;
};

const std::vector<prepared_block>& chain() {
  static const std::vector<prepared_block> blocks = [] {
    samples::maker m(42);
    std::vector<prepared_block> out;
    crypto::hash prev{};
    for (size_t h = 0; h < BLOCKS; ++h) {
      prepared_block p;
      block& b = p.blk.first;
      b.major_version = h == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + h;
      b.prev_id = prev;
      b.miner_tx = m.miner_tx(h);
      if (h > 0)
        for (int i = 0; i < 4; ++i) {
          transaction tx = m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11);
          b.tx_hashes.push_back(get_transaction_hash(tx));
          p.txs.emplace_back(tx, tx_to_blob(tx));
        }
      p.blk.second = block_to_blob(b);
      prev = get_block_hash(b);
      out.push_back(std::move(p));
    }
    return out;
  }();
  return blocks;
}

void BM_block_write(benchmark::State& state) {
  const auto& blocks = chain();
  set_hard_fork_add_hook(ignore_vote);
  uint64_t commit_ms = 0, batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<zeld_test::temp_dir>();
    auto db = std::make_unique<zeld_test::test_store>();
    db->open(dir->file("lmdb"), DB_OPEN_FAST);
    db->set_hard_fork(reinterpret_cast<HardFork*>(&tracker_stand_in));
    const uint64_t commits_before = db->get_time_commit1();
    state.ResumeTiming();
    db->batch_start(BLOCKS);
    uint64_t coins = PREMINE;
    for (const prepared_block& p : blocks) {
      coins += 1000;
      db->add_block(p.blk, 2000, 2000, 1000, coins, p.txs);
    }
    db->batch_stop();
    state.PauseTiming();
    commit_ms += db->get_time_commit1() - commits_before;
    ++batches;
    db.reset();
    dir.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * BLOCKS);
  state.counters["ms_per_commit"] = static_cast<double>(commit_ms) / static_cast<double>(batches);
  state.counters["blocks_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * BLOCKS),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_block_write)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
