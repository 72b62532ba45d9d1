/*
 * Builds network addresses and peer-list entries for tests from plain numbers.
 */
#pragma once
// Entries for the peer-list tests.

#include <cstdint>
#include <string>

#include "tesso/net/net_utils_base.h"
#include "net/peerlist_entry.h"

namespace p2ptest {

inline tesso::net_utils::network_address ip4(unsigned a, unsigned b, unsigned c, unsigned d, std::uint16_t port) {
  // The first octet lands in the lowest byte: 1, 2, 3, 4 gives 0x04030201.
  const std::uint32_t ip = a | (b << 8) | (c << 16) | (static_cast<std::uint32_t>(d) << 24);
  return tesso::net_utils::network_address{tesso::net_utils::ipv4_network_address{ip, port}};
}

// A public host numbered n.
inline tesso::net_utils::network_address host(unsigned n, std::uint16_t port = 32880) {
  return ip4(20, (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff, port);
}

inline nodetool::peerlist_entry seen_entry(const tesso::net_utils::network_address& adr, std::int64_t last_seen,
                                           nodetool::peerid_type id = 1) {
  nodetool::peerlist_entry pe{};
  pe.adr = adr;
  pe.id = id;
  pe.last_seen = last_seen;
  return pe;
}

}  // namespace p2ptest
