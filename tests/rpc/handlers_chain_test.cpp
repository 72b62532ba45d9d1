// Node summary, version and limits, height and block-id queries, blocks by
// height, ids after a sparse history and the wallet synchronisation batch,
// each over HTTP on 127.0.0.1 against a chain in LMDB.

#include <boost/filesystem/operations.hpp>
#include <list>
#include <set>
#include <tuple>

#include "chain_rpc_fixture.h"
#include "tesso/net/connection_basic.h"
#include "rpc/core_rpc_server_commands_defs_blocks.h"

namespace {

using namespace chain_rpc_test;
using namespace cryptonote;

// The store's size as the tests set it; the real one otherwise.
class sized_store : public zeld_test::test_store {
 public:
  using test_store::get_database_size;
  // A non-zero size replaces the store's answer whatever stamp is passed, while zero falls through
  // to the real calculation. Because this declaration would hide the inherited overloads of the
  // same name, the using-declaration above keeps them callable through this type.
  std::uint64_t get_database_size(const file_stamp& stamp) const override {
    return size ? size : test_store::get_database_size(stamp);
  }
  // Zero means "not set", so a test cannot use this field to pretend that the store is empty.
  std::uint64_t size = 0;
};

// Fixture that puts a sized_store under the node. Tests go on using the fixture's own store
// pointer and reach for sized when they need to change the reported size.
class ChainHandlersTest : public ChainRpcTest {
 protected:
  // The same object is returned to the fixture and remembered in sized, so a size set through
  // sized is seen by whatever reads the fixture's store.
  zeld_test::test_store* make_store() override { return sized = new sized_store; }

  // Null until make_store has run. It is a second pointer to the store handed to the fixture, and
  // nothing in this class deletes it.
  sized_store* sized = nullptr;
};

// Reads an unsigned member without stopping the test when it is missing. The presence check comes
// first because rapidjson's operator[] must not be used on an absent key. A missing field reads as
// 0, yet the failed expectation still marks the test, so comparing with 0 also proves that the
// field was sent.
std::uint64_t u64(const rapidjson::Value& v, const char* key) {
  EXPECT_TRUE(v.HasMember(key)) << key;
  return v.HasMember(key) ? v[key].GetUint64() : 0;
}
// Same contract as u64: a missing member yields an empty string and a recorded failure, so an
// expected "" means present and empty.
std::string str(const rapidjson::Value& v, const char* key) {
  EXPECT_TRUE(v.HasMember(key)) << key;
  return v.HasMember(key) ? v[key].GetString() : "";
}

// ---------------------------------------------------------------------------
// get_info

TEST_F(ChainHandlersTest, InfoOnOpenAndRestrictedInstances) {
  // Heights are counts here: three blocks occupy heights 0 to 2, and the answers below report 3.
  add_blocks(3);
  p2p.outgoing = 2;
  // This is the total in both directions. With 2 outgoing, the incoming count is derived as 5 - 2
  // = 3.
  p2p.connections = 5;
  p2p.white = 7;
  p2p.gray = 9;
  start_both();

  const auto open = json(*normal, "/get_info");
  EXPECT_EQ(str(open, "status"), "OK");
  EXPECT_EQ(u64(open, "height"), 3u);
  EXPECT_EQ(str(open, "top_block_hash"), hex(store->top_block_hash()));
  EXPECT_EQ(str(open, "nettype"), "fakechain");
  EXPECT_FALSE(open["mainnet"].GetBool());
  EXPECT_EQ(str(open, "version"), "1.2.5.1-unknown");
  EXPECT_EQ(u64(open, "outgoing_connections_count"), 2u);
  EXPECT_EQ(u64(open, "incoming_connections_count"), 3u);
  EXPECT_EQ(u64(open, "white_peerlist_size"), 7u);
  EXPECT_EQ(u64(open, "grey_peerlist_size"), 9u);
  EXPECT_EQ(u64(open, "height_without_bootstrap"), 3u);
  EXPECT_EQ(u64(open, "database_size"), store->get_database_size());
  EXPECT_EQ(u64(open, "cumulative_difficulty"), 3u);
  // The wide field carries the same total as the numeric one above, written as a hexadecimal
  // string.
  EXPECT_EQ(str(open, "wide_cumulative_difficulty"), "0x3");
  EXPECT_EQ(u64(open, "zeld_staking_activation_height"), 61u);
  EXPECT_EQ(u64(open, "zeld_rules_version"), 1u);
  EXPECT_EQ(u64(open, "zeld_lane_retarget_activation_height"), 1561u);
  EXPECT_EQ(u64(open, "zeld_lane_retarget_not_before"), 0u);
  // mined emission after the premine, as the top block's total says
  EXPECT_EQ(u64(open, "drav_original_mined_atomic"), 3000u);
  // These two members must be absent altogether on this chain; a zero or false value would fail
  // the test.
  EXPECT_FALSE(open.HasMember("zeld_mana_issued_atomic"));
  EXPECT_FALSE(open.HasMember("drav_staking_active"));
  EXPECT_TRUE(open["synchronized"].GetBool());
  EXPECT_TRUE(open["offline"].GetBool() == node.is_offline());
  EXPECT_FALSE(open["restricted"].GetBool());

  const auto closed = json(*restricted, "/get_info");
  EXPECT_EQ(str(closed, "status"), "OK");
  EXPECT_EQ(u64(closed, "height"), 3u);
  // Node details are blanked with zero for restricted callers, not left out. Since u64 also checks
  // presence, dropping one of these fields from the answer would fail here.
  for (const char* key :
       {"alt_blocks_count", "outgoing_connections_count", "incoming_connections_count", "rpc_connections_count",
        "white_peerlist_size", "grey_peerlist_size", "start_time", "height_without_bootstrap"})
    EXPECT_EQ(u64(closed, key), 0u) << key;
  // Free space is masked with the largest 64-bit value instead of zero, so a client that compares
  // it with a minimum does not conclude that the disk is full.
  EXPECT_EQ(u64(closed, "free_space"), 18446744073709551615ull);
  EXPECT_EQ(str(closed, "version"), "");
  EXPECT_FALSE(closed["update_available"].GetBool());
  EXPECT_TRUE(closed["restricted"].GetBool());
  // The real file size varies, so this checks only that the answer is a whole multiple of 5 GiB (5
  // * 2^30 = 5368709120). The exact rounding is pinned in the next test with sizes set by hand.
  EXPECT_EQ(u64(closed, "database_size") % 5368709120ull, 0u);

  // The same handler reached through JSON-RPC must apply the restriction too, and its answer sits
  // one level down, under "result".
  const auto viaRpc = rpc(*restricted, "get_info");
  ASSERT_TRUE(viaRpc.HasMember("result"));
  EXPECT_EQ(u64(viaRpc["result"], "height"), 3u);
  EXPECT_TRUE(viaRpc["result"]["restricted"].GetBool());

  // an in-process call is never restricted
  COMMAND_RPC_GET_INFO::request_t req{};
  COMMAND_RPC_GET_INFO::response_t res{};
  // Calling the method directly passes no connection, so even the restricted instance fills in the
  // version that it blanked over HTTP.
  ASSERT_TRUE(restricted->on_get_info(req, res));
  EXPECT_FALSE(res.restricted);
  EXPECT_EQ(res.version, "1.2.5.1-unknown");
}

TEST_F(ChainHandlersTest, RestrictedDatabaseSizeRoundsUpToFiveGiB) {
  add_blocks(1);
  start_both();
  // Pairs of real and shown size. One byte rounds up to a full step, an exact multiple stays as it
  // is, and one byte more moves to two steps, 10737418240. For the largest 64-bit value the next
  // multiple would be 2^64 + 2^30, which does not fit, so the expected answer is the last multiple
  // that does: 3435973836 * 5368709120 = 2^64 - 2^32.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 5368709120ull},
                                                           {5368709120ull, 5368709120ull},
                                                           {5368709121ull, 10737418240ull},
                                                           {18446744073709551615ull, 18446744069414584320ull}};
  for (const auto& [size, shown] : cases) {
    // Both servers read the same store, so one assignment sets up the rounded and the exact
    // answer. The size changes between requests without a new block, and the next answer has to
    // show it.
    sized->size = size;
    EXPECT_EQ(u64(json(*restricted, "/get_info"), "database_size"), shown) << size;
    EXPECT_EQ(u64(json(*normal, "/get_info"), "database_size"), size) << size;
  }
}

// get_info remembers the tip, the store's size and the pool's between calls:
// each block and pool row the node writes shows in the next answer, the
// file's growth included.
TEST_F(ChainHandlersTest, InfoFollowsEveryBlockTheNodeWrites) {
  add_blocks(1);
  start_both();
  const std::string data = store->get_filenames().front();
  const std::uint64_t first = boost::filesystem::file_size(data);
  // This first call gives the handler something to remember. Without it the loop's first answer
  // would be computed fresh and could not reveal a stale value.
  json(*normal, "/get_info");
  // The data file does not grow with each block, so blocks are added until it does. The limit of
  // 400 keeps the loop finite if growth never comes, and the check after the loop then fails.
  for (int n = 0; n < 400 && boost::filesystem::file_size(data) == first; ++n) {
    add_blocks(1);
    const auto info = json(*normal, "/get_info");
    ASSERT_EQ(u64(info, "height"), store->height());
    ASSERT_EQ(str(info, "top_block_hash"), hex(store->top_block_hash()));
    // sized->size is still zero here, so the reported number comes from the real store and must
    // match the file on disk after each block.
    ASSERT_EQ(u64(info, "database_size"), boost::filesystem::file_size(data));
  }
  EXPECT_GT(boost::filesystem::file_size(data), first);

  // the pool's size, which restricted callers see for broadcast rows only
  const std::tuple<relay_method, std::uint64_t, std::uint64_t> rows[] = {
      {relay_method::stem, 1, 0}, {relay_method::fluff, 2, 1}, {relay_method::local, 3, 1}};
  // The rows stay in the pool, so the counts add up: after stem, fluff and local the normal
  // instance sees 1, 2 and 3, while the restricted one sees 0, 1 and 1 because only the fluff row
  // has been broadcast.
  for (const auto& [relay, all, broadcast] : rows) {
    // The arguments are the same each time, yet every call must give a new transaction, or the
    // total could not rise by one per row.
    pool_row(m.v1(1, 2), relay);
    EXPECT_EQ(u64(json(*normal, "/get_info"), "tx_pool_size"), all);
    EXPECT_EQ(u64(json(*restricted, "/get_info"), "tx_pool_size"), broadcast);
  }
}

TEST_F(ChainHandlersTest, InfoOnAnEmptyChainFailsAndNoSyncIsNotSynchronized) {
  // The servers start before any block exists, so there is no top block to describe. The plain
  // route reports that as HTTP 500, the JSON-RPC route as error -5.
  start_both();
  json(*normal, "/get_info", "{}", 500);
  const auto reply = rpc(*normal, "get_info");
  ASSERT_TRUE(reply.HasMember("error"));
  EXPECT_EQ(reply["error"]["code"].GetInt(), -5);
  // A handler that gave no text: an error never goes out with an empty message.
  EXPECT_EQ(std::string(reply["error"]["message"].GetString()), "Internal error");

  // One block is enough for the same running server to recover; the earlier failure must not be
  // remembered.
  add_blocks(1);
  p2p.synchronized = false;
  const auto info = json(*normal, "/get_info");
  EXPECT_FALSE(info["synchronized"].GetBool());
}

TEST_F(ChainHandlersTest, TestAndStageNetworksCarryNoZeldActivationData) {
  add_blocks(2);
  start_both();
  for (const network_type net : {TESTNET, STAGENET}) {
    // The network is switched under the running server, so the handler has to look it up for each
    // request and not once at start.
    core_test_access::network_type(node) = net;
    const auto info = json(*normal, "/get_info");
    EXPECT_EQ(str(info, "nettype"), net == TESTNET ? "testnet" : "stagenet");
    EXPECT_FALSE(info.HasMember("zeld_staking_activation_height"));
    EXPECT_FALSE(info.HasMember("zeld_rules_version"));
    // The two lane fields are still sent, as zero, whereas the staking height and rules version
    // checked above disappear. Clients have to handle both forms.
    EXPECT_EQ(u64(info, "zeld_lane_retarget_activation_height"), 0u);
    EXPECT_EQ(u64(info, "zeld_lane_retarget_not_before"), 0u);
  }
}

// ---------------------------------------------------------------------------
// version, fork state, limits

TEST_F(ChainHandlersTest, VersionListsTheForkTableAndForkInfoReportsTheTip) {
  add_blocks(3);
  start_both();
  const auto version = rpc(*restricted, "get_version");
  ASSERT_TRUE(version.HasMember("result")) << "no result";
  const auto& r = version["result"];
  EXPECT_EQ(u64(r, "version"), 196625u);
  EXPECT_FALSE(r["release"].GetBool());
  EXPECT_EQ(u64(r, "current_height"), 3u);
  // The fork table of the test chain: version 1 covers the first block and version 16 applies from
  // height 1, which is what hard_fork_info reports below.
  ASSERT_EQ(r["hard_forks"].Size(), 2u);
  EXPECT_EQ(r["hard_forks"][0]["hf_version"].GetUint(), 1u);
  EXPECT_EQ(r["hard_forks"][0]["height"].GetUint64(), 0u);
  EXPECT_EQ(r["hard_forks"][1]["hf_version"].GetUint(), 16u);
  EXPECT_EQ(r["hard_forks"][1]["height"].GetUint64(), 1u);
  EXPECT_FALSE(r.HasMember("credits"));

  // Version 0 asks about the fork in force at the tip, so the answer names 16 and the height where
  // it began.
  const auto fork = rpc(*normal, "hard_fork_info", R"({"version":0})");
  ASSERT_TRUE(fork.HasMember("result"));
  EXPECT_EQ(u64(fork["result"], "version"), 16u);
  EXPECT_TRUE(fork["result"]["enabled"].GetBool());
  EXPECT_EQ(u64(fork["result"], "earliest_height"), 1u);
  // Version 17 is not in the table. Its earliest height is the largest 64-bit value, meaning no
  // known height, so it must not be used in arithmetic.
  const auto ahead = rpc(*normal, "hard_fork_info", R"({"version":17})");
  EXPECT_FALSE(ahead["result"]["enabled"].GetBool());
  EXPECT_EQ(u64(ahead["result"], "earliest_height"), 18446744073709551615ull);
}

TEST_F(ChainHandlersTest, RateLimitsDownloadFirstThenUpload) {
  using tesso::net_utils::connection_basic;
  // The limits are static members shared by the whole process, not by one server. They are saved
  // here and put back at the end, or later tests in the same run would inherit the last step's
  // values.
  const std::uint64_t down0 = connection_basic::get_rate_down_limit(), up0 = connection_basic::get_rate_up_limit();
  start_both();
  struct step {
    std::string body;
    std::string status;
    std::uint64_t down, up;
  };
  // The steps run in order and build on each other. A positive number sets a limit, 0 leaves it
  // alone, -1 restores the default (32768 down, 8192 up) and anything lower is refused. In the
  // second step the upload limit therefore stays at the 200 set before. In the fourth, -2 for
  // download is refused before the valid upload value 5 is applied.
  const step steps[] = {
      {R"({"limit_down":100,"limit_up":200})", "OK", 100, 200},
      {R"({"limit_down":-1,"limit_up":0})", "OK", 32768, 200},
      {R"({"limit_down":0,"limit_up":-1})", "OK", 32768, 8192},
      {R"({"limit_down":-2,"limit_up":5})", "Invalid parameter", 32768, 8192},
      // the download limit is set before the upload value is refused
      {R"({"limit_down":7,"limit_up":-2})", "Invalid parameter", 7, 8192},
  };
  for (const step& s : steps) {
    const auto reply = json(*normal, "/set_limit", s.body);
    EXPECT_EQ(str(reply, "status"), s.status) << s.body;
    // Read back through the other server: restricted callers may see the limits, and both
    // instances report the same shared values. Changing them is refused below with 404.
    const auto now = json(*restricted, "/get_limit");
    EXPECT_EQ(u64(now, "limit_down"), s.down) << s.body;
    EXPECT_EQ(u64(now, "limit_up"), s.up) << s.body;
  }
  json(*restricted, "/set_limit", "{}", 404);
  connection_basic::set_rate_down_limit(down0);
  connection_basic::set_rate_up_limit(up0);
}

TEST_F(ChainHandlersTest, PeerLimitsAndTrafficTotals) {
  start_both();
  EXPECT_EQ(u64(json(*normal, "/out_peers", R"({"out_peers":3})"), "out_peers"), 3u);
  EXPECT_EQ(p2p.max_out, 3u);
  // With "set" false the call is a pure query: the 9 is ignored and the current limit of 3 comes
  // back. The call before it left "set" out, which counts as true.
  EXPECT_EQ(u64(json(*normal, "/out_peers", R"({"set":false,"out_peers":9})"), "out_peers"), 3u);
  // Zero is a real limit for incoming peers, not a request to leave the value unchanged as it is
  // in set_limit.
  EXPECT_EQ(u64(json(*normal, "/in_peers", R"({"in_peers":0})"), "in_peers"), 0u);
  EXPECT_EQ(u64(json(*normal, "/in_peers", R"({"set":false})"), "in_peers"), 0u);
  // The restricted server does not offer this route, and the check that follows makes sure that
  // the refused request changed nothing.
  json(*restricted, "/out_peers", R"({"out_peers":1})", 404);
  EXPECT_EQ(p2p.max_out, 3u);

  const auto stats = json(*normal, "/get_net_stats");
  EXPECT_EQ(str(stats, "status"), "OK");
  EXPECT_EQ(u64(stats, "start_time"), static_cast<std::uint64_t>(node.get_start_time()));
  EXPECT_TRUE(stats.HasMember("total_bytes_in") && stats.HasMember("total_packets_out"));
}

// ---------------------------------------------------------------------------
// height, count and block ids

TEST_F(ChainHandlersTest, HeightCountAndBlockHash) {
  add_blocks(4);
  start_both();
  const auto height = json(*restricted, "/getheight");
  EXPECT_EQ(u64(height, "height"), 4u);
  EXPECT_EQ(str(height, "hash"), hex(store->top_block_hash()));
  EXPECT_EQ(u64(rpc(*restricted, "getblockcount")["result"], "count"), 4u);

  // This method takes a bare array with exactly one height, not an object with named members.
  const auto one = rpc(*normal, "on_get_block_hash", "[1]");
  EXPECT_EQ(std::string(one["result"].GetString()), hex(store->get_block_hash_from_height(1)));
  struct bad {
    const char* params;
    int code;
    const char* message;
  };
  // A wrong number of parameters is -1 and a height beyond the tip is -2. With four blocks the top
  // height is 3, so 4, which equals the reported height, is the first value refused.
  for (const bad& b :
       {bad{"[]", -1, "Wrong parameters, expected height"}, bad{"[1,2]", -1, "Wrong parameters, expected height"},
        bad{"[4]", -2, "Requested block height: 4 greater than current top block height: 3"}}) {
    // Uses the older spelling of the method name, so the alias is covered along with the errors.
    const auto reply = rpc(*normal, "on_getblockhash", b.params);
    ASSERT_TRUE(reply.HasMember("error")) << b.params;
    EXPECT_EQ(reply["error"]["code"].GetInt(), b.code) << b.params;
    EXPECT_EQ(std::string(reply["error"]["message"].GetString()), b.message);
  }

  // With forwarding switched on, these methods refuse inside a normal result. The count has a
  // status field for the text, but the block hash result is a bare string, so a caller finds the
  // message where it expects a hash.
  core_rpc_server_test_access::set_should_use_bootstrap(*normal, true);
  EXPECT_EQ(str(rpc(*normal, "get_block_count")["result"], "status"),
            "This command is unsupported for bootstrap daemon");
  EXPECT_EQ(std::string(rpc(*normal, "on_get_block_hash", "[1]")["result"].GetString()),
            "This command is unsupported for bootstrap daemon");
}

TEST_F(ChainHandlersTest, BlocksAtListedHeights) {
  // The lambda runs at once, which lets with_tx be const while keeping the order of blocks:
  // heights 0 and 1 are plain, the block with a transaction lands at 2, and one more follows at 3.
  const block with_tx = [&] {
    add_blocks(2);
    return add_block({m.v1(1, 2)});
  }();
  add_blocks(1);
  start_both();

  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::request_t req{};
  // Out of order and with a repeat on purpose: the answer must follow the request, position by
  // position, without sorting or merging duplicates.
  req.heights = {2, 0, 2};
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t res{};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(*restricted, "/get_blocks_by_height.bin", req, res)));
  EXPECT_EQ(res.status, "OK");
  ASSERT_EQ(res.blocks.size(), 3u);
  EXPECT_EQ(res.blocks[0].block, block_to_blob(with_tx));
  ASSERT_EQ(res.blocks[0].txs.size(), 1u);
  transaction tx;
  ASSERT_TRUE(parse_and_validate_tx_from_blob(res.blocks[0].txs[0].blob, tx));
  EXPECT_EQ(get_transaction_hash(tx), with_tx.tx_hashes[0]);
  EXPECT_EQ(res.blocks[1].block, block_to_blob(store->get_block_from_height(0)));
  EXPECT_EQ(res.blocks[2].block, res.blocks[0].block);

  // Height 9 does not exist. The answer keeps the block found before it and never gets to height
  // 0, so a client must check the status before it trusts the number of blocks.
  req.heights = {1, 9, 0};
  res = {};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(*normal, "/getblocks_by_height.bin", req, res)));
  EXPECT_EQ(res.status, "Error retrieving block at height 9");
  EXPECT_EQ(res.blocks.size(), 1u);

  // Exactly 1000 heights is still accepted in restricted mode. Repeating one height is enough,
  // since the limit applies to entries and not to distinct blocks. One more entry is refused as a
  // whole, with no partial answer.
  req.heights.assign(1000, 1);
  res = {};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(*restricted, "/get_blocks_by_height.bin", req, res)));
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.blocks.size(), 1000u);
  req.heights.push_back(1);
  res = {};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(*restricted, "/get_blocks_by_height.bin", req, res)));
  EXPECT_EQ(res.status, "Too many blocks requested in restricted mode");
  EXPECT_TRUE(res.blocks.empty());
  // only a connection is restricted
  COMMAND_RPC_GET_BLOCKS_BY_HEIGHT::response_t local{};
  ASSERT_TRUE(restricted->on_get_blocks_by_height(req, local));
  EXPECT_EQ(local.blocks.size(), 1001u);
}

TEST_F(ChainHandlersTest, HashesFromTheSplitPointAndLoopbackIsNeverScored) {
  add_blocks(6);
  start_both();
  COMMAND_RPC_GET_HASHES_FAST::request_t req{};
  // A wallet's history runs from newest to oldest and ends with the genesis block. The first id
  // known to the node is the split point, here height 3, and the answer begins with that block:
  // heights 3, 4 and 5 of six.
  req.block_ids = {store->get_block_hash_from_height(3), store->get_block_hash_from_height(0)};
  // This value must not steer the answer, which reports the split point's height, 3, and not 77.
  req.start_height = 77;
  COMMAND_RPC_GET_HASHES_FAST::response_t res{};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_HASHES_FAST>(*restricted, "/get_hashes.bin", req, res)));
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.start_height, 3u);
  EXPECT_EQ(res.current_height, 6u);
  ASSERT_EQ(res.m_block_ids.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(res.m_block_ids[i], store->get_block_hash_from_height(3 + i));

  // another network's wallet: five failures from 127.0.0.1, then a good call
  COMMAND_RPC_GET_HASHES_FAST::request_t foreign{};
  // An id that is not on this chain, so no split point can be found. The failed answer hands back
  // the requested start height unchanged.
  foreign.block_ids = {crypto::hash{{1}}};
  foreign.start_height = 5;
  for (int i = 0; i < 5; ++i) {
    COMMAND_RPC_GET_HASHES_FAST::response_t failed{};
    ASSERT_TRUE((bin<COMMAND_RPC_GET_HASHES_FAST>(*normal, "/gethashes.bin", foreign, failed)));
    EXPECT_EQ(failed.status, "Failed");
    EXPECT_EQ(failed.start_height, 5u);
  }
  // An empty history is a failure of its own, and the sixth in a row from this address.
  COMMAND_RPC_GET_HASHES_FAST::request_t empty{};
  COMMAND_RPC_GET_HASHES_FAST::response_t failed{};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_HASHES_FAST>(*normal, "/gethashes.bin", empty, failed)));
  EXPECT_EQ(failed.status, "Failed");
  // After six failures a proper request is still served, with no ban and no score recorded,
  // because the loopback address is exempt.
  res = {};
  ASSERT_TRUE((bin<COMMAND_RPC_GET_HASHES_FAST>(*normal, "/gethashes.bin", req, res)));
  EXPECT_EQ(res.status, "OK");
  EXPECT_TRUE(p2p.bans.empty());
  EXPECT_TRUE(core_rpc_server_test_access::scores(*normal).empty());
}

// A block whose stored bytes were altered is answered as an error that
// names its height and the damage, by height and by id, never as "OK".
TEST_F(ChainHandlersTest, ADamagedBlockIsAnsweredAsTheStoresDamage) {
  add_blocks(4);
  // The id is taken before the bytes change. Only the block's row is overwritten below, so the
  // store still holds this id and can notice the mismatch.
  const crypto::hash id = store->get_block_hash_from_height(2);
  std::string blob = store->get_block_blob_from_height(2);
  blob[blob.size() - 2] ^= 0x40;
  // The raw put goes through the store's own write transaction, which exists only between start
  // and stop; stop makes the altered row visible to the handlers.
  store->block_wtxn_start();
  std::uint64_t key = 2;
  // LMDB takes the key and value by pointer, so key and blob must stay alive until mdb_put
  // returns. The row is keyed by the height as a native 64-bit integer.
  MDB_val k{sizeof(key), &key}, v{blob.size(), blob.data()};
  ASSERT_EQ(mdb_put(store->m_write_txn->m_txn, store->m_blocks, &k, &v, 0), 0);
  store->block_wtxn_stop();
  start_both();

  const std::string damaged = "The store is damaged: the block at height 2 does not match its stored id " + hex(id);
  // The same block is looked up by height and by id, since both ways must end in the same check
  // and the same message.
  for (const std::string& params : {std::string(R"({"height":2})"), R"({"hash":")" + hex(id) + "\"}"}) {
    const auto reply = rpc(*normal, "get_block", params);
    ASSERT_TRUE(reply.HasMember("error")) << params;
    EXPECT_FALSE(reply.HasMember("result")) << params;
    EXPECT_EQ(reply["error"]["code"].GetInt(), -5) << params;
    EXPECT_EQ(std::string(reply["error"]["message"].GetString()), damaged) << params;
  }
  // The damage is confined to one block: its neighbour at height 3 is still served.
  EXPECT_EQ(str(rpc(*normal, "get_block", R"({"height":3})")["result"], "status"), "OK");
}

TEST_F(ChainHandlersTest, AlternativeBlockIds) {
  add_blocks(2);
  block alt = store->get_block_from_height(1);
  // XOR with a non-zero value is certain to change the nonce, so the copy of block 1 gets an id of
  // its own and can stand beside the original.
  alt.nonce ^= 0x55;
  const crypto::hash id = get_block_hash(alt);
  store->block_wtxn_start();
  store->add_alt_block(id, alt_block_data_t{1, 1000, 2, 0, 2000}, block_to_blob(alt));
  store->block_wtxn_stop();
  start_both();
  const auto reply = json(*normal, "/get_alt_blocks_hashes");
  EXPECT_EQ(str(reply, "status"), "OK");
  ASSERT_EQ(reply["blks_hashes"].Size(), 1u);
  EXPECT_EQ(std::string(reply["blks_hashes"][0].GetString()), hex(id));
  json(*restricted, "/get_alt_blocks_hashes", "{}", 404);
}

// ---------------------------------------------------------------------------
// wallet synchronisation batch

class BlocksBatchTest : public ChainHandlersTest {
 protected:
  using fast = COMMAND_RPC_GET_BLOCKS_FAST;

  // Checks only that the request got through and was decoded. The status is left to the caller, as
  // several tests expect a refusal; if the transport fails, an empty response is returned.
  fast::response_t fetch(core_rpc_server& s, const fast::request_t& req) {
    fast::response_t res{};
    EXPECT_TRUE(bin<fast>(s, "/get_blocks.bin", req, res));
    return res;
  }
  // The shortest history that works: the genesis id alone, which puts the split point at height 0
  // and so asks for the chain from its start.
  std::list<crypto::hash> history() const { return {store->get_block_hash_from_height(0)}; }
};

TEST_F(BlocksBatchTest, UpToDateClientGetsTheQuickAnswer) {
  add_blocks(5);
  start_both();
  fast::request_t req{};
  // The newest id equals the node's top block, so there is nothing to send. The answer is a
  // success with no blocks and a start height of 0, not the 2 that was asked for.
  req.block_ids = {store->top_block_hash(), store->get_block_hash_from_height(0)};
  req.start_height = 2;
  const auto res = fetch(*restricted, req);
  EXPECT_EQ(res.status, "OK");
  EXPECT_EQ(res.start_height, 0u);
  EXPECT_EQ(res.current_height, 5u);
  EXPECT_TRUE(res.blocks.empty());
  EXPECT_NE(res.daemon_time, 0u);
}

TEST_F(BlocksBatchTest, BudgetAndFailures) {
  add_blocks(12);
  start_both();
  fast::request_t req{};
  req.block_ids = history();
  // Zero means that the client sets no limit, and 5000 is more than the chain holds, so both give
  // all 12 blocks; 1 and 4 are met exactly. The genesis block counts towards the limit although
  // the client already has it.
  for (const auto& [wished, got] : {std::pair<std::uint64_t, std::size_t>{0, 12}, {5000, 12}, {1, 1}, {4, 4}}) {
    req.max_block_count = wished;
    const auto res = fetch(*normal, req);
    EXPECT_EQ(res.status, "OK") << wished;
    EXPECT_EQ(res.blocks.size(), got) << wished;
    EXPECT_EQ(res.start_height, 0u);
    EXPECT_EQ(res.current_height, 12u);
  }

  req.max_block_count = 0;
  // The request is reused from here on, so each case puts back the field spoiled by the one
  // before. Otherwise an earlier error would hide the one being tested.
  req.requested_info = 3;
  EXPECT_EQ(fetch(*normal, req).status, "Failed, wrong requested info");
  req.requested_info = 0;
  // Twelve blocks end at height 11, so 12 is the first start height outside the chain.
  req.start_height = 12;
  EXPECT_EQ(fetch(*normal, req).status, "Failed");
  req.start_height = 0;
  req.block_ids = {crypto::hash{{9}}};
  EXPECT_EQ(fetch(*normal, req).status, "Failed");
  req.block_ids.clear();
  EXPECT_EQ(fetch(*normal, req).status, "Failed");
  EXPECT_TRUE(p2p.bans.empty());

  // the forwarding flag alone, with no bootstrap daemon installed, leaves the answer local
  core_rpc_server_test_access::set_should_use_bootstrap(*normal, true);
  req.block_ids = history();
  fast::response_t res{};
  int code = 0;
  EXPECT_TRUE(bin<fast>(*normal, "/getblocks.bin", req, res, &code));
  EXPECT_EQ(code, 200);
  EXPECT_EQ(res.status, "OK");
  EXPECT_FALSE(res.untrusted);
}

TEST_F(BlocksBatchTest, WalletFollowsTheChainWithMatchingOutputIndices) {
  add_blocks(2);
  // Blocks with two transactions alternate with empty ones at heights 2 to 7. With the two before
  // and the three after, the chain has 11 blocks.
  for (int i = 0; i < 6; ++i)
    add_block(i % 2 ? std::vector<transaction>{} : std::vector<transaction>{m.v1(1, 2), m.v1(1, 3)});
  add_blocks(3);
  start_both();

  // Plays the wallet's side: the ids it has accepted so far, with each one's index equal to its
  // height.
  std::vector<crypto::hash> followed = {store->get_block_hash_from_height(0)};
  std::size_t rounds = 0;
  // Each batch holds up to three blocks and repeats the last one known, so a round adds two ids:
  // 1, 3, 5, 7, 9, 11. The sixth request starts from the top block, gets no blocks and leaves the
  // loop. The limit of 20 only guards against a wallet that never catches up.
  for (; rounds < 20; ++rounds) {
    fast::request_t req{};
    req.block_ids = {followed.back(), followed.front()};
    // On the first round back and front are both the genesis id, so the duplicate is removed.
    if (followed.size() == 1) req.block_ids.pop_back();
    req.max_block_count = 3;
    const auto res = fetch(*restricted, req);
    ASSERT_EQ(res.status, "OK");
    if (res.blocks.empty()) break;
    ASSERT_EQ(res.output_indices.size(), res.blocks.size());
    for (std::size_t b = 0; b < res.blocks.size(); ++b) {
      block blk;
      ASSERT_TRUE(parse_and_validate_block_from_blob(res.blocks[b].block, blk));
      const std::uint64_t height = res.start_height + b;
      // Skips the overlapping block that opens each batch. Appending it again would shift the ids
      // after it away from their heights.
      if (height >= followed.size()) followed.push_back(get_block_hash(blk));
      const auto& lists = res.output_indices[b].indices;
      // One list of output indices for each transaction, with the miner transaction first. The
      // block's other transactions are therefore found at t + 1 below.
      ASSERT_EQ(lists.size(), blk.tx_hashes.size() + 1);
      std::vector<std::uint64_t> expected;
      ASSERT_TRUE(node.get_tx_outputs_gindexs(get_transaction_hash(blk.miner_tx), expected));
      EXPECT_EQ(lists[0].indices, expected);
      ASSERT_EQ(res.blocks[b].txs.size(), blk.tx_hashes.size());
      for (std::size_t t = 0; t < blk.tx_hashes.size(); ++t) {
        ASSERT_TRUE(node.get_tx_outputs_gindexs(blk.tx_hashes[t], expected));
        EXPECT_EQ(lists[t + 1].indices, expected);
        transaction tx;
        ASSERT_TRUE(parse_and_validate_tx_from_blob(res.blocks[b].txs[t].blob, tx));
        EXPECT_EQ(get_transaction_hash(tx), blk.tx_hashes[t]);
      }
    }
  }
  // Fewer than 20 rounds means that the loop ended on an empty batch, not because the rounds ran
  // out.
  EXPECT_LT(rounds, 20u);
  EXPECT_EQ(followed.size(), 11u);
  EXPECT_EQ(followed.back(), store->top_block_hash());
}

TEST_F(BlocksBatchTest, NoMinerTxLeavesAnEmptyFirstList) {
  add_blocks(2);
  const block with_txs = add_block({m.v1(1, 2)});
  start_both();
  fast::request_t req{};
  req.block_ids = history();
  req.no_miner_tx = true;
  const auto res = fetch(*normal, req);
  ASSERT_EQ(res.status, "OK");
  ASSERT_EQ(res.output_indices.size(), 3u);
  // Leaving out the miner transaction empties its list but keeps its place, so the lists of the
  // other transactions do not move: the one at height 2 is still at index 1.
  for (std::size_t b : {0, 1}) {
    ASSERT_EQ(res.output_indices[b].indices.size(), 1u);
    EXPECT_TRUE(res.output_indices[b].indices[0].indices.empty());
  }
  ASSERT_EQ(res.output_indices[2].indices.size(), 2u);
  EXPECT_TRUE(res.output_indices[2].indices[0].indices.empty());
  std::vector<std::uint64_t> expected;
  ASSERT_TRUE(node.get_tx_outputs_gindexs(with_txs.tx_hashes[0], expected));
  EXPECT_EQ(res.output_indices[2].indices[1].indices, expected);
}

TEST_F(BlocksBatchTest, PoolOnlyHidesPrivateTransactionsFromRestrictedCallers) {
  add_blocks(2);
  const crypto::hash public_tx = pool_row(m.v1(1, 2), relay_method::fluff);
  const crypto::hash private_tx = pool_row(m.v1(1, 2), relay_method::stem);
  start_both();
  fast::request_t req{};
  // Asks for the pool alone. No block ids are given, which would fail a request for blocks but is
  // accepted here.
  req.requested_info = 2;
  const auto closed = fetch(*restricted, req);
  ASSERT_EQ(closed.status, "OK");
  EXPECT_EQ(closed.pool_info_extent, 2u);
  EXPECT_TRUE(closed.blocks.empty());
  // A pool transaction can be reported in full or by id only. Both lists are merged, so a private
  // one would be caught in either place.
  std::set<crypto::hash> seen;
  for (const auto& tx : closed.added_pool_txs) seen.insert(tx.tx_hash);
  for (const auto& id : closed.remaining_added_pool_txids) seen.insert(id);
  EXPECT_EQ(seen, (std::set<crypto::hash>{public_tx}));

  // The identical request on the normal instance shows both rows, which proves that the private
  // one was in the pool and was held back above.
  const auto open = fetch(*normal, req);
  seen.clear();
  for (const auto& tx : open.added_pool_txs) {
    seen.insert(tx.tx_hash);
    transaction parsed;
    EXPECT_TRUE(parse_and_validate_tx_from_blob(tx.tx_blob, parsed));
  }
  EXPECT_EQ(seen, (std::set<crypto::hash>{public_tx, private_tx}));

  // blocks and pool together
  req.requested_info = 1;
  req.block_ids = history();
  const auto both = fetch(*normal, req);
  EXPECT_EQ(both.status, "OK");
  EXPECT_EQ(both.blocks.size(), 2u);
  EXPECT_EQ(both.added_pool_txs.size(), 2u);
}

}  // namespace

namespace {

using namespace chain_rpc_test;

TEST_F(ChainRpcTest, StakePositionOfAnUnknownOutpoint) {
  add_blocks(3);
  // Unlike the mana calls further down, this query is answered while the node is still
  // synchronising.
  p2p.synchronized = false;
  start_both();
  // 64 hexadecimal digits form a valid id that the chain does not hold. That is a successful
  // answer with found set to false, still carrying the height and tip it was checked against; the
  // amount is an empty string, not "0".
  const auto reply =
      rpc(*restricted, "get_drav_stake", R"({"txid":")" + std::string(64, 'e') + R"(","output_index":1})");
  ASSERT_TRUE(reply.HasMember("result"));
  const auto& r = reply["result"];
  EXPECT_EQ(std::string(r["status"].GetString()), "OK");
  EXPECT_FALSE(r["found"].GetBool());
  EXPECT_EQ(r["height"].GetUint64(), 3u);
  EXPECT_EQ(std::string(r["tip_hash"].GetString()), hex(store->top_block_hash()));
  EXPECT_FALSE(r["reward_claimable"].GetBool());
  EXPECT_EQ(std::string(r["principal_atomic"].GetString()), "");

  // Each value breaks one rule: a digit short, right length but not hexadecimal, and valid digits
  // for 33 bytes instead of 32.
  for (const std::string& txid : {std::string(63, 'e'), std::string(64, 'g'), std::string(66, 'e')}) {
    const auto bad = rpc(*normal, "get_drav_stake", R"({"txid":")" + txid + R"("})");
    ASSERT_TRUE(bad.HasMember("error")) << txid;
    EXPECT_EQ(bad["error"]["code"].GetInt(), -1);
    EXPECT_EQ(std::string(bad["error"]["message"].GetString()), "Expected a 32-byte transaction hash in hexadecimal");
  }
}

}  // namespace

#include "rpc/core_rpc_server_info_intake.h"

namespace {

using namespace chain_rpc_test;

// Receipts are counted separately for each tip. Repeating one under the same tip is a duplicate,
// while a new tip accepts it again.
TEST(ManaReceiptIntake, OncePerTipAndAtMostTheCapacity) {
  cryptonote::mana_receipt_intake intake;
  using outcome = cryptonote::mana_receipt_intake::outcome;
  const crypto::hash tip{{1}}, next{{2}};
  EXPECT_EQ(intake.add(tip, "a"), outcome::registered);
  EXPECT_EQ(intake.add(tip, "a"), outcome::duplicate);
  EXPECT_EQ(intake.add(next, "a"), outcome::registered);
  // Starts at 1 because "a" already takes one place under this tip, so the loop ends with exactly
  // capacity receipts registered.
  for (std::size_t i = 1; i < cryptonote::mana_receipt_intake::capacity; ++i)
    ASSERT_EQ(intake.add(next, std::to_string(i)), outcome::registered) << i;
  EXPECT_EQ(intake.add(next, "one too many"), outcome::full);
  // A known receipt is still called a duplicate when the intake is full, so the duplicate check
  // has to come before the capacity check.
  EXPECT_EQ(intake.add(next, "a"), outcome::duplicate);
  // The receipt just refused is taken under the other tip: a full tip does not block another.
  EXPECT_EQ(intake.add(tip, "one too many"), outcome::registered);
}

TEST_F(ChainRpcTest, ManaRequestsThatAreRefused) {
  add_blocks(3);
  start_both();
  const std::string address = fresh_address(cryptonote::FAKECHAIN);
  const std::string block_hex = hex(cryptonote::block_to_blob(store->get_block_from_height(2)));
  struct refusal {
    std::string params;
    int code;
    const char* message;
  };
  // Common start of the bind requests. It stops inside the open block_blob string, so each row
  // supplies the hex, the closing quote and the units.
  const std::string bind = R"({"action":"bind","address":")" + address + R"(","block_blob":")";
  // The bind rows share one message, whether the units are zero, the blob has an extra byte or is
  // not hexadecimal, or the address is unsuitable. The receipt lengths 327 and 329 lie on either
  // side of 328, and the row with 328 characters fails because z is not a hexadecimal digit.
  const refusal cases[] = {
      {bind + block_hex + R"(","units":0})", -1, "Invalid ZELD RandomX mining template"},
      {bind + block_hex + "00" + R"(","units":1})", -1, "Invalid ZELD RandomX mining template"},
      {bind + "xyz" + R"(","units":1})", -1, "Invalid ZELD RandomX mining template"},
      {R"({"action":"bind","address":")" + fresh_address(cryptonote::FAKECHAIN, true) + R"(","block_blob":")" +
           block_hex + R"(","units":1})",
       -1, "Invalid ZELD RandomX mining template"},
      // a template that is not the next round's randomx member
      {bind + block_hex + R"(","units":1})", -1, "Invalid ZELD RandomX mining template"},
      {R"({"action":"check","receipt":")" + std::string(327, 'a') + R"("})", -1,
       "Invalid or expired ZELD RandomX receipt"},
      {R"({"action":"submit","receipt":")" + std::string(329, 'a') + R"("})", -1,
       "Invalid or expired ZELD RandomX receipt"},
      {R"({"action":"check","receipt":")" + std::string(328, 'z') + R"("})", -1,
       "Invalid or expired ZELD RandomX receipt"},
      {R"({"action":"mint"})", -1, "Unknown ZELD mana operation"},
  };
  for (const refusal& c : cases) {
    const auto reply = rpc(*normal, "zeld_mana", c.params);
    // The parameters can contain a whole block in hex, so failure messages print just the first
    // 120 characters.
    ASSERT_TRUE(reply.HasMember("error")) << c.params.substr(0, 120);
    EXPECT_EQ(reply["error"]["code"].GetInt(), c.code) << c.params.substr(0, 120);
    EXPECT_EQ(std::string(reply["error"]["message"].GetString()), c.message) << c.params.substr(0, 120);
  }
  // -32601 is JSON-RPC's "method not found": the restricted server does not offer the call, so the
  // action is never looked at.
  EXPECT_EQ(rpc(*restricted, "zeld_mana", R"({"action":"mint"})")["error"]["code"].GetInt(), -32601);

  // The synchronisation check comes before the action is examined. The same unknown action that
  // failed above now gives a result with status BUSY, not an error.
  p2p.synchronized = false;
  EXPECT_EQ(std::string(rpc(*normal, "zeld_mana", R"({"action":"mint"})")["result"]["status"].GetString()), "BUSY");
  EXPECT_EQ(std::string(rpc(*normal, "get_zeld_mana_gate")["result"]["status"].GetString()), "BUSY");
  // Set back first, so that BUSY cannot hide the network check tested next.
  p2p.synchronized = true;
  cryptonote::core_test_access::network_type(node) = cryptonote::TESTNET;
  const auto wrong = rpc(*normal, "zeld_mana", R"({"action":"mint"})");
  EXPECT_EQ(wrong["error"]["code"].GetInt(), -13);
  EXPECT_EQ(std::string(wrong["error"]["message"].GetString()), "ZELD HTP chain required");
  const auto gate = rpc(*normal, "get_zeld_mana_gate");
  EXPECT_EQ(gate["error"]["code"].GetInt(), -13);
  EXPECT_EQ(std::string(gate["error"]["message"].GetString()), "This operation requires a ZELD HTP chain");
}

TEST_F(ChainRpcTest, ManaGateWithoutARound) {
  start_both();
  const auto empty = rpc(*normal, "get_zeld_mana_gate");
  ASSERT_TRUE(empty.HasMember("error"));
  EXPECT_EQ(empty["error"]["code"].GetInt(), -7);
  EXPECT_EQ(std::string(empty["error"]["message"].GetString()), "ZELD tip unavailable");

  // blocks that are no round's members carry no round state
  add_blocks(5);
  // The error code is the same as for the empty chain, so a caller can tell the two situations
  // apart only by the message.
  const auto gate = rpc(*normal, "get_zeld_mana_gate");
  ASSERT_TRUE(gate.HasMember("error"));
  EXPECT_EQ(gate["error"]["code"].GetInt(), -7);
  EXPECT_EQ(std::string(gate["error"]["message"].GetString()), "Incomplete ZELD round");
}

}  // namespace
