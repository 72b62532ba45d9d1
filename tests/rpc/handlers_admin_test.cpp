// The operator's requests over the real HTTP dispatch: the built-in miner,
// miner data and merge-mining tags, sync reports, peer lists and bans,
// administration and alternative chains.

#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_basic/address_text.h"
#include "cryptonote_basic/merge_mining.h"
#include "cryptonote_basic/tx_extra.h"
#include "cryptonote_basic/tx_extra_utils.h"
#include "cryptonote_core/cryptonote_tx_utils.h"
#include "helpers/hex.h"
#include "tesso/misc_log_ex.h"
#include "net/tor_address.h"
#include "p2p/peerlist_test_util.h"
#include "rpc/rpc_chain_server_fixture.h"

namespace zeld_test {
namespace {

// The text after "status":" in a compact answer.
std::string status_of(const std::string& reply) {
  // The searched text is 10 characters long, hence the offset. In {"status":"OK"} it is found at
  // 1, the value starts at 11, the closing quote is at 13, and 13 - 1 - 10 leaves the two
  // characters of OK. A reply without a status comes back whole, so a failed comparison shows what
  // was really answered. The value ends at the first quote, so a status with an escaped quote
  // would be cut short.
  const auto at = reply.find(R"("status":")");
  return at == std::string::npos ? reply : reply.substr(at + 10, reply.find('"', at + 10) - at - 10);
}

// Tests talk to one unrestricted server over a chain of four blocks. Requests with a URI of their
// own go through path, JSON-RPC methods through method, and a few tests call the server's
// functions directly to read typed results. What the server sees of the network is set in the
// fixture's nodes object: sync state, connections, peer lists and bans. A test that changes it
// sees the effect in its next request.
class RpcAdmin : public rpc_chain_server_fixture {
 protected:
  // The base set-up comes first, because both add_block and serve need its node.
  void SetUp() override {
    rpc_chain_server_fixture::SetUp();
    // The chain starts empty, so blocks[i] is the block at height i and the chain height is 4.
    for (int i = 0; i < 4; ++i) blocks.push_back(add_block());
    open_rpc = &serve(false);
  }
  std::string path(const std::string& uri, const std::string& body = "{}") { return json(*open_rpc, uri, body); }
  // The envelope is added by call with id 1, which is why the expected replies below carry that
  // id.
  std::string method(const std::string& name, const std::string& params = "{}") {
    return call(*open_rpc, name, params);
  }

  // Main chain blocks by height; tests take hashes, templates and parents from here.
  std::vector<cryptonote::block> blocks;
};

// ---------------------------------------------------------------------------
// the built-in miner

TEST_F(RpcAdmin, MinerStartStatusAndStop) {
  // Asked before anything is started, so it shows the values of an idle miner.
  const std::string idle = path("/mining_status");
  for (const char* key : {R"("active":false)", R"("speed":0)", R"("threads_count":0)", R"("address":"")",
                          R"("block_target":60)", R"("pow_algorithm":"RandomX")", R"("status":"OK")"})
    EXPECT_NE(idle.find(key), std::string::npos) << key << " in " << idle;
  const auto next = node->get_blockchain().get_difficulty_for_next_block();
  // The comma after the number matters: without it a difficulty of 12 would also match 123.
  EXPECT_NE(idle.find(R"("difficulty":)" + next.str() + ","), std::string::npos) << idle;
  EXPECT_NE(idle.find(R"("wide_difficulty":")" + cryptonote::hex(next) + "\""), std::string::npos) << idle;

  // Repeats the server's limit of four threads per core, so 8 cores allow 32 and refuse 33.
  // hardware_concurrency may return 0 when the count is unknown, and then 257 is the limit.
  unsigned limit = 4 * std::thread::hardware_concurrency();
  if (limit == 0) limit = 257;
  const std::string to = address(cryptonote::TESTNET);
  auto start = [&](const std::string& addr, unsigned threads) {
    return status_of(path("/start_mining",
                          R"({"miner_address":")" + addr + R"(","threads_count":)" + std::to_string(threads) + "}"));
  };
  // The address is nonsense as well, so the answer BUSY shows that the sync state is checked
  // before the address.
  nodes.synchronized = false;
  EXPECT_EQ("BUSY", start("nonsense", 1));
  nodes.synchronized = true;
  // A well-formed address of another network is refused just like a malformed one would be, since
  // the node runs on testnet.
  EXPECT_EQ("Failed, wrong address", start(address(cryptonote::MAINNET), 1));
  EXPECT_EQ("Mining to subaddress isn't supported yet", start(address(cryptonote::TESTNET, true), 1));
  // One thread above the limit, with an address that is otherwise accepted, so only the count can
  // be the cause.
  EXPECT_EQ("Failed, too many threads relative to CPU cores.", start(to, limit + 1));
  EXPECT_EQ("NOT MINING", status_of(path("/set_log_hash_rate", R"({"visible":true})")));
  // None of the refused starts may leave the miner running.
  EXPECT_FALSE(node->get_miner().is_mining());

  // An assertion, because the checks that follow only make sense with a running miner.
  ASSERT_EQ("OK", start(to, 1));
  // A second start does not restart or change the miner; the status below still has one thread and
  // the first address.
  EXPECT_EQ("Already mining", start(to, 1));
  const std::string busy = path("/mining_status");
  EXPECT_NE(busy.find(R"("active":true)"), std::string::npos) << busy;
  EXPECT_NE(busy.find(R"("address":")" + to + "\""), std::string::npos) << busy;
  EXPECT_NE(busy.find(R"("threads_count":1)"), std::string::npos) << busy;
  // The same request was refused with NOT MINING before the start.
  EXPECT_EQ("OK", status_of(path("/set_log_hash_rate", R"({"visible":true})")));
  EXPECT_EQ("OK", status_of(path("/stop_mining")));
  EXPECT_FALSE(node->get_miner().is_mining());
  // Stopping is not idempotent in its answer: the second stop reports that nothing is running.
  EXPECT_EQ("Mining never started", status_of(path("/stop_mining")));
}

// ---------------------------------------------------------------------------
// outside miners

TEST_F(RpcAdmin, MinerDataAndProofOfWork) {
  // Describes the block to be mined next: height 4 is the number of blocks so far, and prev_id is
  // the hash of the top block at height 3.
  const std::string data = method("get_miner_data");
  EXPECT_NE(data.find(R"("height":4,)"), std::string::npos) << data;
  EXPECT_NE(data.find(R"("prev_id":")" + hex(cryptonote::get_block_hash(blocks.back())) + "\""), std::string::npos)
      << data;
  EXPECT_NE(data.find(R"("difficulty":"0x)"), std::string::npos) << data;
  nodes.synchronized = false;
  EXPECT_EQ(R"({"error":{"code":-9,"message":"Core is busy"},"id":1,"jsonrpc":"2.0"})", method("get_miner_data"));
  // Set back at once, since the state stays with the fixture for the rest of the test.
  nodes.synchronized = true;

  // the bytes are hashed as they are; this chain allows 100 bytes
  const std::string blob(76, 'x');
  // A seed that is not all zero, so a server that ignored the seed_hash it was sent would give
  // another result.
  crypto::hash seed{};
  seed.data[0] = 1;
  crypto::hash expected;
  // The height 1, version 16 and seed must match the request below, or the two hashes differ.
  cryptonote::get_block_longhash(&node->get_blockchain(), blob, expected, 1, 16, &seed, 0);
  EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":")" + hex(expected) + "\"}",
            method("calc_pow", R"({"major_version":16,"height":1,"block_blob":")" + to_hex(blob) +
                                   R"(","seed_hash":")" + hex(seed) + "\"}"));
  // Three hex digits do not make whole bytes, so decoding fails.
  EXPECT_EQ(R"({"error":{"code":-6,"message":"Wrong block blob"},"id":1,"jsonrpc":"2.0"})",
            method("calc_pow", R"({"block_blob":"abc"})"));
  // 202 hex digits are 101 bytes, one more than allowed.
  EXPECT_EQ(R"({"error":{"code":-10,"message":"Block blob size is too big, rejecting block"},"id":1,"jsonrpc":"2.0"})",
            method("calc_pow", R"({"block_blob":")" + std::string(202, 'a') + "\"}"));
  // 62 digits give 31 bytes where a hash has 32. The one-byte blob passes the earlier checks, so
  // the seed is what gets refused.
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Wrong seed hash"},"id":1,"jsonrpc":"2.0"})",
            method("calc_pow", R"({"block_blob":"00","seed_hash":")" + std::string(62, '1') + "\"}"));
}

TEST_F(RpcAdmin, FeeEstimateFromFork15FillsTheList) {
  cryptonote::COMMAND_RPC_GET_BASE_FEE_ESTIMATE::response_t res{};
  tesso::json_rpc::error error{};
  // Called directly to get the numbers, which are then looked for in the text of the JSON-RPC
  // answer.
  ASSERT_TRUE(open_rpc->on_get_base_fee_estimate({}, res, error));
  // Guards the calls to front below, which are undefined on an empty list.
  ASSERT_FALSE(res.fees.empty());
  EXPECT_EQ(res.fees.front(), res.fee);
  EXPECT_EQ(1u, res.quantization_mask);
  const std::string wire = method("get_fee_estimate");
  EXPECT_NE(wire.find(R"("fee":)" + std::to_string(res.fee) + ","), std::string::npos) << wire;
  // A comma right after the first fee also shows that the list has a second entry.
  EXPECT_NE(wire.find(R"("fees":[)" + std::to_string(res.fees.front()) + ","), std::string::npos) << wire;
}

// Adds tags for one chain, then for two over the result, then checks the packed depth, and last
// the refusals. The restricted server is started here as well, because it has a limit on the
// number of chains.
TEST_F(RpcAdmin, MergeMiningTagsAndTheirNonce) {
  restricted_rpc = &serve(true);
  const std::string templ = to_hex(cryptonote::block_to_blob(blocks[2]));
  // Builds the JSON list of n chains. Entry i has i + 1 in byte 0 of its id and in byte 1 of its
  // hash, so all differ and an id never equals a hash. With same_ids each id has 7 there, which
  // makes them collide.
  auto aux = [](int n, bool same_ids = false) {
    std::string list = "[";
    for (int i = 0; i < n; ++i) {
      crypto::hash id{}, h{};
      id.data[0] = static_cast<char>(same_ids ? 7 : i + 1);
      h.data[1] = static_cast<char>(i + 1);
      // The comma goes before each entry but the first.
      list += std::string(i ? "," : "") + R"({"id":")" + hex(id) + R"(","hash":")" + hex(h) + "\"}";
    }
    return list + "]";
  };
  // The list is pasted in unchecked, so malformed lists can be sent too.
  auto request = [&](const std::string& list) {
    return R"({"blocktemplate_blob":")" + templ + R"(","aux_pow":)" + list + "}";
  };

  // one chain: its hash is the root, depth 0, and the tag lands in the template
  const std::string one = method("add_aux_pow", request(aux(1)));
  // The same hash that aux(1) sends: byte 1 is 1, the rest zero.
  crypto::hash h1{};
  h1.data[1] = 1;
  EXPECT_NE(one.find(R"("merkle_root":")" + hex(h1) + "\""), std::string::npos) << one;
  EXPECT_NE(one.find(R"("merkle_tree_depth":0,)"), std::string::npos) << one;
  // 22 is the length of the searched text, so at points to the first hex digit and the next quote
  // ends the blob.
  const auto at = one.find(R"("blocktemplate_blob":")") + 22;
  std::string tagged;
  ASSERT_TRUE(tesso::from_hex::to_string(tagged, one.substr(at, one.find('"', at) - at)));
  cryptonote::block b;
  ASSERT_TRUE(cryptonote::parse_and_validate_block_from_blob(tagged, b));
  // Collects the merge-mining tags of a block's miner transaction. The third argument of the
  // search is how many matches to skip, so passing tags.size() moves on by one tag each round
  // until none is left.
  auto tags_of = [](const cryptonote::block& blk) {
    std::vector<cryptonote::tx_extra_field> fields;
    EXPECT_TRUE(cryptonote::parse_tx_extra(blk.miner_tx.extra, fields));
    std::vector<cryptonote::tx_extra_merge_mining_tag> tags;
    cryptonote::tx_extra_merge_mining_tag tag;
    while (cryptonote::find_tx_extra_field_by_type(fields, tag, tags.size())) tags.push_back(tag);
    return tags;
  };
  auto tags = tags_of(b);
  // Also guards the access to tags[0].
  ASSERT_EQ(1u, tags.size());
  EXPECT_EQ(h1, tags[0].merkle_root);
  EXPECT_EQ(0u, tags[0].depth);
  // a template that already has a tag gets it replaced, never a second one
  const std::string again =
      call(*open_rpc, "add_aux_pow", R"({"blocktemplate_blob":")" + to_hex(tagged) + R"(","aux_pow":)" + aux(2) + "}");
  const auto at2 = again.find(R"("blocktemplate_blob":")") + 22;
  std::string retagged;
  ASSERT_TRUE(tesso::from_hex::to_string(retagged, again.substr(at2, again.find('"', at2) - at2)));
  ASSERT_TRUE(cryptonote::parse_and_validate_block_from_blob(retagged, b));
  tags = tags_of(b);
  ASSERT_EQ(1u, tags.size());
  // Two chains give a root over both hashes, so the old root must be gone.
  EXPECT_NE(h1, tags[0].merkle_root);
  EXPECT_EQ(0u, tags[0].depth);

  // the depth packs the count and the nonce the search settled on
  for (int n : {2, 3}) {
    std::vector<crypto::hash> ids(n);
    // The same ids as in aux(n), in the same order; the search must see what the server sees, or
    // it may settle on another nonce.
    for (int i = 0; i < n; ++i) ids[i].data[0] = static_cast<char>(i + 1);
    // Starts as true, so the assertion fails if the search never sets it.
    bool out_of_range = true;
    const std::uint32_t nonce = core_rpc_server::find_aux_nonce(ids, 65535, out_of_range);
    ASSERT_FALSE(out_of_range);
    // The lowest three bits hold the width of the count field less one, the count less one follows
    // from bit 3, and the nonce comes above. Two chains need one bit: 0 + 1 * 8 + 16 * nonce.
    // Three need two bits: 1 + 2 * 8 + 32 * nonce, so nonce 1 would give 49.
    const std::uint32_t depth = n == 2 ? 8 + 16 * nonce : 17 + 32 * nonce;
    EXPECT_NE(method("add_aux_pow", request(aux(n))).find(R"("merkle_tree_depth":)" + std::to_string(depth) + ","),
              std::string::npos)
        << n;
  }

  // Equal ids land in the same slot whatever the nonce, so the search runs out on both servers.
  const std::string nonce_error =
      R"({"error":{"code":-5,"message":"Failed to find a suitable nonce"},"id":1,"jsonrpc":"2.0"})";
  EXPECT_EQ(nonce_error, method("add_aux_pow", request(aux(2, true))));
  EXPECT_EQ(nonce_error, call(*restricted_rpc, "add_aux_pow", request(aux(2, true))));
  // Eleven chains are one too many for the restricted server; ten pass on the next check.
  EXPECT_EQ(R"({"error":{"code":-19,"message":"Too many aux pow hashes"},"id":1,"jsonrpc":"2.0"})",
            call(*restricted_rpc, "add_aux_pow", request(aux(11))));
  EXPECT_EQ(std::string::npos, call(*restricted_rpc, "add_aux_pow", request(aux(10))).find("error"));
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Empty aux pow hash vector"},"id":1,"jsonrpc":"2.0"})",
            method("add_aux_pow", request("[]")));
  // The id is valid hex but one byte long instead of 32.
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Invalid aux pow id"},"id":1,"jsonrpc":"2.0"})",
            method("add_aux_pow", request(R"([{"id":"00","hash":"00"}])")));
  // Hex in capitals is accepted, and the hash is sent back in the form it came, not rewritten in
  // lower case.
  const std::string upper = R"([{"id":")" + std::string(64, 'A') + R"(","hash":")" + std::string(64, 'B') + "\"}]";
  EXPECT_NE(method("add_aux_pow", request(upper)).find(R"("aux_pow":[{"hash":")" + std::string(64, 'B')),
            std::string::npos);
  // Decodes as hex but does not parse as a block, so the error is about the template and not about
  // the chain list.
  EXPECT_EQ(R"({"error":{"code":-6,"message":"Wrong blocktemplate_blob"},"id":1,"jsonrpc":"2.0"})",
            method("add_aux_pow", R"({"blocktemplate_blob":"00","aux_pow":)" + aux(1) + "}"));
}

// ---------------------------------------------------------------------------
// sync reports

TEST_F(RpcAdmin, SyncInfoListsConnectionsAndSpans) {
  // With nothing queued the spans key is left out altogether, not sent as an empty list.
  const std::string empty = method("sync_info");
  EXPECT_NE(empty.find(R"("height":4,)"), std::string::npos) << empty;
  EXPECT_NE(empty.find(R"("target_height":0,)"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("spans"), std::string::npos) << empty;

  cryptonote::connection_info c;
  c.address = "20.0.0.1:32880";
  c.height = 9;
  nodes.connections = {c};
  // Value-initialised, so all bytes but the first are zero and the expected text form is easy to
  // write.
  boost::uuids::uuid a{}, b{};
  a.data[0] = 0xab;
  b.data[0] = 0xcd;
  // Two spans that differ in rate and origin. The rates 2.4 and 2.5 lie on both sides of the
  // rounding point, and the second span has an empty address.
  nodes.queue.add_blocks(10, {cryptonote::block_complete_entry{}}, a, p2ptest::host(1), 2.4f, 100);
  nodes.queue.add_blocks(20, {cryptonote::block_complete_entry{}}, b, tesso::net_utils::network_address{}, 2.5f, 50);
  nodes.synchronized = false;
  node->set_target_blockchain_height(30);
  // The second number is the next needed seed, which the answer must report as 3.
  nodes.stripe = {5, 3};

  cryptonote::COMMAND_RPC_SYNC_INFO::response_t res{};
  tesso::json_rpc::error error{};
  ASSERT_TRUE(open_rpc->on_sync_info({}, res, error));
  EXPECT_EQ(30u, res.target_height);
  EXPECT_EQ(3u, res.next_needed_pruning_seed);
  // The sizes are asserted before the elements are read.
  ASSERT_EQ(1u, res.peers.size());
  EXPECT_EQ("20.0.0.1:32880", res.peers[0].info.address);
  ASSERT_EQ(2u, res.spans.size());
  // Rates are rounded to the nearest whole number, not cut off: 2.4 becomes 2 and 2.5 becomes 3.
  EXPECT_EQ(2u, res.spans[0].rate);
  EXPECT_EQ(3u, res.spans[1].rate);
  // The id is written as 32 hex digits without dashes.
  EXPECT_EQ("ab" + std::string(30, '0'), res.spans[0].connection_id);
  EXPECT_EQ(p2ptest::host(1).str(), res.spans[0].remote_address);
  EXPECT_EQ("<none>", res.spans[1].remote_address);
  // The overview depends on the height it is given, here the chain's 4.
  EXPECT_EQ(nodes.queue.get_overview(4), res.overview);

  const std::string wire = method("sync_info");
  EXPECT_NE(wire.find(R"("peers":[{"info":{)"), std::string::npos) << wire;
  // Both methods report from the same connections, so the entry set above turns up here too.
  const std::string connections = method("get_connections");
  EXPECT_NE(connections.find(R"("connections":[{)"), std::string::npos) << connections;
  EXPECT_NE(connections.find(R"("height":9,)"), std::string::npos) << connections;
}

// ---------------------------------------------------------------------------
// peers and bans

TEST_F(RpcAdmin, PeerListsAndPublicNodes) {
  const tesso::net_utils::network_address tor{net::tor_address::make(std::string(56, 'a') + ".onion", 18083).value()};
  // Takes the entry by value and returns the changed copy, so the lists below can be written in
  // one expression each.
  auto with_rpc = [](nodetool::peerlist_entry e, std::uint16_t port, std::uint32_t credits) {
    e.rpc_port = port;
    e.rpc_credits_per_hash = credits;
    return e;
  };
  // Host 1 asks no credits, the tor peer has no RPC port, and host 2 has 100 credits per hash.
  nodes.white = {with_rpc(p2ptest::seen_entry(p2ptest::host(1), 10, 11), 18081, 0),
                 with_rpc(p2ptest::seen_entry(tor, 20, 12), 0, 0),
                 with_rpc(p2ptest::seen_entry(p2ptest::host(2), 30, 13), 18081, 100)};
  // Host 1 is on both lists on purpose, to see which one wins; host 3 is just below host 2 with 99
  // credits.
  nodes.gray = {with_rpc(p2ptest::seen_entry(p2ptest::host(1), 40, 14), 18081, 0),
                with_rpc(p2ptest::seen_entry(p2ptest::host(3), 50, 15), 18081, 99)};

  cryptonote::COMMAND_RPC_GET_PEER_LIST::request_t req{};
  // Needed to see the tor peer, since the default is the public zone only.
  req.public_only = false;
  cryptonote::COMMAND_RPC_GET_PEER_LIST::response_t all{};
  ASSERT_TRUE(open_rpc->on_get_peer_list(req, all));
  ASSERT_EQ(3u, all.white_list.size());
  EXPECT_EQ("20.0.0.1", all.white_list[0].host);
  EXPECT_EQ(32880u, all.white_list[0].port);
  // An IPv4 peer has its address both as a number and as text. The tor peer below has only the
  // text, with ip and port 0.
  EXPECT_NE(0u, all.white_list[0].ip);
  EXPECT_EQ(tor.str(), all.white_list[1].host);
  EXPECT_EQ(0u, all.white_list[1].ip);
  EXPECT_EQ(0u, all.white_list[1].port);
  // the public zone only, by default
  const std::string public_only = path("/get_peer_list");
  EXPECT_EQ(public_only.find(".onion"), std::string::npos) << public_only;
  // Host 3 is on the gray list alone, so this also shows that gray peers are included.
  EXPECT_NE(public_only.find(R"("host":"20.0.0.3")"), std::string::npos) << public_only;
  // banned hosts are left out unless asked for
  nodes.block_host(p2ptest::host(3), 100, false);
  EXPECT_EQ(path("/get_peer_list").find(R"("host":"20.0.0.3")"), std::string::npos);
  EXPECT_NE(path("/get_peer_list", R"({"include_blocked":true})").find(R"("host":"20.0.0.3")"), std::string::npos);
  // Lifts the ban directly, so that host 3 can appear again in the checks below.
  nodes.hosts.clear();

  // no rpc port, no public node
  const std::string white_nodes = path("/get_public_nodes");
  EXPECT_EQ(white_nodes.find(".onion"), std::string::npos) << white_nodes;
  EXPECT_EQ(white_nodes.find("gray"), std::string::npos) << white_nodes;
  // With white switched off and gray not asked for, neither list is written.
  EXPECT_EQ(R"({"status":"OK","untrusted":false})", path("/get_public_nodes", R"({"white":false})"));

  using map = std::map<std::string, bool>;
  // The value says whether the peer is white, and host 1 comes out true although it is gray too.
  // Peers that ask no credits pass for each threshold here. Others need a threshold above 0 that
  // their credits reach: 100 lets in host 2 only, 99 lets in host 3 as well, and 0 lets in
  // neither.
  EXPECT_EQ((map{{"20.0.0.1:18081", true}}), open_rpc->get_public_nodes(0));
  EXPECT_EQ((map{{"20.0.0.1:18081", true}, {"20.0.0.2:18081", true}}), open_rpc->get_public_nodes(100));
  EXPECT_EQ((map{{"20.0.0.1:18081", true}, {"20.0.0.2:18081", true}, {"20.0.0.3:18081", false}}),
            open_rpc->get_public_nodes(99));
}

// Goes through a ban's life: set, listed, queried and lifted, and ends with the entries refused
// for covering the local host.
TEST_F(RpcAdmin, BansOfHostsAndSubnets) {
  const std::string applied =
      method("set_bans",
             R"({"bans":[{"host":"1.2.3.0/24","ban":true,"seconds":100},{"host":"5.6.7.8","ban":true,"seconds":200},)"
             R"({"host":"","ip":16843009,"ban":true,"seconds":300},{"host":"not an address","ban":true,"seconds":5},)"
             R"({"host":"9.9.9.9","ban":true,"seconds":5}]})");
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Unsupported host\/subnet type"},"id":1,"jsonrpc":"2.0"})", applied);
  // the entries before the bad one stay
  EXPECT_EQ(1u, nodes.subnets.size());
  EXPECT_EQ(2u, nodes.hosts.size());
  EXPECT_EQ(0u, nodes.hosts.count("9.9.9.9"));

  const std::string bans = method("get_bans");
  const auto first = bans.find(R"("host":"1.1.1.1")"), second = bans.find(R"("host":"5.6.7.8")"),
             subnet = bans.find(R"({"host":"1.2.3.0\/24","ip":0,)");
  EXPECT_NE(first, std::string::npos) << bans;
  EXPECT_LT(first, second);
  EXPECT_LT(second, subnet) << bans;
  // The pattern stops before the number of seconds, so it does not depend on the time passed since
  // the ban.
  EXPECT_NE(bans.find(R"("host":"1.1.1.1","ip":16843009,"seconds":)"), std::string::npos) << bans;

  const std::string banned = method("banned", R"({"address":"5.6.7.8"})");
  EXPECT_NE(banned.find(R"("banned":true,"seconds":)"), std::string::npos) << banned;
  // The neighbouring address is free, so a host ban covers that one address only.
  EXPECT_NE(method("banned", R"({"address":"5.6.7.9"})").find(R"("banned":false,"seconds":0,)"), std::string::npos);
  EXPECT_EQ(R"({"error":{"code":-1,"message":"Unsupported host type"},"id":1,"jsonrpc":"2.0"})",
            method("banned", R"({"address":"no such"})"));
  // Neither a host nor an ip is given, which has an error of its own.
  EXPECT_EQ(R"({"error":{"code":-1,"message":"No ip\/host supplied"},"id":1,"jsonrpc":"2.0"})",
            method("set_bans", R"({"bans":[{"ban":true,"seconds":5}]})"));

  // lifting
  EXPECT_NE(method("set_bans", R"({"bans":[{"host":"5.6.7.8","ban":false},{"host":"1.2.3.0/24","ban":false}]})")
                .find(R"("status":"OK")"),
            std::string::npos);
  // A subnet is lifted by the same text it was banned with.
  EXPECT_TRUE(nodes.subnets.empty());
  // Reads the hosts anew on each call, so it can be used again after each refused entry.
  const auto hosts_left = [&] {
    std::vector<std::string> left;
    for (const auto& h : nodes.hosts) left.push_back(h.first);
    return left;
  };
  // Only the two named entries were lifted; this ban must also survive each refusal below.
  EXPECT_EQ((std::vector<std::string>{"1.1.1.1"}), hosts_left());

  // the local host is never banned, and a ban of it says so
  const struct {
    const char* entry;
    const char* named;
  } refused[] = {
      {R"({"host":"127.0.0.1","ban":true,"seconds":50})", "127.0.0.1"},
      {R"({"host":"127.0.0.2","ban":true,"seconds":50})", "127.0.0.2"},
      {R"({"host":"","ip":16777343,"ban":true,"seconds":50})", "127.0.0.1"},
      {R"({"host":"127.0.0.0/8","ban":true,"seconds":50})", R"(127.0.0.0\/8)"},
      {R"({"host":"127.0.0.2/32","ban":true,"seconds":50})", R"(127.0.0.2\/32)"},
      {R"({"host":"0.0.0.0/0","ban":true,"seconds":50})", R"(0.0.0.0\/0)"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(std::string(R"({"error":{"code":-1,"message":"Loopback addresses are never banned: )") + r.named +
                  R"("},"id":1,"jsonrpc":"2.0"})",
              method("set_bans", std::string(R"({"bans":[)") + r.entry + "]}"))
        << r.entry;
    // A refusal must come before anything is stored.
    EXPECT_TRUE(nodes.subnets.empty()) << r.entry;
    EXPECT_EQ((std::vector<std::string>{"1.1.1.1"}), hosts_left()) << r.entry;
  }
  // lifting a loopback ban that cannot exist is harmless
  EXPECT_NE(method("set_bans", R"({"bans":[{"host":"127.0.0.1","ban":false}]})").find(R"("status":"OK")"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// administration

TEST_F(RpcAdmin, LoggingSaveStopAndCache) {
  // The log categories belong to the whole process, so they are kept here and put back below;
  // otherwise later tests would log at the levels set here.
  const std::string before = mlog_get_categories();
  // The values just outside the accepted range, whose upper end 4 is used next.
  for (const char* level : {"-1", "5"})
    EXPECT_EQ("Error: log level not valid",
              status_of(path("/set_log_level", std::string(R"({"level":)") + level + "}")))
        << level;
  // A refused level must leave the categories as they were.
  EXPECT_EQ(before, mlog_get_categories());
  EXPECT_EQ("OK", status_of(path("/set_log_level", R"({"level":4})")));
  EXPECT_EQ("*:TRACE", mlog_get_categories());

  EXPECT_NE(path("/set_log_categories", R"({"categories":"1"})")
                .find(R"("categories":"*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG")"),
            std::string::npos);
  // Drops earlier records, so the message searched for below can only come from the next request.
  capture->take();
  // A number that is no level is still answered with OK, but the categories stay those set by "1"
  // and the problem shows only in the log.
  const std::string kept = path("/set_log_categories", R"({"categories":"7"})");
  EXPECT_NE(kept.find(R"("categories":"*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG",)"
                      R"("status":"OK")"),
            std::string::npos)
      << kept;
  bool logged = false;
  for (const CapturedRecord& r : capture->take()) logged = logged || r.message == "Invalid numerical log level: 7";
  EXPECT_TRUE(logged);
  mlog_set_categories(before.c_str());

  EXPECT_EQ("OK", status_of(path("/save_bc")));
  EXPECT_EQ("OK", status_of(path("/stop_daemon")));
  // The stop request must be passed on to the network side, and just once.
  EXPECT_EQ(1, nodes.stop_signals);
  EXPECT_EQ("OK", status_of(method("flush_cache", R"({"bad_blocks":true})")));
  // With check set, the answer only reports the state: nothing is pruned and the seed stays 0.
  const std::string pruning = method("prune_blockchain", R"({"check":true})");
  EXPECT_NE(pruning.find(R"("pruned":false,"pruning_seed":0,"status":"OK")"), std::string::npos) << pruning;
}

// The first call takes one of four blocks and leaves height 3. The second asks for 100 but can
// take only two, so height 1 remains: the genesis block.
TEST_F(RpcAdmin, PopBlocksNeverTakesTheGenesisBlock) {
  EXPECT_EQ(R"({"height":3,"status":"OK","untrusted":false})", path("/pop_blocks", R"({"nblocks":1})"));
  EXPECT_EQ(R"({"height":1,"status":"OK","untrusted":false})", path("/pop_blocks", R"({"nblocks":100})"));
}

TEST_F(RpcAdmin, UpdateRefusalsAndTheFileNameRule) {
  // The accessor returns a reference, so assigning to it switches the node's own flag.
  core_test_access::offline(*node) = true;
  EXPECT_EQ("Daemon is running offline", status_of(path("/update", R"({"command":"check"})")));
  core_test_access::offline(*node) = false;
  // Command names are case-sensitive, and the refused name is quoted in the answer as it was sent.
  EXPECT_EQ("unknown command: 'Check'", status_of(path("/update", R"({"command":"Check"})")));
  core_test_access::offline(*node) = true;

  // Only a plain file name passes. Both kinds of slash are refused, and so is ".." anywhere in the
  // name, even in "a..b" where it is no path step.
  const struct {
    const char* name;
    bool allowed;
  } names[] = {{"tarvik-update-1.2.6.tar.bz2", true},
               {"", false},
               {".", false},
               {"..", false},
               {"../tarvikd", false},
               {"/etc/passwd", false},
               {"sub/file", false},
               {"a..b", false},
               {"dir\\file", false}};
  for (const auto& n : names) EXPECT_EQ(n.allowed, core_rpc_server::update_file_name_allowed(n.name)) << n.name;
}

// ---------------------------------------------------------------------------
// alternative chains

TEST_F(RpcAdmin, AlternativeChainsWithTheirAttachmentPoint) {
  // Without alternative chains the list is left out of the answer.
  EXPECT_EQ(R"({"id":1,"jsonrpc":"2.0","result":{"status":"OK","untrusted":false}})", method("get_alternate_chains"));

  // three alternative blocks at heights 2, 3 and 4 on top of main block 1
  crypto::hash prev = cryptonote::get_block_hash(blocks[1]);
  std::vector<crypto::hash> ids;
  for (std::uint64_t h = 2; h <= 4; ++h) {
    // Each alternative block starts as a copy of main block h - 1, so heights 2, 3 and 4 copy
    // blocks 1, 2 and 3. The bound keeps the index valid; with four blocks the fallback is not
    // used.
    cryptonote::block b = blocks[h - 1 < blocks.size() ? h - 1 : 1];
    b.prev_id = prev;
    // Gives each copy a nonce of its own, 1002 to 1004.
    b.nonce = 1000 + static_cast<std::uint32_t>(h);
    // The copy brings along the hash cached for the main block. It has to be dropped after the
    // fields change and before the block is hashed, or the old id would be used.
    b.invalidate_hashes();
    // The returned id becomes the parent of the next block, which links the three into one chain.
    prev = add_alt_block(b, cryptonote::block_to_blob(b), h);
    ids.push_back(prev);
  }
  const std::string chains = method("get_alternate_chains");
  // A chain is named by its newest block.
  EXPECT_NE(chains.find(R"("block_hash":")" + hex(ids[2]) + "\""), std::string::npos) << chains;
  // The hashes run from the tip back to the oldest block, the reverse of the order they were added
  // in.
  EXPECT_NE(chains.find(R"("block_hashes":[")" + hex(ids[2]) + R"(",")" + hex(ids[1]) + R"(",")" + hex(ids[0]) + "\"]"),
            std::string::npos)
      << chains;
  // The height is that of the tip. Height 4 less length 3 gives 1, the height of the main block
  // the chain branches from.
  EXPECT_NE(chains.find(R"("height":4,"length":3,"main_chain_parent_block":")" +
                        hex(cryptonote::get_block_hash(blocks[1])) + "\""),
            std::string::npos)
      << chains;
}

}  // namespace
}  // namespace zeld_test
