// One ZMQ JSON-RPC request through the daemon handler, over a node core on a
// real LMDB store with a short chain: a served "get_height", and a method
// refused in restricted mode before any lookup.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db_lmdb/test_store.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_core/hardfork.h"
#include "helpers/temp_dir.h"
#include "p2p/node_fake.h"
#include "rpc/daemon_handler.h"

namespace cryptonote {

// What this benchmark sets up directly.
struct blockchain_test_access {
  static void attach(Blockchain& bc, BlockchainDB* db, HardFork* hf) {
    bc.m_db = db;
    bc.m_hardfork = hf;
    bc.m_nettype = MAINNET;
  }
};

}  // namespace cryptonote

namespace {

class handler_env {
 public:
  explicit handler_env(bool restricted) {
    auto* store = new zeld_test::test_store;
    store->open(dir.file("lmdb"), cryptonote::DB_OPEN_FAST);
    auto* hf = new cryptonote::HardFork(*store);
    hf->add_fork(1, 0, 0, 1);
    hf->add_fork(16, 1, 0, 2);
    hf->init();
    store->set_hard_fork(hf);
    node = std::make_unique<cryptonote::core>(nullptr);
    cryptonote::blockchain_test_access::attach(node->get_blockchain(), store, hf);

    samples::maker m(121);
    store->block_wtxn_start();
    for (std::uint64_t height = 0; height < 20; ++height) {
      cryptonote::block b;
      b.major_version = height == 0 ? 1 : 16;
      b.minor_version = b.major_version;
      b.timestamp = 1700000000 + 60 * height;
      if (height > 0) b.prev_id = store->top_block_hash();
      b.miner_tx = m.miner_tx(height, 2);
      store->add_block({b, cryptonote::block_to_blob(b)}, 1000, 1000, height + 1,
                       15000000000000000ull + 1000 * (height + 1), {});
    }
    store->block_wtxn_stop();

    p2p = std::make_unique<p2ptest::node_t>(payload);
    handler = std::make_unique<cryptonote::rpc::DaemonHandler>(*node, *p2p, restricted);
  }
  ~handler_env() {
    handler.reset();
    p2p.reset();
    node.reset();
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<cryptonote::core> node;
  p2ptest::fake_payload payload;
  std::unique_ptr<p2ptest::node_t> p2p;
  std::unique_ptr<cryptonote::rpc::DaemonHandler> handler;
};

void run(benchmark::State& state, bool restricted, const std::string& request) {
  handler_env env(restricted);
  std::size_t bytes = 0;
  for (auto _ : state) {
    tesso::byte_slice reply = env.handler->handle(std::string(request));
    bytes += reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["reply_bytes"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
}

void BM_zmq_handle_get_height(benchmark::State& state) {
  run(state, false, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_height\",\"params\":{}}");
}
BENCHMARK(BM_zmq_handle_get_height)->Unit(benchmark::kMicrosecond);

void BM_zmq_handle_restricted_refusal(benchmark::State& state) {
  run(state, true, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"flush_txpool\",\"params\":{}}");
}
BENCHMARK(BM_zmq_handle_restricted_refusal)->Unit(benchmark::kMicrosecond);

}  // namespace
