#include <algorithm>
#include <boost/uuid/uuid_io.hpp>
#include <sstream>

#include "tesso/misc_language.h"
#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

using tesso::net_utils::zone;

std::uint64_t node_server_base::get_public_connections_count() {
  const auto it = m_zones.find(zone::public_);
  return it == m_zones.end() ? 0 : it->second.registry().get_connections_count();
}

bool node_server_base::relay_notify_to_list(int command, tesso::levin::message_writer message,
                                            std::vector<std::pair<zone, connection_id_t>> connections) {
  const tesso::byte_slice bytes = message.finalize_notify(static_cast<std::uint32_t>(command));
  std::sort(connections.begin(), connections.end());

  auto current = m_zones.begin();
  for (const auto& target : connections) {
    while (current != m_zones.end() && current->first < target.first) ++current;
    if (current == m_zones.end()) {
      MWARNING("Unable to relay all messages, " << tesso::net_utils::zone_to_string(target.first) << " not available");
      return false;
    }
    if (current->first == target.first)
      current->second.registry().send(bytes.get_slice(0, bytes.size()), target.second);
  }
  return true;
}

zone node_server_base::send_txs(std::vector<cryptonote::blobdata> txs, zone origin, const connection_id_t& source,
                                cryptonote::relay_method tx_relay) {
  if (m_zones.empty()) return zone::invalid;

  const auto send = [&](std::map<zone, network_zone>::iterator it) {
    return it->second.m_notifier.send_txs(std::move(txs), source, tx_relay) ? it->first : zone::invalid;
  };

  if (origin != zone::invalid) return send(m_zones.begin());
  if (m_zones.size() <= 2) return send(std::prev(m_zones.end()));

  const auto first = std::next(m_zones.begin());
  for (auto it = first; it != m_zones.end() && it->first <= zone::tor; ++it) {
    const auto status = it->second.m_notifier.get_status();
    if (status.noise_enabled && status.channels_full) return send(it);
  }
  for (auto it = first; it != m_zones.end() && it->first <= zone::tor; ++it) {
    if (it->second.m_connect != nullptr && it->second.m_notifier.get_status().has_outgoing) return send(it);
  }

  MWARNING("Unable to send " << txs.size() << " transaction(s): anonymity networks had no outgoing connections");
  return zone::invalid;
}

bool node_server_base::invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                                             const tesso::net_utils::connection_context_base& context) {
  if (is_filtered_command(context.m_remote_address, command)) return false;
  network_zone& zone = m_zones.at(context.m_remote_address.get_zone());
  return zone.registry().send(message.finalize_notify(static_cast<std::uint32_t>(command)), context.m_connection_id) ==
         1;
}

bool node_server_base::drop_connection(const tesso::net_utils::connection_context_base& context) {
  m_zones.at(context.m_remote_address.get_zone()).registry().close(context.m_connection_id, false);
  return true;
}

void node_server_base::request_callback(const tesso::net_utils::connection_context_base& context) {
  registry_t& registry = m_zones.at(context.m_remote_address.get_zone()).registry();
  registry_t::handler_t* handler = nullptr;
  if (registry.find_and_lock_connection(context.m_connection_id, handler) != tesso::levin::LEVIN_OK) return;
  auto release = tesso::misc_utils::create_scope_leave_handler([handler] { handler->finish_outer_call(); });
  handler->request_callback();
}

void node_server_base::for_each_connection(const connection_callback& f) {
  for (auto& zone : m_zones) {
    zone.second.registry().foreach_connection(
        [&f](p2p_connection_context& context) { return f(context, context.peer_id, context.support_flags); });
  }
}

bool node_server_base::for_connection(const connection_id_t& id, const connection_callback& f) {
  for (auto& zone : m_zones) {
    registry_t::handler_t* handler = nullptr;
    if (zone.second.registry().find_and_lock_connection(id, handler) != tesso::levin::LEVIN_OK) continue;
    auto release = tesso::misc_utils::create_scope_leave_handler([handler] { handler->finish_outer_call(); });
    p2p_connection_context& context = handler->get_context_ref();
    if (f(context, context.peer_id, context.support_flags)) return true;
  }
  return false;
}

void node_server_base::callback(p2p_connection_context& context) { payload().on_callback(context); }

void node_server_base::on_connection_new(p2p_connection_context& context) {
  MINFO("[" << tesso::net_utils::print_connection_context(context) << "] NEW CONNECTION");
}

void node_server_base::on_connection_close(p2p_connection_context& context) {
  network_zone& zone = m_zones.at(context.m_remote_address.get_zone());
  const bool stopping = zone.m_server.is_stop_signal_sent();
  if (!stopping && !context.m_is_income) zone.m_peerlist.remove_from_peer_anchor(context.m_remote_address);
  if (!stopping) zone.m_notifier.on_connection_close(context.m_connection_id);
  payload().on_connection_close(context);
  MINFO("[" << tesso::net_utils::print_connection_context(context) << "] CLOSE CONNECTION");
}

std::uint64_t node_server_base::get_public_white_peers_count() {
  const auto it = m_zones.find(zone::public_);
  return it == m_zones.end() ? 0 : it->second.m_peerlist.get_white_count();
}

std::uint64_t node_server_base::get_public_gray_peers_count() {
  const auto it = m_zones.find(zone::public_);
  return it == m_zones.end() ? 0 : it->second.m_peerlist.get_gray_count();
}

bool node_server_base::get_peerlist(std::vector<peerlist_entry>& white, std::vector<peerlist_entry>& gray,
                                    bool public_only) {
  for (auto& zone : m_zones) {
    if (public_only && zone.first != zone::public_) continue;
    std::vector<peerlist_entry> zone_gray, zone_white;
    zone.second.m_peerlist.get_peerlist(zone_gray, zone_white);
    white.insert(white.end(), zone_white.begin(), zone_white.end());
    gray.insert(gray.end(), zone_gray.begin(), zone_gray.end());
  }
  return true;
}

// The registry's own count, asked without its lock: every get_info asks.
// Like every count, it refreshes the zone's figure, written only when it
// moved, so that callers share no written cache line.
std::uint64_t node_server_base::get_public_outgoing_connections_count() {
  const auto it = m_zones.find(zone::public_);
  if (it == m_zones.end()) return 0;
  network_zone& zone = it->second;
  const auto count = static_cast<std::uint32_t>(zone.registry().get_out_connections_count());
  if (zone.m_out_peer_count.load(std::memory_order_relaxed) != count) zone.m_out_peer_count.store(count);
  return count;
}

std::uint64_t node_server_base::get_incoming_connections_count(network_zone& zone) {
  std::uint64_t count = 0;
  zone.registry().foreach_connection([&count](p2p_connection_context& context) {
    if (context.m_is_income) ++count;
    return true;
  });
  return count;
}

std::uint64_t node_server_base::get_incoming_connections_count() {
  std::uint64_t count = 0;
  for (auto& zone : m_zones) count += get_incoming_connections_count(zone.second);
  return count;
}

std::uint64_t node_server_base::get_outgoing_connections_count(network_zone& zone) {
  std::uint64_t count = 0;
  zone.registry().foreach_connection([&count](p2p_connection_context& context) {
    if (!context.m_is_income) ++count;
    return true;
  });
  zone.m_out_peer_count.exchange(static_cast<std::uint32_t>(count));
  return count;
}

std::uint64_t node_server_base::get_outgoing_connections_count() {
  std::uint64_t count = 0;
  for (auto& zone : m_zones) count += get_outgoing_connections_count(zone.second);
  return count;
}

std::string node_server_base::print_connections_container() {
  std::stringstream ss;
  for (auto& zone : m_zones) {
    zone.second.registry().foreach_connection([&ss](p2p_connection_context& context) {
      ss << context.m_remote_address.str() << " \t\tpeer_id " << peerid_to_string(context.peer_id) << " \t\tconn_id "
         << context.m_connection_id << (context.m_is_income ? " INC" : " OUT") << std::endl;
      return true;
    });
  }
  return ss.str();
}

bool node_server_base::log_connections() {
  MINFO("Connections: \r\n" << print_connections_container());
  return true;
}

void node_server_base::add_used_stripe_peer(const cryptonote::cryptonote_connection_context& context) {
  const std::uint32_t seed = context.m_pruning_seed;
  if (seed == 0 || (seed & 0x78) != 0) return;
  const std::uint32_t index = seed & 0x7f;
  tools::lock_guard lock(m_used_stripe_peers_mutex);
  MINFO("adding stripe " << (index + 1) << " peer: " << context.m_remote_address.str());
  auto& list = m_used_stripe_peers[index];
  list.remove(context.m_remote_address);
  list.push_back(context.m_remote_address);
}

void node_server_base::remove_used_stripe_peer(const cryptonote::cryptonote_connection_context& context) {
  const std::uint32_t seed = context.m_pruning_seed;
  if (seed == 0 || (seed & 0x78) != 0) return;
  const std::uint32_t index = seed & 0x7f;
  tools::lock_guard lock(m_used_stripe_peers_mutex);
  MINFO("removing stripe " << (index + 1) << " peer: " << context.m_remote_address.str());
  m_used_stripe_peers[index].remove(context.m_remote_address);
}

void node_server_base::clear_used_stripe_peers() {
  tools::lock_guard lock(m_used_stripe_peers_mutex);
  MINFO("clearing used stripe peers");
  for (auto& list : m_used_stripe_peers) list.clear();
}

boost::optional<p2p_connection_context> node_server_base::public_connect(
    network_zone& zone, const tesso::net_utils::network_address& address, tesso::net_utils::ssl_support_t ssl_support) {
  std::string host;
  std::string port;
  if (address.get_type_id() == tesso::net_utils::address_type::ipv4) {
    const auto& ipv4 = address.as<tesso::net_utils::ipv4_network_address>();
    host = tesso::string_tools::get_ip_string_from_int32(ipv4.ip());
    port = std::to_string(ipv4.port());
  } else if (address.get_type_id() == tesso::net_utils::address_type::ipv6) {
    const auto& ipv6 = address.as<tesso::net_utils::ipv6_network_address>();
    host = ipv6.host_str();
    port = std::to_string(ipv6.port());
  } else {
    MERROR("Only IPv4 or IPv6 addresses are supported here");
    return boost::none;
  }
  p2p_connection_context context{};
  if (!zone.m_server.connect(host, port, zone.m_config.m_net_config.connection_timeout_ms, context, "0.0.0.0",
                             ssl_support))
    return boost::none;
  return context;
}

}  // namespace nodetool
