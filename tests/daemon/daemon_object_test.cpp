// The daemon object in this process: stopped from another thread while its
// run is inside the P2P loop, and what a stopped daemon refuses.

#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "daemon/command_line_args.h"
#include "daemon/daemon.h"
#include "daemon/node_process.h"
#include "helpers/parse_options.h"

namespace {

using namespace std::chrono_literals;
namespace po = boost::program_options;

po::variables_map parse(const std::vector<std::string>& args) {
  po::options_description desc;
  daemonize::t_daemon::init_options(desc);
  command_line::add_arg(desc, daemon_args::arg_proxy);
  command_line::add_arg(desc, daemon_args::arg_proxy_allow_dns_leaks);
  command_line::add_arg(desc, daemon_args::arg_zmq_rpc_bind_ip);
  command_line::add_arg(desc, daemon_args::arg_zmq_rpc_bind_port);
  command_line::add_arg(desc, daemon_args::arg_zmq_pub);
  command_line::add_arg(desc, daemon_args::arg_zmq_rpc_external_bind_confirm);
  command_line::add_arg(desc, daemon_args::arg_restricted_zmq_rpc);
  command_line::add_arg(desc, daemon_args::arg_no_zmq);
  // No certificate generation: seconds per server, and nothing here uses TLS.
  std::vector<std::string> words{"--rpc-ssl", "disabled"};
  words.insert(words.end(), args.begin(), args.end());
  return zeld_test::parse_options(desc, words);
}

// Answered only once the run has started the server's workers.
bool serves(std::uint16_t port) {
  return daemontest::http_post(port, "/get_height", "{}", 2).rfind("HTTP/1.1 ", 0) == 0;
}

void expect_error(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), text);
  }
}

// Waits until the node answers on `port`; a run that ends first fails at once and says why.
testing::AssertionResult serves_while_running(std::uint16_t port, std::future<bool>& run) {
  const bool ended_or_serves =
      daemontest::wait_until([&] { return run.wait_for(0s) == std::future_status::ready || serves(port); }, 60s);
  if (run.wait_for(0s) == std::future_status::ready) {
    try {
      return testing::AssertionFailure() << "the run ended before serving, returning " << run.get();
    } catch (const std::exception& e) {
      return testing::AssertionFailure() << "the run ended before serving: " << e.what();
    }
  }
  if (!ended_or_serves) return testing::AssertionFailure() << "no answer on port " << port;
  return testing::AssertionSuccess();
}

// Tests run side by side: a node of its own binds a P2P port of its own, never the network's default.
std::string p2p_port() { return std::to_string(daemontest::free_port()); }

TEST(DaemonObject, StopFromAnotherThreadWaitsForTheRunThenEverythingRefuses) {
  zeld_test::temp_dir dir;
  const std::uint16_t rpc = daemontest::free_port();
  const std::uint16_t zmq = daemontest::free_port();
  daemonize::t_daemon daemon(
      parse({"--data-dir", dir.file("data"), "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", p2p_port(),
             "--rpc-bind-port", std::to_string(rpc), "--zmq-rpc-bind-port", std::to_string(zmq)}));
  auto run = std::async(std::launch::async, [&] { return daemon.run(false); });
  ASSERT_TRUE(serves_while_running(rpc, run));

  daemon.stop();
  // stop returned only after the run left its stop sequence.
  ASSERT_EQ(run.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(run.get());
  EXPECT_TRUE(daemontest::port_closed(rpc));
  EXPECT_TRUE(daemontest::port_closed(zmq));

  expect_error([&] { daemon.run(false); }, "Can't run stopped daemon");
  expect_error([&] { daemon.stop(); }, "Can't stop stopped daemon");
  expect_error([&] { daemon.stop_p2p(); }, "Can't send stop signal to a stopped daemon");
  // The second of two stop paths is told, without an exception.
  EXPECT_FALSE(daemon.try_stop());
}

TEST(DaemonObject, StopP2pEndsTheRunAndAMovedFromDaemonHoldsNothing) {
  zeld_test::temp_dir dir;
  const std::uint16_t rpc = daemontest::free_port();
  daemonize::t_daemon built(parse({"--data-dir", dir.file("data"), "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port",
                                   p2p_port(), "--rpc-bind-port", std::to_string(rpc), "--no-zmq"}));
  daemonize::t_daemon daemon = std::move(built);
  expect_error([&] { built.run(false); }, "Can't run stopped daemon");
  EXPECT_FALSE(built.try_stop());

  // Not interactive: a console would read the test's standard input, and where that is empty (as under CI) its end
  // stops the node on its own, racing the stop this test makes.
  auto run = std::async(std::launch::async, [&] { return daemon.run(false); });
  ASSERT_TRUE(serves_while_running(rpc, run));
  daemon.stop_p2p();
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(run.get());
  // The graph stays, its servers stopped, until the daemon is stopped.
  EXPECT_FALSE(serves(rpc));
  EXPECT_TRUE(daemon.try_stop());
  EXPECT_TRUE(daemontest::port_closed(rpc));
}

// The start policy refuses all of these first; the graph checks them again.
TEST(DaemonObject, ZmqBindAddressCheck) {
  struct address_case {
    std::vector<std::string> extra;
    std::string error_start;
  };
  const std::string port = std::to_string(daemontest::free_port());
  const std::vector<address_case> cases = {
      {{"--zmq-rpc-bind-ip", "10.0.0.1"},
       "--zmq-rpc-bind-ip permits inbound unencrypted external connections. Consider SSH tunnel or SSL proxy instead. "
       "Override with --confirm-zmq-rpc-external-bind"},
      {{"--zmq-rpc-bind-ip", "not-an-address"}, "Invalid IP address given for --zmq-rpc-bind-ip"},
      {{"--zmq-rpc-bind-ip", "[]"}, "Invalid IP address given for --zmq-rpc-bind-ip"},
      // Past the check, the bind itself fails: no such local address.
      {{"--zmq-rpc-bind-ip", "10.0.0.1", "--confirm-zmq-rpc-external-bind"},
       "Failed to add TCP socket(10.0.0.1:" + port + ") to ZMQ RPC Server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.at(1));
    zeld_test::temp_dir dir;
    std::vector<std::string> args = {"--data-dir",          dir.file("data"),
                                     "--p2p-bind-ip",       "127.0.0.1",
                                     "--p2p-bind-port",     p2p_port(),
                                     "--rpc-bind-port",     "0",
                                     "--zmq-rpc-bind-port", port};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    try {
      daemonize::t_daemon daemon(parse(args));
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error_start);
    }
  }
}

}  // namespace
