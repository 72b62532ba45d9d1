// The node started for real on loopback ports: it serves RPC, stops on the
// console break signals in its fixed order and leaves no port behind.

#include <gtest/gtest.h>

#include <signal.h>

#include <boost/filesystem/operations.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "daemon/node_process.h"

namespace {

using namespace std::chrono_literals;
using daemontest::node_process;
using daemontest::wait_until;

struct node_ports {
  std::uint16_t p2p = daemontest::free_port();
  std::uint16_t rpc = daemontest::free_port();
  std::uint16_t zmq = daemontest::free_port();
};

bool answers_http(std::uint16_t port) {
  return daemontest::http_post(port, "/get_height", "{}").rfind("HTTP/1.1 ", 0) == 0;
}

// Every endpoint on a port of its own, RPC without TLS (whose first start
// makes a 4096-bit key); a zmq-rpc-bind-port among `extra` replaces the test's.
std::vector<std::string> node_args(const node_process& node, const node_ports& ports,
                                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = daemontest::local_args(node);
  const std::vector<std::string> more = {"--non-interactive",
                                         "--p2p-bind-port",
                                         std::to_string(ports.p2p),
                                         "--rpc-bind-port",
                                         std::to_string(ports.rpc),
                                         "--rpc-ssl",
                                         "disabled",
                                         "--check-updates",
                                         "disabled",
                                         "--log-level",
                                         "1"};
  args.insert(args.end(), more.begin(), more.end());
  if (std::find(extra.begin(), extra.end(), "--zmq-rpc-bind-port") == extra.end()) {
    args.push_back("--zmq-rpc-bind-port");
    args.push_back(std::to_string(ports.zmq));
  }
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Until the port answers HTTP; false at once when the node ended instead.
bool wait_for_rpc(node_process& node, std::uint16_t port) {
  return wait_until([&] { return !node.alive() || answers_http(port); }, 90s) && node.alive();
}

std::string log_of(const node_process& node) { return zeld_test::read_raw(node.data_dir() + "/zeld-htp-regtest.log"); }

// Positions of the lines in the log, in the order given; npos for a missing one.
void expect_in_order(const std::string& log, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line;
    at = found + line.size();
  }
}

class NodeRun : public ::testing::TestWithParam<int> {};

// Both signals are the graceful stop.
TEST_P(NodeRun, ServesRpcThenStopsInOrderOnSignal) {
  node_process node;
  node_ports ports;
  const std::uint16_t pub = daemontest::free_port();
  node.start(node_args(node, ports, {"--zmq-pub", "tcp://127.0.0.1:" + std::to_string(pub)}));
  ASSERT_TRUE(wait_for_rpc(node, ports.rpc)) << log_of(node) << node.err();
  EXPECT_TRUE(wait_until([&] { return daemontest::port_accepts(ports.zmq); }, 10s));
  EXPECT_TRUE(wait_until([&] { return daemontest::port_accepts(pub); }, 10s));

  node.signal(GetParam());
  EXPECT_EQ(node.wait_exit(30s), 0) << log_of(node) << node.out();

  const std::string log = log_of(node);
  expect_in_order(
      log, {"Initializing cryptonote protocol...", "Cryptonote protocol initialized OK", "Initializing core...",
            "Core initialized OK", "Initializing p2p server...", "p2p server initialized OK",
            "Initializing core RPC server...", "core RPC server initialized OK on port: " + std::to_string(ports.rpc),
            "Starting core RPC server...", "core RPC server started ok", "Starting p2p net loop...",
            "p2p net loop stopped", "Stopping core RPC server...", "Deinitializing core RPC server...",
            "Deinitializing p2p...", "Deinitializing core...", "Stopping cryptonote protocol...",
            "Cryptonote protocol stopped successfully", "Node stopped."});
  // The last line of a clean stop: nothing of the teardown follows it.
  const std::size_t last = log.find_last_not_of('\n');
  ASSERT_NE(last, std::string::npos);
  const std::size_t last_start = log.rfind('\n', last);
  EXPECT_NE(log.substr(last_start == std::string::npos ? 0 : last_start + 1).find("Node stopped."), std::string::npos)
      << log.substr(last_start == std::string::npos ? 0 : last_start + 1);
  EXPECT_EQ(log.find("ZMQ server disabled"), std::string::npos);
  EXPECT_TRUE(daemontest::port_closed(ports.rpc));
  EXPECT_TRUE(daemontest::port_closed(ports.zmq));
  EXPECT_TRUE(daemontest::port_closed(pub));
}

INSTANTIATE_TEST_SUITE_P(Signals, NodeRun, ::testing::Values(SIGINT, SIGTERM));

// The console going away ends the process at once, without the stop sequence.
TEST(NodeRunHangup, EndsWithoutSaving) {
  node_process node;
  node_ports ports;
  node.start(node_args(node, ports, {"--no-zmq"}));
  ASSERT_TRUE(wait_for_rpc(node, ports.rpc)) << log_of(node) << node.err();
  node.signal(SIGHUP);
  EXPECT_EQ(node.wait_exit(30s), 128 + SIGHUP) << log_of(node) << node.err();
  const std::string log = log_of(node);
  EXPECT_NE(log.find("Got control signal 2. Exiting without saving..."), std::string::npos);
  EXPECT_EQ(log.find("Node stopped."), std::string::npos);
}

TEST(NodeRunRestricted, TwoRpcInstancesCoreFirstAndPublicPortAdvertised) {
  node_process node;
  node_ports ports;
  const std::uint16_t restricted = daemontest::free_port();
  node.start(node_args(node, ports, {"--rpc-restricted-bind-port", std::to_string(restricted), "--public-node"}));
  ASSERT_TRUE(wait_for_rpc(node, ports.rpc) && wait_for_rpc(node, restricted)) << log_of(node) << node.err();
  node.signal(SIGINT);
  // A stop that hangs shows in the log the step it never left.
  EXPECT_EQ(node.wait_exit(30s), 0) << log_of(node) << node.err();

  const std::string log = log_of(node);
  expect_in_order(log, {"Initializing core RPC server...", "Initializing restricted RPC server...",
                        "restricted RPC server initialized OK on port: " + std::to_string(restricted),
                        "Starting core RPC server...", "Starting restricted RPC server...",
                        "Public RPC port " + std::to_string(restricted) + " will be advertised to other peers over P2P",
                        "Stopping core RPC server...", "Stopping restricted RPC server...", "Node stopped."});
  EXPECT_NE(log.find("--public-node is enabled, but RPC server 127.0.0.1:" + std::to_string(restricted) +
                     " may be unreachable from outside, please check RPC server bind address"),
            std::string::npos);
  EXPECT_TRUE(daemontest::port_closed(restricted));
}

TEST(NodeRunNoZmq, WarnsForEachZmqOptionThatCarriesAValue) {
  struct warn_case {
    std::vector<std::string> extra;
    std::vector<std::string> warned;
  };
  const std::string port_warning = "WARN: --zmq-rpc-bind-port has no effect because --no-zmq was specified";
  const std::string pub_warning = "WARN: --zmq-pub has no effect because --no-zmq was specified";
  const std::vector<warn_case> cases = {
      // the test's own port differs from 32882
      {{}, {port_warning}},
      {{"--zmq-rpc-bind-port", "32882", "--zmq-pub", "tcp://127.0.0.1:1"}, {pub_warning}},
      {{"--zmq-rpc-bind-port", "32882", "--restricted-zmq-rpc", "--confirm-zmq-rpc-external-bind"},
       {"WARN: --confirm-zmq-rpc-external-bind has no effect because --no-zmq was specified",
        "WARN: --restricted-zmq-rpc has no effect because --no-zmq was specified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warned.front());
    node_process node;
    node_ports ports;
    std::vector<std::string> extra = {"--no-zmq"};
    extra.insert(extra.end(), c.extra.begin(), c.extra.end());
    node.start(node_args(node, ports, extra));
    ASSERT_TRUE(wait_for_rpc(node, ports.rpc)) << log_of(node) << node.err();
    node.signal(SIGTERM);
    EXPECT_EQ(node.wait_exit(30s), 0) << log_of(node) << node.err();
    const std::string log = log_of(node);
    expect_in_order(log, c.warned);
    std::size_t warnings = 0;
    for (auto at = log.find("has no effect because --no-zmq"); at != std::string::npos;
         at = log.find("has no effect because --no-zmq", at + 1))
      ++warnings;
    EXPECT_EQ(warnings, c.warned.size());
    EXPECT_NE(log.find("ZMQ server disabled"), std::string::npos);
  }
}

// A socket listening on 127.0.0.1:`port`, as another program's; -1 on failure.
int listen_on(std::uint16_t port) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(holder, 1) != 0) {
    ::close(holder);
    return -1;
  }
  return holder;
}

TEST(NodeRunFailure, ZmqPortInUseEndsTheStartBeforeAnythingIsMade) {
  node_process node;
  node_ports ports;
  const int holder = listen_on(ports.zmq);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(node.run(node_args(node, ports), 90s), 1);
  ::close(holder);
  const std::string port = std::to_string(ports.zmq);
  EXPECT_EQ(node.err(), "--zmq-rpc-bind-port " + port + ": another program listens on 127.0.0.1:" + port +
                            "\nrun tarvikd --help for the options\n");
  EXPECT_FALSE(boost::filesystem::exists(node.data_dir()));
}

// Taken after the start looked at it, while the start waits for the RPC
// password: the bind fails late, the graph is torn down in reverse and the
// port is named on standard error.
TEST(NodeRunFailure, ZmqPortTakenDuringTheStartEndsItAndReleasesTheRpcPort) {
  if (!node_process::input_waits_known()) GTEST_SKIP() << "no system call numbers known for this machine";
  node_process node;
  node_ports ports;
  node.start(node_args(node, ports, {"--rpc-login", "alice"}), true);
  ASSERT_TRUE(wait_until([&] { return node.waits_for_input() || !node.alive(); }, 60s));
  ASSERT_TRUE(node.alive()) << node.err();
  const int holder = listen_on(ports.zmq);
  ASSERT_GE(holder, 0);
  node.give_input("secret\n");
  EXPECT_EQ(node.wait_exit(90s), 1);
  ::close(holder);
  const std::string log = log_of(node);
  EXPECT_NE(log.find("Exception in main! Failed to add TCP socket(127.0.0.1:" + std::to_string(ports.zmq) +
                     ") to ZMQ RPC Server"),
            std::string::npos)
      << log;
  // Torn down in reverse: RPC, P2P, core, protocol.
  expect_in_order(log, {"Deinitializing core RPC server...", "Deinitializing p2p...", "Deinitializing core...",
                        "Stopping cryptonote protocol..."});
  EXPECT_TRUE(daemontest::port_closed(ports.rpc));
  const std::string port = std::to_string(ports.zmq);
  EXPECT_EQ(node.err(), "--zmq-rpc-bind-port " + port + ": another program listens on 127.0.0.1:" + port + "\n");
}

TEST(NodeRunFailure, CoreThatRefusesItsDataTearsDownTheProtocol) {
  node_process node;
  node_ports ports;
  // A chain file of the old format: the core refuses to start on it.
  boost::filesystem::create_directories(node.data_dir());
  zeld_test::write_raw(node.data_dir() + "/blockchain.bin", "old");
  EXPECT_EQ(node.run(node_args(node, ports), 90s), 1);
  const std::string log = log_of(node);
  // The core's own cause travels with the failure: the log's last word and
  // standard error name the file and what to do.
  const std::string cause = node.data_dir() +
                            "/blockchain.bin is a chain file of the old format: remove it to sync the chain anew, or "
                            "convert it with tarvik-blockchain-export and tarvik-blockchain-import";
  expect_in_order(log, {"Initializing cryptonote protocol...", "Initializing core...",
                        "Stopping cryptonote protocol...", "Exception in main! " + cause});
  EXPECT_EQ(log.find("Initializing p2p server..."), std::string::npos);
  EXPECT_EQ(node.err(), cause + "\n");
}

TEST(NodeRunServiceSwitches, RunAsServiceWinsOverInstallAndEndsWithoutAServiceManager) {
  node_process node;
  node_ports ports;
  std::vector<std::string> args = {"--install-service", "--run-as-service"};
  for (const auto& a : node_args(node, ports)) args.push_back(a);
  // Started by hand, the service run finds no manager: it fails at once, the node never runs.
  EXPECT_EQ(node.run(args, 60s), 1);
  const std::string log = log_of(node);
  EXPECT_NE(log.find("Vemora Coin Technology 'Vemora Genesis' (v1.2.5.1-unknown) Daemonised"), std::string::npos);
  EXPECT_NE(log.find("Couldn't start the service control dispatcher"), std::string::npos) << log;
  EXPECT_EQ(log.find("Node stopped."), std::string::npos);
  EXPECT_EQ(node.out().find("Service installed"), std::string::npos);
}

}  // namespace
