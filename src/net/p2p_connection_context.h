#pragma once
// The node's record of one P2P connection: the sync record of the payload
// handler plus what the handshake learnt of the peer. One per connection,
// shared by the levin layer, the node and the sync handler.

#include <atomic>
#include <cstdint>
#include <set>
#include <utility>

#include "tesso/net/net_utils_base.h"
#include "tesso/relaxed_atomic.h"
#include "net/peerlist_entry.h"

namespace nodetool {

// Whether a timed sync to the peer awaits its reply. The idle sync sets it
// from its own thread while the reply clears it on the connection's strand,
// and copies of the context read it from either, so it is atomic.
class sync_pending_flag {
 public:
  sync_pending_flag() = default;
  sync_pending_flag(const sync_pending_flag& other) noexcept : m_set(other.is_set()) {}
  sync_pending_flag& operator=(const sync_pending_flag& other) noexcept {
    m_set.store(other.is_set(), std::memory_order_relaxed);
    return *this;
  }

  // True for the one caller that found it clear.
  bool try_set() noexcept { return !m_set.exchange(true, std::memory_order_acq_rel); }
  void clear() noexcept { m_set.store(false, std::memory_order_release); }
  bool is_set() const noexcept { return m_set.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> m_set{false};
};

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

  // Set on the connection's strand by the handshake and support-flags
  // replies while registry walks copy the context from other threads.
  tesso::relaxed_atomic<peerid_type> peer_id{0};
  tesso::relaxed_atomic<std::uint32_t> support_flags{0};
  sync_pending_flag m_timed_sync_pending;
  // Addresses already sent to this peer in peer-list answers; only grows.
  std::set<tesso::net_utils::network_address, address_less> m_sent_addresses;
};

}  // namespace nodetool
