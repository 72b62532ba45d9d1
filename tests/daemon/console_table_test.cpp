// The console command table: help, apropos and the dispatch of word lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemon/command_server.h"
#include "helpers/scripted_http_server.h"
#include "tesso/string_tools.h"

namespace {

std::uint32_t loopback() {
  std::uint32_t ip = 0;
  tesso::string_tools::get_ip_int32_from_string(ip, "127.0.0.1");
  return ip;
}

class ConsoleTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node.started());
    node.answer(200, R"({"status":"OK","untrusted":false})");
    server =
        std::make_unique<daemonize::t_command_server>(loopback(), static_cast<std::uint16_t>(std::stoi(node.port())),
                                                      boost::none, tesso::net_utils::ssl_options_t{}, true, nullptr);
  }

  // Runs the words and gives what they printed.
  std::string run(const std::vector<std::string>& words, bool expected = true) {
    testing::internal::CaptureStdout();
    const bool result = server->process_command_vec(words);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, expected) << words.front();
    return out;
  }

  test_http::scripted_http_server node;
  std::unique_ptr<daemonize::t_command_server> server;
};

TEST_F(ConsoleTable, HelpListsEveryUsageSortedByName) {
  const std::string out = run({"help"});
  const std::string head = "Vemora Coin Technology 'Vemora Genesis' (v1.2.5.1-unknown)\nCommands: \n";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out;
  const std::string first = "  alt_chain_info [blockhash]\n  apropos ";
  EXPECT_EQ(out.compare(head.size(), first.size(), first), 0) << out;
  const std::string tail = "\n  version\n  \n";
  EXPECT_EQ(out.compare(out.size() - tail.size(), tail.size(), tail), 0) << out;

  std::vector<std::string> lines;
  std::size_t start = head.size();
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  // Fifty-one commands, one usage line each (no description spans two lines
  // here), then the block's trailing indent.
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines.back(), "  ");
  lines.pop_back();
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  auto index = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(index("  ban [<IP>|@<filename>] [<seconds>]"), index("  banned <address>"));
  EXPECT_LT(index("  banned <address>"), index("  bans"));
  EXPECT_LT(index("  limit [<kB/s>]"), index("  limit_down [<kB/s>]"));
  EXPECT_LT(index("  limit_down [<kB/s>]"), index("  limit_up [<kB/s>]"));
  EXPECT_LT(index("  start_mining <addr> [<threads>|auto] [do_background_mining] [ignore_battery]"), index("  status"));
  // Single-text commands list their bare name.
  EXPECT_LT(index("  print_height"), static_cast<long>(lines.size()));
}

TEST_F(ConsoleTable, HelpForOneCommand) {
  EXPECT_EQ(run({"help", "print_height"}),
            "Command usage: \n  print_height\n\nCommand description: \n  Print the local blockchain height.\n\n");
  EXPECT_EQ(run({"help", "set_bootstrap_daemon", "ignored"}),
            "Command usage: \n  set_bootstrap_daemon (auto | none | host[:port] [username] [password]) "
            "[proxy_ip:proxy_port]\n\nCommand description: \n  URL of a 'bootstrap' remote daemon that the connected "
            "wallets can use while this daemon is still not fully synced.\n  Use 'auto' to enable automatic public "
            "nodes discovering and bootstrap daemon switching\n\n");
  EXPECT_EQ(run({"help", "nosuch"}), "Unknown command: nosuch\n\n");
}

TEST_F(ConsoleTable, AproposMatchesEveryKeywordInUsageOrDescription) {
  EXPECT_EQ(run({"apropos", "pool", "stats"}), "\n  print_pool_stats\n\n");
  EXPECT_EQ(run({"apropos"}), "Missing keyword\n");
  EXPECT_EQ(run({"apropos", "zebra"}), "Nothing found\n");
  // Case-sensitive, and a keyword may match the usage alone.
  EXPECT_EQ(run({"apropos", "POOL"}), "Nothing found\n");
  EXPECT_EQ(run({"apropos", "<nblocks>"}), "\n  pop_blocks <nblocks>\n\n");
}

TEST_F(ConsoleTable, DispatchOfWordLists) {
  EXPECT_EQ(run({}), "");
  EXPECT_EQ(run({""}), "");
  // An unknown word (names are case-sensitive) fails without the command
  // list: the command client's one line says it is unknown.
  EXPECT_EQ(run({"nosuch"}, false), "");
  EXPECT_EQ(run({"EXIT"}, false), "");
  EXPECT_TRUE(node.requests().empty());
  EXPECT_TRUE(server->knows("exit"));
  EXPECT_FALSE(server->knows("EXIT"));

  // exit and stop_daemon are the same command.
  node.last();
  EXPECT_EQ(run({"exit"}), "Stop signal sent\n");
  EXPECT_EQ(node.last().uri, "/stop_daemon");
  EXPECT_EQ(run({"stop_daemon"}), "Stop signal sent\n");
  EXPECT_EQ(node.last().uri, "/stop_daemon");
}

TEST_F(ConsoleTable, StartHandlingInRpcModeStartsNothing) {
  bool called = false;
  EXPECT_FALSE(server->start_handling([&] { called = true; }));
  server->stop_handling();
  server.reset();
  EXPECT_FALSE(called);
}

}  // namespace
