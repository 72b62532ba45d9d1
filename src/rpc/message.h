#pragma once
// The JSON-RPC 2.0 envelope of the ZMQ interface: the message body base, the
// parsed envelope of one received text and the writers of request and reply
// envelopes.

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <string>

#include "tesso/byte_slice.h"
#include "tesso/byte_stream.h"
#include "rpc/message_data_structs.h"

namespace cryptonote {
namespace rpc {

// The interface version every body carries as "rpc_version".
constexpr std::uint32_t DAEMON_RPC_VERSION_ZMQ = 0x20000;

class Message {
 public:
  static const char* STATUS_OK;
  static const char* STATUS_RETRY;
  static const char* STATUS_FAILED;
  static const char* STATUS_BAD_REQUEST;
  static const char* STATUS_BAD_JSON;

  Message() : status(STATUS_OK), rpc_version(0) {}

  // The body object: "rpc_version" first, then what doToJson writes.
  void toJson(rapidjson::Writer<tesso::byte_stream>& dest) const;

  // Writes the class's own members into the open body object.
  virtual void doToJson(rapidjson::Writer<tesso::byte_stream>& dest) const {}
  virtual ~Message() = default;
  // The base reads "rpc_version"; message classes read their own members only.
  virtual void fromJson(const rapidjson::Value& val);

  std::string status;
  std::string error_text;
  std::uint32_t rpc_version;
};

// One received envelope. Strings are decoded in place into the kept text,
// so the document never outlives it.
class FullMessage {
 public:
  // Throws the json errors on the first problem of a request (`request`
  // true) or reply envelope.
  FullMessage(std::string&& text, bool request);
  FullMessage(const FullMessage&) = delete;
  FullMessage& operator=(const FullMessage&) = delete;

  // The "method" string, up to its first NUL.
  std::string getRequestType() const;
  // "params", else "result", else "error".
  const rapidjson::Value& getMessage() const;
  rapidjson::Value getMessageCopy();
  const rapidjson::Value& getID() const;
  // The "id" member, or a null value when there is none: a request may omit it.
  const rapidjson::Value& getIDOrNull() const noexcept;
  cryptonote::rpc::error getError();

  static tesso::byte_slice getRequest(const std::string& method, const Message& message, unsigned id);
  // "result" when the status is exactly "OK", else "error"; the id is echoed as parsed.
  static tesso::byte_slice getResponse(const Message& message, const rapidjson::Value& id);

 private:
  std::string m_text;
  rapidjson::Document m_document;
};

tesso::byte_slice BAD_REQUEST(const std::string& method, const rapidjson::Value& id);
tesso::byte_slice BAD_REQUEST(const std::string& method);
tesso::byte_slice BAD_JSON(const std::string& details);

void validate_id_field(const rapidjson::Value& document);

// True for a method that a node in restricted mode refuses, by exact name.
bool is_blocked_in_restricted_mode(boost::string_ref method) noexcept;
// Throws std::logic_error naming the first out-of-order restricted name.
void check_blocked_methods_sorted();

}  // namespace rpc
}  // namespace cryptonote
