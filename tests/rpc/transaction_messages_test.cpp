// Transaction queries, key images, raw submission and relay.

#include <gtest/gtest.h>

#include "tesso/net/jsonrpc_structs.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
namespace kv = tesso::serialization;
using Keys = std::vector<std::string>;

class TransactionMessages : public rpctest::RpcLogTest {};

TEST_F(TransactionMessages, EntryKeysFollowInPool) {
  COMMAND_RPC_GET_TRANSACTIONS::entry e;
  e.tx_hash = "aa";
  e.block_height = 5;
  e.confirmations = 6;
  e.block_timestamp = 7;
  e.output_indices = {1, 2};
  e.relayed = true;
  e.received_timestamp = 9;
  const Keys common{"as_hex",          "as_json",       "double_spend_seen", "in_pool",
                    "prunable_as_hex", "prunable_hash", "pruned_as_hex",     "tx_hash"};
  auto extra = [&](const COMMAND_RPC_GET_TRANSACTIONS::entry& v) {
    Keys out;
    for (const std::string& k : rpctest::top_keys(rpctest::to_json(v)))
      if (std::find(common.begin(), common.end(), k) == common.end()) out.push_back(k);
    return out;
  };
  EXPECT_EQ(extra(e), (Keys{"block_height", "block_timestamp", "confirmations", "output_indices"}));
  e.output_indices.clear();
  EXPECT_EQ(extra(e), (Keys{"block_height", "block_timestamp", "confirmations"}));
  e.in_pool = true;
  EXPECT_EQ(extra(e), (Keys{"received_timestamp", "relayed"}));

  // The loaded "in_pool" picks the group that is read.
  struct_init<COMMAND_RPC_GET_TRANSACTIONS::response_t> r;
  ASSERT_TRUE(kv::load_t_from_json(r,
                                   R"({"txs":[{"in_pool":true,"block_height":5,"relayed":true,"received_timestamp":9},)"
                                   R"({"block_height":5,"confirmations":2,"relayed":true,"output_indices":[3]}]})"));
  ASSERT_EQ(r.txs.size(), 2u);
  EXPECT_EQ(r.txs[0].block_height, 0u);
  EXPECT_TRUE(r.txs[0].relayed);
  EXPECT_EQ(r.txs[0].received_timestamp, 9u);
  EXPECT_FALSE(r.txs[1].in_pool);
  EXPECT_EQ(r.txs[1].block_height, 5u);
  EXPECT_EQ(r.txs[1].confirmations, 2u);
  EXPECT_FALSE(r.txs[1].relayed);
  EXPECT_EQ(r.txs[1].output_indices, (std::vector<std::uint64_t>{3}));

  // A wrong kind inside the conditional group fails the whole load.
  EXPECT_FALSE(kv::load_t_from_json(r, R"({"txs":[{"in_pool":false,"confirmations":"x"}]})"));
  const Keys lines = errors();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("net.http|Exception on unserializing: ", 0), 0u);
}

TEST_F(TransactionMessages, QueryFlags) {
  struct_init<COMMAND_RPC_GET_TRANSACTIONS::request_t> q;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(q)), (Keys{"client", "decode_as_json"}));
  q.prune = true;
  q.split = true;
  ASSERT_TRUE(kv::load_t_from_json(q, R"({"txs_hashes":["ab","cd"]})"));
  EXPECT_FALSE(q.prune);
  EXPECT_FALSE(q.split);
  EXPECT_EQ(q.txs_hashes, (std::vector<std::string>{"ab", "cd"}));

  struct_init<COMMAND_RPC_GET_TRANSACTIONS::response_t> none;
  none.missed_tx = {"ab"};
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(none)),
            (Keys{"credits", "missed_tx", "status", "top_hash", "untrusted"}));

  struct_init<COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t> spent;
  EXPECT_EQ(rpctest::to_json(spent), R"({"credits":0,"status":"","top_hash":"","untrusted":false})");
  spent.spent_status = {0, 2, 1};
  struct_init<COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t> back;
  ASSERT_TRUE(kv::load_t_from_json(back, rpctest::to_json(spent)));
  EXPECT_EQ(back.spent_status, (std::vector<std::int32_t>{0, 2, 1}));
}

TEST_F(TransactionMessages, RawTransactionSubmission) {
  struct_init<COMMAND_RPC_SEND_RAW_TX::request_t> req;
  req.tx_as_hex = "0102";
  req.do_sanity_checks = true;
  EXPECT_EQ(rpctest::to_json(req), R"({"client":"","tx_as_hex":"0102"})");
  req.do_sanity_checks = false;
  req.do_not_relay = true;
  EXPECT_EQ(rpctest::to_json(req), R"({"client":"","do_not_relay":true,"do_sanity_checks":false,"tx_as_hex":"0102"})");
  struct_init<COMMAND_RPC_SEND_RAW_TX::request_t> fresh;
  EXPECT_FALSE(fresh.do_sanity_checks);
  ASSERT_TRUE(kv::load_t_from_json(fresh, R"({"tx_as_hex":"00"})"));
  EXPECT_TRUE(fresh.do_sanity_checks);
  EXPECT_FALSE(fresh.do_not_relay);

  struct_init<COMMAND_RPC_SEND_RAW_TX::response_t> res;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(res)),
            (Keys{"credits", "double_spend", "fee_too_low", "invalid_input", "invalid_output", "low_mixin",
                  "nonzero_unlock_time", "not_relayed", "overspend", "reason", "sanity_check_failed", "status",
                  "too_big", "too_few_outputs", "top_hash", "tx_extra_too_big", "untrusted"}));
}

TEST_F(TransactionMessages, RelayTravelsAsJsonRpc) {
  struct_init<COMMAND_RPC_RELAY_TX::request_t> params;
  params.txids = {"ab", "cd"};
  const std::string body = rpctest::to_json(tesso::json_rpc::make_request("relay_tx", params));
  EXPECT_EQ(body, R"({"id":"0","jsonrpc":"2.0","method":"relay_tx","params":{"client":"","txids":["ab","cd"]}})");
  tesso::json_rpc::request<struct_init<COMMAND_RPC_RELAY_TX::request_t>> req{};
  ASSERT_TRUE(kv::load_t_from_json(req, body));
  EXPECT_EQ(req.params.txids, params.txids);
}
