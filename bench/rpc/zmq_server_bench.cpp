// The ZMQ RPC server over a real REQ client on 127.0.0.1 with a handler that
// does no work: what the socket layer and the server thread cost per request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "net/zmq.h"
#include "rpc/zmq_server.h"

namespace {
using cryptonote::rpc::ZmqServer;

struct sized_reply : cryptonote::rpc::RpcHandler {
  explicit sized_reply(std::size_t size) : reply(size, 'r') {}
  tesso::byte_slice handle(std::string&&) override { return tesso::byte_slice{std::string{reply}}; }
  std::string reply;
};

struct rig {
  explicit rig(std::size_t reply_size) : handler(reply_size), server(handler) {
    server.init_rpc("127.0.0.1", port());
    server.run();
    const int timeout = 5000;
    zmq_setsockopt(client.get(), ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_connect(client.get(), ("tcp://127.0.0.1:" + port()).c_str());
  }
  ~rig() {
    client.reset();
    server.stop();
  }
  static const std::string& port() {
    static const std::string p = [] {
      net::zmq::context ctx{zmq_init(1)};
      net::zmq::socket s{zmq_socket(ctx.get(), ZMQ_REP)};
      zmq_bind(s.get(), "tcp://127.0.0.1:*");
      char endpoint[256] = {};
      std::size_t size = sizeof(endpoint);
      zmq_getsockopt(s.get(), ZMQ_LAST_ENDPOINT, endpoint, &size);
      const std::string e = endpoint;
      return e.substr(e.rfind(':') + 1);
    }();
    return p;
  }
  bool call(const std::string& request, std::size_t& reply_size) {
    if (!net::zmq::send(
            tesso::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(request.data()), request.size()},
            client.get(), 0))
      return false;
    expect<std::string> reply = net::zmq::receive(client.get(), 0);
    if (!reply) return false;
    reply_size = reply->size();
    return true;
  }

  sized_reply handler;
  ZmqServer server;
  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket client{zmq_socket(ctx.get(), ZMQ_REQ)};
};

void BM_zmq_rpc_small_requests(benchmark::State& state) {
  rig r{100};
  const std::string request(100, 'q');
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t size = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!r.call(request, size)) {
      state.SkipWithError("request failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_zmq_rpc_large_replies(benchmark::State& state) {
  rig r{1 << 20};
  const std::string request(100, 'q');
  std::size_t size = 0;
  for (auto _ : state) {
    if (!r.call(request, size)) {
      state.SkipWithError("request failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
}  // namespace

// Bounded in count; each stays well under a few seconds.
BENCHMARK(BM_zmq_rpc_small_requests)->Iterations(20000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_zmq_rpc_large_replies)->Iterations(500)->Unit(benchmark::kMillisecond)->UseRealTime();
