// The HTTP server's request handler, fed in pieces whose sizes the input's first
// byte chooses. No answer may carry a CR or LF outside a line end of its header.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tesso/net/http_protocol_handler.h"
#include "quiet_logs.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {

void check_head(std::string_view response) {
  const std::size_t end = response.find("\r\n\r\n");
  if (end == std::string_view::npos) std::abort();
  for (std::size_t i = 0; i < end; ++i) {
    if (response[i] == '\r' && response[i + 1] != '\n') std::abort();
    if (response[i] == '\n' && (i == 0 || response[i - 1] != '\r')) std::abort();
  }
}

struct endpoint : i_service_endpoint {
  bool do_send(tesso::byte_slice message) override {
    check_head(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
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

// Answers with what it was asked, as an RPC handler would echo a name.
struct server : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
    r.m_body = q.m_URI + q.m_body;
    return !q.m_body.empty() || q.m_uri_content.m_path.size() % 2 == 0;
  }
  bool init_server_thread() override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  static server handler_of_requests;
  endpoint ep;
  http_handler_config config;
  config.m_phandler = &handler_of_requests;
  config.m_allowed_origins = {"*"};
  connection_context_base context;
  http_custom_handler<> conn(&ep, config, context);
  for (std::size_t at = 0; at < input.size(); at += piece) {
    const std::string_view p = input.substr(at, piece);
    if (!conn.handle_recv(p.data(), p.size())) break;
  }
  return 0;
}
