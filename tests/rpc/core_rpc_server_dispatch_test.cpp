// Paths and JSON-RPC methods over real HTTP on two instances of one node:
// the tables, restricted-mode hiding, codecs, the envelope and the answers
// to bodies and handlers that fail.

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <set>
#include <stdexcept>

#include "helpers/socket_read.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_pool.h"
#include "rpc/core_rpc_server_dispatch.h"
#include "rpc_server_fixture.h"
#include "rpc_test_util.h"

namespace {

using namespace rpc_server_test;
using namespace cryptonote;
using namespace cryptonote::rpc_dispatch;
using boost::asio::ip::tcp;

// These names are written out here rather than read from the server's route table, so an entry
// lost from that table shows up as a failing request and not as a shorter loop. Aliases such as
// "/get_height" and "/getheight" are two entries because the server matches a path by its exact
// bytes. A path added to the server but not here goes unnoticed by the loops over this list, and
// adding one here also changes the 42 asserted below.
const std::vector<std::string> all_paths = {
    "/get_height",
    "/getheight",
    "/get_blocks.bin",
    "/getblocks.bin",
    "/get_blocks_by_height.bin",
    "/getblocks_by_height.bin",
    "/get_hashes.bin",
    "/gethashes.bin",
    "/get_o_indexes.bin",
    "/get_outs.bin",
    "/get_transactions",
    "/gettransactions",
    "/get_alt_blocks_hashes",
    "/is_key_image_spent",
    "/send_raw_transaction",
    "/sendrawtransaction",
    "/start_mining",
    "/stop_mining",
    "/mining_status",
    "/save_bc",
    "/get_peer_list",
    "/get_public_nodes",
    "/set_log_hash_rate",
    "/set_log_level",
    "/set_log_categories",
    "/get_transaction_pool",
    "/get_transaction_pool_hashes.bin",
    "/get_transaction_pool_hashes",
    "/get_transaction_pool_stats",
    "/set_bootstrap_daemon",
    "/stop_daemon",
    "/get_info",
    "/getinfo",
    "/get_net_stats",
    "/get_limit",
    "/set_limit",
    "/out_peers",
    "/in_peers",
    "/get_outs",
    "/update",
    "/get_output_distribution.bin",
    "/pop_blocks",
};
// The part of `all_paths` that a restricted instance must answer with 404. The loops walk
// `all_paths` and only look names up here, so an entry that is not spelled exactly as in that list
// has no effect: the path it was meant for would then be expected to be served.
const std::set<std::string> hidden_paths = {
    "/get_alt_blocks_hashes",
    "/start_mining",
    "/stop_mining",
    "/mining_status",
    "/save_bc",
    "/get_peer_list",
    "/set_log_hash_rate",
    "/set_log_level",
    "/set_log_categories",
    "/set_bootstrap_daemon",
    "/stop_daemon",
    "/get_net_stats",
    "/set_limit",
    "/out_peers",
    "/in_peers",
    "/update",
    "/pop_blocks",
};
// The method names expected behind "/json_rpc". They form a table of their own, apart from the
// paths: "get_info" is both a method here and, with its slash, a path above. The size is asserted
// as 54.
const std::vector<std::string> all_methods = {
    "get_block_count",
    "getblockcount",
    "on_get_block_hash",
    "on_getblockhash",
    "get_block_template",
    "getblocktemplate",
    "get_miner_data",
    "calc_pow",
    "add_aux_pow",
    "submit_block",
    "submitblock",
    "zeld_mana",
    "get_zeld_mana_gate",
    "get_zeld_round",
    "import_zeld_round",
    "adopt_zeld_branch",
    "get_zeld_mining_job",
    "submit_zeld_mining_round",
    "generateblocks",
    "get_last_block_header",
    "getlastblockheader",
    "get_block_header_by_hash",
    "getblockheaderbyhash",
    "get_block_header_by_height",
    "getblockheaderbyheight",
    "get_block_headers_range",
    "getblockheadersrange",
    "get_block",
    "getblock",
    "get_connections",
    "get_drav_stake",
    "get_info",
    "hard_fork_info",
    "set_bans",
    "get_bans",
    "banned",
    "flush_txpool",
    "get_output_histogram",
    "get_version",
    "get_coinbase_tx_sum",
    "get_fee_estimate",
    "get_alternate_chains",
    "relay_tx",
    "sync_info",
    "get_txpool_backlog",
    "get_output_distribution",
    "prune_blockchain",
    "flush_cache",
    "rpc_access_info",
    "rpc_access_submit_nonce",
    "rpc_access_pay",
    "rpc_access_tracking",
    "rpc_access_data",
    "rpc_access_account",
};
// For these a restricted instance gives the same -32601 reply as for a name that does not exist.
// As with the paths, each name has to appear in `all_methods` too, or it is never looked up.
const std::set<std::string> hidden_methods = {
    "calc_pow",
    "zeld_mana",
    "get_zeld_mana_gate",
    "import_zeld_round",
    "adopt_zeld_branch",
    "get_zeld_mining_job",
    "submit_zeld_mining_round",
    "generateblocks",
    "get_connections",
    "set_bans",
    "get_bans",
    "banned",
    "flush_txpool",
    "get_coinbase_tx_sum",
    "get_alternate_chains",
    "relay_tx",
    "sync_info",
    "prune_blockchain",
    "flush_cache",
    "rpc_access_tracking",
    "rpc_access_data",
    "rpc_access_account",
};

// The whole answer of one request on its own connection, header bytes included.
std::string raw_exchange(std::uint32_t port, const std::string& uri, const std::string& body) {
  // A bare socket is used because the callers compare things a parsed response no longer shows:
  // the reason phrase, the spelling of header lines and the blank line before the body.
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
  // "Connection: close" is what lets the reader below take the end of the stream as the end of the
  // answer. The length is the byte count of `body`, so a binary body with zero bytes in it is sent
  // whole; for "{}" the header says 2.
  const std::string request = "POST " + uri +
                              " HTTP/1.1\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  boost::asio::write(s, boost::asio::buffer(request));
  // A server that does not hang up within five seconds is reported, but the bytes read so far are
  // still returned and the caller's own checks run on them. It is an EXPECT because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  auto answer = zeld_test::read_within(s.native_handle(), zeld_test::until_close, std::chrono::seconds(5));
  EXPECT_TRUE(answer.closed) << uri << ": the server kept the connection open after answering";
  return answer.bytes;
}

// Starts an unrestricted and a restricted server and lets a test swap the handlers in their
// tables. The swap happens in place while both servers are already listening, so a test does it
// only when none of its own requests is in flight. Whatever a handler captures by reference has to
// live until the last request that reaches it.
class RpcDispatchTest : public RpcServerTest {
 protected:
  // The base set-up comes first because `start` works on what it prepares. TLS is off since
  // `raw_exchange` speaks plain text. The ASSERTs matter: a fatal failure in SetUp makes gtest
  // skip the test body, which is why the tests use both pointers without checking them.
  void SetUp() override {
    RpcServerTest::SetUp();
    normal = start({"--rpc-ssl=disabled"});
    restricted = start({"--rpc-ssl=disabled"}, true);
    ASSERT_NE(normal, nullptr);
    ASSERT_NE(restricted, nullptr);
  }

  // Every entry answers with its own name, without looking at the body.
  void record_everything(core_rpc_server& s) {
    // Only `run` is replaced. Path, name and the restricted flag stay as the server made them, so
    // hiding is still decided by the server and not by the recorder. The name comes from the entry
    // handed to `run`, so a request that lands on the wrong entry answers with the wrong name.
    for (auto& route : core_rpc_server_test_access::routes(s))
      route.run = [](core_rpc_server&, const core_rpc_server::uri_route& r, const http_request_info&,
                     http_response_info& response, connection_context&) { response.m_body = r.path; };
    // The "method " prefix keeps a method's answer apart from a path's.
    for (auto& method : core_rpc_server_test_access::methods(s))
      method.run = [](core_rpc_server&, const core_rpc_server::rpc_method& m, tesso::serialization::portable_storage&,
                      std::uint64_t, const http_request_info&, http_response_info& response,
                      connection_context&) { response.m_body = std::string("method ") + m.name; };
  }

  // Rebuilds the entry with the name, codec flag and restriction it already had, so the decoding,
  // encoding and logging for C run around the test's handler. `C` has to be given by the caller
  // when a lambda is passed, as a lambda does not let it be deduced. A path that matches no entry
  // changes nothing and reports nothing.
  template <class C>
  void bind_path(core_rpc_server& s, const std::string& path, uri_handler<C> handler) {
    for (auto& route : core_rpc_server_test_access::routes(s))
      if (path == route.path)
        route = uri_entry<C>(route.path, route.handler_name, route.binary, route.unrestricted_only, handler);
  }
  // Takes request and response types instead of a command, because some methods use plain types:
  // "on_getblockhash" is bound further down with a list of integers and a string. As with
  // `bind_path`, an unknown name is passed over silently.
  template <class Req, class Res>
  void bind_method(core_rpc_server& s, const std::string& name, method_handler<Req, Res> handler,
                   bool internal_error = false) {
    for (auto& method : core_rpc_server_test_access::methods(s))
      if (name == method.name)
        method =
            method_entry<Req, Res>(method.name, method.handler_name, method.unrestricted_only, handler, internal_error);
  }

  // Each call uses a new client. JSON-RPC errors travel in an ordinary HTTP 200, hence the default
  // code; a test that expects an error still passes 200. Blanks are dropped from the body so that
  // replies can be compared with fixed strings, and "<no answer>" equals none of those.
  std::string rpc(core_rpc_server& s, const std::string& body, int expected_code = 200) {
    client c(s.get_binded_port());
    const auto* info = c.get("/json_rpc", body);
    if (info == nullptr) return "<no answer>";
    EXPECT_EQ(info->m_response_code, expected_code) << body;
    return rpctest::compact(info->m_body);
  }

  // Not owned here: the fixture's `servers` holds the instances, so clearing it would leave both
  // pointers dangling.
  core_rpc_server* normal = nullptr;
  core_rpc_server* restricted = nullptr;
};

// ---------------------------------------------------------------------------
// Tables

TEST_F(RpcDispatchTest, EntriesWithoutAHandlerAnswerAsUnknown) {
  // as every entry is before its handler lands
  for (auto& route : core_rpc_server_test_access::routes(*normal)) route.run = nullptr;
  for (auto& method : core_rpc_server_test_access::methods(*normal)) method.run = nullptr;
  client c(normal->get_binded_port());
  // Entries that still have a handler are gathered here and skipped below. With every `run`
  // cleared above both sets stay empty, so all 42 paths and all 54 methods are asked.
  std::set<std::string> bound_paths, bound_methods;
  for (const auto& route : core_rpc_server_test_access::routes(*normal))
    if (route.run) bound_paths.insert(route.path);
  for (const auto& method : core_rpc_server_test_access::methods(*normal))
    if (method.run) bound_methods.insert(method.name);
  for (const auto& path : all_paths) {
    if (bound_paths.count(path)) continue;
    const auto* info = c.get(path, "{}");
    ASSERT_NE(info, nullptr) << path;
    EXPECT_EQ(info->m_response_code, 404) << path;
  }
  for (const auto& name : all_methods) {
    if (bound_methods.count(name)) continue;
    // An unknown path is an HTTP 404, while an unknown method is HTTP 200 with error -32601 and
    // the caller's id; `rpc` checks the 200.
    EXPECT_EQ(rpc(*normal, R"({"jsonrpc":"2.0","id":1,"method":")" + name + "\"}"),
              R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})")
        << name;
  }
}

TEST_F(RpcDispatchTest, EveryPathReachesItsEntryAndRestrictedHidesSeventeen) {
  // The counts stop the test when a list is edited without thought for the total. Hiding one more
  // path, for example, means 18 here and a new number in the test's name.
  ASSERT_EQ(all_paths.size(), 42u);
  ASSERT_EQ(hidden_paths.size(), 17u);
  record_everything(*normal);
  record_everything(*restricted);
  client n(normal->get_binded_port()), r(restricted->get_binded_port());
  for (const auto& path : all_paths) {
    const auto* info = n.get(path, "{}");
    ASSERT_NE(info, nullptr) << path;
    EXPECT_EQ(info->m_response_code, 200) << path;
    EXPECT_EQ(info->m_body, path);

    info = r.get(path, "{}");
    ASSERT_NE(info, nullptr) << path;
    if (hidden_paths.count(path)) {
      EXPECT_EQ(info->m_response_code, 404) << path;
      EXPECT_EQ(info->m_body, "");
    } else {
      // The code needs no check of its own here: the 404 of a hidden path has an empty body, so a
      // body equal to the path shows that the entry ran.
      EXPECT_EQ(info->m_body, path);
    }
  }
  const std::string hidden = raw_exchange(restricted->get_binded_port(), "/start_mining", "{}");
  // `rfind` with a start of 0 can only match at position 0, so this is a "starts with" test. The
  // files use it throughout for status lines and log lines.
  EXPECT_EQ(hidden.rfind("HTTP/1.1 404 Not found\r\n", 0), 0u) << hidden;
  EXPECT_NE(hidden.find("Content-Length: 0\r\n"), std::string::npos) << hidden;
  // exact bytes only, and any HTTP method
  for (const char* near : {"/get_info?x=1", "/get_info/", "/GET_INFO", "/json_rpc/"}) {
    const auto* info = n.get(near, "{}");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_response_code, 404) << near;
  }
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    const auto* info = n.get("/get_info", "", method);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_body, "/get_info") << method;
  }
}

// Sends the same body to both servers. The recorder writes plain text without an envelope, so when
// the restricted server gives a JSON-RPC error the refusal must have come before the entry's
// `run`, not from it.
TEST_F(RpcDispatchTest, EveryMethodReachesItsEntryAndRestrictedHidesTwentyTwo) {
  ASSERT_EQ(all_methods.size(), 54u);
  ASSERT_EQ(hidden_methods.size(), 22u);
  record_everything(*normal);
  record_everything(*restricted);
  for (const auto& name : all_methods) {
    // The raw string stops inside the open quote of the method name, and the last piece closes it:
    // for "banned" the body becomes {"jsonrpc":"2.0","id":"x","method":"banned"}.
    const std::string body = R"({"jsonrpc":"2.0","id":"x","method":")" + name + "\"}";
    EXPECT_EQ(rpc(*normal, body), "method" + name) << name;  // compact drops the blank
    if (hidden_methods.count(name))
      EXPECT_EQ(rpc(*restricted, body),
                R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})")
          << name;
    else
      EXPECT_EQ(rpc(*restricted, body), "method" + name) << name;
  }
  // names are matched case for case
  EXPECT_EQ(rpc(*normal, R"({"id":2,"method":"Get_Version"})"),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})");
}

// ---------------------------------------------------------------------------
// Path entries

TEST_F(RpcDispatchTest, JsonEntryDecodesCallsAndEncodes) {
  // The status tells whether a connection context was passed in. A null one would give "no
  // context" and fail the body check below, so the pointer is tested without a separate assertion.
  uri_handler<COMMAND_RPC_GET_HEIGHT> height = [](core_rpc_server&, const auto&, auto& res,
                                                  const connection_context* ctx) {
    res.height = 7;
    res.hash = "ab";
    res.status = ctx != nullptr ? "OK" : "no context";
    return true;
  };
  bind_path<COMMAND_RPC_GET_HEIGHT>(*normal, "/get_height", height);
  bind_path<COMMAND_RPC_GET_HEIGHT>(*normal, "/getheight", height);
  forget_lines();
  const std::string a = raw_exchange(normal->get_binded_port(), "/get_height", "{}");
  const std::string b = raw_exchange(normal->get_binded_port(), "/getheight", "{}");
  // Both sides are cut at the blank line, so the two aliases must agree in their bodies while
  // their headers are left out of the comparison.
  EXPECT_EQ(a.substr(a.find("\r\n\r\n")), b.substr(b.find("\r\n\r\n")));
  EXPECT_NE(a.find("Content-Type: application/json\r\n"), std::string::npos) << a;
  // A search and not an equality: the three fields must stand next to each other in this order,
  // but the response may carry more fields around them.
  EXPECT_NE(rpctest::compact(a.substr(a.find("\r\n\r\n"))).find(R"("hash":"ab","height":7,"status":"OK")"),
            std::string::npos)
      << a;
  EXPECT_TRUE(logged("calling /get_height"));
  EXPECT_TRUE(logged("calling /getheight"));
  // The elapsed time in the middle of the line varies, so only its start and its "ms" ending are
  // compared. The length test comes before `substr`, where `size() - 2` would wrap round on a very
  // short line.
  bool timed = false;
  for (const auto& line : lines(el::Level::Debug))
    if (line.rfind("/getheight processed with ", 0) == 0 && line.size() > 3 && line.substr(line.size() - 2) == "ms")
      timed = true;
  EXPECT_TRUE(timed);
  const auto info = lines(el::Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "HTTP [127.0.0.1] POST /getheight"), info.end());
}

// The codec follows the entry and not the ".bin" suffix. "/get_hashes.bin" takes and returns the
// binary form, while "/get_transaction_pool_hashes.bin" is sent "{}" and must answer as
// application/json.
TEST_F(RpcDispatchTest, BinaryEntryAndThePoolHashesPathThatIsJson) {
  bind_path<COMMAND_RPC_GET_HASHES_FAST>(*normal, "/get_hashes.bin",
                                         [](core_rpc_server&, const auto& req, auto& res, const connection_context*) {
                                           // Adding one proves both directions of the codec: 41
                                           // has to be decoded from the request and 42 encoded
                                           // into the response. An echoed or default value would
                                           // not pass.
                                           res.start_height = req.start_height + 1;
                                           res.status = "OK";
                                           return true;
                                         });
  bind_path<COMMAND_RPC_GET_TRANSACTION_POOL_HASHES_BIN>(
      *normal, "/get_transaction_pool_hashes.bin",
      [](core_rpc_server&, const auto&, auto& res, const connection_context*) {
        res.status = "OK";
        return true;
      });
  const auto port = normal->get_binded_port();

  forget_lines();
  const std::string empty = raw_exchange(port, "/get_hashes.bin", "");
  EXPECT_EQ(empty.rfind("HTTP/1.1 400 Bad request", 0), 0u) << empty;
  // The whole list of Error lines is compared, so a second line about the same bad request would
  // fail too.
  EXPECT_EQ(lines(el::Level::Error), std::vector<std::string>{"Failed to parse bin body data, body size=0"});

  tesso::misc_utils::struct_init<COMMAND_RPC_GET_HASHES_FAST::request_t> req;
  req.start_height = 41;
  const std::string answer = raw_exchange(port, "/get_hashes.bin", rpctest::to_binary(req));
  // The two blanks after the colon belong to the bytes the server sends for binary answers. The
  // JSON header has one, and this search is exact.
  EXPECT_NE(answer.find("Content-Type:  application/octet-stream\r\n"), std::string::npos) << answer;
  tesso::misc_utils::struct_init<COMMAND_RPC_GET_HASHES_FAST::response_t> res;
  // The 4 skips the "\r\n\r\n" itself; the decoder must start on the first byte of the payload.
  ASSERT_TRUE(rpctest::from_binary(res, answer.substr(answer.find("\r\n\r\n") + 4)));
  EXPECT_EQ(res.start_height, 42u);
  EXPECT_TRUE(logged("/get_hashes.bin() processed with "));

  const std::string pool = raw_exchange(port, "/get_transaction_pool_hashes.bin", "{}");
  EXPECT_EQ(pool.rfind("HTTP/1.1 200 Ok", 0), 0u) << pool;
  EXPECT_NE(pool.find("Content-Type: application/json\r\n"), std::string::npos) << pool;
}

TEST_F(RpcDispatchTest, MalformedBodiesNeverReachAHandlerAndPasswordsStayOutOfTheLog) {
  int calls = 0;
  bind_path<COMMAND_RPC_GET_HEIGHT>(*normal, "/get_height",
                                    [&](core_rpc_server&, const auto&, auto&, const connection_context*) {
                                      ++calls;
                                      return true;
                                    });
  bind_path<COMMAND_RPC_SET_BOOTSTRAP_DAEMON>(*normal, "/set_bootstrap_daemon",
                                              [&](core_rpc_server&, const auto&, auto&, const connection_context*) {
                                                ++calls;
                                                return true;
                                              });
  forget_lines();
  client c(normal->get_binded_port());
  const auto* info = c.get("/get_height", "{broken");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_response_code, 400);
  EXPECT_EQ(info->m_body, "the body of /get_height is not a JSON request of this method\n");
  EXPECT_TRUE(logged("Failed to parse json: \r\n{broken"));

  // The closing brace is missing, so this fails to parse with the password in plain view. For
  // "/get_height" the refused body is repeated in the log, for this path it must not be.
  info = c.get("/set_bootstrap_daemon", R"({"address":"x","password":"hunter2")");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_response_code, 400);
  EXPECT_FALSE(logged("hunter2"));
  EXPECT_TRUE(logged("Failed to parse json: \r\n"));
  EXPECT_EQ(calls, 0);
}

TEST_F(RpcDispatchTest, FailingHandlersAnswer500AndTheServerLivesOn) {
  struct Case {
    const char* path;
    std::function<bool()> behaviour;
    const char* logged;
  };
  // Three ways to fail, caught at different places: a plain false; an exception with a text,
  // logged with the handler's name; and an int, which is no std::exception and so ends in the
  // "unknown exception" line of the outer request map. An empty `logged` means that no log line is
  // checked.
  const Case cases[] = {
      {"/get_height", [] { return false; }, ""},
      {"/get_height", []() -> bool { throw std::runtime_error("boom"); }, "Failed to on_get_height(): boom"},
      {"/get_height", []() -> bool { throw 42; }, "Exception in handle_http_request_map: unknown exception"},
  };
  for (const Case& c : cases) {
    // Copied so that the handler owns it: the entry stays in the server's table after `cases` is
    // gone.
    auto behaviour = c.behaviour;
    bind_path<COMMAND_RPC_GET_HEIGHT>(*normal, c.path,
                                      [behaviour](core_rpc_server&, const auto&, auto& res, const connection_context*) {
                                        res.height = 9;  // filled, yet never sent
                                        return behaviour();
                                      });
    forget_lines();
    const std::string answer = raw_exchange(normal->get_binded_port(), c.path, "{}");
    EXPECT_EQ(answer.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << answer;
    // Nothing may follow the blank line, although the handler had already set the height to 9.
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n")), "\r\n\r\n") << answer;
    if (*c.logged) {
      EXPECT_TRUE(logged(c.logged)) << c.logged;
    }
  }
}

TEST_F(RpcDispatchTest, ForeignOriginIsRefusedWithoutLogin) {
  record_everything(*normal);
  client c(normal->get_binded_port());
  const tesso::net_utils::http::http_response_info* info = nullptr;
  // The recorder would have answered with the path, so an empty 403 shows that the Origin header
  // was judged before the entry ran. The same client gets through right after, once it sends no
  // Origin.
  ASSERT_TRUE(
      c.http.invoke("/stop_daemon", "POST", "{}", std::chrono::seconds(5), &info, {{"Origin", "http://evil.example"}}));
  EXPECT_EQ(info->m_response_code, 403);
  EXPECT_EQ(info->m_body, "");
  ASSERT_TRUE(c.http.invoke("/stop_daemon", "POST", "{}", std::chrono::seconds(5), &info));
  EXPECT_EQ(info->m_body, "/stop_daemon");

  core_rpc_server* allowing = start({"--rpc-ssl=disabled", "--rpc-access-control-origins=http://wallet.example"});
  ASSERT_NE(allowing, nullptr);
  // The new instance has a table of its own, so it needs its own recorders.
  record_everything(*allowing);
  client w(allowing->get_binded_port());
  ASSERT_TRUE(
      w.http.invoke("/get_info", "POST", "{}", std::chrono::seconds(5), &info, {{"Origin", "http://wallet.example"}}));
  EXPECT_EQ(info->m_body, "/get_info");
}

// ---------------------------------------------------------------------------
// JSON-RPC envelope

TEST_F(RpcDispatchTest, EnvelopeErrorsAndIds) {
  // The handler is given its full type here, which is what lets `bind_method` deduce the request
  // and response types without naming them.
  method_handler<request_of_t<COMMAND_RPC_GET_VERSION>, response_of_t<COMMAND_RPC_GET_VERSION>> version =
      [](core_rpc_server&, const auto&, auto& res, tesso::json_rpc::error&, const connection_context*) {
        res.version = 3;
        res.status = "OK";
        return true;
      };
  bind_method(*normal, "get_version", version);
  // the reply the codec writes for the handler's result under a given id
  auto served = [](const tesso::serialization::storage_entry& id) {
    // Written with the server's own codec and not as a fixed string, so fields the handler leaves
    // alone come out with their defaults. The version and status have to stay the same as in the
    // handler above.
    tesso::json_rpc::response<response_of_t<COMMAND_RPC_GET_VERSION>, tesso::json_rpc::dummy_error> r{};
    r.jsonrpc = "2.0";
    r.id = id;
    r.result.version = 3;
    r.result.status = "OK";
    return rpctest::to_json(r);
  };
  struct Case {
    std::string body;
    std::string reply;
  };
  // The id is repeated in whatever JSON shape it came, even an object. Without one, the error for
  // an unknown method carries "" but a served call carries 0. A "jsonrpc" of "1.0" is served like
  // any other, so its value is not compared, but the number 2 is not a string, which fails the
  // decoding of the request: -32602, with the id back at 0 instead of 5.
  const Case cases[] = {
      {"not json", R"({"error":{"code":-32700,"message":"Parse error"},"id":0,"jsonrpc":"2.0"})"},
      {"{}", R"({"error":{"code":-32600,"message":"Invalid Request"},"id":0,"jsonrpc":"2.0"})"},
      {R"({"id":"a","method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"a","jsonrpc":"2.0"})"},
      {R"({"id":{"k":[1]},"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":{"k":[1]},"jsonrpc":"2.0"})"},
      {R"({"method":"nope"})", R"({"error":{"code":-32601,"message":"Method not found"},"id":"","jsonrpc":"2.0"})"},
      {R"({"method":"get_version"})", served(tesso::serialization::storage_entry(std::uint64_t(0)))},
      {R"({"jsonrpc":"1.0","id":"v","method":"get_version"})",
       served(tesso::serialization::storage_entry(std::string("v")))},
      {R"({"jsonrpc":2,"id":5,"method":"get_version"})",
       R"({"error":{"code":-32602,"message":"Invalid params"},"id":0,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(rpc(*normal, c.body), c.reply) << c.body;

  // a method that is no string never gets a JSON-RPC reply
  client cl(normal->get_binded_port());
  // Asked directly and not through `rpc`, because this is a bare HTTP 500 with an empty body and
  // no envelope.
  const auto* info = cl.get("/json_rpc", R"({"id":1,"method":7})");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_response_code, 500);
  EXPECT_EQ(info->m_body, "");
}

TEST_F(RpcDispatchTest, ListParamsAndTheHandlersOfOtherShapes) {
  std::vector<std::size_t> counts;
  // This kind of entry has a handler without an error parameter, so `bind_method` cannot make it
  // and the entry is built by hand. Its request is a list, and `counts` records how many items
  // arrived in each call.
  auto count =
      method_entry_without_error<request_of_t<COMMAND_RPC_GETBLOCKCOUNT>, response_of_t<COMMAND_RPC_GETBLOCKCOUNT>>(
          "getblockcount", "on_getblockcount", false,
          [&](core_rpc_server&, const auto& req, auto& res, const connection_context*) {
            counts.push_back(req.size());
            res.count = 12;
            res.status = "OK";
            return true;
          });
  // The name is turned into a string because comparing it with the literal directly could compare
  // two pointers instead of the text.
  for (auto& m : core_rpc_server_test_access::methods(*normal))
    if (std::string(m.name) == "getblockcount") m = count;
  std::vector<std::size_t> heights;
  bind_method<std::vector<std::uint64_t>, std::string>(
      *normal, "on_getblockhash",
      [&](core_rpc_server&, const auto& req, auto&, tesso::json_rpc::error& err, const connection_context*) {
        // Returning false after filling `err` sends that code and message to the caller; the "Too
        // big height" reply below is exactly what is set here.
        heights.push_back(req.size());
        err.code = -2;
        err.message = "Too big height";
        return false;
      });
  forget_lines();
  EXPECT_EQ(rpc(*normal, R"({"id":1,"method":"getblockcount","params":{}})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"count":12,"status":"OK","untrusted":false}})");
  EXPECT_EQ(rpc(*normal, R"({"id":1,"method":"getblockcount"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"count":12,"status":"OK","untrusted":false}})");
  // An empty object and no params at all both reach a list handler as an empty list: two calls,
  // zero items each.
  EXPECT_EQ(counts, (std::vector<std::size_t>{0, 0}));
  EXPECT_TRUE(logged("calling RPC method getblockcount"));
  EXPECT_TRUE(logged("/json_rpc[getblockcount] processed with "));

  EXPECT_EQ(rpc(*normal, R"({"id":4,"method":"on_getblockhash","params":[]})"),
            R"({"error":{"code":-2,"message":"Too big height"},"id":4,"jsonrpc":"2.0"})");
  EXPECT_EQ(heights, std::vector<std::size_t>{0});
  EXPECT_TRUE(logged("Calling RPC method on_getblockhash"));
  // The "processed with" line is written for a call that succeeded. This one failed, so only its
  // "Calling" line may be there.
  EXPECT_FALSE(logged("/json_rpc[on_getblockhash] processed with "));
}

TEST_F(RpcDispatchTest, ThrowingMethodHandlers) {
  bind_method<request_of_t<COMMAND_RPC_GET_VERSION>, response_of_t<COMMAND_RPC_GET_VERSION>>(
      *normal, "get_version",
      [](core_rpc_server&, const auto&, auto&, tesso::json_rpc::error&, const connection_context*) -> bool {
        throw std::runtime_error("boom");
      });
  for (auto& m : core_rpc_server_test_access::methods(*normal))
    if (std::string(m.name) == "get_block_count")
      m = method_entry_without_error<request_of_t<COMMAND_RPC_GETBLOCKCOUNT>, response_of_t<COMMAND_RPC_GETBLOCKCOUNT>>(
          "get_block_count", "on_getblockcount", false,
          [](core_rpc_server&, const auto&, auto&, const connection_context*) -> bool {
            throw std::runtime_error("down");
          });
  forget_lines();
  // This handler could have filled an error but threw first, so the reply shows the untouched one:
  // code 0 and an empty message. The entry without an error parameter, asked next, has nothing to
  // show and answers -32603.
  EXPECT_EQ(rpc(*normal, R"({"id":1,"method":"get_version"})"),
            R"({"error":{"code":0,"message":""},"id":1,"jsonrpc":"2.0"})");
  EXPECT_TRUE(logged("Failed to on_get_version(): boom"));
  EXPECT_EQ(rpc(*normal, R"({"id":1,"method":"get_block_count"})"),
            R"({"error":{"code":-32603,"message":"Internal error"},"id":1,"jsonrpc":"2.0"})");
  EXPECT_TRUE(logged("Failed to on_getblockcount(): down"));
  // Neither call succeeded, so no timing line may appear for either of them.
  EXPECT_FALSE(logged("processed with"));
}

}  // namespace
