// Tor and I2P address values: building from text, comparing, printing and
// holding them in a network address.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>

#include "net/error.h"
#include "net/i2p_address.h"
#include "net/net_test_util.h"
#include "net/tor_address.h"

using net::i2p_address;
using net::tor_address;
using net_test::b32_i2p;
using net_test::v2_onion;
using net_test::v3_onion;

namespace {
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
  return s;
}
}  // namespace

TEST(TorAddress, MakeFromText) {
  struct good_case {
    std::string text;
    std::string host;
    std::uint16_t port;
  };
  const std::string v3 = v3_onion('q');
  for (const good_case& c :
       {good_case{v3, v3, 1000}, good_case{v2_onion(), v2_onion(), 1000}, good_case{upper(v3), v3, 1000},
        good_case{v3 + ":", v3, 1000}, good_case{v3 + ":65535", v3, 65535}, good_case{v3 + ":0", v3, 0},
        good_case{std::string(56, '7') + ".ONION:80", std::string(56, '7') + ".onion", 80}}) {
    auto made = tor_address::make(c.text, 1000);
    ASSERT_TRUE(made) << c.text << ": " << made.error().message();
    EXPECT_EQ(made->host_str(), c.host);
    EXPECT_EQ(made->port(), c.port) << c.text;
    EXPECT_FALSE(made->is_unknown());
    EXPECT_TRUE(made->is_blockable());
  }

  struct bad_case {
    std::string text;
    net::error error;
  };
  for (const bad_case& c :
       {bad_case{std::string(55, 'a') + ".onion", net::error::invalid_tor_address},
        bad_case{std::string(57, 'a') + ".onion", net::error::invalid_tor_address},
        bad_case{std::string(55, 'a') + "1.onion", net::error::invalid_tor_address},
        bad_case{".onion", net::error::invalid_tor_address}, bad_case{"", net::error::expected_top_level_domain},
        bad_case{"onion", net::error::expected_top_level_domain},
        bad_case{v3 + ".", net::error::expected_top_level_domain},
        bad_case{v3 + ".com", net::error::expected_top_level_domain},
        bad_case{tor_address::unknown_str(), net::error::expected_top_level_domain},
        bad_case{v3 + ":65536", net::error::invalid_port_value}, bad_case{v3 + ":+5", net::error::invalid_port_value},
        bad_case{v3 + ": 5", net::error::invalid_port_value}, bad_case{v3 + ":8a", net::error::invalid_port_value},
        bad_case{v3 + ":-1", net::error::invalid_port_value}}) {
    auto made = tor_address::make(c.text, 1000);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error(), c.error) << c.text;
  }
}

TEST(TorAddress, UnknownComparisonsAndText) {
  const tor_address unknown;
  EXPECT_TRUE(unknown.is_unknown());
  EXPECT_FALSE(unknown.is_blockable());
  EXPECT_FALSE(unknown.is_loopback());
  EXPECT_FALSE(unknown.is_local());
  EXPECT_EQ(unknown.host_str(), "<unknown tor host>");
  EXPECT_EQ(unknown.port(), 0);
  EXPECT_STREQ(tor_address::unknown_str(), "<unknown tor host>");

  const tor_address a0 = tor_address::make(v3_onion(), 0).value();
  const tor_address a80 = tor_address::make(v3_onion(), 80).value();
  const tor_address b0 = tor_address::make(v3_onion('b'), 0).value();
  EXPECT_EQ(a0.str(), v3_onion());
  EXPECT_EQ(a80.str(), v3_onion() + ":80");
  EXPECT_EQ(a80.host_str(), v3_onion());

  EXPECT_FALSE(a0.equal(a80));
  EXPECT_TRUE(a0.is_same_host(a80));
  EXPECT_TRUE(a0.less(a80));
  EXPECT_FALSE(a80.less(a0));
  // The host sorts first, whatever the ports.
  EXPECT_TRUE(a80.less(b0));
  EXPECT_FALSE(b0.less(a80));
  EXPECT_FALSE(a0.is_same_host(b0));
  EXPECT_TRUE(a80.equal(tor_address::make(upper(v3_onion()) + ":80").value()));
  // '<' sorts before every name character.
  EXPECT_TRUE(unknown.less(a0));
}

TEST(I2pAddress, MakeComparisonsAndText) {
  const std::string name = b32_i2p();
  for (const std::string& text : {name, name + ":", name + ":123", name + ":not a port", upper(name) + ":9"}) {
    auto made = i2p_address::make(text);
    ASSERT_TRUE(made) << text;
    EXPECT_EQ(made->host_str(), name);
    EXPECT_EQ(made->str(), name);
    EXPECT_EQ(made->port(), 1);
    EXPECT_TRUE(made->is_blockable());
  }

  struct bad_case {
    std::string text;
    net::error error;
  };
  for (const bad_case& c :
       {bad_case{std::string(52, 'c') + ".i2p", net::error::expected_top_level_domain},
        bad_case{"", net::error::expected_top_level_domain}, bad_case{".b32.i2p", net::error::invalid_i2p_address},
        bad_case{std::string(51, 'c') + ".b32.i2p", net::error::invalid_i2p_address},
        bad_case{std::string(53, 'c') + ".b32.i2p", net::error::invalid_i2p_address},
        bad_case{std::string(51, 'c') + "0.b32.i2p", net::error::invalid_i2p_address},
        bad_case{i2p_address::unknown_str(), net::error::expected_top_level_domain}}) {
    auto made = i2p_address::make(c.text);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error(), c.error) << c.text;
  }

  const i2p_address unknown;
  EXPECT_TRUE(unknown.is_unknown());
  EXPECT_FALSE(unknown.is_blockable());
  EXPECT_EQ(unknown.str(), "<unknown i2p host>");
  EXPECT_EQ(unknown.port(), 1);

  const i2p_address c = i2p_address::make(name).value();
  const i2p_address d = i2p_address::make(b32_i2p('d')).value();
  EXPECT_TRUE(c.equal(i2p_address::make(name + ":5").value()));
  EXPECT_TRUE(c.less(d));
  EXPECT_FALSE(d.less(c));
  EXPECT_FALSE(c.less(c));
  EXPECT_FALSE(c.is_same_host(d));
}

TEST(AnonymityAddresses, HeldInANetworkAddress) {
  using tesso::net_utils::address_type;
  using tesso::net_utils::network_address;
  using tesso::net_utils::zone;

  const network_address tor{tor_address::make(v3_onion(), 80).value()};
  const network_address i2p{i2p_address::make(b32_i2p()).value()};
  EXPECT_EQ(tor.get_type_id(), address_type::tor);
  EXPECT_EQ(static_cast<int>(tor.get_type_id()), 4);
  EXPECT_EQ(tor.get_zone(), zone::tor);
  EXPECT_EQ(static_cast<int>(tor.get_zone()), 3);
  EXPECT_EQ(tor.port(), 80);
  EXPECT_EQ(tor.str(), v3_onion() + ":80");
  EXPECT_EQ(tor.host_str(), v3_onion());
  EXPECT_TRUE(tor.is_blockable());

  EXPECT_EQ(static_cast<int>(i2p.get_type_id()), 3);
  EXPECT_EQ(static_cast<int>(i2p.get_zone()), 2);
  EXPECT_EQ(i2p.port(), 1);
  EXPECT_EQ(i2p.str(), b32_i2p());

  EXPECT_FALSE(network_address{tor_address{}}.is_blockable());
  EXPECT_FALSE(network_address{i2p_address{}}.is_blockable());
  EXPECT_EQ(tor, network_address{tor_address::make(v3_onion() + ":80").value()});
  EXPECT_NE(tor, network_address{tor_address::make(v3_onion() + ":81").value()});
  EXPECT_TRUE(tor.less(network_address{tor_address::make(v3_onion() + ":81").value()}));

  EXPECT_THROW(tor.as<i2p_address>(), std::bad_cast);
  EXPECT_THROW(i2p.as<tor_address>(), std::bad_cast);
  EXPECT_EQ(tor.as<tor_address>().port(), 80);
}
