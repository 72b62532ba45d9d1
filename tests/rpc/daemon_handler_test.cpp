// The ZMQ request handler's dispatch over a real core: envelope checks, the
// method lookup, restricted mode, logging, the table checks, and one run
// through the real ZMQ server on 127.0.0.1.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rpc/daemon_handler_fixture.h"
#include "rpc/zmq_server.h"
#include "rpc/zmq_test_util.h"

namespace zeld_test {
namespace {

using cryptonote::rpc::DaemonHandler;
using cryptonote::rpc::handler_entry;

// Every test starts on a chain of exactly three blocks, so the heights in the expected replies are
// fixed numbers. The base fixture supplies the two handlers used throughout: open, which serves
// the whole table, and restricted, which refuses some names.
class ZmqDispatch : public daemon_handler_fixture {
 protected:
  // The base set-up has to run first, since add_block works on the node it creates.
  void SetUp() override {
    daemon_handler_fixture::SetUp();
    for (int i = 0; i < 3; ++i) add_block();
  }
};

// Holds only while the chain has the three blocks from SetUp. A test that adds a block must spell
// out its own result, as the server test does with height 4.
const std::string height3 = "{\"rpc_version\":131072,\"height\":3}";

TEST_F(ZmqDispatch, get_height_reply_is_exact) {
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + height3 + "}", call(*open, "get_height"));
}

// Whole replies are compared, so key order and escaping count too. A request built with a name
// alone carries empty params and id 1. The near misses get_heigh and get_heightt show that a
// prefix or an extension of a known name does not match, while a name with an embedded NUL is read
// only up to it and still finds get_height.
TEST_F(ZmqDispatch, envelope_and_lookup_answers) {
  const std::string malformed = "Malformed json", unknown = "Invalid request type";
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // ids come back as sent, or null when there was none
      {"{\"jsonrpc\":\"2.0\",\"method\":\"get_height\",\"params\":{}}",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":" + height3 + "}"},
      {request("get_height", "{}", "\"abc\""), "{\"jsonrpc\":\"2.0\",\"id\":\"abc\",\"result\":" + height3 + "}"},
      {request("get_height", "null", "-7.5"), "{\"jsonrpc\":\"2.0\",\"id\":-7.5,\"result\":" + height3 + "}"},
      {request("Get_info", "{}", "\"x\""), error_reply("\"x\"", unknown, "\\\"Get_info\\\" is not a valid request.")},
      {request("", "{}", "9"), error_reply("9", unknown, "\\\"\\\" is not a valid request.")},
      {request("get_height\\u0000junk", "{}", "2"), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":" + height3 + "}"},
      {request("get_heigh"), error_reply("1", unknown, "\\\"get_heigh\\\" is not a valid request.")},
      {request("get_heightt"), error_reply("1", unknown, "\\\"get_heightt\\\" is not a valid request.")},
      {request("zzz"), error_reply("1", unknown, "\\\"zzz\\\" is not a valid request.")},
      {request("a"), error_reply("1", unknown, "\\\"a\\\" is not a valid request.")},
      {request("get_rpc_version"),
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"rpc_version\":131072,\"version\":131072}}"},
      {request("get_peer_list"), failed("RPC method not yet implemented.")},
      // everything that throws is answered with a null id
      {"not json", error_reply("null", malformed, "Failed to parse the json request")},
      {"[1]", error_reply("null", malformed, "Failed to parse the json request")},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_height\"}",
       error_reply("null", malformed, "Key \\\"params\\\" missing from object.")},
      {"{\"id\":1,\"method\":\"get_height\",\"params\":{}}",
       error_reply("null", malformed, "Key \\\"jsonrpc\\\" missing from object.")},
      {request("get_height", "{}", "true"),
       error_reply("null", malformed, "Json value has incorrect type, expected: Expected string, number or null")},
      {request("get_block_hash", "{}", "5"), error_reply("null", malformed, "Key \\\"height\\\" missing from object.")},
      {request("get_block_hash", "{\"height\":\"1\"}", "5"),
       error_reply("null", malformed, "Json value has incorrect type, expected: unsigned integer")},
      {request("get_block_hash", "null", "5"),
       error_reply("null", malformed, "Json value has incorrect type, expected: json object")},
  };
  // handle gets a copy of its own, so c.in is still whole when a failure prints it.
  for (const auto& c : cases) EXPECT_EQ(c.out, text(open->handle(std::string(c.in)))) << c.in;
}

// Each listed name goes to both handlers: the restricted one must refuse it with the id echoed,
// the open one must treat it according to whether the table has it.
TEST_F(ZmqDispatch, restricted_mode_refuses_listed_names_before_the_lookup) {
  for (const char* method : {"flush_txpool", "relay_tx", "set_log_categories", "get_peer_list", "mining_status",
                             "save_bc", "set_log_level", "start_mining", "stop_mining"}) {
    // The backslashes are part of the expected text, because the name stands in quotes inside a
    // JSON string.
    const std::string quoted = std::string("\\\"") + method + "\\\"";
    EXPECT_EQ(failed(quoted + " is not available in restricted mode.", "\"q\""),
              call(*restricted, method, "{}", "\"q\""))
        << method;
    // the three without a method of their own are unknown outside restricted mode
    const std::string open_reply = call(*open, method, "{}");
    // For the other six names this is false, and the comparison below then demands any reply
    // except the unknown-method one. Adding one of these three to the table therefore means
    // changing this list as well.
    const bool unknown = std::string(method) == "flush_txpool" || std::string(method) == "relay_tx" ||
                         std::string(method) == "set_log_categories";
    EXPECT_EQ(unknown, open_reply == error_reply("1", "Invalid request type", quoted + " is not a valid request."))
        << method << ": " << open_reply;
  }
  // The refusal does not look at params, and only exact names are refused.
  EXPECT_EQ(failed("\\\"save_bc\\\" is not available in restricted mode."), call(*restricted, "save_bc", "[1,2]"));
  // One character more than a refused name gets past the refusal and fails in the lookup instead,
  // hence the different error.
  EXPECT_EQ(error_reply("1", "Invalid request type", "\\\"save_bc2\\\" is not a valid request."),
            call(*restricted, "save_bc2"));
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + height3 + "}", call(*restricted, "get_height"));
}

// Four calls' worth of setup would hide the rule: the restricted handler logs that a request came,
// but not its text, while the response is logged in full by both.
TEST_F(ZmqDispatch, requests_are_logged_in_full_only_when_unrestricted) {
  el::Loggers::setCategories("*:WARNING,net:DEBUG", true);
  // Empties the capture, so that records from the set-up are not counted below.
  capture->take();
  const std::string in = request("get_height");
  const std::string out = call(*open, "get_height");
  call(*restricted, "get_height");
  call(*open, "nope");
  std::vector<std::string> lines;
  // Other loggers and levels may write as well; only debug records of "net" are compared.
  for (const CapturedRecord& r : capture->take())
    if (r.logger == "net" && r.level == el::Level::Debug) lines.push_back(r.message);
  // Three requests give five lines, because the unknown method "nope" logs its request but no
  // response.
  EXPECT_EQ(
      (std::vector<std::string>{"Handling RPC request: " + in, "Returning RPC response: " + out, "Handling RPC request",
                                "Returning RPC response: " + out, "Handling RPC request: " + request("nope")}),
      lines);
}

// A handler that answers with the entry's own name, to see which one ran.
template <int N>
tesso::byte_slice marker(DaemonHandler&, const rapidjson::Value&, const rapidjson::Value&) {
  // The text is no JSON and has no envelope, yet the tests compare it with the full reply, so they
  // also show that handle passes on an entry's bytes unchanged.
  return tesso::byte_slice{std::string("entry ") + std::to_string(N)};
}

TEST_F(ZmqDispatch, a_given_table_is_checked_and_searched) {
  // equal neighbours pass the check; the first entry of a run is found
  static constexpr handler_entry table[] = {
      {"b", marker<0>}, {"d", marker<1>}, {"d", marker<2>}, {"f", marker<3>}, {"fa", marker<4>}};
  // The table is static and so outlives the handler that searches it.
  DaemonHandler h{*node, *p2p, false, table};
  const struct {
    const char* method;
    std::string reply;
  } cases[] = {{"b", "entry 0"}, {"d", "entry 1"}, {"f", "entry 3"}, {"fa", "entry 4"}};
  // "d" stands at positions 1 and 2 and must answer "entry 1". "f" and "fa" show that a name is
  // not confused with a longer one that starts the same.
  for (const auto& c : cases) EXPECT_EQ(c.reply, text(h.handle(request(c.method)))) << c.method;
  // These fall before the first entry, into the gaps, and after the last one; the empty name sorts
  // before everything.
  for (const char* missing : {"a", "c", "e", "fb", "g", "", "dd"}) {
    const std::string reply = text(h.handle(request(missing)));
    EXPECT_NE(std::string::npos, reply.find("Invalid request type")) << missing << ": " << reply;
  }
  // C++ has no arrays of length zero, so one entry is declared and the span covers none of it.
  // Finding "x" would mean the search read past its end.
  static constexpr handler_entry empty[] = {{"x", marker<0>}};
  DaemonHandler single{*node, *p2p, false, tesso::span<const handler_entry>(empty, 0)};
  EXPECT_NE(std::string::npos, text(single.handle(request("x"))).find("Invalid request type"));
}

// The name reported is the entry smaller than the one before it: get_block_hash after get_info.
// The later "a" is out of order too, but the first break is the one named.
TEST_F(ZmqDispatch, an_unsorted_table_stops_the_constructor_with_the_offending_name) {
  static constexpr handler_entry unsorted[] = {
      {"get_height", marker<0>}, {"get_info", marker<1>}, {"get_block_hash", marker<2>}, {"a", marker<3>}};
  try {
    DaemonHandler h{*node, *p2p, false, unsorted};
    // Reached only when the constructor does not throw; without it the test would pass silently.
    ADD_FAILURE() << "an unsorted table must be refused";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("ZMQ JSON-RPC handlers map is not properly sorted, see get_block_hash", e.what());
  }
  // byte order, not letters: "_" (0x5f) sorts after "Z" and before "a"
  static constexpr handler_entry bytes[] = {{"Z", marker<0>}, {"_", marker<1>}, {"a", marker<2>}};
  EXPECT_NO_THROW(DaemonHandler(*node, *p2p, true, bytes));
}

TEST_F(ZmqDispatch, served_through_the_real_zmq_server) {
  cryptonote::rpc::ZmqServer server{*open};
  const std::string port = zmqtest::free_port();
  ASSERT_FALSE(port.empty());
  // The server must be bound before run starts serving, and a null result ends the test here.
  ASSERT_NE(nullptr, server.init_rpc("127.0.0.1", port));
  server.run();

  zmqtest::client client;
  ASSERT_TRUE(client.connect("tcp://127.0.0.1:" + port));
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + height3 + "}", client.call(request("get_height")));
  // A broken request must still be answered, and the same client goes on to use the connection
  // afterwards.
  EXPECT_EQ(error_reply("null", "Malformed json", "Failed to parse the json request"), client.call("{"));
  // Added while the server is running: the next reply says 4, so the height is read for each
  // request and not kept from the start.
  add_block();
  EXPECT_EQ("{\"jsonrpc\":\"2.0\",\"id\":\"z\",\"result\":{\"rpc_version\":131072,\"height\":4}}",
            client.call(request("get_height", "null", "\"z\"")));
  // Serving ends here, before the handler and node it uses are torn down with the fixture.
  server.stop();
}

}  // namespace
}  // namespace zeld_test
