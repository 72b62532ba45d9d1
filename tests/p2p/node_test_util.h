#pragma once
// The node over a recording payload handler, its options as the daemon
// parses them, and the test-only access to its clocks, tables and online
// switch.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/program_options.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "cryptonote_core/cryptonote_core_options.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "p2p/net_node.h"
#include "tesso/levin_test_support.h"

namespace nodetool {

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
  static zone_t& zone(node_server_base& node, tesso::net_utils::zone z) { return node.m_zones.at(z); }
  static std::size_t zone_count(node_server_base& node) { return node.m_zones.size(); }
  static std::uint32_t max_conns_per_ip(node_server_base& node) { return node.m_max_conns_per_ip; }
  static bool hide_my_port(node_server_base& node) { return node.m_hide_my_port; }
  static std::uint64_t fail_score(node_server_base& node, const std::string& host) {
    const auto it = node.m_fail_scores.find(host);
    return it == node.m_fail_scores.end() ? 0 : it->second;
  }
  static const std::vector<peerlist_entry>& command_line_peers(node_server_base& node) {
    return node.m_command_line_peers;
  }
  static std::array<node_server_base::periodic_timer, 6> timers(node_server_base& node) {
    return {node.m_timed_sync_timer,     node.m_connections_maker_timer, node.m_gray_housekeeping_timer,
            node.m_peerlist_store_timer, node.m_incoming_check_timer,    node.m_dns_blocklist_timer};
  }
  static void set_data_folder(node_server_base& node, const std::string& folder) { node.m_data_folder = folder; }
};

}  // namespace nodetool

namespace p2ptest {

namespace po = boost::program_options;
using access = nodetool::node_server_test_access;
using tesso::net_utils::zone;

struct fake_core final : cryptonote::i_core_events {
  std::uint64_t get_current_blockchain_height() const override { return 1; }
  bool is_synchronized() const override { return true; }
  void on_transactions_relayed(tesso::span<const cryptonote::blobdata>, cryptonote::relay_method) override {}
};

// Records what the node asks of its payload handler.
struct fake_payload {
  void stop() { ++stops; }
  bool on_idle() {
    ++idles;
    return true;
  }
  bool on_callback(cryptonote::cryptonote_connection_context&) {
    ++callbacks;
    return true;
  }
  void on_connection_close(cryptonote::cryptonote_connection_context&) { ++closes; }
  bool needs_new_sync_connections(zone) const { return false; }
  void set_max_out_peers(zone z, std::uint32_t count) {
    std::lock_guard<std::mutex> guard(lock);
    max_out[z] = count;
  }
  void set_no_sync(bool value) { no_sync = value; }
  fake_core& get_core() { return core; }

  template <class request_t>
  int record(int command, request_t&) {
    if (throw_in_handler) throw std::runtime_error("boom");
    std::lock_guard<std::mutex> guard(lock);
    notified.push_back(command);
    return 1;
  }
  int handle_notify_new_block(int c, cryptonote::NOTIFY_NEW_BLOCK::request& r,
                              cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_new_transactions(int c, cryptonote::NOTIFY_NEW_TRANSACTIONS::request& r,
                                     cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_get_objects(int c, cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request& r,
                                 cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_response_get_objects(int c, cryptonote::NOTIFY_RESPONSE_GET_OBJECTS::request& r,
                                  cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_chain(int c, cryptonote::NOTIFY_REQUEST_CHAIN::request& r,
                           cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_response_chain_entry(int c, cryptonote::NOTIFY_RESPONSE_CHAIN_ENTRY::request& r,
                                  cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_new_fluffy_block(int c, cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request& r,
                                     cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_request_fluffy_missing_tx(int c, cryptonote::NOTIFY_REQUEST_FLUFFY_MISSING_TX::request& r,
                                       cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }
  int handle_notify_get_txpool_complement(int c, cryptonote::NOTIFY_GET_TXPOOL_COMPLEMENT::request& r,
                                          cryptonote::cryptonote_connection_context&) {
    return record(c, r);
  }

  std::uint32_t max_out_of(zone z) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = max_out.find(z);
    return it == max_out.end() ? 0xdeadbeef : it->second;
  }

  fake_core core;
  std::atomic<int> stops{0}, idles{0}, callbacks{0}, closes{0};
  std::atomic<bool> no_sync{false};
  bool throw_in_handler = false;
  std::mutex lock;
  std::map<zone, std::uint32_t> max_out;
  std::vector<int> notified;
};

using node_t = nodetool::node_server<fake_payload>;

// The options as the daemon registers and parses them.
inline po::variables_map parse(const std::vector<std::string>& args) {
  po::options_description desc;
  command_line::add_arg(desc, cryptonote::arg_testnet_on);
  command_line::add_arg(desc, cryptonote::arg_stagenet_on);
  command_line::add_arg(desc, cryptonote::arg_regtest_on);
  command_line::add_arg(desc, cryptonote::arg_data_dir);
  node_t::init_options(desc);
  std::vector<const char*> argv{"tarvikd"};
  for (const auto& a : args) argv.push_back(a.c_str());
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
  po::notify(vm);
  return vm;
}

// A port that was free a moment ago.
inline std::string free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return std::to_string(acceptor.local_endpoint().port());
}

class NodeTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,net.p2p:DEBUG,global:INFO,net:INFO", true);
  }

  // The messages of one category and level upwards since the last take.
  std::vector<std::string> lines(const std::string& category = {}) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (category.empty() || r.logger == category) out.push_back(r.message);
    return out;
  }
  static std::size_t count(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

  // An online node listening on 127.0.0.1 on a port of its own.
  std::unique_ptr<node_t> online_node(std::vector<std::string> args = {}) {
    auto node = std::make_unique<node_t>(payload);
    access::keep_online(*node);
    args.insert(args.end(), {"--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", "0", "--data-dir", dir.path().string()});
    if (!node->init(parse(args))) throw std::runtime_error("online node did not start");
    if (!access::zone(*node, zone::public_).m_server.run_server(2, false))
      throw std::runtime_error("online node did not run");
    return node;
  }
  static void stop(node_t& node) {
    auto& server = access::zone(node, zone::public_).m_server;
    server.send_stop_signal();
    server.timed_wait_server_stop(10000);
  }

  zeld_test::temp_dir dir;
  fake_payload payload;
};

}  // namespace p2ptest
