// Administration and payment messages.

#include <gtest/gtest.h>

#include <algorithm>

#include "every_message.h"
#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs_admin.h"
#include "rpc/core_rpc_server_commands_defs_payment.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
using tesso::serialization::load_t_from_json;
using Keys = std::vector<std::string>;

using AdminPaymentMessages = ::testing::Types<
    COMMAND_RPC_STOP_DAEMON::request_t, COMMAND_RPC_STOP_DAEMON::response_t, COMMAND_RPC_SAVE_BC::request_t,
    COMMAND_RPC_SAVE_BC::response_t, COMMAND_RPC_SET_LOG_LEVEL::request_t, COMMAND_RPC_SET_LOG_LEVEL::response_t,
    COMMAND_RPC_SET_LOG_CATEGORIES::request_t, COMMAND_RPC_SET_LOG_CATEGORIES::response_t,
    COMMAND_RPC_SET_LOG_HASH_RATE::request_t, COMMAND_RPC_SET_LOG_HASH_RATE::response_t,
    COMMAND_RPC_POP_BLOCKS::request_t, COMMAND_RPC_POP_BLOCKS::response_t, COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t,
    COMMAND_RPC_PRUNE_BLOCKCHAIN::response_t, COMMAND_RPC_FLUSH_CACHE::request_t, COMMAND_RPC_FLUSH_CACHE::response_t,
    COMMAND_RPC_UPDATE::request_t, COMMAND_RPC_UPDATE::response_t, COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t,
    COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t, COMMAND_RPC_ACCESS_INFO::request_t,
    COMMAND_RPC_ACCESS_INFO::response_t, COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t,
    COMMAND_RPC_ACCESS_SUBMIT_NONCE::response_t, COMMAND_RPC_ACCESS_PAY::request_t, COMMAND_RPC_ACCESS_PAY::response_t,
    COMMAND_RPC_ACCESS_TRACKING::request_t, COMMAND_RPC_ACCESS_TRACKING::entry, COMMAND_RPC_ACCESS_TRACKING::response_t,
    COMMAND_RPC_ACCESS_DATA::request_t, COMMAND_RPC_ACCESS_DATA::entry, COMMAND_RPC_ACCESS_DATA::response_t,
    COMMAND_RPC_ACCESS_ACCOUNT::request_t, COMMAND_RPC_ACCESS_ACCOUNT::response_t>;
INSTANTIATE_TYPED_TEST_SUITE_P(AdminPayment, EveryMessage, AdminPaymentMessages);

class AdminPaymentTest : public rpctest::RpcLogTest {};

TEST_F(AdminPaymentTest, LogLevelIsASignedByte) {
  const struct {
    const char* body;
    bool loads;
    int level;
    const char* first_line;  // the conversion's own line, before "Exception on unserializing: "
  } cases[] = {
      {R"({"level": 3})", true, 3, nullptr},
      {R"({"level": -1})", true, -1, nullptr},
      {R"({"level": -128})", true, -128, nullptr},
      {R"({"level": 200})", false, 0, "net.http|uint value overhead: try to set value 200 to type a"},
      {R"({"level": -129})", false, 0, "net.http|int value overhead: try to set value "},
      {R"({"level": "3"})", false, 0, "net.http|WRONG DATA CONVERSION: from type="},
      {R"({"level": true})", false, 0, "net.http|WRONG DATA CONVERSION: from type="},
      {R"({"level": 2.5})", false, 0, "net.http|WRONG DATA CONVERSION: from type="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    struct_init<COMMAND_RPC_SET_LOG_LEVEL::request_t> req;
    EXPECT_EQ(load_t_from_json(req, c.body), c.loads);
    const Keys lines = errors();
    if (c.loads) {
      EXPECT_EQ(req.level, c.level);
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(c.first_line, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "net.http|Exception on unserializing: " + lines[0].substr(lines[0].find('|') + 1));
  }
  // Not JSON at all.
  struct_init<COMMAND_RPC_SET_LOG_LEVEL::request_t> req;
  EXPECT_FALSE(load_t_from_json(req, "{\"level\": 3"));
}

TEST_F(AdminPaymentTest, OptionalFlagsWrittenOnlyWhenTrue) {
  struct_init<COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t> prune;
  EXPECT_EQ(rpctest::to_json(prune), "{}");
  prune.check = true;
  EXPECT_EQ(rpctest::to_json(prune), R"({"check":true})");
  ASSERT_TRUE(load_t_from_json(prune, "{}"));
  EXPECT_FALSE(prune.check);

  struct_init<COMMAND_RPC_FLUSH_CACHE::request_t> flush;
  EXPECT_EQ(rpctest::to_json(flush), "{}");
  flush.bad_blocks = true;
  EXPECT_EQ(rpctest::to_json(flush), R"({"bad_blocks":true})");
  ASSERT_TRUE(load_t_from_json(flush, "{}"));
  EXPECT_FALSE(flush.bad_blocks);

  // The same through a JSON-RPC request without "params".
  tesso::json_rpc::request<struct_init<COMMAND_RPC_PRUNE_BLOCKCHAIN::request_t>> envelope{};
  envelope.params.check = true;
  ASSERT_TRUE(load_t_from_json(envelope, R"({"jsonrpc":"2.0","id":0,"method":"prune_blockchain"})"));
  EXPECT_EQ(envelope.method, "prune_blockchain");
}

TEST_F(AdminPaymentTest, ResponseShapes) {
  EXPECT_EQ(rpctest::to_json(struct_init<COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t>()), R"({"status":""})");
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_UPDATE::response_t>())),
            (Keys{"auto_uri", "hash", "path", "status", "untrusted", "update", "user_uri", "version"}));
  // Requests without base fields write none.
  EXPECT_EQ(rpctest::to_json(struct_init<COMMAND_RPC_UPDATE::request_t>()), R"({"command":"","path":""})");
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t>())),
            (Keys{"address", "password", "proxy", "username"}));
  for (const char* body : {"{}", R"({"anything": [1, 2], "obj": {"x": "y"}, "level": "high"})"}) {
    struct_init<COMMAND_RPC_STOP_DAEMON::request_t> stop;
    EXPECT_TRUE(load_t_from_json(stop, body));
    struct_init<COMMAND_RPC_SAVE_BC::request_t> save;
    EXPECT_TRUE(load_t_from_json(save, body));
    struct_init<COMMAND_RPC_ACCESS_DATA::request_t> data;
    EXPECT_TRUE(load_t_from_json(data, body));
  }
  // A client reading a reply that lacks keys keeps the initial values.
  struct_init<COMMAND_RPC_POP_BLOCKS::response_t> popped;
  ASSERT_TRUE(load_t_from_json(popped, R"({"status": "OK"})"));
  EXPECT_EQ(popped.height, 0u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(AdminPaymentTest, AccountDeltaIsSigned) {
  struct_init<COMMAND_RPC_ACCESS_ACCOUNT::request_t> account;
  EXPECT_EQ(rpctest::to_json(account), R"({"client":""})");
  account.delta_balance = -5000000000;
  const std::string json = rpctest::to_json(account);
  EXPECT_EQ(json, R"({"client":"","delta_balance":-5000000000})");
  struct_init<COMMAND_RPC_ACCESS_ACCOUNT::request_t> back;
  ASSERT_TRUE(load_t_from_json(back, json));
  EXPECT_EQ(back.delta_balance, -5000000000);
  ASSERT_TRUE(rpctest::from_binary(back, rpctest::to_binary(account)));
  EXPECT_EQ(back.delta_balance, -5000000000);
  ASSERT_TRUE(load_t_from_json(back, "{}"));
  EXPECT_EQ(back.delta_balance, 0);
}

TEST_F(AdminPaymentTest, PaymentResponsesWithNothingToReport) {
  struct_init<COMMAND_RPC_ACCESS_DATA::response_t> data;
  data.status = "OK";
  EXPECT_EQ(rpctest::to_json(data), R"({"hashrate":0,"status":"OK","untrusted":false})");
  struct_init<COMMAND_RPC_ACCESS_TRACKING::response_t> tracking;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(tracking)), (Keys{"status", "untrusted"}));

  struct_init<COMMAND_RPC_ACCESS_INFO::response_t> info;
  info.status = "OK";
  EXPECT_EQ(rpctest::to_json(info),
            R"({"cookie":0,"credits":0,"credits_per_hash_found":0,"diff":0,"hashing_blob":"","height":0,)"
            R"("next_seed_hash":"","seed_hash":"","seed_height":0,"status":"OK","top_hash":"","untrusted":false})");

  // The 32-bit fields refuse what does not fit.
  struct_init<COMMAND_RPC_ACCESS_SUBMIT_NONCE::request_t> nonce;
  EXPECT_FALSE(load_t_from_json(nonce, R"({"nonce": 4294967296})"));
  EXPECT_EQ(errors().size(), 2u);
  ASSERT_TRUE(load_t_from_json(nonce, R"({"nonce": 4294967295, "cookie": 7})"));
  EXPECT_EQ(nonce.nonce, 4294967295u);

  // The client-list request reads nothing from "params", present or not.
  for (const char* body : {R"({"jsonrpc":"2.0","id":1,"method":"rpc_access_data"})",
                           R"({"jsonrpc":"2.0","id":1,"method":"rpc_access_data","params":{"client":"x"}})"}) {
    tesso::json_rpc::request<struct_init<COMMAND_RPC_ACCESS_DATA::request_t>> envelope{};
    EXPECT_TRUE(load_t_from_json(envelope, body)) << body;
  }

  // Entries come back in order, each from fresh values.
  ASSERT_TRUE(load_t_from_json(
      data, R"({"entries": [{"client": "a", "balance": 5, "nonces_good": 2}, {"client": "b"}], "hashrate": 9})"));
  ASSERT_EQ(data.entries.size(), 2u);
  EXPECT_EQ(data.entries.front().nonces_good, 2u);
  EXPECT_EQ(data.entries.back().client, "b");
  EXPECT_EQ(data.entries.back().balance, 0u);
  EXPECT_EQ(data.hashrate, 9u);
}
