#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tesso/net/http_auth.h"

using namespace tesso::net_utils::http;

namespace {

const std::string typical =
    "Digest algorithm=MD5,nonce=\"AAAAAAAAAAAAAAAAAAAAAA==\",realm=\"czzdne-kdq\","
    "response=\"fc4d16c4c9be0e9d5f26b6c62bd8fc80\",uri=\"/json_rpc\",username=\"rpcuser\",qop=auth,"
    "nc=00000001,cnonce=\"MTIzNDU2Nzg5MGFiY2RlZg==\"";

void BM_DigestParse(benchmark::State& state) {
  for (auto _ : state) {
    auto m = auth_message::parse(typical);
    if (!m) state.SkipWithError("refused");
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DigestParse);

// Admitted requests with counts 1..N on one nonce; a request without
// credentials starts the count again every N checks.
void BM_DigestServerCheck(benchmark::State& state) {
  http_server_auth server(login("rpcuser", "rpcpass"),
                          [](std::uint64_t n, std::uint8_t* buf) { std::memset(buf, 0, n); });
  http_request_info bare;
  bare.m_method_text = "POST";
  const auto challenge = server.get_response(bare);
  http_response_info received;
  received.m_header_info.m_other_fields = challenge->m_additional_fields;
  http_client_auth client(login("rpcuser", "rpcpass"));
  if (client.handle_401(received) != http_client_auth::retry_with_new_keys) state.SkipWithError("no keys");

  std::vector<http_request_info> requests(4096, bare);
  for (auto& r : requests)
    r.m_header_info.m_other_fields.emplace_back("Authorization", client.get_auth_field("POST", "/json_rpc")->second);

  std::size_t i = 0;
  for (auto _ : state) {
    if (server.get_response(requests[i])) state.SkipWithError("refused");
    if (++i == requests.size()) {
      i = 0;
      server.get_response(bare);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DigestServerCheck);

}  // namespace
