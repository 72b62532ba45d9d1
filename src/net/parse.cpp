#include "net/parse.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "tesso/hex.h"
#include "net/error.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "tesso/string_tools.h"

namespace net {
namespace {

// A port text must be plain decimal digits that fit in 16 bits.
bool parse_port(const std::string& text, std::uint16_t& port) {
  return tesso::string_tools::get_xtype_from_string(port, text);
}

// In place; a decoded '%' (from %25) is not decoded again.
bool percent_decoding(std::string& text) {
  for (std::size_t pos = text.find('%'); pos != std::string::npos; pos = text.find('%', pos + 1)) {
    if (text.size() - pos < 3) return false;
    std::uint8_t byte = 0;
    if (!tesso::from_hex::to_buffer_unchecked(&byte, boost::string_ref{text}.substr(pos + 1, 2))) return false;
    text[pos] = static_cast<char>(byte);
    text.erase(pos + 1, 2);
  }
  return true;
}

}  // namespace

void get_network_address_host_and_port(const std::string& address, std::string& host, std::string& port) {
  const auto bracket = address.rfind(']');
  if (bracket == std::string::npos) {
    const auto colon = address.rfind(':');
    // More than one ':' without brackets: a bare IPv6 literal, no port.
    if (colon != std::string::npos && address.find(':') != colon) {
      host = address;
      return;
    }
    host = address.substr(0, colon);
    if (host.size() < address.size()) port = address.substr(colon + 1);
    return;
  }
  host = address.substr(1, bracket == 0 ? 0 : bracket - 1);
  if (host.size() + 3 <= address.size()) {
    const auto colon = address.rfind(':');
    port = colon == std::string::npos ? std::string{} : address.substr(colon + 1);
  }
}

expect<tesso::net_utils::network_address> get_network_address(boost::string_ref address, std::uint16_t default_port) {
  const std::string text = address.to_string();
  std::string host;
  std::string port_text;
  get_network_address_host_and_port(text, host, port_text);
  if (host.empty()) return error::invalid_host_value;

  const boost::string_ref host_ref{host};
  if (host_ref.ends_with(".onion")) {
    auto tor = tor_address::make(address, default_port);
    if (!tor) return tor.error();
    return tesso::net_utils::network_address{*tor};
  }
  if (host_ref.ends_with(".i2p")) {
    auto i2p = i2p_address::make(address);
    if (!i2p) return i2p.error();
    return tesso::net_utils::network_address{*i2p};
  }

  boost::system::error_code v6_error;
  const auto v6 = boost::asio::ip::make_address_v6(host, v6_error);

  std::uint16_t port = default_port;
  if (!port_text.empty() && !parse_port(port_text, port)) return error::invalid_port_value;

  if (!v6_error) return tesso::net_utils::network_address{tesso::net_utils::ipv6_network_address{v6, port}};

  std::uint32_t ip = 0;
  if (tesso::string_tools::get_ip_int32_from_string(ip, host))
    return tesso::net_utils::network_address{tesso::net_utils::ipv4_network_address{ip, port}};
  return error::address_not_supported;
}

expect<boost::asio::ip::tcp::endpoint> get_tcp_endpoint(boost::string_ref address) {
  auto parsed = get_network_address(address, 0);
  if (!parsed) return parsed.error();

  boost::asio::ip::tcp::endpoint result;
  switch (parsed->get_type_id()) {
    case tesso::net_utils::address_type::ipv4: {
      const std::uint32_t ip = parsed->as<tesso::net_utils::ipv4_network_address>().ip();
      // ip holds the first octet in its lowest byte.
      const boost::asio::ip::address_v4::bytes_type bytes{
          {static_cast<unsigned char>(ip), static_cast<unsigned char>(ip >> 8), static_cast<unsigned char>(ip >> 16),
           static_cast<unsigned char>(ip >> 24)}};
      result = {boost::asio::ip::address_v4{bytes}, parsed->port()};
      break;
    }
    case tesso::net_utils::address_type::ipv6:
      result = {parsed->as<tesso::net_utils::ipv6_network_address>().ip(), parsed->port()};
      break;
    default:
      return error::address_not_supported;
  }
  if (result.port() == 0) return error::invalid_port_value;
  return result;
}

expect<tesso::net_utils::ipv4_network_subnet> get_ipv4_subnet_address(boost::string_ref address,
                                                                      bool allow_implicit_32) {
  std::uint32_t mask = 32;
  const auto slash = address.find('/');
  if (slash != boost::string_ref::npos) {
    if (!tesso::string_tools::get_xtype_from_string(mask, address.substr(slash + 1).to_string()) || mask > 32)
      return error::netmask_out_of_range;
    address = address.substr(0, slash);
  } else if (!allow_implicit_32) {
    return error::netmask_out_of_range;
  }

  std::uint32_t ip = 0;
  if (!tesso::string_tools::get_ip_int32_from_string(ip, address.to_string())) return error::invalid_host_value;
  return tesso::net_utils::ipv4_network_subnet{ip, static_cast<std::uint8_t>(mask)};
}

boost::optional<user_and_pass> user_and_pass::get(boost::string_ref userinfo) {
  user_and_pass out;
  const auto colon = userinfo.find(':');
  out.user = userinfo.substr(0, colon).to_string();
  if (colon != boost::string_ref::npos) out.pass = userinfo.substr(colon + 1).to_string();
  if (!percent_decoding(out.user) || !percent_decoding(out.pass)) return boost::none;
  return out;
}

scheme_and_authority::scheme_and_authority(boost::string_ref uri) {
  boost::string_ref rest = uri;
  const auto mark = uri.find_first_of(":/");
  if (mark != boost::string_ref::npos && uri.substr(mark).starts_with("://")) {
    scheme = uri.substr(0, mark).to_string();
    rest = uri.substr(mark + 3);
  }
  authority = rest.substr(0, rest.find('/')).to_string();
}

userinfo_and_hostport::userinfo_and_hostport(boost::string_ref authority) {
  const auto at = authority.find('@');
  if (at == boost::string_ref::npos) {
    hostport = authority.to_string();
    return;
  }
  userinfo = authority.substr(0, at).to_string();
  hostport = authority.substr(at + 1).to_string();
}

boost::optional<uri_components> uri_components::get(boost::string_ref uri) {
  scheme_and_authority first{uri};
  userinfo_and_hostport second{first.authority};
  auto credentials = user_and_pass::get(second.userinfo);
  if (!credentials) return boost::none;
  return uri_components{std::move(first.scheme), std::move(credentials->user), std::move(credentials->pass),
                        std::move(second.hostport)};
}

namespace socks {

expect<endpoint> endpoint::get(boost::string_ref uri) {
  auto parts = uri_components::get(uri);
  if (!parts) return error::invalid_encoding;

  auto proxy = get_tcp_endpoint(parts->hostport);
  if (!proxy) return proxy.error();

  endpoint out{*proxy};
  if (parts->scheme.empty() || parts->scheme == "socks" || parts->scheme == "socks4a")
    out.ver = version::socks4a;
  else if (parts->scheme == "socks4")
    out.ver = version::socks4;
  else if (parts->scheme == "socks5")
    out.ver = version::socks5;
  else
    return error::invalid_scheme;

  if (out.ver == version::socks5) {
    out.userinfo.user = std::move(parts->user);
    out.userinfo.pass = std::move(parts->pass);
  } else if (!parts->user.empty() || !parts->pass.empty()) {
    return error::unexpected_user_or_pass;
  }
  return out;
}

}  // namespace socks
}  // namespace net
