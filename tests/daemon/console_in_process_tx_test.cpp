// The pool, transaction, mining and administration commands in process, over
// the node's own RPC handlers, and the interactive console reading a pipe.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/platform/console.h"
#include "common/version.h"
#include "console_in_process_fixture.h"
#include "console_test_util.h"
#include "daemon/command_server.h"
#include "helpers/wait.h"

namespace {

using console_test::printed_by;
using namespace std::chrono_literals;

using ConsoleInProcessTx = console_test::InProcessConsoleTest<3>;

// The chain has three blocks, nothing was sent to the pool and no miner was started, so each
// command here takes its nothing-to-show path.
TEST_F(ConsoleInProcessTx, EmptyPoolAndIdleMiner) {
  EXPECT_EQ("Pool is empty\n\n", printed_by([&] { return exec->print_transaction_pool_long(); }).out);
  EXPECT_EQ("Pool is empty\n\n", printed_by([&] { return exec->print_transaction_pool_short(); }).out);
  const auto stats = printed_by([&] { return exec->print_transaction_pool_stats(); }).out;
  EXPECT_EQ(0u, stats.find("0 tx(es), 0 bytes total")) << stats;
  // With no transaction in the pool there is no age to give, and a dash takes its place.
  EXPECT_NE(std::string::npos, stats.find("(oldest -), no backlog\n\n")) << stats;

  const auto mining = printed_by([&] { return exec->mining_status(); }).out;
  EXPECT_EQ(0u, mining.find("Not currently mining\nPoW algorithm: ")) << mining;
  EXPECT_EQ(std::string::npos, mining.find("Expected: ")) << mining;

  crypto::key_image ki;
  // One repeated byte makes the expected text easy to build: 32 bytes of 0x11 print as 64 times
  // the digit 1. The hash below does the same with 0x22.
  std::memset(&ki, 0x11, sizeof(ki));
  EXPECT_EQ("<" + std::string(64, '1') + ">: unspent\n", printed_by([&] { return exec->is_key_image_spent(ki); }).out);

  crypto::hash h;
  std::memset(h.data, 0x22, sizeof(h.data));
  // All three flags are set, yet an unknown hash gives the error line alone.
  EXPECT_EQ("Error: Transaction wasn't found: <" + std::string(64, '2') + ">\n\n",
            printed_by([&] { return exec->print_transaction(h, true, true, true); }).out);
}

TEST_F(ConsoleInProcessTx, AdministrationAnswers) {
  EXPECT_EQ("Log level is now 1\n", printed_by([&] { return exec->set_log_level(1); }).out);
  // A level out of range is refused by the node. The second "Error:" in the line belongs to the
  // node's status text, which the console appends to its own "Error: Unsuccessful -- ".
  const auto bad_level = printed_by([&] { return exec->set_log_level(7); });
  EXPECT_TRUE(bad_level.result);
  EXPECT_EQ("Error: Unsuccessful -- Error: log level not valid\n", bad_level.out);
  EXPECT_EQ("No IPs are banned\n", printed_by([&] { return exec->print_bans(); }).out);
  EXPECT_EQ("1.2.3.4 is not banned\n", printed_by([&] { return exec->banned("1.2.3.4"); }).out);
  // The node's own full version text, build tag included.
  EXPECT_EQ(std::string(TARVIK_VERSION_FULL) + "\n", printed_by([&] { return exec->version(); }).out);
  // The answer names the address only; the user and password passed with it must not show up in
  // the output.
  EXPECT_EQ("Successfully set bootstrap daemon address to h:1\n",
            printed_by([&] { return exec->set_bootstrap_daemon("h:1", "u", "p", ""); }).out);
  const auto bad_proxy = printed_by([&] { return exec->set_bootstrap_daemon("h:1", "", "", "not a proxy"); });
  EXPECT_TRUE(bad_proxy.result);
  EXPECT_EQ(0u, bad_proxy.out.find("Error: Unsuccessful -- ")) << bad_proxy.out;
  // A refused proxy must not leave a success line after the error, which the prefix check alone
  // would miss.
  EXPECT_EQ(std::string::npos, bad_proxy.out.find("Successfully")) << bad_proxy.out;
  // A node without payments has no payment data to show.
  EXPECT_EQ("Error: Unsuccessful -- the node answered: Payments not enabled (code -21)\n",
            printed_by([&] { return exec->rpc_payments(); }).out);
}

// The console reads on a thread of its own while this one feeds the pipe, so the exit count is
// atomic and the capture of standard output starts before the console does.
TEST_F(ConsoleInProcessTx, InteractiveConsoleRunsCommandsFromItsInput) {
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  std::atomic<int> exits{0};
  testing::internal::CaptureStdout();
  {
    // The inner block stops and destroys the console before the captured text is collected. The
    // line reader does not close the descriptor it is given, so the test closes fds[0] itself,
    // once the console is gone.
    daemonize::t_command_server console(0, 0, boost::none, tesso::net_utils::ssl_options_t{}, false, server,
                                        std::make_unique<platform::descriptor_lines>(fds[0]));
    ASSERT_TRUE(console.start_handling([&] { ++exits; }));
    const std::string lines = "print_height\nexit\n";
    // Both lines, 18 bytes together, fit into the pipe's buffer, so the write cannot block even if
    // the reader has not started to read.
    ASSERT_EQ(static_cast<ssize_t>(lines.size()), ::write(fds[1], lines.data(), lines.size()));
    ::close(fds[1]);  // end of input after the two lines
    // The hook runs when the loop ends; the time limit turns a loop that never ends into a failure
    // instead of a hang.
    EXPECT_TRUE(zeld_test::wait_until([&] { return exits != 0; }, 5s)) << "the console never ran exit";
    EXPECT_EQ(1, exits);
    console.stop_handling();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  ::close(fds[0]);
  // exit ran the node's stop command; end of input printed one newline.
  EXPECT_EQ("3\nStop signal sent\n\n", out);
  EXPECT_EQ(1, p2p.stop_signals);
  // Counted again after the stop and the destructor, as neither may call the hook a second time.
  EXPECT_EQ(1, exits);
}

// The false before the pointer selects in-process handlers, which need a server to call, so a null
// one must be refused in the constructor.
TEST(ConsoleInProcessSetup, NeedsTheServer) {
  try {
    daemonize::t_command_server console(0, 0, boost::none, tesso::net_utils::ssl_options_t{}, false, nullptr);
    // FAIL records the failure and returns without throwing, so the handler below cannot swallow
    // it.
    FAIL() << "built without a server";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("If not calling commands via RPC, rpc_server pointer must be non-null", e.what());
  }
}

}  // namespace
