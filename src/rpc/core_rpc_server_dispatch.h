#pragma once
// How one path or JSON-RPC method entry runs: decode the body, call the
// handler, encode the answer, with the log lines of every call. Included by
// the route tables; handlers are bound as
//   uri_entry<COMMAND_RPC_GET_HEIGHT>("/get_height", "on_get_height", json, served, &core_rpc_server::on_get_height)

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "byte_slice.h"
#include "misc_log_ex.h"
#include "net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "serialization/keyvalue_serialization.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace cryptonote {
namespace rpc_dispatch {

using connection_context = core_rpc_server::connection_context;
using http_request_info = core_rpc_server::http_request_info;
using http_response_info = core_rpc_server::http_response_info;

// A message's request and response: its bare `request`/`response` when it
// declares one, else the value-initialised `request_t`/`response_t`.
template <class C, class = void>
struct request_of {
  using type = tesso::misc_utils::struct_init<typename C::request_t>;
};
template <class C>
struct request_of<C, std::void_t<typename C::request>> {
  using type = typename C::request;
};
template <class C, class = void>
struct response_of {
  using type = tesso::misc_utils::struct_init<typename C::response_t>;
};
template <class C>
struct response_of<C, std::void_t<typename C::response>> {
  using type = typename C::response;
};
template <class C>
using request_of_t = typename request_of<C>::type;
template <class C>
using response_of_t = typename response_of<C>::type;

template <class C>
using uri_handler =
    std::function<bool(core_rpc_server&, const request_of_t<C>&, response_of_t<C>&, const connection_context*)>;

template <class Req, class Res>
using method_handler =
    std::function<bool(core_rpc_server&, const Req&, Res&, tesso::json_rpc::error&, const connection_context*)>;

// Whole milliseconds of the steady clock, each instant truncated on its own.
inline std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count() /
      1000000);
}

inline void answer(http_response_info& response, int code, const char* comment) {
  response.m_response_code = code;
  response.m_response_comment = comment;
}

template <class C>
void run_uri(const uri_handler<C>& handler, core_rpc_server& server, const core_rpc_server::uri_route& route,
             const http_request_info& query, http_response_info& response, connection_context& ctx) {
  const std::uint64_t t0 = now_ms();
  request_of_t<C> req{};
  const bool loaded = route.binary ? tesso::serialization::load_t_from_binary(req, tesso::strspan(query.m_body))
                                   : tesso::serialization::load_t_from_json(req, query.m_body);
  if (!loaded) {
    if (route.binary) {
      MCERROR("daemon.rpc", "Failed to parse bin body data, body size=" << query.m_body.size());
    } else if (std::string(route.path) == "/set_bootstrap_daemon") {
      // its body can carry a password
      MCERROR("daemon.rpc", "Failed to parse json: \r\n");
    } else {
      MCERROR("daemon.rpc", "Failed to parse json: \r\n" << query.m_body);
    }
    answer(response, 400, "Bad request");
    return;
  }
  const std::uint64_t t1 = now_ms();
  response_of_t<C> res{};
  MCINFO("daemon.rpc", ctx << "calling " << route.path);
  bool ok = false;
  try {
    ok = handler(server, req, res, &ctx);
  } catch (const std::exception& e) {
    MCERROR("daemon.rpc", ctx << "Failed to " << route.handler_name << "(): " << e.what());
    ok = false;
  }
  if (!ok) {
    answer(response, 500, "Internal Server Error");
    return;
  }
  const std::uint64_t t2 = now_ms();
  if (route.binary) {
    tesso::byte_slice out;
    tesso::serialization::store_t_to_binary(res, out, 65536);
    response.m_body.assign(reinterpret_cast<const char*>(out.data()), out.size());
    response.m_mime_type = " application/octet-stream";
    response.m_header_info.m_content_type = " application/octet-stream";
  } else {
    tesso::serialization::store_t_to_json(res, response.m_body, 0, true);
    response.m_mime_type = "application/json";
    response.m_header_info.m_content_type = " application/json";
  }
  const std::uint64_t t3 = now_ms();
  MCDEBUG("daemon.rpc", route.path << (route.binary ? "() processed with " : " processed with ") << (t1 - t0) << "/"
                                   << (t2 - t1) << "/" << (t3 - t2) << "ms");
}

template <class C>
core_rpc_server::uri_route uri_entry(const char* path, const char* handler_name, bool binary, bool unrestricted_only,
                                     uri_handler<C> handler) {
  core_rpc_server::uri_route route{path, handler_name, binary, unrestricted_only, {}};
  if (handler)
    route.run = [handler = std::move(handler)](core_rpc_server& server, const core_rpc_server::uri_route& r,
                                               const http_request_info& query, http_response_info& response,
                                               connection_context& ctx) {
      run_uri<C>(handler, server, r, query, response, ctx);
    };
  return route;
}

template <class Req, class Res>
void run_method(const method_handler<Req, Res>& handler, bool internal_error_on_throw, core_rpc_server& server,
                const core_rpc_server::rpc_method& method, tesso::serialization::portable_storage& doc,
                std::uint64_t t0, const http_request_info& query, http_response_info& response,
                connection_context& ctx) {
  response.m_mime_type = "application/json";
  tesso::json_rpc::request<Req> req{};
  if (!req.load(doc)) {
    response.m_body = tesso::json_rpc::invalid_params_reply(req.id);
    return;
  }
  const std::uint64_t t1 = now_ms();
  tesso::json_rpc::response<Res, tesso::json_rpc::dummy_error> result{};
  result.jsonrpc = "2.0";
  result.id = req.id;
  tesso::json_rpc::error_response failure{};
  failure.jsonrpc = "2.0";
  failure.id = req.id;
  MCINFO("daemon.rpc", ctx << (internal_error_on_throw ? "calling RPC method " : "Calling RPC method ") << method.name);
  bool ok = false;
  try {
    ok = handler(server, req.params, result.result, failure.error, &ctx);
  } catch (const std::exception& e) {
    MCERROR("daemon.rpc", ctx << "Failed to " << method.handler_name << "(): " << e.what());
    if (internal_error_on_throw) {
      failure.error.code = tesso::json_rpc::internal_error_code;
      failure.error.message = "Internal error";
    }
    ok = false;
  }
  if (!ok) {
    response.m_body.clear();
    tesso::serialization::store_t_to_json(failure, response.m_body, 0, true);
    return;
  }
  const std::uint64_t t2 = now_ms();
  response.m_body.clear();
  tesso::serialization::store_t_to_json(result, response.m_body, 0, true);
  const std::uint64_t t3 = now_ms();
  response.m_mime_type = "application/json";
  response.m_header_info.m_content_type = " application/json";
  MCDEBUG("daemon.rpc", query.m_URI << "[" << method.name << "] processed with " << (t1 - t0) << "/" << (t2 - t1) << "/"
                                    << (t3 - t2) << "ms");
}

template <class Req, class Res>
core_rpc_server::rpc_method method_entry(const char* name, const char* handler_name, bool unrestricted_only,
                                         method_handler<Req, Res> handler, bool internal_error_on_throw = false) {
  core_rpc_server::rpc_method method{name, handler_name, unrestricted_only, {}};
  if (handler)
    method.run = [handler = std::move(handler), internal_error_on_throw](
                     core_rpc_server& server, const core_rpc_server::rpc_method& m,
                     tesso::serialization::portable_storage& doc, std::uint64_t t0, const http_request_info& query,
                     http_response_info& response, connection_context& ctx) {
      run_method<Req, Res>(handler, internal_error_on_throw, server, m, doc, t0, query, response, ctx);
    };
  return method;
}

// The one handler shape without an error object; an escaping exception
// answers "Internal error".
template <class Req, class Res>
core_rpc_server::rpc_method method_entry_without_error(
    const char* name, const char* handler_name, bool unrestricted_only,
    std::function<bool(core_rpc_server&, const Req&, Res&, const connection_context*)> handler) {
  method_handler<Req, Res> wrapped;
  if (handler)
    wrapped = [handler = std::move(handler)](core_rpc_server& server, const Req& req, Res& res, tesso::json_rpc::error&,
                                             const connection_context* ctx) { return handler(server, req, res, ctx); };
  return method_entry<Req, Res>(name, handler_name, unrestricted_only, std::move(wrapped), true);
}

template <class C>
core_rpc_server::rpc_method command_method(const char* name, const char* handler_name, bool unrestricted_only,
                                           method_handler<request_of_t<C>, response_of_t<C>> handler) {
  return method_entry<request_of_t<C>, response_of_t<C>>(name, handler_name, unrestricted_only, std::move(handler));
}

}  // namespace rpc_dispatch
}  // namespace cryptonote
