// Digest authorization: the directive grammar, the server judging an
// Authorization value, and the client judging a WWW-Authenticate challenge.
// A value the grammar reads yields views that lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "tesso/net/http_auth.h"
#include "quiet_logs.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {
void inside_or_abort(std::string_view whole, std::string_view part) {
  if (part.empty()) return;
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);

  if (const auto m = auth_message::parse(value)) {
    for (std::string_view auth_message::*f :
         {&auth_message::algorithm, &auth_message::cnonce, &auth_message::nc, &auth_message::nonce,
          &auth_message::opaque, &auth_message::qop, &auth_message::realm, &auth_message::response,
          &auth_message::stale, &auth_message::uri, &auth_message::username})
      inside_or_abort(value, (*m).*f);
  }

  // A server that has issued a nonce of zeros, so that values can name it.
  http_server_auth server(login("rpcuser", "rpcpass"),
                          [](std::uint64_t n, std::uint8_t* buf) { std::memset(buf, 0, n); });
  http_request_info request;
  request.m_method_text = "POST";
  (void)server.get_response(request);
  request.m_header_info.m_other_fields.emplace_back("Authorization", value);
  (void)server.get_response(request);

  http_client_auth client(login("rpcuser", "rpcpass"));
  http_response_info challenge;
  challenge.m_response_code = 401;
  challenge.m_header_info.m_other_fields.emplace_back("WWW-authenticate", value);
  if (client.handle_401(challenge) == http_client_auth::retry_with_new_keys &&
      !client.get_auth_field("GET", "/json_rpc"))
    std::abort();
  return 0;
}
