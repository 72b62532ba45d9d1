#pragma once
// Typed calls to another node's HTTP RPC interface: a request structure goes
// out as JSON, JSON-RPC 2.0 or binary portable storage, and the answer is
// read back into the response structure. The calls keep no state and take no
// lock: the transport serialises its own exchange, and a caller sharing one
// transport between threads keeps other requests off it until the call ends.

#include <boost/utility/string_ref.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "tesso/byte_slice.h"
#include "tesso/misc_log_ex.h"
#include "tesso/net/http_base.h"
#include "tesso/net/jsonrpc_structs.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/span.h"
#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace net_utils {

namespace detail {
// The transport's verdict; true only when a 200 answer is in hand. The three
// failure lines cost nothing while "net.http" is below INFO.
inline bool http_answer_ok(bool invoked, const http::http_response_info* info, const boost::string_ref uri) {
  const std::string_view path(uri.data(), uri.size());
  if (!invoked) {
    MCINFO("net.http", "Failed to invoke http request to  " << path);
    return false;
  }
  if (!info) {
    MCINFO("net.http", "Failed to invoke http request to  " << path << ", internal error (null response ptr)");
    return false;
  }
  if (info->m_response_code != 200) {
    MCINFO("net.http",
           "Failed to invoke http request to  " << path << ", wrong response code: " << info->m_response_code);
    return false;
  }
  return true;
}
}  // namespace detail

// True only for status 200 with a body that parses as JSON and loads. A
// request that cannot be rendered is not sent: an empty body would read as
// an empty object on the other side and run the command with its defaults.
template <class t_request, class t_response, class t_transport>
bool invoke_http_json(const boost::string_ref uri, const t_request& request, t_response& response,
                      t_transport& transport, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                      const boost::string_ref method = "POST") {
  std::string body;
  if (!serialization::store_t_to_json(request, body, 0, true)) {
    MCERROR("net.http", "Failed to render the JSON request to " << std::string_view(uri.data(), uri.size()));
    return false;
  }

  const http::fields_list headers{{"Content-Type", "application/json; charset=utf-8"}};
  const http::http_response_info* info = nullptr;
  const bool invoked = transport.invoke(uri, method, body, timeout, &info, headers);
  if (!detail::http_answer_ok(invoked, info, uri)) return false;
  return serialization::load_t_from_json(response, info->m_body);
}

// Binary portable storage both ways, without an extra header; the answer is
// parsed under the limits for untrusted HTTP peers.
template <class t_request, class t_response, class t_transport>
bool invoke_http_bin(const boost::string_ref uri, const t_request& request, t_response& response,
                     t_transport& transport, std::chrono::milliseconds timeout = std::chrono::seconds(15),
                     const boost::string_ref method = "POST") {
  byte_slice body;
  // 16384 is where the buffer starts; a larger request still goes out whole.
  if (!serialization::store_t_to_binary(request, body, 16 * 1024)) {
    MCERROR("net.http", "Failed to render the binary request to " << std::string_view(uri.data(), uri.size()));
    return false;
  }

  const http::http_response_info* info = nullptr;
  const boost::string_ref body_view(reinterpret_cast<const char*>(body.data()), body.size());
  const bool invoked = transport.invoke(uri, method, body_view, timeout, &info, http::fields_list());
  if (!detail::http_answer_ok(invoked, info, uri)) return false;
  return serialization::load_t_from_binary(response, strspan(info->m_body), &serialization::default_http_bin_limits);
}

// One JSON-RPC 2.0 call to `uri` (normally "/json_rpc"). A reply carrying an
// error with a non-zero code or a non-empty message fails and its error is
// copied out; a failed exchange clears `error`; on success the whole result
// is copied and `error` is left as it was.
template <class t_request, class t_response, class t_transport>
bool invoke_http_json_rpc(const boost::string_ref uri, const std::string& method_name, const t_request& params,
                          t_response& result, json_rpc::error& error, t_transport& transport,
                          std::chrono::milliseconds timeout = std::chrono::seconds(15),
                          const boost::string_ref http_method = "POST", const std::string& req_id = "0") {
  const auto request = json_rpc::make_request(method_name, params, serialization::storage_entry(req_id));
  json_rpc::response<t_response, json_rpc::error> reply{};
  if (!invoke_http_json(uri, request, reply, transport, timeout, http_method)) {
    error = json_rpc::error{};
    return false;
  }
  if (!json_rpc::call_succeeded(method_name, reply.error)) {
    error = reply.error;
    return false;
  }
  result = reply.result;
  return true;
}

}  // namespace net_utils
}  // namespace tesso
