#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tesso/net/http_client.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {

// Hands out a prepared response in receive-sized pieces.
struct replay_transport {
  const std::vector<std::string>* pieces = nullptr;
  std::size_t next = 0;
  bool connected = true;

  void set_ssl(ssl_options_t) {}
  bool connect(const std::string&, const std::string&, std::chrono::milliseconds) { return connected = true; }
  bool disconnect() { return true; }
  bool is_connected(bool* = nullptr) { return connected; }
  bool send(boost::string_ref, std::chrono::milliseconds) { return true; }
  bool recv(std::string& buf, std::chrono::milliseconds) {
    if (next == pieces->size()) return false;
    buf = (*pieces)[next++];
    return true;
  }
  std::uint64_t get_bytes_sent() const { return 0; }
  std::uint64_t get_bytes_received() const { return 0; }
};

// The argument is the chunk size; tiny chunks show the cost per chunk.
void BM_HttpClientChunked1MiB(benchmark::State& state) {
  const std::size_t body_size = 1 << 20, chunk = static_cast<std::size_t>(state.range(0));
  std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  char head[32];
  for (std::size_t off = 0; off < body_size; off += chunk) {
    std::snprintf(head, sizeof(head), "%zx\r\n", chunk);
    response += head;
    response.append(chunk, 'b');
    response += "\r\n";
  }
  response += "0\r\n\r\n";
  std::vector<std::string> pieces;
  for (std::size_t off = 0; off < response.size(); off += 16384) pieces.push_back(response.substr(off, 16384));

  http_simple_client_template<replay_transport> client;
  client.get_net_client().pieces = &pieces;
  const http_response_info* info = nullptr;
  for (auto _ : state) {
    client.get_net_client().next = 0;
    if (!client.invoke_get("/", std::chrono::seconds(1), {}, &info) || info->m_body.size() != body_size)
      state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body_size));
}
BENCHMARK(BM_HttpClientChunked1MiB)->Arg(4096)->Arg(16)->Arg(1);

}  // namespace
