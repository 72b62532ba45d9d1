// Accepting 200 test-network blocks of four valid type-6 transactions each
// (two inputs with rings of 16, two outputs) through the chain manager's
// block path, beside writing the same blocks straight into the LMDB store:
// the ratio is what the checks cost over the bare write.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "bench_values.h"
#include "cryptonote_core/block_path_fixture.h"
#include "cryptonote_core/spendable_outputs.h"
#include "helpers/smoke.h"

namespace {

using zeld_bench::fee;
using zeld_bench::funded;
using zeld_bench::txs_per_block;

using namespace cryptonote;

const std::size_t blocks_per_run = zeld_bench::sized<std::size_t>(200, 2);

// A fresh chain after the genesis block, with outputs mined for every
// transaction of the run and the transactions signed beforehand.
class accept_env : public zeld_test::block_path_fixture {
 public:
  accept_env() {
    SetUp();
    el::Loggers::setCategories("*:ERROR", true);
    for (std::uint64_t i = 0; i < store->get_num_outputs(0); ++i) {
      const output_data_t o = store->get_output_key(0, i);
      rct::key dest;
      std::memcpy(dest.bytes, &o.pubkey, 32);
      outputs.add({dest, o.commitment});
    }
    zeld_test::spendable_outputs mined(*store, outputs);
    std::vector<zeld_test::owned_output> funds;
    while (funds.size() < 2 * blocks_per_run * txs_per_block) {
      const std::vector<zeld_test::owned_output> paid = mined.mine(100, funded);
      funds.insert(funds.end(), paid.begin(), paid.end());
    }
    mined.age(12);
    for (std::size_t i = 0; i < blocks_per_run * txs_per_block; ++i)
      txs.push_back(
          builder.build(zeld_test::spending_order({funds[2 * i], funds[2 * i + 1]}, outputs, builder.device()),
                        {funded, funded - fee}, fee, 16));
    capture->take();
  }
  ~accept_env() override { TearDown(); }
  void TestBody() override {}

  // The next block with its transactions in a supplement, its proof of work precomputed.
  std::pair<block, pool_supplement> block_at(std::size_t n) {
    block b = next_block(fee * txs_per_block);
    pool_supplement s;
    for (std::size_t i = n * txs_per_block; i < (n + 1) * txs_per_block; ++i) {
      b.tx_hashes.push_back(get_transaction_hash(txs[i].tx));
      s.txs_by_id.emplace(b.tx_hashes.back(), std::make_pair(txs[i].tx, txs[i].blob));
    }
    precompute(b);
    return {b, s};
  }

  bool accept(std::size_t n) {
    std::pair<block, pool_supplement> next = block_at(n);
    block_verification_context bvc{};
    return handle(next.first, bvc, &next.second);
  }

  // The same block written by the store alone, as a caller that trusts it would.
  void write(std::size_t n) {
    std::pair<block, pool_supplement> next = block_at(n);
    std::vector<std::pair<transaction, blobdata>> with_blobs;
    for (const crypto::hash& id : next.first.tx_hashes) with_blobs.push_back(next.second.txs_by_id.at(id));
    const std::uint64_t height = store->height();
    (void)store->batch_start();
    store->add_block({next.first, block_to_blob(next.first)}, 2000, 2000,
                     store->get_block_cumulative_difficulty(height - 1) + 1,
                     store->get_block_already_generated_coins(height - 1) + reward_at(height), with_blobs);
    store->batch_stop();
  }

  zeld_test::output_store outputs;
  zeld_test::tx_builder builder{outputs, 11};
  std::vector<zeld_test::built_tx> txs;
};

// One run per chain: the environment is built before the timed loop.
template <bool checked>
void run_blocks(benchmark::State& state) {
  accept_env env;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t n = 0; n < blocks_per_run; ++n) {
      if (checked) {
        if (!env.accept(n)) state.SkipWithError("a block was refused");
      } else {
        env.write(n);
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["blocks_per_s"] = static_cast<double>(blocks_per_run) / seconds;
  }
}

void BM_BlockAccept(benchmark::State& state) { run_blocks<true>(state); }
void BM_BlockStoreWriteOnly(benchmark::State& state) { run_blocks<false>(state); }

BENCHMARK(BM_BlockAccept)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStoreWriteOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
