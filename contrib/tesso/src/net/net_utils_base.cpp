#include "tesso/net/net_utils_base.h"

#include <arpa/inet.h>

#include <boost/asio/ip/address_v6.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <ostream>

#include "tesso/string_tools.h"

namespace tesso {
namespace net_utils {

const char* zone_to_string(zone value) noexcept {
  switch (value) {
    case zone::public_:
      return "public";
    case zone::i2p:
      return "i2p";
    case zone::tor:
      return "tor";
    default:
      return "invalid";
  }
}

zone zone_from_string(boost::string_ref value) noexcept {
  if (value == "public") return zone::public_;
  if (value == "i2p") return zone::i2p;
  if (value == "tor") return zone::tor;
  return zone::invalid;
}

namespace {
// The first octet sits in the least significant byte of the stored form.
constexpr unsigned octet(std::uint32_t ip, unsigned index) noexcept { return (ip >> (8 * index)) & 0xff; }

bool ipv4_is_loopback(std::uint32_t ip) noexcept { return octet(ip, 0) == 127; }

bool ipv4_is_local(std::uint32_t ip) noexcept {
  const unsigned a = octet(ip, 0), b = octet(ip, 1);
  return a == 10 || (a == 192 && b == 168) || (a == 172 && b >= 16 && b <= 31);
}
}  // namespace

std::string ipv4_network_address::host_str() const { return string_tools::get_ip_string_from_int32(m_ip); }

std::string ipv4_network_address::str() const { return host_str() + ":" + std::to_string(m_port); }

bool ipv4_network_address::is_loopback() const noexcept { return ipv4_is_loopback(m_ip); }

bool ipv4_network_address::is_local() const noexcept { return ipv4_is_local(m_ip); }

ipv6_network_address::ipv6_network_address(const boost::asio::ip::address_v6& address, std::uint16_t port) noexcept
    : m_bytes(address.to_bytes()), m_scope_id(address.scope_id()), m_port(port) {}

boost::asio::ip::address_v6 ipv6_network_address::ip() const {
  return boost::asio::ip::address_v6(m_bytes, m_scope_id);
}

std::string ipv6_network_address::host_str() const { return ip().to_string(); }

std::string ipv6_network_address::str() const { return "[" + host_str() + "]:" + std::to_string(m_port); }

bool ipv6_network_address::is_loopback() const noexcept {
  for (std::size_t i = 0; i + 1 < m_bytes.size(); ++i)
    if (m_bytes[i] != 0) return false;
  return m_bytes[15] == 1;
}

bool ipv6_network_address::is_local() const noexcept { return m_bytes[0] == 0xfe && (m_bytes[1] & 0xc0) == 0x80; }

std::uint32_t ipv4_network_subnet::apply_mask(std::uint32_t ip, std::uint8_t mask) noexcept {
  if (mask == 0) return 0;
  if (mask >= 32) return ip;
  const std::uint32_t keep = ~std::uint32_t(0) << (32 - mask);  // host order, first octet on top
  return htonl(ntohl(ip) & keep);
}

std::string ipv4_network_subnet::host_str() const {
  return string_tools::get_ip_string_from_int32(subnet()) + "/" + std::to_string(unsigned(m_mask));
}

std::string ipv4_network_subnet::str() const { return host_str(); }

bool ipv4_network_subnet::is_loopback() const noexcept { return ipv4_is_loopback(subnet()); }

bool ipv4_network_subnet::is_local() const noexcept { return ipv4_is_local(subnet()); }

namespace {
using ipv4_impl = network_address::implementation<ipv4_network_address>;
using ipv6_impl = network_address::implementation<ipv6_network_address>;

// ::ffff:a.b.c.d is that IPv4 host.
bool mapped_same_host(const ipv4_network_address& v4, const ipv6_network_address& v6) {
  const auto& b = v6.bytes();
  for (unsigned i = 0; i < 10; ++i)
    if (b[i] != 0) return false;
  if (b[10] != 0xff || b[11] != 0xff) return false;
  std::uint32_t ip = 0;
  for (unsigned i = 0; i < 4; ++i) ip |= std::uint32_t(b[12 + i]) << (8 * i);
  return v4.is_same_host(ipv4_network_address(ip, 0));
}
}  // namespace

bool network_address::equal(const network_address& other) const {
  if (self == other.self) return true;
  if (!self || !other.self) return false;
  const auto &mine = *self, &theirs = *other.self;
  if (typeid(mine) != typeid(theirs)) return false;
  return mine.equal(theirs);
}

bool network_address::less(const network_address& other) const {
  if (self == other.self) return false;
  if (!self || !other.self) return !self;
  const auto &mine = *self, &theirs = *other.self;
  if (typeid(mine) != typeid(theirs)) return std::uint8_t(mine.get_type_id()) < std::uint8_t(theirs.get_type_id());
  return mine.less(theirs);
}

bool network_address::is_same_host(const network_address& other) const {
  if (self == other.self) return true;
  if (!self || !other.self) return false;
  const auto &mine_held = *self, &theirs_held = *other.self;
  const std::type_info& mine = typeid(mine_held);
  const std::type_info& theirs = typeid(theirs_held);
  if (mine == theirs) return self->is_same_host(*other.self);
  if (mine == typeid(ipv4_impl) && theirs == typeid(ipv6_impl))
    return mapped_same_host(ipv4_impl::cast(*self), ipv6_impl::cast(*other.self));
  if (mine == typeid(ipv6_impl) && theirs == typeid(ipv4_impl))
    return mapped_same_host(ipv4_impl::cast(*other.self), ipv6_impl::cast(*self));
  return false;
}

std::string print_connection_context(const connection_context_base& ctx) {
  return ctx.m_remote_address.str() + " " + boost::uuids::to_string(ctx.m_connection_id) +
         (ctx.m_is_income ? " INC" : " OUT");
}

std::string print_connection_context_short(const connection_context_base& ctx) {
  return ctx.m_remote_address.str() + (ctx.m_is_income ? " INC" : " OUT");
}

std::ostream& operator<<(std::ostream& out, const connection_context_base& ctx) {
  return out << "[" << print_connection_context_short(ctx) << "] ";
}

}  // namespace net_utils
}  // namespace tesso
