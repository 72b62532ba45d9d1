// Storing blocks through the store's write path: 1000 blocks of a miner
// transaction and four RingCT transactions (two outputs each), one batch.

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_store.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/side_by_side.h"
#include "helpers/smoke.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

// The raw peer replays exactly what the store wrote: while `recording` is set, every put that reaches LMDB is kept.
namespace {
struct put_record {
  MDB_dbi dbi;
  std::string key, value;
  unsigned flags;
};
std::vector<put_record>* recording = nullptr;

template <class F>
F real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*), "a function pointer");
  void* sym = dlsym(RTLD_NEXT, name);
  if (!sym) std::abort();
  F f;
  std::memcpy(&f, &sym, sizeof f);
  return f;
}

void record(MDB_dbi dbi, const MDB_val* key, const MDB_val* data, unsigned flags) {
  recording->push_back({dbi, std::string(static_cast<const char*>(key->mv_data), key->mv_size),
                        std::string(static_cast<const char*>(data->mv_data), data->mv_size), flags});
}
}  // namespace

// Outside the recording pass a put costs one test more than LMDB's own: the measured puts, the store's cursor puts
// among them, pay nothing else for being watched.
extern "C" int mdb_put(MDB_txn* txn, MDB_dbi dbi, MDB_val* key, MDB_val* data, unsigned flags) {
  static const auto next = real<int (*)(MDB_txn*, MDB_dbi, MDB_val*, MDB_val*, unsigned)>("mdb_put");
  if (recording) record(dbi, key, data, flags);
  return next(txn, dbi, key, data, flags);
}

extern "C" int mdb_cursor_put(MDB_cursor* cursor, MDB_val* key, MDB_val* data, unsigned flags) {
  static const auto next = real<int (*)(MDB_cursor*, MDB_val*, MDB_val*, unsigned)>("mdb_cursor_put");
  if (recording) record(mdb_cursor_dbi(cursor), key, data, flags);
  return next(cursor, key, data, flags);
}

namespace {

constexpr size_t WRITTEN_BLOCKS = 1000;

struct prepared_block {
  std::pair<block, blobdata> blk;
  std::vector<std::pair<transaction, blobdata>> txs;
};

const std::vector<prepared_block>& chain() {
  static const std::vector<prepared_block> blocks = [] {
    samples::maker m(42);
    std::vector<prepared_block> out;
    crypto::hash prev{};
    for (size_t h = 0; h < WRITTEN_BLOCKS; ++h) {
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
  uint64_t commit_ms = 0, batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<zeld_test::temp_dir>();
    auto db = std::make_unique<zeld_test::test_store>();
    db->open(dir->file("lmdb"), DB_OPEN_FAST);
    db->set_hard_fork(&zeld_bench::tracker_stand_in);
    const uint64_t commits_before = db->get_time_commit1();
    state.ResumeTiming();
    (void)db->batch_start(WRITTEN_BLOCKS);
    uint64_t coins = cryptonote::PREMINE_AMOUNT;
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
  state.SetItemsProcessed(state.iterations() * WRITTEN_BLOCKS);
  state.counters["ms_per_commit"] = static_cast<double>(commit_ms) / static_cast<double>(batches);
  state.counters["blocks_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * WRITTEN_BLOCKS), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_block_write)->Unit(benchmark::kMillisecond)->Iterations(zeld_bench::times(5))->UseRealTime();

// One block per write transaction, the store's add_block against raw puts of the very records it wrote for that
// block (recorded on a first store); both stores are fresh and hold the genesis block before the clock starts.
// Each block is stored by both, back to back, and the one that goes first alternates from block to block: this
// machine's disturbances last longer than a block, so the two sides of a pair meet the same ones, and the median of
// the pairs' ratios is not moved by the blocks that one of them hit.
void BM_add_block_vs_raw_puts(benchmark::State& state) {
  constexpr size_t N = 100;
  const auto& blocks = chain();
  const auto fresh = [](zeld_test::temp_dir& dir) {
    auto db = std::make_unique<zeld_test::test_store>();
    db->open(dir.file("lmdb"), DB_OPEN_FAST);
    db->set_hard_fork(&zeld_bench::tracker_stand_in);
    return db;
  };
  const auto add = [&](zeld_test::test_store& db, size_t h) {
    db.block_wtxn_start();
    db.add_block(blocks[h].blk, 2000, 2000, 1000, cryptonote::PREMINE_AMOUNT + 1000 * (h + 1), blocks[h].txs);
    db.block_wtxn_stop();
  };

  std::vector<std::vector<put_record>> puts(N + 1);
  {
    zeld_test::temp_dir dir;
    auto db = fresh(dir);
    for (size_t h = 0; h <= N; ++h) {
      recording = &puts[h];
      add(*db, h);
      recording = nullptr;
    }
  }
  size_t records = 0, bytes = 0;
  for (size_t h = 1; h <= N; ++h)
    for (const put_record& r : puts[h]) ++records, bytes += r.key.size() + r.value.size();

  using clock = std::chrono::steady_clock;
  std::vector<double> ours_us, peer_us, ratios, ratios_by_order[2];
  double ours_total = 0, peer_total = 0;
  size_t round = 0;
  bool ok = true;
  for (auto _ : state) {
    state.PauseTiming();
    zeld_test::temp_dir dir_ours, dir_peer;
    auto ours = fresh(dir_ours), peer = fresh(dir_peer);
    add(*ours, 0);
    add(*peer, 0);
    MDB_env* env = peer->m_environment;
    const auto add_peer = [&](size_t h) {
      MDB_txn* txn = nullptr;
      ok &= mdb_txn_begin(env, nullptr, 0, &txn) == 0;
      for (put_record& r : puts[h]) {
        MDB_val k{r.key.size(), r.key.data()}, v{r.value.size(), r.value.data()};
        ok &= mdb_put(txn, r.dbi, &k, &v, r.flags) == 0;
      }
      ok &= mdb_txn_commit(txn) == 0;
    };
    for (size_t h = 1; h <= N; ++h) {
      // Whichever goes second finds the code and the allocator warm: they take turns going first.
      const bool ours_first = (h + round) % 2 == 0;
      const auto t0 = clock::now();
      ours_first ? add(*ours, h) : add_peer(h);
      const auto t1 = clock::now();
      ours_first ? add_peer(h) : add(*ours, h);
      const auto t2 = clock::now();
      const double first = std::chrono::duration<double, std::micro>(t1 - t0).count();
      const double second = std::chrono::duration<double, std::micro>(t2 - t1).count();
      const double a = ours_first ? first : second, b = ours_first ? second : first;
      ours_us.push_back(a);
      peer_us.push_back(b);
      ratios.push_back(b / a);
      ratios_by_order[ours_first].push_back(b / a);
      ours_total += a;
      peer_total += b;
    }
    ours.reset();
    peer.reset();
    ++round;
    state.ResumeTiming();
  }
  if (!ok) state.SkipWithError("a raw put failed");
  state.counters["ours_us"] = zeld_test::median(ours_us);
  state.counters["peer_us"] = zeld_test::median(peer_us);
  state.counters["ratio"] = zeld_test::median(ratios);
  state.counters["ratio_of_totals"] = peer_total / ours_total;
  state.counters["ratio_peer_first"] = zeld_test::median(ratios_by_order[0]);
  state.counters["ratio_ours_first"] = zeld_test::median(ratios_by_order[1]);
  state.counters["records_per_block"] = static_cast<double>(records) / N;
  state.counters["bytes_per_block"] = static_cast<double>(bytes) / N;
}
BENCHMARK(BM_add_block_vs_raw_puts)->Iterations(zeld_bench::times(15))->Unit(benchmark::kMillisecond);

}  // namespace
