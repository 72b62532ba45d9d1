// What the read check adds to a block read: a stored block read back and
// parsed as before, against the same read that also hashes the block and
// compares the id stored for its height. Blocks carry no transaction hashes,
// or 25 of them, so the tree hash over them is paid in full.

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
constexpr size_t BLOCKS = 256;

struct ignored_votes final : hard_fork_votes {
  void block_stored(const block&, uint64_t) override {}
} tracker_stand_in;

struct filled_store {
  zeld_test::temp_dir dir;
  zeld_test::test_store db;
  explicit filled_store(size_t txs_per_block) {
    db.open(dir.file("lmdb"), DB_OPEN_FAST);
    db.set_hard_fork(&tracker_stand_in);
    samples::maker m(11);
    // Signatures are expensive to make: vary a few templates instead.
    std::vector<transaction> templates;
    for (int i = 0; txs_per_block > 0 && i < 4; ++i) templates.push_back(m.rct(rct::RCTSigBulletproofPlus, 1, 2, 11));
    (void)db.batch_start(BLOCKS);
    crypto::hash prev{};
    uint64_t coins = PREMINE;
    for (size_t h = 0; h < BLOCKS; ++h) {
      block b;
      b.major_version = h == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + h;
      b.prev_id = prev;
      b.miner_tx = m.miner_tx(h);
      std::vector<std::pair<transaction, blobdata>> txs;
      for (size_t i = 0; h > 0 && i < txs_per_block; ++i) {
        transaction tx = templates[i % templates.size()];
        boost::get<txin_to_key>(tx.vin[0]).k_image = m.bytes<crypto::key_image>();
        tx.invalidate_hashes();
        b.tx_hashes.push_back(get_transaction_hash(tx));
        txs.emplace_back(tx, tx_to_blob(tx));
      }
      coins += 1000;
      db.add_block({b, block_to_blob(b)}, 3000, 3000, h + 1, coins, txs);
      prev = get_block_hash(b);
    }
    db.batch_stop();
  }
};

filled_store& store(size_t txs_per_block) {
  static std::unique_ptr<filled_store> bare, full;
  std::unique_ptr<filled_store>& s = txs_per_block == 0 ? bare : full;
  if (!s) s = std::make_unique<filled_store>(txs_per_block);
  return *s;
}

// A read as it was before the check: the blob, parsed.
void BM_block_read_unchecked(benchmark::State& state) {
  auto& db = store(static_cast<size_t>(state.range(0))).db;
  uint64_t h = 1;
  for (auto _ : state) {
    block b;
    const blobdata blob = db.get_block_blob_from_height(h);
    if (!parse_and_validate_block_from_blob(blob, b)) state.SkipWithError("unparsable block");
    benchmark::DoNotOptimize(b.nonce);
    h = h + 1 < BLOCKS ? h + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_block_read_unchecked)->Arg(0)->Arg(25);

// The read every server and user of a block goes through now.
void BM_block_read_checked(benchmark::State& state) {
  auto& db = store(static_cast<size_t>(state.range(0))).db;
  uint64_t h = 1;
  for (auto _ : state) {
    const block b = db.get_block_from_height(h);
    benchmark::DoNotOptimize(b.nonce);
    h = h + 1 < BLOCKS ? h + 1 : 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_block_read_checked)->Arg(0)->Arg(25);

}  // namespace
