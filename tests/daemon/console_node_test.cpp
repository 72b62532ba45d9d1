// The console executor in RPC mode against the real node program on
// 127.0.0.1: what an operator sees from a second process.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "console_test_util.h"
#include "daemon/node_process.h"

namespace {

using console_test::printed_by;

bool answers_rpc(std::uint16_t port) {
  return daemontest::http_post(port, "/get_height", "{}").rfind("HTTP/1.1 200", 0) == 0;
}

TEST(ConsoleAgainstNode, StatusChainCommandsAndStop) {
  daemontest::node_process node;
  const std::uint16_t p2p = daemontest::free_port(), rpc = daemontest::free_port(), zmq = daemontest::free_port();
  std::vector<std::string> args = daemontest::local_args(node);
  args.insert(args.end(),
              {"--non-interactive", "--p2p-bind-port", std::to_string(p2p), "--rpc-bind-port", std::to_string(rpc),
               "--zmq-rpc-bind-port", std::to_string(zmq), "--check-updates", "disabled", "--rpc-ssl", "disabled"});
  node.start(args);
  ASSERT_TRUE(daemontest::wait_until([&] { return !node.alive() || answers_rpc(rpc); }, std::chrono::seconds(90)) &&
              node.alive())
      << node.err();
  auto exec = console_test::rpc_executor(rpc);

  EXPECT_EQ("tarvikd is running\n", printed_by([&] { return exec->print_status(); }).out);

  const auto status = printed_by([&] { return exec->show_status(); });
  EXPECT_TRUE(std::regex_match(status.out,
                               std::regex("Height: 1/1 \\(100\\.0%\\) on (mainnet|testnet|stagenet), not mining, net "
                                          "hash [0-9.]+ [kMGTPEZY]?H/s, v[0-9]+.*, 0\\(out\\)\\+0\\(in\\) "
                                          "connections, uptime 0d 0h [0-9]+m [0-9]+s\n")))
      << status.out;

  auto lines = printed_by([&] { return exec->sync_info(); }).lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("Height: 1, target: 1 (100%)", lines[0]);
  EXPECT_EQ("Downloading at 0 kB/s", lines[1]);
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "0 peers"));
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "0 spans, 0 MB"));

  lines = printed_by([&] { return exec->print_block_by_height(0, false); }).lines();
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(0u, lines[0].find("timestamp: "));
  EXPECT_EQ("height: 0", lines[4]);
  EXPECT_EQ("depth: 0", lines[5]);

  // The last block of a one-block chain counts back past the first: refused.
  EXPECT_EQ("Error: start offset is larger than blockchain height\n",
            printed_by([&] { return exec->print_blockchain_info(-1, 1); }).out);
  lines = printed_by([&] { return exec->print_blockchain_info(0, 0); }).lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines[0].find("height: 0, timestamp: ")) << lines[0];

  EXPECT_EQ("0 alternate chains found:\n", printed_by([&] { return exec->alt_chain_info("", 0, 0); }).out);
  EXPECT_EQ("Blockchain is not pruned\n", printed_by([&] { return exec->check_blockchain_pruning(); }).out);
  EXPECT_EQ("White list size: 0/1000 (0%)\nGray list size: 0/5000 (0%)\n",
            printed_by([&] { return exec->print_peer_list_stats(); }).out);

  lines = printed_by([&] { return exec->print_blockchain_dynamic_stats(5); }).lines();
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ(0u, lines[0].find("Height: 1, diff "));
  EXPECT_EQ(0u, lines[1].find("Last 1: avg. diff "));
  EXPECT_EQ(0u, lines[2].find("Block versions: 1 v"));

  EXPECT_EQ("Stop signal sent\n", printed_by([&] { return exec->stop_daemon(); }).out);
  EXPECT_EQ(0, node.wait_exit(std::chrono::seconds(60)));
  EXPECT_EQ("Error: tarvikd is NOT running\n", printed_by([&] { return exec->print_status(); }).out);
}

}  // namespace
