#include "rpc/message.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "rpc/json_object.h"

namespace cryptonote {
namespace rpc {
namespace {
namespace json = cryptonote::json;

constexpr const char id_field[] = "id";
constexpr const char method_field[] = "method";
constexpr const char params_field[] = "params";
constexpr const char result_field[] = "result";
constexpr const char error_field[] = "error";

// Byte order: the lookup below is a binary search.
constexpr const char* const blocked_in_restricted_mode[] = {
    "flush_txpool",       "get_peer_list", "mining_status", "relay_tx",    "save_bc",
    "set_log_categories", "set_log_level", "start_mining",  "stop_mining",
};

bool byte_less(boost::string_ref a, boost::string_ref b) noexcept { return a.compare(b) < 0; }

const rapidjson::Value& get_method_field(const rapidjson::Value& document) {
  const auto method = document.FindMember(method_field);
  if (method == document.MemberEnd()) throw json::MISSING_KEY(method_field);
  if (!method->value.IsString()) throw json::WRONG_TYPE("Expected string");
  return method->value;
}

tesso::byte_slice finish(tesso::byte_stream&& out, const json::writer& w) {
  if (!w.IsComplete()) throw std::logic_error("Invalid JSON tree generated");
  // Not shrunk: shrinking a large reply copies it, and the slice lives only until sent.
  return tesso::byte_slice{std::move(out), false};
}
}  // namespace

const char* Message::STATUS_OK = "OK";
const char* Message::STATUS_RETRY = "Retry";
const char* Message::STATUS_FAILED = "Failed";
const char* Message::STATUS_BAD_REQUEST = "Invalid request type";
const char* Message::STATUS_BAD_JSON = "Malformed json";

void Message::toJson(rapidjson::Writer<tesso::byte_stream>& dest) const {
  dest.StartObject();
  json::write_member(dest, "rpc_version", DAEMON_RPC_VERSION_ZMQ);
  doToJson(dest);
  dest.EndObject();
}

void Message::fromJson(const rapidjson::Value& val) { json::read_member(val, "rpc_version", rpc_version); }

FullMessage::FullMessage(std::string&& text, bool request) : m_text(std::move(text)) {
  // Iterative: nesting depth costs heap, not stack.
  m_document.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&m_text[0]);
  if (m_document.HasParseError() || !m_document.IsObject()) throw json::PARSE_FAIL();

  if (!m_document.HasMember("jsonrpc")) throw json::MISSING_KEY("jsonrpc");
  if (request) {
    get_method_field(m_document);
    if (!m_document.HasMember(params_field)) throw json::MISSING_KEY(params_field);
    validate_id_field(m_document);
  } else if (!m_document.HasMember(result_field) && !m_document.HasMember(error_field)) {
    throw json::MISSING_KEY("error/result");
  }
}

std::string FullMessage::getRequestType() const { return get_method_field(m_document).GetString(); }

const rapidjson::Value& FullMessage::getMessage() const {
  for (const char* key : {params_field, result_field, error_field}) {
    const auto member = m_document.FindMember(key);
    if (member != m_document.MemberEnd()) return member->value;
  }
  throw json::MISSING_KEY(error_field);
}

rapidjson::Value FullMessage::getMessageCopy() { return rapidjson::Value(getMessage(), m_document.GetAllocator()); }

const rapidjson::Value& FullMessage::getID() const {
  const auto id = m_document.FindMember(id_field);
  if (id == m_document.MemberEnd()) throw json::MISSING_KEY(id_field);
  return id->value;
}

const rapidjson::Value& FullMessage::getIDOrNull() const noexcept {
  static const rapidjson::Value null_id{};
  const auto id = m_document.FindMember(id_field);
  return id == m_document.MemberEnd() ? null_id : id->value;
}

cryptonote::rpc::error FullMessage::getError() {
  cryptonote::rpc::error err{};
  err.code = 1;
  const rapidjson::Document& document = m_document;  // const iterators compare without C++20's reversed candidates
  const auto member = document.FindMember(error_field);
  if (member != document.MemberEnd()) {
    json::fromJsonValue(member->value, err);
    err.present = true;
  }
  return err;
}

tesso::byte_slice FullMessage::getRequest(const std::string& method, const Message& message, unsigned id) {
  tesso::byte_stream out;
  json::writer w{out};
  w.StartObject();
  json::write_member(w, "jsonrpc", "2.0");
  json::write_member(w, id_field, id);
  json::write_member(w, method_field, method);
  w.Key(params_field);
  message.toJson(w);
  w.EndObject();
  return finish(std::move(out), w);
}

tesso::byte_slice FullMessage::getResponse(const Message& message, const rapidjson::Value& id) {
  tesso::byte_stream out;
  json::writer w{out};
  w.StartObject();
  json::write_member(w, "jsonrpc", "2.0");
  json::write_member(w, id_field, id);
  if (message.status == Message::STATUS_OK) {
    w.Key(result_field);
    message.toJson(w);
  } else {
    cryptonote::rpc::error err{};
    err.code = 1;
    err.error_str = message.status;
    err.message = message.error_text;
    json::write_member(w, error_field, err);
  }
  w.EndObject();
  return finish(std::move(out), w);
}

tesso::byte_slice BAD_REQUEST(const std::string& method, const rapidjson::Value& id) {
  Message fail;
  fail.status = Message::STATUS_BAD_REQUEST;
  fail.error_text = "\"" + method + "\" is not a valid request.";
  return FullMessage::getResponse(fail, id);
}

tesso::byte_slice BAD_REQUEST(const std::string& method) { return BAD_REQUEST(method, rapidjson::Value{}); }

tesso::byte_slice BAD_JSON(const std::string& details) {
  Message fail;
  fail.status = Message::STATUS_BAD_JSON;
  fail.error_text = details;
  return FullMessage::getResponse(fail, rapidjson::Value{});
}

void validate_id_field(const rapidjson::Value& document) {
  const auto id = document.FindMember(id_field);
  if (id == document.MemberEnd()) return;
  if (!(id->value.IsString() || id->value.IsNumber() || id->value.IsNull()))
    throw json::WRONG_TYPE("Expected string, number or null");
}

bool is_blocked_in_restricted_mode(boost::string_ref method) noexcept {
  return std::binary_search(std::begin(blocked_in_restricted_mode), std::end(blocked_in_restricted_mode), method,
                            [](boost::string_ref a, boost::string_ref b) { return byte_less(a, b); });
}

void check_blocked_methods_sorted() {
  const auto first = std::begin(blocked_in_restricted_mode);
  const auto last = std::end(blocked_in_restricted_mode);
  const auto bad = std::is_sorted_until(first, last, [](const char* a, const char* b) { return byte_less(a, b); });
  if (bad != last) throw std::logic_error(std::string("ZMQ restricted-method map is not properly sorted, see ") + *bad);
}

}  // namespace rpc
}  // namespace cryptonote
