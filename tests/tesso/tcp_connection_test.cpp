#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/make_shared.hpp>
#include <climits>
#include <future>
#include <limits>

#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "tcp_test_support.h"

using namespace tcp_test;
using namespace std::chrono_literals;

namespace {

network_address public_address(const char* text, unsigned short port) {
  const auto v4 = boost::asio::ip::make_address_v4(text);
  return network_address{
      ipv4_network_address{boost::asio::detail::socket_ops::host_to_network_long(v4.to_uint()), port}};
}

// TLS client on its own io_context, never verifying (the server's certificate is generated).
struct tls_client {
  boost::asio::io_context io;
  boost::asio::ssl::context ctx{boost::asio::ssl::context::tls_client};
  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream{io, ctx};
  explicit tls_client(boost::asio::ip::tcp::socket&& connected) : stream(std::move(connected), ctx) {
    stream.set_verify_mode(boost::asio::ssl::verify_none);
    timeval tv{30, 0};  // only a hung peer runs into this
    ::setsockopt(stream.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
};

// Connections over real loopback sockets, served by two threads.
class Connection : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:TRACE", true);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    conns.clear();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
    LogFixture::TearDown();
  }
  boost::shared_ptr<connection_t> make(t_connection_type type, ssl_support_t mode, std::unique_ptr<client>& peer) {
    peer.reset(new client(acceptor.local_endpoint().port()));
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    auto c = boost::make_shared<connection_t>(io, std::move(s), state, type, mode);
    conns.push_back(c);
    return c;
  }
  // A close that waits gives up after 5 s, however slow the machine: it is
  // asked again until the suite's scaled limit, and true once it finished.
  static bool closed(connection_t& c) {
    return wait_for([&] { return c.close(true); });
  }
  bool logged(const std::string& needle) {
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.message.find(needle) != std::string::npos) return true;
    return false;
  }
  // For a connection already running; before one starts, plain assignment does.
  void set_on_recv(std::function<bool(test_handler&, const std::string&)> f) {
    std::lock_guard<std::mutex> g(state->lock);
    state->on_recv = std::move(f);
  }
  // The server's settings, with a quick pair of the test's own in place of the one it generates.
  void use_tls(ssl_support_t mode) {
    state->m_ssl_options = ssl_options_t{mode};
    state->m_ssl_context = state->m_ssl_options.create_context(boost::asio::ssl::stream_base::client);
    ASSERT_TRUE(use_ec_certificate(state->m_ssl_context));
  }

  // A started RPC connection of `mode` and its peer, which has shaken hands; null when the start fails.
  boost::shared_ptr<connection_t> started_tls(ssl_support_t mode, std::unique_ptr<tls_client>& tls) {
    use_tls(mode);
    // The peer's socket keeps its service in the client's io_context.
    peers.emplace_back();
    auto c = make(e_connection_type_RPC, mode, peers.back());
    if (!c->start(true, false)) return nullptr;
    tls.reset(new tls_client(std::move(peers.back()->sock)));
    tls->stream.handshake(boost::asio::ssl::stream_base::client);
    return c;
  }

  boost::asio::io_context io;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io.get_executor())};
  std::vector<std::thread> threads;
  std::shared_ptr<connection_t::shared_state> state = std::make_shared<connection_t::shared_state>();
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<boost::shared_ptr<connection_t>> conns;
  std::vector<std::unique_ptr<client>> peers;
};

TEST_F(Connection, EchoStartTwiceContextAndHostCount) {
  const unsigned before = connection_t::host_connections("127.0.0.1");
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_P2P, ssl_support_t::disabled, peer);
  ASSERT_TRUE(c->start(true, true));
  EXPECT_FALSE(c->start(true, true));
  EXPECT_EQ(state->started, 1);
  EXPECT_EQ(connection_t::host_connections("127.0.0.1"), before + 1);

  peer->send("hello over loopback");
  EXPECT_EQ(peer->read(19), "hello over loopback");

  connection_context_base ctx;
  ASSERT_TRUE(wait_for([&] {
    c->get_context(ctx);
    return ctx.m_send_cnt == 19;
  }));
  EXPECT_EQ(ctx.m_remote_address.host_str(), "127.0.0.1");
  EXPECT_TRUE(ctx.m_is_income);
  EXPECT_FALSE(ctx.m_ssl);
  EXPECT_EQ(ctx.m_recv_cnt, 19u);
  // the maxima follow their own direction's speed only
  EXPECT_GE(ctx.m_max_speed_down, ctx.m_current_speed_down);
  EXPECT_GE(ctx.m_max_speed_up, ctx.m_current_speed_up);

  EXPECT_TRUE(closed(*c));
  EXPECT_EQ(c->status(), connection_t::finished);
  EXPECT_TRUE(peer->closed_by_peer(30s));
  EXPECT_TRUE(wait_for([&] { return state->stopped == 1; }));
  conns.clear();
  c.reset();
  // the count drops when the last handler the close aborted lets go
  EXPECT_TRUE(wait_for([&] { return connection_t::host_connections("127.0.0.1") == before; }));
}

TEST_F(Connection, RefusedByFilterOrLimitLeavesHostCount) {
  struct refuse_all : i_connection_filter, i_connection_limit {
    bool is_remote_host_allowed(const network_address&, std::time_t*) override { return false; }
    bool is_host_limit(const network_address&) override { return true; }
  } refuse;
  const unsigned before = connection_t::host_connections("127.0.0.1");
  std::unique_ptr<client> peer;
  state->filter = &refuse;
  EXPECT_FALSE(make(e_connection_type_P2P, ssl_support_t::disabled, peer)->start(true, false));
  state->filter = nullptr;
  state->limit = &refuse;
  EXPECT_FALSE(make(e_connection_type_P2P, ssl_support_t::disabled, peer)->start(true, false));
  // the limit only guards incoming connections
  EXPECT_TRUE(make(e_connection_type_P2P, ssl_support_t::disabled, peer)->start(false, false));
  EXPECT_EQ(connection_t::host_connections("127.0.0.1"), before + 1);
  EXPECT_EQ(conns[0]->status(), connection_t::not_started);
  EXPECT_TRUE(conns[0]->close(false));  // never started
}

TEST_F(Connection, MessagesAreCutIntoChunksOnlyOffRpc) {
  struct row {
    t_connection_type type;
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  const std::vector<row> rows = {
      {e_connection_type_P2P, 100000, {32768, 32768, 32768, 1696}},
      {e_connection_type_P2P, 65536, {65536}},
      {e_connection_type_P2P, 65537, {32768, 32768, 1}},
      {e_connection_type_RPC, 100000, {100000}},
  };
  // pacing is not under test here
  connection_basic::set_rate_up_limit(1 << 20);
  connection_basic::set_rate_down_limit(1 << 20);
  for (const auto& r : rows) {
    std::unique_ptr<client> peer;
    // autodetect holds writes until the peer's first bytes decide the mode
    auto c = make(r.type, ssl_support_t::autodetect, peer);
    ASSERT_TRUE(c->start(true, false));
    std::string message(r.size, '\0');
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(c->send(tesso::byte_slice{std::string(message)}));
    EXPECT_EQ(c->queued_chunk_sizes(), r.chunks) << r.size;
    set_on_recv([](test_handler&, const std::string&) { return true; });
    peer->send("GET / HTTP/1.1\r\n\r\n");
    const std::string got = peer->read(r.size);
    EXPECT_EQ(got.size(), r.size);
    EXPECT_TRUE(got == message) << "bytes out of order for " << r.size;
    set_on_recv(nullptr);
  }
}

TEST_F(Connection, AutodetectServesPlainTextWithFirstNineBytes) {
  state->on_recv = [](test_handler&, const std::string&) { return true; };
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_RPC, ssl_support_t::autodetect, peer);
  ASSERT_TRUE(c->start(true, false));
  peer->send("GET /json_rpc HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(state->lock);
    std::string all;
    for (auto& s : state->received) all += s;
    return all.size() == 26;
  }));
  std::lock_guard<std::mutex> g(state->lock);
  ASSERT_GE(state->received.size(), 2u);
  EXPECT_EQ(state->received[0], "GET /json");
  EXPECT_FALSE(c->is_tls_active());
}

TEST_F(Connection, AutodetectedTlsIsServedButContextSaysNotTls) {
  std::unique_ptr<tls_client> tls;
  auto c = started_tls(ssl_support_t::autodetect, tls);
  ASSERT_TRUE(c);
  boost::asio::write(tls->stream, boost::asio::buffer(std::string("ping")));
  char buf[4];
  boost::asio::read(tls->stream, boost::asio::buffer(buf));
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_TRUE(c->is_tls_active());
  connection_context_base ctx;
  c->get_context(ctx);
  EXPECT_FALSE(ctx.m_ssl);
  EXPECT_TRUE(closed(*c));
}

// A TLS step starts on the I/O strand, after the lock that queued it is let
// go. A close queued before the handler's end queues the next read, and run
// after it, cancels a read that has not started: the read sees the cancel
// and ends as cancelled, so the connection finishes.
TEST_F(Connection, CloseBeforeAQueuedTlsReadStartsStillFinishes) {
  std::promise<void> handler_may_end;
  std::shared_future<void> handler_end = handler_may_end.get_future().share();
  state->on_recv = [handler_end](test_handler& h, const std::string& bytes) {
    const bool sent = h.endpoint->do_send(tesso::byte_slice{std::string(bytes)});
    handler_end.wait();
    return sent;
  };
  std::unique_ptr<tls_client> tls;
  auto c = started_tls(ssl_support_t::autodetect, tls);
  ASSERT_TRUE(c);
  boost::asio::write(tls->stream, boost::asio::buffer(std::string("ping")));
  char buf[4];
  boost::asio::read(tls->stream, boost::asio::buffer(buf));  // the handler sent it and waits
  // The other I/O thread waits too, so that the close runs only after the handler's end.
  std::promise<void> io_may_go;
  std::shared_future<void> io_go = io_may_go.get_future().share();
  std::atomic<bool> io_held{false};
  boost::asio::post(io, [io_go, &io_held] {
    io_held = true;
    io_go.wait();
  });
  ASSERT_TRUE(wait_for([&] { return io_held.load(); }));
  EXPECT_TRUE(c->close(false));
  handler_may_end.set_value();
  io_may_go.set_value();
  EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
}

TEST_F(Connection, InterruptSendsCloseNotifyTerminateDoesNot) {
  use_tls(ssl_support_t::enabled);
  for (const bool graceful : {true, false}) {
    std::unique_ptr<client> peer;
    auto c = make(e_connection_type_RPC, ssl_support_t::enabled, peer);
    state->on_recv = [](test_handler&, const std::string&) { return false; };
    // The handler's stop holds the interrupted connection where it can be looked at.
    std::promise<void> stop_may_end;
    std::shared_future<void> stop_end = stop_may_end.get_future().share();
    state->on_stop = [stop_end] { stop_end.wait(); };
    if (!graceful) stop_may_end.set_value();
    ASSERT_TRUE(c->start(true, false));
    tls_client tls(std::move(peer->sock));
    // during the handshake nothing may be queued
    ASSERT_TRUE(wait_for([&] { return !c->send(tesso::byte_slice{std::string("x")}); }));
    EXPECT_TRUE(c->queued_chunk_sizes().empty());
    tls.stream.handshake(boost::asio::ssl::stream_base::client);
    connection_context_base ctx;
    c->get_context(ctx);
    EXPECT_TRUE(ctx.m_ssl);
    if (graceful) {
      boost::asio::write(tls.stream, boost::asio::buffer(std::string("bye")));  // handler refuses: interrupt
      EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::interrupted; }));
      EXPECT_FALSE(c->send(tesso::byte_slice{std::string("late")}));
      EXPECT_FALSE(c->close(false));
      stop_may_end.set_value();
    } else {
      EXPECT_TRUE(c->close(false));
    }
    char buf[16];
    boost::system::error_code ec;
    tls.stream.read_some(boost::asio::buffer(buf), ec);
    if (graceful) {
      EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();  // close notification seen
      // and nothing waits for the peer's answer to it, which never comes
      EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
    } else {
      EXPECT_EQ(ec, boost::asio::ssl::error::stream_truncated) << ec.message();
    }
    EXPECT_TRUE(closed(*c));
    EXPECT_EQ(c->status(), connection_t::finished);
  }
}

// The idle time-out interrupts a TLS connection whose peer reads nothing of
// an answer being written. The cancel may miss a step of that write, and a
// close notification could not follow a write cut short anyway: the
// connection ends at once, waiting neither on the peer nor on a later time-out.
TEST_F(Connection, InterruptedTlsWriteEndsThoughThePeerReadsNothing) {
  constexpr std::size_t size = 64 << 20;  // far past what the sockets buffer
  // Reading goes on beside the answer. The short time-out is set once the
  // answer is in flight and taken by the next read: it cannot come before
  // the write.
  state->backlog_bytes = std::numeric_limits<std::size_t>::max();
  state->on_recv = [this](test_handler& h, const std::string& bytes) {
    if (bytes != "q") return true;
    const bool sent = h.endpoint->do_send(tesso::byte_slice{std::string(size, 'a')});
    state->timeouts.local = 300ms;
    return sent;
  };
  // Any wait on the clock after the interrupt outlasts the test.
  state->on_stop = [this] { state->timeouts.local = std::chrono::hours(1); };
  std::unique_ptr<tls_client> tls;
  auto c = started_tls(ssl_support_t::enabled, tls);
  ASSERT_TRUE(c);
  boost::asio::write(tls->stream, boost::asio::buffer(std::string("q")));
  ASSERT_TRUE(wait_for([&] { return !c->queued_chunk_sizes().empty(); }));
  boost::asio::write(tls->stream, boost::asio::buffer(std::string("r")));
  EXPECT_TRUE(wait_for([&] { return state->stopped == 1; }));
  ASSERT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
  // The peer gets what went out, then the end of a stream cut short.
  std::vector<char> buf(1 << 16);
  std::size_t got = 0;
  boost::system::error_code ec;
  while (!ec) got += tls->stream.read_some(boost::asio::buffer(buf), ec);
  EXPECT_LT(got, size);
  EXPECT_EQ(ec, boost::asio::ssl::error::stream_truncated) << ec.message();
}

// An end that comes between two steps of one large write, to a peer that
// reads nothing: the cancel finds no step in flight to abort, and the next
// step would wait on that peer for ever, the idle timer stopped. The socket's
// shutdown fails that step at once, plain or TLS, and the connection ends.
TEST_F(Connection, AnEndBetweenTwoStepsOfAWriteEndsThoughThePeerReadsNothing) {
  constexpr std::size_t size = 64 << 20;  // far past what the sockets buffer
  state->end_between_write_steps = true;
  state->backlog_bytes = std::numeric_limits<std::size_t>::max();
  state->on_recv = [](test_handler& h, const std::string&) {
    return h.endpoint->do_send(tesso::byte_slice{std::string(size, 'a')});
  };
  for (const bool tls_on : {false, true}) {
    SCOPED_TRACE(tls_on ? "TLS" : "plain");
    const int stopped = state->stopped;
    std::unique_ptr<client> peer;
    std::unique_ptr<tls_client> tls;
    boost::shared_ptr<connection_t> c;
    if (tls_on) {
      c = started_tls(ssl_support_t::enabled, tls);
      ASSERT_TRUE(c);
      boost::asio::write(tls->stream, boost::asio::buffer(std::string("q")));
    } else {
      c = make(e_connection_type_RPC, ssl_support_t::disabled, peer);
      ASSERT_TRUE(c->start(true, false));
      peer->send("q");
    }
    // The bound only decides how long the fault takes to fail: the end needs no peer and no timer.
    EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }, 10s));
    EXPECT_EQ(state->stopped, stopped + 1);
  }
}

// A connection stopped while its handler still works on a request (held here
// on a condition) closes its socket at once and says so to the handler, once:
// whatever still holds the connection, the socket is what counts against the
// server's limits. The connection finishes once the handler is done.
TEST_F(Connection, StoppedWhileItsHandlerRunsClosesTheSocketAtOnce) {
  const struct {
    const char* name;
    bool by_idle_timer;  // else closed by its owner
    connection_t::status_t stopping;
  } rows[] = {{"closed by its owner", false, connection_t::terminating},
              {"idle time-out", true, connection_t::interrupted}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    state->timeouts.new_local = r.by_idle_timer ? 150ms : std::chrono::milliseconds(1200000);
    std::promise<void> may_end;
    std::shared_future<void> end = may_end.get_future().share();
    std::atomic<bool> in_handler{false};
    set_on_recv([end, &in_handler](test_handler&, const std::string&) {
      in_handler = true;
      end.wait();
      return true;
    });
    const int closed_before = state->sockets_closed;
    std::unique_ptr<client> peer;
    auto c = make(e_connection_type_RPC, ssl_support_t::disabled, peer);
    ASSERT_TRUE(c->start(true, true));
    peer->send("request");
    ASSERT_TRUE(wait_for([&] { return in_handler.load(); }));
    if (!r.by_idle_timer) {
      EXPECT_TRUE(c->close(false));
    }
    EXPECT_TRUE(wait_for([&] { return state->sockets_closed == closed_before + 1; }));
    EXPECT_TRUE(peer->closed_by_peer(30s));
    EXPECT_EQ(c->status(), r.stopping);  // the handler still runs
    may_end.set_value();
    EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
    const boost::weak_ptr<connection_t> weak = c;
    conns.clear();
    c.reset();
    ASSERT_TRUE(wait_for([&] { return weak.expired(); }));
    EXPECT_EQ(state->sockets_closed, closed_before + 1);
    set_on_recv(nullptr);
  }
}

TEST_F(Connection, FirstDeadlines) {
  struct row {
    network_address address;
    unsigned earlier_from_host;
    int sockets;
    std::chrono::milliseconds expected;
  };
  const auto pub = public_address("8.8.8.8", 18080);
  const std::vector<row> rows = {
      {public_address("127.0.0.1", 1), 0, 0, 1200000ms},
      {public_address("192.168.1.20", 1), 0, 0, 1200000ms},
      {pub, 0, 0, 10000ms},
      {pub, 5, 200, 9375ms},  // more than 120 sockets: 300 s >> 5
  };
  for (const auto& r : rows) {
    connection_t::set_host_connections(r.address.host_str(), r.earlier_from_host);
    std::unique_ptr<client> peer;
    auto c = make(e_connection_type_P2P, ssl_support_t::disabled, peer);
    const int base = state->m_sock_count;
    state->m_sock_count = r.sockets ? r.sockets : base;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(c->start(true, false, r.address));
    const auto after = std::chrono::steady_clock::now();
    const auto left = c->idle_deadline() - before;
    state->m_sock_count = base;
    // the deadline was set somewhere inside start(), however long a loaded machine made it
    EXPECT_GE(left, r.expected) << r.address.str();
    EXPECT_LE(left, r.expected + (after - before)) << r.address.str();
    c->close(true);
    conns.clear();
    // A connection that outlives its row would take its host count back from the next row.
    boost::weak_ptr<connection_t> weak = c;
    c.reset();
    ASSERT_TRUE(wait_for([&] { return weak.expired(); })) << r.address.str();
    connection_t::set_host_connections(r.address.host_str(), 0);
  }
}

TEST_F(Connection, SilentPeerIsCutAfterFirstDeadline) {
  state->timeouts.new_local = 150ms;
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_RPC, ssl_support_t::disabled, peer);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->start(true, false));
  EXPECT_TRUE(peer->closed_by_peer(30s));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 140ms);
  EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
}

TEST_F(Connection, HostCountThatWouldWrapStillStarts) {
  connection_t::set_host_connections("127.0.0.1", UINT_MAX);
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_P2P, ssl_support_t::disabled, peer);
  EXPECT_TRUE(c->start(true, false));
  EXPECT_TRUE(logged("Count would wrap"));
  EXPECT_EQ(connection_t::host_connections("127.0.0.1"), UINT_MAX);
  c->close(true);
  conns.clear();
  c.reset();
  connection_t::set_host_connections("127.0.0.1", 0);
}

TEST_F(Connection, RefusingHandlerLetsPendingReplyDrainFirst) {
  constexpr std::size_t size = 8 << 20;
  state->on_recv = [](test_handler& h, const std::string&) {
    h.endpoint->do_send(tesso::byte_slice{std::string(size, 'r')});
    return false;
  };
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_RPC, ssl_support_t::disabled, peer);
  ASSERT_TRUE(c->start(true, false));
  peer->send("q");
  // the connection acts on the refusal by shutting its receive side, and
  // stays up while the reply backs up in the socket
  ASSERT_TRUE(wait_for([&] { return c->reading_closed(); }));
  EXPECT_EQ(c->status(), connection_t::running);
  EXPECT_EQ(peer->read(size, 60s).size(), size);
  EXPECT_TRUE(peer->closed_by_peer(30s));
}

TEST_F(Connection, ThrowingHandlerIsLoggedAndInterrupted) {
  state->on_recv = [](test_handler&, const std::string&) -> bool { throw std::runtime_error("boom"); };
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_RPC, ssl_support_t::disabled, peer);
  ASSERT_TRUE(c->start(true, false));
  peer->send("x");
  EXPECT_TRUE(peer->closed_by_peer(30s));
  EXPECT_TRUE(logged("Exception at [m_handler.handle_recv], what=boom"));
}

// A queue past its byte bound is refused at once, never waited on, and its
// connection ends, whether or not its messages were cut into chunks.
TEST_F(Connection, FullQueueRefusesAtOnceAndEnds) {
  struct queue_case {
    t_connection_type type;
    std::size_t soft_limit;
    std::size_t message;
  };
  for (const queue_case& q : {queue_case{e_connection_type_RPC, 1 << 20, 4 << 20},
                              queue_case{e_connection_type_P2P, 104857600, 1001 * 32768}}) {
    SCOPED_TRACE(q.type);
    state->response_soft_limit = q.soft_limit;
    std::unique_ptr<client> peer;
    auto c = make(q.type, ssl_support_t::disabled, peer);
    ASSERT_TRUE(c->start(true, false));
    bool refused = false;
    std::chrono::steady_clock::duration longest{};
    for (int i = 0; i < 20 && !refused; ++i) {
      tesso::byte_slice message{std::string(q.message, 'b')};
      const auto t0 = std::chrono::steady_clock::now();
      refused = !c->send(std::move(message));
      longest = std::max(longest, std::chrono::steady_clock::now() - t0);
    }
    ASSERT_TRUE(refused);
    EXPECT_LT(longest, zeld_test::scaled(1s));
    EXPECT_TRUE(wait_for([&] { return c->status() == connection_t::finished; }));
    EXPECT_TRUE(peer->closed_by_peer(30s));
  }
}

TEST_F(Connection, CallbacksAndReferences) {
  std::unique_ptr<client> peer;
  auto c = make(e_connection_type_P2P, ssl_support_t::disabled, peer);
  EXPECT_FALSE(c->request_callback());  // not running
  ASSERT_TRUE(c->start(false, false));
  EXPECT_TRUE(c->request_callback());
  EXPECT_TRUE(wait_for([&] { return state->callbacks == 1; }));

  boost::weak_ptr<connection_t> weak = c;
  EXPECT_TRUE(c->add_ref());
  c->close(true);
  conns.clear();
  connection_t* raw = c.get();
  c.reset();
  // Handlers aborted by the close may still hold the connection for a moment
  // on the I/O thread; the pin must outlast them, and release must end it.
  EXPECT_TRUE(wait_for([&] { return state->stopped == 1; }));
  EXPECT_FALSE(weak.expired());  // pinned
  raw->release();
  EXPECT_TRUE(wait_for([&] { return weak.expired(); }));
}

// A connection's next step is queued as a continuation of the handler before
// it, yet still runs on the strand it was bound to: handlers of one strand,
// posted from four threads, never overlap.
TEST(Continuation, KeepsTheBoundStrandAndIsMarkedAsOne) {
  boost::asio::io_context io;
  boost::asio::io_context::strand strand(io);
  auto plain = boost::asio::bind_executor(strand, [] {});
  EXPECT_FALSE(boost_asio_handler_cont_helpers::is_continuation(plain));
  auto marked = tesso::net_utils::continuation(plain);
  EXPECT_TRUE(boost_asio_handler_cont_helpers::is_continuation(marked));
  EXPECT_TRUE(boost::asio::get_associated_executor(marked) == strand);

  std::atomic<int> inside{0}, overlaps{0}, ran{0};
  constexpr int steps = 400;
  for (int i = 0; i < steps; ++i)
    boost::asio::post(io, tesso::net_utils::continuation(boost::asio::bind_executor(strand, [&] {
                        if (inside.fetch_add(1) != 0) ++overlaps;
                        std::this_thread::sleep_for(20us);
                        inside.fetch_sub(1);
                        ++ran;
                      })));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ran.load(), steps);
  EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
