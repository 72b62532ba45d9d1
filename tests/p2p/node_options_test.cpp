#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/filesystem.hpp>
#include <fstream>
#include <limits>

#include "tesso/net/connection_basic.h"
#include "net/tor_address.h"
#include "p2p/node_test_util.h"

namespace {

using namespace p2ptest;
using tesso::net_utils::connection_basic;

class NodeOptions : public NodeTest {};

TEST_F(NodeOptions, NoOptionGivesTheDocumentedSettings) {
  node_t node(payload);
  ASSERT_TRUE(node.handle_command_line(parse({})));
  auto& pub = access::zone(node, zone::public_);
  EXPECT_EQ("0.0.0.0", pub.m_bind_ip);
  EXPECT_EQ("32880", pub.m_port);
  EXPECT_EQ("::", pub.m_bind_ipv6);
  EXPECT_EQ("32880", pub.m_port_ipv6);
  EXPECT_EQ(12u, pub.m_config.m_net_config.max_out_connections);
  EXPECT_EQ(4294967295u, pub.m_config.m_net_config.max_in_connections);
  EXPECT_EQ(12u, payload.max_out_of(zone::public_));
  EXPECT_TRUE(pub.m_can_pingback);
  EXPECT_NE(nullptr, pub.m_connect);
  EXPECT_EQ(8192u, connection_basic::get_rate_up_limit());
  EXPECT_EQ(32768u, connection_basic::get_rate_down_limit());
  EXPECT_EQ(1u, access::max_conns_per_ip(node));
  EXPECT_TRUE(node.is_offline());
  EXPECT_FALSE(payload.no_sync);

  const auto log = lines();
  EXPECT_EQ(2u, count(log, "Set limit-up to 8192 kB/s"));
  EXPECT_EQ(2u, count(log, "Set limit-down to 32768 kB/s"));
  EXPECT_EQ(0u, count(log, "UPnP"));
}

TEST_F(NodeOptions, PortsFollowTheNetworkUnlessGiven) {
  struct row {
    std::vector<std::string> args;
    const char* port;
    const char* port_ipv6;
    cryptonote::network_type nettype;
  };
  const row rows[] = {
      {{"--testnet"}, "41780", "41780", cryptonote::TESTNET},
      {{"--stagenet"}, "51780", "51780", cryptonote::STAGENET},
      {{"--regtest"}, "32880", "32880", cryptonote::FAKECHAIN},
      {{"--testnet", "--p2p-bind-port", "1234"}, "1234", "41780", cryptonote::TESTNET},
      {{"--stagenet", "--p2p-bind-port-ipv6", "32880"}, "51780", "32880", cryptonote::STAGENET},
  };
  for (const auto& r : rows) {
    node_t node(payload);
    ASSERT_TRUE(node.handle_command_line(parse(r.args))) << r.args[0];
    EXPECT_EQ(r.port, access::zone(node, zone::public_).m_port) << r.args.size();
    EXPECT_EQ(r.port_ipv6, access::zone(node, zone::public_).m_port_ipv6) << r.args.size();
    EXPECT_EQ(r.nettype, node.get_nettype());
  }
}

TEST_F(NodeOptions, RateLimitsResolveAgainstLimitRate) {
  struct row {
    std::vector<std::string> args;
    std::uint64_t up, down;
  };
  const row rows[] = {
      {{"--limit-rate", "100"}, 100, 100},
      {{"--limit-rate-up", "50", "--limit-rate", "100"}, 50, 100},
      {{"--limit-rate-up", "8192", "--limit-rate", "100"}, 100, 100},
      {{"--limit-rate-down", "7"}, 8192, 7},
  };
  for (const auto& r : rows) {
    node_t node(payload);
    ASSERT_TRUE(node.handle_command_line(parse(r.args)));
    EXPECT_EQ(r.up, connection_basic::get_rate_up_limit()) << r.args[1];
    EXPECT_EQ(r.down, connection_basic::get_rate_down_limit()) << r.args[1];
  }
}

TEST_F(NodeOptions, SwitchesAndCountsReachZoneAndHandler) {
  node_t node(payload);
  ASSERT_TRUE(node.handle_command_line(parse({"--out-peers", "0", "--in-peers", "7", "--no-sync", "--hide-my-port",
                                              "--igd", "disabled", "--max-connections-per-ip", "3"})));
  auto& pub = access::zone(node, zone::public_);
  EXPECT_EQ(0u, pub.m_config.m_net_config.max_out_connections);
  EXPECT_EQ(0u, payload.max_out_of(zone::public_));
  EXPECT_EQ(7u, pub.m_config.m_net_config.max_in_connections);
  EXPECT_TRUE(payload.no_sync);
  EXPECT_TRUE(access::hide_my_port(node));
  EXPECT_EQ(3u, access::max_conns_per_ip(node));
  EXPECT_EQ(1u, count(lines(), "UPnP port mapping support was removed. The --igd option is currently non-functional."));

  node.change_max_in_public_peers(3);
  EXPECT_EQ(3u, node.get_max_in_public_peers());
  EXPECT_EQ(0xdeadbeef, payload.max_out_of(zone::invalid));
}

TEST_F(NodeOptions, PeerOptionsParseOrResolve) {
  node_t node(payload);
  ASSERT_TRUE(node.handle_command_line(parse({"--add-peer", "198.51.100.7", "--add-peer", "localhost:4000"})));
  const auto& peers = access::command_line_peers(node);
  ASSERT_GE(peers.size(), 2u);
  EXPECT_EQ("198.51.100.7:32880", peers[0].adr.str());
  for (std::size_t i = 1; i < peers.size(); ++i) {
    EXPECT_TRUE(peers[i].adr.is_loopback());
    EXPECT_EQ(4000, peers[i].adr.port());
    EXPECT_NE(peers[i - 1].id, peers[i].id);
  }
  EXPECT_EQ(1u, access::zone_count(node));
  EXPECT_GE(count(lines(), "Resolving node address: host=localhost, port=4000"), 1u);
}

TEST_F(NodeOptions, BadInputFailsWithItsMessageAndKeepsTheDefaultPerIpLimit) {
  const std::string onion = "xmrto2bturnore26.onion";
  struct row {
    std::vector<std::string> args;
    std::string message;
  };
  const row rows[] = {
      {{"--add-peer", onion}, "Set outgoing peer for tor but did not set --tx-proxy"},
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--tx-proxy", "tor,127.0.0.1:9051"}, "Listed --tx-proxy twice with tor"},
      {{"--anonymous-inbound", onion + ",127.0.0.1:32883"},
       "Listed --anonymous-inbound without listing any --tx-proxy. The latter is necessary for sending local txes "
       "over anonymity networks"},
      {{"--tx-proxy", "tor,127.0.0.1:9050", "--anonymous-inbound", onion + ",127.0.0.1:32883", "--anonymous-inbound",
        onion + ",127.0.0.1:32884"},
       "Listed --anonymous-inbound twice with tor network"},
  };
  for (const auto& r : rows) {
    node_t node(payload);
    auto args = r.args;
    args.insert(args.end(), {"--max-connections-per-ip", "9"});
    EXPECT_FALSE(node.handle_command_line(parse(args))) << r.message;
    EXPECT_EQ(1u, count(lines(), r.message)) << r.message;
    EXPECT_EQ(1u, access::max_conns_per_ip(node));
  }
}

// A value that cannot be read on its own stops the options where they are
// parsed, with the reason when the check gives one.
TEST_F(NodeOptions, UnreadableValuesAreRefusedWhileParsing) {
  const std::vector<std::vector<std::string>> rows = {
      {"--add-peer", "1.2.3.4:port", ""},
      {"--tx-proxy", "tor", ": No ip:port given for --tx-proxy"},
      {"--anonymous-inbound", "x", ": No local ipv4:port given for --anonymous-inbound"}};
  for (const auto& row : rows) {
    try {
      parse({row[0], row[1]});
      ADD_FAILURE() << row[0] << " parsed";
    } catch (const po::error& e) {
      EXPECT_EQ(std::string(e.what()),
                "the argument ('" + row[1] + "') for option '" + row[0] + "' is invalid" + row[2]);
    }
  }
}

TEST_F(NodeOptions, BanListFile) {
  const std::string path = dir.file("bans.txt");
  zeld_test::write_raw(path, "# comment\n  198.51.100.0/24 \n203.0.113.9 # one host\n1.2.3.4/33\n");
  node_t node(payload);
  ASSERT_TRUE(node.handle_command_line(parse({"--ban-list", path})));
  const auto subnets = node.get_blocked_subnets();
  ASSERT_EQ(1u, subnets.size());
  EXPECT_EQ("198.51.100.0/24", subnets.begin()->first.host_str());
  EXPECT_EQ(std::numeric_limits<std::time_t>::max(), subnets.begin()->second);
  const auto hosts = node.get_blocked_hosts();
  ASSERT_EQ(1u, hosts.size());
  EXPECT_EQ("203.0.113.9", hosts.begin()->first);
  EXPECT_EQ(1u, count(lines(), "Invalid IP address or IPv4 subnet: 1.2.3.4/33"));

  node_t missing(payload);
  const std::string nowhere = dir.file("none.txt");
  try {
    missing.handle_command_line(parse({"--ban-list", nowhere}));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(0u, std::string(e.what()).find("Can't find ban list file " + nowhere + " - ")) << e.what();
  }

  // Refused at once, whatever stands there: a FIFO nobody writes to held the start.
  const std::string fifo = dir.file("bans.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // One byte past the bound, unread: sparse, so the test writes nothing.
  const std::string big = dir.file("bans.big");
  zeld_test::write_raw(big, "");
  ASSERT_EQ(::truncate(big.c_str(), off_t{nodetool::ban_list_max_size} + 1), 0);
  const struct {
    std::string path;
    std::string why;
  } unreadable[] = {{dir.path().string(), "is a folder, not a file"},
                    {fifo, "is a FIFO, not a file"},
                    {"/dev/zero", "is a character device, not a file"},
                    {big, "is larger than 16777216 bytes"}};
  for (const auto& row : unreadable) {
    node_t other(payload);
    try {
      other.handle_command_line(parse({"--ban-list", row.path}));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ("Failed to read ban list file " + row.path + " - it " + row.why, e.what());
    }
  }
}

TEST_F(NodeOptions, BanListReadByTheStartIsNotOpenedAgain) {
  const std::string path = dir.file("bans.txt");
  zeld_test::write_raw(path, "198.51.100.0/24\n203.0.113.9\nbogus\n");
  nodetool::ban_list list = nodetool::read_ban_list(path);
  EXPECT_EQ(list.invalid_lines, std::vector<std::string>{"bogus"});
  // Said by the node that takes the list, in its log: the start reads it before the log is open.
  EXPECT_EQ(0u, count(lines(), "Invalid IP address or IPv4 subnet: bogus"));
  // Gone since it was read: the node bans what was read, and opens nothing.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  node_t node(payload);
  node.use_ban_list(std::move(list));
  ASSERT_TRUE(node.handle_command_line(parse({"--ban-list", path})));
  ASSERT_EQ(1u, node.get_blocked_subnets().size());
  EXPECT_EQ("198.51.100.0/24", node.get_blocked_subnets().begin()->first.host_str());
  ASSERT_EQ(1u, node.get_blocked_hosts().size());
  EXPECT_EQ("203.0.113.9", node.get_blocked_hosts().begin()->first);
  EXPECT_EQ(1u, count(lines(), "Invalid IP address or IPv4 subnet: bogus"));
}

TEST_F(NodeOptions, DataFolderTakesThePortUnlessItIsTheNetworksOwn) {
  const std::string base = dir.path().string();
  struct row {
    std::vector<std::string> args;
    std::string folder;
  };
  const row rows[] = {
      {{}, base},
      {{"--p2p-bind-port", "32881"}, base + "/32881"},
      {{"--testnet"}, base + "/testnet"},
      {{"--testnet", "--p2p-bind-port", "32880"}, base + "/testnet/32880"},
      {{"--stagenet"}, base + "/stagenet"},
      {{"--regtest", "--p2p-bind-port", "1234"}, base + "/fake"},
  };
  for (const auto& r : rows) {
    node_t node(payload);
    auto args = r.args;
    args.insert(args.end(), {"--data-dir", base});
    ASSERT_TRUE(node.init(parse(args))) << r.folder;
    EXPECT_EQ(r.folder, node.get_data_folder());
  }
}

TEST_F(NodeOptions, OfflineInitBindsNothing) {
  const std::string port = free_port();
  node_t node(payload);
  ASSERT_TRUE(
      node.init(parse({"--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", port, "--data-dir", dir.path().string()})));
  EXPECT_TRUE(node.is_offline());
  EXPECT_EQ(0u, node.get_this_peer_port());
  EXPECT_EQ("P2P", access::zone(node, zone::public_).m_server.get_threads_prefix());
  EXPECT_EQ(0u, count(lines(), "Binding (IPv4)"));

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))}, ec);
  EXPECT_EQ(boost::asio::error::connection_refused, ec);

  // the public zone draws its own id; other zones keep 1
  EXPECT_EQ(1u, access::zone(node, zone::public_).m_config.m_support_flags);
  EXPECT_EQ(1u, node.add_zone(zone::tor).m_config.m_peer_id);
}

TEST_F(NodeOptions, BadProxyTextFailsInit) {
  node_t node(payload);
  EXPECT_FALSE(node.init(parse({"--data-dir", dir.path().string()}), "socks6://127.0.0.1:9050"));
  EXPECT_EQ(1u, count(lines(), "Failed to parse proxy: socks6://127.0.0.1:9050 - "));
}

}  // namespace
