// Lookups on a store of 2000 blocks and 100000 RingCT outputs: bulk output
// keys for rings, block weight windows, bulk block reads for downloads, the
// cost of checking a block or transaction read against its stored id, and of
// the start's check of the top blocks' spent key images.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bench_store.h"
#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "helpers/temp_dir.h"

using namespace cryptonote;

namespace {

constexpr size_t LOOKUP_BLOCKS = 2000, TXS_PER_BLOCK = 25;

struct filled_store {
  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  std::vector<crypto::hash> tx_ids;  // the RingCT transactions, in storing order
  std::vector<block> blocks;
  filled_store() {
    db.open(dir.file("lmdb"), DB_OPEN_FAST);
    db.set_hard_fork(&zeld_bench::tracker_stand_in);
    samples::maker m(7);
    // Signatures are expensive to make: vary a few templates instead.
    std::vector<transaction> templates;
    for (int i = 0; i < 8; ++i) templates.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11));
    (void)db.batch_start(LOOKUP_BLOCKS);
    crypto::hash prev{};
    uint64_t coins = cryptonote::PREMINE_AMOUNT;
    for (size_t h = 0; h < LOOKUP_BLOCKS; ++h) {
      block b;
      b.major_version = h == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + h;
      b.prev_id = prev;
      b.miner_tx = m.miner_tx(h);
      std::vector<std::pair<transaction, blobdata>> txs;
      for (size_t i = 0; h > 0 && i < TXS_PER_BLOCK; ++i) {
        transaction tx = templates[i % templates.size()];
        boost::get<txin_to_key>(tx.vin[0]).k_image = m.bytes<crypto::key_image>();
        tx.invalidate_hashes();
        b.tx_hashes.push_back(get_transaction_hash(tx));
        tx_ids.push_back(b.tx_hashes.back());
        txs.emplace_back(tx, tx_to_blob(tx));
      }
      blocks.push_back(b);
      coins += 1000;
      db.add_block({b, block_to_blob(b)}, 3000, 3000, h + 1, coins, txs);
      prev = get_block_hash(b);
    }
    db.batch_stop();
  }
};

filled_store& filled() {
  static filled_store s;
  return s;
}

void BM_bulk_output_key(benchmark::State& state) {
  auto& db = filled().db;
  const uint64_t count = db.get_num_outputs(0);
  std::mt19937_64 rng(state.thread_index());
  const std::vector<uint64_t> zero{0};
  std::vector<output_data_t> outs;
  std::vector<std::vector<uint64_t>> rings(1024, std::vector<uint64_t>(16));
  for (auto& ring : rings)
    for (auto& o : ring) o = rng() % count;
  size_t next = 0;
  for (auto _ : state) {
    db.get_output_key(tesso::span<const uint64_t>(zero.data(), 1), rings[next++ % rings.size()], outs, true);
    benchmark::DoNotOptimize(outs.data());
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_bulk_output_key)->Threads(1)->Threads(4)->UseRealTime();

void BM_block_weights_window(benchmark::State& state) {
  auto& db = filled().db;
  const uint64_t h = db.height();
  for (auto _ : state) benchmark::DoNotOptimize(db.get_block_weights(h - 500, 500));
}
BENCHMARK(BM_block_weights_window)->Unit(benchmark::kMicrosecond);

void BM_blocks_from(benchmark::State& state) {
  auto& db = filled().db;
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::pair<blobdata, crypto::hash>, std::vector<std::pair<crypto::hash, blobdata>>>> got;
    (void)db.get_blocks_from(500, 3, 1000, 1000000, 104857600, got, false, true, false);
    for (const auto& e : got) {
      bytes += e.first.first.size();
      for (const auto& t : e.second) bytes += t.second.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_blocks_from)->Unit(benchmark::kMillisecond);

// One block read as it was before the check of its blob against its stored
// id (the blob, parsed), and as every server and user of a block reads it
// now; the blocks carry 25 transaction hashes for the tree hash.
void BM_block_read_unchecked(benchmark::State& state) {
  auto& db = filled().db;
  uint64_t h = 1;
  for (auto _ : state) {
    block b;
    if (!parse_and_validate_block_from_blob(db.get_block_blob_from_height(h), b)) state.SkipWithError("unparsable");
    benchmark::DoNotOptimize(b.nonce);
    h = h % (LOOKUP_BLOCKS - 1) + 1;
  }
}
BENCHMARK(BM_block_read_unchecked);

void BM_block_read_checked(benchmark::State& state) {
  auto& db = filled().db;
  uint64_t h = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.get_block_from_height(h).nonce);
    h = h % (LOOKUP_BLOCKS - 1) + 1;
  }
}
BENCHMARK(BM_block_read_checked);

// One RingCT transaction (one input of 11 ring members, two outputs) read
// whole and pruned by its id through the store's readers, which check the
// parts against the id, beside the same LMDB lookups without the check.
void BM_tx_read_checked(benchmark::State& state) {
  auto& f = filled();
  size_t next = 0;
  blobdata bd;
  for (auto _ : state) {
    if (!(state.range(0) ? f.db.get_pruned_tx_blob(f.tx_ids[next], bd) : f.db.get_tx_blob(f.tx_ids[next], bd)))
      state.SkipWithError("missing");
    benchmark::DoNotOptimize(bd.data());
    next = (next + 1) % f.tx_ids.size();
  }
}
BENCHMARK(BM_tx_read_checked)->ArgName("pruned")->Arg(0)->Arg(1);

void BM_tx_read_unchecked(benchmark::State& state) {
  auto& f = filled();
  MDB_txn* txn = nullptr;
  MDB_cursor* index = nullptr;
  if (mdb_txn_begin(f.db.m_environment, nullptr, MDB_RDONLY, &txn) || mdb_cursor_open(txn, f.db.m_tx_indices, &index))
    state.SkipWithError("no read transaction");
  size_t next = 0;
  blobdata bd;
  uint64_t zero = 0;
  for (auto _ : state) {
    MDB_val k{sizeof(zero), &zero}, v{sizeof(crypto::hash), &f.tx_ids[next]}, part;
    if (mdb_cursor_get(index, &k, &v, MDB_GET_BOTH)) state.SkipWithError("missing");
    uint64_t tx_id;
    std::memcpy(&tx_id, static_cast<const char*>(v.mv_data) + sizeof(crypto::hash), sizeof(tx_id));
    MDB_val id{sizeof(tx_id), &tx_id};
    if (mdb_get(txn, f.db.m_txs_pruned, &id, &part)) state.SkipWithError("missing");
    bd.assign(static_cast<const char*>(part.mv_data), part.mv_size);
    if (!state.range(0)) {
      if (mdb_get(txn, f.db.m_txs_prunable, &id, &part)) state.SkipWithError("missing");
      bd.append(static_cast<const char*>(part.mv_data), part.mv_size);
    }
    benchmark::DoNotOptimize(bd.data());
    next = (next + 1) % f.tx_ids.size();
  }
  mdb_cursor_close(index);
  mdb_txn_abort(txn);
}
BENCHMARK(BM_tx_read_unchecked)->ArgName("pruned")->Arg(0)->Arg(1);

// A transaction's output indices, with the count checked against its outputs.
void BM_tx_output_indices_checked(benchmark::State& state) {
  auto& db = filled().db;
  const uint64_t count = db.get_tx_count();
  uint64_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(db.get_tx_amount_output_indices(id, 1).front().data());
    id = (id + 1) % count;
  }
}
BENCHMARK(BM_tx_output_indices_checked);

// What a start adds to its read of the top six blocks: each block's
// transactions read pruned, and every key image they spend looked up.
void BM_top_blocks_key_images(benchmark::State& state) {
  auto& f = filled();
  const uint64_t top = f.db.height();
  for (auto _ : state)
    for (uint64_t h = top - 6; h < top; ++h) f.db.check_spent_key_images(f.blocks[h], h);
  state.SetItemsProcessed(state.iterations() * 6 * static_cast<int64_t>(TXS_PER_BLOCK));
}
BENCHMARK(BM_top_blocks_key_images)->Unit(benchmark::kMicrosecond);

}  // namespace
