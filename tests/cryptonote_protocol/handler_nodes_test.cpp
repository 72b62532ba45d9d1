// Two real nodes on 127.0.0.1, each a node server over the sync handler over
// a core with its own LMDB store on the fake-chain network: the node with the
// shorter chain starts synchronising after the handshake and walks through
// chain request, chain entry and block request.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/command_line.h"
#include "cryptonote_basic/cryptonote_format_utils.h"
#include "cryptonote_core/cryptonote_core.h"
#include "cryptonote_protocol/cryptonote_protocol_handler.h"
#include "cryptonote_protocol/node_chain.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "p2p/net_node.h"
#include "p2p/node_test_util.h"

namespace {

using handler_t = cryptonote::t_cryptonote_protocol_handler<cryptonote::core>;
using node_server_t = nodetool::node_server<handler_t>;
namespace po = boost::program_options;

po::variables_map parse_node_options(const std::vector<std::string>& args) {
  po::options_description desc;
  cryptonote::core::init_options(desc);
  nodetool::node_server_base::init_options(desc);
  std::vector<const char*> argv{"tarvikd"};
  for (const auto& a : args) argv.push_back(a.c_str());
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
  po::notify(vm);
  return vm;
}

struct node {
  node(const zeld_test::temp_dir& dir, const std::string& name, std::vector<std::string> args)
      : core(nullptr),
        handler(core, nullptr, true),
        server_ptr(std::make_unique<node_server_t>(handler)),
        server(*server_ptr) {
    args.insert(args.end(), {"--regtest", "--no-igd", "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", "0",
                             "--data-dir", dir.file(name)});
    const po::variables_map vm = parse_node_options(args);
    core.set_cryptonote_protocol(&handler);
    if (!core.init(vm, nullptr, nullptr, false)) throw std::runtime_error("core did not start");
    if (!handler.init(vm)) throw std::runtime_error("handler did not start");
    nodetool::node_server_test_access::keep_online(server);
    if (!server.init(vm)) throw std::runtime_error("node did not start");
    handler.set_p2p_endpoint(&server);
  }
  void run() {
    if (!nodetool::node_server_test_access::zone(server, tesso::net_utils::zone::public_).m_server.run_server(2, false))
      throw std::runtime_error("node did not run");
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
  handler_t handler;
  std::unique_ptr<node_server_t> server_ptr;
  node_server_t& server;
};

class SyncNodes : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories(
        "*:WARNING,net.p2p.msg:INFO,net.cn:INFO,global:INFO,net:INFO,net.p2p:INFO,serialization:INFO", true);
    ahead = std::make_unique<node>(dir, "a", std::vector<std::string>{});
    synctest::extend_store(ahead->core, 30);
    ahead->run();
    behind = std::make_unique<node>(dir, "b", std::vector<std::string>{"--add-exclusive-node", ahead->address()});
    behind->run();
    capture->take();
  }
  void TearDown() override {
    if (std::getenv("SYNC_TEST_DUMP"))
      for (const auto& l : seen) std::cerr << l << "\n";
    behind.reset();
    ahead.reset();
    LogFixture::TearDown();
  }

  // Waits, at most 10 s, for a line holding all of `parts`.
  bool logged(const std::vector<std::string>& parts) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (true) {
      for (const auto& r : capture->take()) {
        seen.push_back(r.message);
      }
      for (const auto& l : seen) {
        bool all = true;
        for (const auto& p : parts) all = all && l.find(p) != std::string::npos;
        if (all) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  zeld_test::temp_dir dir;
  std::unique_ptr<node> ahead;
  std::unique_ptr<node> behind;
  std::vector<std::string> seen;
};

TEST_F(SyncNodes, ShorterChainSynchronizesAfterTheHandshakeAndRequestsTheChain) {
  ASSERT_EQ(ahead->core.get_current_blockchain_height(), 31u);
  ASSERT_EQ(behind->core.get_current_blockchain_height(), 1u);
  ASSERT_TRUE(behind->server.connections_maker());
  EXPECT_TRUE(logged({"OUT]", "Sync data returned a new top block candidate: 1 -> 31"}));
  EXPECT_TRUE(logged({"OUT]", "state: requesting callback in state synchronizing"}));
  EXPECT_TRUE(logged({"OUT]", "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=1"}));
  EXPECT_TRUE(logged({"INC]", "Received NOTIFY_REQUEST_CHAIN (1 blocks"}));
  EXPECT_EQ(behind->core.get_target_blockchain_height(), 31u);
  EXPECT_EQ(behind->states(), std::vector<cryptonote::cryptonote_connection_context::state>{
                                  cryptonote::cryptonote_connection_context::state_synchronizing});
}

TEST_F(SyncNodes, ChainEntryIsAcceptedAndBlocksAreRequestedInSpans) {
  const std::size_t span = behind->core.get_block_sync_size(1);
  ASSERT_TRUE(behind->server.connections_maker());
  EXPECT_TRUE(logged({"INC]",
                      "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=0, m_total_height=31, "
                      "m_block_ids.size()=31"}));
  EXPECT_TRUE(logged({"OUT]",
                      "Received NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=31, m_start_height=0, "
                      "m_total_height=31"}));
  const std::string count = std::to_string(std::min<std::size_t>(span, 30));
  EXPECT_TRUE(logged({"OUT]", "-->>NOTIFY_REQUEST_GET_OBJECTS: blocks.size()=" + count + "requested blocks count=" +
                                  count + " / " + std::to_string(span) + " from 1, first hash <"}));
  EXPECT_TRUE(logged({"INC]", "Received NOTIFY_REQUEST_GET_OBJECTS (" + count + " blocks)"}));
  EXPECT_TRUE(logged({"INC]", "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" + count +
                                  ", rsp.m_current_blockchain_height=31, missed_ids.size()=0"}));
}

}  // namespace
