#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "p2p/node_test_util.h"
#include "p2p/peerlist_test_util.h"

namespace {

using namespace p2ptest;
using cryptonote::relay_method;
using nodetool::connection_id_t;

class NodeServices : public NodeTest {};

using client_t = levin_test::node<cryptonote::cryptonote_connection_context>;

TEST_F(NodeServices, StubAnswersAreFixed) {
  nodetool::p2p_endpoint_stub<cryptonote::cryptonote_connection_context> stub;
  nodetool::i_p2p_endpoint<cryptonote::cryptonote_connection_context>& endpoint = stub;
  cryptonote::cryptonote_connection_context ctx;
  int calls = 0;
  // Would return true and count itself if called; the zero checked below shows that the stub runs
  // neither enumeration nor lookup callbacks.
  const auto cb = [&calls](cryptonote::cryptonote_connection_context&, std::uint64_t, std::uint32_t) {
    ++calls;
    return true;
  };
  EXPECT_FALSE(endpoint.relay_notify_to_list(2002, tesso::levin::message_writer{}, {{zone::public_, {}}}));
  EXPECT_EQ(zone::invalid, endpoint.send_txs({"tx"}, zone::invalid, {}, relay_method::local));
  EXPECT_TRUE(endpoint.invoke_notify_to_peer(2002, tesso::levin::message_writer{}, ctx));
  EXPECT_FALSE(endpoint.drop_connection(ctx));
  EXPECT_EQ(0u, endpoint.get_public_connections_count());
  endpoint.for_each_connection(cb);
  EXPECT_FALSE(endpoint.for_connection({}, cb));
  EXPECT_EQ(0, calls);
  EXPECT_TRUE(endpoint.block_host(ip4(198, 51, 100, 1, 0), 10, false));
  EXPECT_TRUE(endpoint.unblock_host(ip4(198, 51, 100, 1, 0)));
  EXPECT_TRUE(endpoint.add_host_fail(ip4(198, 51, 100, 1, 0), 1));
  EXPECT_TRUE(endpoint.get_blocked_hosts().empty());
  EXPECT_TRUE(endpoint.get_blocked_subnets().empty());
}

TEST_F(NodeServices, SendTxsChoosesItsZone) {
  node_t node(payload);
  // Handling the options is enough to create the public zone, so a local transaction has only that
  // zone to go to.
  ASSERT_TRUE(node.handle_command_line(parse({})));
  const connection_id_t none{};
  EXPECT_EQ(zone::public_, node.send_txs({"tx"}, zone::invalid, none, relay_method::local));

  node.add_zone(zone::i2p);
  node.add_zone(zone::tor);
  // from a peer: the first zone whatever the others say
  EXPECT_EQ(zone::public_, node.send_txs({"tx"}, zone::public_, none, relay_method::forwarded));
  // Drops what was logged so far, so that the count below covers the next call alone.
  capture->take();
  // A local transaction with no origin zone prefers the anonymity zones once they exist. Neither
  // has an outgoing connection, so the result is invalid and not a fall back to the public zone.
  EXPECT_EQ(zone::invalid, node.send_txs({"a", "b"}, zone::invalid, none, relay_method::local));
  EXPECT_EQ(1u,
            count(lines("net.p2p"), "Unable to send 2 transaction(s): anonymity networks had no outgoing connections"));
}

TEST_F(NodeServices, RelayToListStopsAtAMissingZone) {
  node_t node(payload);
  ASSERT_TRUE(node.handle_command_line(parse({})));
  boost::uuids::random_generator gen;
  // An empty list has nothing that could fail and counts as relayed.
  EXPECT_TRUE(node.relay_notify_to_list(2002, tesso::levin::message_writer{}, {}));

  node.add_zone(zone::tor);  // zones 1 and 3: pairs of zone 2 are skipped without a word
  // i2p lies between the two zones this node has, so its pair is passed over and the call still
  // succeeds.
  EXPECT_TRUE(node.relay_notify_to_list(2002, tesso::levin::message_writer{}, {{zone::i2p, gen()}}));
  EXPECT_EQ(0u, count(lines("net.p2p"), "Unable to relay"));

  node_t two(payload);
  ASSERT_TRUE(two.handle_command_line(parse({})));
  two.add_zone(zone::i2p);
  // This node has zones 1 and 2, so the pair for tor, zone 3, lies past the last one and fails the
  // call. The pairs are deliberately out of zone order.
  EXPECT_FALSE(two.relay_notify_to_list(2002, tesso::levin::message_writer{},
                                        {{zone::tor, gen()}, {zone::public_, gen()}, {zone::i2p, gen()}}));
  EXPECT_EQ(1u, count(lines("net.p2p"), "Unable to relay all messages, tor not available"));
}

TEST_F(NodeServices, ConnectionsAreReachedThroughTheirRegistry) {
  auto node = online_node();
  client_t peer;
  auto& pub = access::zone(*node, zone::public_);
  const auto address = ip4(127, 0, 0, 1, static_cast<std::uint16_t>(std::stoi(peer.port())));
  // Connects directly, without a handshake, so the peer id stays 0. The table and the enumeration
  // below both rely on that zero.
  const auto ctx = nodetool::node_server_base::public_connect(pub, address, tesso::net_utils::ssl_support_t::disabled);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(1u, node->get_public_connections_count());

  // a relayed notification arrives with its command and body
  tesso::levin::message_writer message;
  message.buffer.write("abc", 3);
  EXPECT_TRUE(node->relay_notify_to_list(2008, std::move(message), {{zone::public_, ctx->m_connection_id}}));
  // The peer receives on its own thread; taking the calls before they arrive would leave calls[0]
  // out of range.
  ASSERT_TRUE(peer.cmd.wait_calls(1));
  auto calls = peer.cmd.take();
  EXPECT_EQ(2008, calls[0].command);
  EXPECT_EQ("abc", calls[0].body);
  EXPECT_FALSE(calls[0].invoke);

  EXPECT_TRUE(node->invoke_notify_to_peer(2003, tesso::levin::message_writer{}, *ctx));
  ASSERT_TRUE(peer.cmd.wait_calls(1));
  EXPECT_EQ(2003, peer.cmd.take()[0].command);

  const std::string table = node->print_connections_container();
  EXPECT_EQ(address.str() + " \t\tpeer_id 0000000000000000 \t\tconn_id " +
                boost::uuids::to_string(ctx->m_connection_id) + " OUT\n",
            table);

  int seen = 0;
  node->for_each_connection([&](cryptonote::cryptonote_connection_context& c, std::uint64_t id, std::uint32_t) {
    // Adds 1 only when both the connection id and the zero peer id match, so the total also
    // catches a wrong entry.
    seen += c.m_connection_id == ctx->m_connection_id && id == 0;
    return false;
  });
  EXPECT_EQ(1, seen);
  EXPECT_TRUE(node->for_connection(ctx->m_connection_id, [](cryptonote::cryptonote_connection_context&, std::uint64_t,
                                                            std::uint32_t) { return true; }));
  boost::uuids::random_generator gen;
  // The callback would raise seen to 2 if it ran for an unknown id, so the unchanged 1 proves that
  // it did not.
  EXPECT_FALSE(node->for_connection(
      gen(), [&](cryptonote::cryptonote_connection_context&, std::uint64_t, std::uint32_t) { return ++seen != 0; }));
  EXPECT_EQ(1, seen);

  node->request_callback(*ctx);
  EXPECT_TRUE(tcp_test::wait_for([&] { return payload.callbacks.load() == 1; }));

  EXPECT_TRUE(node->drop_connection(*ctx));
  // The close must have been reported before the second drop, otherwise that call might still find
  // the connection.
  EXPECT_TRUE(tcp_test::wait_for([&] { return payload.closes.load() == 1; }));
  EXPECT_TRUE(node->drop_connection(*ctx));  // gone already
  EXPECT_EQ(0u, node->get_public_connections_count());
  // The handler hears of the close before the line is logged.
  EXPECT_TRUE(tcp_test::wait_for([&] { return count(lines("net.p2p"), "] CLOSE CONNECTION") >= 1; }));
  stop(*node);
}

TEST_F(NodeServices, StopClosesEveryConnectionAndStillTellsTheHandler) {
  auto node = online_node();
  client_t peer;
  auto& pub = access::zone(*node, zone::public_);
  const auto address = ip4(127, 0, 0, 1, static_cast<std::uint16_t>(std::stoi(peer.port())));
  ASSERT_TRUE(nodetool::node_server_base::public_connect(pub, address, tesso::net_utils::ssl_support_t::disabled));
  // Uses the address of the live connection, since an anchor for another peer would show nothing
  // about what this close does.
  nodetool::anchor_peerlist_entry anchor{address, 7, 1};
  pub.m_peerlist.append_with_peer_anchor(anchor);

  // Stops through the node rather than the fixture's stop(), as the node's own closing of
  // connections is what gets tested. The server is waited for at the end.
  node->send_stop_signal();
  EXPECT_TRUE(tcp_test::wait_for([&] { return payload.closes.load() == 1; }));
  EXPECT_TRUE(tcp_test::wait_for([&] { return peer.cmd.closed.load() == 1; }));
  // closed while stopping: the anchor stays
  std::vector<nodetool::anchor_peerlist_entry> anchors;
  // Reading the anchors also empties the list, so this can be checked only once.
  pub.m_peerlist.get_and_empty_anchor_peerlist(anchors);
  EXPECT_EQ(1u, anchors.size());
  const auto log = lines("net.p2p");
  EXPECT_EQ(1u, count(log, "Closing connection "));
  EXPECT_EQ(1u, count(log, "Closed connection "));
  pub.m_server.timed_wait_server_stop(10000);
}

TEST_F(NodeServices, IncomingCheckOfAnOnlineNode) {
  auto node = online_node();
  capture->take();
  EXPECT_TRUE(node->check_incoming_connections());
  // The node was bound to port 0, so the expected text takes the port it really got.
  EXPECT_EQ(1u, count(lines("global"), "No incoming connections - check firewalls/routers allow port " +
                                           std::to_string(node->get_this_peer_port())));
  // Both nodes use the fixture's payload and data directory, so the first is stopped before the
  // second starts.
  stop(*node);

  auto hidden = online_node({"--hide-my-port"});
  capture->take();
  EXPECT_TRUE(hidden->check_incoming_connections());
  EXPECT_EQ(1u, count(lines("global"), "Incoming connections disabled, enable them for full connectivity"));
  stop(*hidden);
}

}  // namespace
