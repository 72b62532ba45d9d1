// Connections, sync state, peer lists, public nodes, peer limits and bans.

#include <gtest/gtest.h>

#include <algorithm>

#include "every_message.h"
#include "rpc/core_rpc_server_commands_defs_peers.h"
#include "rpc_test_util.h"

using namespace cryptonote;
using tesso::misc_utils::struct_init;
using tesso::serialization::load_t_from_json;
using Keys = std::vector<std::string>;

using PeerMessages = ::testing::Types<
    connection_info, peer, public_node, COMMAND_RPC_GET_CONNECTIONS::request_t, COMMAND_RPC_GET_CONNECTIONS::response_t,
    COMMAND_RPC_SYNC_INFO::request_t, COMMAND_RPC_SYNC_INFO::peer, COMMAND_RPC_SYNC_INFO::span,
    COMMAND_RPC_SYNC_INFO::response_t, COMMAND_RPC_GET_PEER_LIST::request_t, COMMAND_RPC_GET_PEER_LIST::response_t,
    COMMAND_RPC_GET_PUBLIC_NODES::request_t, COMMAND_RPC_GET_PUBLIC_NODES::response_t, COMMAND_RPC_IN_PEERS::request_t,
    COMMAND_RPC_IN_PEERS::response_t, COMMAND_RPC_OUT_PEERS::request_t, COMMAND_RPC_OUT_PEERS::response_t,
    COMMAND_RPC_BANNED::request_t, COMMAND_RPC_BANNED::response_t, COMMAND_RPC_GETBANS::ban,
    COMMAND_RPC_GETBANS::request_t, COMMAND_RPC_GETBANS::response_t, COMMAND_RPC_SETBANS::ban,
    COMMAND_RPC_SETBANS::request_t, COMMAND_RPC_SETBANS::response_t>;
// A peer message left out of PeerMessages gets no EveryMessage run from this file.
INSTANTIATE_TYPED_TEST_SUITE_P(Peers, EveryMessage, PeerMessages);

class PeerMessagesTest : public rpctest::RpcLogTest {};

TEST_F(PeerMessagesTest, EmptyListsAreAbsent) {
  // The full text is compared, so this fixes three things at once: an empty list has no key at
  // all, not even "[]", plain fields are written even when zero or empty, and keys come out in
  // alphabetical order.
  EXPECT_EQ(rpctest::to_json(struct_init<COMMAND_RPC_GET_CONNECTIONS::response_t>()),
            R"({"status":"","untrusted":false})");
  EXPECT_EQ(rpctest::top_keys(rpctest::to_json(struct_init<COMMAND_RPC_SYNC_INFO::response_t>())),
            (Keys{"credits", "height", "next_needed_pruning_seed", "overview", "status", "target_height", "top_hash",
                  "untrusted"}));
  EXPECT_EQ(rpctest::to_json(struct_init<COMMAND_RPC_BANNED::response_t>()),
            R"({"banned":false,"seconds":0,"status":""})");
  for (const std::string& json : {rpctest::to_json(struct_init<COMMAND_RPC_GET_PEER_LIST::response_t>()),
                                  rpctest::to_json(struct_init<COMMAND_RPC_GET_PUBLIC_NODES::response_t>()),
                                  rpctest::to_json(struct_init<COMMAND_RPC_GETBANS::response_t>())})
    EXPECT_EQ(rpctest::top_keys(json), (Keys{"status", "untrusted"}));
}

TEST_F(PeerMessagesTest, PeerOptionalFieldsAndIp) {
  struct_init<peer> p;
  p.id = 1;
  p.host = "1.2.3.4";
  p.ip = 0x04030201;  // first octet in the least significant byte
  p.port = 18080;
  // 0x04030201 is 4 * 2^24 + 3 * 2^16 + 2 * 2^8 + 1 = 67305985. "rpc_port" and "pruning_seed" are
  // zero and so are missing, while "last_seen" is written although it is zero.
  EXPECT_EQ(rpctest::to_json(p), R"({"host":"1.2.3.4","id":1,"ip":67305985,"last_seen":0,"port":18080})");
  struct_init<peer> back;
  // A non-zero start value shows that the missing "rpc_port" key resets the field to 0 and does
  // not leave the 9 in place.
  back.rpc_port = 9;
  ASSERT_TRUE(load_t_from_json(back, rpctest::to_json(p)));
  EXPECT_EQ(back.ip, 67305985u);
  EXPECT_EQ(back.rpc_port, 0u);
  EXPECT_EQ(back.pruning_seed, 0u);

  // Dotted-quad text is not an address number, in a peer or a ban.
  EXPECT_FALSE(load_t_from_json(back, R"({"ip": "1.2.3.4"})"));
  struct_init<COMMAND_RPC_SETBANS::request_t> bans;
  EXPECT_FALSE(load_t_from_json(bans, R"({"bans": [{"host": "", "ip": "1.2.3.4", "ban": true}]})"));
  const Keys lines = errors();
  // Two failed loads with two lines each: first the conversion error, then the same message again
  // when load reports the exception.
  ASSERT_EQ(lines.size(), 4u);
  for (const std::size_t i : {1u, 3u}) {
    EXPECT_EQ(lines[i], "net.http|Exception on unserializing: " + lines[i - 1].substr(lines[i - 1].find('|') + 1));
  }
  ASSERT_TRUE(load_t_from_json(bans, R"({"bans": [{"ip": 67305985, "ban": true, "seconds": 60}, {"host": "h"}]})"));
  // The request object is reused after the failed load and must hold just the two new bans. The
  // second one names only a host, so its false and 0 show that nothing came over from the first
  // ban's true and 60.
  ASSERT_EQ(bans.bans.size(), 2u);
  EXPECT_TRUE(bans.bans[0].ban);
  EXPECT_FALSE(bans.bans[1].ban);
  EXPECT_EQ(bans.bans[1].seconds, 0u);
}

TEST_F(PeerMessagesTest, RequestDefaults) {
  struct_init<COMMAND_RPC_IN_PEERS::request_t> in;
  ASSERT_TRUE(load_t_from_json(in, "{}"));
  EXPECT_TRUE(in.set);
  EXPECT_EQ(in.in_peers, 0u);
  // "set" is true by default and is omitted then, so a reader that finds no key takes it as true.
  // Only false is sent, as the next check shows.
  EXPECT_EQ(rpctest::to_json(in), R"({"in_peers":0})");
  in.set = false;
  EXPECT_EQ(rpctest::to_json(in), R"({"in_peers":0,"set":false})");
  struct_init<COMMAND_RPC_OUT_PEERS::request_t> out;
  ASSERT_TRUE(load_t_from_json(out, R"({"out_peers": 12})"));
  EXPECT_TRUE(out.set);
  EXPECT_EQ(out.out_peers, 12u);

  struct_init<COMMAND_RPC_GET_PEER_LIST::request_t> list;
  ASSERT_TRUE(load_t_from_json(list, "{}"));
  EXPECT_TRUE(list.public_only);
  EXPECT_FALSE(list.include_blocked);
  struct_init<COMMAND_RPC_GET_PUBLIC_NODES::request_t> nodes;
  ASSERT_TRUE(load_t_from_json(nodes, "{}"));
  EXPECT_TRUE(nodes.white);
  EXPECT_FALSE(nodes.gray || nodes.include_blocked);
  // All three flags stand at their defaults, so the request shrinks to an empty object.
  EXPECT_EQ(rpctest::to_json(nodes), "{}");

  // Requests without fields ignore whatever the params hold.
  struct_init<COMMAND_RPC_GET_CONNECTIONS::request_t> conn;
  EXPECT_TRUE(load_t_from_json(conn, R"({"connections": 5, "x": [1]})"));
  struct_init<COMMAND_RPC_SYNC_INFO::request_t> sync;
  // "height" holds text, but this request has no such field, so the value is never converted and
  // cannot fail the load.
  ASSERT_TRUE(load_t_from_json(sync, R"({"client": "c", "height": "x"})"));
  EXPECT_EQ(sync.client, "c");
}

TEST_F(PeerMessagesTest, ConnectionsTravelNestedAndWithoutTls) {
  struct_init<COMMAND_RPC_SYNC_INFO::response_t> r;
  // One peer with ssl set, which is the value expected to get lost, and a port that is kept as
  // text.
  r.peers.resize(1);
  r.peers[0].info.ssl = true;
  r.peers[0].info.port = "18080";
  r.peers[0].info.address_type = 1;
  const std::string json = rpctest::to_json(r);
  const auto objects = rpctest::json_object_keys(json);
  // The three objects are the connection, the peer that wraps it and the response. They are listed
  // innermost first, so objects[0] is the connection with its 25 keys and objects[1] the peer,
  // which has "info" as its only key.
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[1], Keys{"info"});
  EXPECT_EQ(objects[0].size(), 25u);
  EXPECT_EQ(std::count(objects[0].begin(), objects[0].end(), "ssl"), 0);
  EXPECT_NE(json.find(R"("port":"18080")"), std::string::npos);

  struct_init<COMMAND_RPC_SYNC_INFO::response_t> back;
  ASSERT_TRUE(load_t_from_json(back, json));
  ASSERT_EQ(back.peers.size(), 1u);
  // The sender had ssl set to true. Since the key is not written, the receiver ends up with false.
  EXPECT_FALSE(back.peers[0].info.ssl);
  EXPECT_EQ(back.peers[0].info.port, "18080");
  EXPECT_EQ(back.peers[0].info.address_type, 1u);
  // An element without "info" keeps an all-zero connection.
  ASSERT_TRUE(load_t_from_json(back, R"({"peers": [{}], "overview": ""})"));
  // back still held the peer with port "18080". The list is replaced and not appended to, and the
  // new element takes nothing from the old one.
  ASSERT_EQ(back.peers.size(), 1u);
  EXPECT_EQ(back.peers[0].info.port, "");
  EXPECT_EQ(back.peers[0].info.address_type, 0u);
}
