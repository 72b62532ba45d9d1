// The ZMQ JSON-RPC envelope: real request texts parsed, answered along the
// request handler's road and written back, once over a real REP socket.
#include "rpc/message.h"

#include <gtest/gtest.h>

#include <string>

#include "rpc/daemon_messages.h"
#include "rpc/json_test_util.h"
#include "rpc/zmq_server.h"
#include "rpc/zmq_test_util.h"

namespace {
using namespace cryptonote::rpc;
namespace json = cryptonote::json;

std::string slice_text(const tesso::byte_slice& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// The request handler's road over the envelope, serving "get_height" alone.
std::string answer(std::string request, bool restricted = false) {
  try {
    FullMessage in{std::move(request), true};
    const std::string method = in.getRequestType();
    if (restricted && is_blocked_in_restricted_mode(method)) {
      Message refused;
      refused.status = Message::STATUS_FAILED;
      refused.error_text = "\"" + method + "\" is not available in restricted mode.";
      return slice_text(FullMessage::getResponse(refused, in.getID()));
    }
    if (method != GetHeight::name) return slice_text(BAD_REQUEST(method, in.getID()));
    GetHeight::Request req;
    req.fromJson(in.getMessage());
    GetHeight::Response res;
    res.height = 42;
    return slice_text(FullMessage::getResponse(res, in.getID()));
  } catch (const std::exception& e) {
    return slice_text(BAD_JSON(e.what()));
  }
}

std::string error_reply(const std::string& id, const std::string& status, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":1,\"error_str\":\"" + status +
         "\",\"message\":\"" + message + "\"}}";
}

std::string request(const std::string& method, const std::string& id_member) {
  return "{\"jsonrpc\":\"2.0\"," + id_member + "\"method\":" + method + ",\"params\":{}}";
}

TEST(ZmqEnvelope, request_envelope_is_exact) {
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":5,\"method\":\"get_height\",\"params\":{\"rpc_version\":131072}}",
            slice_text(FullMessage::getRequest("get_height", GetHeight::Request{}, 5)));
}

TEST(ZmqEnvelope, requests_are_answered_like_the_handler_does) {
  const std::string ok42 = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"height\":42}}";
  const struct {
    std::string in;
    bool restricted;
    std::string out;
  } cases[] = {
      {request("\"get_height\"", "\"id\":1,"), false, ok42},
      {"{\"jsonrpc\":1.0,\"id\":1,\"method\":\"get_height\",\"params\":null}", false, ok42},
      {"{\"params\":[],\"method\":\"get_height\",\"id\":1,\"jsonrpc\":null}", false, ok42},
      {"not json", false, error_reply("null", "Malformed json", "Failed to parse the json request")},
      {"[1,2]", false, error_reply("null", "Malformed json", "Failed to parse the json request")},
      {"{\"id\":1,\"method\":\"get_height\",\"params\":{}}", false,
       error_reply("null", "Malformed json", "Key \\\"jsonrpc\\\" missing from object.")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"params\":{}}", false,
       error_reply("null", "Malformed json", "Key \\\"method\\\" missing from object.")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_height\"}", false,
       error_reply("null", "Malformed json", "Key \\\"params\\\" missing from object.")},
      {request("5", "\"id\":1,"), false,
       error_reply("null", "Malformed json", "Json value has incorrect type, expected: Expected string")},
      {request("\"get_height\"", "\"id\":true,"), false,
       error_reply("null", "Malformed json",
                   "Json value has incorrect type, expected: Expected string, number or null")},
      {request("\"get_height\"", ""), false,
       error_reply("null", "Malformed json", "Key \\\"id\\\" missing from object.")},
      {request("\"no_such\"", "\"id\":7,"), false,
       error_reply("7", "Invalid request type", "\\\"no_such\\\" is not a valid request.")},
      {request("\"get_peer_list\"", "\"id\":\"abc\","), true,
       error_reply("\"abc\"", "Failed", "\\\"get_peer_list\\\" is not available in restricted mode.")},
      {request("\"flush_txpool\"", "\"id\":2,"), true,
       error_reply("2", "Failed", "\\\"flush_txpool\\\" is not available in restricted mode.")},
      {request("\"flush_txpool\"", "\"id\":2,"), false,
       error_reply("2", "Invalid request type", "\\\"flush_txpool\\\" is not a valid request.")},
      {request("\"get_height\"", "\"id\":3,"), true,
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":{\"rpc_version\":131072,\"height\":42}}"},
      // The method name ends at its first NUL.
      {request("\"get_height\\u0000xyz\"", "\"id\":1,"), false, ok42},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, answer(c.in, c.restricted)) << c.in;
}

TEST(ZmqEnvelope, ids_come_back_unchanged) {
  for (const std::string id : {"\"abc\"", "\"\"", "12345678901234", "-3", "1.5", "null", "18446744073709551615"}) {
    const std::string reply = answer(request("\"get_height\"", "\"id\":" + id + ","));
    EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":{\"rpc_version\":131072,\"height\":42}}", reply);
  }
}

TEST(ZmqEnvelope, status_other_than_ok_writes_error_only) {
  const rapidjson::Value id{9};
  for (const char* status : {Message::STATUS_RETRY, Message::STATUS_FAILED, "ok", "OK "}) {
    GetHeight::Response res;
    res.status = status;
    res.error_text = "why \"so\"";
    EXPECT_EQ(error_reply("9", status, "why \\\"so\\\""), slice_text(FullMessage::getResponse(res, id)));
  }
}

TEST(ZmqEnvelope, replies_are_read_back) {
  {
    FullMessage both{
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":1,\"error_str\":\"Failed\",\"message\":\"m\"},"
        "\"result\":{\"rpc_version\":131072,\"height\":7}}",
        false};
    GetHeight::Response res;
    res.fromJson(both.getMessage());
    EXPECT_EQ(7u, res.height);
    Message base;
    base.fromJson(both.getMessage());
    EXPECT_EQ(131072u, base.rpc_version);
    const cryptonote::rpc::error err = both.getError();
    EXPECT_TRUE(err.present);
    EXPECT_EQ("Failed", err.error_str);
    EXPECT_EQ("m", err.message);
    EXPECT_EQ(1, both.getID().GetInt());
  }
  {
    FullMessage ok{"{\"jsonrpc\":\"2.0\",\"result\":{}}", false};
    const cryptonote::rpc::error err = ok.getError();
    EXPECT_FALSE(err.present);
    EXPECT_EQ(1, err.code);
    EXPECT_THROW(ok.getID(), json::MISSING_KEY);
    Message base;
    try {
      base.fromJson(ok.getMessage());
      ADD_FAILURE() << "no rpc_version read";
    } catch (const json::MISSING_KEY& e) {
      EXPECT_STREQ("Key \"rpc_version\" missing from object.", e.what());
    }
  }
  try {
    FullMessage neither{"{\"jsonrpc\":\"2.0\",\"id\":1}", false};
    ADD_FAILURE() << "accepted a reply without result or error";
  } catch (const json::MISSING_KEY& e) {
    EXPECT_STREQ("Key \"error/result\" missing from object.", e.what());
  }
}

TEST(ZmqEnvelope, restricted_list_matches_whole_names_only) {
  EXPECT_NO_THROW(check_blocked_methods_sorted());
  for (const char* name : {"flush_txpool", "get_peer_list", "mining_status", "relay_tx", "save_bc",
                           "set_log_categories", "set_log_level", "start_mining", "stop_mining"})
    EXPECT_TRUE(is_blocked_in_restricted_mode(name)) << name;
  for (const char* name : {"", "get_peer_lis", "get_peer_listx", "GET_PEER_LIST", "get_height", "a", "zzz"})
    EXPECT_FALSE(is_blocked_in_restricted_mode(name)) << name;
}

// The envelope over the real server: what the client reads is what the road above writes.
struct envelope_handler : RpcHandler {
  tesso::byte_slice handle(std::string&& request) override { return tesso::byte_slice{answer(std::move(request))}; }
};

TEST(ZmqEnvelope, served_through_the_zmq_server) {
  envelope_handler handler;
  ZmqServer server{handler};
  const std::string port = zmqtest::free_port();
  ASSERT_NE(nullptr, server.init_rpc("127.0.0.1", port));
  server.run();

  zmqtest::client c;
  ASSERT_TRUE(c.connect("tcp://127.0.0.1:" + port));
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":11,\"result\":{\"rpc_version\":131072,\"height\":42}}",
            c.call(slice_text(FullMessage::getRequest("get_height", GetHeight::Request{}, 11))));
  EXPECT_EQ(error_reply("null", "Malformed json", "Failed to parse the json request"), c.call("{"));
  server.stop();
}

}  // namespace
