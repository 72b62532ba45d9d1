// JSON of the records the ZMQ interface carries, and the copy of an already
// parsed value.

#include <gtest/gtest.h>

#include "cryptonote_basic/tx_samples.h"
#include "cryptonote_core/tx_pool_records.h"
#include "cryptonote_basic/block_complete_entry.h"
#include "json_test_util.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc/message_data_structs.h"

namespace {
using namespace jsontest;
using Keys = std::vector<std::string>;

rpc::DaemonInfo daemon_info() {
  rpc::DaemonInfo info;
  info.height = 3000001;
  info.target_height = 3000005;
  info.top_block_height = 3000000;
  info.wide_difficulty = (difficulty_type(1) << 64) + 5;
  info.difficulty = 5;
  info.target = 120;
  info.tx_count = 9;
  info.mainnet = true;
  info.nettype = "mainnet";
  info.top_block_hash = hash_of(H);
  info.wide_cumulative_difficulty = (difficulty_type(7) << 64) + 3;
  info.cumulative_difficulty = 3;
  info.block_weight_median = 300000;
  info.adjusted_time = 1765000000;
  info.version = "1.2.5.1";
  return info;
}
}  // namespace

TEST(JsonRecords, DaemonInfoCarriesWideDifficultiesAsTwoNumbers) {
  const rpc::DaemonInfo info = daemon_info();
  const std::string text = write(info);
  const Keys keys = top_keys(text);
  ASSERT_EQ(keys.size(), 27u);
  EXPECT_EQ(Keys(keys.begin() + 22, keys.end()),
            (Keys{"block_size_median", "block_weight_median", "adjusted_time", "start_time", "version"}));
  EXPECT_NE(text.find(R"("difficulty":5,"difficulty_top64":1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cumulative_difficulty":3,"cumulative_difficulty_top64":7,)"), std::string::npos);

  const rpc::DaemonInfo back = read<rpc::DaemonInfo>(text);
  EXPECT_EQ(back.wide_difficulty, (difficulty_type(1) << 64) + 5);
  EXPECT_EQ(back.wide_cumulative_difficulty, (difficulty_type(7) << 64) + 3);
  EXPECT_EQ(back.block_weight_median, 300000u);
  EXPECT_EQ(back.adjusted_time, 1765000000u);
  EXPECT_EQ(write(back), text);

  // A failed read leaves both 128-bit members as they were.
  std::string no_version = text.substr(0, text.find(",\"version\"")) + "}";
  parsed p{no_version};
  rpc::DaemonInfo kept;
  kept.wide_difficulty = 42;
  kept.wide_cumulative_difficulty = 43;
  EXPECT_THROW(json::fromJsonValue(p.doc, kept), json::MISSING_KEY);
  EXPECT_EQ(kept.difficulty, 5u);
  EXPECT_EQ(kept.wide_difficulty, 42u);
  EXPECT_EQ(kept.wide_cumulative_difficulty, 43u);
}

TEST(JsonRecords, BlockHeaderCarriesOnlyTheLowDifficulty) {
  rpc::BlockHeaderResponse header;
  header.wide_difficulty = (difficulty_type(2) << 64) + 9;
  header.difficulty = 9;
  header.prev_id = hash_of(H);
  header.nonce = 77;
  const std::string text = write(header);
  EXPECT_EQ(top_keys(text), (Keys{"major_version", "minor_version", "timestamp", "prev_id", "nonce", "height", "depth",
                                  "hash", "difficulty", "reward"}));
  parsed p{text};
  rpc::BlockHeaderResponse back;
  back.wide_difficulty = 1;
  json::fromJsonValue(p.doc, back);
  EXPECT_EQ(back.difficulty, 9u);
  EXPECT_EQ(back.wide_difficulty, 1u);
  EXPECT_EQ(back.nonce, 77u);
}

TEST(JsonRecords, NumberRanges) {
  rpc::error err;
  err.code = -32601;
  err.message = "Method not found";
  EXPECT_EQ(write(err), R"({"code":-32601,"error_str":"","message":"Method not found"})");
  expect_same_after_reading(err);

  const struct {
    std::string text;
    std::function<std::string(const std::string&)> read_error;
    std::string error;
  } cases[] = {
      {R"({"code":4294967295,"error_str":"","message":""})", error_of<rpc::error>, wrong_type("integer")},
      {R"({"code":1.5,"error_str":"","message":""})", error_of<rpc::error>, wrong_type("integer")},
      {R"({"id":1,"ip":1,"port":70000,"rpc_port":0,"rpc_credits_per_hash":0,"last_seen":0,"pruning_seed":0})",
       error_of<rpc::peer>, wrong_type("numeric overflow")},
      {R"({"id":1,"ip":4294967296,"port":1,"rpc_port":0,"rpc_credits_per_hash":0,"last_seen":0,"pruning_seed":0})",
       error_of<rpc::peer>, wrong_type("unsigned integer")},
      {R"({"id":1,"ip":"1.2.3.4"})", error_of<rpc::peer>, wrong_type("unsigned integer")},
      {R"({"id":null})", error_of<rpc::peer>, wrong_type("unsigned integer")},
      {R"({"version":256})", error_of<rpc::hard_fork_info>, wrong_type("numeric overflow")},
      {R"({"key":5})", error_of<rpc::output_key_mask_unlocked>, wrong_type("string")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read_error(c.text), c.error) << c.text;
}

TEST(JsonRecords, ConnectionInfo) {
  connection_info c{};
  c.incoming = true;
  c.address_type = 1;
  c.ip = "1.2.3.4";
  c.port = "18080";
  c.rpc_port = 18081;
  c.peer_id = "00000000deadbeef";
  c.state = "normal";
  c.current_upload = 12;
  c.address = "1.2.3.4:18080";  // not carried
  c.height = 99;                // not carried
  const std::string text = write(c);
  EXPECT_EQ(top_keys(text).size(), 19u);
  EXPECT_EQ(text.rfind(R"({"incoming":true,"localhost":false,"local_ip":false,"address_type":1,"ip":"1.2.3.4",)"
                       R"("port":"18080","rpc_port":18081,)",
                       0),
            0u)
      << text;
  const connection_info back = read<connection_info>(text);
  EXPECT_EQ(back.port, "18080");
  EXPECT_EQ(back.address, "");
  EXPECT_EQ(back.height, 0u);
  expect_same_after_reading(c);

  std::string numeric_port = text;
  numeric_port.replace(numeric_port.find("\"18080\""), 7, "18080");
  EXPECT_EQ(error_of<connection_info>(numeric_port), wrong_type("string"));
  std::string wide_type = text;
  wide_type.replace(wide_type.find("\"address_type\":1"), 16, "\"address_type\":256");
  EXPECT_EQ(error_of<connection_info>(wide_type), wrong_type("numeric overflow"));
}

TEST(JsonRecords, TransactionRecords) {
  samples::maker make{5};
  rpc::tx_in_pool pool;
  pool.tx = make.rct(6, 2, 2, 16);
  pool.tx_hash = hash_of(H);
  pool.blob_size = 1500;
  pool.fee = 30000000;
  pool.relayed = true;
  const std::string text = write(pool);
  const Keys keys = top_keys(text);
  EXPECT_EQ(keys.size(), 15u);
  EXPECT_EQ(Keys(keys.begin(), keys.begin() + 3), (Keys{"tx", "tx_hash", "blob_size"}));
  expect_same_after_reading(pool);
  std::string no_hash = text;
  no_hash.replace(no_hash.find("\"tx_hash\""), 9, "\"tx_hush\"");
  EXPECT_EQ(error_of<rpc::tx_in_pool>(no_hash), "Key \"tx_hash\" missing from object.");

  rpc::transaction_info info;
  info.transaction = pool.tx;
  info.in_pool = true;
  info.height = 0;
  EXPECT_EQ(top_keys(write(info)), (Keys{"height", "in_pool", "transaction"}));
  expect_same_after_reading(info);

  // Transactions by hash: an object keyed by the hex id.
  std::unordered_map<crypto::hash, rpc::transaction_info> by_hash{{hash_of(H), info}};
  const auto map_back = read<std::unordered_map<crypto::hash, rpc::transaction_info>>(write(by_hash));
  ASSERT_EQ(map_back.count(hash_of(H)), 1u);
  EXPECT_TRUE(map_back.at(hash_of(H)).in_pool);

  rpc::block_with_transactions bwt;
  bwt.block = make.block(2);
  bwt.transactions = {pool.tx, make.rct(5, 1, 2, 11)};
  expect_same_after_reading(bwt);
  EXPECT_EQ(read<rpc::block_with_transactions>(write(bwt)).transactions.size(), 2u);
}

TEST(JsonRecords, SmallRecordsRoundTrip) {
  rpc::peer peer{7, 0x04030201, 18080, 18081, 100, 1765000000, 0x181};
  EXPECT_EQ(write(peer), R"({"id":7,"ip":67305985,"port":18080,"rpc_port":18081,"rpc_credits_per_hash":100,)"
                         R"("last_seen":1765000000,"pruning_seed":385})");
  expect_same_after_reading(peer);
  expect_same_after_reading(rpc::hard_fork_info{16, true, 10080, 9000, 0, 16, 2, 2689608});
  expect_same_after_reading(rpc::output_amount_count{0, 100, 90, 5});
  expect_same_after_reading(rpc::output_amount_and_index{0, 1234});
  rpc::output_key_mask_unlocked key{};
  key.key = read<crypto::public_key>(in_quotes(H));
  key.unlocked = true;
  EXPECT_EQ(top_keys(write(key)), (Keys{"key", "mask", "unlocked"}));
  expect_same_after_reading(key);
  rpc::amount_with_random_outputs random{5, {{1, key.key}, {2, key.key}}};
  EXPECT_EQ(write(random), "{\"amount\":5,\"outputs\":[{\"amount_index\":1,\"key\":" + in_quotes(H) +
                               "},{\"amount_index\":2,\"key\":" + in_quotes(H) + "}]}");
  expect_same_after_reading(random);
  rpc::output_distribution dist;
  dist.data = {{3, 0, 9}, 100, 55};
  dist.amount = 0;
  dist.cumulative = true;
  EXPECT_EQ(write(dist), R"({"distribution":[3,0,9],"amount":0,"start_height":100,"base":55})");
  EXPECT_FALSE(read<rpc::output_distribution>(write(dist)).cumulative);

  for (const std::string& not_object : {std::string("[]"), std::string("\"x\"")}) {
    EXPECT_EQ(error_of<rpc::peer>(not_object), wrong_type("json object"));
    EXPECT_EQ(error_of<rpc::DaemonInfo>(not_object), wrong_type("json object"));
    EXPECT_EQ(error_of<rpc::block_with_transactions>(not_object), wrong_type("json object"));
  }
  // Extra keys and any order.
  const rpc::output_amount_and_index shuffled = read<rpc::output_amount_and_index>(R"({"x":[1],"index":4,"amount":2})");
  EXPECT_EQ(shuffled.amount, 2u);
  EXPECT_EQ(shuffled.index, 4u);
}

TEST(JsonRecords, ParsedValueIsCopiedAsParsed) {
  for (const std::string text : {R"([1,-2,1.5,"s",null,true])", R"({"b":{"a":[]},"a":18446744073709551615})",
                                 R"("with\u0000nul")", "-9223372036854775808"}) {
    parsed p{text};
    EXPECT_EQ(write(static_cast<const rapidjson::Value&>(p.doc)), text);
  }
}

// Written key order is part of the form: a record whose list were reordered
// would still read back, so each order is pinned here.
TEST(JsonRecords, EveryRecordWritesItsKeysInOrder) {
  const auto keys = [](const std::string& text) {
    std::string joined;
    for (const std::string& k : top_keys(text)) joined += (joined.empty() ? "" : " ") + k;
    return joined;
  };
  const struct {
    const char* type;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"ecdhTuple", keys(write(rct::ecdhTuple{})), "mask amount"},
      {"boroSig", keys(write(rct::boroSig{})), "s0 s1 ee"},
      {"rangeSig", keys(write(rct::rangeSig{})), "asig Ci"},
      {"Bulletproof", keys(write(rct::Bulletproof{})), "V A S T1 T2 taux mu L R a b t"},
      {"BulletproofPlus", keys(write(rct::BulletproofPlus{})), "V A A1 B r1 s1 d1 L R"},
      {"mgSig", keys(write(rct::mgSig{})), "ss cc"},
      {"clsag", keys(write(rct::clsag{})), "s c1 D"},
      {"tx_blob_entry", keys(write(tx_blob_entry{})), "blob prunable_hash"},
      {"block_complete_entry", keys(write(block_complete_entry{})), "block transactions"},
      {"tx_block_template_backlog_entry", keys(write(tx_block_template_backlog_entry{})), "id weight fee"},
      {"hard_fork_info", keys(write(rpc::hard_fork_info{})),
       "version enabled window votes threshold voting state earliest_height"},
      {"output_amount_count", keys(write(rpc::output_amount_count{})),
       "amount total_count unlocked_count recent_count"},
      {"output_amount_and_index", keys(write(rpc::output_amount_and_index{})), "amount index"},
      {"output_key_and_amount_index", keys(write(rpc::output_key_and_amount_index{})), "amount_index key"},
      {"amount_with_random_outputs", keys(write(rpc::amount_with_random_outputs{})), "amount outputs"},
      {"DaemonInfo", keys(write(rpc::DaemonInfo{})),
       "height target_height top_block_height difficulty difficulty_top64 target tx_count tx_pool_size "
       "alt_blocks_count outgoing_connections_count incoming_connections_count white_peerlist_size "
       "grey_peerlist_size mainnet testnet stagenet nettype top_block_hash cumulative_difficulty "
       "cumulative_difficulty_top64 block_size_limit block_weight_limit block_size_median block_weight_median "
       "adjusted_time start_time version"},
      {"tx_in_pool", keys(write(rpc::tx_in_pool{})),
       "tx tx_hash blob_size weight fee max_used_block_hash max_used_block_height kept_by_block "
       "last_failed_block_hash last_failed_block_height receive_time last_relayed_time relayed do_not_relay "
       "double_spend_seen"},
      {"connection_info", keys(write(connection_info{})),
       "incoming localhost local_ip address_type ip port rpc_port rpc_credits_per_hash peer_id recv_count "
       "recv_idle_time send_count send_idle_time state live_time avg_download current_download avg_upload "
       "current_upload"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.type;
}
