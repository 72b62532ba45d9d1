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
#include "stored_chain.h"
#include "p2p/node_fake.h"
#include "rpc/daemon_handler.h"

namespace {

// Builds a short stored chain with a node core, a fake peer node and a handler on top of both,
// then passes one fixed request string to the handler until the timed loop ends. The environment
// is set up before timing starts, so the figure covers the request copy, the handling and the
// release of the reply. The two cases differ in the restricted flag and in the method the request
// names.
class handler_env {
 public:
  explicit handler_env(bool restricted) : chain(20, 121), node(chain.node) {
    p2p = std::make_unique<p2ptest::node_t>(payload);
    handler = std::make_unique<cryptonote::rpc::DaemonHandler>(*node, *p2p, restricted);
  }
  ~handler_env() {
    // The handler is built on *node and *p2p, so it goes before either of them, and the core goes
    // before the chain that holds its pointer.
    handler.reset();
    p2p.reset();
    node.reset();
  }

  rpc_bench::stored_chain chain;
  // A reference into chain, which must stay declared first; resetting it empties the pointer that
  // chain itself holds.
  std::unique_ptr<cryptonote::core>& node;
  p2ptest::fake_payload payload;
  std::unique_ptr<p2ptest::node_t> p2p;
  std::unique_ptr<cryptonote::rpc::DaemonHandler> handler;
};

void run_handler(benchmark::State& state, bool restricted, const std::string& request) {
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
  run_handler(state, false, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_height\",\"params\":{}}");
}
BENCHMARK(BM_zmq_handle_get_height)->Unit(benchmark::kMicrosecond);

void BM_zmq_handle_restricted_refusal(benchmark::State& state) {
  run_handler(state, true, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"flush_txpool\",\"params\":{}}");
}
BENCHMARK(BM_zmq_handle_restricted_refusal)->Unit(benchmark::kMicrosecond);

}  // namespace
