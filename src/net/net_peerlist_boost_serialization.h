#pragma once
// The address and peer-list entry records of the peer-state file. It is written with the portable
// binary archive and read with it or, for older files, with the plain binary archive, so every
// load here is a template over the archive.
//
// Include this header only where the peer-state file is read or written: it pulls in the archive
// framework and Asio's address types.

#include <boost/archive/archive_exception.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/version.hpp>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "net/error.h"
#include "net/i2p_address.h"
#include "tesso/net/net_utils_base.h"
#include "net/peerlist_entry.h"
#include "net/tor_address.h"

namespace net {
namespace archive_detail {
// The library leaves a newer class version in the file to the load functions.
inline void check_version(unsigned int found, unsigned int ours) {
  if (found > ours)
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
}

// Length byte and host bytes, without terminator.
template <class Archive>
void save_host(Archive& a, const char* host, net::error too_long, const char* what) {
  const std::size_t length = std::strlen(host);
  if (length > 255) throw std::system_error(make_error_code(too_long), what);
  const std::uint8_t length_byte = static_cast<std::uint8_t>(length);
  a << length_byte;
  a.save_binary(host, length);
}

// Into a zeroed buffer whose last byte stays zero, so a full-length run keeps one character less.
template <class Archive, std::size_t N>
void load_host(Archive& a, char (&buffer)[N], net::error too_long, const char* what) {
  std::uint8_t length = 0;
  a >> length;
  if (length > N) throw std::system_error(make_error_code(too_long), what);
  std::memset(buffer, 0, N);
  a.load_binary(buffer, length);
  buffer[N - 1] = 0;
}

template <class T, class Archive>
void load_held(Archive& a, tesso::net_utils::network_address& v) {
  T value{};
  a >> value;
  v = value;
}
}  // namespace archive_detail
}  // namespace net

namespace boost {
namespace serialization {

template <class Archive>
void save(Archive& a, const boost::asio::ip::address_v6& v, const unsigned int) {
  for (const unsigned char b : v.to_bytes()) a << b;
}
template <class Archive>
void load(Archive& a, boost::asio::ip::address_v6& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  boost::asio::ip::address_v6::bytes_type bytes;
  for (unsigned char& b : bytes) a >> b;
  v = boost::asio::ip::address_v6{bytes};  // the scope id is not stored
}

template <class Archive>
void save(Archive& a, const tesso::net_utils::ipv4_network_address& v, const unsigned int) {
  const std::uint32_t ip = v.ip();
  const std::uint16_t port = v.port();
  a << ip << port;
}
template <class Archive>
void load(Archive& a, tesso::net_utils::ipv4_network_address& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  a >> ip >> port;
  v = tesso::net_utils::ipv4_network_address{ip, port};
}

template <class Archive>
void save(Archive& a, const tesso::net_utils::ipv6_network_address& v, const unsigned int) {
  const boost::asio::ip::address_v6 ip{v.bytes()};
  const std::uint16_t port = v.port();
  a << ip << port;
}
template <class Archive>
void load(Archive& a, tesso::net_utils::ipv6_network_address& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  boost::asio::ip::address_v6 ip;
  std::uint16_t port = 0;
  a >> ip >> port;
  v = tesso::net_utils::ipv6_network_address{ip.to_bytes(), 0, port};
}

template <class Archive>
void save(Archive& a, const net::tor_address& v, const unsigned int) {
  const std::uint16_t port = v.port();
  a << port;
  net::archive_detail::save_host(a, v.host_c_str(), net::error::invalid_tor_address, "Tor address too long");
}
template <class Archive>
void load(Archive& a, net::tor_address& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  std::uint16_t port = 0;
  a >> port;
  char host[net::tor_address::buffer_size];
  net::archive_detail::load_host(a, host, net::error::invalid_tor_address, "Tor address too long");
  if (std::strcmp(host, net::tor_address::unknown_str()) == 0) {
    v = net::tor_address{};
    return;
  }
  auto made = net::tor_address::make(host, port);
  if (!made) throw std::system_error(made.error());
  v = *made;
}

template <class Archive>
void save(Archive& a, const net::i2p_address& v, const unsigned int) {
  const std::uint16_t port = 1;
  a << port;
  net::archive_detail::save_host(a, v.host_c_str(), net::error::invalid_i2p_address, "i2p address too long");
}
template <class Archive>
void load(Archive& a, net::i2p_address& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  std::uint16_t port = 0;
  a >> port;
  char host[net::i2p_address::buffer_size];
  net::archive_detail::load_host(a, host, net::error::invalid_i2p_address, "i2p address too long");
  if (std::strcmp(host, net::i2p_address::unknown_str()) == 0) {
    v = net::i2p_address{};
    return;
  }
  auto made = net::i2p_address::make(host);
  if (!made) throw std::system_error(made.error());
  v = *made;
}

template <class Archive>
void save(Archive& a, const tesso::net_utils::network_address& v, const unsigned int) {
  using tesso::net_utils::address_type;
  const std::uint8_t type = static_cast<std::uint8_t>(v.get_type_id());
  a << type;
  switch (v.get_type_id()) {
    case address_type::ipv4:
      a << v.as<tesso::net_utils::ipv4_network_address>();
      return;
    case address_type::ipv6:
      a << v.as<tesso::net_utils::ipv6_network_address>();
      return;
    case address_type::i2p:
      a << v.as<net::i2p_address>();
      return;
    case address_type::tor:
      a << v.as<net::tor_address>();
      return;
    default:
      break;
  }
  throw std::runtime_error("Unsupported network address type");
}

template <class Archive>
void load(Archive& a, tesso::net_utils::network_address& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  using tesso::net_utils::address_type;
  std::uint8_t type = 0;
  a >> type;
  switch (static_cast<address_type>(type)) {
    case address_type::ipv4:
      return net::archive_detail::load_held<tesso::net_utils::ipv4_network_address>(a, v);
    case address_type::ipv6:
      return net::archive_detail::load_held<tesso::net_utils::ipv6_network_address>(a, v);
    case address_type::i2p:
      return net::archive_detail::load_held<net::i2p_address>(a, v);
    case address_type::tor:
      return net::archive_detail::load_held<net::tor_address>(a, v);
    default:
      break;
  }
  throw std::runtime_error("Unsupported network address type");
}

template <class Archive, class AddressType>
void save(Archive& a, const nodetool::peerlist_entry_base<AddressType>& v, const unsigned int) {
  a << v.adr << v.id << v.last_seen << v.pruning_seed << v.rpc_port << v.rpc_credits_per_hash;
}
template <class Archive, class AddressType>
void load(Archive& a, nodetool::peerlist_entry_base<AddressType>& v, const unsigned int version) {
  net::archive_detail::check_version(version, 3);
  a >> v.adr >> v.id >> v.last_seen;
  // Fields a version lacks are 0.
  v.pruning_seed = 0;
  v.rpc_port = 0;
  v.rpc_credits_per_hash = 0;
  if (version >= 1) a >> v.pruning_seed;
  if (version >= 2) a >> v.rpc_port;
  if (version >= 3) a >> v.rpc_credits_per_hash;
}

template <class Archive, class AddressType>
void save(Archive& a, const nodetool::anchor_peerlist_entry_base<AddressType>& v, const unsigned int) {
  a << v.adr << v.id << v.first_seen;
}
template <class Archive, class AddressType>
void load(Archive& a, nodetool::anchor_peerlist_entry_base<AddressType>& v, const unsigned int version) {
  net::archive_detail::check_version(version, 0);
  a >> v.adr >> v.id >> v.first_seen;
}

template <class Archive, class AddressType>
void serialize(Archive& a, nodetool::peerlist_entry_base<AddressType>& v, const unsigned int version) {
  split_free(a, v, version);
}
template <class Archive, class AddressType>
void serialize(Archive& a, nodetool::anchor_peerlist_entry_base<AddressType>& v, const unsigned int version) {
  split_free(a, v, version);
}

}  // namespace serialization
}  // namespace boost

BOOST_SERIALIZATION_SPLIT_FREE(boost::asio::ip::address_v6)
BOOST_SERIALIZATION_SPLIT_FREE(tesso::net_utils::ipv4_network_address)
BOOST_SERIALIZATION_SPLIT_FREE(tesso::net_utils::ipv6_network_address)
BOOST_SERIALIZATION_SPLIT_FREE(net::tor_address)
BOOST_SERIALIZATION_SPLIT_FREE(net::i2p_address)
BOOST_SERIALIZATION_SPLIT_FREE(tesso::net_utils::network_address)

namespace boost {
namespace serialization {

// The class version written; a newer one in a file is refused.
template <class AddressType>
struct version<nodetool::peerlist_entry_base<AddressType>> {
  typedef mpl::int_<3> type;
  typedef mpl::integral_c_tag tag;
  BOOST_STATIC_CONSTANT(int, value = 3);
};

}  // namespace serialization
}  // namespace boost
