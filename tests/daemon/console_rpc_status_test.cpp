// The console executor in RPC mode against a scripted node on 127.0.0.1:
// the client's failure lines and the status and synchronisation commands.

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "console_test_util.h"
#include "helpers/scripted_http_server.h"

namespace {

using console_test::jsonrpc_result;
using console_test::printed_by;

class ConsoleRpcStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.started());
    exec = console_test::rpc_executor(static_cast<std::uint16_t>(std::stoi(server.port())));
  }
  test_http::scripted_http_server server;
  std::unique_ptr<daemonize::t_rpc_command_executor> exec;
};

TEST(ConsoleRpcNoNode, EveryCommandPrintsTheConnectLine) {
  const std::uint16_t port = console_test::closed_port();
  ASSERT_NE(0, port);
  auto exec = console_test::rpc_executor(port);
  const std::string line = "Error: Couldn't connect to daemon: 127.0.0.1:" + std::to_string(port) + "\n";
  const struct {
    const char* name;
    std::function<bool()> run;
    bool result;
  } commands[] = {
      {"stop_daemon", [&] { return exec->stop_daemon(); }, true},
      {"stop_mining", [&] { return exec->stop_mining(); }, true},
      {"save_blockchain", [&] { return exec->save_blockchain(); }, true},
      {"show_status", [&] { return exec->show_status(); }, true},
      {"print_height", [&] { return exec->print_height(); }, true},
      {"sync_info", [&] { return exec->sync_info(); }, true},
      {"print_connections", [&] { return exec->print_connections(); }, true},
      {"print_peer_list", [&] { return exec->print_peer_list(); }, false},
      {"print_peer_list_stats", [&] { return exec->print_peer_list_stats(); }, false},
      {"print_net_stats", [&] { return exec->print_net_stats(); }, true},
      {"set_limit", [&] { return exec->set_limit(1, 1); }, true},
      {"print_blockchain_info", [&] { return exec->print_blockchain_info(-5, 5); }, true},
      {"alt_chain_info", [&] { return exec->alt_chain_info("", 0, 0); }, true},
      {"print_blockchain_dynamic_stats", [&] { return exec->print_blockchain_dynamic_stats(10); }, true},
  };
  for (const auto& c : commands) {
    const auto p = printed_by(c.run);
    EXPECT_EQ(line, p.out) << c.name;
    EXPECT_EQ(c.result, p.result) << c.name;
  }
  const auto status = printed_by([&] { return exec->print_status(); });
  EXPECT_EQ("Error: tarvikd is NOT running\n", status.out);
  EXPECT_TRUE(status.result);
}

TEST_F(ConsoleRpcStatus, PrintStatusOnlyTestsTheConnection) {
  server.answer(403, "");
  const auto p = printed_by([&] { return exec->print_status(); });
  EXPECT_EQ("tarvikd is running\n", p.out);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ConsoleRpcStatus, FailureLinesOfBothCallForms) {
  server.answer(200, R"({"status":"BUSY","untrusted":false})");
  auto p = printed_by([&] { return exec->stop_daemon(); });
  EXPECT_EQ("Error: Daemon did not stop -- BUSY\n", p.out);
  EXPECT_TRUE(p.result);
  auto r = server.last();
  EXPECT_EQ("/stop_daemon", r.uri);
  EXPECT_EQ("POST", r.method);
  EXPECT_EQ("{}", console_test::flat(r.body));

  server.answer(500, "");
  p = printed_by([&] { return exec->stop_mining(); });
  EXPECT_EQ("Error: Mining did not stop -- the node answered HTTP 500 Internal Server Error\n", p.out);

  server.answer(200, R"({"jsonrpc":"2.0","id":"0","error":{"code":-9,"message":"no"}})");
  p = printed_by([&] { return exec->sync_info(); });
  EXPECT_EQ("Error: Unsuccessful -- the node answered: no (code -9)\n", p.out);
  r = server.last();
  EXPECT_EQ("/json_rpc", r.uri);
  EXPECT_NE(std::string::npos, console_test::flat(r.body).find(R"("id":"0")")) << r.body;
  EXPECT_NE(std::string::npos, console_test::flat(r.body).find(R"("method":"sync_info")")) << r.body;

  server.answer(200, jsonrpc_result(R"({"status":"BUSY"})"));
  p = printed_by([&] { return exec->sync_info(); });
  EXPECT_EQ("Error: Unsuccessful -- BUSY\n", p.out);

  server.answer(200, R"({"status":"OK"})");
  p = printed_by([&] { return exec->save_blockchain(); });
  EXPECT_EQ("Blockchain saved\n", p.out);
  EXPECT_EQ("/save_bc", server.last().uri);
}

TEST_F(ConsoleRpcStatus, PrintHeight) {
  server.answer(200, R"({"status":"OK","height":1234,"hash":"ab"})");
  const auto p = printed_by([&] { return exec->print_height(); });
  EXPECT_EQ("1234\n", p.out);
  EXPECT_EQ("/getheight", server.last().uri);
}

struct info_fields {
  std::uint64_t height = 1500, target_height = 1500, target = 120;
  std::string wide_difficulty = "0x2bf20";  // 180000: 1500 H/s at 120 s
  std::uint64_t out = 8, in = 2;
  std::int64_t start_time = 0;
  bool testnet = false, stagenet = false, bootstrap = false, untrusted = false;
  std::uint64_t height_without_bootstrap = 0;
};

std::string info_json(const info_fields& f) {
  return R"({"status":"OK","untrusted":)" + std::string(f.untrusted ? "true" : "false") + R"(,"height":)" +
         std::to_string(f.height) + R"(,"target_height":)" + std::to_string(f.target_height) +
         R"(,"wide_difficulty":")" + f.wide_difficulty + R"(","target":)" + std::to_string(f.target) +
         R"(,"outgoing_connections_count":)" + std::to_string(f.out) + R"(,"incoming_connections_count":)" +
         std::to_string(f.in) + R"(,"testnet":)" + (f.testnet ? "true" : "false") + R"(,"stagenet":)" +
         (f.stagenet ? "true" : "false") + R"(,"start_time":)" + std::to_string(f.start_time) +
         R"(,"bootstrap_daemon_address":"127.0.0.1:1","height_without_bootstrap":)" +
         std::to_string(f.height_without_bootstrap) + R"(,"was_bootstrap_ever_used":)" +
         (f.bootstrap ? "true" : "false") + "}";
}

void script_status(test_http::scripted_http_server& s, const info_fields& f, std::uint64_t earliest,
                   const std::string& mining = R"({"status":"OK","active":false})") {
  s.answer_for("/getinfo", 200, info_json(f));
  s.answer_for("hard_fork_info", 200,
               jsonrpc_result(R"({"status":"OK","version":16,"earliest_height":)" + std::to_string(earliest) + "}"));
  s.answer_for("/mining_status", 200, mining);
}

TEST_F(ConsoleRpcStatus, StatusLineOfASynchronisedNode) {
  info_fields f;
  const std::time_t before = std::time(nullptr);
  f.start_time = before - 3723;
  script_status(server, f, 1);
  const auto p = printed_by([&] { return exec->show_status(); });
  const std::time_t after = std::time(nullptr);
  const std::string head =
      "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16, 8(out)+2(in) connections, uptime "
      "0d 1h 2m ";
  bool matched = false;
  for (std::time_t s = 3; s <= 3 + (after - before); ++s)
    matched = matched || p.out == head + std::to_string(s) + "s\n";
  EXPECT_TRUE(matched) << p.out;

  const auto requests = server.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ("/getinfo", requests[0].uri);
  EXPECT_EQ("/json_rpc", requests[1].uri);
  EXPECT_NE(std::string::npos, console_test::flat(requests[1].body).find(R"("version":0)")) << requests[1].body;
  EXPECT_EQ("/mining_status", requests[2].uri);
}

TEST_F(ConsoleRpcStatus, StatusLineVariants) {
  const std::string idle = R"({"status":"OK","active":false})";
  const struct {
    const char* name;
    info_fields f;
    std::uint64_t earliest;
    std::string mining;
    std::string expected;
  } cases[] = {
      {"short of target",
       {999999, 1000000},
       1,
       idle,
       "Height: 999999/1000000 (99.9%) on mainnet, not mining, net hash 1.50 kH/s, v16, 8(out)+2(in) connections"},
      {"no target",
       {1500, 0},
       1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16, 8(out)+2(in) connections"},
      {"forking now",
       {},
       1500,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16 (forking now), 8(out)+2(in) "
       "connections"},
      {"30 blocks ahead",
       {},
       1530,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16 (next fork in 30 blocks), "
       "8(out)+2(in) connections"},
      {"31 blocks ahead",
       {},
       1531,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16 (next fork in 1.0 hours), "
       "8(out)+2(in) connections"},
      {"two days ahead",
       {},
       1500 + 1440,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16 (next fork in 2.0 days), "
       "8(out)+2(in) connections"},
      {"beyond a month",
       {},
       1500 + 30 * 720 + 1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16, 8(out)+2(in) connections"},
      {"target 0",
       {1500, 1500, 0},
       1531,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 0 H/s, v16, 8(out)+2(in) connections"},
      {"difficulty no number",
       {1500, 1500, 120, "many"},
       1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 0 H/s, v16, 8(out)+2(in) connections"},
      {"restricted",
       {1500, 1500, 120, "0x2bf20", 0, 0},
       1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, not mining, net hash 1.50 kH/s, v16, 0(out)+0(in) connections"},
      {"smart mining on testnet",
       {1500, 1500, 120, "0x2bf20", 8, 2, 0, true},
       1,
       R"({"status":"OK","active":true,"speed":1234567,"is_background_mining_enabled":true})",
       "Height: 1500/1500 (100.0%) on testnet, smart mining at 1.23 MH/s, net hash 1.50 kH/s, v16, 8(out)+2(in) "
       "connections"},
      {"mining on stagenet",
       {1500, 1500, 120, "0x2bf20", 8, 2, 0, false, true},
       1,
       R"({"status":"OK","active":true,"speed":999})",
       "Height: 1500/1500 (100.0%) on stagenet, mining at 999 H/s, net hash 1.50 kH/s, v16, 8(out)+2(in) "
       "connections"},
      {"bootstrap answering",
       {1500, 1500, 120, "0x2bf20", 8, 2, 0, false, false, true, true, 750},
       1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, bootstrapping from 127.0.0.1:1, local height: 750 (50.0%), not "
       "mining, net hash 1.50 kH/s, v16, 8(out)+2(in) connections"},
      {"bootstrap before",
       {1500, 1500, 120, "0x2bf20", 8, 2, 0, false, false, true, false, 750},
       1,
       idle,
       "Height: 1500/1500 (100.0%) on mainnet, bootstrapping from 127.0.0.1:1 was used before, not mining, net "
       "hash 1.50 kH/s, v16, 8(out)+2(in) connections"},
  };
  for (const auto& c : cases) {
    script_status(server, c.f, c.earliest, c.mining);
    const auto p = printed_by([&] { return exec->show_status(); });
    EXPECT_EQ(c.expected + "\n", p.out) << c.name;
    EXPECT_TRUE(p.result);
  }
}

TEST_F(ConsoleRpcStatus, MiningStatusRefusedStillGivesTheLine) {
  info_fields f;
  script_status(server, f, 1);
  server.answer_for("/mining_status", 403, "");
  const auto p = printed_by([&] { return exec->show_status(); });
  const auto lines = p.lines();
  ASSERT_EQ(2u, lines.size()) << p.out;
  EXPECT_EQ("Error: Problem fetching info -- the node answered HTTP 403 Forbidden", lines[0]);
  EXPECT_EQ(
      "Height: 1500/1500 (100.0%) on mainnet, mining info unavailable, net hash 1.50 kH/s, v16, 8(out)+2(in) "
      "connections",
      lines[1]);

  // The first two requests end the command.
  server.answer_for("hard_fork_info", 200, jsonrpc_result(R"({"status":"BUSY"})"));
  const auto q = printed_by([&] { return exec->show_status(); });
  EXPECT_EQ("Error: Problem fetching info -- BUSY\n", q.out);
}

TEST_F(ConsoleRpcStatus, SyncInfoWithoutPeersOrSpans) {
  server.answer(200, jsonrpc_result(R"({"status":"OK","height":5,"target_height":0,"overview":"[]"})"));
  const auto p = printed_by([&] { return exec->sync_info(); });
  const std::vector<std::string> expected = {
      "Height: 5, target: 5 (100%)",
      "Downloading at 0 kB/s",
      "0 peers",
      "Remote Host                        Peer_ID   State   Prune_Seed          Height  DL kB/s, Queued Blocks / MB",
      "0 spans, 0 MB",
      "[]",
  };
  EXPECT_EQ(expected, p.lines());
}

TEST_F(ConsoleRpcStatus, SyncInfoPeersAndSpans) {
  const std::string long_address = "123456789012345678901234567890";  // 30 characters
  server.answer(200, jsonrpc_result(R"({"status":"OK","height":6000,"target_height":6001,
    "next_needed_pruning_seed":385,"overview":"[.o]",
    "peers":[{"info":{"address":"127.0.0.1:18080","peer_id":"00000000000000aa","state":"normal",
              "pruning_seed":385,"height":6001,"current_download":7,"connection_id":"c1"}},
             {"info":{"address":")" +
                                    long_address + R"(","peer_id":"bb","state":"synchronizing",
              "pruning_seed":0,"height":10,"current_download":3,"connection_id":"c2"}}],
    "spans":[{"start_block_height":4096,"nblocks":10,"connection_id":"c1","rate":12345,"speed":250,
              "size":2500000,"remote_address":"127.0.0.1:18080"},
             {"start_block_height":7 ,"nblocks":2,"connection_id":"c1","rate":0,"speed":0,"size":0,
              "remote_address":"127.0.0.1:18080"},
             {"start_block_height":32767,"nblocks":1,"connection_id":"zz","rate":999,"speed":1,"size":1500,
              "remote_address":"x"}]})"));
  const auto p = printed_by([&] { return exec->sync_info(); });
  const std::vector<std::string> expected = {
      "Height: 6000, target: 6001 (99.9833%)",
      "Downloading at 10 kB/s",
      "Next needed pruning seed: 385",
      "2 peers",
      "Remote Host                        Peer_ID   State   Prune_Seed          Height  DL kB/s, Queued Blocks / MB",
      "127.0.0.1:18080           00000000000000aa  normal            181       6001  7 kB/s, 12 blocks / 2.5 MB queued",
      long_address + "  bb  synchronizing     0         10  3 kB/s, 0 blocks / 0 MB queued",
      "3 spans, 2.5015 MB",
      "[.o]",
      "127.0.0.1:18080           10/181 (4096 - 4105, 2500 kB)  12 kB/s (2.5)",
      "127.0.0.1:18080           2/180 (7 - 8)  -",
      "x                         1/187 (32767 - 32767, 1 kB)  0 kB/s (0.01)",
  };
  EXPECT_EQ(expected, p.lines());
}

}  // namespace
