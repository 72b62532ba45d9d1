// The portable-storage form of a network address: {"type": u8, "addr": {...}}.

#include <array>
#include <cstdint>
#include <string>

#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace tesso {
namespace serialization {
namespace {

using net_utils::address_type;
using net_utils::ipv4_network_address;
using net_utils::ipv6_network_address;
using net_utils::network_address;

void log_unsupported(unsigned type) {
  log_storage_error(log_category::net::name, "Unsupported network address type: " + std::to_string(type));
}

section* open_addr(portable_storage& stg, section* hsection) {
  section* addr = stg.open_section("addr", hsection, true);
  if (!addr)
    log_storage_error(log_category::serialization::name, "serialize_t_obj: failed to open/create section addr");
  return addr;
}

}  // namespace

template <class Cat>
bool store_network_address(const network_address& address, portable_storage& stg, section* hsection) {
  const auto type = static_cast<std::uint8_t>(address.get_type_id());
  if (!stg.set_value<std::uint8_t, Cat>("type", std::uint8_t{type}, hsection)) return false;

  switch (address.get_type_id()) {
    case address_type::ipv4: {
      section* addr = open_addr(stg, hsection);
      if (!addr) return false;
      const auto& v4 = address.as<ipv4_network_address>();
      stg.set_value<std::uint32_t, Cat>("m_ip", v4.ip(), addr);
      stg.set_value<std::uint16_t, Cat>("m_port", v4.port(), addr);
      return true;
    }
    case address_type::ipv6: {
      section* addr = open_addr(stg, hsection);
      if (!addr) return false;
      const auto& v6 = address.as<ipv6_network_address>();
      const auto& bytes = v6.bytes();
      stg.set_value<std::string, Cat>("addr", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                      addr);
      stg.set_value<std::uint16_t, Cat>("m_port", v6.port(), addr);
      return true;
    }
    case address_type::i2p: {
      section* addr = open_addr(stg, hsection);
      return addr && address.as<net::i2p_address>().store(stg, addr);
    }
    case address_type::tor: {
      section* addr = open_addr(stg, hsection);
      return addr && address.as<net::tor_address>().store(stg, addr);
    }
    default:
      break;
  }
  log_unsupported(type);
  return false;
}

template <class Cat>
bool load_network_address(network_address& address, portable_storage& stg, section* hsection) {
  std::uint8_t type = 0;
  if (!stg.get_value<std::uint8_t, Cat>("type", type, hsection)) return false;

  switch (static_cast<address_type>(type)) {
    case address_type::ipv4: {
      section* addr = stg.open_section("addr", hsection, false);
      if (!addr) return false;
      std::uint32_t ip = 0;
      std::uint16_t port = 0;
      stg.get_value<std::uint32_t, Cat>("m_ip", ip, addr);
      stg.get_value<std::uint16_t, Cat>("m_port", port, addr);
      address = ipv4_network_address{ip, port};
      return true;
    }
    case address_type::ipv6: {
      section* addr = stg.open_section("addr", hsection, false);
      if (!addr) return false;
      // A missing or wrong-sized blob is a broken entry, not a loopback peer.
      std::array<std::uint8_t, 16> bytes{};
      if (!unserialize_t_val_as_blob<Cat>(bytes, stg, addr, "addr")) return false;
      std::uint16_t port = 0;
      stg.get_value<std::uint16_t, Cat>("m_port", port, addr);
      address = ipv6_network_address{bytes, 0, port};
      return true;
    }
    case address_type::i2p: {
      section* addr = stg.open_section("addr", hsection, false);
      if (!addr) return false;
      net::i2p_address value;
      if (!value._load(stg, addr)) return false;
      address = value;
      return true;
    }
    case address_type::tor: {
      section* addr = stg.open_section("addr", hsection, false);
      if (!addr) return false;
      net::tor_address value;
      if (!value._load(stg, addr)) return false;
      address = value;
      return true;
    }
    default:
      break;
  }
  log_unsupported(type);
  return false;
}

#define NET_ADDRESS_STORAGE_FOR(cat)                                                                           \
  template bool store_network_address<log_category::cat>(const network_address&, portable_storage&, section*); \
  template bool load_network_address<log_category::cat>(network_address&, portable_storage&, section*);

NET_ADDRESS_STORAGE_FOR(default_category)
NET_ADDRESS_STORAGE_FOR(serialization)
NET_ADDRESS_STORAGE_FOR(net)
NET_ADDRESS_STORAGE_FOR(net_http)

#undef NET_ADDRESS_STORAGE_FOR

}  // namespace serialization
}  // namespace tesso
