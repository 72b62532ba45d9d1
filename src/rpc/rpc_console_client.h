#pragma once
// The console's client of a running node's HTTP RPC: one connection per
// request, one typed call, one printed line when anything failed. Only the
// console executor's units include this (it pulls in the HTTP client).

#include <boost/optional/optional.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "common/scoped_message_writer.h"
#include "tesso/net/http_client.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/rpc_client_calls.h"
#include "tesso/storages/http_abstract_invoke.h"

namespace tools {

// A JSON-RPC error as the console shows it after a command's failure line;
// "" for the empty error of an exchange that failed.
std::string describe_rpc_error(const tesso::json_rpc::error& error);

// Connects on construction, disconnects (ignoring its errors) on destruction.
class t_http_connection {
 public:
  explicit t_http_connection(tesso::net_utils::http::abstract_http_client* client);
  ~t_http_connection();
  t_http_connection(const t_http_connection&) = delete;
  t_http_connection& operator=(const t_http_connection&) = delete;
  bool connected() const noexcept { return m_connected; }

 private:
  tesso::net_utils::http::abstract_http_client* m_client;
  bool m_connected;
};

// The HTTP client with a view of the last answer it read, so that a failed
// call can say what the node answered.
class t_console_http_client : public tesso::net_utils::http::http_simple_client {
 public:
  const tesso::net_utils::http::http_response_info& last_response() const noexcept { return m_response_info; }
  void forget_response() { m_response_info.clear(); }
};

class t_rpc_client {
 public:
  // `ip` in network byte order.
  t_rpc_client(std::uint32_t ip, std::uint16_t port, boost::optional<tesso::net_utils::http::login> login,
               tesso::net_utils::ssl_options_t ssl_options);

  template <class Request, class Response>
  bool rpc_request(Request& request, Response& response, const std::string& uri, const std::string& fail_message) {
    m_refused_before = tesso::net_utils::refused_certificates();
    t_http_connection connection(&m_http_client);
    if (!connection.connected()) {
      print_connect_failure();
      return false;
    }
    m_http_client.forget_response();
    const bool ok = tesso::net_utils::invoke_http_json(uri, request, response, m_http_client,
                                                       cryptonote::rpc_client::console_timeout, "POST");
    if (!ok || response.status != "OK") {
      fail_msg_writer() << fail_message << " -- " << (ok ? response.status : answer_failure(nullptr));
      return false;
    }
    return true;
  }

  template <class Request, class Response>
  bool json_rpc_request(Request& request, Response& response, const std::string& method,
                        const std::string& fail_message) {
    m_refused_before = tesso::net_utils::refused_certificates();
    t_http_connection connection(&m_http_client);
    if (!connection.connected()) {
      print_connect_failure();
      return false;
    }
    tesso::json_rpc::error error{};
    const std::string uri(cryptonote::rpc_client::json_rpc_path);
    m_http_client.forget_response();
    const bool ok = tesso::net_utils::invoke_http_json_rpc(uri, method, request, response, error, m_http_client,
                                                           cryptonote::rpc_client::console_timeout, "POST", "0");
    if (!ok || response.status != "OK") {
      fail_msg_writer() << fail_message << " -- " << (ok ? response.status : answer_failure(&error));
      return false;
    }
    return true;
  }

  // Connects and disconnects at once; sends nothing.
  bool test_connection();

  const std::string& host() const noexcept { return m_host; }
  const std::string& port() const noexcept { return m_port; }

 private:
  void print_connect_failure();
  // Why a call got no usable answer: the node's JSON-RPC error, its HTTP
  // status, or that nothing readable came back. It ends the call's one line.
  std::string answer_failure(const tesso::json_rpc::error* error) const;

  t_console_http_client m_http_client;
  std::uint64_t m_refused_before = 0;  // refused_certificates() before the last connect
  std::string m_host;
  std::string m_port;
};

}  // namespace tools
