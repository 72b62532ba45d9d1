#include <limits>

#include "tesso/misc_log_ex.h"
#include "p2p/net_node.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

namespace {

using tesso::net_utils::address_type;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::network_address;

constexpr std::time_t P2P_IP_BLOCKTIME = 86400;
constexpr std::uint64_t P2P_IP_FAILS_BEFORE_BLOCK = 10;
constexpr std::uint64_t P2P_IP_FAILS_AFTER_BLOCK = 5;
constexpr std::time_t P2P_FAILED_ADDR_FORGET_SECONDS = 3600;

std::time_t ban_end(std::time_t now, std::time_t seconds) {
  if (seconds > 0 && now > BAN_FOREVER - seconds) return BAN_FOREVER;
  return now + seconds;
}

bool is_ipv4(const network_address& address) { return address.get_type_id() == address_type::ipv4; }

}  // namespace

bool node_server_base::block_host(network_address address, std::time_t seconds, bool only_extend) {
  if (!address.is_blockable()) return false;

  const std::time_t now = now_s();
  tools::lock_guard lock(m_ban_lock);
  const std::time_t limit = ban_end(now, seconds);
  const std::string host = address.host_str();

  bool added = false;
  const auto it = m_host_bans.find(host);
  if (it == m_host_bans.end()) {
    m_host_bans.emplace(host, limit);
    added = true;
    if (is_ipv4(address)) {
      const auto& ipv4 = address.as<ipv4_network_address>();
      for (const auto& subnet : m_subnet_bans)
        if (subnet.first.matches(ipv4)) {
          added = false;
          break;
        }
    }
  } else if (!only_extend || it->second < limit) {
    it->second = limit;
  }

  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    std::vector<connection_id_t> ids;
    zone.registry().foreach_connection([&](p2p_connection_context& context) {
      if (context.m_remote_address.is_same_host(address)) ids.push_back(context.m_connection_id);
      return true;
    });

    peerlist_entry pe{};
    pe.adr = address;
    if (address.port()) {
      zone.m_peerlist.remove_from_peer_white(pe);
      zone.m_peerlist.remove_from_peer_gray(pe);
      zone.m_peerlist.remove_from_peer_anchor(address);
    } else {
      zone.m_peerlist.evict_host_from_peerlist(true, pe);
      zone.m_peerlist.evict_host_from_peerlist(false, pe);
    }

    for (const auto& id : ids) zone.registry().close(id, false);
  }

  if (added)
    MCLOG_CYAN(el::Level::Info, "global", "Host " << host << " blocked.");
  else
    MINFO("Host " << host << " block time updated.");
  return true;
}

bool node_server_base::block_subnet(const tesso::net_utils::ipv4_network_subnet& subnet, std::time_t seconds,
                                    bool only_extend) {
  const std::time_t now = now_s();
  tools::lock_guard lock(m_ban_lock);
  const std::time_t limit = ban_end(now, seconds);
  const auto it = m_subnet_bans.find(subnet);
  const bool added = it == m_subnet_bans.end();
  if (added)
    m_subnet_bans.emplace(subnet, limit);
  else if (!only_extend || it->second < limit)
    it->second = limit;

  const auto inside = [&subnet](const network_address& address) {
    return is_ipv4(address) && subnet.matches(address.as<ipv4_network_address>());
  };
  for (auto& entry : m_zones) {
    network_zone& zone = entry.second;
    std::vector<connection_id_t> ids;
    zone.registry().foreach_connection([&](p2p_connection_context& context) {
      if (inside(context.m_remote_address)) ids.push_back(context.m_connection_id);
      return true;
    });
    for (const auto& id : ids) zone.registry().close(id, false);
    const auto pick = [&inside](const peerlist_entry& pe) { return inside(pe.adr); };
    zone.m_peerlist.filter(true, pick);
    zone.m_peerlist.filter(false, pick);
  }

  if (added)
    MCLOG_CYAN(el::Level::Info, "global", "Subnet " << subnet.host_str() << " blocked.");
  else
    MINFO("Subnet " << subnet.host_str() << " blocked.");
  return true;
}

bool node_server_base::unblock_host(const network_address& address) {
  tools::lock_guard lock(m_ban_lock);
  const auto it = m_host_bans.find(address.host_str());
  if (it == m_host_bans.end()) return false;
  m_host_bans.erase(it);
  MCLOG_CYAN(el::Level::Info, "global", "Host " << address.host_str() << " unblocked.");
  return true;
}

bool node_server_base::unblock_subnet(const tesso::net_utils::ipv4_network_subnet& subnet) {
  tools::lock_guard lock(m_ban_lock);
  const auto it = m_subnet_bans.find(subnet);
  if (it == m_subnet_bans.end()) return false;
  m_subnet_bans.erase(it);
  MCLOG_CYAN(el::Level::Info, "global", "Subnet " << subnet.host_str() << " unblocked.");
  return true;
}

bool node_server_base::is_remote_host_allowed(const network_address& address, std::time_t* seconds_left) {
  tools::lock_guard lock(m_ban_lock);
  const std::time_t now = now_s();

  const auto host = m_host_bans.find(address.host_str());
  if (host != m_host_bans.end()) {
    if (now < host->second) {
      if (seconds_left) *seconds_left = host->second - now;
      return false;
    }
    MCLOG_CYAN(el::Level::Info, "global", "Host " << host->first << " unblocked.");
    m_host_bans.erase(host);
  }

  if (!is_ipv4(address)) return true;
  const auto& ipv4 = address.as<ipv4_network_address>();
  for (auto it = m_subnet_bans.begin(); it != m_subnet_bans.end();) {
    if (it->second <= now) {
      MCLOG_CYAN(el::Level::Info, "global", "Subnet " << it->first.host_str() << " unblocked.");
      it = m_subnet_bans.erase(it);
      continue;
    }
    if (it->first.matches(ipv4)) {
      if (seconds_left) *seconds_left = it->second - now;
      return false;
    }
    ++it;
  }
  return true;
}

bool node_server_base::is_host_blocked(const network_address& address, std::time_t* seconds_left) {
  tools::lock_guard lock(m_ban_lock);
  return !is_remote_host_allowed(address, seconds_left);
}

std::map<std::string, std::time_t> node_server_base::get_blocked_hosts() {
  tools::lock_guard lock(m_ban_lock);
  return m_host_bans;
}

std::map<tesso::net_utils::ipv4_network_subnet, std::time_t> node_server_base::get_blocked_subnets() {
  tools::lock_guard lock(m_ban_lock);
  return m_subnet_bans;
}

bool node_server_base::add_host_fail(const network_address& address, unsigned int score) {
  if (!address.is_blockable()) return false;
  // Every endpoint of this node is on this machine: a misbehaving local peer is dropped by its
  // caller, never scored into a ban that would lock out the node's own tools.
  if (address.is_loopback()) return false;

  tools::lock_guard lock(m_fail_scores_lock);
  const std::string host = address.host_str();
  const std::uint64_t fails = m_fail_scores[host] += score;
  MDEBUG("Host " << host << " fail score=" << fails);
  if (fails > P2P_IP_FAILS_BEFORE_BLOCK) {
    const auto it = m_fail_scores.find(host);
    if (it == m_fail_scores.end()) {
      MERROR("internal error");
      return false;
    }
    it->second = P2P_IP_FAILS_AFTER_BLOCK;
    block_host(address, P2P_IP_BLOCKTIME, false);
  }
  return true;
}

void node_server_base::record_addr_failed(const network_address& address) {
  tools::lock_guard lock(m_failed_addrs_lock);
  m_failed_addrs[address.host_str()] = now_s();
}

bool node_server_base::is_addr_recently_failed(const network_address& address) {
  tools::lock_guard lock(m_failed_addrs_lock);
  const auto it = m_failed_addrs.find(address.host_str());
  if (it == m_failed_addrs.end()) return false;
  return now_s() - it->second <= P2P_FAILED_ADDR_FORGET_SECONDS;
}

bool node_server_base::is_host_limit(const network_address& address) {
  network_zone& zone = m_zones.at(address.get_zone());
  if (zone.m_in_peer_count >= zone.m_config.m_net_config.max_in_connections) {
    MWARNING("Exceeded max incoming connections, so dropping this one.");
    return true;
  }
  if (has_too_many_connections(address)) {
    MWARNING("CONNECTION FROM " << address.host_str() << " REFUSED, too many connections from the same address");
    return true;
  }
  return false;
}

bool node_server_base::has_too_many_connections(const network_address& address) {
  if (address.get_zone() != tesso::net_utils::zone::public_) return false;
  std::uint32_t count = 0;
  m_zones.at(tesso::net_utils::zone::public_).registry().foreach_connection([&](p2p_connection_context& context) {
    if (context.m_is_income && context.m_remote_address.is_same_host(address)) ++count;
    return count < m_max_conns_per_ip;
  });
  return count >= m_max_conns_per_ip;
}

}  // namespace nodetool
