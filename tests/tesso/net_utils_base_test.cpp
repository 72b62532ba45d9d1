/*
 * Checks network_address, which holds nothing, an IPv4 address or an IPv6 address, together with
 * IPv4 subnets, zone names and connection context text. The helpers turn literals into concrete
 * addresses, and the tests wrap those and ask about equality, order, host and range through the
 * wrapper. IPv4 values are compared as integers whose first octet is the least significant, so an
 * expected order can look reversed against the dotted text. The tests share no state and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/uuid/uuid.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "tesso/net/net_utils_base.h"
#include "tesso/string_tools.h"

using namespace tesso::net_utils;

namespace {
// The expectation records a bad literal but does not stop the test, so the caller goes on with
// whatever is left in ip.
std::uint32_t v4(const char* text) {
  std::uint32_t ip = 0;
  EXPECT_TRUE(tesso::string_tools::get_ip_int32_from_string(ip, text)) << text;
  return ip;
}

ipv4_network_address a4(const char* text, std::uint16_t port) { return ipv4_network_address(v4(text), port); }

// make_address_v6 throws on malformed text, so a bad literal ends the running test here, unlike in
// v4.
ipv6_network_address a6(const char* text, std::uint16_t port) {
  return ipv6_network_address(boost::asio::ip::make_address_v6(text), port);
}
}  // namespace

TEST(NetworkAddress, EmptyAddress) {
  const network_address a, b;
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.less(b));
  EXPECT_FALSE(b.less(a));
  EXPECT_TRUE(a.is_same_host(b));
  EXPECT_EQ(a.str(), "<none>");
  EXPECT_EQ(a.host_str(), "<none>");
  EXPECT_FALSE(a.is_loopback());
  EXPECT_FALSE(a.is_local());
  EXPECT_FALSE(a.is_blockable());
  EXPECT_EQ(a.get_type_id(), address_type::invalid);
  EXPECT_EQ(a.get_zone(), zone::invalid);
  EXPECT_EQ(a.port(), 0);
  // An empty address matches no concrete type, so the cast throws rather than giving a reference
  // to nothing.
  EXPECT_THROW(a.as<ipv4_network_address>(), std::bad_cast);

  const network_address some{a4("127.0.0.1", 1)};
  // Both directions are asked because these are member calls, and the answer must not depend on
  // which operand is the empty one.
  EXPECT_FALSE(a.equal(some));
  EXPECT_FALSE(some.equal(a));
  EXPECT_FALSE(a.is_same_host(some));
  EXPECT_FALSE(some.is_same_host(a));
}

TEST(NetworkAddress, KindAnswers) {
  const network_address v4addr{a4("10.0.0.1", 32880)};
  EXPECT_EQ(v4addr.get_type_id(), address_type::ipv4);
  // The number is checked besides the name, so reordering the enumerators fails here: ipv4 must
  // stay 1 and ipv6 must stay 2.
  EXPECT_EQ(static_cast<int>(v4addr.get_type_id()), 1);
  EXPECT_EQ(v4addr.get_zone(), zone::public_);
  EXPECT_TRUE(v4addr.is_blockable());
  EXPECT_EQ(v4addr.port(), 32880);
  EXPECT_EQ(v4addr.str(), "10.0.0.1:32880");
  EXPECT_EQ(v4addr.host_str(), "10.0.0.1");
  EXPECT_EQ(v4addr.as<ipv4_network_address>().ip(), v4("10.0.0.1"));

  const network_address v6addr{a6("2001:db8::5", 443)};
  EXPECT_EQ(static_cast<int>(v6addr.get_type_id()), 2);
  EXPECT_EQ(v6addr.get_zone(), zone::public_);
  EXPECT_TRUE(v6addr.is_blockable());
  EXPECT_EQ(v6addr.port(), 443);
  // The brackets keep the port apart from the colons of the address; host_str has no port and so
  // carries none.
  EXPECT_EQ(v6addr.str(), "[2001:db8::5]:443");
  EXPECT_EQ(v6addr.host_str(), "2001:db8::5");
  EXPECT_THROW(v6addr.as<ipv4_network_address>(), std::bad_cast);
  EXPECT_EQ(v6addr.as<ipv6_network_address>().port(), 443);
  EXPECT_EQ(v6addr.as<ipv6_network_address>().ip(), boost::asio::ip::make_address_v6("2001:db8::5"));
}

TEST(NetworkAddress, CopiesShareTheHeldValue) {
  const network_address a{a4("1.2.3.4", 5)};
  const network_address b = a;
  // Equal object addresses show that copying the wrapper does not clone what it holds: both
  // wrappers refer to one ipv4_network_address.
  EXPECT_EQ(&a.as<ipv4_network_address>(), &b.as<ipv4_network_address>());
  // Distinct objects with equal values are equal and equivalent.
  const network_address c{a4("1.2.3.4", 5)};
  EXPECT_TRUE(a.equal(c));
  EXPECT_FALSE(a.less(c));
  EXPECT_FALSE(c.less(a));
}

TEST(NetworkAddress, Ordering) {
  const network_address empty;
  const network_address low4{a4("0.0.0.0", 0)}, high4{a4("255.255.255.254", 65535)};
  const network_address low6{a6("::", 0)}, high6{a6("ffff::1", 1)};
  EXPECT_TRUE(empty.less(low4));
  EXPECT_FALSE(low4.less(empty));
  EXPECT_TRUE(empty.less(low6));
  // The kind is compared before the value, so even the highest IPv4 address here sorts below the
  // all-zero IPv6 address.
  EXPECT_TRUE(high4.less(low6));
  EXPECT_FALSE(low6.less(high4));
  EXPECT_TRUE(low6.less(high6));

  // The last octet weighs most.
  EXPECT_TRUE(network_address{a4("2.0.0.1", 7)}.less(network_address{a4("1.0.0.2", 7)}));
  EXPECT_FALSE(network_address{a4("1.0.0.2", 7)}.less(network_address{a4("2.0.0.1", 7)}));
  // The port only breaks ties: port 9 on the lower address still sorts before port 1 on the higher
  // one.
  EXPECT_TRUE(network_address{a4("1.2.3.4", 9)}.less(network_address{a4("1.2.3.5", 1)}));
  EXPECT_TRUE(network_address{a4("1.2.3.4", 1)}.less(network_address{a4("1.2.3.4", 2)}));

  // IPv6: bytes first, port only between equal addresses.
  EXPECT_TRUE(network_address{a6("::1", 9)}.less(network_address{a6("::2", 1)}));
  EXPECT_TRUE(network_address{a6("::1", 1)}.less(network_address{a6("::1", 2)}));

  // A set keyed by address keeps exactly the distinct values, in order.
  const std::set<network_address> peers{high6, low4, empty, network_address{a4("0.0.0.0", 0)}, high4, low6};
  const std::vector<network_address> sorted(peers.begin(), peers.end());
  ASSERT_EQ(sorted.size(), 5u);
  EXPECT_EQ(sorted[0], empty);
  EXPECT_EQ(sorted[1], low4);
  EXPECT_EQ(sorted[2], high4);
  EXPECT_EQ(sorted[3], low6);
  EXPECT_EQ(sorted[4], high6);
}

TEST(NetworkAddress, SameHost) {
  const network_address p1{a4("10.0.0.1", 1)}, p2{a4("10.0.0.1", 2)};
  EXPECT_FALSE(p1.equal(p2));
  EXPECT_TRUE(p1.is_same_host(p2));

  const network_address v4addr{a4("10.0.0.1", 80)}, mapped{a6("::ffff:10.0.0.1", 443)};
  EXPECT_FALSE(v4addr.equal(mapped));
  EXPECT_TRUE(v4addr.is_same_host(mapped));
  EXPECT_TRUE(mapped.is_same_host(v4addr));

  const network_address other_mapped{a6("::ffff:10.0.0.2", 80)};
  EXPECT_FALSE(v4addr.is_same_host(other_mapped));
  EXPECT_FALSE(other_mapped.is_same_host(v4addr));

  // The same bytes outside the mapped range are not that host.
  const network_address compat{a6("::10.0.0.1", 80)};
  EXPECT_FALSE(v4addr.is_same_host(compat));
  const network_address loop6{a6("::1", 80)};
  EXPECT_FALSE(v4addr.is_same_host(loop6));
  EXPECT_FALSE(loop6.is_same_host(v4addr));

  EXPECT_TRUE(network_address{a6("fe80::1", 1)}.is_same_host(network_address{a6("fe80::1", 2)}));
  // Scope ids take part in the host.
  auto scoped = boost::asio::ip::make_address_v6("fe80::1");
  // Only the scope id changes here, so the two refusals below cannot come from the address bytes
  // or the port.
  scoped.scope_id(3);
  const network_address with_scope{ipv6_network_address(scoped, 1)};
  EXPECT_FALSE(with_scope.is_same_host(network_address{a6("fe80::1", 1)}));
  EXPECT_FALSE(with_scope.equal(network_address{a6("fe80::1", 1)}));
}

TEST(NetworkAddress, Ipv4Ranges) {
  struct Case {
    const char* ip;
    bool local;
    bool loopback;
  };
  const Case cases[] = {
      {"172.15.0.1", false, false}, {"172.16.0.1", true, false},  {"172.31.255.255", true, false},
      {"172.32.0.1", false, false}, {"192.168.1.1", true, false}, {"192.169.1.1", false, false},
      {"10.200.0.1", true, false},  {"11.0.0.10", false, false},  {"127.5.6.7", false, true},
      {"8.8.8.8", false, false},    {"1.0.0.127", false, false},
  };
  for (const auto& c : cases) {
    const network_address a{a4(c.ip, 1)};
    EXPECT_EQ(a.is_local(), c.local) << c.ip;
    EXPECT_EQ(a.is_loopback(), c.loopback) << c.ip;
  }
}

TEST(NetworkAddress, Ipv6Ranges) {
  struct Case {
    const char* ip;
    bool local;
    bool loopback;
  };
  const Case cases[] = {
      {"fe80::1", true, false}, {"febf::1", true, false}, {"fec0::1", false, false},
      {"::1", false, true},     {"::", false, false},     {"::ffff:127.0.0.1", false, false},
  };
  for (const auto& c : cases) {
    const network_address a{a6(c.ip, 1)};
    EXPECT_EQ(a.is_local(), c.local) << c.ip;
    EXPECT_EQ(a.is_loopback(), c.loopback) << c.ip;
  }
  auto scoped = boost::asio::ip::make_address_v6("::1");
  scoped.scope_id(9);
  // A scope id must not hide loopback, so the test has to look at the address bytes and not
  // compare with a complete unscoped ::1.
  EXPECT_TRUE(ipv6_network_address(scoped, 1).is_loopback());
}

TEST(NetworkSubnet, Matching) {
  const ipv4_network_subnet s(v4("172.16.0.0"), 12);
  EXPECT_TRUE(s.matches(a4("172.16.0.1", 0)));
  // Prefix 12 covers the first octet and the top four bits of the second: 31 is 0x1F and shares
  // them with 16 (0x10), while 32 is 0x20 and does not.
  EXPECT_TRUE(s.matches(a4("172.31.255.255", 0)));
  EXPECT_FALSE(s.matches(a4("172.32.0.1", 0)));
  EXPECT_FALSE(s.matches(a4("172.0.0.1", 0)));
  EXPECT_EQ(s.str(), "172.16.0.0/12");
  EXPECT_EQ(s.host_str(), "172.16.0.0/12");
  EXPECT_TRUE(s.is_local());
  EXPECT_FALSE(s.is_loopback());

  const ipv4_network_subnet all(v4("9.9.9.9"), 0);
  EXPECT_EQ(all.str(), "0.0.0.0/0");
  for (const char* ip : {"0.0.0.0", "1.2.3.4", "255.255.255.254"}) EXPECT_TRUE(all.matches(a4(ip, 0))) << ip;

  const ipv4_network_subnet one(v4("1.2.3.4"), 32);
  EXPECT_TRUE(one.matches(a4("1.2.3.4", 80)));
  EXPECT_FALSE(one.matches(a4("1.2.3.5", 80)));
  EXPECT_FALSE(one.matches(a4("0.2.3.4", 80)));

  // Host bits of the given address are not part of the subnet.
  const ipv4_network_subnet loose(v4("192.168.77.5"), 16);
  EXPECT_EQ(loose.str(), "192.168.0.0/16");
  EXPECT_EQ(loose, ipv4_network_subnet(v4("192.168.0.0"), 16));
  EXPECT_NE(loose, ipv4_network_subnet(v4("192.168.0.0"), 17));
  EXPECT_TRUE(ipv4_network_subnet(v4("127.1.0.0"), 16).is_loopback());
}

TEST(NetworkSubnet, Ordering) {
  const ipv4_network_subnet a(v4("2.0.0.0"), 8), b(v4("1.0.0.1"), 32), c(v4("1.0.0.1"), 24);
  // Stored form, first octet least significant: 2.0.0.0 < 1.0.0.1; 1.0.0.0/24 < 1.0.0.1/32.
  EXPECT_TRUE(a.less(b));
  EXPECT_TRUE(c.less(b));
  EXPECT_TRUE(c.less(a));
  EXPECT_FALSE(b.less(b));
  const ipv4_network_subnet wide(v4("1.0.0.0"), 8), narrow(v4("1.0.0.0"), 16);
  EXPECT_TRUE(wide.less(narrow));
  EXPECT_FALSE(narrow.less(wide));
}

TEST(Zones, Texts) {
  EXPECT_STREQ(zone_to_string(zone::public_), "public");
  EXPECT_STREQ(zone_to_string(zone::i2p), "i2p");
  EXPECT_STREQ(zone_to_string(zone::tor), "tor");
  EXPECT_STREQ(zone_to_string(zone::invalid), "invalid");
  // A value without an enumerator still gives a usable text, so callers can print a zone they did
  // not check.
  EXPECT_STREQ(zone_to_string(static_cast<zone>(7)), "invalid");
  EXPECT_EQ(zone_from_string("public"), zone::public_);
  EXPECT_EQ(zone_from_string("i2p"), zone::i2p);
  EXPECT_EQ(zone_from_string("tor"), zone::tor);
  // Matching is exact: other letter case or a trailing space gives invalid, the same result as the
  // word "invalid" itself.
  for (const char* text : {"Public", "TOR", "", "invalid", "tor "})
    EXPECT_EQ(zone_from_string(text), zone::invalid) << text;
}

TEST(ConnectionContext, Texts) {
  boost::uuids::uuid id;
  // The bytes run from a0 to af, so a swapped or skipped byte would show in the printed id.
  for (unsigned i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(0xa0 + i);

  connection_context_base in(id, network_address{a4("1.2.3.4", 5)}, true);
  std::ostringstream line;
  // The stream operator ends its prefix with a space, so the message can follow directly.
  line << in << "message";
  EXPECT_EQ(line.str(), "[1.2.3.4:5 INC] message");
  EXPECT_EQ(print_connection_context_short(in), "1.2.3.4:5 INC");
  EXPECT_EQ(print_connection_context(in), "1.2.3.4:5 a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf INC");

  const connection_context_base out(id, network_address{a6("::1", 80)}, false);
  EXPECT_EQ(print_connection_context_short(out), "[::1]:80 OUT");

  const connection_context_base none;
  std::ostringstream none_line;
  none_line << none;
  // A default context has an empty address and counts as outgoing.
  EXPECT_EQ(none_line.str(), "[<none> OUT] ");
  EXPECT_EQ(print_connection_context(none), "<none> 00000000-0000-0000-0000-000000000000 OUT");
}
