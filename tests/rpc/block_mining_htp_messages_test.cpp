// Block, header, mining and HTP round messages: optional keys, defaults and shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cryptonote_basic/json_text.h"
#include "cryptonote_basic/tx_samples.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc/rpc_wide_value.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
namespace kv = tesso::serialization;
using Keys = std::vector<std::string>;

// The base supplies errors(), the logged error lines that RequestDefaultsOnLoad uses to tell a
// quiet load from a failed one.
class BlockMiningHtpMessages : public rpctest::RpcLogTest {};

namespace {

bool has(const Keys& keys, const std::string& k) { return std::find(keys.begin(), keys.end(), k) != keys.end(); }

}  // namespace

// Each value is stored twice, as a decimal split over two 64-bit keys and as one hex string, and
// both forms must survive writing and reading back.
TEST_F(BlockMiningHtpMessages, HeaderDifficultiesAndOptionalWeights) {
  struct triple {
    wide_uint value;
    const char* json;
  };
  // The low 64 bits go under difficulty and the bits above them under difficulty_top64. 2^64
  // therefore gives 0 and 1, while 2^64 - 1 gives 18446744073709551615 and 0, one case on each
  // side of the carry.
  const triple cases[] = {
      {0, R"("difficulty":0,"difficulty_top64":0)"},
      {wide_uint(1) << 64, R"("difficulty":0,"difficulty_top64":1)"},
      {(wide_uint(1) << 64) - 1, R"("difficulty":18446744073709551615,"difficulty_top64":0)"},
  };
  // Matched to the cases by index, so a new case needs its hex text here and a higher loop bound.
  const char* wide[] = {"0x0", "0x10000000000000000", "0xffffffffffffffff"};
  for (std::size_t i = 0; i < 3; ++i) {
    struct_init<block_header_response> h;
    store_wide_value(cases[i].value, h.difficulty, h.wide_difficulty, h.difficulty_top64);
    store_wide_value(cases[i].value, h.cumulative_difficulty, h.wide_cumulative_difficulty,
                     h.cumulative_difficulty_top64);
    const std::string json = rpctest::to_json(h);
    // Keys are written in name order, which puts difficulty_top64 directly after difficulty. The
    // opening quote of the fragment keeps it from matching inside cumulative_difficulty.
    EXPECT_NE(json.find(cases[i].json), std::string::npos) << json;
    EXPECT_NE(json.find(std::string("\"wide_difficulty\":\"") + wide[i] + "\""), std::string::npos) << json;
    EXPECT_NE(json.find(std::string("\"wide_cumulative_difficulty\":\"") + wide[i] + "\""), std::string::npos);

    // Zero weights and proof time are left out, and read back as 0 over whatever was there.
    const Keys keys = rpctest::top_keys(json);
    for (const char* k : {"block_weight", "htp_proof_timestamp", "long_term_weight"}) EXPECT_FALSE(has(keys, k)) << k;
    // Unlike the three keys above, the size is written even when it is 0.
    EXPECT_TRUE(has(keys, "block_size"));
    struct_init<block_header_response> back;
    back.block_weight = back.htp_proof_timestamp = back.long_term_weight = 9;
    ASSERT_TRUE(kv::load_t_from_json(back, json));
    // One sum checks all three fields: a 9 left behind in any of them makes it at least 9.
    EXPECT_EQ(back.block_weight + back.htp_proof_timestamp + back.long_term_weight, 0u);
    EXPECT_EQ(back.difficulty_top64, h.difficulty_top64);
    EXPECT_EQ(back.wide_cumulative_difficulty, wide[i]);
  }

  struct_init<COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t> q;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(q)), (Keys{"client", "height"}));
  // The flag is left out while false, so a request that doesn't ask for the hash has two keys, and
  // setting it adds the third.
  q.fill_pow_hash = true;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(q)), (Keys{"client", "fill_pow_hash", "height"}));
}

// The answer holds a single header and a list side by side. Filling the list must not make the
// single header disappear, even when that header is all zeros.
TEST_F(BlockMiningHtpMessages, HeaderByHashAlwaysCarriesOneHeader) {
  struct_init<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t> r;
  r.block_headers.resize(2);
  r.block_headers[1].height = 12;
  const std::string json = rpctest::to_json(r);
  EXPECT_NE(json.find(R"("block_header":{"block_size":0,"cumulative_difficulty":0,)"), std::string::npos) << json;

  struct_init<COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t> back;
  // The preset 5 shows that the zero header in the text is really read: were the key missing or
  // skipped, the height would stay 5.
  back.block_header.height = 5;
  ASSERT_TRUE(kv::load_t_from_json(back, json));
  EXPECT_EQ(back.block_header.height, 0u);
  ASSERT_EQ(back.block_headers.size(), 2u);
  EXPECT_EQ(back.block_headers[1].height, 12u);

  // No list of further headers: no key, and a load empties what was there.
  struct_init<COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t> none;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(none)), (Keys{"credits", "status", "top_hash", "untrusted"}));
  // Filled beforehand so that an empty list after the load can only come from the load itself.
  back.block_headers.resize(3);
  ASSERT_TRUE(kv::load_t_from_json(back, "{}"));
  EXPECT_TRUE(back.block_headers.empty());
}

TEST_F(BlockMiningHtpMessages, BlockResponseCarriesItsJsonText) {
  samples::maker m(58);
  block b = m.block(2);
  struct_init<COMMAND_RPC_GET_BLOCK::response_t> r;
  // The block's JSON travels as a string inside the answer's JSON, so its quotes are escaped on
  // writing and must be restored exactly on reading.
  r.json = obj_to_json_str(b);
  ASSERT_FALSE(r.json.empty());
  r.tx_hashes = {"aa", "bb"};
  struct_init<COMMAND_RPC_GET_BLOCK::response_t> back;
  ASSERT_TRUE(kv::load_t_from_json(back, rpctest::to_json(r)));
  EXPECT_EQ(back.json, r.json);
  EXPECT_EQ(back.tx_hashes, r.tx_hashes);
}

TEST_F(BlockMiningHtpMessages, RequestDefaultsOnLoad) {
  struct_init<COMMAND_RPC_GENERATEBLOCKS::request_t> gen;
  // Neither key is in the body below, so these values must be replaced by the default 0 and not
  // kept from before the load.
  gen.starting_nonce = 3;
  gen.htp_timestamp = 4;
  ASSERT_TRUE(kv::load_t_from_json(gen, R"({"amount_of_blocks":2,"wallet_address":"w"})"));
  EXPECT_EQ(gen.starting_nonce, 0u);
  EXPECT_EQ(gen.htp_timestamp, 0u);
  // The default 7 has the three lowest bits set; the mask 3 used further down drops the highest of
  // them.
  EXPECT_EQ(gen.htp_lane_mask, 7u);
  EXPECT_EQ(gen.amount_of_blocks, 2u);
  // The default mask is not written; any other is.
  EXPECT_FALSE(has(rpctest::top_keys(rpctest::to_json(gen)), "htp_lane_mask"));
  gen.htp_lane_mask = 3;
  EXPECT_TRUE(has(rpctest::top_keys(rpctest::to_json(gen)), "htp_lane_mask"));

  struct_init<COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t> submit;
  ASSERT_TRUE(kv::load_t_from_json(submit, R"({"templates":["aa"],"proofs":[{"nonce":5}]})"));
  // A missing mask loads as 0 here, not as 7 like in the generateblocks and mining job requests,
  // so the default can't be shared between them.
  EXPECT_EQ(submit.lane_mask, 0u);
  ASSERT_EQ(submit.proofs.size(), 1u);
  EXPECT_EQ(submit.proofs[0].nonce, 5u);
  EXPECT_EQ(submit.proofs[0].extra_nonce, "");

  struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::request_t> job;
  // A stale entry, which a body without the key must clear.
  job.mana_receipts = {"old"};
  ASSERT_TRUE(kv::load_t_from_json(job, R"({"addresses":["a","b","c"]})"));
  EXPECT_EQ(job.lane_mask, 7u);
  EXPECT_TRUE(job.mana_receipts.empty());
  EXPECT_EQ(job.addresses.size(), 3u);

  struct_init<COMMAND_RPC_ZELD_MANA::request_t> mana;
  mana.units = mana.salt = 1;
  mana.receipt = "r";
  ASSERT_TRUE(kv::load_t_from_json(mana, R"({"action":"check"})"));
  EXPECT_EQ(mana.action, "check");
  // Joined, the three strings are empty only if each one is, so this covers the preset receipt as
  // well as the two that were never set.
  EXPECT_EQ(mana.receipt + mana.address + mana.block_blob, "");
  EXPECT_EQ(mana.units + mana.salt, 0u);

  struct_init<COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t> adopt;
  // Two empty rounds stand in the list before a body that names none; the load must drop them and
  // not append to them.
  adopt.rounds.resize(2);
  ASSERT_TRUE(kv::load_t_from_json(adopt, R"({"expected_tip":"t"})"));
  EXPECT_TRUE(adopt.rounds.empty());
  ASSERT_TRUE(kv::load_t_from_json(adopt, R"({"rounds":[{"blocks":["a","b"]}]})"));
  ASSERT_EQ(adopt.rounds.size(), 1u);
  EXPECT_EQ(adopt.rounds[0].blocks.size(), 2u);
  EXPECT_TRUE(adopt.rounds[0].transactions.empty());

  // Hex lengths and counts are the handlers' business; only a wrong kind fails a load.
  EXPECT_TRUE(kv::load_t_from_json(submit, R"({"lane_mask":255,"proofs":[{"extra_nonce":"zz"}]})"));
  // Has to come before the failing load below, which adds an error line of its own.
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(kv::load_t_from_json(gen, R"({"amount_of_blocks":"many"})"));
  const Keys lines = errors();
  ASSERT_FALSE(lines.empty());
  // A search from position 0 that returns 0 is a prefix test, so the detail after the colon may
  // vary. Just the last line is compared, as others may come before it.
  EXPECT_EQ(lines.back().rfind("net.http|Exception on unserializing: ", 0), 0u);
}

TEST_F(BlockMiningHtpMessages, ResponseShapes) {
  // A fresh gate leaves out its four last-round and next-round fields, yet writes its threshold,
  // whose default isn't 0.
  struct_init<COMMAND_RPC_GET_ZELD_MANA_GATE::response_t> gate;
  Keys keys = rpctest::top_keys(rpctest::to_json(gate));
  for (const char* k : {"last_round_chain_time", "last_round_mask", "last_round_reduction", "next_round_reduction"})
    EXPECT_FALSE(has(keys, k)) << k;
  EXPECT_NE(rpctest::to_json(gate).find("\"threshold\":5000000000"), std::string::npos);
  gate.last_round_mask = 5;
  EXPECT_TRUE(has(rpctest::top_keys(rpctest::to_json(gate)), "last_round_mask"));

  // Here zeros are written too: a stake that was not found still carries the full set of keys, so
  // a client need not test for each one.
  struct_init<COMMAND_RPC_GET_DRAV_STAKE::response_t> stake;
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(stake)),
            (Keys{"agreed_reward_atomic", "chain_time", "credits", "found", "height", "opened_at", "opened_height",
                  "principal_atomic", "reward_claimable", "settled", "status", "term_days", "tip_hash", "top_hash",
                  "unlock_at", "untrusted"}));

  struct_init<COMMAND_RPC_GETMINERDATA::response_t> miner;
  EXPECT_FALSE(has(rpctest::top_keys(rpctest::to_json(miner)), "tx_backlog"));
  // The initializer follows the member order id, weight, fee, while the written text sorts the
  // keys as fee, id, weight.
  miner.tx_backlog.push_back({"ab", 1000, 20});
  EXPECT_NE(rpctest::to_json(miner).find(R"("tx_backlog":[{"fee":20,"id":"ab","weight":1000}])"), std::string::npos);

  // The whole text is compared, so any field added to these two answers shows up here. They carry
  // no credits or top_hash, unlike the stake answer.
  for (const std::string& json : {rpctest::to_json(struct_init<COMMAND_RPC_START_MINING::response_t>()),
                                  rpctest::to_json(struct_init<COMMAND_RPC_STOP_MINING::response_t>())})
    EXPECT_EQ(json, R"({"status":"","untrusted":false})");

  struct_init<COMMAND_RPC_GET_ZELD_MINING_JOB::response_t> job;
  keys = rpctest::top_keys(rpctest::to_json(job));
  EXPECT_FALSE(has(keys, "independent_lane_timing"));
  EXPECT_FALSE(has(keys, "members"));

  // The aux-pow list goes back element for element.
  struct_init<COMMAND_RPC_ADD_AUX_POW::request_t> aux;
  ASSERT_TRUE(kv::load_t_from_json(
      aux, R"({"blocktemplate_blob":"00","aux_pow":[{"id":"01","hash":"02"},{"id":"03","hash":"04"}]})"));
  struct_init<COMMAND_RPC_ADD_AUX_POW::response_t> answer;
  answer.aux_pow = aux.aux_pow;
  struct_init<COMMAND_RPC_ADD_AUX_POW::response_t> back;
  ASSERT_TRUE(kv::load_t_from_json(back, rpctest::to_json(answer)));
  ASSERT_EQ(back.aux_pow.size(), 2u);
  // Compared index by index, so a reordered list fails even when it holds the same pairs.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.aux_pow[i].id, aux.aux_pow[i].id);
    EXPECT_EQ(back.aux_pow[i].hash, aux.aux_pow[i].hash);
  }
}
