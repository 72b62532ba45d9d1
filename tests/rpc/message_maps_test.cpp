// Every declared message: a fresh and a filled instance survive both wire
// forms, its keys are unique, and every object goes out with sorted keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "rpc/core_rpc_server_commands_defs.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;

template <class T>
class EveryMessage : public rpctest::RpcLogTest {};

using AllMessages = ::testing::Types<
    rpc_request_base, rpc_access_request_base, rpc_response_base, rpc_access_response_base,
    COMMAND_RPC_GET_INFO::request_t, COMMAND_RPC_GET_INFO::response_t, COMMAND_RPC_GET_HEIGHT::request_t,
    COMMAND_RPC_GET_HEIGHT::response_t, COMMAND_RPC_GET_VERSION::request_t, COMMAND_RPC_GET_VERSION::hf_entry,
    COMMAND_RPC_GET_VERSION::response_t, COMMAND_RPC_HARD_FORK_INFO::request_t,
    COMMAND_RPC_HARD_FORK_INFO::response_t, COMMAND_RPC_GET_NET_STATS::request_t,
    COMMAND_RPC_GET_NET_STATS::response_t, COMMAND_RPC_GET_LIMIT::request_t, COMMAND_RPC_GET_LIMIT::response_t,
    COMMAND_RPC_SET_LIMIT::request_t, COMMAND_RPC_SET_LIMIT::response_t, tx_blob_entry, block_complete_entry,
    COMMAND_RPC_GET_BLOCKS_FAST::request_t, COMMAND_RPC_GET_BLOCKS_FAST::pool_tx_info,
    COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices, COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices,
    COMMAND_RPC_GET_BLOCKS_FAST::response_t, COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t,
    COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t, COMMAND_RPC_GET_HASHES_FAST::request_t,
    COMMAND_RPC_GET_HASHES_FAST::response_t, COMMAND_RPC_GET_ALT_BLOCKS_HASHES::request_t,
    COMMAND_RPC_GET_ALT_BLOCKS_HASHES::response_t, COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t,
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t, COMMAND_RPC_GET_TRANSACTIONS::request_t,
    COMMAND_RPC_GET_TRANSACTIONS::entry, COMMAND_RPC_GET_TRANSACTIONS::response_t,
    COMMAND_RPC_IS_KEY_IMAGE_SPENT::request_t, COMMAND_RPC_IS_KEY_IMAGE_SPENT::response_t,
    COMMAND_RPC_SEND_RAW_TX::request_t, COMMAND_RPC_SEND_RAW_TX::response_t, COMMAND_RPC_RELAY_TX::request_t,
    COMMAND_RPC_RELAY_TX::response_t,
    // blocks, mining, HTP rounds
    block_header_response, COMMAND_RPC_GET_LAST_BLOCK_HEADER::request_t,
    COMMAND_RPC_GET_LAST_BLOCK_HEADER::response_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response_t, COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request_t,
    COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response_t, COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::request_t,
    COMMAND_RPC_GET_BLOCK_HEADERS_RANGE::response_t, COMMAND_RPC_GET_BLOCK::request_t,
    COMMAND_RPC_GET_BLOCK::response_t, COMMAND_RPC_GETBLOCKCOUNT::response_t,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::request_t, COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info,
    COMMAND_RPC_GET_ALTERNATE_CHAINS::response_t, COMMAND_RPC_GETBLOCKTEMPLATE::request_t,
    COMMAND_RPC_GETBLOCKTEMPLATE::response_t, COMMAND_RPC_SUBMITBLOCK::response_t,
    COMMAND_RPC_GENERATEBLOCKS::request_t, COMMAND_RPC_GENERATEBLOCKS::response_t,
    COMMAND_RPC_GETMINERDATA::request_t, COMMAND_RPC_GETMINERDATA::response_t::tx_backlog_entry,
    COMMAND_RPC_GETMINERDATA::response_t, COMMAND_RPC_START_MINING::request_t,
    COMMAND_RPC_START_MINING::response_t, COMMAND_RPC_STOP_MINING::request_t, COMMAND_RPC_STOP_MINING::response_t,
    COMMAND_RPC_MINING_STATUS::request_t, COMMAND_RPC_MINING_STATUS::response_t, COMMAND_RPC_ADD_AUX_POW::aux_pow_t,
    COMMAND_RPC_ADD_AUX_POW::request_t, COMMAND_RPC_ADD_AUX_POW::response_t, COMMAND_RPC_CALCPOW::request_t,
    COMMAND_RPC_GET_ZELD_ROUND::request_t, COMMAND_RPC_GET_ZELD_ROUND::response_t,
    COMMAND_RPC_IMPORT_ZELD_ROUND::request_t, COMMAND_RPC_IMPORT_ZELD_ROUND::response_t,
    COMMAND_RPC_ADOPT_ZELD_BRANCH::request_t, zeld_mining_member, COMMAND_RPC_GET_ZELD_MINING_JOB::request_t,
    COMMAND_RPC_GET_ZELD_MINING_JOB::response_t, COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::proof_t,
    COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::request_t, COMMAND_RPC_SUBMIT_ZELD_MINING_ROUND::response_t,
    COMMAND_RPC_ZELD_MANA::request_t, COMMAND_RPC_ZELD_MANA::response_t, COMMAND_RPC_GET_ZELD_MANA_GATE::response_t,
    COMMAND_RPC_GET_DRAV_STAKE::request_t, COMMAND_RPC_GET_DRAV_STAKE::response_t>;
TYPED_TEST_SUITE(EveryMessage, AllMessages);

TYPED_TEST(EveryMessage, RoundTripsUnchangedThroughJsonAndBinary) {
  using T = TypeParam;
  struct_init<T> fresh;
  struct_init<T> filled;
  rpctest::filler{}.all(static_cast<T&>(filled));
  if (!rpctest::keys_of<T>().empty()) {
    ASSERT_FALSE(rpctest::same_map<T>(fresh, filled)) << "the filler changed nothing";
  }

  for (const T* original : {static_cast<const T*>(&fresh), static_cast<const T*>(&filled)}) {
    // Loaded over a filled instance, so a member the load forgets shows.
    struct_init<T> from_json;
    rpctest::filler{100}.all(static_cast<T&>(from_json));
    const std::string json = rpctest::to_json(*original);
    ASSERT_TRUE(tesso::serialization::load_t_from_json(from_json, json)) << json;
    EXPECT_TRUE(rpctest::same_map<T>(from_json, *original)) << json;

    struct_init<T> from_bin;
    rpctest::filler{100}.all(static_cast<T&>(from_bin));
    ASSERT_TRUE(rpctest::from_binary(from_bin, rpctest::to_binary(*original)));
    EXPECT_TRUE(rpctest::same_map<T>(from_bin, *original)) << json;

    for (const auto& keys : rpctest::json_object_keys(json)) EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << json;
  }
  EXPECT_TRUE(this->errors().empty());
}

TYPED_TEST(EveryMessage, KeysAreUniqueAndAllWrittenWhenFilled) {
  using T = TypeParam;
  const std::vector<std::string> keys = rpctest::keys_of<T>();
  const std::set<std::string> unique(keys.begin(), keys.end());
  EXPECT_EQ(unique.size(), keys.size());

  struct_init<T> filled;
  rpctest::filler{}.all(static_cast<T&>(filled));
  // Conditional maps may write more than their plain lines name.
  std::vector<std::string> written = rpctest::top_keys(rpctest::to_json(filled));
  EXPECT_TRUE(std::includes(written.begin(), written.end(), unique.begin(), unique.end()));
}
