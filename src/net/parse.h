#pragma once
// Text into addresses: peer addresses of every kind, TCP endpoints, IPv4
// subnets, and SOCKS proxy settings written as a small URI. Bad input is an
// error in the result, never an exception.

#include <boost/asio/ip/tcp.hpp>
#include <boost/optional/optional.hpp>
#include <boost/utility/string_ref.hpp>
#include <cstdint>
#include <string>

#include "common/expect.h"
#include "tesso/net/net_utils_base.h"

namespace net {

// Always assigns host; assigns port only when the text has a port part.
void get_network_address_host_and_port(const std::string& address, std::string& host, std::string& port);

// IPv4 or IPv6 literal, onion or I2P name, with an optional port. Any other
// name gives address_not_supported: the caller resolves it.
expect<tesso::net_utils::network_address> get_network_address(boost::string_ref address, std::uint16_t default_port);

// An IP literal with a port that is given and not 0.
expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address);

// "a.b.c.d/n"; a bare address only with allow_implicit_32. Host bits beyond
// the prefix are kept as written.
expect<tesso::net_utils::ipv4_network_subnet> get_ipv4_subnet_address(boost::string_ref address,
                                                                      bool allow_implicit_32 = false);

struct user_and_pass {
  std::string user;
  std::string pass;

  // "user[:pass]", each percent-decoded; empty when an escape is bad.
  static boost::optional<user_and_pass> get(boost::string_ref userinfo);
};

struct scheme_and_authority {
  std::string scheme;     // empty without "://"
  std::string authority;  // up to the first '/' after the scheme

  explicit scheme_and_authority(boost::string_ref uri);
};

struct userinfo_and_hostport {
  std::string userinfo;  // before the first '@', or empty
  std::string hostport;

  explicit userinfo_and_hostport(boost::string_ref authority);
};

struct uri_components {
  std::string scheme;
  std::string user;
  std::string pass;
  std::string hostport;

  // The path and query are dropped; the scheme and host are not decoded.
  static boost::optional<uri_components> get(boost::string_ref uri);
};

namespace socks {

enum class version : std::uint8_t {
  socks4 = 0,
  socks4a,
  socks4a_resolve,  // 4a with the name-resolution command; no proxy setting gives it
  socks5
};

// Where a SOCKS proxy listens and how to speak to it.
struct endpoint {
  boost::asio::ip::tcp::endpoint address;
  user_and_pass userinfo;  // SOCKS 5 only
  version ver;

  endpoint() : address(), userinfo(), ver(version::socks4a) {}
  explicit endpoint(const boost::asio::ip::tcp::endpoint& address_)
      : address(address_), userinfo(), ver(version::socks4a) {}

  // "[scheme://][user[:pass]@]ip:port" with scheme socks, socks4, socks4a or
  // socks5 (4a without one); credentials only for socks5.
  static expect<endpoint> get(boost::string_ref uri);
};

}  // namespace socks
}  // namespace net
