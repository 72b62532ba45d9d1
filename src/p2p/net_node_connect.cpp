// Outgoing connections: the connection maker that keeps every zone at its
// outgoing maximum, the single attempt with its handshake, and the tests
// whether a peer is already in use.

#include <algorithm>
#include <boost/thread/thread.hpp>
#include <ctime>
#include <random>

#include "tesso/misc_log_ex.h"
#include "tesso/misc_time.h"
#include "p2p/net_node.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

using tesso::net_utils::network_address;
using tesso::net_utils::zone;

namespace {

constexpr std::uint64_t ANCHOR_CONNECTIONS_COUNT = 2;
constexpr std::uint64_t WHITE_SHARE_PERCENT = 70;

std::string last_seen_text(std::uint64_t last_seen) {
  if (last_seen == 0) return "never";
  const std::time_t now = std::time(nullptr);
  const std::time_t seen = static_cast<std::time_t>(last_seen);
  return tesso::misc_utils::get_time_interval_string(now > seen ? now - seen : 0);
}

}  // namespace

bool node_server_base::connections_maker() {
  if (m_offline) return true;

  if (!m_exclusive_peers.empty()) {
    for (const auto& address : m_exclusive_peers) {
      if (m_zones.at(zone::public_).m_server.is_stop_signal_sent()) return false;
      if (is_addr_connected(address)) continue;
      try_to_connect_and_handshake_with_new_peer(address, false, 0, white, 0);
    }
    return true;
  }

  bool one_succeeded = false;
  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    const std::uint64_t start = get_outgoing_connections_count(zone);

    std::size_t white_count = 0;
    {
      tools::lock_guard lock(zone.m_peerlist.get_lock());
      white_count = zone.m_peerlist.get_white_count();
    }
    if (white_count == 0 && !connect_to_seed(entry.first)) continue;

    if (entry.first == zone::public_) {
      bool stopping = false;
      for (const auto& address : m_priority_peers) {
        if (zone.m_server.is_stop_signal_sent()) {
          stopping = true;
          break;
        }
        if (!is_addr_connected(address)) try_to_connect_and_handshake_with_new_peer(address, false, 0, white, 0);
      }
      if (stopping) continue;
    }

    const std::uint64_t max = zone.m_config.m_net_config.max_out_connections;
    const std::uint64_t base = max * WHITE_SHARE_PERCENT / 100;

    std::uint64_t count = get_outgoing_connections_count(zone);
    while (count < max) {
      const std::uint64_t expected = payload().get_next_needed_pruning_stripe().second ? max : base;
      if (count < expected) {
        while (get_outgoing_connections_count(zone) < ANCHOR_CONNECTIONS_COUNT &&
               make_expected_connections_count(zone, anchor, ANCHOR_CONNECTIONS_COUNT)) {
        }
        while (get_outgoing_connections_count(zone) < expected &&
               make_expected_connections_count(zone, white, expected)) {
        }
        while (get_outgoing_connections_count(zone) < max && make_expected_connections_count(zone, gray, max)) {
        }
      } else {
        while (get_outgoing_connections_count(zone) < max && make_expected_connections_count(zone, gray, max)) {
        }
        while (get_outgoing_connections_count(zone) < max && make_expected_connections_count(zone, white, max)) {
        }
      }
      if (zone.m_server.is_stop_signal_sent()) return false;

      const std::uint64_t now_count = get_outgoing_connections_count(zone);
      if (now_count <= count) {
        try {
          boost::this_thread::sleep_for(boost::chrono::seconds(1));
        } catch (const boost::thread_interrupted&) {
          return false;
        }
        break;
      }
      count = now_count;
    }

    if (get_outgoing_connections_count(zone) == start && start < max) {
      MINFO("Failed to connect to any, trying seeds");
      if (connect_to_seed(entry.first)) one_succeeded = true;
    } else {
      one_succeeded = true;
    }
  }
  return one_succeeded;
}

bool node_server_base::make_expected_connections_count(network_zone& zone, PeerType type, std::uint64_t expected) {
  if (m_offline) return false;

  std::vector<anchor_peerlist_entry> anchors;
  if (type == anchor) {
    tools::lock_guard lock(zone.m_peerlist.get_lock());
    zone.m_peerlist.get_and_empty_anchor_peerlist(anchors);
  }

  const std::uint64_t count = get_outgoing_connections_count(zone);
  if (count >= expected) return true;
  if (zone.m_server.is_stop_signal_sent()) return false;

  MDEBUG("Making expected connection, type " << static_cast<int>(type) << ", " << count << "/" << expected
                                             << " connections");
  switch (type) {
    case anchor:
      return make_new_connection_from_anchor_peerlist(anchors);
    case white:
      return make_new_connection_from_peerlist(zone, true);
    case gray:
      return make_new_connection_from_peerlist(zone, false);
  }
  return true;
}

bool node_server_base::make_new_connection_from_anchor_peerlist(const std::vector<anchor_peerlist_entry>& anchors) {
  for (const auto& pe : anchors) {
    MDEBUG("Considering connecting (out) to anchor peer: " << peerid_to_string(pe.id) << " " << pe.adr.str());
    if (is_peer_used(pe)) {
      MDEBUG("Peer is used");
      continue;
    }
    if (!is_remote_host_allowed(pe.adr) || is_addr_recently_failed(pe.adr)) continue;

    const std::time_t now = std::time(nullptr);
    MDEBUG("Selected peer: " << peerid_to_string(pe.id) << " " << pe.adr.str() << "[peer_type=" << anchor
                             << "] first_seen: "
                             << tesso::misc_utils::get_time_interval_string(now > pe.first_seen ? now - pe.first_seen
                                                                                                : 0));
    if (try_to_connect_and_handshake_with_new_peer(pe.adr, false, 0, anchor, static_cast<std::uint64_t>(pe.first_seen)))
      return true;
    MDEBUG("Handshake failed");
  }
  return false;
}

bool node_server_base::try_to_connect_and_handshake_with_new_peer(const network_address& address,
                                                                  bool just_take_peerlist, std::uint64_t last_seen,
                                                                  PeerType peer_type, std::uint64_t first_seen) {
  const auto found = m_zones.find(address.get_zone());
  if (found == m_zones.end()) return false;
  network_zone& zone = found->second;
  if (zone.m_connect == nullptr) return false;
  if (address == zone.m_own_address) return false;

  const std::uint32_t max = zone.m_config.m_net_config.max_out_connections;
  const std::uint32_t out = zone.m_out_peer_count.load();
  if (out == max) return false;
  if (out > max) {
    zone.registry().delete_connections(1, false);
    --zone.m_out_peer_count;
    return false;
  }

  MDEBUG("Connecting to " << address.str() << " (peer_type=" << static_cast<int>(peer_type)
                          << ", last_seen: " << last_seen_text(last_seen) << ")...");

  const char* priority = is_priority_node(address) ? "[priority]" : "";
  auto connection = zone.m_connect(zone, address, m_ssl_support);
  if (!connection) {
    MINFO(priority << "Connect failed to " << address.str());
    record_addr_failed(address);
    return false;
  }
  p2p_connection_context& context = *connection;
  context.m_anchor = peer_type == anchor;

  peerid_type pi = 0;
  if (!do_handshake_with_peer(pi, context, just_take_peerlist)) {
    MINFO(context << priority << "Failed to HANDSHAKE with peer " << address.str());
    record_addr_failed(address);
    return false;
  }

  if (just_take_peerlist) {
    zone.registry().close(context.m_connection_id);
    MDEBUG(context << "CONNECTION HANDSHAKED OK AND CLOSED.");
    return true;
  }

  const std::time_t now = std::time(nullptr);
  peerlist_entry pe{};
  pe.adr = address;
  pe.id = pi;
  pe.last_seen = static_cast<std::int64_t>(now);
  pe.pruning_seed = context.m_pruning_seed;
  pe.rpc_port = context.m_rpc_port;
  pe.rpc_credits_per_hash = context.m_rpc_credits_per_hash;
  zone.m_peerlist.append_with_peer_white(pe, false);

  {
    tools::lock_guard lock(zone.m_peerlist.get_lock());
    bool known = false;
    peerlist_types lists;
    zone.m_peerlist.get_peerlist(lists);
    for (const auto& a : lists.anchor) known = known || a.adr == address;
    if (!known) {
      anchor_peerlist_entry ape{};
      ape.adr = address;
      ape.id = pi;
      ape.first_seen = first_seen ? static_cast<std::int64_t>(first_seen) : static_cast<std::int64_t>(now);
      zone.m_peerlist.append_with_peer_anchor(ape);
    }
  }

  zone.m_notifier.on_handshake_complete(context.m_connection_id, context.m_is_income);
  zone.m_notifier.new_out_connection();
  MDEBUG(context << "CONNECTION HANDSHAKED OK.");
  return true;
}

bool node_server_base::check_connection_and_handshake_with_peer(const network_address& address,
                                                                std::uint64_t last_seen) {
  const auto found = m_zones.find(address.get_zone());
  if (found == m_zones.end()) return false;
  network_zone& zone = found->second;
  if (zone.m_connect == nullptr) return false;

  MINFO("Connecting to " << address.str() << "(last_seen: " << last_seen_text(last_seen) << ")...");
  const char* priority = is_priority_node(address) ? "[priority]" : "";
  auto connection = zone.m_connect(zone, address, m_ssl_support);
  if (!connection) {
    MINFO(priority << "Connect failed to " << address.str());
    record_addr_failed(address);
    return false;
  }
  p2p_connection_context& context = *connection;
  context.m_anchor = false;
  peerid_type pi = 0;
  if (!do_handshake_with_peer(pi, context, true)) {
    MINFO(context << priority << "Failed to HANDSHAKE with peer " << address.str());
    record_addr_failed(address);
    return false;
  }
  zone.registry().close(context.m_connection_id);
  MDEBUG(context << "CONNECTION HANDSHAKED OK AND CLOSED.");
  return true;
}

namespace {

template <class entry_t>
bool peer_in_use(node_server_base::network_zone& zone, tesso::net_utils::zone zone_id, const entry_t& peer) {
  if (zone_id == zone::public_ && peer.id == zone.m_config.m_peer_id) return true;
  bool used = false;
  zone.registry().foreach_connection([&](p2p_connection_context& context) {
    if (zone_id == zone::public_ && context.peer_id == peer.id && peer.adr.is_same_host(context.m_remote_address))
      used = true;
    else if (!context.m_is_income && peer.adr == context.m_remote_address)
      used = true;
    return !used;
  });
  return used;
}

}  // namespace

bool node_server_base::is_peer_used(const peerlist_entry& peer) {
  const auto found = m_zones.find(peer.adr.get_zone());
  return found != m_zones.end() && peer_in_use(found->second, found->first, peer);
}

bool node_server_base::is_peer_used(const anchor_peerlist_entry& peer) {
  const auto found = m_zones.find(peer.adr.get_zone());
  return found != m_zones.end() && peer_in_use(found->second, found->first, peer);
}

bool node_server_base::is_addr_connected(const network_address& peer) {
  const auto found = m_zones.find(peer.get_zone());
  if (found == m_zones.end()) return false;
  bool connected = false;
  found->second.registry().foreach_connection([&](p2p_connection_context& context) {
    if (!context.m_is_income && peer == context.m_remote_address) connected = true;
    return !connected;
  });
  return connected;
}

bool node_server_base::is_priority_node(const network_address& address) {
  return std::find(m_priority_peers.begin(), m_priority_peers.end(), address) != m_priority_peers.end() ||
         std::find(m_exclusive_peers.begin(), m_exclusive_peers.end(), address) != m_exclusive_peers.end();
}

}  // namespace nodetool
