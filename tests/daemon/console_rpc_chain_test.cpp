// The console executor in RPC mode against a scripted node on 127.0.0.1:
// network, peer, bandwidth, block and chain commands.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console_test_util.h"
#include "helpers/scripted_http_server.h"

namespace {

using console_test::jsonrpc_result;
using console_test::printed_by;

// Runs the executor's commands against a local scripted HTTP server and compares the text they
// print and the requests they send with fixed expectations. A test scripts the node's answer, runs
// a command through printed_by, then checks the captured output and the logged requests. Keys with
// a slash name a URI, the others a JSON-RPC method. The JSON builders below feed those answers, so
// a changed constant there changes expected lines in several tests. The later tests script an
// answer per call, to move the chain between two calls of one command.
class ConsoleRpcChain : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test uses exec while it is null.
  // The port is known once the server has started, which is why the executor is built here and not
  // as a member initializer.
  void SetUp() override {
    ASSERT_TRUE(server.started());
    exec = console_test::rpc_executor(static_cast<std::uint16_t>(std::stoi(server.port())));
  }
  // The body of the latest request to `uri`.
  std::string body_of(const std::string& uri) {
    // The placeholder stays when no request went to the URI. A check that some text is present
    // then fails as it should, but a check that text is absent would pass, so such checks are
    // paired with a positive one on the same body.
    std::string body = "<none>";
    // There is no break: later matches overwrite earlier ones, which is how the latest request
    // wins when a test has called the same URI several times.
    for (const auto& r : server.requests())
      if (r.uri == uri) body = console_test::flat(r.body);
    return body;
  }
  // Declared before exec so that it is destroyed after it: the executor never outlives the server
  // it talks to.
  test_http::scripted_http_server server;
  std::unique_ptr<daemonize::t_rpc_command_executor> exec;
};

// Widens to at least n and never cuts: text already n characters or longer comes back unchanged.
// padded("IPv4", 8) is "IPv4" and four spaces.
std::string padded(std::string s, std::size_t n) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

std::string connections_header(std::size_t w) {
  return padded("Remote Host", w) + padded("Type", 8) + padded("SSL", 6) + padded("Peer id", 20) +
         padded("Support Flags", 20) + padded("Recv/Sent (inactive,sec)", 30) + padded("State", 25) +
         padded("Livetime(sec)", 20) + padded("Down (kB/s)", 12) + padded("Down(now)", 14) + padded("Up (kB/s)", 10) +
         padded("Up(now)", 13);
}

TEST_F(ConsoleRpcChain, PrintConnections) {
  // An empty list still prints the header and a blank line, so the output is not empty when there
  // are no peers.
  server.answer(200, jsonrpc_result(R"({"status":"OK","connections":[]})"));
  auto p = printed_by([&] { return exec->print_connections(); });
  EXPECT_EQ(connections_header(15) + "\n\n", p.out);
  EXPECT_NE(std::string::npos, body_of("/json_rpc").find(R"("method":"get_connections")"));

  // "ssl" is no field of the wire form: over RPC it is always "no".
  server.answer(200, jsonrpc_result(R"({"status":"OK","connections":[
    {"incoming":true,"localhost":true,"local_ip":true,"ssl":true,"address":"127.0.0.1:1234567890","peer_id":"ab",
     "recv_count":10,"recv_idle_time":2,"send_count":20,"send_idle_time":3,"state":"normal","live_time":99,
     "avg_download":1,"current_download":2,"avg_upload":3,"current_upload":4,"support_flags":1,"address_type":1},
    {"incoming":false,"address":"x","peer_id":"cd","state":"before_handshake","address_type":9}]})"));
  // The second peer leaves out most fields, to show that a missing number prints as 0 and a
  // missing flag adds no suffix. Its address type 9 is there for the "invalid" text.
  p = printed_by([&] { return exec->print_connections(); });
  const auto lines = p.lines();
  ASSERT_EQ(4u, lines.size()) << p.out;
  EXPECT_EQ(connections_header(28), lines[0]);
  EXPECT_EQ("", lines[1]);
  // Counters and idle times are paired by direction: recv_count 10 with recv_idle_time 2, then
  // send_count 20 with send_idle_time 3, gives "10(2)/20(3)". The bracketed suffixes follow the
  // last padded column and come from localhost and local_ip.
  EXPECT_EQ(padded("INC 127.0.0.1:1234567890", 28) + padded("IPv4", 8) + padded("no", 6) + padded("ab", 20) +
                padded("1", 20) + padded("10(2)/20(3)", 30) + padded("normal", 25) + padded("99", 20) +
                padded("1", 12) + padded("2", 14) + padded("3", 10) + padded("4", 13) + "[LOCALHOST][LAN]",
            lines[2]);
  EXPECT_EQ(padded("OUT x", 28) + padded("invalid", 8) + padded("no", 6) + padded("cd", 20) + padded("0", 20) +
                padded("0(0)/0(0)", 30) + padded("before_handshake", 25) + padded("0", 20) + padded("0", 12) +
                padded("0", 14) + padded("0", 10) + padded("0", 13),
            lines[3]);
}

// Builds one peer entry. The numeric ip agrees with the host text, with the first octet in the
// lowest byte: 127 + 1 * 16777216 = 16777343. Zero for rpc_port, credits or last_seen is
// meaningful to the tests, since it prints as "-", "-" and "never".
std::string peer_json(std::uint64_t id, std::uint16_t rpc_port, std::uint32_t seed, std::uint64_t last_seen,
                      std::uint32_t credits = 0) {
  return R"({"id":)" + std::to_string(id) + R"(,"host":"127.0.0.1","ip":16777343,"port":18080,"rpc_port":)" +
         std::to_string(rpc_port) + R"(,"rpc_credits_per_hash":)" + std::to_string(credits) + R"(,"last_seen":)" +
         std::to_string(last_seen) + R"(,"pruning_seed":)" + std::to_string(seed) + "}";
}

TEST_F(ConsoleRpcChain, PeerListLinesLimitAndFilters) {
  // 90061 seconds is 86400 + 3600 + 60 + 1, one of each unit, so the age reads d1.h1.m1.s1 and a
  // mixed-up unit would show.
  const std::uint64_t seen = static_cast<std::uint64_t>(std::time(nullptr)) - 90061;
  // The first peer has every optional value set: seed 0x181 prints in hex as 181, and 16777216
  // credits print as 1.00. The fourth is one more than the limit of 3 used below.
  std::string white = "[" + peer_json(0xabc, 18081, 0x181, 0, 16777216) + "," + peer_json(1, 0, 0, seen) + "," +
                      peer_json(2, 0, 0, 0) + "," + peer_json(3, 0, 0, 0) + "]";
  server.answer(200, R"({"status":"OK","white_list":)" + white + R"(,"gray_list":[)" + peer_json(4, 0, 0, 0) + "]}");

  // The limit holds for each list on its own: three of the four white peers and the single gray
  // one make four lines. A limit shared by both lists would have left no room for the gray peer.
  auto p = printed_by([&] { return exec->print_peer_list(true, true, 3); });
  EXPECT_TRUE(p.result);
  auto lines = p.lines();
  ASSERT_EQ(4u, lines.size()) << p.out;
  EXPECT_EQ("white      0000000000000abc          127.0.0.1:18080           18081 1.00  181  never", lines[0]);
  // a second may pass between the answer and the line
  EXPECT_TRUE(lines[1] ==
                  "white      0000000000000001          127.0.0.1:18080           -     -     0    d1.h1.m1.s1" ||
              lines[1] == "white      0000000000000001          127.0.0.1:18080           -     -     0    d1.h1.m1.s2")
      << lines[1];
  EXPECT_EQ(0u, lines[2].find("white      0000000000000002 "));
  EXPECT_EQ(0u, lines[3].find("gray       0000000000000004 "));
  const std::string body = body_of("/get_peer_list");
  EXPECT_NE(std::string::npos, body.find(R"("public_only":false)")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("include_blocked":true)")) << body;

  // A limit of 0 means no limit. The first peer is the only one with a nonzero seed and a nonzero
  // RPC port, so it alone passes the filter; the gray peer in the next call has neither and
  // nothing is printed.
  p = printed_by([&] { return exec->print_peer_list(true, false, 0, true, false); });
  ASSERT_EQ(1u, p.lines().size()) << p.out;
  EXPECT_EQ(0u, p.out.find("white      0000000000000abc"));
  p = printed_by([&] { return exec->print_peer_list(false, true, 0, false, true); });
  EXPECT_EQ("", p.out);

  server.answer(200, R"({"status":"OK","white_list":[],"gray_list":[]})");
  p = printed_by([&] { return exec->print_peer_list(); });
  EXPECT_EQ("", p.out);
  EXPECT_TRUE(p.result);

  // A status other than OK is quoted after the command's own text, and this command also returns
  // false. An empty list, as just above, is a success with no output.
  server.answer(200, R"({"status":"BUSY"})");
  p = printed_by([&] { return exec->print_peer_list(); });
  EXPECT_EQ("Error: Couldn't retrieve peer list -- BUSY\n", p.out);
  EXPECT_FALSE(p.result);
}

TEST_F(ConsoleRpcChain, PeerListStats) {
  std::string white = "[";
  // 250 entries against the printed maximum of 1000 give exactly 25%, so the expectation does not
  // depend on rounding. The comma is left out before the first entry to keep the array valid JSON.
  for (int i = 0; i < 250; ++i) white += (i ? "," : "") + peer_json(i, 0, 0, 0);
  white += "]";
  server.answer(200, R"({"status":"OK","white_list":)" + white + R"(,"gray_list":[]})");
  const auto p = printed_by([&] { return exec->print_peer_list_stats(); });
  EXPECT_EQ("White list size: 250/1000 (25%)\nGray list size: 0/5000 (0%)\n", p.out);
  EXPECT_TRUE(p.result);
}

TEST_F(ConsoleRpcChain, NetStats) {
  // A start time of now makes the elapsed time about zero seconds, the case where an average could
  // divide by zero; the expected average is 0 B/s.
  const std::uint64_t start = static_cast<std::uint64_t>(std::time(nullptr));
  server.answer_for("/get_limit", 200, R"({"status":"OK","limit_down":8192,"limit_up":2048})");
  server.answer_for("/get_net_stats", 200,
                    R"({"status":"OK","start_time":)" + std::to_string(start) +
                        R"(,"total_packets_in":0,"total_bytes_in":0,"total_packets_out":0,"total_bytes_out":0})");
  // The command combines two answers, the limits and the counters, so both are scripted by URI.
  // The elapsed time depends on the clock, hence the checks on the text before and after it
  // instead of on whole lines.
  auto p = printed_by([&] { return exec->print_net_stats(); });
  auto lines = p.lines();
  ASSERT_EQ(2u, lines.size()) << p.out;
  EXPECT_EQ(0u, lines[0].find("Received 0 bytes (0 B) in 0 packets in ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(", average 0 B/s = 0.00% of the limit of 8.00 MB/s")) << lines[0];
  EXPECT_EQ(0u, lines[1].find("Sent 0 bytes (0 B) in 0 packets in ")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(", average 0 B/s = 0.00% of the limit of 2.00 MB/s")) << lines[1];

  // Scripting a URI again replaces its earlier answer. Sizes are divided by 1024, so 1000000 bytes
  // are 976.56 kB, and 5 bytes over about 100 seconds round down to 0 B/s.
  server.answer_for("/get_net_stats", 200,
                    R"({"status":"OK","start_time":)" + std::to_string(start - 100) +
                        R"(,"total_packets_in":7,"total_bytes_in":1000000,"total_packets_out":1,"total_bytes_out":5})");
  // A limit of 0 has no percentage, so "-" is printed in place of a division by zero. The upload
  // limit of 1 checks the smallest nonzero value.
  server.answer_for("/get_limit", 200, R"({"status":"OK","limit_down":0,"limit_up":1})");
  p = printed_by([&] { return exec->print_net_stats(); });
  lines = p.lines();
  ASSERT_EQ(2u, lines.size()) << p.out;
  EXPECT_EQ(0u, lines[0].find("Received 1000000 bytes (976.56 kB) in 7 packets in ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("/s = - of the limit of 0 B/s")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("average 0 B/s = 0.00% of the limit of 1.00 kB/s")) << lines[1];

  // The counters would still be answered, but a failure of either call replaces the whole report
  // with a single error line.
  server.answer_for("/get_limit", 500, "");
  p = printed_by([&] { return exec->print_net_stats(); });
  EXPECT_EQ("Error: Unsuccessful -- the node answered HTTP 500 Internal Server Error\n", p.out);
}

TEST_F(ConsoleRpcChain, PeersAndLimits) {
  // 4294967295 is the largest 32-bit unsigned value and is printed as "unlimited", while it still
  // goes over the wire as the plain number.
  server.answer(200, R"({"status":"OK","in_peers":4294967295})");
  auto p = printed_by([&] { return exec->in_peers(true, 4294967295u); });
  EXPECT_EQ("Max number of in peers set to unlimited\n\n", p.out);
  auto body = body_of("/in_peers");
  // true is the member's default on the wire: sent as absent or true, never false
  EXPECT_EQ(std::string::npos, body.find(R"("set":false)")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("in_peers":4294967295)")) << body;

  server.answer(200, R"({"status":"OK","out_peers":12})");
  // With false the call just reads the setting: the 0 passed here is ignored in the output, and
  // the 12 printed comes from the node's answer.
  p = printed_by([&] { return exec->out_peers(false, 0); });
  EXPECT_EQ("Max number of out peers set to 12\n\n", p.out);
  body = body_of("/out_peers");
  EXPECT_NE(std::string::npos, body.find(R"("set":false)")) << body;

  server.answer(200, R"({"status":"OK","limit_down":8192,"limit_up":100})");
  // The printed limits are those the node reports back, not the arguments: 0 is sent for
  // limit-down and 8192 is printed.
  p = printed_by([&] { return exec->set_limit(0, 100); });
  EXPECT_EQ("Set limit-down to 8192 kB/s\nSet limit-up to 100 kB/s\n", p.out);
  body = body_of("/set_limit");
  EXPECT_NE(std::string::npos, body.find(R"("limit_down":0)")) << body;
  EXPECT_NE(std::string::npos, body.find(R"("limit_up":100)")) << body;

  server.answer(200, R"({"status":"OK","limit_down":8192,"limit_up":2048})");
  EXPECT_EQ("limit-down is 8192 kB/s\nlimit-up is 2048 kB/s\n", printed_by([&] { return exec->get_limit(); }).out);
  EXPECT_EQ("limit-up is 2048 kB/s\n", printed_by([&] { return exec->get_limit_up(); }).out);
  EXPECT_EQ("limit-down is 8192 kB/s\n", printed_by([&] { return exec->get_limit_down(); }).out);

  // The negative value is passed on and the refusal comes from the node, whose status text ends
  // the error line.
  server.answer(200, R"({"status":"Invalid parameter"})");
  EXPECT_EQ("Error: Couldn't set limit -- Invalid parameter\n", printed_by([&] { return exec->set_limit(-5, 0); }).out);
}

// `chain` begins the id: "h" for the node's chain, another for a branch it may switch to.
std::string header_json(std::uint64_t height, std::uint64_t timestamp, int major = 16, int minor = 16,
                        std::uint64_t difficulty = 1, const std::string& chain = "h") {
  // Heights go into the ids and the weight, so a printed line shows which header it came from:
  // height 5 gives hash h5, previous hash p5 and weight 100 + 5 % 7 = 105. The difficulty argument
  // fills the narrow field alone; the wide fields stay 0x100 and 0x1000, which is why the block
  // and statistics commands print 256 and 4096 or an average of 256 whatever is passed.
  return R"({"major_version":)" + std::to_string(major) + R"(,"minor_version":)" + std::to_string(minor) +
         R"(,"timestamp":)" + std::to_string(timestamp) + R"(,"prev_hash":"p)" + std::to_string(height) +
         R"(","nonce":7,"orphan_status":false,"height":)" + std::to_string(height) + R"(,"depth":2,"hash":")" + chain +
         std::to_string(height) + R"(","difficulty":)" + std::to_string(difficulty) +
         R"(,"wide_difficulty":"0x100","wide_cumulative_difficulty":"0x1000","reward":1500000000000,
           "block_size":300,"block_weight":)" +
         std::to_string(100 + height % 7) +
         R"(,"num_txes":2,"pow_hash":"","long_term_weight":301,"miner_tx_hash":"m"})";
}

TEST_F(ConsoleRpcChain, PrintBlock) {
  // The \n in the raw string is a JSON escape, not a line break in the source: parsing the answer
  // turns it into one, so the block's JSON prints as three lines.
  server.answer(200, jsonrpc_result(R"({"status":"OK","block_header":)" + header_json(5, 1700000000) +
                                    R"(,"blob":"0a0b","json":"{\n  \"major_version\": 16\n}"})"));
  // The braces zero the whole hash before one byte is set, so the request must carry "ab" followed
  // by 62 zeros. The first byte comes first in the hex text.
  crypto::hash h{};
  h.data[0] = 0xab;
  auto p = printed_by([&] { return exec->print_block_by_hash(h, true); });
  // The order matters: blob and a blank line, then the header fields, then the JSON and a closing
  // blank line. The reward has eight decimals, so 1500000000000 is 15000.00000000.
  const std::vector<std::string> expected = {
      "0a0b",
      "",
      "timestamp: 1700000000 (2023-11-14 22:13:20)",
      "previous hash: p5",
      "nonce: 7",
      "is orphan: 0",
      "height: 5",
      "depth: 2",
      "hash: h5",
      "difficulty: 256",
      "cumulative difficulty: 4096",
      "POW hash: ",
      "block size: 300",
      "block weight: 105",
      "long term weight: 301",
      "num txes: 2",
      "reward: 15000.00000000",
      "miner tx hash: m",
      "{",
      "  \"major_version\": 16",
      "}",
      "",
  };
  EXPECT_EQ(expected, p.lines());
  auto body = body_of("/json_rpc");
  EXPECT_NE(std::string::npos, body.find(R"("method":"getblock")")) << body;
  EXPECT_NE(std::string::npos,
            body.find(R"("hash":"ab00000000000000000000000000000000000000000000000000000000000000")"))
      << body;
  EXPECT_NE(std::string::npos, body.find(R"("fill_pow_hash":true)")) << body;

  // Without the hex flag the blob and the blank line after it are gone, leaving 22 - 2 = 20 lines
  // with the timestamp first.
  p = printed_by([&] { return exec->print_block_by_height(5, false); });
  EXPECT_EQ("timestamp: 1700000000 (2023-11-14 22:13:20)", p.lines().at(0));
  EXPECT_EQ(20u, p.lines().size());
}

TEST_F(ConsoleRpcChain, PrintBlockchainInfoRanges) {
  server.answer_for("/getinfo", 200, R"({"status":"OK","height":100,"top_block_hash":"h99"})");
  std::string last_five;
  for (std::uint64_t h = 95; h < 100; ++h) last_five += (h == 95 ? "" : ",") + header_json(h, 1700000000 + h - 95);
  server.answer_for("getblockheadersrange", 200, jsonrpc_result(R"({"status":"OK","headers":[)" + last_five + "]}"));
  // A negative start counts back from the height and turns the second argument into a number of
  // blocks: 100 - 5 = 95 is the first height and 99, the top, the last. The height must therefore
  // be fetched before the range.
  auto p = printed_by([&] { return exec->print_blockchain_info(-5, 5); });
  auto requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("/getinfo", requests[0].uri);
  EXPECT_NE(std::string::npos, console_test::flat(requests[1].body).find(R"("start_height":95)")) << requests[1].body;
  EXPECT_NE(std::string::npos, console_test::flat(requests[1].body).find(R"("end_height":99)")) << requests[1].body;
  const std::vector<std::string> one = {
      "height: 95, timestamp: 1700000000 (2023-11-14 22:13:20), size: 300, weight: 104 (long term 301), "
      "transactions: 2",
      "major version: 16, minor version: 16",
      "block id: h95, previous block id: p95",
      "difficulty: 256, nonce 7, reward 15000.00000000",
      "",
  };
  // five blocks of five lines, four separators of two
  auto lines = p.lines();
  ASSERT_EQ(33u, lines.size()) << p.out;
  EXPECT_EQ(one, std::vector<std::string>(lines.begin(), lines.begin() + 5));
  // A block and the separator after it take 5 + 2 = 7 lines, so the fifth block starts at index 4
  // * 7 = 28.
  EXPECT_EQ(0u, lines[28].find("height: 99, ")) << lines[28];

  // Fewer blocks than counted back: asked up to the top, whose id is checked, and the first two printed.
  server.last();
  p = printed_by([&] { return exec->print_blockchain_info(-5, 2); });
  const std::string asked = console_test::flat(server.last().body);
  EXPECT_NE(std::string::npos, asked.find(R"("start_height":95)")) << asked;
  EXPECT_NE(std::string::npos, asked.find(R"("end_height":99)")) << asked;
  lines = p.lines();
  ASSERT_EQ(12u, lines.size()) << p.out;
  EXPECT_EQ(0u, lines[7].find("height: 96, ")) << lines[7];

  server.last();
  // An offset equal to the height is refused as well, and before any range is asked: the log holds
  // the information call and nothing more.
  p = printed_by([&] { return exec->print_blockchain_info(-100, 100); });
  EXPECT_EQ("Error: start offset is larger than blockchain height\n", p.out);
  requests = server.requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ("/getinfo", requests[0].uri);

  server.last();
  server.answer_for("getblockheadersrange", 200,
                    jsonrpc_result(R"({"status":"OK","headers":[)" + header_json(10, 1700000000) + "," +
                                   header_json(11, 1700000060) + "," + header_json(12, 1700000120) + "]}"));
  // With a start of 0 or more the second argument is an end height, inclusive: 10 and 12 ask for
  // three blocks.
  p = printed_by([&] { return exec->print_blockchain_info(10, 12); });
  // three blocks of five lines, two separators of two
  EXPECT_EQ(19u, p.lines().size()) << p.out;
  EXPECT_EQ("", p.lines()[5]);
  EXPECT_EQ("", p.lines()[6]);
  EXPECT_EQ(0u, p.lines()[7].find("height: 11, "));
  requests = server.requests();
  ASSERT_EQ(1u, requests.size()) << "no information call for a start of 0 or more";
  EXPECT_NE(std::string::npos, console_test::flat(requests[0].body).find(R"("start_height":10)"));
  EXPECT_NE(std::string::npos, console_test::flat(requests[0].body).find(R"("end_height":12)"));

  server.answer_for("getblockheadersrange", 200, jsonrpc_result(R"({"status":"height too big"})"));
  EXPECT_EQ("Error: Failed calling getblockheadersrange -- height too big\n",
            printed_by([&] { return exec->print_blockchain_info(10, 12); }).out);
}

TEST_F(ConsoleRpcChain, CoinbaseSumHardForkDifficultyPopAndPruning) {
  // Both amounts are hexadecimal strings in units of eight decimals: 0x2540be400 is 10000000000,
  // or 100 coins, and 0x3e8 is 1000, or 0.00001. The second argument is a count starting at the
  // first height, hence the half-open interval in the text.
  server.answer(200,
                jsonrpc_result(R"({"status":"OK","wide_emission_amount":"0x2540be400","wide_fee_amount":"0x3e8"})"));
  EXPECT_EQ(
      "Sum of coinbase transactions between block heights [0, 10) is 100.00001000 consisting of 100.00000000 in "
      "emissions, and 0.00001000 in fees\n",
      printed_by([&] { return exec->print_coinbase_tx_sum(0, 10); }).out);

  server.answer(
      200, jsonrpc_result(
               R"({"status":"OK","version":16,"enabled":true,"window":720,"votes":500,"threshold":80,"voting":17})"));
  // Version 0 is sent as it is, and the line then names the version being voted for, 17. Asking
  // for 16 below, with the same scripted answer, names 16.
  EXPECT_EQ("version 17 enabled, 500/720 votes, threshold 80\ncurrent version 16, voting for version 17\n",
            printed_by([&] { return exec->hard_fork_info(0); }).out);
  EXPECT_NE(std::string::npos, body_of("/json_rpc").find(R"("version":0)"));
  server.last();
  EXPECT_EQ("version 16 enabled, 500/720 votes, threshold 80\ncurrent version 16, voting for version 17\n",
            printed_by([&] { return exec->hard_fork_info(16); }).out);

  // 0x2bf20 is 180000, and 180000 / 120 seconds gives 1500 H/s. The cumulative difficulty is 2 to
  // the power of 64, one more than 64 bits hold, so a narrowing anywhere on the way would print 0.
  server.answer(200, R"({"status":"OK","height":1000,"top_block_hash":"tt","wide_difficulty":"0x2bf20",)"
                     R"("wide_cumulative_difficulty":"0x10000000000000000","target":120})");
  EXPECT_EQ("BH: 1000, TH: tt, DIFF: 180000, CUM_DIFF: 18446744073709551616, HR: 1500 H/s\n",
            printed_by([&] { return exec->show_difficulty(); }).out);
  // A target of 0 gives a hash rate of 0 where a division would fail, and the cumulative
  // difficulty left out of the answer prints as 0.
  server.answer(200, R"({"status":"OK","height":1000,"top_block_hash":"tt","wide_difficulty":"0x2bf20","target":0})");
  EXPECT_EQ("BH: 1000, TH: tt, DIFF: 180000, CUM_DIFF: 0, HR: 0 H/s\n",
            printed_by([&] { return exec->show_difficulty(); }).out);

  server.answer(200, R"({"status":"OK","height":90})");
  EXPECT_EQ("new height: 90\n", printed_by([&] { return exec->pop_blocks(10); }).out);
  EXPECT_NE(std::string::npos, body_of("/pop_blocks").find(R"("nblocks":10)"));
  server.answer(200, R"({"status":"Cannot remove part of an HTP round"})");
  EXPECT_EQ("Error: pop_blocks failed -- Cannot remove part of an HTP round\n",
            printed_by([&] { return exec->pop_blocks(1); }).out);

  server.last();
  // The two flags are set against each other on purpose: pruned is true with seed 0 here, and
  // false with seed 385 next. The text follows the seed in both cases, so the seed decides.
  server.answer(200, jsonrpc_result(R"({"status":"OK","pruned":true,"pruning_seed":0})"));
  EXPECT_EQ("Blockchain is not pruned\n", printed_by([&] { return exec->check_blockchain_pruning(); }).out);
  EXPECT_NE(std::string::npos, body_of("/json_rpc").find(R"("check":true)"));
  server.answer(200, jsonrpc_result(R"({"status":"OK","pruned":false,"pruning_seed":385})"));
  EXPECT_EQ("Blockchain is pruned\n", printed_by([&] { return exec->check_blockchain_pruning(); }).out);
  // Clears the log so that the body read below is that of the pruning call and not of an earlier
  // check, which went to the same URI with check set to true.
  server.last();
  EXPECT_EQ("Blockchain pruned\n", printed_by([&] { return exec->prune_blockchain(); }).out);
  const std::string prune = body_of("/json_rpc");
  EXPECT_NE(std::string::npos, prune.find(R"("method":"prune_blockchain")")) << prune;
  EXPECT_EQ(std::string::npos, prune.find(R"("check":true)")) << prune;
}

// Takes the tip's height, while the commands print the first block's: tip height - length + 1. Tip
// 100 with length 3 starts at 98. The block ids are b0 up to b(length - 1), and the difficulty
// 0x64 prints as 100.
std::string chain_json(const std::string& tip, std::uint64_t height, std::uint64_t length) {
  std::string hashes;
  for (std::uint64_t i = 0; i < length; ++i) hashes += std::string(i ? "," : "") + "\"b" + std::to_string(i) + "\"";
  return R"({"block_hash":")" + tip + R"(","height":)" + std::to_string(height) + R"(,"length":)" +
         std::to_string(length) + R"(,"wide_difficulty":"0x64","block_hashes":[)" + hashes +
         R"(],"main_chain_parent_block":"parent"})";
}

TEST_F(ConsoleRpcChain, AltChainListSortedAndFiltered) {
  server.answer_for("/getinfo", 200, R"({"status":"OK","height":1000})");
  server.answer_for("get_alternate_chains", 200,
                    jsonrpc_result(R"({"status":"OK","chains":[)" + chain_json("c120", 120, 3) + "," +
                                   chain_json("c100", 100, 3) + "," + chain_json("c110", 110, 3) + "]}"));
  // The chains arrive as 120, 100, 110 and must print lowest first. Depth counts the blocks above
  // the start: with height 1000 and start 98 it is 1000 - 98 - 1 = 901.
  auto p = printed_by([&] { return exec->alt_chain_info("", 0, 0); });
  std::vector<std::string> expected = {
      "3 alternate chains found:",
      "3 blocks long, from height 98 (901 deep), diff 100: c100",
      "3 blocks long, from height 108 (891 deep), diff 100: c110",
      "3 blocks long, from height 118 (881 deep), diff 100: c120",
  };
  EXPECT_EQ(expected, p.lines());

  // The at989 and at990 tips are named after their start heights, 991 - 3 + 1 = 989 and 992 - 3 +
  // 1 = 990, to sit on both sides of the filter's edge.
  server.answer_for("get_alternate_chains", 200,
                    jsonrpc_result(R"({"status":"OK","chains":[)" + chain_json("two", 500, 2) + "," +
                                   chain_json("three", 600, 3) + "," + chain_json("at989", 991, 3) + "," +
                                   chain_json("at990", 992, 3) + "," + chain_json("tip995", 995, 5) + "]}"));
  // The length filter is strict: with 2, the chain of exactly two blocks is dropped and the four
  // longer ones stay.
  p = printed_by([&] { return exec->alt_chain_info("", 2, 0); });
  EXPECT_EQ(5u, p.lines().size()) << p.out;
  EXPECT_EQ("4 alternate chains found:", p.lines()[0]);
  EXPECT_EQ(std::string::npos, p.out.find(": two"));
  // The depth filter looks at a chain's start, not its tip: 1000 - 10 = 990 is the lowest start
  // kept, so at990 stays while at989 goes, although its tip is at 991.
  p = printed_by([&] { return exec->alt_chain_info("", 0, 10); });
  expected = {
      "2 alternate chains found:",
      "3 blocks long, from height 990 (9 deep), diff 100: at990",
      "5 blocks long, from height 991 (8 deep), diff 100: tip995",
  };
  EXPECT_EQ(expected, p.lines());
}

// Builds n headers, n - 1 for the branch's blocks and a last one for the parent, so n must be the
// chain's length plus one. Timestamps are spread evenly from t0 and the parent gets t0 + span. Its
// versions are 1 and its narrow difficulty is the caller's, as the tests vary that value.
std::string headers_json(std::uint64_t n, std::uint64_t t0, std::uint64_t span, std::uint64_t parent_difficulty) {
  std::string out;
  for (std::uint64_t i = 0; i + 1 < n; ++i) out += header_json(i, t0 + span * i / (n - 1)) + ",";
  out += header_json(n, t0 + span, 1, 1, parent_difficulty);
  return R"({"status":"OK","block_headers":[)" + out + "]}";
}

TEST_F(ConsoleRpcChain, AltChainTip) {
  server.answer_for("/getinfo", 200, R"({"status":"OK","height":1000})");
  server.answer_for("get_alternate_chains", 200,
                    jsonrpc_result(R"({"status":"OK","chains":[)" + chain_json("ten", 990, 10) + "," +
                                   chain_json("one", 995, 1) + "]}"));
  // Tips are compared with case: "TEN" does not match the chain "ten".
  EXPECT_EQ("Error: Block hash TEN is not the tip of any known alternate chain\n",
            printed_by([&] { return exec->alt_chain_info("TEN", 0, 0); }).out);

  // Eleven headers answer ten blocks and their parent. The span of 600 seconds is reached with the
  // parent's header alone; the ten blocks cover 540, which would print as 9 minutes.
  server.answer_for("getblockheaderbyhash", 200, jsonrpc_result(headers_json(11, 1700000000, 600, 5)));
  auto p = printed_by([&] { return exec->alt_chain_info("ten", 0, 0); });
  auto lines = p.lines();
  ASSERT_EQ(16u, lines.size()) << p.out;
  EXPECT_EQ("Found alternate chain with tip ten", lines[0]);
  EXPECT_EQ("10 blocks long, from height 981 (18 deep), diff 100:", lines[1]);
  EXPECT_EQ("  b0", lines[2]);
  EXPECT_EQ("  b9", lines[11]);
  EXPECT_EQ("Chain parent on main chain: parent", lines[12]);
  EXPECT_EQ(0u, lines[13].find("Age: ")) << lines[13];
  EXPECT_EQ("Time span: 10.0 minutes", lines[14]);
  // Both percentages fit 60 seconds a block: ten blocks should take 600 seconds, so 600 / 600 is
  // 100% here and 600 / 900 is 66.6667% below.
  EXPECT_EQ("Approximated 100% of network hash rate", lines[15]);
  const auto body = body_of("/json_rpc");
  EXPECT_NE(std::string::npos, body.find(R"("hashes":["b0","b1","b2","b3","b4","b5","b6","b7","b8","b9","parent"])"))
      << body;

  server.answer_for("getblockheaderbyhash", 200, jsonrpc_result(headers_json(11, 1700000000, 900, 5)));
  lines = printed_by([&] { return exec->alt_chain_info("ten", 0, 0); }).lines();
  ASSERT_EQ(16u, lines.size());
  EXPECT_EQ("Approximated 66.6667% of network hash rate", lines[15]);

  // A parent difficulty of 0 replaces the last line alone; the fifteen lines before it are already
  // printed. The narrow field is what counts, since the wide one is still 0x100.
  server.answer_for("getblockheaderbyhash", 200, jsonrpc_result(headers_json(11, 1700000000, 900, 0)));
  lines = printed_by([&] { return exec->alt_chain_info("ten", 0, 0); }).lines();
  ASSERT_EQ(16u, lines.size());
  EXPECT_EQ("Error: Bad cmumulative difficulty reported by dameon", lines[15]);

  // Ten headers for eleven ids asked: the count is checked before ages are worked out, so the
  // error stands where "Age: " would have been and nothing follows.
  server.answer_for("getblockheaderbyhash", 200, jsonrpc_result(headers_json(10, 1700000000, 900, 5)));
  lines = printed_by([&] { return exec->alt_chain_info("ten", 0, 0); }).lines();
  ASSERT_EQ(14u, lines.size());
  EXPECT_EQ("Error: Failed to get block header info for alt chain", lines[13]);

  // A chain of one block ends with its age: no time span and no share of the hash rate are
  // printed, whatever the parent's timestamp.
  server.answer_for("getblockheaderbyhash", 200, jsonrpc_result(headers_json(2, 1700000000, 60, 5)));
  lines = printed_by([&] { return exec->alt_chain_info("one", 0, 0); }).lines();
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("  b0", lines[2]);
  EXPECT_EQ(0u, lines[4].find("Age: "));
}

TEST_F(ConsoleRpcChain, ChainStatistics) {
  server.answer_for("/getinfo", 200,
                    R"({"status":"OK","height":1000,"top_block_hash":"h999","wide_difficulty":"0x2bf20",)"
                    R"("wide_cumulative_difficulty":"0x3e8","target":120})");
  server.answer_for("get_fee_estimate", 200, jsonrpc_result(R"({"status":"OK","fee":20000})"));
  server.answer_for("hard_fork_info", 200, jsonrpc_result(R"({"status":"OK","enabled":true})"));
  std::string headers;
  // Ten blocks at the top have major version 17 and ten at the bottom vote for 18, so the two
  // tallies cannot be confused: each is 990 and 10, with different versions.
  for (std::uint64_t i = 0; i < 1000; ++i)
    headers += std::string(i ? "," : "") + header_json(i, 1700000000 + 120 * i, i < 990 ? 16 : 17, i < 10 ? 18 : 16);
  server.answer_for("getblockheadersrange", 200, jsonrpc_result(R"({"status":"OK","headers":[)" + headers + "]}"));

  // More blocks are asked for than exist, so the count is cut to the height and the line says
  // 1000.
  auto p = printed_by([&] { return exec->print_blockchain_dynamic_stats(5000); });
  // The averages round down: 999 gaps of 120 seconds are 119880, and divided by the 1000 blocks
  // that is 119. Weights run from 100 to 106 by height % 7; 100 to 102 cover 429 blocks and 100 to
  // 103 cover 572, so the median is 103.
  const std::vector<std::string> expected = {
      "Height: 1000, diff 180000, cum. diff 1000, target 120 sec, dyn fee 0.00020000/byte",
      "Last 1000: avg. diff 256, 119 avg sec/block, avg num txes 2, avg. reward 15000.00000000, median block "
      "weight 103",
      "Block versions: 990 v16, 10 v17",
      "Voting for: 990 v16, 10 v18",
  };
  EXPECT_EQ(expected, p.lines());
  std::string range_body;
  for (const auto& r : server.requests())
    if (r.body.find("getblockheadersrange") != std::string::npos) range_body = console_test::flat(r.body);
  EXPECT_NE(std::string::npos, range_body.find(R"("start_height":0)")) << range_body;
  EXPECT_NE(std::string::npos, range_body.find(R"("end_height":999)")) << range_body;
  // The answer for version 8 picks the fee's unit: enabled gives "/byte", as above, and not
  // enabled gives "/kB", as in the next call.
  bool asked_version_8 = false;
  for (const auto& r : server.requests())
    asked_version_8 = asked_version_8 || (r.body.find("hard_fork_info") != std::string::npos &&
                                          console_test::flat(r.body).find(R"("version":8)") != std::string::npos);
  EXPECT_TRUE(asked_version_8);

  server.answer_for("hard_fork_info", 200, jsonrpc_result(R"({"status":"OK","enabled":false})"));
  // A count of 0 prints the summary line without any block statistics.
  p = printed_by([&] { return exec->print_blockchain_dynamic_stats(0); });
  EXPECT_EQ("Height: 1000, diff 180000, cum. diff 1000, target 120 sec, dyn fee 0.00020000/kB\n", p.out);

  // An empty chain: the first line and no division by zero.
  server.answer_for("/getinfo", 200, R"({"status":"OK","height":0,"wide_difficulty":"0x1","target":120})");
  p = printed_by([&] { return exec->print_blockchain_dynamic_stats(10); });
  EXPECT_EQ(1u, p.lines().size()) << p.out;
  EXPECT_TRUE(p.result);
}

// The node's info and a range of its headers, as the two calls counted from
// the top see them: `chain` begins the ids ("h" the node's chain, "x" a
// branch it switches to, whose blocks are two minutes apart, not one second).
std::string info_json(std::uint64_t height, const std::string& chain = "h", int difficulty = 1) {
  // The top id belongs to height - 1, so height must be at least 1. The difficulty's decimal
  // digits are put after "0x" and read back as hexadecimal: 2 stays 2, but 10 would be read as 16.
  return R"({"status":"OK","height":)" + std::to_string(height) + R"(,"top_block_hash":")" + chain +
         std::to_string(height - 1) + R"(","wide_difficulty":"0x)" + std::to_string(difficulty) + R"(","target":120})";
}

// Both ends are included. The last id is what the commands compare with the top they read:
// info_json(100) names h99, and a range from 95 to 99 on the same chain ends with h99.
std::string headers_range_json(std::uint64_t from, std::uint64_t to, const std::string& chain = "h") {
  std::string list;
  for (std::uint64_t h = from; h <= to; ++h)
    list +=
        std::string(h == from ? "" : ",") + header_json(h, 1700000000 + (chain == "h" ? h : 120 * h), 16, 16, 1, chain);
  return jsonrpc_result(R"({"status":"OK","headers":[)" + list + "]}");
}

class ConsoleRpcTopRange : public ConsoleRpcChain {
 protected:
  // The base must run first, as it checks the server and builds the executor. The fee and fork
  // answers stay in place for the whole test; the statistics command needs them, and they do not
  // depend on how the chain moves.
  void SetUp() override {
    ConsoleRpcChain::SetUp();
    server.answer_for("get_fee_estimate", 200, jsonrpc_result(R"({"status":"OK","fee":20000})"));
    server.answer_for("hard_fork_info", 200, jsonrpc_result(R"({"status":"OK","enabled":true})"));
  }
  // The range bodies asked, in order, as "start-end".
  std::vector<std::string> ranges_asked() {
    std::vector<std::string> asked;
    for (const auto& r : server.requests())
      if (r.body.find("getblockheadersrange") != std::string::npos) {
        const std::string body = console_test::flat(r.body);
        const auto start = body.find(R"("start_height":)");
        const auto end = body.find(R"("end_height":)");
        // 15 and 13 are the lengths of the two quoted keys with their colons, so the number is cut
        // from there up to the next comma or brace. This needs the flattened body, with no space
        // after the colon.
        asked.push_back(body.substr(start + 15, body.find_first_of(",}", start) - start - 15) + "-" +
                        body.substr(end + 13, body.find_first_of(",}", end) - end - 13));
      }
    return asked;
  }
  struct command {
    const char* name;
    std::function<bool()> run;
  };
  // Both commands count five blocks back from the top, so the same scripted answers and expected
  // ranges serve for both. The lambdas capture this and read exec when run; it is still null when
  // this member is initialized.
  const std::vector<command> commands = {
      {"print_bc", [this] { return exec->print_blockchain_info(-5, 5); }},
      {"bc_dyn_stats", [this] { return exec->print_blockchain_dynamic_stats(5); }},
  };
};

// A JSON-RPC error object, unlike the answers that carry a bad status inside a result; its message
// and code both end up in the printed line.
const std::string refused_range =
    R"({"jsonrpc":"2.0","id":"0","error":{"code":-2,"message":"Invalid start/end heights."}})";

// The height and the headers counted back from it are two calls: a pop in
// between gets the range refused, and the command reads the height again.
TEST_F(ConsoleRpcTopRange, HeadersCountedFromTheTopSurviveAPopBetweenTheCalls) {
  const std::string refusal_line =
      "Error: Failed calling getblockheadersrange -- the node answered: Invalid start/end heights. (code -2)\n";
  // Matched with commands by index, so the two lists must keep the same order.
  const std::vector<std::string> first_lines_after_pop = {"height: 94, timestamp: 1700000094",
                                                          "Height: 99, diff 1, cum. diff"};
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const command& c = commands[k];
    SCOPED_TRACE(c.name);
    // One pop between the calls: the answer is the shorter chain's, with no
    // failure line.
    server.last();
    // One-time answers are used up before the standing one. The first read gives height 100 and
    // the range 95-99 is refused; the second gives 99, and the range 94-98 ends at h98, the new
    // top.
    server.answer_next_for("/getinfo", 200, info_json(100));
    server.answer_for("/getinfo", 200, info_json(99));
    server.answer_next_for("getblockheadersrange", 200, refused_range);
    server.answer_for("getblockheadersrange", 200, headers_range_json(94, 98));
    auto p = printed_by(c.run);
    EXPECT_TRUE(p.result);
    EXPECT_EQ(std::string::npos, p.out.find("Error")) << p.out;
    EXPECT_EQ(0u, p.out.find(first_lines_after_pop[k])) << p.out;
    EXPECT_EQ((std::vector<std::string>{"95-99", "94-98"}), ranges_asked());

    // A pop whose blocks are back by the second read: the same range again.
    server.last();
    server.answer_next_for("/getinfo", 200, info_json(100));
    server.answer_next_for("/getinfo", 200, info_json(100));
    server.answer_next_for("getblockheadersrange", 200, refused_range);
    // One-time answers are taken in the order they were added, so the refusal comes first and the
    // full range second. The standing answers still describe the shorter chain, and using them
    // would change the second range.
    server.answer_next_for("getblockheadersrange", 200, headers_range_json(95, 99));
    p = printed_by(c.run);
    EXPECT_EQ(std::string::npos, p.out.find("Error")) << p.out;
    EXPECT_EQ((std::vector<std::string>{"95-99", "95-99"}), ranges_asked());

    // A chain that keeps moving: a few tries, then the last refusal alone.
    server.last();
    server.answer_for("getblockheadersrange", 200, refused_range);
    // Four reads give heights 99 down to 96, one for each of the four tries allowed, and every try
    // asks a range one lower. The refusals before the last must leave no line.
    for (std::uint64_t h = 99; h > 95; --h) server.answer_next_for("/getinfo", 200, info_json(h));
    p = printed_by(c.run);
    EXPECT_EQ(refusal_line, p.out);
    EXPECT_EQ((std::vector<std::string>{"94-98", "93-97", "92-96", "91-95"}), ranges_asked());
  }
}

// What shows which chain a command printed: the block ids of print_bc, the
// height, difficulty and block time of bc_dyn_stats.
std::string chain_shown(const std::string& command, const console_test::printed& p) {
  // Cuts the lines down to the parts that differ between the two chains, with a space after each,
  // so one string can be compared. A command name other than these two yields an empty string.
  std::string shown;
  for (const std::string& line : p.lines()) {
    if (command == "print_bc" && line.rfind("block id: ", 0) == 0) shown += line.substr(10, line.find(',') - 10) + " ";
    if (command == "bc_dyn_stats" && line.rfind("Height: ", 0) == 0) shown += line.substr(0, line.find(", cum.")) + " ";
    if (command == "bc_dyn_stats" && line.rfind("Last ", 0) == 0)
      shown += line.substr(0, line.find(" avg sec/block")) + " ";
  }
  return shown;
}

// A branch switch between the two calls to a chain as long or longer answers
// the range chosen on the first chain from the second, at heights both have:
// its last id is not the top that was read, so the top is read again and the
// range asked anew, and everything printed is the second chain's.
TEST_F(ConsoleRpcTopRange, HeadersCountedFromTheTopAreOneChainsAcrossABranchSwitch) {
  // One branch is as long as the first chain and one is a block longer. In both, heights 95 to 99
  // exist, so the node does not refuse the range and the ids alone reveal the switch.
  for (const std::uint64_t branch_height : {100u, 101u}) {
    const std::uint64_t top = branch_height - 1;
    std::string ids;
    for (std::uint64_t h = top - 4; h <= top; ++h) ids += "x" + std::to_string(h) + " ";
    // The branch's five blocks are 120 seconds apart: four gaps make 480, and 480 / 5 is 96. The
    // first chain's one-second gaps would give 0, and its difficulty 1 instead of 2.
    const std::map<std::string, std::string> expected = {
        {"print_bc", ids},
        {"bc_dyn_stats", "Height: " + std::to_string(branch_height) + ", diff 2 Last 5: avg. diff 256, 96 "},
    };
    for (const command& c : commands) {
      SCOPED_TRACE(std::string(c.name) + " to a branch of height " + std::to_string(branch_height));
      server.last();
      // The first read names h99 as the top but the range ends with x99, so the command must start
      // over. The second read and range both come from the branch and agree.
      server.answer_next_for("/getinfo", 200, info_json(100));
      server.answer_for("/getinfo", 200, info_json(branch_height, "x", 2));
      server.answer_next_for("getblockheadersrange", 200, headers_range_json(95, 99, "x"));
      server.answer_for("getblockheadersrange", 200, headers_range_json(top - 4, top, "x"));
      const auto p = printed_by(c.run);
      EXPECT_TRUE(p.result);
      EXPECT_EQ(std::string::npos, p.out.find("Error")) << p.out;
      EXPECT_EQ(expected.at(c.name), chain_shown(c.name, p)) << p.out;
      EXPECT_EQ((std::vector<std::string>{"95-99", std::to_string(top - 4) + "-" + std::to_string(top)}),
                ranges_asked());
    }
  }

  for (const command& c : commands) {
    SCOPED_TRACE(c.name);
    // A range that never ends at the top read: a few tries, then one line.
    server.last();
    server.answer_for("/getinfo", 200, info_json(100));
    server.answer_for("getblockheadersrange", 200, headers_range_json(95, 99, "x"));
    auto p = printed_by(c.run);
    // The command still returns true here: a chain that will not settle is reported in the printed
    // text, not in the result.
    EXPECT_TRUE(p.result);
    EXPECT_EQ("Error: Failed calling getblockheadersrange -- the chain kept changing between the calls\n", p.out);
    EXPECT_EQ(4u, ranges_asked().size());

    // A node gone after the first read: the top's read again fails too, and
    // that one line is all.
    server.last();
    server.answer_next_for("/getinfo", 200, info_json(100));
    server.answer_for("/getinfo", 503, "");
    server.answer_for("getblockheadersrange", 503, "");
    p = printed_by(c.run);
    EXPECT_EQ("Error: Problem fetching info -- the node answered HTTP 503 Service Unavailable\n", p.out);
    EXPECT_EQ(1u, ranges_asked().size());
  }
}

// The chains' depths count from the height of another call: a switch between
// the two reads asks again, and a chain that keeps moving ends in one line.
TEST_F(ConsoleRpcTopRange, AlternativeChainsStandForTheTopReadAroundThem) {
  // Counts requests by the method name in the body, since JSON-RPC calls share one URI; each
  // comparison adds 0 or 1.
  auto chains_asked = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.body.find("get_alternate_chains") != std::string::npos;
    return n;
  };
  server.answer_for("get_alternate_chains", 200,
                    jsonrpc_result(R"({"status":"OK","chains":[)" + chain_json("c95", 95, 3) + "]}"));
  server.last();
  server.answer_next_for("/getinfo", 200, info_json(100));
  server.answer_for("/getinfo", 200, info_json(101, "x"));
  auto p = printed_by([&] { return exec->alt_chain_info("", 0, 0); });
  // The depth must come from the second height: the chain starts at 95 - 3 + 1 = 93, and 101 - 93
  // - 1 = 7. Counting from the first read of 100 would give 6.
  EXPECT_EQ(
      (std::vector<std::string>{"1 alternate chains found:", "3 blocks long, from height 93 (7 deep), diff 100: c95"}),
      p.lines());
  EXPECT_EQ(2u, chains_asked());

  server.last();
  // Four tries need five reads, as the read after one try also serves as the read before the next.
  // Neighbouring answers differ in height and top id, so no try sees the same top twice. With
  // fewer answers the standing one would repeat and a try would succeed.
  for (int i = 0; i < 5; ++i) server.answer_next_for("/getinfo", 200, info_json(100 + i % 2, i % 2 ? "x" : "h"));
  p = printed_by([&] { return exec->alt_chain_info("", 0, 0); });
  EXPECT_EQ("Error: Unsuccessful -- the chain kept changing between the calls\n", p.out);
  EXPECT_EQ(4u, chains_asked());
}

}  // namespace
