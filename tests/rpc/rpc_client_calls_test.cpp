// The typed client calls against a scripted HTTP server on 127.0.0.1, over
// the real blocking client: the exact request sent, and what good, malformed
// and failing answers give.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "helpers/scripted_http_server.h"
#include "logging/log_fixture.h"
#include "rpc/bootstrap_daemon.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc/core_rpc_server_commands_defs_outputs.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc/rpc_client_calls.h"
#include "rpc/rpc_client_invoke.h"
#include "rpc_test_util.h"
#include "tesso/storages/http_abstract_invoke.h"
#include "tesso/http_login_server.h"

using namespace cryptonote;
using namespace cryptonote::rpc_client;
using tesso::json_rpc::error;
using tesso::net_utils::invoke_http_bin;
using tesso::net_utils::invoke_http_json;
using tesso::net_utils::invoke_http_json_rpc;
using tesso::net_utils::http::http_simple_client;
using test_http::scripted_http_server;

namespace {

// A ceiling on the wait and not a delay, since a call returns once its answer is in. ConsoleTable
// checks that console_timeout has this same count, so the direct calls here run under the
// console's own limit.
constexpr std::chrono::milliseconds console_ms{210000};

// Each test gets a fresh fixture, so scripted answers, recorded requests and the connection don't
// carry over from one test to the next. Tests script an answer, make a call, then look at three
// things: the returned value, the request the server recorded and the captured log lines.
class ClientCall : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // The failure lines these tests compare are written at INFO under "net.http", so that category
    // is opened one step further than the rest. With everything at WARNING the expected lines
    // would be missing.
    el::Loggers::setCategories("*:WARNING,net.http:INFO", true);
    // The server has to be up before the client can connect to it. Both checks are fatal, and a
    // fatal failure in SetUp makes the test framework skip the test body, so no test runs against
    // a half-built fixture.
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(test_http::connect_client(client, server));
  }
  void TearDown() override {
    client.disconnect();
    LogFixture::TearDown();
  }
  // "net.http" lines of the given level since the last call.
  std::vector<std::string> lines(el::Level level = el::Level::Info) {
    // The capture is drained whole before filtering, so asking for one level also throws away the
    // lines of the others. A test that needs both INFO and ERROR lines from one call can't get
    // them with two calls of this helper.
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == level && r.logger == "net.http") out.push_back(r.message);
    return out;
  }
  std::vector<std::string> all_messages() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.logger + "|" + r.message);
    return out;
  }

  // Declared before the client so that it is destroyed after it: members go in reverse order, and
  // the client's end of the connection is gone before the server stops.
  scripted_http_server server;
  http_simple_client client;
};

template <class C>
using req = cryptonote::rpc_client::request_of<C>;
template <class C>
using res = cryptonote::rpc_client::response_of<C>;

// ---------------------------------------------------------------------------
// The plain JSON call.

TEST_F(ClientCall, JsonRequestBytes) {
  // A scripted answer stays in force until the next one is set, so this one serves both calls of
  // the test.
  server.answer(200, "{\"status\":\"OK\"}");

  // Optional members at their defaults: the writer's empty object.
  req<COMMAND_RPC_GET_PEER_LIST> peers;
  // The default of this member is true, so setting it to true leaves it out of the body. Omission
  // goes by comparison with the default, not with zero or false.
  peers.public_only = true;
  res<COMMAND_RPC_GET_PEER_LIST> peers_out;
  ASSERT_TRUE(invoke_http_json("/get_peer_list", peers, peers_out, client, console_ms, "POST"));
  auto r = server.last();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.uri, "/get_peer_list");
  // The raw bytes are compared: brace, carriage return, line feed, brace. That makes four, which
  // is the Content-Length expected below.
  EXPECT_EQ(r.body, "{\r\n}");
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(r.content_length, "4");
  // The one extra header next to the transport's own.
  EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << r.head;
  // Counts line ends, stepping two characters past each match so that a pair is not found twice.
  // One more header from the call or the transport would raise the count to five.
  std::size_t header_lines = 0;
  for (std::size_t p = r.head.find("\r\n"); p != std::string::npos; p = r.head.find("\r\n", p + 2)) ++header_lines;
  EXPECT_EQ(header_lines, 4u) << r.head;  // request line, Host, Content-Length, Content-Type
  EXPECT_EQ(peers_out.status, "OK");

  // An empty list is absent, an empty string present; names ascend.
  req<COMMAND_RPC_GET_TRANSACTIONS> txs;
  txs.decode_as_json = true;
  txs.split = true;
  res<COMMAND_RPC_GET_TRANSACTIONS> txs_out;
  ASSERT_TRUE(invoke_http_json("/gettransactions", txs, txs_out, client, console_ms, "POST"));
  // Compared without compacting, so the line breaks and the two-space indent are pinned along with
  // the members. Compare the JSON-RPC tests, which compact the body first and check just members
  // and order.
  EXPECT_EQ(server.last().body, "{\r\n  \"client\": \"\",\r\n  \"decode_as_json\": true,\r\n  \"split\": true\r\n}");
}

TEST_F(ClientCall, ControlBytesInARequestReachTheServerIntact) {
  server.answer(200, "{\"status\":\"OK\"}");
  req<COMMAND_RPC_SET_LOG_CATEGORIES> in;
  // The explicit length of 6 is needed because of the zero byte: built from the bare literal, the
  // string would end after "a", the vertical tab and "b", and the test would miss the bytes that
  // matter.
  in.categories = std::string("a\vb\0c\x1f", 6);
  res<COMMAND_RPC_SET_LOG_CATEGORIES> out;
  ASSERT_TRUE(invoke_http_json("/set_log_categories", in, out, client, console_ms, "POST"));
  const auto body = server.last().body;
  EXPECT_EQ(rpctest::compact(body), "{\"categories\":\"a\\u000bb\\u0000c\\u001f\"}");
  req<COMMAND_RPC_SET_LOG_CATEGORIES> back;
  ASSERT_TRUE(tesso::serialization::load_t_from_json(back, body));
  EXPECT_EQ(back.categories, in.categories);
}

TEST_F(ClientCall, JsonAnswers) {
  // One row per answer. The last three fields describe what is left behind: the log line and the
  // two response members, which tell a body that was not read from one that was read in part.
  struct answer_case {
    int code;
    std::string body;
    bool result;
    std::string info_line;  // "" when no INFO line is expected
    std::uint64_t height;   // the response's height afterwards (it starts at 99)
    std::string status;     // and its status (it starts at "before")
  };
  // The double space before the path is part of the logged text. Each row that expects the line
  // appends its own code, as in "... wrong response code: 404".
  const std::string code_line = "Failed to invoke http request to  /getinfo, wrong response code: ";
  const std::string good = "{\"status\":\"OK\",\"height\":12}";
  // Just 200 is accepted: 201 and 204 fail although they carry the same good body, and that body
  // is not loaded, so height stays 99. Rows refused while reading the JSON return false too, but
  // leave no INFO line, which is how the two kinds of failure differ in the log.
  const answer_case cases[] = {
      {200, good, true, "", 12, "OK"},
      {201, good, false, code_line + "201", 99, "before"},
      {204, good, false, code_line + "204", 99, "before"},
      {301, good, false, code_line + "301", 99, "before"},
      {404, good, false, code_line + "404", 99, "before"},
      {500, good, false, code_line + "500", 99, "before"},
      {200, "<html><body>OK</body></html>", false, "", 99, "before"},
      {200, "[{\"status\":\"OK\"}]", false, "", 99, "before"},
      // Nothing to read: true, and the caller's status check catches it.
      {200, "", true, "", 99, "before"},
      {200, " \t\n\v\f\r", true, "", 99, "before"},
      // Cut before the closing brace: the reader refuses it.
      {200, "{\"status\":\"OK\",\"height\":12", false, "", 99, "before"},
      // A member without "status" still loads.
      {200, "{\"height\":5}", true, "", 5, "before"},
      // "height" is read before the refused "target_height" and keeps its value.
      {200, "{\"status\":\"OK\",\"height\":7,\"target_height\":{\"x\":1}}", false, "", 7, "OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.body);
    // One connection per call, as the console's client makes them.
    client.disconnect();
    ASSERT_TRUE(test_http::connect_client(client, server));
    server.answer(c.code, c.body);
    req<COMMAND_RPC_GET_INFO> in;
    res<COMMAND_RPC_GET_INFO> out;
    // Neither start value occurs in an answer, so an untouched member can be told from a loaded
    // one. The body {"height":5}, for instance, must give 5 and still "before".
    out.height = 99;
    out.status = "before";
    EXPECT_EQ(invoke_http_json("/getinfo", in, out, client, console_ms, "POST"), c.result);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.status, c.status);
    // Stored once, because a second call would find the capture already empty. Draining it in
    // every round also keeps one row's line from being counted against the next.
    const auto info = lines();
    if (c.info_line.empty()) {
      EXPECT_TRUE(info.empty()) << info.front();
    } else {
      // Fatal, so that info[0] is not read from an empty vector. It also ends the loop, and the
      // rows after a failing one are then not run.
      ASSERT_EQ(info.size(), 1u);
      EXPECT_EQ(info[0], c.info_line);
    }
    EXPECT_EQ(server.last().uri, "/getinfo");
  }
}

// The same kind of refusal as the last row of JsonAnswers, an object where a number belongs, seen
// from the log side: the reader's complaint is an ERROR line, which is why that table finds no
// INFO line for it.
TEST_F(ClientCall, RefusedValueLogsTheUnserializingError) {
  server.answer(200, "{\"status\":\"OK\",\"height\":{\"x\":1}}");
  req<COMMAND_RPC_GET_INFO> in;
  res<COMMAND_RPC_GET_INFO> out;
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, client, console_ms, "POST"));
  const auto errors = lines(el::Level::Error);
  // Fatal because back() on an empty vector is undefined.
  ASSERT_FALSE(errors.empty());
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The text after the prefix is left open, and other ERROR lines may come before this one.
  EXPECT_EQ(errors.back().rfind("Exception on unserializing: ", 0), 0u) << errors.back();
}

// A transport that answers without a response record.
struct recordless_transport {
  // Lets the test show that a missing record is treated as a final failure and the request is not
  // sent a second time.
  int calls = 0;
  // The JSON call is a template over its transport, so a type with just this member function can
  // stand in for a real client, without a base class or a connection.
  bool invoke(boost::string_ref, boost::string_ref, boost::string_ref, std::chrono::milliseconds,
              const tesso::net_utils::http::http_response_info** info, const tesso::net_utils::http::fields_list&) {
    ++calls;
    *info = nullptr;
    // Success together with a null record is the point of this type: the caller has to check the
    // pointer as well as the returned value before it reads the response code.
    return true;
  }
};

// The ways an exchange can fail before any body is read, each with its own log line: no record, no
// connection and a wrong code. The same three are then repeated with INFO switched off.
TEST_F(ClientCall, TransportFailures) {
  req<COMMAND_RPC_GET_INFO> in;
  res<COMMAND_RPC_GET_INFO> out;
  out.status = "before";

  recordless_transport recordless;
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, recordless, console_ms, "POST"));
  EXPECT_EQ(recordless.calls, 1);
  EXPECT_EQ(lines(),
            std::vector<std::string>{"Failed to invoke http request to  /getinfo, internal error (null response ptr)"});

  // Nothing listens on the port any more.
  std::string dead_port;
  {
    // Taking a port with a real server and letting it go at the end of the scope gives a port that
    // was free to bind a moment ago and has no listener now. The number has to be copied out
    // before the server is destroyed.
    scripted_http_server gone;
    ASSERT_TRUE(gone.started());
    dead_port = gone.port();
    // The server's own start, with its thread count.
    EXPECT_EQ(lines(), std::vector<std::string>{"Run net_service loop( 2 threads)..."});
  }
  http_simple_client dead;
  // No connect step follows, so it is the call itself that has to open the connection, and the
  // refusal shows up as a failed call.
  dead.set_server("127.0.0.1", dead_port, boost::none, tesso::net_utils::ssl_options_t{});
  // No answer can come from this port, so a short limit keeps a slow connection attempt from
  // holding up the test for the full console time.
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, dead, std::chrono::milliseconds(2000), "POST"));
  EXPECT_EQ(lines(), std::vector<std::string>{"Failed to invoke http request to  /getinfo"});
  EXPECT_EQ(out.status, "before");

  // Below INFO every failure is still false, and nothing is written.
  el::Loggers::setCategories("*:WARNING,net.http:WARNING", true);
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, recordless, console_ms, "POST"));
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, dead, std::chrono::milliseconds(2000), "POST"));
  // The third failure of the quiet round. Nothing drains the capture between the three calls, so
  // the single check below covers them all.
  server.answer(404, "{}");
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, client, console_ms, "POST"));
  EXPECT_TRUE(lines().empty());
}

TEST_F(ClientCall, UnauthorisedNeverReachesTheStatusCheck) {
  // The scripted handler behind a digest login: a client without credentials
  // gets 401, which the transport reports as a failed exchange.
  server.answer(200, "{\"status\":\"OK\"}");
  // Requests to this server reach the scripted handler after a successful login, so what the
  // scripted server has recorded shows whether a request got past the login.
  http_test::login_http_server guarded(server);
  ASSERT_TRUE(guarded.started());
  http_simple_client anonymous;
  anonymous.set_server("127.0.0.1", std::to_string(guarded.port()), boost::none, tesso::net_utils::ssl_options_t{});
  req<COMMAND_RPC_GET_INFO> in;
  res<COMMAND_RPC_GET_INFO> out;
  EXPECT_FALSE(invoke_http_json("/getinfo", in, out, anonymous, console_ms, "POST"));
  // There is no response code in this line, unlike the 404 case in JsonAnswers: the transport
  // itself returned false, so the check of the code was not reached.
  EXPECT_EQ(lines(), std::vector<std::string>{"Failed to invoke http request to  /getinfo"});
  EXPECT_EQ(out.status, "");
  // The anonymous request was turned away in front of the handler, which therefore has nothing on
  // record.
  EXPECT_TRUE(server.requests().empty());

  // The counterpart with a matching login: the same address and the same call now deliver the
  // scripted answer, so the failure above came from the missing credentials.
  http_simple_client user;
  user.set_server("127.0.0.1", std::to_string(guarded.port()), tesso::net_utils::http::login("rpcuser", "rpcpass"),
                  tesso::net_utils::ssl_options_t{});
  EXPECT_TRUE(invoke_http_json("/getinfo", in, out, user, console_ms, "POST"));
  EXPECT_EQ(out.status, "OK");
}

// ---------------------------------------------------------------------------
// JSON-RPC through the JSON call.

TEST_F(ClientCall, JsonRpcEnvelopeBytes) {
  server.answer(200, "{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"status\":\"OK\",\"blob\":\"ab\"}}");
  req<COMMAND_RPC_GET_BLOCK> in;
  in.hash = "h";
  in.height = 5;
  res<COMMAND_RPC_GET_BLOCK> out;
  error err;
  // The last argument is the request id. It is sent as a JSON string, so the body holds "id":"0"
  // with quotes and not a bare number.
  ASSERT_TRUE(invoke_http_json_rpc("/json_rpc", "getblock", in, out, err, client, console_ms, "POST", "0"));
  EXPECT_EQ(out.status, "OK");
  EXPECT_EQ(out.blob, "ab");
  auto r = server.last();
  EXPECT_EQ(r.uri, "/json_rpc");
  EXPECT_EQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_EQ(rpctest::compact(r.body),
            "{\"id\":\"0\",\"jsonrpc\":\"2.0\",\"method\":\"getblock\",\"params\":{\"client\":\"\",\"hash\":\"h\","
            "\"height\":5}}");

  // The request is otherwise unchanged, so the new body differs by this one member. It was left
  // out before because false is its default, and it now sits between "client" and "hash", in name
  // order.
  in.fill_pow_hash = true;
  ASSERT_TRUE(invoke_http_json_rpc("/json_rpc", "getblock", in, out, err, client, console_ms, "POST", "0"));
  EXPECT_EQ(rpctest::compact(server.last().body),
            "{\"id\":\"0\",\"jsonrpc\":\"2.0\",\"method\":\"getblock\",\"params\":{\"client\":\"\",\"fill_pow_hash\":"
            "true,\"hash\":\"h\",\"height\":5}}");
}

TEST_F(ClientCall, JsonRpcReplies) {
  // One row per reply. The code and message are what the caller's error object holds afterwards,
  // including the rows where the call is expected to leave it alone.
  struct reply_case {
    std::string body;
    bool result;
    std::int64_t code;
    std::string message;
    std::string status;  // of the response afterwards (it starts at "before")
    std::string error_line;
  };
  // The second row has error code 0 and still fails, so success can't be judged by the code alone.
  // In the third row both an error and a good result are present: the error wins, and the response
  // keeps "before" because the result is not handed over.
  const reply_case cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"error\":{\"code\":-1,\"message\":\"boom\"}}", false, -1, "boom", "before",
       "RPC call of \"getblock\" returned error: -1, message: boom"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"error\":{\"code\":0,\"message\":\"soft\"}}", false, 0, "soft", "before",
       "RPC call of \"getblock\" returned error: 0, message: soft"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"status\":\"OK\"},\"error\":{\"code\":-5,\"message\":\"x\"}}",
       false, -5, "x", "before", "RPC call of \"getblock\" returned error: -5, message: x"},
      // Neither: the value-initialised result, an empty status.
      {"{\"jsonrpc\":\"2.0\",\"id\":\"0\"}", true, 7, "kept", "", ""},
      // Another id or version is not compared; a result that is no object is not read.
      {"{\"jsonrpc\":\"1.0\",\"id\":3,\"result\":\"text\"}", true, 7, "kept", "", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"status\":\"BUSY\"}}", true, 7, "kept", "BUSY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.answer(200, c.body);
    req<COMMAND_RPC_GET_BLOCK> in;
    res<COMMAND_RPC_GET_BLOCK> out;
    out.status = "before";
    // Start values that no reply contains. A successful call leaves them as they are, so a caller
    // that reuses an error object must go by the returned value and not by the code.
    error err{7, "kept"};
    EXPECT_EQ(invoke_http_json_rpc("/json_rpc", "getblock", in, out, err, client, console_ms, "POST", "0"), c.result);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(err.message, c.message);
    // Failure leaves the response untouched, while success replaces it whole. A reply without a
    // result therefore turns "before" into an empty string, and callers must check the status even
    // when the call returned true.
    EXPECT_EQ(out.status, c.status);
    const auto errors = lines(el::Level::Error);
    if (c.error_line.empty())
      EXPECT_TRUE(errors.empty());
    else
      EXPECT_EQ(errors, std::vector<std::string>{c.error_line});
  }
}

// The error object is reused on purpose: the first call fills it with -2, so the second can show
// that a failed exchange resets it. Otherwise a caller would report the node's earlier error for
// what is now a transport failure.
TEST_F(ClientCall, FailedJsonRpcExchangeClearsTheError) {
  req<COMMAND_RPC_HARD_FORK_INFO> in;
  res<COMMAND_RPC_HARD_FORK_INFO> out;
  error err;
  server.answer(200, "{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"error\":{\"code\":-2,\"message\":\"node says no\"}}");
  EXPECT_FALSE(invoke_http_json_rpc("/json_rpc", "hard_fork_info", in, out, err, client, console_ms, "POST", "0"));
  EXPECT_EQ(err.code, -2);

  server.answer(404, "{}");
  EXPECT_FALSE(invoke_http_json_rpc("/json_rpc", "hard_fork_info", in, out, err, client, console_ms, "POST", "0"));
  EXPECT_EQ(err.code, 0);
  EXPECT_EQ(err.message, "");
  // The line names the path, never the method.
  EXPECT_EQ(lines(), std::vector<std::string>{"Failed to invoke http request to  /json_rpc, wrong response code: 404"});
}

// ---------------------------------------------------------------------------
// The binary call.

template <class T>
std::string to_binary(const T& v) {
  tesso::byte_slice out;
  // Not a fatal check, since those can be used just in functions that return void. If storing
  // fails, the test is marked as failed and the caller goes on with whatever bytes there are.
  EXPECT_TRUE(tesso::serialization::store_t_to_binary(v, out));
  // The length is passed along because binary data can contain zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

TEST_F(ClientCall, BinaryCall) {
  res<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> good;
  good.status = "OK";
  // A number away from its default, so that finding it again shows the answer was decoded beyond
  // the status.
  good.credits = 77;
  const std::string good_body = to_binary(good);

  // Over the 16384-byte starting buffer: sent whole.
  req<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> in;
  // 4000 values of 64 bits are 32000 bytes as raw numbers, about twice the starting buffer. They
  // run from 0 to 3999011997 and all differ, so a lost, repeated or cut piece would show when the
  // request is decoded below.
  for (std::uint64_t h = 0; h < 4000; ++h) in.heights.push_back(h * 1000003);
  server.answer(200, good_body);
  res<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> out;
  ASSERT_TRUE(invoke_http_bin("/getblocks_by_height.bin", in, out, client, console_ms, "POST"));
  EXPECT_EQ(out.status, "OK");
  EXPECT_EQ(out.credits, 77u);
  auto r = server.last();
  EXPECT_EQ(r.uri, "/getblocks_by_height.bin");
  EXPECT_GT(r.body.size(), 16384u);
  EXPECT_EQ(r.content_length, std::to_string(r.body.size()));
  // Unlike the JSON call, the binary one adds no Content-Type header.
  EXPECT_EQ(r.content_type, "");
  req<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> back;
  ASSERT_TRUE(tesso::serialization::load_t_from_binary(back, tesso::strspan(r.body)));
  EXPECT_EQ(back.heights, in.heights);

  struct bad_case {
    int code;
    std::string body;
    std::string info_line;
  };
  // An empty body with code 200 is a failure here, whereas the JSON call returns true for it. The
  // two shortened bodies show that the beginning of a good answer is not enough.
  const bad_case bad[] = {
      {404, good_body, "Failed to invoke http request to  /getblocks_by_height.bin, wrong response code: 404"},
      {200, "", ""},
      {200, "{\"status\":\"OK\"}", ""},
      {200, good_body.substr(0, 8), ""},
      {200, good_body.substr(0, 9), ""},
  };
  for (const auto& c : bad) {
    // The trace gives the size and not the body, which may be binary. Sizes 8 and 9 also tell the
    // two shortened rows apart.
    SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.body.size()));
    server.answer(c.code, c.body);
    res<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> o;
    EXPECT_FALSE(invoke_http_bin("/getblocks_by_height.bin", in, o, client, console_ms, "POST"));
    // The response is new in every round, so an empty status means that nothing of the refused
    // body was kept.
    EXPECT_EQ(o.status, "");
    const auto info = lines();
    if (c.info_line.empty())
      EXPECT_TRUE(info.empty());
    else
      EXPECT_EQ(info, std::vector<std::string>{c.info_line});
  }
}

TEST_F(ClientCall, BinaryAnswerOverTheObjectCapIsRefused) {
  // More array elements than the HTTP limits allow.
  res<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> big;
  big.status = "OK";
  // Default elements will do: it is their number that gets the answer refused, not what they
  // contain. The encoding itself is valid and the code is 200, so the refusal comes from the
  // reader.
  big.blocks.resize(200000);
  server.answer(200, to_binary(big));
  req<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> in;
  res<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT> out;
  EXPECT_FALSE(invoke_http_bin("/getblocks_by_height.bin", in, out, client, console_ms, "POST"));
  EXPECT_EQ(out.status, "");
}

// ---------------------------------------------------------------------------
// The two call tables.

struct expected_call {
  call_form form;
  // A path with its leading slash for the JSON and binary forms, a bare method name for JSON-RPC,
  // where the path is /json_rpc for every call.
  const char* name;
};

// The target is a template argument because send_call takes it as one. The client type is open as
// well, so the same check runs over the blocking client and over the interface the bootstrap
// daemon hands out.
template <class C, const call_target& target, class Client>
void check_call(scripted_http_server& server, Client& client, const expected_call& want,
                std::chrono::milliseconds timeout) {
  SCOPED_TRACE(want.name);
  EXPECT_EQ(target.form, want.form);
  EXPECT_EQ(target.name, want.name);
  res<C> ok;
  ok.status = "OK";
  // The answer has to be in the form the call will parse. For the binary form it is built from the
  // command's own response type, so every response type used here needs a status member.
  if (target.form == call_form::binary)
    server.answer(200, to_binary(ok));
  else if (target.form == call_form::json_rpc)
    server.answer(200, "{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"status\":\"OK\"}}");
  else
    server.answer(200, "{\"status\":\"OK\"}");

  req<C> in;
  res<C> out;
  error err;
  // The extra parentheses keep the comma between the template arguments from being taken as a
  // separator of macro arguments.
  EXPECT_TRUE((send_call<target, C>(in, out, client, timeout, err)));
  EXPECT_EQ(out.status, "OK");
  const auto r = server.last();
  EXPECT_EQ(r.method, "POST");
  if (target.form == call_form::json_rpc) {
    EXPECT_EQ(r.uri, "/json_rpc");
    // Ends right after "params": because the parameters differ from command to command. The check
    // below compares this beginning, and ConsoleParams looks at the parameters of some commands.
    const std::string head =
        "{\"id\":\"0\",\"jsonrpc\":\"2.0\",\"method\":\"" + std::string(want.name) + "\",\"params\":";
    EXPECT_EQ(rpctest::compact(r.body).rfind(head, 0), 0u) << r.body;
  } else {
    EXPECT_EQ(r.uri, want.name);
    EXPECT_EQ(r.content_type, target.form == call_form::json ? "application/json; charset=utf-8" : "");
  }
}

// Ties a command to its entry in the console's table and to the console's time limit. The command
// is named explicitly by the caller, since it appears in no function argument.
template <class C>
void console_case(scripted_http_server& s, http_simple_client& c, expected_call want) {
  check_call<C, console_call<C>::target>(s, c, want, console_timeout);
}
// The same for the forwarding table, with the client type deduced from the argument, since this
// table is run over two transports.
template <class C, class Client>
void forward_case(scripted_http_server& s, Client& c, expected_call want) {
  check_call<C, forward_call<C>::target>(s, c, want, forward_timeout);
}

TEST_F(ClientCall, ConsoleTable) {
  EXPECT_EQ(console_timeout.count(), 210000);
  const auto json = call_form::json;
  const auto rpc = call_form::json_rpc;
  // The expected names are written out and not taken from the table under test. Renaming a path or
  // changing a call's form there makes the matching line fail, so both places have to be changed
  // together.
  console_case<COMMAND_RPC_GET_PEER_LIST>(server, client, {json, "/get_peer_list"});
  console_case<COMMAND_RPC_GET_TRANSACTION_POOL>(server, client, {json, "/get_transaction_pool"});
  console_case<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(server, client, {json, "/get_transaction_pool_stats"});
  console_case<COMMAND_RPC_GET_INFO>(server, client, {json, "/getinfo"});
  console_case<COMMAND_RPC_GET_TRANSACTIONS>(server, client, {json, "/gettransactions"});
  console_case<COMMAND_RPC_IN_PEERS>(server, client, {json, "/in_peers"});
  console_case<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(server, client, {json, "/is_key_image_spent"});
  console_case<COMMAND_RPC_OUT_PEERS>(server, client, {json, "/out_peers"});
  console_case<COMMAND_RPC_POP_BLOCKS>(server, client, {json, "/pop_blocks"});
  console_case<COMMAND_RPC_SET_BOOTSTRAP_DAEMON>(server, client, {json, "/set_bootstrap_daemon"});
  console_case<COMMAND_RPC_SET_LIMIT>(server, client, {json, "/set_limit"});
  console_case<COMMAND_RPC_SET_LOG_CATEGORIES>(server, client, {json, "/set_log_categories"});
  console_case<COMMAND_RPC_SET_LOG_HASH_RATE>(server, client, {json, "/set_log_hash_rate"});
  console_case<COMMAND_RPC_SET_LOG_LEVEL>(server, client, {json, "/set_log_level"});
  console_case<COMMAND_RPC_START_MINING>(server, client, {json, "/start_mining"});
  console_case<COMMAND_RPC_UPDATE>(server, client, {json, "/update"});
  // Harmless here: the scripted server records the request and sends its prepared answer, and no
  // daemon is behind it.
  console_case<COMMAND_RPC_STOP_DAEMON>(server, client, {json, "/stop_daemon"});
  console_case<COMMAND_RPC_STOP_MINING>(server, client, {json, "/stop_mining"});
  console_case<COMMAND_RPC_SAVE_BC>(server, client, {json, "/save_bc"});
  console_case<COMMAND_RPC_MINING_STATUS>(server, client, {json, "/mining_status"});
  console_case<COMMAND_RPC_GET_LIMIT>(server, client, {json, "/get_limit"});
  console_case<COMMAND_RPC_GET_NET_STATS>(server, client, {json, "/get_net_stats"});
  console_case<COMMAND_RPC_GET_HEIGHT>(server, client, {json, "/getheight"});
  // From here on the calls go through JSON-RPC. The method can't be derived from the command's
  // type: COMMAND_RPC_GETBANS is "get_bans" and COMMAND_RPC_FLUSH_TRANSACTION_POOL is
  // "flush_txpool".
  console_case<COMMAND_RPC_BANNED>(server, client, {rpc, "banned"});
  console_case<COMMAND_RPC_FLUSH_CACHE>(server, client, {rpc, "flush_cache"});
  console_case<COMMAND_RPC_FLUSH_TRANSACTION_POOL>(server, client, {rpc, "flush_txpool"});
  console_case<COMMAND_RPC_GET_ALTERNATE_CHAINS>(server, client, {rpc, "get_alternate_chains"});
  console_case<COMMAND_RPC_GETBANS>(server, client, {rpc, "get_bans"});
  console_case<COMMAND_RPC_GET_COINBASE_TX_SUM>(server, client, {rpc, "get_coinbase_tx_sum"});
  console_case<COMMAND_RPC_GET_CONNECTIONS>(server, client, {rpc, "get_connections"});
  console_case<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(server, client, {rpc, "get_fee_estimate"});
  console_case<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(server, client, {rpc, "get_output_histogram"});
  console_case<COMMAND_RPC_GET_BLOCK>(server, client, {rpc, "getblock"});
  console_case<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(server, client, {rpc, "getblockheaderbyhash"});
  console_case<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(server, client, {rpc, "getblockheadersrange"});
  console_case<COMMAND_RPC_HARD_FORK_INFO>(server, client, {rpc, "hard_fork_info"});
  console_case<COMMAND_RPC_PRUNE_BLOCKCHAIN>(server, client, {rpc, "prune_blockchain"});
  console_case<COMMAND_RPC_RELAY_TX>(server, client, {rpc, "relay_tx"});
  console_case<COMMAND_RPC_ACCESS_DATA>(server, client, {rpc, "rpc_access_data"});
  console_case<COMMAND_RPC_SETBANS>(server, client, {rpc, "set_bans"});
  console_case<COMMAND_RPC_SYNC_INFO>(server, client, {rpc, "sync_info"});
}

// Returns the compacted parameters of the request that was sent. The command must be given
// explicitly, because it can't be deduced through the alias, least of all from an empty {}.
template <class C>
std::string console_params(scripted_http_server& server, http_simple_client& client, const req<C>& in) {
  server.answer(200, "{\"jsonrpc\":\"2.0\",\"id\":\"0\",\"result\":{\"status\":\"OK\"}}");
  res<C> out;
  error err;
  EXPECT_TRUE((send_call<console_call<C>::target, C>(in, out, client, console_timeout, err)));
  const std::string body = rpctest::compact(server.last().body);
  const auto at = body.find("\"params\":");
  // Skips the 9 characters of "params": with its quotes and colon, and drops the closing brace of
  // the envelope. For a tail of 12 characters, "params":{}}, this leaves 12 - 10 = 2, the inner
  // {}. It relies on params being the last member, which holds because names are written in
  // ascending order.
  return at == std::string::npos ? "missing" : body.substr(at + 9, body.size() - at - 10);
}

TEST_F(ClientCall, ConsoleParams) {
  // A request with nothing to send still carries an empty params object; the member is not left
  // out.
  EXPECT_EQ(console_params<COMMAND_RPC_GET_CONNECTIONS>(server, client, {}), "{}");
  EXPECT_EQ(console_params<COMMAND_RPC_GET_ALTERNATE_CHAINS>(server, client, {}), "{}");
  EXPECT_EQ(console_params<COMMAND_RPC_GETBANS>(server, client, {}), "{}");
  EXPECT_EQ(console_params<COMMAND_RPC_ACCESS_DATA>(server, client, {}), "{}");

  req<COMMAND_RPC_PRUNE_BLOCKCHAIN> check;
  check.check = true;
  EXPECT_EQ(console_params<COMMAND_RPC_PRUNE_BLOCKCHAIN>(server, client, check), "{\"check\":true}");
  // The default false is omitted, so the two modes differ on the wire by the presence of "check"
  // and not by its value.
  EXPECT_EQ(console_params<COMMAND_RPC_PRUNE_BLOCKCHAIN>(server, client, {}), "{}");

  req<COMMAND_RPC_FLUSH_TRANSACTION_POOL> flush;
  // An empty list is left out altogether. The same object with one id then sends the list, so the
  // receiver sees either no "txids" or a filled one.
  EXPECT_EQ(console_params<COMMAND_RPC_FLUSH_TRANSACTION_POOL>(server, client, flush), "{}");
  flush.txids = {"aa"};
  EXPECT_EQ(console_params<COMMAND_RPC_FLUSH_TRANSACTION_POOL>(server, client, flush), "{\"txids\":[\"aa\"]}");
}

// Over `client`: the test's own blocking client, or the bootstrap daemon's.
template <class Client>
void forwarding_table(scripted_http_server& server, Client& client) {
  const auto json = call_form::json;
  const auto rpc = call_form::json_rpc;
  const auto bin = call_form::binary;
  forward_case<COMMAND_RPC_GET_INFO>(server, client, {json, "/getinfo"});
  forward_case<COMMAND_RPC_GET_HEIGHT>(server, client, {json, "/getheight"});
  forward_case<COMMAND_RPC_GET_LIMIT>(server, client, {json, "/get_limit"});
  forward_case<COMMAND_RPC_GET_OUTPUTS>(server, client, {json, "/get_outs"});
  forward_case<COMMAND_RPC_GET_TRANSACTIONS>(server, client, {json, "/gettransactions"});
  forward_case<COMMAND_RPC_IS_KEY_IMAGE_SPENT>(server, client, {json, "/is_key_image_spent"});
  forward_case<COMMAND_RPC_SEND_RAW_TX>(server, client, {json, "/sendrawtransaction"});
  forward_case<COMMAND_RPC_GET_TRANSACTION_POOL>(server, client, {json, "/get_transaction_pool"});
  forward_case<COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(server, client, {json, "/get_transaction_pool_stats"});
  forward_case<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES>(server, client, {json, "/get_transaction_pool_hashes"});
  // Sent as JSON in spite of the ".bin" ending: the form comes from the table entry, not from the
  // path.
  forward_case<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(server, client, {json, "/get_transaction_pool_hashes.bin"});
  forward_case<COMMAND_RPC_GET_ALT_BLOCKS_HASHES>(server, client, {json, "/get_alt_blocks_hashes"});
  forward_case<COMMAND_RPC_GET_BLOCK>(server, client, {rpc, "getblock"});
  forward_case<COMMAND_RPC_GETBLOCKTEMPLATE>(server, client, {rpc, "getblocktemplate"});
  forward_case<COMMAND_RPC_GET_LAST_BLOCK_HEADER>(server, client, {rpc, "getlastblockheader"});
  forward_case<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(server, client, {rpc, "getblockheaderbyhash"});
  forward_case<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT>(server, client, {rpc, "getblockheaderbyheight"});
  forward_case<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE>(server, client, {rpc, "getblockheadersrange"});
  forward_case<COMMAND_RPC_HARD_FORK_INFO>(server, client, {rpc, "hard_fork_info"});
  forward_case<COMMAND_RPC_GET_OUTPUT_HISTOGRAM>(server, client, {rpc, "get_output_histogram"});
  forward_case<COMMAND_RPC_GET_BASE_FEE_ESTIMATE>(server, client, {rpc, "get_fee_estimate"});
  forward_case<COMMAND_RPC_GET_TRANSACTION_POOL_BACKLOG>(server, client, {rpc, "get_txpool_backlog"});
  forward_case<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(server, client, {rpc, "get_output_distribution"});
  // This command has two entries, one for JSON-RPC and one for the binary path. The helper picks
  // the first, so the second is checked by naming its target directly.
  check_call<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION, forward_call<COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>::binary_target>(
      server, client, {bin, "/get_output_distribution.bin"}, forward_timeout);
  forward_case<COMMAND_RPC_GET_VERSION>(server, client, {rpc, "get_version"});
  forward_case<COMMAND_RPC_ADD_AUX_POW>(server, client, {rpc, "add_aux_pow"});
  forward_case<COMMAND_RPC_GET_DRAV_STAKE>(server, client, {rpc, "get_drav_stake"});
  forward_case<COMMAND_RPC_ACCESS_INFO>(server, client, {rpc, "rpc_access_info"});
  forward_case<COMMAND_RPC_ACCESS_PAY>(server, client, {rpc, "rpc_access_pay"});
  forward_case<COMMAND_RPC_ACCESS_ACCOUNT>(server, client, {rpc, "rpc_access_account"});
  forward_case<COMMAND_RPC_ACCESS_SUBMIT_NONCE>(server, client, {rpc, "rpc_access_submit_nonce"});
  forward_case<COMMAND_RPC_ACCESS_DATA>(server, client, {rpc, "rpc_access_data"});
  forward_case<COMMAND_RPC_GET_BLOCKS_FAST>(server, client, {bin, "/getblocks.bin"});
  forward_case<COMMAND_RPC_GET_HASHES_FAST>(server, client, {bin, "/gethashes.bin"});
  forward_case<COMMAND_RPC_GET_OUTPUTS_BIN>(server, client, {bin, "/get_outs.bin"});
  forward_case<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(server, client, {bin, "/getblocks_by_height.bin"});
  forward_case<COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(server, client, {bin, "/get_o_indexes.bin"});
}

TEST_F(ClientCall, ForwardingTable) {
  // Far shorter than the console's 210000, so the two limits are pinned separately and a mix-up
  // between them would show.
  EXPECT_EQ(forward_timeout.count(), 15000);
  forwarding_table(server, client);
}

// The forwarding's own transport: the proxy-capable client of a bootstrap
// daemon set to the server, seen through the interface the forwarding holds.
TEST_F(ClientCall, ForwardingTableOverTheBootstrapDaemonsClient) {
  bootstrap_daemon daemon("127.0.0.1:" + server.port(), boost::none, false, "");
  // A plain pointer obtained from the daemon object, which therefore stays in scope until the
  // whole table has run.
  tesso::net_utils::http::abstract_http_client* transport = daemon.http_client();
  ASSERT_NE(transport, nullptr);
  // Confirms the concrete type behind the interface. Without it the table could pass over some
  // other client, and the test would no longer cover the one named here.
  ASSERT_NE(dynamic_cast<net::http::client*>(transport), nullptr);
  forwarding_table(server, *transport);
  // The daemon still reports the address it was given after the whole table of calls.
  EXPECT_EQ(daemon.address(), "127.0.0.1:" + server.port());
}

// The forwarding side of the rule in JsonRpcReplies: a reply with neither result nor error counts
// as success and yields an empty status, so the caller must look at the status before passing the
// response on.
TEST_F(ClientCall, ForwardedReplyWithoutResult) {
  // Whatever id the incoming request had, the forwarded body carries "0".
  server.answer(200, "{\"jsonrpc\":\"2.0\",\"id\":\"0\"}");
  req<COMMAND_RPC_GET_BLOCK> in;
  res<COMMAND_RPC_GET_BLOCK> out;
  // An old value that has to disappear. If it survived, a reused response object would pass off an
  // earlier status as the node's answer.
  out.status = "stale";
  error err;
  EXPECT_TRUE((send_call<forward_call<COMMAND_RPC_GET_BLOCK>::target, COMMAND_RPC_GET_BLOCK>(in, out, client,
                                                                                             forward_timeout, err)));
  EXPECT_EQ(out.status, "");
  EXPECT_EQ(err.code, 0);
  EXPECT_NE(rpctest::compact(server.last().body).find("\"id\":\"0\",\"jsonrpc\":\"2.0\",\"method\":\"getblock\""),
            std::string::npos);
}

}  // namespace
