#pragma once
// How one path or JSON-RPC method entry runs: decode the body, call the
// handler, encode the answer, with the log lines of every call. Included by
// the route tables; handlers are bound as
//   uri_entry<COMMAND_RPC_GET_HEIGHT>("/get_height", "on_get_height", json, served, &core_rpc_server::on_get_height)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesso/misc_log_ex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_doc.h"
#include "tesso/serialization/keyvalue_json.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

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

// The steps of a call are timed only for the debug line that reports them:
// four clock reads a request otherwise cost more than the cheapest answers.
inline bool steps_timed() { return el::Loggers::allowed(el::Level::Debug, "daemon.rpc"); }
inline std::uint64_t step_time(bool timed) { return timed ? now_ms() : 0; }

// What one route does with its message types, behind plain pointers: the
// body, the log lines and the answers are the same code for every route, and
// only these steps are compiled per message.
struct uri_steps {
  bool (*load)(void* request, tesso::serialization::portable_storage& body);
  bool (*call)(const void* handler, core_rpc_server& server, const void* request, void* response,
               const connection_context* ctx);
  void (*store)(const void* response, tesso::serialization::portable_storage& body);
  void (*json)(const void* response, std::string& out);
};

void run_uri_steps(const uri_steps& steps, const void* handler, void* req, void* res, core_rpc_server& server,
                   const core_rpc_server::uri_route& route, const http_request_info& query,
                   http_response_info& response, connection_context& ctx);

template <class T>
bool load_message(void* message, tesso::serialization::portable_storage& body) {
  return static_cast<T*>(message)->load(body);
}
template <class T>
void store_message(const void* message, tesso::serialization::portable_storage& body) {
  static_cast<const T*>(message)->store(body);
}
// The JSON answer straight from the field map, the same text as the tree's.
template <class T>
void json_message(const void* message, std::string& out) {
  // The room of the last answer of this type (up to 64 KiB), taken at once instead of growing to it.
  static std::atomic<std::size_t> last_size{0};
  out.reserve(std::min<std::size_t>(last_size.load(std::memory_order_relaxed), 65536));
  tesso::serialization::write_t_to_json(*static_cast<const T*>(message), out, 0, true);
  last_size.store(out.size(), std::memory_order_relaxed);
}

template <class C>
bool call_uri(const void* handler, core_rpc_server& server, const void* req, void* res, const connection_context* ctx) {
  return (*static_cast<const uri_handler<C>*>(handler))(server, *static_cast<const request_of_t<C>*>(req),
                                                        *static_cast<response_of_t<C>*>(res), ctx);
}

template <class C>
void run_uri(const uri_handler<C>& handler, core_rpc_server& server, const core_rpc_server::uri_route& route,
             const http_request_info& query, http_response_info& response, connection_context& ctx) {
  static constexpr uri_steps steps{&load_message<request_of_t<C>>, &call_uri<C>, &store_message<response_of_t<C>>,
                                   &json_message<response_of_t<C>>};
  request_of_t<C> req{};
  response_of_t<C> res{};
  run_uri_steps(steps, &handler, &req, &res, server, route, query, response, ctx);
}

template <class C>
core_rpc_server::uri_route uri_entry(const char* path, const char* handler_name, bool binary, bool unrestricted_only,
                                     uri_handler<C> handler) {
  core_rpc_server::uri_route route{
      path, handler_name, binary, unrestricted_only, {}, &rpc_doc::describe_kv<request_of_t<C>, response_of_t<C>>};
  if (handler)
    route.run = [handler = std::move(handler)](core_rpc_server& server, const core_rpc_server::uri_route& r,
                                               const http_request_info& query, http_response_info& response,
                                               connection_context& ctx) {
      run_uri<C>(handler, server, r, query, response, ctx);
    };
  return route;
}

// A JSON-RPC method's steps: its request envelope loaded from the document,
// the handler called on the params, the success envelope written.
struct method_steps {
  bool (*load)(void* request, tesso::serialization::portable_storage& doc);
  bool (*call)(const void* handler, core_rpc_server& server, const void* params, void* result,
               tesso::json_rpc::error& error, const connection_context* ctx);
  void (*json)(const void* reply, std::string& out);
};

// The envelopes of one call: the loaded request (its id and params) and the
// success reply (its jsonrpc, id and result).
struct method_call {
  void* request;
  const tesso::serialization::storage_entry* id;
  const void* params;
  void* reply;
  std::string* reply_jsonrpc;
  tesso::serialization::storage_entry* reply_id;
  void* result;
};

void run_method_steps(const method_steps& steps, const void* handler, const method_call& call,
                      bool internal_error_on_throw, core_rpc_server& server, const core_rpc_server::rpc_method& method,
                      tesso::serialization::portable_storage& doc, std::uint64_t t0, const http_request_info& query,
                      http_response_info& response, connection_context& ctx);

template <class Req, class Res>
bool call_method(const void* handler, core_rpc_server& server, const void* params, void* result,
                 tesso::json_rpc::error& error, const connection_context* ctx) {
  return (*static_cast<const method_handler<Req, Res>*>(handler))(server, *static_cast<const Req*>(params),
                                                                  *static_cast<Res*>(result), error, ctx);
}

template <class Req, class Res>
void run_method(const method_handler<Req, Res>& handler, bool internal_error_on_throw, core_rpc_server& server,
                const core_rpc_server::rpc_method& method, tesso::serialization::portable_storage& doc,
                std::uint64_t t0, const http_request_info& query, http_response_info& response,
                connection_context& ctx) {
  using request_envelope = tesso::json_rpc::request<Req>;
  using reply_envelope = tesso::json_rpc::response<Res, tesso::json_rpc::dummy_error>;
  static constexpr method_steps steps{&load_message<request_envelope>, &call_method<Req, Res>,
                                      &json_message<reply_envelope>};
  request_envelope req{};
  reply_envelope result{};
  const method_call call{&req, &req.id, &req.params, &result, &result.jsonrpc, &result.id, &result.result};
  run_method_steps(steps, &handler, call, internal_error_on_throw, server, method, doc, t0, query, response, ctx);
}

template <class Req, class Res>
core_rpc_server::rpc_method method_entry(const char* name, const char* handler_name, bool unrestricted_only,
                                         method_handler<Req, Res> handler, bool internal_error_on_throw = false) {
  core_rpc_server::rpc_method method{name, handler_name, unrestricted_only, {}, &rpc_doc::describe_kv<Req, Res>};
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
