// Keep-alive requests against one RPC instance on 127.0.0.1 with its two
// default worker threads: "/get_height" and JSON-RPC "get_version", each
// through a trivial handler, so the figures are those of the HTTP layer and
// the dispatch. Reports requests per second and the 99th-percentile latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/program_options.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cryptonote_core/cryptonote_core.h"
#include "tesso/net/http_client.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "rpc/node_links_fake.h"

namespace cryptonote {
// Starts an RPC server on a loopback port, replaces two of its handlers with constant answers and
// posts requests to it from one client. The accessors here expose the route and method tables,
// which the instance edits before the server is initialised and run. The request loop then times
// each round trip separately, and the sorted times give the percentile once the loop is over. A
// failed start or request ends the case with an error.
struct core_rpc_server_test_access {
  static std::vector<core_rpc_server::uri_route>& routes(core_rpc_server& s) { return s.m_uri_routes; }
  static std::vector<core_rpc_server::rpc_method>& methods(core_rpc_server& s) { return s.m_rpc_methods; }
};
}  // namespace cryptonote

namespace {

using namespace cryptonote;
using namespace cryptonote::rpc_dispatch;
namespace po = boost::program_options;

// nothing banned, always synchronised
using open_node = zeld_test::node_links_fake;

struct instance {
  instance() : server(node, p2p) {
    po::options_description desc;
    // --data-dir is passed below, and the boost parser throws on an option that has not been
    // declared.
    desc.add_options()("testnet", po::bool_switch(), "")("stagenet", po::bool_switch(), "")(
        "data-dir", po::value<std::string>(), "");
    core_rpc_server::init_options(desc);
    po::variables_map vm;
    const std::vector<std::string> args = {"--rpc-ssl=disabled", "--data-dir=/tmp"};
    po::store(po::command_line_parser(args).options(desc).run(), vm);
    // The entry is rebuilt from its own path, name and flags, so just the callback changes. This
    // has to happen before run, while no worker thread is reading the table.
    for (auto& r : core_rpc_server_test_access::routes(server))
      if (std::string(r.path) == "/get_height")
        r = uri_entry<COMMAND_RPC_GET_HEIGHT>(r.path, r.handler_name, r.binary, r.unrestricted_only,
                                              [](core_rpc_server&, const auto&, auto& res, const connection_context*) {
                                                res.height = 1;
                                                res.status = "OK";
                                                return true;
                                              });
    for (auto& m : core_rpc_server_test_access::methods(server))
      if (std::string(m.name) == "get_version")
        m = command_method<COMMAND_RPC_GET_VERSION>(
            m.name, m.handler_name, m.unrestricted_only,
            [](core_rpc_server&, const auto&, auto& res, tesso::json_rpc::error&, const connection_context*) {
              res.version = 1;
              res.status = "OK";
              return true;
            });
    // Port "0" lets the system pick a free one, which the client later asks for through
    // get_binded_port. If init fails, run is skipped and ok stays false.
    ok = server.init(vm, false, "0", false) && server.run(2, false);
  }
  ~instance() {
    // The workers are told to stop and waited for, with a limit, before the members are destroyed.
    server.send_stop_signal();
    server.timed_wait_server_stop(5000);
  }
  // Never initialised here: the two replaced handlers ignore the server they are given, so they
  // need no chain. Node and p2p precede server because its constructor takes both.
  core node{nullptr};
  open_node p2p;
  core_rpc_server server;
  bool ok = false;
};

void run_dispatch(benchmark::State& state, const std::string& uri, const std::string& body) {
  // Set before the server starts, so that log output below fatal level does not add to the
  // latencies.
  el::Loggers::setCategories("*:FATAL", true);
  instance rpc;
  if (!rpc.ok) {
    state.SkipWithError("server did not start");
    return;
  }
  tesso::net_utils::http::http_simple_client client;
  client.set_server("127.0.0.1", std::to_string(rpc.server.get_binded_port()), boost::none,
                    tesso::net_utils::ssl_options_t{});
  std::vector<double> latencies;
  // Reserving the planned number of samples keeps reallocation out of the request loop.
  latencies.reserve(static_cast<std::size_t>(state.max_iterations));
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const tesso::net_utils::http::http_response_info* info = nullptr;
    // A failed call short-circuits the test, so info is read only after a call that succeeded.
    if (!client.invoke_post(uri, body, std::chrono::seconds(10), &info) || info->m_response_code != 200) {
      state.SkipWithError("request failed");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // If the first request fails there are no samples, and the percentile lookup below would index
  // an empty vector.
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["req_per_s"] = static_cast<double>(latencies.size()) / seconds;
  // With 20000 samples this is index 19800, leaving 199 slower ones. For a non-empty vector the
  // index stays below the size; a single sample gives index 0.
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}

void BM_rpc_dispatch_get_height(benchmark::State& state) { run_dispatch(state, "/get_height", "{}"); }
BENCHMARK(BM_rpc_dispatch_get_height)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_rpc_dispatch_get_version(benchmark::State& state) {
  run_dispatch(state, "/json_rpc", R"({"jsonrpc":"2.0","id":"0","method":"get_version"})");
}
BENCHMARK(BM_rpc_dispatch_get_version)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
