#include "tesso/net/jsonrpc_structs.h"

#include "tesso/misc_log_ex.h"

namespace tesso {
namespace json_rpc {

bool call_succeeded(const std::string& method, const error& err) {
  if (err.code == 0 && err.message.empty()) return true;
  MCERROR("net.http", "RPC call of \"" << method << "\" returned error: " << err.code << ", message: " << err.message);
  return false;
}

serialization::storage_entry request_id(serialization::portable_storage& body) {
  serialization::storage_entry id(std::string{});
  body.get_value("id", id, nullptr);
  return id;
}

void ensure_params(serialization::portable_storage& body) {
  if (!body.find_storage_entry("params", &body.root())) body.open_section("params", nullptr, true);
}

std::string error_reply(std::int64_t code, const std::string& message, const serialization::storage_entry& id) {
  error_response r{};
  r.jsonrpc = "2.0";
  r.error.code = code;
  r.error.message = message;
  r.id = id;
  std::string out;
  serialization::store_t_to_json(r, out, 0, true);
  return out;
}

std::string parse_error_reply() {
  return error_reply(parse_error_code, "Parse error", serialization::storage_entry(std::uint64_t(0)));
}

std::string invalid_request_reply() {
  return error_reply(invalid_request_code, "Invalid Request", serialization::storage_entry(std::uint64_t(0)));
}

std::string method_not_found_reply(const serialization::storage_entry& id) {
  return error_reply(method_not_found_code, "Method not found", id);
}

std::string invalid_params_reply(const serialization::storage_entry& id) {
  return error_reply(invalid_params_code, "Invalid params", id);
}

}  // namespace json_rpc
}  // namespace tesso
