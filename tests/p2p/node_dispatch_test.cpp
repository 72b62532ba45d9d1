/*
 * Feeds hand-built bodies to a node's invoke and notify entry points and checks the return code,
 * the log lines and the commands that reached the payload handler. Nearly all of it calls the node
 * directly with made-up connection contexts; the last test sends levin frames over a real socket.
 * A result of 1 means handled, -1 a body that did not load, -4 a handler that threw, and -6 a
 * command that was filtered or unknown. Reading the log empties it, so each read covers what
 * happened since the one before.
 */
#include <boost/asio/write.hpp>

#include "helpers/socket_read.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "p2p/node_test_util.h"
#include "p2p/p2p_test_util.h"
#include "p2p/peerlist_test_util.h"

namespace {

using namespace p2ptest;
using tesso::serialization::portable_storage;
using tesso::serialization::section;

using context_t = nodetool::p2p_connection_context;

class NodeDispatch : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    // The tests count records of these categories at INFO, so a higher threshold would make the
    // counts come out as 0.
    el::Loggers::setCategories("*:WARNING,net.p2p:DEBUG,net:INFO,cn.block_queue:INFO,net.p2p.traffic:INFO", true);
    node = std::make_unique<node_t>(payload);
    // The command line is handled but init is not called, so the direct calls need no listening
    // port.
    ASSERT_TRUE(node->handle_command_line(parse({})));
    node->add_zone(zone::tor);
    tor.m_remote_address = *net::tor_address::make("xmrto2bturnore26.onion", 4000);
    pub.m_remote_address = ip4(198, 51, 100, 7, 4000);
    // Throws away what the set-up logged, so that a test starts with an empty capture.
    capture->take();
  }

  // The output is copied whatever the code was, which lets a caller check that a refused request
  // wrote nothing.
  int invoke(int command, const std::string& body, context_t& ctx, std::string* response = nullptr) {
    tesso::byte_stream out;
    const int code = node->invoke(command, span(body), out, ctx);
    if (response) response->assign(reinterpret_cast<const char*>(out.data()), out.size());
    return code;
  }
  int notify(int command, const std::string& body, context_t& ctx) { return node->notify(command, span(body), ctx); }
  // A view, not a copy: the string must live until the call returns. A temporary passed straight
  // to invoke or notify does.
  static tesso::span<const std::uint8_t> span(const std::string& body) {
    return {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
  }
  std::vector<std::string> by(const std::string& category) { return lines(category); }

  std::unique_ptr<node_t> node;
  context_t tor;
  context_t pub;
  // Keeps its default remote address, so it does not count as public, and the filter treats it as
  // it treats the tor connection.
  context_t none;
};

// A well-formed storage without any keys, which is not the same as an empty string: the commands
// sent with it below load it and are handled.
std::string empty_body() {
  portable_storage ps;
  return bytes_of(ps);
}

TEST_F(NodeDispatch, ZoneFilterServesOnlyHandshakeTimedSyncAndTransactionsOffThePublicZone) {
  struct row {
    context_t* ctx;
    bool is_notify;
    int command;
    int result;
    bool filtered;
  };
  const std::string body = empty_body();
  // The last row is the telling one: 2005 has no handler at all, yet from tor it is reported as
  // filtered and not as unknown, so the filter runs before the command is looked up.
  const row rows[] = {
      {&tor, false, 1003, -6, true}, {&none, false, 1003, -6, true}, {&tor, false, 1001, 1, false},
      {&tor, false, 1002, 1, false}, {&tor, true, 2002, 1, false},   {&tor, true, 2008, -6, true},
      {&none, true, 2002, 1, false}, {&pub, false, 1003, 1, false},  {&pub, true, 2008, 1, false},
      {&pub, false, 1007, 1, false}, {&tor, false, 2005, -6, true},
  };
  for (const auto& r : rows) {
    const int got = r.is_notify ? notify(r.command, body, *r.ctx) : invoke(r.command, body, *r.ctx);
    EXPECT_EQ(r.result, got) << r.command << " from " << r.ctx->m_remote_address.str();
    const auto log = lines();
    const std::string warning =
        "Filtered command (#" + std::to_string(r.command) + ") to/from " + r.ctx->m_remote_address.str();
    EXPECT_EQ(r.filtered ? 1u : 0u, count(log, warning)) << r.command;
    EXPECT_EQ(0u, count(log, "Unknown command:")) << r.command;
    if (r.filtered) {
      EXPECT_EQ(0u, count(log, "for category")) << "no traffic for a filtered command";
    }
  }
  // Three rows reach the payload, in row order: 2002 from tor, 2002 from the empty address and
  // 2008 from the public one. The filtered 2008 from tor leaves no trace.
  EXPECT_EQ((std::vector<int>{2002, 2002, 2008}), payload.notified);
}

TEST_F(NodeDispatch, UnknownAndWrongKindCommandsAreLoggedTwice) {
  const std::string body = empty_body();
  struct row {
    bool is_notify;
    int command;
  };
  // 1001 and 2002 exist but come as the wrong kind; 2005 and 1004 are unknown both ways. All six
  // must look the same to the sender.
  const row rows[] = {{true, 1001}, {false, 2002}, {true, 2005}, {false, 2005}, {false, 1004}, {true, 1004}};
  for (const auto& r : rows) {
    EXPECT_EQ(-6, r.is_notify ? notify(r.command, body, pub) : invoke(r.command, body, pub)) << r.command;
    const std::string unknown = "Unknown command:" + std::to_string(r.command);
    // Whole records instead of lines, because the check below needs the logger name of each one
    // and their order.
    const auto all = capture->take();
    std::vector<std::string> order;
    std::size_t traffic = 0;
    for (const auto& rec : all) {
      if (rec.message == unknown) order.push_back(rec.logger);
      traffic += rec.message.find("for category invalid-command") != std::string::npos &&
                 rec.message.find("/corrupt") != std::string::npos;
    }
    EXPECT_EQ((std::vector<std::string>{"cn.block_queue", "net"}), order) << r.command;
    EXPECT_EQ(2u, traffic) << r.command;
  }
  EXPECT_TRUE(payload.notified.empty());
}

TEST_F(NodeDispatch, BodiesThatDoNotDecode) {
  portable_storage big;
  // Every section is valid on its own; it is their number, 8193, that makes the load fail.
  for (int i = 0; i < 8193; ++i) big.open_section("s" + std::to_string(i), nullptr, true);
  const std::string too_many = bytes_of(big);
  const std::string garbage = "not a portable storage body";

  EXPECT_EQ(-1, notify(2002, too_many, pub));
  EXPECT_EQ(-1, invoke(1003, too_many, pub));
  EXPECT_EQ(-1, invoke(1007, garbage, pub));
  const auto log = lines("net");
  EXPECT_EQ(1u, count(log, "Failed to load_from_binary in notify 2002"));
  EXPECT_EQ(1u, count(log, "Failed to load_from_binary in command 1003"));
  EXPECT_EQ(1u, count(log, "Failed to load_from_binary in command 1007"));

  // a value of the wrong range: the request does not load, and nothing is handled
  portable_storage ps;
  section* nd = ps.open_section("node_data", nullptr, true);
  // 70000 does not fit a 16-bit port. The storage itself parses, so the failure comes one step
  // later, when the request struct is filled, and has its own log text.
  ps.set_value("rpc_port", std::uint32_t{70000}, nd);
  std::string response;
  EXPECT_EQ(-1, invoke(1001, bytes_of(ps), pub, &response));
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(1u, count(lines("net"), "Failed to load in_struct in command 1001"));

  portable_storage block;
  // The same second step for a notify: a negative number cannot become an unsigned height.
  block.set_value("current_blockchain_height", std::int8_t{-1}, nullptr);
  EXPECT_EQ(-1, notify(2001, bytes_of(block), pub));
  EXPECT_EQ(1u, count(lines("net"), "Failed to load in_struct in notify 2001"));
  EXPECT_TRUE(payload.notified.empty());
}

TEST_F(NodeDispatch, PingIsAnsweredWhateverKeysItCarries) {
  portable_storage ps;
  // Neither key belongs to the ping request; unknown keys are passed over and do not fail the
  // load.
  ps.set_value("anything", std::string("at all"), nullptr);
  ps.set_value("n", std::uint64_t{7}, nullptr);
  std::string response;
  EXPECT_EQ(1, invoke(1003, bytes_of(ps), pub, &response));
  nodetool::COMMAND_PING::response rsp;
  ASSERT_TRUE(from_binary(rsp, response));
  EXPECT_EQ("OK", rsp.status);
  EXPECT_EQ(access::zone(*node, zone::public_).m_config.m_peer_id, rsp.peer_id);
  EXPECT_EQ(1u, count(lines("net.p2p.traffic"), "for category command-1003"));

  EXPECT_EQ(1, invoke(1007, empty_body(), pub, &response));
  nodetool::COMMAND_REQUEST_SUPPORT_FLAGS::response flags;
  ASSERT_TRUE(from_binary(flags, response));
  EXPECT_EQ(access::zone(*node, zone::public_).m_config.m_support_flags, flags.support_flags);
}

TEST_F(NodeDispatch, AnExceptionInAHandlerIsCodeMinusFour) {
  // Makes the fake handler throw "boom" before it records the command. The node has to catch it
  // and turn it into a code.
  payload.throw_in_handler = true;
  EXPECT_EQ(-4, notify(2002, empty_body(), pub));
  const auto all = capture->take();
  ASSERT_FALSE(all.empty());
  std::size_t seen = 0;
  for (const auto& rec : all)
    seen += rec.logger == "cn.block_queue" && rec.message == "Error in handle_invoke_map: boom";
  EXPECT_EQ(1u, seen);
}

// The levin layer sends what the dispatch returned, also a negative code.
TEST_F(NodeDispatch, ResponsesOnTheWire) {
  // The fixture's own node does not listen, so this test starts a second one that does.
  auto online = online_node();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(online->get_this_peer_port())});

  // Sends one frame and reads one answer: first the fixed-size header, then as many bytes as its
  // body_size says. A bodiless answer must skip the second read, as there is nothing to wait for.
  const auto exchange = [&socket](const std::string& frame) {
    boost::asio::write(socket, boost::asio::buffer(frame));
    // A short read leaves a zero header, which every check below refuses.
    const std::string head = zeld_test::read_within(socket.native_handle(), sizeof(tesso::levin::levin_header)).bytes;
    const auto header = levin_test::read_header(head);
    std::string body;
    if (header.body_size != 0) body = zeld_test::read_within(socket.native_handle(), header.body_size).bytes;
    return std::make_pair(header, body);
  };

  portable_storage ps;
  section* nd = ps.open_section("node_data", nullptr, true);
  ps.set_value("rpc_port", std::uint32_t{70000}, nd);
  const auto bad = exchange(levin_test::invoke_frame(1001, bytes_of(ps)));
  // Read by value: the header is packed, and EXPECT_EQ binds references.
  const std::uint32_t command = bad.first.command;
  const std::int32_t refused = bad.first.return_code;
  EXPECT_EQ(1001u, command);
  EXPECT_EQ(-1, refused);
  EXPECT_TRUE(bad.second.empty());

  // Goes out on the same socket, so it also shows that the refused request did not cost the
  // connection.
  const auto ping = exchange(levin_test::invoke_frame(1003, empty_body()));
  const std::int32_t answered = ping.first.return_code;
  EXPECT_EQ(1, answered);
  nodetool::COMMAND_PING::response rsp;
  ASSERT_TRUE(from_binary(rsp, ping.second));
  EXPECT_EQ("OK", rsp.status);
  stop(*online);
}

}  // namespace
