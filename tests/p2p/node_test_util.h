/*
 * Gives tests a node they can steer: its clocks, DNS lookups and online switch can be replaced and
 * its internal tables read. The fixture builds an online node in a fixed order, with the switch
 * and the DNS answers set before init and the loopback-only connect set before the server runs, so
 * no outside host is contacted. Log messages are captured, and each read consumes them. A test
 * that starts such a node must also stop it, because its server runs on threads of its own.
 */
#pragma once
// The node fixture: the test-only access to the node's clocks, tables and
// online switch, and an online node on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "helpers/ports.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "p2p/net_node.h"
#include "p2p/node_fake.h"
#include "tesso/levin_test_support.h"

namespace nodetool {

// Static functions only, each taking the node it works on. The setters take no lock, so call them
// before another thread uses the value they replace.
class node_server_test_access {
 public:
  using zone_t = node_server_base::network_zone;

  // Online paths run only here: no option or configuration key reaches this.
  static void keep_online(node_server_base& node) { node.m_keep_online_for_tests = true; }
  static void set_clock_us(node_server_base& node, std::function<std::uint64_t()> clock) {
    node.m_clock_us = std::move(clock);
  }
  static void set_clock_s(node_server_base& node, std::function<std::time_t()> clock) {
    node.m_clock_s = std::move(clock);
  }
  // Throws std::out_of_range for a zone the node does not have; a test can use that to ask whether
  // the zone exists.
  static zone_t& zone(node_server_base& node, tesso::net_utils::zone z) { return node.m_zones.at(z); }
  static std::size_t zone_count(node_server_base& node) { return node.m_zones.size(); }
  static std::uint32_t max_conns_per_ip(node_server_base& node) { return node.m_max_conns_per_ip; }
  static bool hide_my_port(node_server_base& node) { return node.m_hide_my_port; }
  // Gives 0 for a host with no entry, so an unknown host and a score of zero look the same.
  static std::uint64_t fail_score(node_server_base& node, const std::string& host) {
    tools::lock_guard lock(node.m_fail_scores_lock);
    const auto it = node.m_fail_scores.find(host);
    return it == node.m_fail_scores.end() ? 0 : it->second;
  }
  static const std::vector<peerlist_entry>& command_line_peers(node_server_base& node) {
    return node.m_command_line_peers;
  }
  // Returns copies, so changing one leaves the node's timer alone. Tests pick timers by position,
  // so the order here must stay as it is.
  static std::array<node_server_base::periodic_timer, 6> timers(node_server_base& node) {
    return {node.m_timed_sync_timer,     node.m_connections_maker_timer, node.m_gray_housekeeping_timer,
            node.m_peerlist_store_timer, node.m_incoming_check_timer,    node.m_dns_blocklist_timer};
  }
  static void set_data_folder(node_server_base& node, const std::string& folder) { node.m_data_folder = folder; }
  static void set_pingback_host(node_server_base& node, const std::string& host) {
    node.m_pingback_host_for_tests = host;
  }
  static boost::uuids::uuid network_id(node_server_base& node) { return node.m_network_id; }
  using dns_lookup = std::function<std::vector<std::string>(const std::string&, bool&, bool&)>;
  // What the node's DNS seed (A) and blocklist (TXT) queries answer.
  static void set_dns(node_server_base& node, dns_lookup ipv4, dns_lookup txt) {
    node.m_ipv4_lookup = std::move(ipv4);
    node.m_txt_lookup = std::move(txt);
  }
  static void set_dns_seed_deadline_ms(node_server_base& node, std::uint64_t ms) { node.m_dns_seed_deadline_ms = ms; }
  static bool use_dns_seeds(node_server_base& node) { return node.m_use_dns_seeds; }
  static bool use_dns_blocklist(node_server_base& node) { return node.m_use_dns_blocklist; }
  static bool fallback_seeds_added(node_server_base& node) { return node.m_fallback_seeds_added.test(); }
  static void add_used_stripe_peer(node_server_base& node, std::uint32_t stripe,
                                   const tesso::net_utils::network_address& address) {
    tools::lock_guard lock(node.m_used_stripe_peers_mutex);
    // Stripes count from 1 while the table counts from 0: stripe 1 is entry 0. Stripe 0 wraps
    // round to a huge index, and at() throws.
    node.m_used_stripe_peers.at(stripe - 1).push_back(address);
  }
  static std::size_t used_stripe_peers(node_server_base& node, std::uint32_t stripe) {
    tools::lock_guard lock(node.m_used_stripe_peers_mutex);
    return node.m_used_stripe_peers.at(stripe - 1).size();
  }
};

}  // namespace nodetool

namespace p2ptest {

using access = nodetool::node_server_test_access;

// A port that was free a moment ago.
inline std::string free_port() { return std::to_string(zeld_test::free_port()); }

// No test asks a real DNS server: every name answers nothing.
inline std::vector<std::string> no_dns_answer(const std::string&, bool& available, bool& valid) {
  // Clearing both flags marks the lookup as failed, which differs from a valid answer that happens
  // to be empty.
  available = valid = false;
  return {};
}

// The public zone's connect for the tests: it dials 127.0.0.1 only, whatever
// address a seed, peer list or test hands it.
inline boost::optional<nodetool::p2p_connection_context> loopback_connect(
    nodetool::node_server_base::network_zone& zone, const tesso::net_utils::network_address& address,
    tesso::net_utils::ssl_support_t ssl) {
  // Any other address looks like a failed connection to the caller.
  if (!address.is_loopback()) return boost::none;
  return nodetool::node_server_base::public_connect(zone, address, ssl);
}

class NodeTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // net.p2p is captured from DEBUG upwards. With a higher level, tests that count its messages
    // would miss the quieter ones.
    el::Loggers::setCategories("*:WARNING,net.p2p:DEBUG,global:INFO,net:INFO", true);
  }

  // The messages of one category and level upwards since the last take.
  std::vector<std::string> lines(const std::string& category = {}) {
    // take() empties the capture for all categories, so asking for net.p2p also discards the
    // global lines. To check two categories, call this once without a filter.
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (category.empty() || r.logger == category) out.push_back(r.message);
    return out;
  }
  // Counts messages that contain the text, not occurrences: a message holding it twice adds 1.
  static std::size_t count(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

  // An online node listening on 127.0.0.1 on a port of its own.
  std::unique_ptr<node_t> online_node(std::vector<std::string> args = {}) {
    // The node is given a reference point in the fixture's payload, whose counters therefore add
    // up over all nodes of one test.
    auto node = std::make_unique<node_t>(payload);
    access::keep_online(*node);
    access::set_dns(*node, no_dns_answer, no_dns_answer);
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    args.insert(args.end(), {"--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", "0", "--data-dir", dir.path().string()});
    if (!node->init(parse(args))) throw std::runtime_error("online node did not start");
    // The zone's connect can be replaced only after init has set up the zones, and must be
    // replaced before the server threads start.
    access::zone(*node, zone::public_).m_connect = &loopback_connect;
    // Two worker threads; false returns at once instead of waiting for the server to finish.
    if (!access::zone(*node, zone::public_).m_server.run_server(2, false))
      throw std::runtime_error("online node did not run");
    return node;
  }
  // Waits up to ten seconds for the server to end. Calling it while the node still exists keeps
  // the workers from using a destroyed one.
  static void stop(node_t& node) {
    auto& server = access::zone(node, zone::public_).m_server;
    server.send_stop_signal();
    server.timed_wait_server_stop(10000);
  }

  // Nodes are locals of the test body, so they are gone before the payload and the directory are
  // destroyed.
  zeld_test::temp_dir dir;
  fake_payload payload;
};

}  // namespace p2ptest
