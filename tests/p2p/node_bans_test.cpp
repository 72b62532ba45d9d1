/*
 * Checks how a p2p node scores, bans and limits hosts, and how bans expire. The NodeBans tests
 * work on an offline node whose clock is a plain number, so time passes by adding to it, and most
 * of them read a ban back by asking whether the host is allowed, a question that also clears
 * expired bans. The NodeLimitsOnline tests open real loopback connections and poll for changes
 * that arrive asynchronously, then stop the node. Where a log line is counted after earlier
 * activity, the capture is emptied first so that old lines do not count.
 */
#include <limits>

#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/node_test_util.h"
#include "p2p/peerlist_test_util.h"

namespace {

using namespace p2ptest;
using tesso::net_utils::ipv4_network_subnet;
using tesso::net_utils::network_address;

// Used as a ban length it would overflow when added to the clock, which is what the saturation
// test needs.
constexpr std::time_t NEVER = std::numeric_limits<std::time_t>::max();

class NodeBans : public NodeTest {
 protected:
  // The base set-up comes first because payload and capture belong to it. The clock is replaced
  // before the node is configured, and the start-up log is dropped at the end.
  void SetUp() override {
    NodeTest::SetUp();
    node = std::make_unique<node_t>(payload);
    access::set_clock_s(*node, [this] { return now; });
    ASSERT_TRUE(node->handle_command_line(parse({})));
    capture->take();
  }
  // Seconds the address is still banned, or -1 if it is allowed. Asking is not passive: it goes
  // through is_remote_host_allowed, which removes a ban that has run out.
  std::time_t left(const network_address& a) {
    std::time_t seconds = -1;
    return node->is_remote_host_allowed(a, &seconds) ? -1 : seconds;
  }

  // The node's clock reads this through the fixture. It is declared before node and therefore
  // outlives it.
  std::time_t now = 1000000;
  std::unique_ptr<node_t> node;
};

ipv4_network_subnet subnet(unsigned a, unsigned b, unsigned c, unsigned d, std::uint8_t bits) {
  return {a | (b << 8) | (c << 16) | (static_cast<std::uint32_t>(d) << 24), bits};
}

TEST_F(NodeBans, FailScoresBanOnTheEleventhAndRestartAtFive) {
  const auto peer = ip4(198, 51, 100, 7, 4000);
  // Ten points are still tolerated; the ban needs a score above 10.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(node->add_host_fail(peer, 1));
  EXPECT_EQ(10u, access::fail_score(*node, "198.51.100.7"));
  EXPECT_TRUE(node->is_remote_host_allowed(peer));

  // The eleventh point bans the host for 86400 seconds, one day, and sets its score back to 5
  // instead of 0.
  EXPECT_TRUE(node->add_host_fail(peer, 1));
  EXPECT_EQ(5u, access::fail_score(*node, "198.51.100.7"));
  EXPECT_EQ(86400, left(peer));
  EXPECT_EQ(1u, count(lines("global"), "Host 198.51.100.7 blocked."));

  // Lifting the ban leaves the score at 5, so a repeat offender has less room: five more failures
  // reach 10 and are tolerated, the sixth reaches 11 and bans again.
  ASSERT_TRUE(node->unblock_host(peer));
  for (int i = 0; i < 5; ++i) node->add_host_fail(peer, 1);
  EXPECT_TRUE(node->is_remote_host_allowed(peer));
  node->add_host_fail(peer, 1);
  EXPECT_EQ(86400, left(peer));
}

TEST_F(NodeBans, UnbannableAddressesChangeNothing) {
  // Default-constructed addresses name no particular host, so there is nothing a ban could be
  // filed under.
  const network_address hidden[] = {net::tor_address{}, net::i2p_address{}, network_address{}};
  for (const auto& a : hidden) {
    EXPECT_FALSE(node->block_host(a, 100, false)) << a.str();
    // A score of 20 would pass the limit of 10 in one step, so a refusal here is not just a low
    // score.
    EXPECT_FALSE(node->add_host_fail(a, 20)) << a.str();
  }
  // every endpoint of this node is local: a local peer is never scored into a ban
  EXPECT_FALSE(node->add_host_fail(ip4(127, 0, 0, 1, 4000), 20));
  EXPECT_EQ(0u, access::fail_score(*node, "127.0.0.1"));
  EXPECT_TRUE(node->get_blocked_hosts().empty());

  const auto onion = net::tor_address::make("xmrto2bturnore26.onion", 0);
  ASSERT_TRUE(onion);
  // A real onion address can be banned like an IP, and is listed under its host name without the
  // port.
  EXPECT_TRUE(node->block_host(*onion, 100, false));
  EXPECT_EQ(1u, node->get_blocked_hosts().count("xmrto2bturnore26.onion"));
}

TEST_F(NodeBans, BanEndsSaturateAndExpireLazily) {
  const auto forever = ip4(198, 51, 100, 1, 0);
  // The end of the ban is clock plus length. It is held at the largest time instead of wrapping
  // into the past, so the time left is NEVER minus now.
  ASSERT_TRUE(node->block_host(forever, NEVER, false));
  EXPECT_EQ(NEVER, node->get_blocked_hosts().at("198.51.100.1"));
  EXPECT_EQ(NEVER - now, left(forever));

  const auto brief = ip4(198, 51, 100, 2, 0);
  ASSERT_TRUE(node->block_host(brief, 10, false));
  // The ban ends at 1000010. At 1000009 one second is left; at 1000010 the host is already free.
  now += 9;
  EXPECT_EQ(1, left(brief));
  EXPECT_TRUE(node->is_host_blocked(brief, nullptr));
  now += 1;
  capture->take();
  // The question itself lifts the expired ban, writes the log line and removes the entry; passing
  // time alone does neither.
  EXPECT_TRUE(node->is_remote_host_allowed(brief));
  EXPECT_EQ(1u, count(lines("global"), "Host 198.51.100.2 unblocked."));
  EXPECT_EQ(0u, node->get_blocked_hosts().count("198.51.100.2"));
}

TEST_F(NodeBans, OnlyExtendKeepsTheLongerBan) {
  const auto peer = ip4(198, 51, 100, 3, 0);
  ASSERT_TRUE(node->block_host(peer, 100, false));
  capture->take();
  // With the last argument true a shorter ban does not replace a longer one. The call still
  // succeeds and logs an update although 100 seconds remain.
  ASSERT_TRUE(node->block_host(peer, 10, true));
  EXPECT_EQ(100, left(peer));
  EXPECT_EQ(1u, count(lines("net.p2p"), "Host 198.51.100.3 block time updated."));

  ASSERT_TRUE(node->block_host(peer, 1000, true));
  EXPECT_EQ(1000, left(peer));
  // With false the new length always wins, even when it cuts 1000 seconds down to 10.
  ASSERT_TRUE(node->block_host(peer, 10, false));
  EXPECT_EQ(10, left(peer));
}

TEST_F(NodeBans, SubnetBans) {
  const auto inside = ip4(198, 51, 100, 77, 4000);
  const auto outside = ip4(198, 51, 101, 1, 4000);
  ASSERT_TRUE(node->block_subnet(subnet(198, 51, 100, 0, 24), 50));
  EXPECT_EQ(1u, count(lines("global"), "Subnet 198.51.100.0/24 blocked."));
  EXPECT_EQ(50, left(inside));
  EXPECT_TRUE(node->is_remote_host_allowed(outside));
  // IPv6 is never matched against the IPv4 subnets
  EXPECT_TRUE(node->is_remote_host_allowed(
      tesso::net_utils::ipv6_network_address{boost::asio::ip::make_address_v6("2001:db8::1"), 1}));

  // Renewing a known subnet ban is logged under net.p2p, while the first one went to global.
  ASSERT_TRUE(node->block_subnet(subnet(198, 51, 100, 0, 24), 60));
  EXPECT_EQ(1u, count(lines("net.p2p"), "Subnet 198.51.100.0/24 blocked."));

  // a host ban inside a banned subnet, even an expired one, is not a new ban
  now += 61;
  capture->take();
  // The subnet's 60 seconds are over, but nothing has asked since, so its entry is still stored
  // and the host counts as already blocked.
  ASSERT_TRUE(node->block_host(inside, 5, false));
  EXPECT_EQ(1u, count(lines("net.p2p"), "Host 198.51.100.77 block time updated."));

  now += 5;
  // The address lies outside the subnet, yet asking about it clears the expired subnet ban: the
  // check sweeps the stored subnets, not just a matching one.
  EXPECT_TRUE(node->is_remote_host_allowed(outside));
  EXPECT_EQ(1u, count(lines("global"), "Subnet 198.51.100.0/24 unblocked."));
  EXPECT_TRUE(node->get_blocked_subnets().empty());

  ASSERT_TRUE(node->block_subnet(subnet(10, 0, 0, 0, 8), 50));
  EXPECT_TRUE(node->unblock_subnet(subnet(10, 0, 0, 0, 8)));
  // The first call removed the entry, so the second finds nothing and reports false, as does a
  // host that was never banned.
  EXPECT_FALSE(node->unblock_subnet(subnet(10, 0, 0, 0, 8)));
  EXPECT_FALSE(node->unblock_host(outside));
}

TEST_F(NodeBans, BanEditsThePeerLists) {
  auto& lists = access::zone(*node, zone::public_).m_peerlist;
  // Three entries of one host that differ only in port, so the test can tell a ban on an exact
  // address from one on the host.
  const auto a = ip4(198, 51, 100, 9, 1000);
  const auto b = ip4(198, 51, 100, 9, 2000);
  const auto c = ip4(198, 51, 100, 9, 3000);
  ASSERT_TRUE(lists.append_with_peer_white(seen_entry(a, 1), false));
  ASSERT_TRUE(lists.append_with_peer_white(seen_entry(b, 1), false));
  ASSERT_TRUE(lists.append_with_peer_gray(seen_entry(c, 1)));
  ASSERT_TRUE(lists.append_with_peer_anchor({a, 1, 1}));

  // with a port: only that exact address, from all three lists
  ASSERT_TRUE(node->block_host(a, 10, false));
  nodetool::peerlist_types left_over;
  lists.get_peerlist(left_over);
  // Only a is gone, from white and anchor; b stays in white and c in gray.
  EXPECT_EQ(1u, left_over.white.size());
  EXPECT_EQ(1u, left_over.gray.size());
  EXPECT_TRUE(left_over.anchor.empty());

  // without one: every entry of the host
  ASSERT_TRUE(node->block_host(ip4(198, 51, 100, 9, 0), 10, false));
  EXPECT_EQ(0u, lists.get_white_count());
  EXPECT_EQ(0u, lists.get_gray_count());
}

TEST_F(NodeBans, RecentlyFailedForAnHour) {
  const auto peer = ip4(198, 51, 100, 4, 4000);
  EXPECT_FALSE(node->is_addr_recently_failed(peer));
  node->record_addr_failed(peer);
  now += 3600;
  // Another port of the same host gives the same answer, so failures are kept per host. Exactly
  // 3600 seconds still counts as recent, 3601 does not.
  EXPECT_TRUE(node->is_addr_recently_failed(ip4(198, 51, 100, 4, 1)));
  now += 1;
  EXPECT_FALSE(node->is_addr_recently_failed(peer));
}

TEST_F(NodeBans, HostLimitRefusesZonesThatAreFullFirst) {
  auto& pub = access::zone(*node, zone::public_);
  // A maximum of 0 makes the zone full with no connection at all. Its message must appear alone,
  // which shows that this check comes before the one per host.
  pub.m_config.m_net_config.max_in_connections = 0;
  EXPECT_TRUE(node->is_host_limit(ip4(198, 51, 100, 5, 1)));
  const auto log = lines("net.p2p");
  EXPECT_EQ(1u, count(log, "Exceeded max incoming connections, so dropping this one."));
  EXPECT_EQ(0u, count(log, "REFUSED"));

  pub.m_config.m_net_config.max_in_connections = 10;
  EXPECT_FALSE(node->is_host_limit(ip4(198, 51, 100, 5, 1)));
  // The empty command line set up no tor zone, so looking it up throws instead of answering.
  EXPECT_THROW(node->is_host_limit(*net::tor_address::make("xmrto2bturnore26.onion", 0)), std::out_of_range);
}

// Real connections from 127.0.0.1.
class NodeLimitsOnline : public NodeTest {};

using client_t = levin_test::node<cryptonote::cryptonote_connection_context>;

std::size_t incoming(node_t& node) { return access::zone(node, zone::public_).registry().get_in_connections_count(); }

TEST_F(NodeLimitsOnline, OneIncomingConnectionPerHost) {
  auto node = online_node();
  client_t client;
  client_t target;
  const std::string port = std::to_string(node->get_this_peer_port());
  cryptonote::cryptonote_connection_context ctx;

  // an outgoing connection to a local peer does not count against it
  ASSERT_TRUE(nodetool::node_server_base::public_connect(
      access::zone(*node, zone::public_), ip4(127, 0, 0, 1, static_cast<std::uint16_t>(std::stoi(target.port()))),
      tesso::net_utils::ssl_support_t::disabled));
  // The first incoming connection from this host is accepted although an outgoing one to the same
  // address exists.
  ASSERT_TRUE(
      client.server.connect("127.0.0.1", port, 5000, ctx, "0.0.0.0", tesso::net_utils::ssl_support_t::disabled));
  ASSERT_TRUE(tcp_test::wait_for([&] { return incoming(*node) == 1; }));
  capture->take();

  // The result is not checked, since the node may close the connection at any moment. The log line
  // and the unchanged count decide instead.
  client.server.connect("127.0.0.1", port, 5000, ctx, "0.0.0.0", tesso::net_utils::ssl_support_t::disabled);
  EXPECT_TRUE(tcp_test::wait_for([&] {
    return count(lines("net.p2p"), "CONNECTION FROM 127.0.0.1 REFUSED, too many connections from the same address") ==
           1;
  }));
  EXPECT_EQ(1u, incoming(*node));
  stop(*node);
}

TEST_F(NodeLimitsOnline, BanClosesTheHostsConnectionAndRefusesTheNext) {
  // Raised to 5 so that the limit per host cannot be what refuses the second connection; only the
  // ban can.
  auto node = online_node({"--max-connections-per-ip", "5"});
  client_t client;
  const std::string port = std::to_string(node->get_this_peer_port());
  cryptonote::cryptonote_connection_context ctx;
  ASSERT_TRUE(
      client.server.connect("127.0.0.1", port, 5000, ctx, "0.0.0.0", tesso::net_utils::ssl_support_t::disabled));
  ASSERT_TRUE(tcp_test::wait_for([&] { return incoming(*node) == 1; }));

  // Port 0 means the whole host, so the open connection is closed although its port differs. Both
  // ends are checked below.
  ASSERT_TRUE(node->block_host(ip4(127, 0, 0, 1, 0), 3600, false));
  EXPECT_TRUE(tcp_test::wait_for([&] { return incoming(*node) == 0; }));
  EXPECT_TRUE(tcp_test::wait_for([&] { return client.cmd.closed.load() == 1; }));

  capture->take();
  const int opened = client.cmd.opened.load();
  // Connecting still succeeds, because the ban is applied only after the connection has been
  // accepted. With opened at 1 before, opened and closed both reach 2.
  EXPECT_TRUE(
      client.server.connect("127.0.0.1", port, 5000, ctx, "0.0.0.0", tesso::net_utils::ssl_support_t::disabled));
  EXPECT_EQ(opened + 1, client.cmd.opened.load());
  // the node refuses it before registering: the client sees its connection close
  EXPECT_TRUE(tcp_test::wait_for([&] { return client.cmd.closed.load() == opened + 1; }));
  EXPECT_EQ(0u, incoming(*node));
  EXPECT_EQ(0u, count(lines("net.p2p"), "NEW CONNECTION"));
  stop(*node);
}

TEST_F(NodeLimitsOnline, LoweringTheOutgoingMaximumClosesTheSurplus) {
  auto node = online_node();
  client_t target;
  auto& pub = access::zone(*node, zone::public_);
  const auto address = ip4(127, 0, 0, 1, static_cast<std::uint16_t>(std::stoi(target.port())));
  // All five go to the same target: the limit of one per host applies to incoming connections
  // only.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(nodetool::node_server_base::public_connect(pub, address, tesso::net_utils::ssl_support_t::disabled));
  ASSERT_EQ(5u, pub.registry().get_out_connections_count());

  node->change_max_out_public_peers(2);
  // Read without waiting, so the three surplus connections must have left the registry when the
  // call returns. The configured maximum, the payload's copy and the cached peer count have to
  // agree with it.
  EXPECT_EQ(2u, pub.registry().get_out_connections_count());
  EXPECT_EQ(2u, node->get_max_out_public_peers());
  EXPECT_EQ(2u, payload.max_out_of(zone::public_));
  EXPECT_EQ(2u, node->get_public_outgoing_connections_count());
  EXPECT_EQ(2u, pub.m_out_peer_count.load());
  stop(*node);
}

}  // namespace
