// JSON-RPC envelopes as text in and text out, around real RPC messages.

#include <gtest/gtest.h>

#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_test_util.h"

using namespace cryptonote;
namespace jr = tesso::json_rpc;
namespace kv = tesso::serialization;
using tesso::misc_utils::struct_init;
using Keys = std::vector<std::string>;

namespace rpctest {
struct flag_params : rpc_request_base {
  std::uint64_t height = 0;
  bool do_sanity_checks = false;
  KV_FIELDS(flag_params, KV(height), KV_OPT(do_sanity_checks, true))
};
}  // namespace rpctest

class JsonRpcEnvelope : public rpctest::RpcLogTest {
 protected:
  kv::portable_storage parse(const std::string& body) {
    kv::portable_storage ps;
    EXPECT_TRUE(ps.load_from_json(body)) << body;
    return ps;
  }
};

TEST_F(JsonRpcEnvelope, IdIsEchoedUnchanged) {
  struct Case {
    const char* body;
    const char* echoed;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"get_info"})", R"("id":7)"},
      {R"({"jsonrpc":"2.0","id":"abc","method":"get_info"})", R"("id":"abc")"},
      {R"({"jsonrpc":"2.0","id":-3,"method":"get_info"})", R"("id":-3)"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"get_info"})", R"("id":{"a":1})"},
      {R"({"jsonrpc":"2.0","id":[1,2],"method":"get_info"})", R"("id":[1,2])"},
      {R"({"jsonrpc":"2.0","id":null,"method":"get_info"})", R"("id":"")"},
      {R"({"jsonrpc":"2.0","method":"get_info"})", R"("id":"")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    kv::portable_storage body = parse(c.body);
    const kv::storage_entry id = jr::request_id(body);
    jr::request<struct_init<COMMAND_RPC_GET_INFO::request_t>> req{};
    ASSERT_TRUE(req.load(body));
    EXPECT_EQ(req.method, "get_info");

    struct_init<COMMAND_RPC_GET_HEIGHT::response_t> result;
    result.status = "OK";
    const std::string reply = rpctest::to_json(jr::make_success(result, id));
    EXPECT_NE(reply.find(c.echoed), std::string::npos) << reply;
    EXPECT_NE(rpctest::compact(jr::method_not_found_reply(id)).find(c.echoed), std::string::npos);
  }
}

TEST_F(JsonRpcEnvelope, ReplyKeysAndCodes) {
  struct_init<COMMAND_RPC_GET_LIMIT::response_t> limits;
  limits.status = "OK";
  limits.limit_up = 2048;
  const std::string ok = rpctest::to_json(jr::make_success(limits, kv::storage_entry(std::uint64_t(1))));
  EXPECT_EQ(ok,
            R"({"id":1,"jsonrpc":"2.0","result":{"limit_down":0,"limit_up":2048,"status":"OK","untrusted":false}})");

  EXPECT_EQ(rpctest::top_keys(jr::invalid_params_reply(kv::storage_entry(std::string("x")))),
            (Keys{"error", "id", "jsonrpc"}));
  // Written with line breaks, as the front sends it.
  EXPECT_EQ(jr::method_not_found_reply(kv::storage_entry(std::string("q"))),
            "{\r\n  \"error\": {\r\n    \"code\": -32601,\r\n    \"message\": \"Method not found\"\r\n  },\r\n"
            "  \"id\": \"q\",\r\n  \"jsonrpc\": \"2.0\"\r\n}");

  struct Case {
    std::string reply;
    std::int64_t code;
    const char* message;
  };
  const kv::storage_entry id(std::string("echo"));
  const Case cases[] = {
      {jr::parse_error_reply(), -32700, "Parse error"},
      {jr::invalid_request_reply(), -32600, "Invalid Request"},
      {jr::method_not_found_reply(id), -32601, "Method not found"},
      {jr::invalid_params_reply(id), -32602, "Invalid params"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    jr::response<struct_init<COMMAND_RPC_GET_INFO::response_t>, jr::error> back{};
    ASSERT_TRUE(kv::load_t_from_json(back, c.reply));
    EXPECT_EQ(back.jsonrpc, "2.0");
    EXPECT_EQ(back.error.code, c.code);
    EXPECT_EQ(back.error.message, c.message);
    // The first two answer with the uint64 0 whatever the request said.
    if (c.code == -32700 || c.code == -32600)
      EXPECT_EQ(back.id, kv::storage_entry(std::uint64_t(0)));
    else
      EXPECT_EQ(back.id, id);
  }
}

TEST_F(JsonRpcEnvelope, ParamsThatAreNotAnObject) {
  using req_t = jr::request<struct_init<rpctest::flag_params>>;
  // A list where a structure belongs: initial values, no defaults.
  kv::portable_storage listed = parse(R"({"jsonrpc":"2.0","id":1,"method":"m","params":[1,2]})");
  req_t a{};
  ASSERT_TRUE(a.load(listed));
  EXPECT_FALSE(a.params.do_sanity_checks);
  EXPECT_EQ(a.params.height, 0u);

  // Absent: the front inserts {} and the defaults apply.
  kv::portable_storage absent = parse(R"({"jsonrpc":"2.0","id":1,"method":"m"})");
  jr::ensure_params(absent);
  req_t b{};
  ASSERT_TRUE(b.load(absent));
  EXPECT_TRUE(b.params.do_sanity_checks);

  // A present "params" is left alone by the front.
  jr::ensure_params(listed);
  req_t c{};
  ASSERT_TRUE(c.load(listed));
  EXPECT_FALSE(c.params.do_sanity_checks);

  kv::portable_storage given = parse(R"({"method":"m","params":{"height":9,"do_sanity_checks":false}})");
  req_t d{};
  ASSERT_TRUE(d.load(given));
  EXPECT_EQ(d.params.height, 9u);
  EXPECT_FALSE(d.params.do_sanity_checks);
  EXPECT_TRUE(errors().empty());
}

TEST_F(JsonRpcEnvelope, BareParamsAndResults) {
  jr::request_uint64_vector hashes{};
  ASSERT_TRUE(kv::load_t_from_json(hashes, R"({"method":"on_getblockhash","params":[5,7]})"));
  EXPECT_EQ(hashes.params, (std::vector<std::uint64_t>{5, 7}));
  ASSERT_TRUE(kv::load_t_from_json(hashes, R"({"method":"on_getblockhash","params":{"height":5}})"));
  EXPECT_TRUE(hashes.params.empty());

  jr::request_string_list counts{};
  counts.params = {"stale"};
  ASSERT_TRUE(kv::load_t_from_json(counts, R"({"method":"get_block_count","params":["a","b","c"]})"));
  EXPECT_EQ(counts.params, (std::list<std::string>{"a", "b", "c"}));

  jr::request_string_vector blocks{};
  ASSERT_TRUE(kv::load_t_from_json(blocks, R"({"method":"submit_block","params":["0a0b"]})"));
  EXPECT_EQ(blocks.params, (std::vector<std::string>{"0a0b"}));
  // A number among the block texts is a params field of the wrong kind.
  EXPECT_FALSE(kv::load_t_from_json(blocks, R"({"method":"submit_block","params":["0a0b",3]})"));
  errors();

  jr::string_result_response pow = jr::make_success(std::string(64, 'f'), kv::storage_entry(std::string("0")));
  EXPECT_EQ(rpctest::to_json(pow), "{\"id\":\"0\",\"jsonrpc\":\"2.0\",\"result\":\"" + std::string(64, 'f') + "\"}");
}

TEST_F(JsonRpcEnvelope, WrongKindsFailTheLoad) {
  for (const char* body : {R"({"jsonrpc":"2.0","id":1,"method":5})", R"({"jsonrpc":2,"id":1,"method":"m"})",
                           R"({"jsonrpc":"2.0","id":1,"method":"hard_fork_info","params":{"version":300}})"}) {
    SCOPED_TRACE(body);
    jr::request<struct_init<COMMAND_RPC_HARD_FORK_INFO::request_t>> req{};
    EXPECT_FALSE(kv::load_t_from_json(req, body));
    const Keys lines = errors();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("net.http|Exception on unserializing: ", 0), 0u) << lines.back();
    // What the front then answers: -32602 with the request's id.
    kv::portable_storage ps;
    ASSERT_TRUE(ps.load_from_json(body));
    EXPECT_NE(jr::invalid_params_reply(jr::request_id(ps)).find("\"code\": -32602"), std::string::npos);
  }
}

TEST_F(JsonRpcEnvelope, ClientSide) {
  struct_init<COMMAND_RPC_HARD_FORK_INFO::request_t> params;
  params.version = 16;
  EXPECT_EQ(rpctest::to_json(jr::make_request("hard_fork_info", params)),
            R"({"id":"0","jsonrpc":"2.0","method":"hard_fork_info","params":{"client":"","version":16}})");

  using reply_t = jr::response<struct_init<COMMAND_RPC_HARD_FORK_INFO::response_t>, jr::error>;
  reply_t failed{};
  ASSERT_TRUE(kv::load_t_from_json(failed, R"({"jsonrpc":"2.0","id":"0","error":{"code":0,"message":"busy"}})"));
  EXPECT_FALSE(jr::call_succeeded("hard_fork_info", failed.error));
  EXPECT_EQ(errors(), (Keys{"net.http|RPC call of \"hard_fork_info\" returned error: 0, message: busy"}));

  reply_t coded{};
  ASSERT_TRUE(kv::load_t_from_json(coded, R"({"error":{"code":-32601,"message":""}})"));
  EXPECT_FALSE(jr::call_succeeded("x", coded.error));
  EXPECT_EQ(errors(), (Keys{"net.http|RPC call of \"x\" returned error: -32601, message: "}));

  reply_t empty{};
  ASSERT_TRUE(kv::load_t_from_json(empty, R"({"jsonrpc":"2.0","id":"0","error":{"code":0,"message":""}})"));
  EXPECT_TRUE(jr::call_succeeded("hard_fork_info", empty.error));
  EXPECT_EQ(empty.result.version, 0u);
  EXPECT_EQ(empty.result.status, "");

  reply_t ok{};
  ASSERT_TRUE(kv::load_t_from_json(
      ok, R"({"jsonrpc":"2.0","id":"0","result":{"status":"OK","version":16,"enabled":true,"window":10080}})"));
  EXPECT_TRUE(jr::call_succeeded("hard_fork_info", ok.error));
  EXPECT_EQ(ok.result.version, 16u);
  EXPECT_EQ(ok.result.window, 10080u);
  EXPECT_TRUE(ok.result.enabled);
  EXPECT_TRUE(errors().empty());
}
