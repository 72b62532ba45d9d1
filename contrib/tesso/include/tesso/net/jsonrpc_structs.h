#pragma once
// JSON-RPC 2.0 envelopes around the RPC messages: the request with its
// params, the reply with a result or an error, and the answers the RPC front
// gives when the envelope itself is at fault. The "id" is carried as a whole
// storage entry, so any JSON value comes back exactly as it was sent.

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/portable_storage.h"

namespace tesso {
namespace json_rpc {

using envelope_log_category = serialization::log_category::net_http;

template <class T>
struct request {
  using kv_log_category = envelope_log_category;
  std::string jsonrpc;
  std::string method;
  serialization::storage_entry id;
  T params;
  // "params" that is absent or not an object leaves T as it was made.
  KV_FIELDS(request, KV(jsonrpc), KV(id), KV(method), KV(params))
};

struct error {
  std::int64_t code = 0;
  std::string message;
  KV_FIELDS(error, KV(code), KV(message))
};

// Stand-ins for an absent member: their key is never written.
struct dummy_error {};
struct dummy_result {};

// The client form: result or error, whichever the reply holds.
template <class T, class E>
struct response {
  using kv_log_category = envelope_log_category;
  std::string jsonrpc;
  T result;
  serialization::storage_entry id;
  E error;
  KV_FIELDS(response, KV(jsonrpc), KV(id), KV(result), KV(error))
};

// The server's success envelope.
template <class T>
struct response<T, dummy_error> {
  using kv_log_category = envelope_log_category;
  std::string jsonrpc;
  T result;
  serialization::storage_entry id;
  KV_FIELDS(response, KV(jsonrpc), KV(id), KV(result))
};

// The server's error envelope.
template <class E>
struct response<dummy_result, E> {
  using kv_log_category = envelope_log_category;
  std::string jsonrpc;
  E error;
  serialization::storage_entry id;
  KV_FIELDS(response, KV(jsonrpc), KV(id), KV(error))
};

// Bare params and results.
using request_uint64_vector = request<std::vector<std::uint64_t>>;
using request_string_vector = request<std::vector<std::string>>;
using request_string_list = request<std::list<std::string>>;
using string_result_response = response<std::string, dummy_error>;
using error_response = response<dummy_result, error>;

// A client's request envelope; this system's clients pass the id "0".
template <class T>
request<T> make_request(const std::string& method, const T& params,
                        const serialization::storage_entry& id = serialization::storage_entry(std::string("0"))) {
  request<T> r{};
  r.jsonrpc = "2.0";
  r.method = method;
  r.id = id;
  r.params = params;
  return r;
}

template <class T>
response<T, dummy_error> make_success(const T& result, const serialization::storage_entry& id) {
  response<T, dummy_error> r{};
  r.jsonrpc = "2.0";
  r.result = result;
  r.id = id;
  return r;
}

// The client's judgement of a loaded reply: a non-zero code or a non-empty
// message fails the call, which is logged under "net.http".
bool call_succeeded(const std::string& method, const error& err);

// ---- what the RPC front answers when the envelope is at fault ------------

// The id to echo: the body's "id", or the empty string when there is none.
serialization::storage_entry request_id(serialization::portable_storage& body);
// An absent "params" becomes an empty object, so the params' defaults apply.
void ensure_params(serialization::portable_storage& body);

// The JSON text of an error envelope ("jsonrpc" "2.0", indent 0, line breaks).
std::string error_reply(std::int64_t code, const std::string& message, const serialization::storage_entry& id);

constexpr std::int64_t parse_error_code = -32700;
constexpr std::int64_t invalid_request_code = -32600;
constexpr std::int64_t method_not_found_code = -32601;
constexpr std::int64_t invalid_params_code = -32602;
constexpr std::int64_t internal_error_code = -32603;

// The first two always carry the id 0, whatever the request's id.
std::string parse_error_reply();
std::string invalid_request_reply();
std::string method_not_found_reply(const serialization::storage_entry& id);
std::string invalid_params_reply(const serialization::storage_entry& id);

}  // namespace json_rpc
}  // namespace tesso
