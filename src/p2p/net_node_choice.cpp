// Which white or gray peer to connect to next: one per host, one per /24 on
// the public internet, recently seen and stripe-serving peers first, and a
// bounded number of attempts per call.

#include <algorithm>
#include <boost/optional/optional.hpp>
#include <ctime>
#include <deque>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <unordered_set>

#include "common/pruning.h"
#include "crypto/random.h"
#include "tesso/misc_log_ex.h"
#include "tesso/misc_time.h"
#include "p2p/net_node.h"
#include "tesso/string_tools.h"

#undef TARVIK_DEFAULT_LOG_CATEGORY
#define TARVIK_DEFAULT_LOG_CATEGORY "net.p2p"

namespace nodetool {

using tesso::net_utils::address_type;
using tesso::net_utils::ipv4_network_address;
using tesso::net_utils::ipv6_network_address;
using tesso::net_utils::network_address;
using tesso::net_utils::zone;

namespace {

constexpr std::size_t MAX_WHITE_CANDIDATES = 20;
constexpr int CHOICE_PASSES = 3;

bool is_mapped_ipv4(const ipv6_network_address& a) {
  const auto& b = a.bytes();
  return std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; }) && b[10] == 0xff &&
         b[11] == 0xff;
}

std::uint32_t embedded_ipv4(const ipv6_network_address& a) {
  const auto& b = a.bytes();
  // in memory order, as ipv4_network_address keeps it
  return std::uint32_t(b[12]) | std::uint32_t(b[13]) << 8 | std::uint32_t(b[14]) << 16 | std::uint32_t(b[15]) << 24;
}

std::string host_key(const network_address& address) {
  if (address.get_type_id() == address_type::ipv6) {
    const auto& v6 = address.as<ipv6_network_address>();
    if (is_mapped_ipv4(v6)) return ipv4_network_address{embedded_ipv4(v6), 0}.host_str();
  }
  return address.host_str();
}

boost::optional<std::uint32_t> subnet_key(const network_address& address) {
  if (address.get_type_id() == address_type::ipv4)
    return tesso::net_utils::ipv4_network_subnet::apply_mask(address.as<ipv4_network_address>().ip(), 24);
  if (address.get_type_id() == address_type::ipv6) {
    const auto& v6 = address.as<ipv6_network_address>();
    if (is_mapped_ipv4(v6)) return tesso::net_utils::ipv4_network_subnet::apply_mask(embedded_ipv4(v6), 24);
  }
  return boost::none;
}

}  // namespace

std::uint64_t node_server_base::fixed_probability_index(std::uint64_t x, std::uint64_t max_index) {
  if (max_index == 0) return 0;
  return x * x * x / (max_index * max_index * 16 * 16 * 16);
}

std::uint64_t node_server_base::get_random_index_with_fixed_probability(std::uint64_t max_index) {
  if (max_index == 0) return 0;
  std::uint64_t x = 0;
  crypto::generate_random_bytes_thread_safe(sizeof(x), reinterpret_cast<std::uint8_t*>(&x));
  x %= max_index * 16 + 1;
  const std::uint64_t r = fixed_probability_index(x, max_index);
  MDEBUG("Random connection index=" << r << "(x=" << x << ", max_index=" << max_index << ")");
  return r;
}

bool node_server_base::make_new_connection_from_peerlist(network_zone& zone, bool use_white_list) {
  const char* list_name = use_white_list ? "white" : "gray";

  std::vector<peerlist_entry> candidates;
  std::size_t walked = 0;
  {
    std::unordered_set<std::string> hosts;
    zone.m_peerlist.for_each_peer(use_white_list, [&](const peerlist_entry& pe) {
      ++walked;
      if (hosts.insert(host_key(pe.adr)).second) candidates.push_back(pe);
    });
  }
  MDEBUG("Looking at " << candidates.size() << " port-deduplicated peers out of " << walked << ", i.e. dropping "
                       << (walked - candidates.size()));

  const std::size_t limit = use_white_list ? MAX_WHITE_CANDIDATES : std::numeric_limits<std::size_t>::max();
  std::set<peerid_type> tried;
  const bool public_zone = &zone == &m_zones.at(zone::public_);
  crypto::random_device rd;

  for (int pass = 0; pass < CHOICE_PASSES;) {
    if (zone.m_server.is_stop_signal_sent()) return false;
    const std::uint32_t stripe = payload().get_next_needed_pruning_stripe().second;

    std::vector<peerlist_entry> spread;
    if (public_zone) {
      std::set<std::uint32_t> used;
      zone.registry().foreach_connection([&used](p2p_connection_context& context) {
        if (const auto key = subnet_key(context.m_remote_address)) used.insert(*key);
        return true;
      });
      std::vector<std::size_t> order(candidates.size());
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), rd);
      for (const std::size_t i : order) {
        const auto key = subnet_key(candidates[i].adr);
        if (!key || used.insert(*key).second) spread.push_back(candidates[i]);
      }
      std::sort(spread.begin(), spread.end(),
                [](const peerlist_entry& a, const peerlist_entry& b) { return a.last_seen > b.last_seen; });
      MDEBUG("Looking at " << spread.size() << " subnet-deduplicated peers out of " << candidates.size()
                           << ", i.e. dropping " << (candidates.size() - spread.size()));
    }

    const auto filter = [&](const std::vector<peerlist_entry>& from) {
      std::deque<peerlist_entry> out;
      for (const auto& pe : from) {
        if (out.size() >= limit) break;
        if (tried.count(pe.id)) continue;
        if (stripe == 0 || pe.pruning_seed == 0)
          out.push_back(pe);
        else if (tools::get_seed_stripe(pe.pruning_seed) == stripe)
          out.push_front(pe);
      }
      return std::vector<peerlist_entry>(out.begin(), out.end());
    };
    std::vector<peerlist_entry> filtered = filter(public_zone ? spread : candidates);
    if (filtered.empty() && public_zone) filtered = filter(candidates);
    if (filtered.empty()) {
      MINFO("No available peer in " << list_name << " list filtered by " << stripe);
      return false;
    }

    std::size_t index = 0;
    if (use_white_list) {
      index = static_cast<std::size_t>(get_random_index_with_fixed_probability(filtered.size() - 1));
      tools::lock_guard lock(m_used_stripe_peers_mutex);
      if (stripe >= 1 && stripe <= m_used_stripe_peers.size() && !m_used_stripe_peers[stripe - 1].empty()) {
        const network_address reused = m_used_stripe_peers[stripe - 1].front();
        m_used_stripe_peers[stripe - 1].pop_front();
        for (std::size_t i = 0; i < filtered.size(); ++i) {
          if (filtered[i].adr == reused) {
            index = i;
            MDEBUG("Reusing stripe " << stripe << " peer " << filtered[i].adr.str());
            break;
          }
        }
      }
    } else {
      index = std::uniform_int_distribution<std::size_t>(0, filtered.size() - 1)(rd);
    }

    ++pass;
    const peerlist_entry pe = filtered[index];
    if (!tried.insert(pe.id).second) continue;

    MDEBUG("Considering connecting (out) to "
           << list_name << " list peer: " << peerid_to_string(pe.id) << " " << pe.adr.str() << ", pruning seed "
           << tesso::string_tools::to_string_hex(pe.pruning_seed) << " (stripe " << stripe << " needed), in loop pass "
           << pass);

    if (pe.adr == zone.m_own_address) continue;
    if (is_peer_used(pe)) {
      MDEBUG("Peer is used");
      continue;
    }
    if (!is_remote_host_allowed(pe.adr)) {
      MDEBUG("Not allowed");
      continue;
    }
    if (is_addr_recently_failed(pe.adr)) {
      MDEBUG("Recently failed");
      continue;
    }

    const std::time_t now = std::time(nullptr);
    const std::string seen =
        pe.last_seen ? tesso::misc_utils::get_time_interval_string(now > pe.last_seen ? now - pe.last_seen : 0)
                     : std::string("never");
    MDEBUG("Selected peer: " << peerid_to_string(pe.id) << " " << pe.adr.str() << ", pruning seed "
                             << tesso::string_tools::to_string_hex(pe.pruning_seed)
                             << " [peer_list=" << (use_white_list ? white : gray) << "] last_seen: " << seen);

    const std::time_t begin = std::time(nullptr);
    if (try_to_connect_and_handshake_with_new_peer(pe.adr, false, static_cast<std::uint64_t>(pe.last_seen),
                                                   use_white_list ? white : gray, 0))
      return true;
    const std::time_t end = std::time(nullptr);
    MDEBUG("Handshake failed after " << tesso::misc_utils::get_time_interval_string(end > begin ? end - begin : 0));
  }
  return false;
}

}  // namespace nodetool
