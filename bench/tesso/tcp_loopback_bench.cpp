// Echo throughput and round trips through a server connection on 127.0.0.1.
#include <benchmark/benchmark.h>

#include "../../tests/tesso/tcp_test_support.h"

using namespace tcp_test;

namespace {

// The constructor leaves a running server. Port 0 lets the system pick a free port, which the
// benchmarks read back with get_bound_port, so init_server has to come first.
struct echo_server {
  server_t server{e_connection_type_RPC};  // RPC: unpaced, one chunk per message
  echo_server() {
    server.init_server(0, "127.0.0.1");
    server.run_server(2, false);
  }
};

void EchoThroughput(benchmark::State& state) {
  echo_server s;
  // Declared after the server, so the client is destroyed first.
  client c(static_cast<unsigned short>(s.server.get_bound_port()));
  const std::string message(static_cast<std::size_t>(state.range(0)), 'e');
  for (auto _ : state) {
    c.send(message);
    const std::string back = c.read(message.size());
    if (back.size() != message.size()) state.SkipWithError("short echo");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Wall-clock time is used because the server's threads do part of the work, which the CPU time of
// this thread would miss.
BENCHMARK(EchoThroughput)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void RoundTrip200(benchmark::State& state) {
  echo_server s;
  client c(static_cast<unsigned short>(s.server.get_bound_port()));
  const std::string message(200, 'r');
  for (auto _ : state) {
    c.send(message);
    if (c.read(200).size() != 200) state.SkipWithError("short echo");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(RoundTrip200)->UseRealTime();

void AcceptAndClose(benchmark::State& state) {
  server_t server(e_connection_type_P2P);
  server.init_server(0, "127.0.0.1");
  server.run_server(static_cast<std::size_t>(state.range(0)), false);
  const auto port = static_cast<unsigned short>(server.get_bound_port());
  for (auto _ : state) {
    client c(port);
    c.send("x");
    // Waiting for the echoed byte proves the server took the connection; connecting alone can
    // succeed from the listen backlog before any accept.
    if (c.read(1).size() != 1) state.SkipWithError("no echo");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(AcceptAndClose)->Arg(2)->Arg(10)->UseRealTime();

}  // namespace
