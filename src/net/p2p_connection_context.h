#pragma once
// The node's record of one P2P connection: the sync record of the payload
// handler plus what the handshake learnt of the peer. One per connection,
// shared by the levin layer, the node and the sync handler.

#include <cstdint>
#include <set>
#include <utility>

#include "tesso/net/net_utils_base.h"
#include "net/peerlist_entry.h"

namespace nodetool {

template <class base_type>
struct p2p_connection_context_t : base_type {
  struct address_less {
    bool operator()(const tesso::net_utils::network_address& a, const tesso::net_utils::network_address& b) const {
      return a.less(b);
    }
  };

  p2p_connection_context_t() = default;
  p2p_connection_context_t(const p2p_connection_context_t&) = default;
  p2p_connection_context_t(p2p_connection_context_t&&) = default;
  p2p_connection_context_t& operator=(const p2p_connection_context_t&) = default;
  p2p_connection_context_t& operator=(p2p_connection_context_t&&) = default;

  peerid_type peer_id = 0;
  std::uint32_t support_flags = 0;
  bool m_timed_sync_pending = false;
  // Addresses already sent to this peer in peer-list answers; only grows.
  std::set<tesso::net_utils::network_address, address_less> m_sent_addresses;
};

}  // namespace nodetool
