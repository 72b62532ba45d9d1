// The Tor and I2P zones: the tx-proxy and anonymous-inbound values, SOCKS
// connections through a proxy on 127.0.0.1, seed nodes and the DNS
// blocklist. DNS answers come from stand-ins; nothing leaves 127.0.0.1.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/optional/optional_io.hpp>
#include <chrono>
#include <future>
#include <set>

#include "cryptonote_basic/cryptonote_config.h"
#include "helpers/wait.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/net_node_proxies.h"
#include "p2p/node_peers_util.h"
#include "p2p/socks_proxy_util.h"

namespace {

using namespace p2ptest;
using node_base = nodetool::node_server_base;
using net::socks::version;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// 56 base32 characters before the suffix, the length of a version 3 onion name. The i2p name below
// has 52, enough for a 256-bit hash.
const std::string onion = "zeldpeerzeldpeerzeldpeerzeldpeerzeldpeerzeldpeerzeldpeer.onion";
const std::string i2p = "zeldpeerzeldpeerzeldpeerzeldpeerzeldpeerzeldpeerzeld.b32.i2p";
// The built-in public seed that the tests below expect, with port 32880 on the main network, 41780
// on testnet and 51780 on stagenet.
const std::string ip_seed = "203.0.113.80";

// Shared by every test in the process, so Zones::SetUp empties the list to keep one test's
// attempts out of the next.
std::mutex g_attempts_lock;
std::vector<std::string> g_attempts;

// A connect operation that records the address and never connects.
boost::optional<p2p_connection_context> refusing_connect(node_base::network_zone&, const network_address& address,
                                                         tesso::net_utils::ssl_support_t) {
  std::lock_guard<std::mutex> guard(g_attempts_lock);
  g_attempts.push_back(address.str());
  return boost::none;
}

std::vector<std::string> take_attempts() {
  std::lock_guard<std::mutex> guard(g_attempts_lock);
  std::vector<std::string> out;
  // Swapping under the lock hands out the list and leaves an empty one, so each attempt is
  // reported once.
  out.swap(g_attempts);
  return out;
}

// A stand-in resolver: how often it was asked, and what it answers.
struct fake_dns {
  // Shared and atomic, because the lookups are copied into the node and may run on its threads,
  // even after this object is gone.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  access::dns_lookup a_records(unsigned count) const {
    auto n = calls;
    return [n, count](const std::string&, bool& available, bool& valid) {
      ++*n;
      available = valid = true;
      std::vector<std::string> out;
      for (unsigned i = 1; i <= count; ++i) out.push_back("198.51.100." + std::to_string(i));
      return out;
    };
  }
  // The same validated record under every name, or one of its own per name.
  access::dns_lookup txt(std::string record, bool agree = true) const {
    auto n = calls;
    return [n, record, agree](const std::string& url, bool& available, bool& valid) {
      ++*n;
      available = valid = true;
      // Without agreement the queried name is appended, so no two names return the same record and
      // none can win a majority.
      return std::vector<std::string>{agree ? record : record + url};
    };
  }
};

class Zones : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // Called for its side effect: it discards attempts left by an earlier test.
    take_attempts();
  }

  // A node that would go online, with the options handled and nothing bound.
  std::unique_ptr<node_t> seeding_node(std::vector<std::string> args, access::dns_lookup a = no_dns_answer,
                                       access::dns_lookup txt = no_dns_answer, bool online = true) {
    auto node = std::make_unique<node_t>(payload);
    if (online) access::keep_online(*node);
    access::set_dns(*node, std::move(a), std::move(txt));
    if (!node->handle_command_line(parse(args))) throw std::runtime_error("options refused");
    // Only zones created by the options can be patched. From here on a dial in any of them is
    // recorded and fails.
    for (const zone z : {zone::public_, zone::tor, zone::i2p})
      if (has_zone(*node, z)) access::zone(*node, z).m_connect = &refusing_connect;
    return node;
  }
  static bool has_zone(node_t& node, zone z) {
    // The accessor throws for a missing zone, and that exception is the only sign of absence used
    // here.
    try {
      access::zone(node, z);
      return true;
    } catch (const std::out_of_range&) {
      return false;
    }
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    // Takes the whole capture, so messages below error level are lost as well. Tests also call
    // this just to clear the log.
    for (const auto& r : capture->take())
      if (r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }
};

// ---------------------------------------------------------------------------
// option values

TEST_F(Zones, TxProxyValues) {
  struct row {
    std::string value;
    std::string error;  // empty: accepted as below
    zone target = zone::invalid;
    // The default, -1, is what the parser leaves when the value names no count.
    std::int64_t count = -1;
    bool noise = true;
    // An address without a scheme is taken as socks4a.
    version ver = version::socks4a;
  };
  const std::string too_many = "Too many ',' characters given to --tx-proxy";
  const std::string bad_count = "Invalid max connections given to --tx-proxy";
  // At most four comma-separated fields are allowed, and the two after the address may come in
  // either order. An empty last field counts as absent, and of two counts the later wins, so 7,12
  // gives 12. Counts run from 1 to 4294967295, which is 2^32 - 1; one more is refused, as are
  // signs and spaces.
  const row rows[] = {
      {"tor,127.0.0.1:9050,100,disable_noise", "", zone::tor, 100, false},
      {"tor,127.0.0.1:9050,", "", zone::tor, -1, true},
      {"i2p,socks5://me:pw@127.0.0.1:9050,disable_noise,4294967295", "", zone::i2p, 4294967295, false, version::socks5},
      {"tor,socks4://127.0.0.1:9050,7,12", "", zone::tor, 12, true, version::socks4},
      {"", "No network type for --tx-proxy"},
      {",127.0.0.1:9050", "No network type for --tx-proxy"},
      {"tor", "No ip:port given for --tx-proxy"},
      {"tor,,5", "No ip:port given for --tx-proxy"},
      {"tor,127.0.0.1:9050,1,disable_noise,2", too_many},
      {"tor,127.0.0.1:9050,,,", too_many},
      {"tor,127.0.0.1:9050,0", bad_count},
      {"tor,127.0.0.1:9050,-1", bad_count},
      {"tor,127.0.0.1:9050,+5", bad_count},
      {"tor,127.0.0.1:9050, 5", bad_count},
      {"tor,127.0.0.1:9050,4294967296", bad_count},
      {"tor,127.0.0.1:9050,99999999999999999999", bad_count},
      {"public,127.0.0.1:9050", "Invalid network for --tx-proxy"},
      {"TOR,127.0.0.1:9050", "Invalid network for --tx-proxy"},
      {"tor,socks4a://me:pw@127.0.0.1:9050", "Invalid --tx-proxy value: User or pass was provided unexpectedly"},
      {"tor,socks6://127.0.0.1:9050", "Invalid --tx-proxy value: Invalid/unsupported scheme was provided"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    nodetool::proxy p;
    const bool parsed = nodetool::parse_proxy(r.value, p);
    // Taken right after the parse, before the same value goes through the command line and logs
    // again.
    const auto log = errors();
    if (!r.error.empty()) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(log, std::vector<std::string>{r.error});
      // the option itself refuses the value when the command line is parsed
      EXPECT_THROW(parse({"--tx-proxy", r.value}), boost::program_options::invalid_option_value);
      // Parsing the option logged the error a second time; clearing it keeps it out of the next
      // row's comparison.
      errors();
      continue;
    }
    ASSERT_TRUE(parsed);
    // A second route to the same parser: the option as a whole must yield exactly one proxy.
    ASSERT_EQ(nodetool::get_proxies(parse({"--tx-proxy", r.value}))->size(), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(p.target_zone, r.target);
    EXPECT_EQ(p.max_connections, r.count);
    EXPECT_EQ(p.send_noise, r.noise);
    EXPECT_EQ(p.proxy_endpoint.ver, r.ver);
    EXPECT_EQ(p.proxy_endpoint.address.address().to_string(), "127.0.0.1");
    EXPECT_EQ(p.proxy_endpoint.address.port(), 9050);
  }
  const auto with_user = nodetool::get_proxies(parse({"--tx-proxy", "i2p,socks5://me:pw@127.0.0.1:9050"}));
  ASSERT_TRUE(with_user);
  // Credentials are accepted with socks5, while the table above refuses them for socks4a.
  EXPECT_EQ(with_user->front().proxy_endpoint.userinfo.user, "me");
  EXPECT_EQ(with_user->front().proxy_endpoint.userinfo.pass, "pw");

  // every value in order, and one bad value spoils them all
  const auto two = nodetool::get_proxies(parse({"--tx-proxy", "tor,127.0.0.1:1", "--tx-proxy", "i2p,127.0.0.1:2"}));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].target_zone, zone::i2p);
  // The second value lacks its address, so the whole command line is refused although the first
  // value is good.
  EXPECT_THROW(parse({"--tx-proxy", "tor,127.0.0.1:1", "--tx-proxy", "i2p"}),
               boost::program_options::invalid_option_value);
}

TEST_F(Zones, AnonymousInboundValues) {
  struct row {
    std::string value;
    std::string error;
    zone own = zone::invalid;
    std::int64_t count = -1;
    // The port stays text here, unlike the numeric port of a proxy endpoint.
    std::string port = {};
  };
  const std::string bad_own = "Invalid inbound address (";
  // The fields are own address, local ipv4:port and an optional count; anything after the count is
  // ignored, as the third row shows. A bare 32883 has no colon and so no port. Names such as
  // localhost are refused, since the local side must be a numeric IPv4 address.
  const row rows[] = {
      {onion + ",127.0.0.1:32883,100", "", zone::tor, 100, "32883"},
      {i2p + ",127.0.0.1:32884", "", zone::i2p, -1, "32884"},
      {onion + ",127.0.0.1:32883,5,ignored", "", zone::tor, 5, "32883"},
      {"", "No inbound address for --anonymous-inbound"},
      {",127.0.0.1:1", "No inbound address for --anonymous-inbound"},
      {onion, "No local ipv4:port given for --anonymous-inbound"},
      {onion + ",", "No local ipv4:port given for --anonymous-inbound"},
      {onion + ",32883", "No local port given for --anonymous-inbound"},
      {onion + ",127.0.0.1:1,0", "Invalid max connections given to --anonymous-inbound"},
      {onion + ",127.0.0.1:1,x", "Invalid max connections given to --anonymous-inbound"},
      {"198.51.100.1,127.0.0.1:1", bad_own + "198.51.100.1) for --anonymous-inbound: invalid type"},
      {"[::1]:5,127.0.0.1:1", bad_own + "[::1]:5) for --anonymous-inbound: invalid type"},
      {"bad.onion,127.0.0.1:1", bad_own + "bad.onion) for --anonymous-inbound: Invalid Tor address"},
      {"example.org,127.0.0.1:1", bad_own + "example.org) for --anonymous-inbound: Network address not supported"},
      {onion + ",localhost:1", "Invalid ipv4:port given for --anonymous-inbound"},
      {onion + ",127.0.0.1:port", "Invalid ipv4:port given for --anonymous-inbound"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    nodetool::anonymous_inbound in;
    const bool parsed = nodetool::parse_anonymous_inbound(r.value, in);
    const auto log = errors();
    if (!r.error.empty()) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(log, std::vector<std::string>{r.error});
      EXPECT_THROW(parse({"--anonymous-inbound", r.value}), boost::program_options::invalid_option_value);
      errors();
      continue;
    }
    ASSERT_TRUE(parsed);
    ASSERT_EQ(nodetool::get_anonymous_inbounds(parse({"--anonymous-inbound", r.value}))->size(), 1u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(in.own_address.get_zone(), r.own);
    // The expected host is everything before the first comma, the own address as it was typed.
    EXPECT_EQ(in.own_address.host_str(), r.value.substr(0, r.value.find(',')));
    EXPECT_EQ(in.default_remote.get_zone(), r.own);
    EXPECT_FALSE(in.default_remote.is_blockable());  // the kind's placeholder
    EXPECT_EQ(in.max_connections, r.count);
    EXPECT_EQ(in.local_ip, "127.0.0.1");
    EXPECT_EQ(in.local_port, r.port);
  }
}

TEST_F(Zones, ProxiesAndInboundsSetUpTheirZones) {
  node_t node(payload);
  // Only the options are handled, so the zones are configured but nothing listens or dials.
  ASSERT_TRUE(node.handle_command_line(
      parse({"--tx-proxy", "tor,127.0.0.1:9050,100", "--tx-proxy", "i2p,socks5://127.0.0.1:4447,disable_noise",
             "--anonymous-inbound", i2p + ",127.0.0.1:32884,7", "--add-peer", onion})));
  auto& tor = access::zone(node, zone::tor);
  EXPECT_EQ(tor.m_connect, &node_base::socks_connect);
  EXPECT_EQ(tor.m_proxy.address.port(), 9050);
  EXPECT_EQ(tor.m_proxy.ver, version::socks4a);
  EXPECT_EQ(tor.m_config.m_net_config.max_out_connections, 100u);
  EXPECT_EQ(payload.max_out_of(zone::tor), 100u);
  // Tor has a proxy but no inbound here, so it gets no address to bind.
  EXPECT_TRUE(tor.m_bind_ip.empty());

  // no count: the zone keeps 12 out, the sync handler is given the value as it stands
  auto& anon = access::zone(node, zone::i2p);
  EXPECT_EQ(anon.m_connect, &node_base::socks_connect);
  EXPECT_EQ(anon.m_proxy.ver, version::socks5);
  EXPECT_EQ(anon.m_config.m_net_config.max_out_connections, 12u);
  // The missing count is -1, which as an unsigned 32-bit number is 4294967295.
  EXPECT_EQ(payload.max_out_of(zone::i2p), 4294967295u);
  EXPECT_EQ(anon.m_bind_ip, "127.0.0.1");
  EXPECT_EQ(anon.m_port, "32884");
  EXPECT_EQ(anon.m_own_address.host_str(), i2p);
  EXPECT_EQ(anon.m_config.m_net_config.max_in_connections, 7u);
  EXPECT_EQ(access::zone(node, zone::public_).m_connect, &node_base::public_connect);
  // The onion address given to --add-peer has no port and still lands among the command line
  // peers, marked as a Tor address.
  ASSERT_EQ(access::command_line_peers(node).size(), 1u);
  EXPECT_EQ(access::command_line_peers(node)[0].adr.get_zone(), zone::tor);

  // a proxy for one network is enough for an inbound of the other
  node_t other(payload);
  ASSERT_TRUE(other.handle_command_line(
      parse({"--tx-proxy", "tor,127.0.0.1:9050", "--anonymous-inbound", i2p + ",127.0.0.1:32884"})));
  // This zone can accept peers but has no proxy of its own, so it has no way to dial out.
  EXPECT_EQ(access::zone(other, zone::i2p).m_connect, nullptr);
  // No inbound count was given, so the -1 turns into the largest 32-bit number, in effect no
  // limit.
  EXPECT_EQ(access::zone(other, zone::i2p).m_config.m_net_config.max_in_connections, 4294967295u);
}

TEST_F(Zones, ProxyForThePublicZoneStopsDnsLeaks) {
  struct row {
    bool leaks_allowed;
    bool dns;
  };
  // Both rows ask for the DNS blocklist. Lookups would bypass the proxy, so they stay enabled only
  // when leaks are explicitly allowed.
  for (const row r : {row{false, false}, row{true, true}}) {
    node_t node(payload);
    ASSERT_TRUE(node.init(parse({"--data-dir", dir.path().string(), "--enable-dns-blocklist"}),
                          "socks5://127.0.0.1:9050", r.leaks_allowed));
    auto& pub = access::zone(node, zone::public_);
    EXPECT_EQ(pub.m_connect, &node_base::socks_connect);
    EXPECT_EQ(pub.m_proxy.ver, version::socks5);
    // Checking a peer by connecting back to it is switched off when the public zone goes through a
    // proxy.
    EXPECT_FALSE(pub.m_can_pingback);
    EXPECT_EQ(access::use_dns_seeds(node), r.dns);
    EXPECT_EQ(access::use_dns_blocklist(node), r.dns);
  }
}

// ---------------------------------------------------------------------------
// SOCKS connections

class Socks : public Zones {
 protected:
  void SetUp() override {
    Zones::SetUp();
    // The connect under test blocks its caller while the socket work runs on this thread, so io
    // must already be running.
    worker = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    // Drop the guard, stop the context, then join. A std::thread that is still joinable when
    // destroyed would end the process.
    work.reset();
    io.stop();
    worker.join();
    Zones::TearDown();
  }
  boost::optional<boost::asio::ip::tcp::socket> connect(
      const std::string& proxy_url, const network_address& remote,
      milliseconds timeout = nodetool::SOCKS_CONNECT_TIMEOUT, std::function<bool()> stopping = [] { return false; }) {
    // The proxy URL must parse, otherwise value() throws and the test fails there.
    return nodetool::socks_connect_internal(stopping, io, net::socks::endpoint::get(proxy_url).value(), remote,
                                            timeout);
  }
  static network_address v6(std::uint16_t port) {
    return tesso::net_utils::ipv6_network_address{boost::asio::ip::make_address_v6("2001:db8::7"), port};
  }

  boost::asio::io_context io;
  // Keeps run() from returning while no work is queued. It is declared after io because its
  // initialiser uses io.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread worker;
};

TEST_F(Socks, RemoteKindsTheProxyCannotCarryAreRefusedUpFront) {
  const std::string unsupported = "Unsupported network address in socks_connect. Try socks5://";
  const std::string no_init = "Unexpected failure to init socks client";
  struct row {
    const char* scheme;
    network_address remote;
    std::string error;
  };
  // SOCKS 4 carries IPv4 only and 4a adds host names, so IPv6 needs socks5. Plain socks4 cannot
  // name an onion host either. The empty address has no kind that any version could send.
  const row rows[] = {
      {"socks4a", v6(32880), unsupported},        {"socks4", v6(32880), unsupported},
      {"socks5", network_address{}, unsupported}, {"socks4", net::tor_address::make(onion, 32880).value(), no_init},
      {"socks5", net::tor_address{}, no_init},  // the placeholder has no host to ask for
      {"socks4a", net::i2p_address{}, no_init},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.scheme) + " " + r.remote.str());
    // The proxy would grant every request, so a failure can come only from the client side.
    socks_proxy proxy(socks_proxy::mode::grant);
    EXPECT_FALSE(connect(proxy.url(r.scheme), r.remote));
    EXPECT_EQ(errors(), std::vector<std::string>{r.error});
    // Nothing reached the proxy: the refusal happens before a TCP connection is opened.
    EXPECT_FALSE(proxy.accepted());
  }
}

TEST_F(Socks, GrantedRequestsNameTheRemote) {
  struct row {
    const char* scheme;
    network_address remote;
    std::string request_tail;  // the connect request as the proxy read it
  };
  const auto tor = net::tor_address::make(onion, 32880).value();
  // Sixteen raw bytes of 2001:db8::7. The casts are needed because 0xb8 does not fit a signed char
  // and would be a narrowing error inside braces.
  const std::string v6_bytes{char(0x20), 0x01, 0x0d, char(0xb8), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const row rows[] = {
      {"socks5", v6(32880), std::string{5, 1, 0, 4} + v6_bytes + std::string{char(0x80), 0x70}},
      {"socks4a", tor, std::string{4, 1, char(0x80), 0x70, 0, 0, 0, 1, 0} + onion + '\0'},
      {"socks5", tor, std::string{5, 1, 0, 3, char(onion.size())} + onion + std::string{char(0x80), 0x70}},
      {"socks4", v4(198, 51, 100, 7, 32880), std::string{4, 1, char(0x80), 0x70, char(198), 51, 100, 7, 0}},
      {"socks5", net::i2p_address::make(i2p).value(),
       std::string{5, 1, 0, 3, char(i2p.size())} + i2p + std::string{0, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.scheme) + " " + r.remote.str());
    socks_proxy proxy(socks_proxy::mode::grant);
    auto socket = connect(proxy.url(r.scheme), r.remote);
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->is_open());
    EXPECT_TRUE(errors().empty());
    const std::string got = proxy.received();
    ASSERT_GE(got.size(), r.request_tail.size());
    // Only the end is compared, because a socks5 client sends its greeting before the request.
    EXPECT_EQ(got.substr(got.size() - r.request_tail.size()), r.request_tail);
  }
}

TEST_F(Socks, RefusedTimedOutAndStoppedExchangesCloseTheProxyConnection) {
  const auto remote = net::tor_address::make(onion, 32880).value();
  {
    socks_proxy proxy(socks_proxy::mode::refuse);
    EXPECT_FALSE(connect(proxy.url("socks5"), remote));
    EXPECT_EQ(errors(), std::vector<std::string>{"Failed to make socks connection to " + remote.str() + " (via " +
                                                 proxy.url() + "): Socks connection refused"});
    // The proxy sees the close on its own side a little later, so it is polled for.
    EXPECT_TRUE(eventually([&] { return proxy.client_closed(); }));
  }
  {
    // The same refusal over 4a, whose reply leads to a different error text.
    socks_proxy proxy(socks_proxy::mode::refuse);
    EXPECT_FALSE(connect(proxy.url("socks4a"), remote));
    EXPECT_EQ(errors(), std::vector<std::string>{"Failed to make socks connection to " + remote.str() + " (via " +
                                                 proxy.url() + "): Socks request rejected or failed"});
  }
  {
    // A proxy that accepts and never answers: given up after the limit, checked once per slice.
    socks_proxy proxy(socks_proxy::mode::silent);
    const auto start = steady_clock::now();
    EXPECT_FALSE(connect(proxy.url(), remote, milliseconds(1200)));
    const auto took = steady_clock::now() - start;
    // The lower bound shows that the connect did not give up early; the upper one allows three
    // wait slices of delay on top of the limit.
    EXPECT_GE(took, milliseconds(1200));
    EXPECT_LT(took, zeld_test::scaled(milliseconds(1200) + 3 * nodetool::SOCKS_CONNECT_WAIT_SLICE));
    EXPECT_EQ(errors(),
              std::vector<std::string>{"Timeout on socks connect (" + proxy.url() + " to " + remote.str() + ")"});
    EXPECT_TRUE(proxy.accepted());
    EXPECT_TRUE(eventually([&] { return proxy.client_closed(); }));
  }
  {
    // The stop flag ends the wait within one slice and says nothing.
    socks_proxy proxy(socks_proxy::mode::silent);
    // Atomic because the stopper thread sets it while the connect polls it from this one.
    std::atomic<bool> stop{false};
    const auto start = steady_clock::now();
    std::thread stopper([&] {
      // Pacing: the stop comes while the connect waits, some slices in.
      std::this_thread::sleep_for(milliseconds(300));
      stop = true;
    });
    EXPECT_FALSE(connect(proxy.url(), remote, nodetool::SOCKS_CONNECT_TIMEOUT, [&] { return stop.load(); }));
    // Joined inside the block, as the thread refers to the local flag.
    stopper.join();
    // 300 ms until the stop, one slice to notice it and 300 ms of slack. The bound, scaled for
    // slow machines, tells a stop from a plain timeout.
    EXPECT_LT(steady_clock::now() - start,
              zeld_test::scaled(milliseconds(300) + nodetool::SOCKS_CONNECT_WAIT_SLICE + milliseconds(300)));
    EXPECT_TRUE(errors().empty());
    EXPECT_TRUE(eventually([&] { return proxy.client_closed(); }));
  }
}

TEST_F(Socks, TorPeerThroughTheProxyHandshakesInItsZone) {
  const auto network = cryptonote::get_config(cryptonote::MAINNET).network_id;
  scripted_peer peer([network](int command, tesso::byte_stream& out) {
    // Any command other than the handshake gets an error code.
    if (command != nodetool::COMMAND_HANDSHAKE::ID) return -1;
    nodetool::COMMAND_HANDSHAKE::response rsp{};
    // The node runs on the main network by default, so the reply carries that network's id to be
    // accepted.
    rsp.node_data.network_id = network;
    rsp.node_data.peer_id = 4343;
    return scripted_peer::reply(rsp, out);
  });
  // Granted requests are passed on to the scripted peer's port, so the node believes it talks to
  // the onion host.
  socks_proxy proxy(socks_proxy::mode::grant, peer.address().port());
  auto node = online_node({"--tx-proxy", "tor," + proxy.url()});
  const auto remote = net::tor_address::make(onion, 32880).value();

  EXPECT_TRUE(node->try_to_connect_and_handshake_with_new_peer(remote, false, 0, node_base::white, 0));
  std::vector<network_address> remotes;
  std::vector<std::uint64_t> ids;
  access::zone(*node, zone::tor).registry().foreach_connection([&](p2p_connection_context& ctx) {
    remotes.push_back(ctx.m_remote_address);
    ids.push_back(ctx.peer_id);
    return true;
  });
  EXPECT_EQ(remotes, std::vector<network_address>{remote});
  // 4343 appears only in the scripted reply, so finding it here proves that the handshake went
  // through the proxy and back.
  EXPECT_EQ(ids, std::vector<std::uint64_t>{4343});
  EXPECT_EQ(node->get_outgoing_connections_count(access::zone(*node, zone::public_)), 0u);
  // The host name reached the proxy as text, so it was not resolved locally.
  EXPECT_NE(proxy.received().find(onion), std::string::npos);
  stop(*node);
}

TEST_F(Socks, AnonymousInboundListensForItsZone) {
  // Chosen beforehand, because the option needs a port in its value and the test must dial the
  // same one.
  const std::string port = free_port();
  auto node = online_node({"--tx-proxy", "tor,127.0.0.1:9", "--anonymous-inbound", onion + ",127.0.0.1:" + port});
  auto& tor = access::zone(*node, zone::tor);
  EXPECT_EQ(tor.m_own_address.host_str(), onion);

  // what the hidden service hands in is a peer of the Tor zone, not of 127.0.0.1
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))}, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The accept happens on a server thread, so the connection may be counted slightly after connect
  // returns.
  EXPECT_TRUE(eventually([&] { return node->get_incoming_connections_count(tor) == 1; }));
  tor.registry().foreach_connection([&](p2p_connection_context& ctx) {
    EXPECT_TRUE(ctx.m_is_income);
    EXPECT_EQ(ctx.m_remote_address.get_zone(), zone::tor);
    EXPECT_FALSE(ctx.m_remote_address.is_blockable());
    return true;
  });
  EXPECT_EQ(node->get_incoming_connections_count(access::zone(*node, zone::public_)), 0u);
  socket.close();
  stop(*node);
}

// ---------------------------------------------------------------------------
// seed nodes

TEST_F(Zones, DnsSeedsBelowTwelveBringInTheBuiltInSeed) {
  struct row {
    unsigned answers;
    std::size_t seeds;
    std::string message;  // empty: neither message
  };
  // Fewer than 12 answers add the one built-in seed: 3 + 1 makes 4, and 0 + 1 makes 1. With
  // exactly 12 the answers stand alone.
  const row rows[] = {
      {12, 12, ""},
      {3, 4, "Not enough DNS seed nodes found, using fallback defaults too"},
      {0, 1, "DNS seed node lookup either timed out or failed, falling back to defaults"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.answers);
    fake_dns dns;
    auto node = seeding_node({}, dns.a_records(r.answers));
    // Clears the messages from setting up the node, so that only the seed lookup is counted.
    lines();
    const auto seeds = node->get_seed_nodes(zone::public_);
    const auto log = lines();
    EXPECT_EQ(*dns.calls, 1);
    EXPECT_EQ(seeds.size(), r.seeds);
    // The answers are bare addresses; the last six characters show that the main network's default
    // port was added.
    for (const auto& s : seeds) EXPECT_EQ(s.substr(s.size() - 6), ":32880") << s;
    const bool fallback = r.answers < 12;
    EXPECT_EQ(seeds.count(ip_seed + ":32880"), fallback ? 1u : 0u);
    EXPECT_EQ(access::fallback_seeds_added(*node), fallback);
    // Adding the two counts also proves that both messages never appear together.
    EXPECT_EQ(count(log, "Not enough DNS seed nodes found") + count(log, "falling back to defaults"),
              r.message.empty() ? 0u : 1u);
    if (!r.message.empty()) {
      EXPECT_EQ(count(log, r.message), 1u);
    }
  }
}

TEST_F(Zones, SeedsByNetworkAndZone) {
  struct row {
    std::vector<std::string> args;
    bool online;
    std::set<std::string> public_seeds;
    std::size_t tor, i2p;
  };
  // Testnet and stagenet use their built-in seed, and regtest has none. An exclusive node or an
  // offline one gets no public seeds but still lists the 6 Tor and 3 I2P seeds of the main
  // network.
  const row rows[] = {
      {{"--testnet"}, true, {ip_seed + ":41780"}, 0, 0},
      {{"--stagenet"}, true, {ip_seed + ":51780"}, 0, 0},
      {{"--regtest"}, true, {}, 0, 0},
      {{"--add-exclusive-node", "198.51.100.9:1"}, true, {}, 6, 3},
      {{}, false, {}, 6, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args) + (r.online ? " online" : " offline"));
    fake_dns dns;
    // Twenty DNS answers stand ready, so any lookup would show up both in the seeds and in the
    // call count.
    auto node = seeding_node(r.args, dns.a_records(20), no_dns_answer, r.online);
    EXPECT_EQ(node->get_seed_nodes(zone::public_), r.public_seeds);
    EXPECT_EQ(node->get_seed_nodes(zone::tor).size(), r.tor);
    EXPECT_EQ(node->get_seed_nodes(zone::i2p).size(), r.i2p);
    EXPECT_EQ(*dns.calls, 0);
  }
  // the built-in anonymity-network seeds are addresses of their zone
  auto node = seeding_node({});
  // The node has only its public zone, yet the lists for the other networks can be read.
  for (const zone z : {zone::tor, zone::i2p})
    for (const auto& s : node->get_seed_nodes(z)) EXPECT_EQ(net::get_network_address(s, 32880).value().get_zone(), z);
  // Caught by hand rather than with EXPECT_THROW, so that the message can be compared too.
  try {
    node->get_seed_nodes(zone::invalid);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Bad zone given to get_seed_nodes");
  }
}

TEST_F(Zones, SlowDnsSeedLookupIsLeftBehindAtTheDeadline) {
  struct gate {
    std::promise<void> open;
    // Its initialiser uses the promise, so open has to be declared first.
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> finished{false};
  };
  // Shared with the lookup, which may still be running after get_dns_seed_nodes has returned.
  auto g = std::make_shared<gate>();
  auto node = seeding_node({}, [g](const std::string&, bool&, bool&) {
    // Bounded, so the lookup thread ends even if the test never opens the gate.
    g->opened.wait_for(std::chrono::seconds(10));
    g->finished = true;
    // Twenty addresses would be enough to avoid the fallback, so only their lateness can explain
    // its use.
    return std::vector<std::string>(20, "198.51.100.1");
  });
  access::set_dns_seed_deadline_ms(*node, 100);
  lines();
  const auto start = steady_clock::now();
  EXPECT_EQ(node->get_dns_seed_nodes(), (std::set<std::string>{ip_seed + ":32880"}));
  // Well below the ten seconds the lookup may block, so waiting for it to finish would show up
  // here.
  EXPECT_LT(steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(5)));
  const auto log = lines();
  EXPECT_EQ(count(log, "dns_threads[0] timed out"), 1u);
  EXPECT_EQ(count(log, "DNS seed node lookup either timed out or failed"), 1u);
  // the late answer lands nowhere
  g->open.set_value();
  // Waits for the lookup to get past the gate before the test ends.
  EXPECT_TRUE(eventually([&] { return g->finished.load(); }));
}

TEST_F(Zones, SeedTriesAndTheOneFallback) {
  fake_dns dns;
  auto node = seeding_node({}, dns.a_records(12));
  lines();
  // True although every connection failed: running out of seeds is not an error.
  EXPECT_TRUE(node->connect_to_seed(zone::public_));
  {
    auto& public_zone = access::zone(*node, zone::public_);
    // The ready flag is read under the zone's seed lock, as other threads may share it.
    tools::lock_guard lock(public_zone.m_seed_lock);
    EXPECT_TRUE(public_zone.m_seeds_ready);
  }
  auto tried = take_attempts();
  auto log = lines();
  // 12 seeds: each once from a random start, the start again, then the fallback once
  ASSERT_EQ(tried.size(), 14u);
  EXPECT_EQ(tried[0], tried[12]);
  EXPECT_EQ(std::set<std::string>(tried.begin(), tried.begin() + 12).size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(tried[i].rfind("198.51.100.", 0), 0u) << tried[i];
  EXPECT_EQ(tried[13], ip_seed + ":32880");
  EXPECT_EQ(count(log, "Failed to connect to any of seed peers, trying fallback seeds"), 1u);
  EXPECT_EQ(count(log, "Failed to connect to any of seed peers, continuing without seeds"), 1u);

  // the list is kept, the fallback is not added twice, and DNS is not asked again
  EXPECT_TRUE(node->connect_to_seed(zone::public_));
  tried = take_attempts();
  log = lines();
  // The fallback is now an ordinary entry, so 13 seeds plus the repeated start give 14 again, this
  // time without a fallback round.
  EXPECT_EQ(tried.size(), 14u);
  EXPECT_EQ(count(log, "trying fallback seeds"), 0u);
  EXPECT_EQ(count(log, "continuing without seeds"), 1u);
  EXPECT_EQ(*dns.calls, 1);

  access::zone(*node, zone::public_).m_server.mark_stop_signal_sent();
  // After the stop signal the call returns false at once and dials nothing.
  EXPECT_FALSE(node->connect_to_seed(zone::public_));
  EXPECT_TRUE(take_attempts().empty());

  // the fake network has no built-in seed to fall back on
  auto fake = seeding_node({"--regtest", "--seed-node", "198.51.100.20:1"});
  EXPECT_TRUE(fake->connect_to_seed(zone::public_));
  // One seed gives two attempts: the seed itself and the return to the start.
  EXPECT_EQ(take_attempts(), (std::vector<std::string>{"198.51.100.20:1", "198.51.100.20:1"}));
  log = lines();
  EXPECT_EQ(count(log, "trying fallback seeds"), 1u);
  EXPECT_EQ(count(log, "No fallback seeds, continuing without seeds"), 1u);
  // The two endings are exclusive: a network without a built-in seed logs its own message instead
  // of the general one.
  EXPECT_EQ(count(log, "Failed to connect to any of seed peers, continuing without seeds"), 0u);
}

TEST_F(Zones, AnonymityZonesTryTheirSeedsWithoutFallback) {
  auto node = seeding_node({"--tx-proxy", "tor,127.0.0.1:9"});
  lines();
  EXPECT_TRUE(node->connect_to_seed(zone::tor));
  const auto tried = take_attempts();
  const auto log = lines();
  // The 6 built-in Tor seeds plus the repeated start. No fallback follows, since that step belongs
  // to the public zone.
  ASSERT_EQ(tried.size(), 7u);
  EXPECT_EQ(tried.front(), tried.back());
  for (const auto& t : tried) EXPECT_NE(t.find(".onion:32880"), std::string::npos) << t;
  EXPECT_EQ(count(log, "trying fallback seeds"), 0u);
  EXPECT_EQ(count(log, "Failed to connect to any of seed peers, continuing without seeds"), 1u);
  EXPECT_FALSE(access::fallback_seeds_added(*node));
}

TEST_F(Zones, OfflineOrExclusiveNodesNeverContactSeeds) {
  // An offline node runs without the exclusive option, while the online one gets it, so each
  // reason is tested by itself.
  for (const bool online : {false, true}) {
    SCOPED_TRACE(online);
    fake_dns dns;
    std::vector<std::string> args{"--seed-node", "198.51.100.20:1"};
    if (online) args.insert(args.end(), {"--add-exclusive-node", "198.51.100.9:1"});
    auto node = seeding_node(args, dns.a_records(20), no_dns_answer, online);
    // Reports success and marks the seeds ready even though the given --seed-node is never tried.
    EXPECT_TRUE(node->connect_to_seed(zone::public_));
    {
      auto& public_zone = access::zone(*node, zone::public_);
      tools::lock_guard lock(public_zone.m_seed_lock);
      EXPECT_TRUE(public_zone.m_seeds_ready);
    }
    EXPECT_TRUE(take_attempts().empty());
    EXPECT_EQ(*dns.calls, 0);
  }
}

// ---------------------------------------------------------------------------
// DNS blocklist

TEST_F(Zones, BlocklistRecordBansHostsAndSubnetsForEightDays) {
  constexpr std::time_t now = 1000000;
  fake_dns dns;
  // The empty field between the two semicolons is passed over without counting as an address.
  auto node = seeding_node({"--enable-dns-blocklist"}, no_dns_answer, dns.txt("203.0.113.9;;198.51.100.0/24"));
  // A fixed clock makes the expiry exact instead of depending on when the test runs.
  access::set_clock_s(*node, [] { return now; });
  lines();
  EXPECT_TRUE(node->update_dns_blocklist());
  // One lookup for each of seven names; every one returns the same record here.
  EXPECT_EQ(*dns.calls, 7);
  // 691200 seconds are 8 * 86400, eight days.
  EXPECT_EQ(node->get_blocked_hosts(), (std::map<std::string, std::time_t>{{"203.0.113.9", now + 691200}}));
  const auto subnets = node->get_blocked_subnets();
  ASSERT_EQ(subnets.size(), 1u);
  EXPECT_EQ(subnets.begin()->first.host_str(), "198.51.100.0/24");
  EXPECT_EQ(subnets.begin()->second, now + 691200);
  EXPECT_EQ(count(lines(), "2 addresses added to the blocklist"), 1u);
}

TEST_F(Zones, BlocklistNeverShortensBansNorTouchesLoopback) {
  constexpr std::time_t now = 1000000;
  const std::time_t forever = std::numeric_limits<std::time_t>::max();
  const std::string bans = dir.file("bans.txt");
  // Bans read from a file do not expire, so they are stored with the largest time value.
  zeld_test::write_raw(bans, "198.51.100.0/24\n192.0.2.50\n");
  fake_dns dns;
  auto node = seeding_node({"--enable-dns-blocklist", "--ban-list", bans}, no_dns_answer,
                           dns.txt("198.51.100.0/24;192.0.2.50;203.0.113.64/26;bogus;127.0.0.1;127.0.0.0/8;"
                                   "127.5.0.0/16;0.0.0.0/0;::1"));
  access::set_clock_s(*node, [] { return now; });
  lines();
  EXPECT_TRUE(node->update_dns_blocklist());
  const auto log = lines();
  // The record would have ended this ban after eight days; the longer one is kept.
  EXPECT_EQ(node->get_blocked_hosts(), (std::map<std::string, std::time_t>{{"192.0.2.50", forever}}));
  std::map<std::string, std::time_t> subnets;
  // Copied into a map keyed by text so that the subnets can be compared in one step.
  for (const auto& s : node->get_blocked_subnets()) subnets[s.first.host_str()] = s.second;
  EXPECT_EQ(subnets,
            (std::map<std::string, std::time_t>{{"198.51.100.0/24", forever}, {"203.0.113.64/26", now + 691200}}));
  EXPECT_EQ(count(log, "Invalid IP address or subnet from DNS blocklist: bogus - net::error_category:12"), 1u);
  EXPECT_EQ(count(log, "from DNS blocklist skipped"), 5u);
  // The two entries that were already banned for good are counted as added too, along with the new
  // /26.
  EXPECT_EQ(count(log, "3 addresses added to the blocklist"), 1u);
  EXPECT_TRUE(node->is_remote_host_allowed(v4(127, 0, 0, 1, 32880)));
}

TEST_F(Zones, BlocklistRunsOnlyWhenEnabledOnTheMainNetwork) {
  struct row {
    std::vector<std::string> args;
    bool agree;
    int lookups;
  };
  // The blocklist needs both the option and the main network; otherwise no name is asked. When the
  // records disagree, all seven lookups take place but nothing is banned.
  const row rows[] = {
      {{}, true, 0},
      {{"--testnet", "--enable-dns-blocklist"}, true, 0},
      {{"--enable-dns-blocklist"}, false, 7},  // no majority: nothing banned
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    fake_dns dns;
    auto node = seeding_node(r.args, no_dns_answer, dns.txt("203.0.113.9", r.agree));
    // True in every row: a list that is disabled or has no majority is not a failure.
    EXPECT_TRUE(node->update_dns_blocklist());
    EXPECT_EQ(*dns.calls, r.lookups);
    EXPECT_TRUE(node->get_blocked_hosts().empty());
    EXPECT_EQ(count(lines(), "addresses added to the blocklist"), 0u);
  }
}

}  // namespace
