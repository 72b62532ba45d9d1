#pragma once
// One typed client call in the form its table entry gives: plain JSON to the
// entry's path, JSON-RPC 2.0 under its method on "/json_rpc" (id "0"), or
// binary to its path. Only the entry's own form is compiled.

#include <chrono>
#include <string>

#include "tesso/net/jsonrpc_structs.h"
#include "rpc/rpc_client_calls.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/http_abstract_invoke.h"

namespace cryptonote {
namespace rpc_client {

template <class Command>
using request_of = tesso::misc_utils::struct_init<typename Command::request_t>;
template <class Command>
using response_of = tesso::misc_utils::struct_init<typename Command::response_t>;

// `error` receives a JSON-RPC reply's error (cleared when the exchange
// fails); the other forms leave it alone.
template <const call_target& target, class Command, class Transport>
bool send_call(const request_of<Command>& request, response_of<Command>& response, Transport& transport,
               std::chrono::milliseconds timeout, tesso::json_rpc::error& error) {
  const boost::string_ref name(target.name.data(), target.name.size());
  if constexpr (target.form == call_form::json) {
    return tesso::net_utils::invoke_http_json(name, request, response, transport, timeout, "POST");
  } else if constexpr (target.form == call_form::binary) {
    return tesso::net_utils::invoke_http_bin(name, request, response, transport, timeout, "POST");
  } else {
    const boost::string_ref uri(json_rpc_path.data(), json_rpc_path.size());
    return tesso::net_utils::invoke_http_json_rpc(uri, std::string(target.name), request, response, error, transport,
                                                  timeout, "POST", "0");
  }
}

}  // namespace rpc_client
}  // namespace cryptonote
