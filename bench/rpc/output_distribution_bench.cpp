// The amount-0 output distribution over a 10,000-block chain in a real LMDB
// store: a full computation, a repeated request answered from the shared
// cache, and a request one block further than the cached one. Also the
// merge-mining nonce search at its restricted worst case.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/hardfork.h"
#include "helpers/temp_dir.h"
#include "stored_chain.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_handler.h"

namespace {

constexpr std::uint64_t chain_length = 10000;

class distribution_chain {
 public:
  distribution_chain()
      : chain(chain_length, 5,
              [](std::uint64_t height, samples::maker& m, cryptonote::block& b, rpc_bench::block_txs&) {
                for (std::uint64_t extra = 0; extra < height % 4; ++extra)
                  b.miner_tx.vout.push_back(m.tagged_output(5));
              }),
        store(chain.store),
        node(chain.node) {}

  bool ask(std::uint64_t from, std::uint64_t to) {
    const cryptonote::BlockchainDB& db = *store;
    auto r = cryptonote::rpc::RpcHandler::get_output_distribution(
        [this](std::uint64_t a, std::uint64_t f, std::uint64_t t, std::uint64_t& start, std::vector<std::uint64_t>& d,
               std::uint64_t& base) { return node->get_output_distribution(a, f, t, start, d, base); },
        0, from, to, [&db](std::uint64_t h) { return db.get_block_hash_from_height(h); }, false, chain_length);
    benchmark::DoNotOptimize(r);
    return static_cast<bool>(r);
  }

  rpc_bench::stored_chain chain;
  zeld_test::test_store* store;
  std::unique_ptr<cryptonote::core>& node;
};

distribution_chain& env() {
  static distribution_chain e;
  return e;
}

void BM_output_distribution_full(benchmark::State& state) {
  distribution_chain& e = env();
  std::uint64_t from = 0;
  for (auto _ : state) {
    // another from-height every time: nothing cached applies
    if (!e.ask(from, chain_length - 1)) state.SkipWithError("refused");
    from ^= 1;
  }
}
BENCHMARK(BM_output_distribution_full)->Unit(benchmark::kMillisecond);

void BM_output_distribution_cache_hit(benchmark::State& state) {
  distribution_chain& e = env();
  e.ask(0, chain_length - 1);
  for (auto _ : state)
    if (!e.ask(0, chain_length - 1)) state.SkipWithError("refused");
}
BENCHMARK(BM_output_distribution_cache_hit)->Unit(benchmark::kMillisecond);

void BM_output_distribution_one_block_extension(benchmark::State& state) {
  distribution_chain& e = env();
  for (auto _ : state) {
    state.PauseTiming();
    e.ask(0, chain_length - 2);  // the cache one block short of the top
    state.ResumeTiming();
    if (!e.ask(0, chain_length - 1)) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_output_distribution_one_block_extension)->Unit(benchmark::kMillisecond);

// Ten chains, the last two with one id: every nonce up to the restricted
// limit collides on the tenth slot.
void BM_add_aux_pow_colliding_ten(benchmark::State& state) {
  std::vector<crypto::hash> ids(10);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i].data[0] = static_cast<char>(i + 1);
  ids[9] = ids[8];
  for (auto _ : state) {
    bool out_of_range = false;
    const std::uint32_t nonce = cryptonote::core_rpc_server::find_aux_nonce(ids, 16384, out_of_range);
    if (nonce != 16385) state.SkipWithError("a nonce was found");
    benchmark::DoNotOptimize(nonce);
  }
}
BENCHMARK(BM_add_aux_pow_colliding_ten)->Unit(benchmark::kMillisecond);

}  // namespace
