// The console's word rules, driving the real executor in RPC mode against a
// scripted node on 127.0.0.1: which request each command line sends, or which
// syntax message it prints instead.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/scoped_message_writer.h"
#include "cryptonote_basic/address_text.h"
#include "daemon/command_server.h"
#include "helpers/scripted_http_server.h"
#include "helpers/temp_dir.h"
#include "tesso/hex.h"
#include "tesso/string_tools.h"

namespace {

// Answers both request forms: plain JSON reads "status", JSON-RPC "result".
const char* const ok_answer =
    R"({"status":"OK","untrusted":false,"jsonrpc":"2.0","id":"0","result":{"status":"OK","untrusted":false}})";

using test_http::no_space;

std::string syntax(const std::string& what) {
  return "Invalid syntax: " + what + ". For more details, use the help command.\n";
}

crypto::public_key base_point() {
  crypto::public_key k;
  tesso::from_hex::to_buffer(tesso::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&k), 32),
                             "58" + std::string(62, '6'));
  return k;
}

std::string address_text(cryptonote::network_type net, bool subaddress) {
  const cryptonote::account_public_address address{base_point(), base_point()};
  return cryptonote::get_account_address_as_str(net, subaddress, address);
}

const std::string hash64(64, 'a');

class ConsoleParser : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(node.started());
    node.answer(200, ok_answer);
    std::uint32_t ip = 0;
    tesso::string_tools::get_ip_int32_from_string(ip, "127.0.0.1");
    server =
        std::make_unique<daemonize::t_command_server>(ip, static_cast<std::uint16_t>(std::stoi(node.port())),
                                                      boost::none, tesso::net_utils::ssl_options_t{}, true, nullptr);
    // A name that is no address resolves to nothing, without a DNS query.
    server->parser().set_address_lookup([](const std::string&, bool&, bool&) { return std::vector<std::string>{}; });
  }

  struct outcome {
    bool result;
    std::string out;
    std::vector<test_http::recorded_request> requests;
  };

  outcome run(const std::vector<std::string>& words) {
    node.requests();
    node.last();
    testing::internal::CaptureStdout();
    const bool result = server->process_command_vec(words);
    outcome o{result, testing::internal::GetCapturedStdout(), node.requests()};
    node.last();
    return o;
  }

  test_http::scripted_http_server node;
  std::unique_ptr<daemonize::t_command_server> server;
};

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Lines that are refused print exactly their message, send nothing and count
// as handled, with one failure line each (what fails a one-command run).
TEST_F(ConsoleParser, WrongWordsPrintTheirMessageAndSendNothing) {
  const struct {
    std::vector<std::string> words;
    std::string out;
  } cases[] = {
      {{"print_height", "x"}, syntax("No parameters expected")},
      {{"bans", "x"}, syntax("No parameters expected")},
      {{"print_tx"}, syntax("At least one parameter expected")},
      {{"print_tx", hash64, "+hex", "+xml"}, syntax("Unexpected parameter: +xml")},
      {{"print_tx", "nothex"}, syntax("Failed to parse tx id")},
      {{"is_key_image_spent"}, syntax("At least one parameter expected")},
      {{"is_key_image_spent", "zz"}, syntax("Failed to parse key image")},
      {{"flush_txpool", "zz"}, syntax("Failed to parse tx id")},
      {{"flush_txpool", hash64, hash64}, syntax("Too many parameters")},
      {{"relay_tx"}, syntax("One parameter expected")},
      {{"relay_tx", "zz"}, syntax("Failed to parse tx id")},
      {{"update"}, syntax("One parameter expected")},
      {{"unban"}, syntax("One parameter expected")},
      {{"banned", "a", "b"}, syntax("One parameter expected")},
      {{"limit", "x"}, syntax("Failed to parse limit")},
      {{"limit", "1", "2"}, syntax("Too many parameters")},
      {{"out_peers", "x"}, syntax("Failed to parse number")},
      {{"in_peers", "x"}, "Invalid syntax: Failed to parse number.\n"},
      {{"hard_fork_info", "0"}, syntax("Unknown version number. Must be between 0 and 255")},
      {{"hard_fork_info", "256"}, syntax("Unknown version number. Must be between 0 and 255")},
      {{"hard_fork_info", "-1"}, syntax("Unknown version number. Must be between 0 and 255")},
      {{"hard_fork_info", "v"}, syntax("Failed to parse version number")},
      {{"ban"}, syntax("Expects one or two parameters")},
      {{"ban", "a", "1", "2"}, syntax("Expects one or two parameters")},
      {{"ban", "1.2.3.4", "0"}, "Seconds must be greater than 0.\n"},
      {{"ban", "1.2.3.4", "-3"}, "Seconds must be greater than 0.\n"},
      {{"ban", "1.2.3.4", "soon"}, syntax("Failed to parse seconds")},
      {{"set_bootstrap_daemon"}, syntax("Wrong number of parameters")},
      {{"set_bootstrap_daemon", "none", "x"}, syntax("Wrong number of parameters")},
      {{"set_bootstrap_daemon", "auto", "a", "b"}, syntax("Wrong number of parameters")},
      {{"set_bootstrap_daemon", "h", "a", "b", "c", "d"}, syntax("Wrong number of parameters")},
      {{"flush_cache"}, "Invalid cache type: \nCache types: bad-blocks\n"},
      {{"flush_cache", "bad-txs"}, "Invalid cache type: bad-txs\nCache types: bad-blocks\n"},
      {{"flush_cache", "bad-blocks", "x"}, "Invalid cache type: x\nCache types: bad-blocks\n"},
      {{"print_block"}, syntax("At least one parameter expected")},
      {{"print_block", "5", "+json"}, syntax("Unexpected parameter: +json")},
      {{"print_block", "zz"}, syntax("Failed to parse block height or hash")},
      {{"output_histogram", "1", "2", "3"}, syntax("More than two non-amount parameters")},
      {{"print_pl", "white", "gray", "1", "2"}, syntax("Too many parameters")},
      {{"print_pl", "black"}, syntax("Unexpected parameter: black")},
      {{"start_mining"}, syntax("At least one parameter expected")},
      {{"start_mining", "nowhere"}, syntax("Target account address has wrong format")},
      {{"start_mining", address_text(cryptonote::MAINNET, true)},
       "Error: subaddress for mining reward is not yet supported!\n"},
      {{"start_mining", address_text(cryptonote::MAINNET, false), "1", "maybe"},
       syntax("Invalid combination of parameters")},
      {{"start_mining", address_text(cryptonote::MAINNET, false), "1", "yes", "2", "5"}, syntax("Too many parameters")},
      {{"alt_chain_info", ">x"}, syntax("Invalid above parameter")},
      {{"alt_chain_info", "-"}, syntax("Invalid last_blocks parameter")},
      {{"alt_chain_info", "a", "b"}, syntax("Too many parameters")},
      {{"print_bc"}, syntax("At least one parameter expected")},
      {{"print_bc", "-x"}, syntax("Wrong number of blocks")},
      {{"print_bc", "-9223372036854775809"}, syntax("Wrong number of blocks")},
      {{"print_bc", "x"}, syntax("Wrong starter block index parameter")},
      {{"print_bc", "9223372036854775808", "1"}, syntax("Wrong starter block index parameter")},
      {{"print_bc", "1", "x"}, syntax("Wrong end block index parameter")},
      {{"pop_blocks"}, syntax("One parameter expected")},
      {{"pop_blocks", "0"}, syntax("Number of blocks must be greater than 0")},
      {{"pop_blocks", "-3"}, syntax("Number of blocks must be greater than 0")},
      {{"pop_blocks", "x"}, syntax("Number of blocks must be a number greater than 0")},
      {{"print_coinbase_tx_sum"}, syntax("At least one parameter expected")},
      {{"print_coinbase_tx_sum", "x"}, syntax("Wrong starter block height parameter")},
      {{"print_coinbase_tx_sum", "1", "x"}, "wrong count parameter\n"},
      {{"bc_dyn_stats", "0"}, syntax("Wrong number of blocks")},
      {{"bc_dyn_stats"}, syntax("One parameter expected")},
      {{"set_log", "7"}, syntax("Wrong number range, use: set_log <log_level_number_0-4>")},
      {{"set_log", "1", "2"}, syntax("Too many parameters")},
      {{"prune_blockchain", "a", "b"}, syntax("Too many parameters")},
  };
  for (const auto& c : cases) {
    const std::uint64_t failures = tools::failure_lines_printed();
    const auto o = run(c.words);
    EXPECT_TRUE(o.result) << joined(c.words);
    EXPECT_EQ(o.out, c.out) << joined(c.words);
    EXPECT_EQ(tools::failure_lines_printed(), failures + 1) << joined(c.words);
    EXPECT_TRUE(o.requests.empty()) << joined(c.words) << " sent " << o.requests.front().uri;
  }
}

// Accepted lines send one request whose path and fields carry the parsed words.
TEST_F(ConsoleParser, AcceptedWordsReachTheNodeAsParsed) {
  const std::string main_address = address_text(cryptonote::MAINNET, false);
  const struct {
    std::vector<std::string> words;
    std::string uri;
    std::vector<std::string> fields;  // in the body, blanks removed
  } cases[] = {
      {{"print_height"}, "/getheight", {}},
      {{"ban", "1.2.3.4"},
       "/json_rpc",
       {R"("method":"set_bans")", R"("host":"1.2.3.4")", R"("seconds":86400)", R"("ban":true)"}},
      {{"ban", "1.2.3.4", "60"}, "/json_rpc", {R"("seconds":60)"}},
      {{"unban", "1.2.3.4"}, "/json_rpc", {R"("method":"set_bans")", R"("ban":false)"}},
      {{"banned", "1.2.3.4"}, "/json_rpc", {R"("method":"banned")", R"("address":"1.2.3.4")"}},
      {{"limit_up", "100"}, "/set_limit", {R"("limit_down":0)", R"("limit_up":100)"}},
      {{"limit_down", "7"}, "/set_limit", {R"("limit_down":7)", R"("limit_up":0)"}},
      {{"limit", "-1"}, "/set_limit", {R"("limit_down":-1)", R"("limit_up":-1)"}},
      {{"limit"}, "/get_limit", {}},
      {{"out_peers", "12"}, "/out_peers", {R"("out_peers":12)"}},
      {{"out_peers"}, "/out_peers", {R"("set":false)"}},
      {{"in_peers", "-1"}, "/in_peers", {R"("in_peers":4294967295)"}},
      {{"set_log", "3"}, "/set_log_level", {R"("level":3)"}},
      {{"set_log", "70000"}, "/set_log_categories", {R"("categories":"70000")"}},
      {{"set_log", "net:DEBUG"}, "/set_log_categories", {R"("categories":"net:DEBUG")"}},
      {{"set_log"}, "/set_log_categories", {R"("categories":"+")"}},
      {{"hard_fork_info", "255"}, "/json_rpc", {R"("method":"hard_fork_info")", R"("version":255)"}},
      {{"hard_fork_info", "12abc"}, "/json_rpc", {R"("version":12)"}},
      {{"hard_fork_info"}, "/json_rpc", {R"("version":0)"}},
      {{"print_bc", "-5"}, "/getinfo", {}},
      {{"print_bc", "9223372036854775807", "1"},
       "/json_rpc",
       {R"("method":"getblockheadersrange")", R"("start_height":9223372036854775807)"}},
      {{"print_bc", "10", "20"},
       "/json_rpc",
       {R"("method":"getblockheadersrange")", R"("start_height":10)", R"("end_height":20)"}},
      {{"pop_blocks", "+2"}, "/pop_blocks", {R"("nblocks":2)"}},
      {{"print_pl", "gray", "10"}, "/get_peer_list", {}},
      {{"print_tx", hash64, "+hex", "+json"},
       "/gettransactions",
       {R"("txs_hashes":[")" + hash64 + "\"]", R"("split":true)"}},
      {{"is_key_image_spent", hash64, "ignored"}, "/is_key_image_spent", {R"("key_images":[")" + hash64 + "\"]"}},
      {{"flush_txpool"}, "/json_rpc", {R"("method":"flush_txpool","params":{})"}},
      {{"flush_txpool", hash64}, "/json_rpc", {R"("txids":[")" + hash64 + "\"]"}},
      {{"relay_tx", hash64}, "/json_rpc", {R"("method":"relay_tx")", R"("txids":[")" + hash64 + "\"]"}},
      {{"flush_cache", "bad-blocks", "bad-blocks"}, "/json_rpc", {R"("method":"flush_cache")", R"("bad_blocks":true)"}},
      {{"output_histogram", "@5", "2", "@-1"},
       "/json_rpc",
       {R"("amounts":[5,18446744073709551615])", R"("min_count":2)", R"("max_count":0)"}},
      {{"output_histogram"}, "/json_rpc", {R"("min_count":3)", R"("max_count":0)"}},
      {{"update", "check"}, "/update", {R"("command":"check")"}},
      {{"set_bootstrap_daemon", "host:1", "127.0.0.1:9050"},
       "/set_bootstrap_daemon",
       {R"("address":"host:1")", R"("username":"")", R"("password":"")", R"("proxy":"127.0.0.1:9050")"}},
      {{"set_bootstrap_daemon", "none"}, "/set_bootstrap_daemon", {R"("address":"")"}},
      {{"set_bootstrap_daemon", "auto", "p:1"}, "/set_bootstrap_daemon", {R"("address":"auto")", R"("proxy":"p:1")"}},
      {{"set_bootstrap_daemon", "h", "u", "pw", "p:2"},
       "/set_bootstrap_daemon",
       {R"("username":"u")", R"("password":"pw")", R"("proxy":"p:2")"}},
      {{"start_mining", main_address, "auto", "yes", "0"},
       "/start_mining",
       {R"("miner_address":")" + main_address + "\"", R"("threads_count":0)", R"("do_background_mining":true)",
        R"("ignore_battery":false)"}},
      {{"start_mining", main_address}, "/start_mining", {R"("threads_count":1)", R"("do_background_mining":false)"}},
      {{"start_mining", main_address, "0"}, "/start_mining", {R"("threads_count":1)"}},
      {{"start_mining", main_address, "many"}, "/start_mining", {R"("threads_count":1)"}},
      {{"start_mining", main_address, "4", "N", "Yes"},
       "/start_mining",
       {R"("threads_count":4)", R"("do_background_mining":false)", R"("ignore_battery":true)"}},
      {{"mining_status", "ignored"}, "/mining_status", {}},
      {{"version", "ignored"}, "/getinfo", {}},
      {{"print_block", "5"}, "/json_rpc", {R"("method":"getblock")", R"("height":5)"}},
      {{"print_block", hash64, "+hex"}, "/json_rpc", {R"("method":"getblock")", R"("hash":")" + hash64 + "\""}},
      {{"print_coinbase_tx_sum", "4", "2"}, "/json_rpc", {R"("height":4)", R"("count":2)"}},
      {{"print_coinbase_tx_sum", "4"}, "/json_rpc", {R"("height":4)", R"("count":0)"}},
      {{"prune_blockchain", "confirm"}, "/json_rpc", {R"("method":"prune_blockchain")"}},
  };
  for (const auto& c : cases) {
    const auto o = run(c.words);
    ASSERT_FALSE(o.requests.empty()) << joined(c.words) << " printed " << o.out;
    const auto& first = o.requests.front();
    EXPECT_EQ(first.uri, c.uri) << joined(c.words);
    const std::string body = no_space(first.body);
    for (const auto& f : c.fields)
      EXPECT_NE(body.find(f), std::string::npos) << joined(c.words) << ": " << f << " in " << body;
    EXPECT_EQ(o.out.find("Invalid syntax"), std::string::npos) << joined(c.words) << o.out;
  }
}

TEST_F(ConsoleParser, PrintPeerListChoosesTheListsFromTheWords) {
  // The scripted node lists one white and one gray peer; the words pick.
  node.answer(200, R"({"status":"OK","white_list":[{"host":"10.0.0.1","ip":0,"port":1,"id":1,"last_seen":0}],)"
                   R"("gray_list":[{"host":"10.0.0.2","ip":0,"port":2,"id":2,"last_seen":0}]})");
  const auto gray = run({"print_pl", "gray", "10"});
  EXPECT_EQ(gray.out.find("10.0.0.1"), std::string::npos) << gray.out;
  EXPECT_NE(gray.out.find("10.0.0.2"), std::string::npos) << gray.out;
  const auto both = run({"print_pl"});
  EXPECT_NE(both.out.find("10.0.0.1"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("10.0.0.2"), std::string::npos) << both.out;
}

TEST_F(ConsoleParser, PrintTransactionFlagsShowTheAskedParts) {
  // An unknown hash with every flag: only the not-found line, so the flags
  // reached the executor without changing that.
  node.answer(200, R"({"status":"OK","txs_as_hex":[],"txs":[]})");
  const auto o = run({"print_tx", hash64, "+meta", "+hex", "+json"});
  EXPECT_EQ(o.out, "Error: Transaction wasn't found: <" + hash64 + ">\n\n");
}

TEST_F(ConsoleParser, MiningToATestAddressWarnsAndGoesOn) {
  const auto o = run({"start_mining", address_text(cryptonote::TESTNET, false)});
  EXPECT_NE(o.out.find("Mining to a testnet address, make sure this is intentional!\n"), std::string::npos) << o.out;
  ASSERT_EQ(o.requests.size(), 1u);
  EXPECT_NE(no_space(o.requests.front().body).find(address_text(cryptonote::TESTNET, false)), std::string::npos);
}

TEST_F(ConsoleParser, MiningAddressFromANameIsResolved) {
  const std::string main_address = address_text(cryptonote::MAINNET, false);
  server->parser().set_address_lookup([&](const std::string&, bool& available, bool& valid) {
    available = valid = true;
    return std::vector<std::string>{"oa1:tvk recipient_address=" + main_address + ";"};
  });
  const auto o = run({"start_mining", "donate@example.org"});
  ASSERT_EQ(o.requests.size(), 1u) << o.out;
  EXPECT_EQ(o.requests.front().uri, "/start_mining");
}

TEST_F(ConsoleParser, BanListFile) {
  zeld_test::temp_dir dir;
  const std::string file = dir.file("bans.txt");
  std::ofstream(file) << "10.0.0.0/8 # the office\n\n   \nbogus\n  192.168.1.7  \n";
  node.answer(200, ok_answer);
  const auto o = run({"ban", "@" + file, "120"});
  EXPECT_TRUE(o.result);
  EXPECT_EQ(o.out, "Invalid IP address or IPv4 subnet: bogus\n");
  ASSERT_EQ(o.requests.size(), 2u);
  EXPECT_NE(no_space(o.requests[0].body).find(R"("host":"10.0.0.0\/8")"), std::string::npos) << o.requests[0].body;
  EXPECT_NE(no_space(o.requests[0].body).find(R"("seconds":120)"), std::string::npos);
  EXPECT_NE(no_space(o.requests[1].body).find(R"("host":"192.168.1.7")"), std::string::npos) << o.requests[1].body;

  const auto missing = run({"ban", "@" + dir.file("none.txt")});
  EXPECT_TRUE(missing.result);
  EXPECT_EQ(missing.out.rfind("Can't find ban list file " + dir.file("none.txt") + " - ", 0), 0u) << missing.out;
  EXPECT_TRUE(missing.requests.empty());

  // Refused at once with the reader's cause: no wait on a FIFO nobody writes
  // to, no read of a device without end or of a file past the list's bound.
  const std::string fifo = dir.file("bans.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string big = dir.file("bans.big");
  std::ofstream(big).close();
  ASSERT_EQ(::truncate(big.c_str(), (16 << 20) + 1), 0);  // sparse: nothing is written
  const struct {
    std::string path;
    std::string why;
  } unreadable[] = {{fifo, "is a FIFO, not a file"},
                    {"/dev/zero", "is a character device, not a file"},
                    {big, "is larger than 16777216 bytes"},
                    {dir.path().string(), "is a folder, not a file"}};
  for (const auto& row : unreadable) {
    const auto o = run({"ban", "@" + row.path});
    EXPECT_TRUE(o.result) << row.path;
    EXPECT_EQ(o.out, "Failed to read ban list file " + row.path + " - it " + row.why + "\n");
    EXPECT_TRUE(o.requests.empty()) << row.path;
  }
}

TEST_F(ConsoleParser, HistogramWordThatIsNoNumberRaises) {
  EXPECT_THROW(server->process_command_vec({"output_histogram", "@x"}), std::exception);
  EXPECT_THROW(server->process_command_vec({"output_histogram", "3", "1e3"}), std::exception);
  EXPECT_TRUE(node.requests().empty());
}

TEST_F(ConsoleParser, PruneWithoutConfirmWarnsOnly) {
  const auto o = run({"prune_blockchain"});
  EXPECT_EQ(o.out.rfind("Warning: pruning from within tarvikd will not shrink the database file size.\n", 0), 0u);
  EXPECT_NE(o.out.find("re-run this command with the \"confirm\" parameter.\n"), std::string::npos);
  EXPECT_TRUE(o.requests.empty());
}

}  // namespace
