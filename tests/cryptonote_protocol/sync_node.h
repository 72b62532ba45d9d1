#pragma once
// A real node in the test process: a node server over the sync handler over a
// core with its own LMDB store on the fake-chain network, P2P on 127.0.0.1
// with a port of its own, kept online through the test-only hook. The
// main-network variant is there for what only the main network does.

#include <boost/program_options.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "helpers/temp_dir.h"
#include "p2p/net_node.h"
#include "p2p/node_test_util.h"
#include "helpers/parse_options.h"

namespace synctest {

using node_handler_t = cryptonote::t_cryptonote_protocol_handler<cryptonote::core>;
using node_server_t = nodetool::node_server<node_handler_t>;
namespace po = boost::program_options;

inline po::variables_map parse_node_options(const std::vector<std::string>& args) {
  po::options_description desc;
  cryptonote::core::init_options(desc);
  nodetool::node_server_base::init_options(desc);
  return zeld_test::parse_options(desc, args);
}

struct node {
  // `regtest` false: the main network, as the daemon runs it.
  node(const zeld_test::temp_dir& dir, const std::string& name, std::vector<std::string> args, bool regtest = true)
      : core(nullptr),
        handler(core, nullptr, true),
        server_ptr(std::make_unique<node_server_t>(handler)),
        server(*server_ptr) {
    if (regtest) args.push_back("--regtest");
    args.insert(args.end(),
                {"--no-igd", "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", "0", "--data-dir", dir.file(name)});
    const po::variables_map vm = parse_node_options(args);
    core.set_cryptonote_protocol(&handler);
    if (!core.init(vm, nullptr, nullptr, false)) throw std::runtime_error("core did not start");
    if (!handler.init(vm)) throw std::runtime_error("handler did not start");
    nodetool::node_server_test_access::keep_online(server);
    if (!server.init(vm)) throw std::runtime_error("node did not start");
    handler.set_p2p_endpoint(&server);
  }
  void run() {
    auto& s = nodetool::node_server_test_access::zone(server, tesso::net_utils::zone::public_).m_server;
    // The handler's idle work, as the node's own run loop schedules it.
    s.register_idle_handler([this] { return handler.on_idle(); }, 1000);
    if (!s.run_server(2, false)) throw std::runtime_error("node did not run");
  }
  ~node() {
    auto& s = nodetool::node_server_test_access::zone(server, tesso::net_utils::zone::public_).m_server;
    s.send_stop_signal();
    s.timed_wait_server_stop(10000);
    server.deinit();
    handler.deinit();
    // Connections still open close with the server, after the handler let it go.
    handler.set_p2p_endpoint(nullptr);
    server_ptr.reset();
    core.deinit();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(server.get_this_peer_port()); }
  std::vector<cryptonote::cryptonote_connection_context::state> states() {
    std::vector<cryptonote::cryptonote_connection_context::state> out;
    server.for_each_connection([&](cryptonote::cryptonote_connection_context& c, std::uint64_t, std::uint32_t) {
      out.push_back(c.m_state);
      return true;
    });
    return out;
  }

  cryptonote::core core;
  node_handler_t handler;
  std::unique_ptr<node_server_t> server_ptr;
  node_server_t& server;
};

}  // namespace synctest
