// Request entry: path lookup, the JSON-RPC envelope and the answers to
// requests that reach no handler.

#include <algorithm>
#include <exception>
#include <string>

#include "tesso/misc_log_ex.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "tesso/storages/portable_storage.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
// The MINFO and MERROR lines below name no category and log under this one, so it has to be set
// after the includes, which may define their own.
#define TARVIK_DEFAULT_LOG_CATEGORY "daemon.rpc"

namespace cryptonote {

namespace {

// A page of another site may make the browser send requests here; without a
// login nothing else stops it, since no entry looks at the method or the
// content type. Only origins the operator allowed pass.
bool foreign_origin(const core_rpc_server::http_request_info& query,
                    const tesso::net_utils::http::http_handler_config& config) {
  const std::string& origin = query.m_header_info.m_origin;
  // A request without an Origin header passes, as programs other than browsers usually send none.
  if (origin.empty() || config.m_login) return false;
  const auto& allowed = config.m_allowed_origins;
  // The binary search needs the allowed list sorted and compares whole strings. With an empty list
  // each origin that reaches this line is foreign.
  return std::find(allowed.begin(), allowed.end(), "*") == allowed.end() &&
         !std::binary_search(allowed.begin(), allowed.end(), origin);
}

}  // namespace

// Returns true on each path, since failures too are answered here through the status. The 200 set
// first stands unless a later step replaces it, so JSON-RPC errors go out with it.
bool core_rpc_server::handle_http_request(const http_request_info& query_info, http_response_info& response,
                                          connection_context& ctx) {
  MINFO("HTTP [" << ctx.m_remote_address.host_str() << "] " << query_info.m_method_text << " " << query_info.m_URI);
  response.m_response_code = 200;
  response.m_response_comment = "Ok";
  // Refused before the path lookup, so no handler has run for a foreign page.
  if (foreign_origin(query_info, m_net_server.get_shared_state())) {
    response.m_response_code = 403;
    response.m_response_comment = "Forbidden";
    return true;
  }
  try {
    if (!handle_http_request_map(query_info, response, ctx)) {
      response.m_response_code = 404;
      response.m_response_comment = "Not found";
    }
  } catch (const std::exception& e) {
    // The runners already turn a handler's std::exception into an answer; one arriving here was
    // thrown around that call, for example while parsing or encoding.
    MERROR(ctx << "Exception in handle_http_request_map: " << e.what());
    response.m_response_code = 500;
    response.m_response_comment = "Internal Server Error";
  } catch (...) {
    // must not reach the worker thread of the HTTP layer
    MERROR(ctx << "Exception in handle_http_request_map: unknown exception");
    response.m_response_code = 500;
    response.m_response_comment = "Internal Server Error";
  }
  return true;
}

template <class t_context>
bool core_rpc_server::handle_http_request_map(const http_request_info& query_info, http_response_info& response_info,
                                              t_context& m_conn_context) {
  for (const auto& route : m_uri_routes) {
    // A restricted server passes over such a route, so the caller gets the same 404 as for an
    // unknown path.
    if (route.unrestricted_only && m_restricted) continue;
    // An entry built without a handler has an empty run and is skipped. The URI must match in
    // full: "/get_height/" does not reach "/get_height".
    if (!route.run || query_info.m_URI != route.path) continue;
    route.run(*this, route, query_info, response_info, m_conn_context);
    return true;
  }
  if (query_info.m_URI == "/json_rpc") {
    handle_json_rpc(query_info, response_info, m_conn_context);
    return true;
  }
  return false;
}

// Compiles the template for the server's own context type here, so units that see only its
// declaration can link to it.
template bool core_rpc_server::handle_http_request_map<core_rpc_server::connection_context>(const http_request_info&,
                                                                                            http_response_info&,
                                                                                            connection_context&);

void core_rpc_server::handle_json_rpc(const http_request_info& query_info, http_response_info& response,
                                      connection_context& ctx) {
  // Taken before the parse, so the first figure of the debug line includes it. It is 0 when debug
  // logging is off, which run_method_steps takes as not timed.
  const std::uint64_t t0_ns_ms = rpc_dispatch::step_time(rpc_dispatch::steps_timed());
  response.m_mime_type = "application/json";
  tesso::serialization::portable_storage doc;
  if (!doc.load_from_json(query_info.m_body)) {
    response.m_body = tesso::json_rpc::parse_error_reply();
    return;
  }
  // Read ahead of the lookup because the method-not-found reply must carry it; a method that is
  // found loads the id again with its envelope.
  const tesso::serialization::storage_entry id = tesso::json_rpc::request_id(doc);
  std::string method_name;
  if (!doc.get_value("method", method_name, nullptr)) {
    response.m_body = tesso::json_rpc::invalid_request_reply();
    return;
  }
  // Has to come before the run below, which loads the envelope with its params from this same
  // document.
  tesso::json_rpc::ensure_params(doc);
  for (const auto& method : m_rpc_methods) {
    // A method closed to restricted callers gets the same reply as an unknown name.
    if (method.unrestricted_only && m_restricted) continue;
    if (!method.run || method_name != method.name) continue;
    method.run(*this, method, doc, t0_ns_ms, query_info, response, ctx);
    return;
  }
  response.m_body = tesso::json_rpc::method_not_found_reply(id);
}

}  // namespace cryptonote
