// Answering RPC through a bootstrap daemon: the node selector, the client of
// the remote node and the forwarding of a regtest node's RPC server on
// 127.0.0.1 to a scripted remote on 127.0.0.1.

#include <boost/program_options.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "helpers/scripted_http_server.h"
#include "helpers/wait.h"
#include "rpc/bootstrap_daemon.h"
#include "rpc/bootstrap_node_selector.h"
#include "rpc_server_fixture.h"
#include "tesso/storages/http_abstract_invoke.h"

namespace {

using namespace rpc_server_test;
using namespace cryptonote;
using bootstrap_node::selector_auto;
using clock_type = std::chrono::system_clock;

// ---- the node selector ---------------------------------------------------------

TEST(BootstrapSelector, KeepsTheBestNodesAndChoosesAmongThem) {
  std::map<std::string, bool> source{{"a:1", true}};
  int asked = 0;
  // The lambda holds source and asked by reference, so assigning to source later changes what the
  // next refresh returns, while nodes already known to s stay in place.
  selector_auto s([&] {
    ++asked;
    return source;
  });
  EXPECT_EQ(s.next_node()->address, "a:1");
  EXPECT_FALSE(s.next_node()->credentials);
  // The first call finds no nodes and asks the source. The second finds a:1 at count 0 and leaves
  // the source alone.
  EXPECT_EQ(asked, 1);
  s.handle_result("a:1", false);
  // A white node (true in the map) starts at 0 and a failure adds 2. That step is larger than the
  // 1 a gray node starts with, so one failure ranks a white node behind a fresh gray one.
  EXPECT_EQ(s.nodes_by_fails(), (std::vector<std::pair<std::string, std::uint64_t>>{{"a:1", 2}}));
  // no good node left: the source is asked again, and A is all there is
  EXPECT_EQ(s.next_node()->address, "a:1");
  EXPECT_EQ(asked, 2);
  s.handle_result("unknown:1", false);  // ignored

  // a gray node starts at 1 and beats A; success takes it to 0
  source = {{"a:1", true}, {"g:1", false}};
  // No node stands at 0, since a:1 is at 2, so the source is asked and g:1 comes in at 1, now the
  // lowest count.
  EXPECT_EQ(s.next_node()->address, "g:1");
  EXPECT_EQ(asked, 3);
  s.handle_result("g:1", true);
  EXPECT_EQ(s.next_node()->address, "g:1");
  EXPECT_EQ(asked, 3);  // a good node: the source is left alone
  // a known address keeps its count whatever list it is in now
  s.handle_result("g:1", false);
  // Two failures take g:1 from 0 to 2 to 4.
  s.handle_result("g:1", false);
  source = {{"a:1", true}, {"g:1", true}};
  // The lowest count is now 2, so this call refreshes from the source. The list marks g:1 as white
  // this time, yet it stays at 4 and does not restart at 0.
  s.next_node();
  EXPECT_EQ(s.nodes_by_fails(), (std::vector<std::pair<std::string, std::uint64_t>>{{"a:1", 2}, {"g:1", 4}}));
}

TEST(BootstrapSelector, DrawsUniformlyAmongGrayNodesAndSaturatesFailCounts) {
  int asked = 0;
  selector_auto s([&] {
    ++asked;
    return std::map<std::string, bool>{{"g:1", false}, {"g:2", false}, {"g:3", false}};
  });
  std::map<std::string, int> seen;
  for (int i = 0; i < 300; ++i) ++seen[s.next_node()->address];
  EXPECT_EQ(asked, 300);  // no node with count 0: asked on every call
  // An even draw gives each node about 100 of the 300 calls, with a standard deviation near 8. The
  // bound of 50 lies about six deviations below that, so chance alone hardly ever fails the test.
  for (const auto& [address, n] : seen) EXPECT_GT(n, 50) << address;
  EXPECT_EQ(seen.size(), 3u);

  // This count is 2^64 - 2. Adding 2 without a cap would wrap to 0 and turn the worst node into
  // the best. It has to stop at 2^64 - 1 and stay there on the next failure.
  selector_auto::node n{"x", 18446744073709551614ull};
  n.handle_result(false);
  EXPECT_EQ(n.fails, 18446744073709551615ull);
  n.handle_result(false);
  EXPECT_EQ(n.fails, 18446744073709551615ull);
  // The lower end needs the same care: a success at count 1 must end at 0, as taking 2 off an
  // unsigned 1 would wrap to a huge count.
  selector_auto::node low{"y", 1};
  low.handle_result(true);
  EXPECT_EQ(low.fails, 0u);
}

TEST(BootstrapSelector, TheDrawPicksAmongTheFewestFailsOnly) {
  // g:1 to g:3 all at one fail, in address order: the draw's word picks the
  // first or the last; once g:2 succeeds it is the only one drawn.
  selector_auto s([] { return std::map<std::string, bool>{{"g:1", false}, {"g:2", false}, {"g:3", false}}; });
  // The index is the high 64 bits of word times node count. 3 * 2^62 is below 2^64, so the high
  // part is 0, and the low part is large enough to be kept.
  std::uint64_t word = std::uint64_t{1} << 62;  // index 0 of 3, not rejected
  // The lambda reads word by reference, so assigning to word steers the next draw.
  s.set_random_source([&] { return word; });
  EXPECT_EQ(s.next_node()->address, "g:1");
  // 3 * (2^64 - 1) = 2 * 2^64 + (2^64 - 3), so the high part is 2, the last of three nodes.
  word = ~std::uint64_t{0};
  EXPECT_EQ(s.next_node()->address, "g:3");
  // The success takes g:2 from 1 to 0 while the others stay at 1. With a single candidate, low,
  // middle and high words must all give index 0.
  s.handle_result("g:2", true);
  for (std::uint64_t w : {std::uint64_t{0}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    word = w;
    EXPECT_EQ(s.next_node()->address, "g:2") << w;
  }
}

TEST(BootstrapSelector, KeepsAtMostTheLimitDroppingTheWorstLast) {
  std::map<std::string, bool> source;
  // All the numbers have five digits, so the map's string order equals their numeric order and
  // 11000:1 really sorts last.
  for (int i = 0; i < 1001; ++i) source[std::to_string(10000 + i) + ":1"] = true;
  selector_auto s([&] { return source; });
  s.next_node();
  // The list comes ordered by fail count, then by address. With all counts at 0 the address alone
  // decides who is past the limit of 1000.
  auto nodes = s.nodes_by_fails();
  ASSERT_EQ(nodes.size(), 1000u);
  EXPECT_EQ(nodes.back().first, "10999:1");  // 11000:1, the greatest address, went

  // every count at 2, then five new white nodes: the last five of count 2 go
  for (const auto& n : nodes) s.handle_result(n.first, false);
  // Taken after the failures and before the refresh, so it shows the order in which the nodes at
  // count 2 stand when the new ones push in.
  const auto before = s.nodes_by_fails();
  source.erase("11000:1");  // or it comes back as new
  for (int i = 0; i < 5; ++i) source["new" + std::to_string(i) + ":1"] = true;
  // With all 1000 nodes at 2 there is no good one, so this call asks the source and takes in the
  // five new nodes at 0.
  s.next_node();
  nodes = s.nodes_by_fails();
  ASSERT_EQ(nodes.size(), 1000u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(nodes[i], std::make_pair("new" + std::to_string(i) + ":1", std::uint64_t{0}));
  // Five new nodes leave room for 995 old ones, before[0] to before[994]. The entries before[995]
  // to before[999] are dropped.
  EXPECT_EQ(nodes.back(), before[994]);
}

TEST(BootstrapSelector, MultiplyAndRejectDrawsWithoutBias) {
  // One scripted draw: k is the number of choices, words are the random words handed out in order,
  // index is the expected result and used is how many words it must take.
  struct draw {
    std::uint64_t k;
    std::vector<std::uint64_t> words;
    std::uint64_t index;
    std::size_t used;
  } cases[] = {
      {1, {0}, 0, 1},
      {3, {~0ull}, 2, 1},
      // 3 * 0 has low word 0 < (2^64 - 3) mod 3 = 1: drawn again
      {3, {0, 1ull << 63}, 1, 2},
      {3, {1ull << 62}, 0, 1},
  };
  for (const auto& c : cases) {
    std::size_t used = 0;
    // at() throws once the listed words run out, so a draw that rejects too often ends in a test
    // failure and not in a read past the vector. In the third case the second word gives 3 * 2^63
    // = 1.5 * 2^64, hence index 1.
    const auto index = selector_auto::uniform_index(c.k, [&] { return c.words.at(used++); });
    EXPECT_EQ(index, c.index) << c.k;
    EXPECT_EQ(used, c.used) << c.k;
  }
}

// ---- the client of the remote node ----------------------------------------------

class BootstrapTest : public RegtestNodeTest {
 protected:
  // The base fixture is set up first. The tests below compare whole Info lines, so the listed
  // categories are raised to INFO; under the WARNING given to the rest, those lines would not be
  // recorded.
  void SetUp() override {
    RegtestNodeTest::SetUp();
    ASSERT_TRUE(remote.started());
    ASSERT_TRUE(init_node());
    el::Loggers::setCategories("*:WARNING,daemon.rpc:INFO,daemon.rpc.bootstrap_daemon:INFO,global:INFO", true);
  }

  std::string remote_address() { return "127.0.0.1:" + remote.port(); }
  // Builds the remote's /getinfo reply. The version text is a marker: a response that carries it
  // was filled by the remote and not by the local node. A target of 0 stands for a remote that
  // names no target height. The status goes in unescaped, so it must not contain quotes.
  static std::string info_body(std::uint64_t height, std::uint64_t target = 0, const std::string& status = "OK") {
    return R"({"status":")" + status + R"(","height":)" + std::to_string(height) + R"(,"target_height":)" +
           std::to_string(target) + R"(,"version":"remote-node"})";
  }

  // A forwarding node whose next call runs the height check.
  core_rpc_server* forwarding(const std::string& address) {
    // gtest's ASSERT macros return without a value and cannot be used in a function that returns a
    // pointer. The null is recorded here, and callers stop on it with their own ASSERT_NE.
    core_rpc_server* s = start({"--bootstrap-daemon-address=" + address});
    EXPECT_NE(s, nullptr);
    return s;
  }

  // Sends req as JSON to the server's real port, so the call passes through the HTTP layer as a
  // client's would. The result starts out value-initialized, and a failed exchange is recorded
  // under its path while the function still returns.
  template <class C>
  tesso::misc_utils::struct_init<typename C::response_t> json(core_rpc_server& s, const std::string& path,
                                                              const typename C::request_t& req = {}) {
    tesso::net_utils::http::http_simple_client http;
    http.set_server("127.0.0.1", std::to_string(s.get_binded_port()), boost::none, tesso::net_utils::ssl_options_t{});
    tesso::misc_utils::struct_init<typename C::response_t> res{};
    EXPECT_TRUE(tesso::net_utils::invoke_http_json(path, req, res, http, zeld_test::scaled(std::chrono::seconds(60))))
        << path;
    return res;
  }
  std::vector<std::string> info_lines() { return lines(el::Level::Info); }
  // Compares the whole line and not a part of it, so the heights printed in a decision must match
  // exactly.
  bool logged_line(const std::string& text) {
    for (const auto& l : info_lines())
      if (l == text) return true;
    return false;
  }

  // A scripted reply stays in force for later requests until another is set. last() also empties
  // the record of requests, which is why tests call it just to start counting afresh.
  test_http::scripted_http_server remote;
};

TEST_F(BootstrapTest, TheClientRefusesBadProxiesAndAddresses) {
  // Each entry breaks the numeric address:port form in one way: a scheme, a user part, a host
  // name, port 0, no port, and a third part.
  for (const std::string proxy : {"socks5://127.0.0.1:9050", "user@127.0.0.1:9050", "localhost:9050", "127.0.0.1:0",
                                  "127.0.0.1", "127.0.0.1:9050:1"}) {
    try {
      // The daemon address is valid here, so the proxy is the only possible reason for the
      // exception.
      bootstrap_daemon d(remote_address(), boost::none, false, proxy);
      ADD_FAILURE() << proxy << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "invalid proxy address format") << proxy;
    }
  }
  EXPECT_NO_THROW(bootstrap_daemon(remote_address(), boost::none, false, "127.0.0.1:9050"));

  // Earlier lines are dropped because the check below compares the complete list of errors, which
  // must hold exactly one.
  forget_lines();
  try {
    // 99999 is above 65535, the highest port number.
    bootstrap_daemon d("127.0.0.1:99999", boost::none, false, "");
    ADD_FAILURE() << "a bad port accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid bootstrap daemon address or credentials");
  }
  EXPECT_EQ(lines(el::Level::Error, "daemon.rpc.bootstrap_daemon"),
            std::vector<std::string>{"Failed to set bootstrap daemon address 127.0.0.1:99999"});

  bootstrap_daemon fixed(remote_address(), boost::none, false, "");
  EXPECT_EQ(fixed.address(), remote_address());
  remote.answer(200, info_body(42, 40));
  // The pair is the remote's height and its target height. value_or turns an empty result into (0,
  // 0), which fails the comparison instead of throwing.
  EXPECT_EQ(fixed.get_height().value_or(std::make_pair(0, 0)), std::make_pair(std::uint64_t{42}, std::uint64_t{40}));
  const auto asked = remote.last();
  EXPECT_EQ(asked.method, "POST");
  EXPECT_EQ(asked.uri, "/getinfo");
  // a refusal in fixed mode neither moves nor counts anything
  remote.answer(200, info_body(42, 0, "PAYMENT REQUIRED"));
  EXPECT_FALSE(fixed.get_height());
  EXPECT_EQ(fixed.address(), remote_address());
}

TEST_F(BootstrapTest, AutomaticModeMovesOnAfterFailures) {
  std::map<std::string, bool> nodes;
  int asked = 0;
  // Given a function instead of an address, the daemon picks its node from what the function
  // returns. The map is read by reference, so a node added below is seen at the next refresh.
  bootstrap_daemon d(
      [&] {
        ++asked;
        return nodes;
      },
      false, "");
  // No node is chosen at construction, so the address stays empty until a call needs one.
  EXPECT_EQ(d.address(), "");
  EXPECT_FALSE(d.get_height());  // nobody to ask
  EXPECT_FALSE(d.get_height());
  // An empty answer from the source is not remembered: each call asks again, and a node that turns
  // up later can be found.
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(remote.requests().empty());

  nodes[remote_address()] = true;
  remote.answer(200, info_body(7));
  EXPECT_EQ(d.get_height().value_or(std::make_pair(0, 0)), std::make_pair(std::uint64_t{7}, std::uint64_t{0}));
  EXPECT_EQ(d.address(), remote_address());
  // Runs inside with_selector and returns a copy of the list, so the counts can be read after the
  // call has ended.
  auto counts = [&] { return d.with_selector([](selector_auto* s) { return s->nodes_by_fails(); }); };
  EXPECT_EQ(counts().front().second, 0u);

  // "BUSY" is no failure; "PAYMENT REQUIRED" and a bad answer are
  remote.answer(200, info_body(7, 0, "BUSY"));
  // A busy remote yields no height but keeps its count of 0, so it remains a good node.
  EXPECT_FALSE(d.get_height());
  EXPECT_EQ(counts().front().second, 0u);
  remote.answer(200, info_body(7, 0, "PAYMENT REQUIRED"));
  EXPECT_FALSE(d.get_height());
  EXPECT_EQ(counts().front().second, 2u);
  remote.answer(500, "");
  EXPECT_FALSE(d.get_height());
  // The count goes from 2 to 4: an HTTP error weighs the same as a demand for payment.
  EXPECT_EQ(counts().front().second, 4u);
  // chosen again: it is the only one
  remote.answer(200, info_body(8));
  EXPECT_EQ(d.get_height().value_or(std::make_pair(0, 0)).first, 8u);
}

// ---- forwarding ---------------------------------------------------------------

TEST_F(BootstrapTest, ALaggingNodeForwardsOnlyWhenMoreThanTenBlocksBehind) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(node.get_current_blockchain_height(), 1u);

  // 11 - 1 = 10 blocks ahead, which is not more than ten, so this is the largest remote height
  // that still gives a local answer.
  remote.answer(200, info_body(11));
  forget_lines();
  auto local = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_TRUE(logged_line("Not using the bootstrap daemon (our height: 1, bootstrap daemon's height: 11)"));
  EXPECT_EQ(local.height, 1u);
  EXPECT_FALSE(local.untrusted);
  // The single request is the height check; the call itself was not sent on.
  EXPECT_EQ(remote.requests().size(), 1u);
  // once local, local for good
  remote.last();
  forget_lines();
  json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_TRUE(logged_line("The local daemon is fully synced. Not switching back to the bootstrap daemon"));
  EXPECT_TRUE(remote.requests().empty());
  EXPECT_FALSE(core_rpc_server_test_access::was_bootstrap_ever_used(*s));

  // installed anew with the check due: 12 is more than ten ahead
  s->set_bootstrap_daemon(remote_address(), "", "");
  // The epoch lies far more than 30 s back, which makes the check due. Installing the daemon again
  // has also undone the earlier decision to stay local.
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::time_point{});
  remote.answer(200, info_body(12));
  forget_lines();
  // The check time was just set to the epoch, so finding it at or after this moment proves that
  // the check ran and stored a new time.
  const auto before = clock_type::now();
  const auto remote_info = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_TRUE(logged_line("Using the bootstrap daemon (our height: 1, bootstrap daemon's height: 12)"));
  EXPECT_EQ(remote_info.height, 12u);
  EXPECT_EQ(remote_info.version, "remote-node");
  EXPECT_TRUE(remote_info.untrusted);
  EXPECT_TRUE(remote_info.was_bootstrap_ever_used);
  EXPECT_EQ(remote_info.bootstrap_daemon_address, remote_address());
  EXPECT_GE(core_rpc_server_test_access::height_check_time(*s), before);
  const auto sent = remote.requests();
  ASSERT_EQ(sent.size(), 2u);  // the check, then the request
  for (const auto& r : sent) EXPECT_EQ(r.uri, "/getinfo");
  remote.last();

  // within 30 s of the check no new check; past it, one
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::now() - std::chrono::seconds(29));
  json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  // Just the forwarded call. A due check would have added a request of its own, as the count of 2
  // below shows.
  EXPECT_EQ(remote.requests().size(), 1u);
  remote.last();
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::now() - std::chrono::seconds(31));
  json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_EQ(remote.requests().size(), 2u);
  remote.last();

  // removed, with a check due: local again, and get_info still tells that one was used
  ASSERT_TRUE(s->set_bootstrap_daemon("", "", ""));
  // A due check would contact the remote if the daemon were still in place, so the empty request
  // list at the end means something.
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::time_point{});
  const auto after = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_EQ(after.height, 1u);
  EXPECT_FALSE(after.untrusted);
  EXPECT_EQ(after.bootstrap_daemon_address, "");
  EXPECT_TRUE(after.was_bootstrap_ever_used);
  EXPECT_TRUE(remote.requests().empty());
}

// The height that decides against forwarding is read apart from the local
// answer, which reads the chain in one snapshot of its own.
TEST_F(BootstrapTest, TheHeightCheckIsNoPartOfALocalAnswer) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  remote.answer(200, info_body(11));
  // The check reads the remote's /getinfo whatever call set it off. The remote is exactly ten
  // blocks ahead, so the local height is returned.
  EXPECT_EQ(json<COMMAND_RPC_GET_HEIGHT>(*s, "/getheight").height, 1u);
  EXPECT_TRUE(logged_line("Not using the bootstrap daemon (our height: 1, bootstrap daemon's height: 11)"));
}

TEST_F(BootstrapTest, RemotesBehindTheirTargetAreRefusedAndNoSyncAlwaysForwards) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  // body is the remote's /getinfo reply, no_sync the p2p layer's mode, forwarded tells whether the
  // remote's answer must come back, and logged lists the expected decision lines in order.
  struct check {
    std::string body;
    bool no_sync;
    bool forwarded;
    std::vector<std::string> logged;
  } cases[] = {
      {info_body(20, 21), false, false, {"Bootstrap daemon is out of sync"}},
      {info_body(21, 21), false, true, {"Using the bootstrap daemon (our height: 1, bootstrap daemon's height: 21)"}},
      {info_body(5), true, true, {}},
  };
  // Installs the daemon anew for each case, so no decision from an earlier case carries over, and
  // makes the check due. The third case has a remote just 4 blocks ahead: it is forwarded because
  // of the no-sync mode, with no decision logged.
  auto run = [&](const check& c) {
    s->set_bootstrap_daemon(remote_address(), "", "");
    core_rpc_server_test_access::set_height_check_time(*s, clock_type::time_point{});
    p2p.no_sync_mode = c.no_sync;
    remote.answer(200, c.body);
    forget_lines();
    const auto res = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
    EXPECT_EQ(res.version == "remote-node", c.forwarded) << c.body;
    EXPECT_EQ(res.untrusted, c.forwarded) << c.body;
    // Other Info lines may appear during the call, so those that mention the daemon are picked
    // out, with either a small or a capital first letter.
    std::vector<std::string> decisions;
    for (const auto& l : info_lines())
      if (l.find("bootstrap daemon") != std::string::npos || l.find("Bootstrap daemon") != std::string::npos)
        decisions.push_back(l);
    EXPECT_EQ(decisions, c.logged) << c.body;
    // A refused remote is not a final choice. The flag stays set, unlike the case where the local
    // node counts as synced, so a later check can still choose forwarding.
    EXPECT_TRUE(core_rpc_server_test_access::should_use_bootstrap(*s)) << c.body;
  };
  // These run before the checkpoint at 30 is added, because their heights of 20 and 21 would then
  // be refused for lying below it.
  for (const auto& c : cases) run(c);

  // a remote below the newest local checkpoint is refused; at it, used
  ASSERT_TRUE(const_cast<cryptonote::checkpoints&>(node.get_checkpoints()).add_checkpoint(30, std::string(64, 'c')));
  // 29 is 28 blocks ahead of the local node and names no target, so the checkpoint alone refuses
  // it.
  run({info_body(29), false, false, {"Bootstrap daemon height is lower than the latest checkpoint"}});
  run({info_body(30), false, true, {"Using the bootstrap daemon (our height: 1, bootstrap daemon's height: 30)"}});
}

TEST_F(BootstrapTest, RefusedForwardsAreAnsweredLocallyWithNothingOfTheRemoteLeft) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  // the check is not due
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::now());
  // A well-formed hash of a transaction the local node does not have. A local answer must list it
  // in missed_tx, which tells it apart from the remote's "remote" entry.
  const std::string missing(64, 'a');
  COMMAND_RPC_GET_TRANSACTIONS::request_t req{};
  req.txs_hashes = {missing};

  // The fields are filled although the status refuses the call. Anything parsed into the response
  // must be cleared before the local handler adds its own results.
  remote.answer(200, R"({"status":"BUSY","txs_as_hex":["abcd"],"missed_tx":["remote"],"top_hash":"x"})");
  forget_lines();
  auto res = json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", req);
  EXPECT_TRUE(logged_line("Failing RPC /gettransactions due to peer return status BUSY"));
  EXPECT_EQ(res.status, "OK");
  // The answer was made locally, yet it stays marked untrusted because a forward was attempted.
  EXPECT_TRUE(res.untrusted);
  EXPECT_TRUE(res.txs_as_hex.empty());
  EXPECT_EQ(res.missed_tx, std::vector<std::string>{missing});
  EXPECT_EQ(res.top_hash, "");
  EXPECT_TRUE(core_rpc_server_test_access::was_bootstrap_ever_used(*s));

  // the remote's payment demand is passed on
  remote.answer(200, R"({"status":"PAYMENT REQUIRED","credits":3})");
  res = json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", req);
  EXPECT_EQ(res.status, "PAYMENT REQUIRED");
  EXPECT_EQ(res.credits, 3u);
  EXPECT_TRUE(res.untrusted);

  // a failed exchange: local as well
  remote.answer(500, R"({"status":"OK","txs_as_hex":["abcd"]})");
  // The body claims status OK, but the HTTP code 500 makes the exchange fail, so its transaction
  // must not show up.
  res = json<COMMAND_RPC_GET_TRANSACTIONS>(*s, "/gettransactions", req);
  EXPECT_TRUE(res.untrusted);
  EXPECT_TRUE(res.txs_as_hex.empty());
  EXPECT_EQ(res.missed_tx, std::vector<std::string>{missing});

  // an unknown form sends nothing and leaves the answer trusted
  remote.last();
  forget_lines();
  COMMAND_RPC_GET_INFO::request_t info_req{};
  tesso::misc_utils::struct_init<COMMAND_RPC_GET_INFO::response_t> info{};
  bool r = true;
  // Called directly, since no HTTP path can pass an invalid mode. It returns false, and r keeps
  // the true it was given.
  EXPECT_FALSE(s->use_bootstrap_daemon_if_necessary<COMMAND_RPC_GET_INFO>(
      static_cast<core_rpc_server::invoke_http_mode>(3), "/getinfo", info_req, info, r));
  EXPECT_EQ(lines(el::Level::Error), std::vector<std::string>{"Unknown invoke_http_mode: 3"});
  EXPECT_FALSE(info.untrusted);
  EXPECT_TRUE(r);
  EXPECT_TRUE(remote.requests().empty());
}

TEST_F(BootstrapTest, ForwardedCallsUseTheHandlersNamesFormsAndIdZero) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  // With no check due, the remote sees just the forwarded request, and last() returns that one.
  core_rpc_server_test_access::set_height_check_time(*s, clock_type::now());
  // one body that loads as a plain answer and as a JSON-RPC reply
  remote.answer(200, R"({"jsonrpc":"2.0","id":"0","status":"OK","result":{"status":"OK","blob":"remote-blob"}})");
  client c(s->get_binded_port());

  // uri and body are what the client sends; sent_uri and sent_method are what the remote must
  // receive. An empty sent_method means the call goes out on its own path and not as JSON-RPC.
  // Aliases are turned into the handler's name, as get_block into getblock.
  struct forward {
    std::string uri, body, sent_uri, sent_method;
  } cases[] = {
      {"/json_rpc", R"({"jsonrpc":"2.0","id":7,"method":"get_info","params":{}})", "/getinfo", ""},
      {"/json_rpc", R"({"jsonrpc":"2.0","id":"x","method":"get_block","params":{"height":0}})", "/json_rpc",
       "getblock"},
      {"/json_rpc", R"({"jsonrpc":"2.0","id":8,"method":"get_fee_estimate","params":{}})", "/json_rpc",
       "get_fee_estimate"},
      {"/get_transaction_pool_hashes.bin", "{}", "/get_transaction_pool_hashes.bin", ""},
      {"/get_height", "{}", "/getheight", ""},
  };
  for (const auto& f : cases) {
    remote.last();
    const auto* answer = c.get(f.uri, f.body);
    ASSERT_NE(answer, nullptr) << f.uri;
    const auto sent = remote.last();
    EXPECT_EQ(sent.uri, f.sent_uri) << f.body;
    // JSON is expected for all five, including the pool hashes, whose path ends in .bin: the
    // handler's form decides and not the suffix.
    EXPECT_EQ(sent.content_type, "application/json; charset=utf-8") << f.body;
    if (!f.sent_method.empty()) {
      EXPECT_NE(sent.body.find(R"("method": ")" + f.sent_method + "\""), std::string::npos) << sent.body;
      // The clients use the ids 7, "x" and 8, while the remote always gets "0". The search text
      // includes the space after the colon that the serializer writes.
      EXPECT_NE(sent.body.find(R"("id": "0")"), std::string::npos) << sent.body;
    }
    EXPECT_NE(answer->m_body.find("\"untrusted\": true"), std::string::npos) << f.body << answer->m_body;
  }
  // the block came from the remote
  const auto* block = c.get("/json_rpc", R"({"jsonrpc":"2.0","id":1,"method":"getblock","params":{"height":0}})");
  ASSERT_NE(block, nullptr);
  EXPECT_NE(block->m_body.find("remote-blob"), std::string::npos) << block->m_body;

  // binary paths go as portable storage
  remote.last();
  tesso::misc_utils::struct_init<COMMAND_RPC_GET_BLOCKS_FAST::request_t> blocks_req{};
  tesso::byte_slice blocks_body;
  ASSERT_TRUE(tesso::serialization::store_t_to_binary(blocks_req, blocks_body, 1024));
  // The length is passed along because the body is binary, and a zero byte would otherwise cut the
  // string short. The reply is not looked at; what reached the remote is the subject here.
  c.get("/getblocks.bin", std::string(reinterpret_cast<const char*>(blocks_body.data()), blocks_body.size()));
  const auto bin = remote.last();
  EXPECT_EQ(bin.uri, "/getblocks.bin");
  // These four bytes open a portable storage block, whereas a JSON body would begin with a brace.
  EXPECT_EQ(bin.body.substr(0, 4), std::string("\x01\x11\x01\x01", 4));
}

// A forwarded call asks the daemon without the server's lock: replacing the
// daemon meanwhile neither waits for the call nor frees the daemon under it.
TEST_F(BootstrapTest, ReplacingTheDaemonDoesNotWaitForAForwardedCall) {
  // Meeting point of the two threads, with m guarding the three flags. asked says the call has
  // reached the remote, released lets it go on, and gave_up says the wait ran out first.
  struct gate {
    std::mutex m;
    std::condition_variable cv;
    bool asked = false, released = false, gave_up = false;
  } g;
  // Its height check holds the call until released, or gives up after 5 s.
  struct slow_remote : i_bootstrap_daemon {
    explicit slow_remote(gate& g) : g(g) {}
    std::string address() const override { return "node.example:32881"; }
    boost::optional<std::pair<std::uint64_t, std::uint64_t>> get_height() override {
      std::unique_lock<std::mutex> l(g.m);
      g.asked = true;
      g.cv.notify_all();
      // Waiting releases m, so the test thread can take it to read and set the flags. wait_for
      // returns the predicate's final value, hence gave_up is true just when no release came
      // within 5 s.
      g.gave_up = !g.cv.wait_for(l, std::chrono::seconds(5), [&] { return g.released; });
      return boost::none;
    }
    // The gate lives on the test's stack. This reference holds because the thread using it is
    // joined before the test body ends.
    gate& g;
  };
  // Ignores its arguments and gives the server the slow remote, so set_bootstrap_daemon installs
  // it without any network.
  auto factory = [&](const std::string&, boost::optional<tesso::net_utils::http::login>,
                     const std::string&) -> std::unique_ptr<i_bootstrap_daemon> {
    return std::make_unique<slow_remote>(g);
  };
  auto& s = *servers.emplace_back(std::make_unique<core_rpc_server>(node, p2p, nullptr, factory));
  ASSERT_TRUE(s.set_bootstrap_daemon("node.example:32881", "", ""));

  // Calls the handler directly on a second thread, which then stays inside get_height. Until the
  // join, checks must be EXPECT and not ASSERT: an early return would destroy a joinable
  // std::thread and end the program.
  std::thread forwarded([&] {
    COMMAND_RPC_GET_HEIGHT::request_t req{};
    COMMAND_RPC_GET_HEIGHT::response_t res{};
    s.on_get_height(req, res, nullptr);
  });
  bool asked = false;
  {
    std::unique_lock<std::mutex> l(g.m);
    // Makes sure the call is inside the daemon before it is replaced; otherwise the replacement
    // might come first and prove nothing.
    asked = g.cv.wait_for(l, std::chrono::seconds(5), [&] { return g.asked; });
  }
  EXPECT_TRUE(asked);
  EXPECT_TRUE(s.set_bootstrap_daemon("", "", ""));
  bool gave_up_first = false;
  {
    std::lock_guard<std::mutex> l(g.m);
    // Read before releasing. Had the replacement waited for the call, the 5 s would have run out
    // by now and the flag would be true.
    gave_up_first = g.gave_up;
    g.released = true;
  }
  g.cv.notify_all();
  forwarded.join();
  EXPECT_FALSE(gave_up_first) << "the replacement waited for the forwarded call";
  EXPECT_FALSE(core_rpc_server_test_access::has_bootstrap(s));
}

TEST_F(BootstrapTest, SetBootstrapDaemonAnswersWithTheReasonAndKeepsThePreviousOne) {
  core_rpc_server* s = forwarding(remote_address());
  ASSERT_NE(s, nullptr);
  core_rpc_server* restricted = start({}, true);
  ASSERT_NE(restricted, nullptr);
  client c(s->get_binded_port());
  // Starts the log afresh, so the search for the password at the end covers all four set calls.
  forget_lines();

  // address_after is the daemon's address once the call returns. The two failing cases come first
  // and must leave the original daemon in place; the third replaces it and the fourth removes it.
  struct set_call {
    std::string body, status, address_after;
  } cases[] = {
      {R"({"address":"127.0.0.1:99999","username":"u","password":"hunter2"})",
       "invalid bootstrap daemon address or credentials", remote_address()},
      {R"({"address":"127.0.0.1:1","proxy":"socks5://127.0.0.1:9050","password":"hunter2"})",
       "invalid proxy address format", remote_address()},
      {R"({"address":"127.0.0.1:1","username":"u","password":"hunter2"})", "OK", "127.0.0.1:1"},
      {R"({"address":""})", "OK", ""},
  };
  for (const auto& sc : cases) {
    const auto* answer = c.get("/set_bootstrap_daemon", sc.body);
    ASSERT_NE(answer, nullptr);
    // A refused address is still an HTTP 200; the reason is carried in the status field.
    EXPECT_EQ(answer->m_response_code, 200);
    EXPECT_NE(answer->m_body.find("\"status\": \"" + sc.status + "\""), std::string::npos) << answer->m_body;
    auto* d = core_rpc_server_test_access::bootstrap(*s);
    // With no daemon installed the pointer is null, which counts as the empty address.
    EXPECT_EQ(d ? d->address() : std::string(), sc.address_after) << sc.body;
  }
  EXPECT_FALSE(core_rpc_server_test_access::should_use_bootstrap(*s));
  EXPECT_FALSE(logged("hunter2"));
  // On the restricted server the path does not exist. The code is read in the same expression
  // because the temporary client is gone once it ends.
  EXPECT_EQ(client(restricted->get_binded_port()).get("/set_bootstrap_daemon", "{}")->m_response_code, 404);

  // automatic mode with no public node: no traffic, a local answer
  s->set_bootstrap_daemon("auto", "", "");
  remote.last();
  const auto info = json<COMMAND_RPC_GET_INFO>(*s, "/getinfo");
  EXPECT_EQ(info.height, 1u);
  EXPECT_TRUE(remote.requests().empty());
}

}  // namespace
