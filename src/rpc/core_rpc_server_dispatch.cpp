/*
 * Carries one matched path or JSON-RPC method from request body to written answer, with the
 * message types hidden behind the function pointers of uri_steps and method_steps. Both runners go
 * the same way: load the request, call the handler, encode the result, and return early with an
 * error answer when a step fails. A path reports failure through the HTTP status, while a method
 * leaves the status alone and puts a JSON-RPC error in the body. The handler call sits in its own
 * try block, so a std::exception from it becomes an ordinary failed call.
 */
#include "rpc/core_rpc_server_dispatch.h"

#include <exception>
#include <string>

#include "blockchain_db/blockchain_db.h"
#include "tesso/byte_slice.h"
#include "tesso/misc_log_ex.h"
#include "tesso/span.h"

namespace cryptonote {
namespace rpc_dispatch {

namespace {
// Sets the status only; body and mime type stay as they were, so a caller that wants them fills
// them itself.
void answer(http_response_info& response, int code, const char* comment) {
  response.m_response_code = code;
  response.m_response_comment = comment;
}
}  // namespace

void run_uri_steps(const uri_steps& steps, const void* handler, void* req, void* res, core_rpc_server& server,
                   const core_rpc_server::uri_route& route, const http_request_info& query,
                   http_response_info& response, connection_context& ctx) {
  const answer_reads reads(route.path);
  const bool timed = steps_timed();
  const std::uint64_t t0 = step_time(timed);
  bool loaded;
  {
    // The block ends the life of the parsed tree before the handler runs, so its memory is not
    // held during the call.
    tesso::serialization::portable_storage body;
    loaded = route.binary ? body.load_from_binary(tesso::strspan(query.m_body)) : body.load_from_json(query.m_body);
    // The message is filled only from a body that parsed; either failure leads to the same 400
    // below.
    loaded = loaded && steps.load(req, body);
  }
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
    response.m_mime_type = "text/plain";
    // For the JSON route "/get_height" this reads "the body of /get_height is not a JSON request
    // of this method".
    response.m_body = std::string("the body of ") + route.path + " is not " +
                      (route.binary ? "a binary portable-storage" : "a JSON") + " request of this method\n";
    return;
  }
  const std::uint64_t t1 = step_time(timed);
  MCINFO("daemon.rpc", ctx << "calling " << route.path);
  bool ok = false;
  std::string damage;  // what a damaged store says of itself
  try {
    // A handler that returns false and one that throws both end in the 500 below.
    ok = steps.call(handler, server, req, res, &ctx);
  } catch (const std::exception& e) {
    MCERROR("daemon.rpc", ctx << "Failed to " << route.handler_name << "(): " << e.what());
    ok = false;
    // The pointer form of dynamic_cast gives null for other exceptions instead of throwing. The
    // text is copied because the exception ends with this catch block.
    if (dynamic_cast<const DB_DAMAGED*>(&e) != nullptr) damage = e.what();
  }
  if (!ok) {
    answer(response, 500, "Internal Server Error");
    if (!damage.empty()) {
      // As a JSON-RPC call says it: which part of the store cannot be given, and why.
      response.m_mime_type = "text/plain";
      response.m_body = damage + "\n";
    }
    return;
  }
  const std::uint64_t t2 = step_time(timed);
  if (route.binary) {
    // A binary answer goes from message to tree to bytes; the JSON branch writes straight into the
    // response body.
    tesso::serialization::portable_storage body;
    steps.store(res, body);
    tesso::byte_slice out;
    body.store_to_binary(out, 65536);
    // Assigned with an explicit length, since binary data may hold zero bytes that would end a C
    // string.
    response.m_body.assign(reinterpret_cast<const char*>(out.data()), out.size());
    response.m_mime_type = " application/octet-stream";
    response.m_header_info.m_content_type = " application/octet-stream";
  } else {
    steps.json(res, response.m_body);
    response.m_mime_type = "application/json";
    response.m_header_info.m_content_type = " application/json";
  }
  const std::uint64_t t3 = step_time(timed);
  // The figures are load, handler and encode time: instants 100, 102, 110 and 111 print as
  // 2/8/1ms.
  MCDEBUG("daemon.rpc", route.path << (route.binary ? "() processed with " : " processed with ") << (t1 - t0) << "/"
                                   << (t2 - t1) << "/" << (t3 - t2) << "ms");
}

// Expects the document already parsed and its method entry found, as handle_json_rpc does. The
// pointers in the call refer to envelopes owned by run_method, which outlive this function.
void run_method_steps(const method_steps& steps, const void* handler, const method_call& call,
                      bool internal_error_on_throw, core_rpc_server& server, const core_rpc_server::rpc_method& method,
                      tesso::serialization::portable_storage& doc, std::uint64_t t0, const http_request_info& query,
                      http_response_info& response, connection_context& ctx) {
  const answer_reads reads(method.name);
  // t0 is 0 when the caller did not time the call.
  const bool timed = t0 != 0 && steps_timed();
  response.m_mime_type = "application/json";
  if (!steps.load(call.request, doc)) {
    response.m_body = tesso::json_rpc::invalid_params_reply(*call.id);
    return;
  }
  const std::uint64_t t1 = step_time(timed);
  *call.reply_jsonrpc = "2.0";
  *call.reply_id = *call.id;
  // Prepared before the call because the handler writes its error straight into it. After a
  // success it is dropped, as only the reply is encoded.
  tesso::json_rpc::error_response failure{};
  failure.jsonrpc = "2.0";
  failure.id = *call.id;
  MCINFO("daemon.rpc", ctx << (internal_error_on_throw ? "calling RPC method " : "Calling RPC method ") << method.name);
  bool ok = false;
  try {
    ok = steps.call(handler, server, call.params, call.result, failure.error, &ctx);
  } catch (const std::exception& e) {
    MCERROR("daemon.rpc", ctx << "Failed to " << method.handler_name << "(): " << e.what());
    // The first match wins, so damage gets code -5 whatever other type the exception also has. If
    // no branch matches, the error keeps what the handler had set before throwing.
    if (dynamic_cast<const DB_DAMAGED*>(&e) != nullptr) {
      // The caller learns which block the store cannot give, and why.
      failure.error.code = -5;
      failure.error.message = e.what();
    } else if (dynamic_cast<const DB_ERROR*>(&e) != nullptr) {
      // The store failed, not the call: the caller learns how.
      failure.error.code = tesso::json_rpc::internal_error_code;
      failure.error.message = e.what();
    } else if (internal_error_on_throw) {
      failure.error.code = tesso::json_rpc::internal_error_code;
      failure.error.message = "Internal error";
    }
    ok = false;
  }
  if (!ok) {
    // No error goes out without a code and a text, whatever the handler left in it.
    if (failure.error.code == 0) failure.error.code = tesso::json_rpc::internal_error_code;
    // Code and text are completed separately: a handler that set code -1 and no text answers -1
    // with "Internal error".
    if (failure.error.message.empty()) failure.error.message = "Internal error";
    tesso::serialization::write_t_to_json(failure, response.m_body, 0, true);
    return;
  }
  const std::uint64_t t2 = step_time(timed);
  steps.json(call.reply, response.m_body);
  const std::uint64_t t3 = step_time(timed);
  response.m_mime_type = "application/json";
  response.m_header_info.m_content_type = " application/json";
  MCDEBUG("daemon.rpc", query.m_URI << "[" << method.name << "] processed with " << (t1 - t0) << "/" << (t2 - t1) << "/"
                                    << (t3 - t2) << "ms");
}

}  // namespace rpc_dispatch
}  // namespace cryptonote
