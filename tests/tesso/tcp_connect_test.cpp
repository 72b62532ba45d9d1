#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <future>

#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "tcp_test_support.h"

using namespace tcp_test;
using namespace std::chrono_literals;

namespace {

class Connect : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:TRACE", true);
    el::base::Storage::getStorage().addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
    ASSERT_TRUE(peer.init_server(0, "127.0.0.1"));
    ASSERT_TRUE(peer.run_server(2, false));
    ASSERT_TRUE(node.init_server(0, "127.0.0.1"));
    ASSERT_TRUE(node.run_server(2, false));
  }
  bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.message.find(needle) != std::string::npos) return true;
    return false;
  }
  std::string peer_port() { return std::to_string(peer.get_bound_port()); }

  server_t peer{e_connection_type_P2P};
  server_t node{e_connection_type_P2P};
};

// A listening socket whose accept queue is full: further connects are left unanswered.
struct full_listener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::vector<int> fillers;
  unsigned short port = 0;
  full_listener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd, 0);
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ::fcntl(c, F_SETFL, O_NONBLOCK);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers.push_back(c);
    }
    // the queue is full once the first filler is through its handshake
    pollfd p{fillers.front(), POLLOUT, 0};
    ::poll(&p, 1, 30000);
  }
  ~full_listener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

TEST_F(Connect, BlockingConnectStartsOutgoingConnection) {
  connection_context_base ctx;
  ASSERT_TRUE(node.connect("127.0.0.1", peer_port(), 30000, ctx, "0.0.0.0", ssl_support_t::disabled));
  EXPECT_EQ(ctx.m_remote_address.str(), "127.0.0.1:" + peer_port());
  EXPECT_FALSE(ctx.m_is_income);
  EXPECT_EQ(node.server_owned_connections(), 0u);
}

TEST_F(Connect, RefusedTimedOutAndBadBind) {
  connection_context_base ctx;
  unsigned short closed_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  EXPECT_FALSE(node.connect("127.0.0.1", std::to_string(closed_port), 30000, ctx, "0.0.0.0", ssl_support_t::disabled));
  EXPECT_TRUE(logged("Some problems at connect, message: "));

  full_listener full;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(node.connect("127.0.0.1", std::to_string(full.port), 300, ctx, "0.0.0.0", ssl_support_t::disabled));
  const auto took = std::chrono::steady_clock::now() - t0;
  // a loaded machine may end the wait late, but a connect that ignored its
  // limit would hang on the full queue for minutes
  EXPECT_GE(took, 290ms);
  EXPECT_LE(took, zeld_test::scaled(10s));
  EXPECT_TRUE(logged("Failed to connect to 127.0.0.1:" + std::to_string(full.port) + ", because of timeout (300)"));

  EXPECT_FALSE(node.connect("127.0.0.1", peer_port(), 30000, ctx, "not an address", ssl_support_t::disabled));
  EXPECT_TRUE(logged("Exception at [boosted_tcp_server<t_protocol_handler>::try_connect], what="));
  EXPECT_EQ(node.server_owned_connections(), 0u);
}

TEST_F(Connect, TlsModesAgainstPlainPeer) {
  connection_context_base ctx;
  EXPECT_TRUE(node.connect("127.0.0.1", peer_port(), 30000, ctx, "0.0.0.0", ssl_support_t::autodetect));
  EXPECT_TRUE(logged("SSL handshake failed on an autodetect connection, reconnecting without SSL"));
  EXPECT_FALSE(ctx.m_ssl);
  capture->take();
  EXPECT_FALSE(node.connect("127.0.0.1", peer_port(), 30000, ctx, "0.0.0.0", ssl_support_t::enabled));
  EXPECT_TRUE(logged("SSL handshake failed"));
}

TEST_F(Connect, AsyncConnectCallsBackOnce) {
  std::promise<std::pair<std::string, boost::system::error_code>> ok;
  ASSERT_TRUE(node.connect_async(
      "127.0.0.1", peer_port(), 30000,
      [&](const connection_context_base& c, const boost::system::error_code& ec) {
        ok.set_value({c.m_remote_address.str(), ec});
        return true;
      },
      "0.0.0.0", ssl_support_t::disabled));
  auto f = ok.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  const auto r = f.get();
  EXPECT_FALSE(r.second);
  EXPECT_EQ(r.first, "127.0.0.1:" + peer_port());
  // once nothing holds the completion, no second call can come
  EXPECT_TRUE(wait_for([&] { return node.pending_connects() == 0; }));

  full_listener full;
  std::promise<boost::system::error_code> late;
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(node.connect_async(
      "127.0.0.1", std::to_string(full.port), 300,
      [&](const connection_context_base& c, const boost::system::error_code& ec) {
        EXPECT_EQ(c.m_remote_address.get_type_id(), address_type::invalid);
        late.set_value(ec);
        return true;
      },
      "0.0.0.0", ssl_support_t::disabled));
  auto g = late.get_future();
  ASSERT_EQ(g.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(g.get());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 290ms);
  EXPECT_TRUE(wait_for([&] { return node.pending_connects() == 0; }));

  // "::1" has no IPv4 form: refused at once, no callback
  std::atomic<bool> called{false};
  EXPECT_FALSE(node.connect_async("::1", peer_port(), 300,
                                  [&](const connection_context_base&, const boost::system::error_code&) {
                                    called = true;
                                    return true;
                                  }));
  EXPECT_TRUE(logged("Failed to resolve ::1"));
  // Nothing holds its completion: a callback still to come would count here,
  // one that already ran would have set the flag.
  EXPECT_EQ(node.pending_connects(), 0u);
  EXPECT_FALSE(called);
}

TEST_F(Connect, StopWhileWaitingAndStopWithServerOwnedConnection) {
  full_listener full;
  connection_context_base ctx;
  auto pending = std::async(std::launch::async, [&] {
    return node.connect("127.0.0.1", std::to_string(full.port), 2000, ctx, "0.0.0.0", ssl_support_t::disabled);
  });
  ASSERT_TRUE(wait_for([&] { return node.server_owned_connections() == 1; }));
  node.mark_stop_signal_sent();
  node.stop_io_context();
  EXPECT_TRUE(logged("Stopping io_context with 1 server-owned connections still open"));
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
}

TEST_F(Connect, AdoptedSockets) {
  boost::asio::io_context other;
  boost::asio::ip::tcp::socket foreign(other);
  foreign.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.get_bound_port())});
  connection_context_base ctx;
  EXPECT_FALSE(node.add_connection(ctx, std::move(foreign), network_address{}, ssl_support_t::disabled));
  EXPECT_TRUE(logged(" was not added, socket/io_context mismatch"));
  EXPECT_TRUE(foreign.is_open());

  boost::asio::ip::tcp::socket mine(node.get_io_context());
  mine.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.get_bound_port())});
  const auto v4 = boost::asio::ip::make_address_v4("10.9.8.7");
  network_address real{ipv4_network_address{boost::asio::detail::socket_ops::host_to_network_long(v4.to_uint()), 9}};
  ASSERT_TRUE(node.add_connection(ctx, std::move(mine), real, ssl_support_t::disabled));
  EXPECT_EQ(ctx.m_remote_address.str(), "10.9.8.7:9");
  EXPECT_FALSE(ctx.m_is_income);
}

}  // namespace
