// Addresses, endpoints, subnets and proxy settings from text.

#include <gtest/gtest.h>

#include <string>

#include "net/error.h"
#include "net/net_test_util.h"
#include "net/parse.h"
#include "net/tor_address.h"

using net_test::b32_i2p;
using net_test::v3_onion;
using tesso::net_utils::address_type;

TEST(NetParse, HostAndPort) {
  struct split_case {
    const char* text;
    const char* host;
    const char* port;  // "-" when untouched
  };
  for (const split_case& c :
       {split_case{"1.2.3.4:80", "1.2.3.4", "80"}, split_case{"1.2.3.4", "1.2.3.4", "-"},
        split_case{"1.2.3.4:", "1.2.3.4", ""}, split_case{"::1", "::1", "-"}, split_case{"[::1]:8080", "::1", "8080"},
        split_case{"[::1]", "::1", "-"}, split_case{"[::1]:", "::1", ""}, split_case{":80", "", "80"}}) {
    std::string host = "x", port = "-";
    net::get_network_address_host_and_port(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

TEST(NetParse, NetworkAddresses) {
  struct good_case {
    std::string text;
    address_type type;
    std::string str;
    std::uint16_t port;
  };
  for (const good_case& c :
       {good_case{"1.2.3.4:80", address_type::ipv4, "1.2.3.4:80", 80},
        good_case{"1.2.3.4", address_type::ipv4, "1.2.3.4:10", 10},
        good_case{"1.2.3.4:", address_type::ipv4, "1.2.3.4:10", 10},
        good_case{"[::1]:8080", address_type::ipv6, "[::1]:8080", 8080},
        good_case{"::1", address_type::ipv6, "[::1]:10", 10}, good_case{"[::1]", address_type::ipv6, "[::1]:10", 10},
        good_case{v3_onion(), address_type::tor, v3_onion() + ":10", 10},
        good_case{v3_onion() + ":99", address_type::tor, v3_onion() + ":99", 99},
        good_case{b32_i2p() + ":99", address_type::i2p, b32_i2p(), 1}}) {
    auto parsed = net::get_network_address(c.text, 10);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->get_type_id(), c.type) << c.text;
    EXPECT_EQ(parsed->str(), c.str);
    EXPECT_EQ(parsed->port(), c.port) << c.text;
  }

  struct bad_case {
    std::string text;
    net::error error;
  };
  for (const bad_case& c :
       {bad_case{"1.2.3.4:65536", net::error::invalid_port_value},
        bad_case{"1.2.3.4:-1", net::error::invalid_port_value}, bad_case{"1.2.3.4:+5", net::error::invalid_port_value},
        bad_case{"1.2.3.4:8a", net::error::invalid_port_value},
        bad_case{"example:99999", net::error::invalid_port_value},
        bad_case{"example:80", net::error::address_not_supported},
        bad_case{"example", net::error::address_not_supported},
        bad_case{"1.2.3.256", net::error::address_not_supported}, bad_case{":80", net::error::invalid_host_value},
        bad_case{"", net::error::invalid_host_value},
        bad_case{std::string(55, 'a') + ".onion", net::error::invalid_tor_address},
        bad_case{v3_onion() + ":x", net::error::invalid_port_value},
        bad_case{"name.i2p", net::error::expected_top_level_domain}}) {
    auto parsed = net::get_network_address(c.text, 10);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(NetParse, TcpEndpoints) {
  auto v4 = net::get_tcp_endpoint("1.2.3.4:80");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->address().to_string(), "1.2.3.4");
  EXPECT_EQ(v4->port(), 80);
  auto v6 = net::get_tcp_endpoint("[fe80::1%2]:443");
  ASSERT_TRUE(v6) << v6.error().message();
  EXPECT_TRUE(v6->address().is_v6());
  EXPECT_EQ(v6->address().to_v6().scope_id(), 2u);
  EXPECT_EQ(v6->port(), 443);

  struct bad_case {
    std::string text;
    net::error error;
  };
  for (const bad_case& c :
       {bad_case{"1.2.3.4", net::error::invalid_port_value}, bad_case{"1.2.3.4:0", net::error::invalid_port_value},
        bad_case{"[::1]", net::error::invalid_port_value},
        bad_case{v3_onion() + ":80", net::error::address_not_supported},
        bad_case{"localhost:80", net::error::address_not_supported},
        bad_case{"1.2.3.4:65536", net::error::invalid_port_value}}) {
    auto parsed = net::get_tcp_endpoint(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(NetParse, Subnets) {
  auto eight = net::get_ipv4_subnet_address("10.0.0.1/8");
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->mask(), 8);
  EXPECT_EQ(eight->ip(), 0x0100000au);  // host bits kept as written
  EXPECT_EQ(net::get_ipv4_subnet_address("10.0.0.0/0")->mask(), 0);
  EXPECT_EQ(net::get_ipv4_subnet_address("10.0.0.1/32")->mask(), 32);
  auto implicit = net::get_ipv4_subnet_address("10.0.0.1", true);
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->mask(), 32);

  struct bad_case {
    const char* text;
    bool implicit;
    net::error error;
  };
  for (const bad_case& c : {bad_case{"10.0.0.1/33", false, net::error::netmask_out_of_range},
                            bad_case{"10.0.0.1/", false, net::error::netmask_out_of_range},
                            bad_case{"10.0.0.1/x", true, net::error::netmask_out_of_range},
                            bad_case{"10.0.0.1/-1", false, net::error::netmask_out_of_range},
                            bad_case{"10.0.0.1/4294967304", false, net::error::netmask_out_of_range},
                            bad_case{"10.0.0.1", false, net::error::netmask_out_of_range},
                            bad_case{"300.1.1.1/8", false, net::error::invalid_host_value},
                            bad_case{"/8", false, net::error::invalid_host_value},
                            bad_case{"300.1.1.1", true, net::error::invalid_host_value}}) {
    auto parsed = net::get_ipv4_subnet_address(c.text, c.implicit);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(NetParse, UriPieces) {
  const net::scheme_and_authority a{"socks5://user@host:1/path"};
  EXPECT_EQ(a.scheme, "socks5");
  EXPECT_EQ(a.authority, "user@host:1");
  const net::scheme_and_authority b{"host:1/path"};
  EXPECT_EQ(b.scheme, "");
  EXPECT_EQ(b.authority, "host:1");

  const net::userinfo_and_hostport c{"a@b@host:1"};
  EXPECT_EQ(c.userinfo, "a");
  EXPECT_EQ(c.hostport, "b@host:1");

  auto decoded = net::user_and_pass::get("us%65r:p%25%34%30ss");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->user, "user");
  EXPECT_EQ(decoded->pass, "p%40ss");  // a decoded '%' is not decoded again
  for (const char* bad : {"user:%4", "user:%", "%zz", "u%4g", "ok:%ag"})
    EXPECT_FALSE(net::user_and_pass::get(bad)) << bad;

  auto parts = net::uri_components::get("socks5://me:s%3Acret@1.2.3.4:5/x?y");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "socks5");
  EXPECT_EQ(parts->user, "me");
  EXPECT_EQ(parts->pass, "s:cret");
  EXPECT_EQ(parts->hostport, "1.2.3.4:5");
}

TEST(NetParse, ProxySettings) {
  using net::socks::version;
  struct good_case {
    const char* text;
    version ver;
    const char* user;
    const char* pass;
  };
  for (const good_case& c : {good_case{"127.0.0.1:9050", version::socks4a, "", ""},
                             good_case{"socks://127.0.0.1:9050", version::socks4a, "", ""},
                             good_case{"socks4a://127.0.0.1:9050", version::socks4a, "", ""},
                             good_case{"socks4a://@127.0.0.1:9050", version::socks4a, "", ""},
                             good_case{"socks4://127.0.0.1:9050", version::socks4, "", ""},
                             good_case{"socks5://127.0.0.1:9050", version::socks5, "", ""},
                             good_case{"socks5://alice:p%40ss@127.0.0.1:9050", version::socks5, "alice", "p@ss"},
                             good_case{"socks5://alice@127.0.0.1:9050", version::socks5, "alice", ""},
                             good_case{"socks5://127.0.0.1:9050/path", version::socks5, "", ""}}) {
    auto proxy = net::socks::endpoint::get(c.text);
    ASSERT_TRUE(proxy) << c.text << ": " << proxy.error().message();
    EXPECT_EQ(proxy->ver, c.ver) << c.text;
    EXPECT_EQ(proxy->address.address().to_string(), "127.0.0.1");
    EXPECT_EQ(proxy->address.port(), 9050);
    EXPECT_EQ(proxy->userinfo.user, c.user) << c.text;
    EXPECT_EQ(proxy->userinfo.pass, c.pass) << c.text;
  }
  auto v6 = net::socks::endpoint::get("socks5://[::1]:1080");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->address.address().is_v6());

  struct bad_case {
    const char* text;
    net::error error;
  };
  for (const bad_case& c : {bad_case{"socks5://alice:pa%4@127.0.0.1:1080", net::error::invalid_encoding},
                            bad_case{"socks5://alice:pa%@127.0.0.1:1080", net::error::invalid_encoding},
                            bad_case{"socks5://alice:pa%4x@127.0.0.1:1080", net::error::invalid_encoding},
                            bad_case{"SOCKS5://127.0.0.1:1080", net::error::invalid_scheme},
                            bad_case{"socks6://127.0.0.1:1080", net::error::invalid_scheme},
                            bad_case{"socks4://alice@127.0.0.1:1080", net::error::unexpected_user_or_pass},
                            bad_case{"socks4a://:pw@127.0.0.1:1080", net::error::unexpected_user_or_pass},
                            bad_case{"socks://alice:pw@127.0.0.1:1080", net::error::unexpected_user_or_pass},
                            bad_case{"socks5://localhost:1080", net::error::address_not_supported},
                            bad_case{"socks5://127.0.0.1", net::error::invalid_port_value},
                            bad_case{"socks5://127.0.0.1:0", net::error::invalid_port_value},
                            bad_case{"socks5://a/b:c@127.0.0.1:1080", net::error::address_not_supported}}) {
    auto proxy = net::socks::endpoint::get(c.text);
    ASSERT_FALSE(proxy) << c.text;
    EXPECT_EQ(proxy.error(), c.error) << c.text;
  }
}
