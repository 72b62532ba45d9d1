// The wallet synchronisation batch: a 1000-block "/get_blocks.bin" answer
// built by the handler over a stored chain of small blocks (a miner
// transaction and one transfer each) and encoded in the binary form.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "blockchain_db_lmdb/test_store.h"
#include "tesso/byte_slice.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/hardfork.h"
#include "helpers/temp_dir.h"
#include "stored_chain.h"
#include "rpc/core_rpc_server.h"
#include "rpc/node_links_fake.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace {

using namespace cryptonote;

// nothing banned, always synchronised
using quiet_node = zeld_test::node_links_fake;

// Holds a stored chain with an RPC server on top, and times the block batch handler together with
// the binary encoding of its answer. The chain and server are built before the loop, which sends
// the same request each round and stops if the answer is not a complete batch. Encoded sizes are
// summed over the rounds to give the byte rate.
class blocks_chain {
 public:
  // One more than the 1000 requested, so a full batch is available even without the block at
  // height 0.
  static constexpr std::uint64_t blocks = 1001;

  blocks_chain()
      : chain(blocks, 114,
              [](std::uint64_t, samples::maker& m, block& b, rpc_bench::block_txs& txs) {
                // The block lists the hash while txs carries the transaction and its blob, so all
                // three must come from the same tx.
                const transaction tx = m.v1(1, 2);
                b.tx_hashes.push_back(get_transaction_hash(tx));
                txs.push_back({tx, tx_to_blob(tx)});
              }),
        store(chain.store),
        node(chain.node) {
    server = std::make_unique<core_rpc_server>(*node, p2p);
  }
  ~blocks_chain() {
    // The server was built on *node, so it goes first; the core then goes before the chain that
    // holds its pointer.
    server.reset();
    node.reset();
  }

  rpc_bench::stored_chain chain;
  zeld_test::test_store* store;
  std::unique_ptr<core>& node;
  quiet_node p2p;
  std::unique_ptr<core_rpc_server> server;
};

void BM_get_blocks_batch(benchmark::State& state) {
  blocks_chain env;
  COMMAND_RPC_GET_BLOCKS_FAST::request_t req{};
  // The lowest block is the sole id sent, so the request claims no knowledge of the chain above
  // height 0.
  req.block_ids = {env.store->get_block_hash_from_height(0)};
  req.max_block_count = 1000;
  std::size_t bytes = 0;
  for (auto _ : state) {
    COMMAND_RPC_GET_BLOCKS_FAST::response_t res{};
    if (!env.server->on_get_blocks(req, res) || res.status != "OK" || res.blocks.size() != 1000) {
      state.SkipWithError("the batch was not built");
      break;
    }
    tesso::byte_slice out;
    tesso::serialization::store_t_to_binary(res, out, 65536);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  // Already the total over the rounds, so it is not multiplied by the iteration count.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["batches/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_get_blocks_batch)->Unit(benchmark::kMillisecond);

}  // namespace
