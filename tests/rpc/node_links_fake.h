/*
 * Answers the server's questions from plain public members, which a test sets before a call and
 * reads after it, with no network behind them. The one object serves as both node server and
 * connection filter, so a ban placed through the first is seen at once through the second. Bans
 * are stored as absolute end times on the system clock, and expired ones stay in the maps until
 * they are removed or replaced.
 */
#pragma once
// A stand-in for what the RPC server asks of the P2P node server and its
// sync handler: connections, a real block queue, peer lists by zone, and
// host and subnet bans with their end times.

#include <ctime>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cryptonote_protocol/block_queue.h"
#include "cryptonote_protocol/connection_info.h"
#include "rpc/rpc_server_links.h"

namespace zeld_test {

class node_links_fake : public cryptonote::i_rpc_node_server, public tesso::net_utils::i_connection_filter {
 public:
  using network_address = tesso::net_utils::network_address;
  using subnet = tesso::net_utils::ipv4_network_subnet;

  // Returning the object itself makes the filter and the node share the same host bans.
  tesso::net_utils::i_connection_filter& connection_filter() override { return *this; }
  // The exact opposite of is_host_blocked. The time pointer is ignored, so a caller's variable is
  // left as it was.
  bool is_remote_host_allowed(const network_address& address, std::time_t* = nullptr) override {
    return !is_host_blocked(address, nullptr);
  }
  bool is_synchronized() const override { return synchronized; }
  // A second ban on the same host_str() replaces the end time and does not add to it. With zero
  // seconds the end is already reached, so the host does not count as blocked.
  bool block_host(const network_address& address, std::time_t seconds, bool) override {
    hosts[address.host_str()] = std::time(nullptr) + seconds;
    return true;
  }
  void set_rpc_credits_per_hash(std::uint32_t) override {}
  // Only counted, so a test can tell that a stop was asked for and how often.
  void send_stop_signal() override { ++stop_signals; }
  // Stays 0 whatever connections holds; the total below counts every entry in that list.
  std::uint64_t get_public_outgoing_connections_count() override { return 0; }
  std::uint64_t get_public_connections_count() override { return connections.size(); }
  // The white and gray counts take in each entry whatever its zone, unlike get_peerlist with
  // public_only set.
  std::uint64_t get_public_white_peers_count() override { return white.size(); }
  std::uint64_t get_public_gray_peers_count() override { return gray.size(); }
  bool is_busy_syncing() override { return false; }
  void change_max_out_public_peers(std::uint32_t count) override { max_out = count; }
  std::uint32_t get_max_out_public_peers() const override { return max_out; }
  void change_max_in_public_peers(std::uint32_t count) override { max_in = count; }
  std::uint32_t get_max_in_public_peers() const override { return max_in; }
  std::list<cryptonote::connection_info> get_connections() override { return connections; }
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override { return stripe; }
  const cryptonote::block_queue& get_block_queue() const override { return queue; }
  // Appends to both vectors without clearing them. With public_only set, entries from other zones
  // are left out.
  bool get_peerlist(std::vector<nodetool::peerlist_entry>& w, std::vector<nodetool::peerlist_entry>& g,
                    bool public_only) override {
    for (const auto& e : white)
      if (!public_only || e.adr.get_zone() == tesso::net_utils::zone::public_) w.push_back(e);
    for (const auto& e : gray)
      if (!public_only || e.adr.get_zone() == tesso::net_utils::zone::public_) g.push_back(e);
    return true;
  }
  // Looks at host bans alone; subnet bans have their own map and listing. A ban set at 1000 for 60
  // seconds ends at 1060: at 1059 one second is left, at 1060 the host is free. seconds_left is
  // written only when the host is blocked and the pointer is not null.
  bool is_host_blocked(const network_address& address, std::time_t* seconds_left) override {
    const auto it = hosts.find(address.host_str());
    const std::time_t now = std::time(nullptr);
    if (it == hosts.end() || it->second <= now) return false;
    if (seconds_left) *seconds_left = it->second - now;
    return true;
  }
  // True when an entry was there to remove, even one whose time had run out.
  bool unblock_host(const network_address& address) override { return hosts.erase(address.host_str()) > 0; }
  bool block_subnet(const subnet& s, std::time_t seconds) override {
    subnets[s] = std::time(nullptr) + seconds;
    return true;
  }
  bool unblock_subnet(const subnet& s) override { return subnets.erase(s) > 0; }
  // A copy holding end times, not seconds left, with expired bans still in it.
  std::map<std::string, std::time_t> get_blocked_hosts() override { return hosts; }
  std::map<subnet, std::time_t> get_blocked_subnets() override { return subnets; }

  bool synchronized = true;
  std::uint32_t max_out = 12, max_in = 64;
  int stop_signals = 0;
  std::list<cryptonote::connection_info> connections;
  std::pair<std::uint32_t, std::uint32_t> stripe{0, 0};
  // Handed out by reference through get_block_queue, so a test fills it here and the reference is
  // valid as long as this object lives.
  cryptonote::block_queue queue;
  std::vector<nodetool::peerlist_entry> white, gray;
  std::map<std::string, std::time_t> hosts;
  std::map<subnet, std::time_t> subnets;
};

}  // namespace zeld_test
