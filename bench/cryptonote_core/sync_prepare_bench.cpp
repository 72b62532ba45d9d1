// Preparing a downloaded span of 100 blocks with 4 transactions each over a
// real LMDB store: proof of work on 1 or 4 workers, then the ring prefetch.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "bench_chain.h"
#include "bench_values.h"
#include "cryptonote_basic/block_reward.h"
#include "cryptonote_core/block_complete_entry.h"
#include "helpers/smoke.h"

namespace cryptonote {

// What this benchmark sets up and reads directly.
struct blockchain_sync_test_access {
  static void set_threads(Blockchain& bc, std::uint64_t n) { bc.m_sync.max_batch_threads = n; }
  static std::uint64_t scan_time_per_tx(const Blockchain& bc) { return bc.m_batch_scan_time_per_tx; }
};

}  // namespace cryptonote

using namespace cryptonote;

namespace {

using zeld_bench::txs_per_block;

const std::size_t span_blocks = zeld_bench::sized<std::size_t>(100, 1);
constexpr std::size_t stored_blocks = 64;  // their miner outputs are the ring members
constexpr std::size_t ring_size = 16;

class sync_env : public zeld_bench::chain_env {
 public:
  sync_env() : chain_env(TESTNET, DB_OPEN_FAST) {
    // One write transaction covers all the stored blocks; it is closed before the span is built on
    // top of them.
    store->block_wtxn_start();
    for (std::size_t h = 0; h < stored_blocks; ++h) {
      // The store has no top block at height 0, so the first block links to a null hash. Later
      // ones read the top hash, so each block must be added before the next is built.
      const block b = next_block(h == 0 ? crypto::hash{} : store->top_block_hash(), h, {});
      store->add_block({b, block_to_blob(b)}, 1000, 1000, difficulty_type(h + 1),
                       cryptonote::PREMINE_AMOUNT + 1000 * (h + 1), {});
    }
    store->block_wtxn_stop();

    // The span continues the stored chain but is not added to the store, so the previous hash is
    // carried by hand: its first block has height 64 and links to the stored block at height 63.
    crypto::hash prev = store->top_block_hash();
    for (std::size_t i = 0; i < span_blocks; ++i) {
      std::vector<transaction> txs;
      for (std::size_t t = 0; t < txs_per_block; ++t) txs.push_back(spender());
      const block b = next_block(prev, stored_blocks + i, txs);
      block_complete_entry entry;
      entry.block = block_to_blob(b);
      // The blobs go in the same order as the hashes that next_block listed in the block.
      for (const transaction& tx : txs) entry.txs.push_back(tx_blob_entry{tx_to_blob(tx), crypto::hash{}});
      entries.push_back(std::move(entry));
      prev = get_block_hash(b);
    }
  }
  block next_block(const crypto::hash& prev, std::uint64_t height, const std::vector<transaction>& txs) {
    block b;
    b.major_version = b.minor_version = height == 0 ? 1 : 16;
    b.timestamp = 1800000000 + 120 * height;
    b.prev_id = prev;
    b.miner_tx = m.miner_tx(height, 2);
    for (const transaction& tx : txs) b.tx_hashes.push_back(get_transaction_hash(tx));
    return b;
  }

  // One input over `ring_size` distinct stored miner outputs.
  transaction spender() {
    // Drawing until 16 different indices are found can end only while stored_blocks (64) is at
    // least ring_size; a smaller store would make this loop run forever.
    std::vector<std::uint64_t> members;
    while (members.size() < ring_size) {
      const std::uint64_t index = m.number(stored_blocks);
      if (std::find(members.begin(), members.end(), index) == members.end()) members.push_back(index);
    }
    // Ring offsets are kept as the first index followed by differences, so the members must
    // ascend: 3, 7, 12 becomes 3, 4, 5.
    std::sort(members.begin(), members.end());
    transaction tx = m.v1(1, ring_size);
    txin_to_key& in = boost::get<txin_to_key>(tx.vin[0]);
    // RingCT outputs are indexed under amount 0, so the ring members are looked up there and not
    // under the amount the sample came with.
    in.amount = 0;
    in.key_offsets = absolute_output_offsets_to_relative(members);
    return tx;
  }

  samples::maker m{20261217};
  std::vector<block_complete_entry> entries;
};

void BM_sync_prepare(benchmark::State& state) {
  sync_env env;
  blockchain_sync_test_access::set_threads(*env.chain, static_cast<std::uint64_t>(state.range(0)));
  std::vector<block> blocks;
  // The first hash of a seed builds its cache; that is not what is measured.
  if (!env.chain->prepare_handle_incoming_blocks(env.entries, blocks)) state.SkipWithError("prepare failed");
  (void)env.chain->cleanup_handle_incoming_blocks();
  std::uint64_t scan_ms = 0;
  for (auto _ : state) {
    if (!env.chain->prepare_handle_incoming_blocks(env.entries, blocks) || blocks.size() != span_blocks)
      state.SkipWithError("prepare failed");
    scan_ms = blockchain_sync_test_access::scan_time_per_tx(*env.chain);
    // Each prepare is paired with a cleanup before the next one starts, and the cleanup is kept
    // out of the measured time.
    state.PauseTiming();
    (void)env.chain->cleanup_handle_incoming_blocks();
    state.ResumeTiming();
  }
  // The rate multiplies the span by the iterations before dividing by the time: 3 iterations of
  // 100 blocks in 2 s give 150 blocks per second.
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(span_blocks), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["scan_ms_per_tx"] = static_cast<double>(scan_ms);
}
// Real time is used because the proof of work may run on worker threads, whose work the main
// thread's CPU time would not show.
BENCHMARK(BM_sync_prepare)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(zeld_bench::times(3));

}  // namespace
