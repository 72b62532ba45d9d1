#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "tesso/net/http_protocol_handler.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {

struct null_endpoint : i_service_endpoint {
  bool do_send(tesso::byte_slice message) override {
    benchmark::DoNotOptimize(message.data());
    return true;
  }
  bool close(bool) override { return true; }
  bool send_done() override { return true; }
  bool call_run_once_service_io() override { return true; }
  bool request_callback() override { return true; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  boost::asio::io_context io;
};

struct null_server : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info&, http_response_info&, connection_context_base&) override {
    return true;
  }
};

std::string post(std::size_t body_size) {
  const std::string body(body_size, 'j');
  return "POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1:18081\r\nUser-Agent: bench\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_HttpSmallPost(benchmark::State& state) {
  http_handler_config config;
  null_server server;
  config.m_phandler = &server;
  null_endpoint endpoint;
  connection_context_base context;
  http_custom_handler<> handler(&endpoint, config, context);
  const std::string request = post(200);
  for (auto _ : state)
    if (!handler.handle_recv(request.data(), request.size())) state.SkipWithError("refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpSmallPost);

void BM_HttpLargeBodyIn8KReads(benchmark::State& state) {
  http_handler_config config;
  null_server server;
  config.m_phandler = &server;
  null_endpoint endpoint;
  connection_context_base context;
  http_custom_handler<> handler(&endpoint, config, context);
  const std::string request = post(100 * 1024);
  for (auto _ : state)
    for (std::size_t off = 0; off < request.size(); off += 8192)
      if (!handler.handle_recv(request.data() + off, std::min<std::size_t>(8192, request.size() - off)))
        state.SkipWithError("refused");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(request.size()));
}
BENCHMARK(BM_HttpLargeBodyIn8KReads);

}  // namespace
