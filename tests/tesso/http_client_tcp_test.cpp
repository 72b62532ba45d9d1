// The HTTP client against real servers on 127.0.0.1: deadlines, connect
// failures, TLS, responses split over many segments and digest retries.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <thread>

#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "http_client_test_support.h"
#include "tesso/net/http_client.h"
#include "tesso/net/http_protocol_handler.h"
#include "http_login_server.h"
#include "tcp_test_support.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;

namespace {

using http_client_test::chunked_head;
using http_client_test::ClientLog;

// ---------------------------------------------------------------------------
// Real sockets.

// Accepts connections on 127.0.0.1 and hands each to `serve`, one at a time.
class scripted_server {
 public:
  // The acceptor is already listening when the constructor body runs, so a client may connect
  // before the thread reaches its first accept; the kernel queues the connection until then.
  explicit scripted_server(std::function<void(tcp::socket&)> serve) : serve_(std::move(serve)) {
    thread_ = std::thread([this] {
      for (;;) {
        // A fresh socket per pass: it is destroyed at the end of the iteration, so returning from
        // `serve` closes the connection unless `serve` moved the socket elsewhere.
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // The destructor's wake-up connection ends here, before it is counted or served.
        if (ec || stopping_) return;
        ++accepted;
        serve_(s);
      }
    });
  }
  // The flag has to be set before the wake-up connect, or the loop would serve that connection as
  // a client and block in accept again. The join waits for a `serve` still running, so each
  // handler must come to an end on its own or once its client closes. Tests therefore declare the
  // server before the client, which is then destroyed first.
  ~scripted_server() {
    stopping_ = true;
    boost::asio::io_context io;
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::address_v4::loopback(), port()}, ec);
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string port_text() const { return std::to_string(port()); }

  // Counted on the server thread when a connection is taken up, not when the client's connect
  // succeeds; while an earlier connection is being served the count lags behind.
  std::atomic<int> accepted{0};

 private:
  boost::asio::io_context io_;
  // Port 0 lets the system pick a free port, which port() reads back. Needs io_ constructed first,
  // hence the member order.
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::function<void(tcp::socket&)> serve_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Reads one request head (and its Content-Length body).
template <typename Stream>
std::string read_request(Stream& s) {
  // The buffer lives for one call, so bytes read past this request are lost to the next call.
  // Callers rely on the client waiting for its response before it sends again.
  boost::asio::streambuf buf;
  boost::system::error_code ec;
  // Returns the length up to and including the blank line, but the buffer may hold more: part or
  // all of the body can arrive in the same read.
  const std::size_t head = boost::asio::read_until(s, buf, "\r\n\r\n", ec);
  // Empty means the peer closed or failed before a full head came; serving loops take it as their
  // end.
  if (ec) return {};
  std::string text(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
  const std::size_t cl = text.find("Content-Length: ");
  // 16 is the length of "Content-Length: "; stoul stops at the line's CR. The header name is
  // matched with exact case, and without it the body counts as empty.
  const std::size_t len = cl == std::string::npos ? 0 : std::stoul(text.substr(cl + 16));
  // Reads just the part of the body not yet buffered. With a head of 60 bytes, a length of 10 and
  // 64 bytes buffered, 6 are still to come.
  if (text.size() < head + len) boost::asio::read(s, buf, boost::asio::transfer_exactly(head + len - text.size()), ec);
  return std::string(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
}

// `piece` must be above 0 or the loop makes no progress. The last piece may be shorter: 48 bytes
// in pieces of 7 give six full writes and one of 6. Write errors are dropped, since a client may
// hang up early and an exception would escape the server thread.
void write_in_pieces(tcp::socket& s, const std::string& bytes, std::size_t piece) {
  for (std::size_t off = 0; off < bytes.size(); off += piece) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes.data() + off, std::min(piece, bytes.size() - off)), ec);
    std::this_thread::sleep_for(2ms);  // pacing: each piece in a read of its own, mostly
  }
}

TEST(BlockedClient, ExchangeOrderlyCloseAndCounters) {
  scripted_server server([](tcp::socket& s) {
    char buf[4];
    boost::asio::read(s, boost::asio::buffer(buf));
    boost::asio::write(s, boost::asio::buffer(std::string("pong")));
    // Ends the sending direction after "pong", so the client sees an orderly end of stream behind
    // the data.
    s.shutdown(tcp::socket::shutdown_send);
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  EXPECT_TRUE(c.disconnect());  // not connected: nothing to do
  ASSERT_TRUE(c.connect("localhost", server.port_text(), 5s));
  EXPECT_TRUE(c.send("ping", 5s));
  // TCP may deliver "pong" in parts, so collect until four bytes are there. An empty buffer after
  // a successful recv marks the end of the stream and also stops the loop.
  std::string got, buf;
  while (got.size() < 4 && c.recv(buf, 5s) && !buf.empty()) got += buf;
  EXPECT_EQ(got, "pong");
  // The peer's orderly close is reported as success with an empty buffer, unlike a deadline or an
  // error, which return false.
  EXPECT_TRUE(c.recv(buf, 5s));
  EXPECT_TRUE(buf.empty());
  // Starts as the opposite of the expected value, so the check below proves that is_connected
  // wrote it.
  bool ssl = true;
  EXPECT_TRUE(c.is_connected(&ssl));  // until the owner decides
  EXPECT_FALSE(ssl);
  EXPECT_EQ(c.get_bytes_sent(), 4u);
  EXPECT_EQ(c.get_bytes_received(), 4u);
  EXPECT_TRUE(c.disconnect());
  EXPECT_FALSE(c.is_connected());
}

TEST_F(ClientLog, HugeTimeoutsMeanNoDeadline) {
  scripted_server server([](tcp::socket& s) {
    char buf[4];
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::buffer(buf), ec);
    // Pacing: the reply comes late so that the client's read is usually pending
    // by then; a reply that comes first passes the same checks.
    std::this_thread::sleep_for(50ms);
    boost::asio::write(s, boost::asio::buffer(std::string("pong")), ec);
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  // Too large for the clock's nanoseconds: the deadline must saturate, not
  // wrap into the past.
  for (const std::chrono::milliseconds timeout :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 300))}) {
    // 300 years of 365 days are about 9.46e18 ns, just over the 9.22e18 a signed 64-bit count
    // holds; milliseconds::max() is far beyond it.
    SCOPED_TRACE(timeout.count());
    // The handler returns after one reply, so each timeout needs a connection of its own.
    ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
    EXPECT_TRUE(c.send("ping", timeout));
    std::string got, buf;
    while (got.size() < 4 && c.recv(buf, timeout) && !buf.empty()) got += buf;
    EXPECT_EQ(got, "pong");
    EXPECT_EQ(logged("Timed out socket"), 0);
  }
}

TEST_F(ClientLog, DeadlinesCloseTheSocket) {
  // Declared before the server, whose thread reads it until the destructor has joined.
  std::atomic<bool> release{false};
  scripted_server server([&](tcp::socket&) {
    // neither reads nor writes, until the test is done or a minute passed
    EXPECT_TRUE(zeld_test::wait_until([&] { return release.load(); }, 60s));
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
  std::string buf;
  EXPECT_FALSE(c.recv(buf, 200ms));
  EXPECT_EQ(logged("Timed out socket"), 1);
  EXPECT_FALSE(c.is_connected());

  // The server thread is still held by the first connection. This connect succeeds all the same,
  // because the kernel completes the handshake and queues the connection before any accept.
  ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
  // 64 MiB, meant to exceed what the socket buffers on both ends take in while nobody reads, so
  // that the send stalls until its deadline.
  const std::string big(64 << 20, 'x');
  EXPECT_FALSE(c.send(big, 300ms));
  // Bytes the kernel accepted before the deadline don't count: a send that fails adds nothing.
  EXPECT_EQ(c.get_bytes_sent(), 0u);
  EXPECT_FALSE(c.is_connected());
  // Frees the handler of the first connection; the second one, accepted after it, then returns at
  // once. Without this the server's destructor would wait out the minute.
  release = true;

  c.shutdown();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.recv(buf, 10s));
  // After shutdown() the read has to fail promptly. The bound, 5s before scaling, lies well under
  // the read's own 10s, so waiting for the deadline would show.
  EXPECT_LT(std::chrono::steady_clock::now() - before, zeld_test::scaled(5s));
  EXPECT_EQ(logged("READ ENDS: Connection err_code " + std::to_string(boost::asio::error::would_block)), 1);
}

TEST_F(ClientLog, ConnectFailures) {
  unsigned short closed_port = 0;
  {
    boost::asio::io_context io;
    // Borrows a free port from the system and gives it up at the end of the block, so that
    // normally nobody listens there and the connect is refused.
    tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    closed_port = a.local_endpoint().port();
  }
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  EXPECT_FALSE(c.connect("127.0.0.1", std::to_string(closed_port), 5s));
  EXPECT_EQ(logged("Some problems at connect, message: "), 1);
  EXPECT_FALSE(c.is_connected());
}

// A listener whose accept queue is full drops further SYNs, so a connect to
// it hangs: the deadline has to end it.
TEST_F(ClientLog, ConnectDeadlineEndsAHangingConnect) {
  boost::asio::io_context io;
  tcp::acceptor full(io);
  full.open(tcp::v4());
  full.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  // The smallest backlog, so that very few connections fill the queue. Nothing here calls accept,
  // so no place is freed again.
  full.listen(0);
  const tcp::endpoint target = full.local_endpoint();
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  int connected = 0;
  for (int i = 0; i < 4; ++i) {
    // The sockets stay in the vector until the test ends, as closing them could disturb the full
    // queue.
    fillers.push_back(std::make_unique<tcp::socket>(io));
    // Handlers run inside run_one_for below, on this thread, so a plain int will do for the count.
    fillers.back()->async_connect(target, [&](const boost::system::error_code& ec) { connected += !ec; });
  }
  // the queue is full once a filler got in; the rest hang like the client will
  const auto filling = std::chrono::steady_clock::now();
  while (connected == 0 && std::chrono::steady_clock::now() - filling < 30s) io.run_one_for(100ms);
  ASSERT_GE(connected, 1);

  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.connect("127.0.0.1", std::to_string(target.port()), 300ms));
  // Generous against the 300ms deadline, yet far below the time Linux by default keeps retrying a
  // SYN, so it tells the client's deadline from the system's.
  EXPECT_LT(std::chrono::steady_clock::now() - before, zeld_test::scaled(10s));
  EXPECT_EQ(logged("Some problems at connect, message: "), 1);
  EXPECT_FALSE(c.is_connected());
}

// Generated once: an EC key pair keeps the suite quick.
class TlsFiles : public ClientLog {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zeld_test::temp_dir;
    boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
    ASSERT_TRUE(tcp_test::use_ec_certificate(ctx));
    // Returns an error code, hence ASSERT_FALSE. The base name "tls" yields the tls.key and
    // tls.crt that options() points to.
    ASSERT_FALSE(store_ssl_keys(ctx, dir_->path() / "tls"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Serves both ends: the server's context is created from it and the clients are configured with
  // it. The certificate is made for this suite and no authority vouches for it, so verification is
  // off.
  static ssl_options_t options(ssl_support_t mode) {
    ssl_options_t o(mode);
    o.m_verification = ssl_verify_mode_t::verify_none;
    o.m_auth.m_private_key_path = (dir_->path() / "tls.key").string();
    o.m_auth.m_certificate_path = (dir_->path() / "tls.crt").string();
    return o;
  }
  static zeld_test::temp_dir* dir_;
};
zeld_test::temp_dir* TlsFiles::dir_ = nullptr;

// Serves TLS when the client opens with a TLS record, plain HTTP otherwise.
void serve_either(tcp::socket& s, boost::asio::ssl::context& ctx, const std::string& response) {
  char first = 0;
  boost::system::error_code ec;
  // Peeking leaves the byte in the socket, so the handshake or read_request below still sees the
  // stream from its start.
  s.receive(boost::asio::buffer(&first, 1), tcp::socket::message_peek, ec);
  if (ec) return;
  // 0x16 is the record type of a TLS handshake; an HTTP request starts with a letter, such as 0x47
  // for GET.
  if (first == 0x16) {
    // The socket moves into the TLS stream, so the connection closes when `tls` goes out of scope
    // and the caller's socket is left without one.
    ssl_stream tls(std::move(s), ctx);
    tls.handshake(boost::asio::ssl::stream_base::server, ec);
    if (ec) return;
    if (read_request(tls).empty()) return;
    boost::asio::write(tls, boost::asio::buffer(response), ec);
    tls.shutdown(ec);
    return;
  }
  if (read_request(s).empty()) return;
  boost::asio::write(s, boost::asio::buffer(response), ec);
}

TEST_F(TlsFiles, HttpsExchange) {
  boost::asio::ssl::context server_ctx = options(ssl_support_t::enabled).create_context();
  scripted_server server([&](tcp::socket& s) {
    serve_either(s, server_ctx, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
  });
  http_simple_client client;
  client.set_server("127.0.0.1", server.port_text(), boost::none, options(ssl_support_t::enabled));
  ASSERT_TRUE(client.connect(5s));
  bool ssl = false;
  EXPECT_TRUE(client.is_connected(&ssl));
  EXPECT_TRUE(ssl);
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke_get("/", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "secret");
  EXPECT_FALSE(client.is_connected());  // "Connection: close"
}

TEST_F(TlsFiles, AutodetectFallsBackForThatConnectionOnly) {
  scripted_server plain([](tcp::socket& s) {
    char first = 0;
    boost::system::error_code ec;
    s.receive(boost::asio::buffer(&first, 1), tcp::socket::message_peek, ec);
    if (ec) return;
    if (first == 0x16) {  // not spoken here
      // Plain text is no valid TLS record, so the client's handshake fails on it right away
      // instead of waiting for its deadline.
      boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 400 Bad Request\r\n\r\n")), ec);
      return;
    }
    if (read_request(s).empty()) return;
    boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain")), ec);
  });
  http_simple_client client;
  client.set_server("127.0.0.1", plain.port_text(), boost::none, options(ssl_support_t::autodetect));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke_get("/", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "plain");
  EXPECT_EQ(logged("SSL handshake failed on an autodetect connection, reconnecting without SSL"), 1);
  bool ssl = true;
  EXPECT_TRUE(client.is_connected(&ssl));
  EXPECT_FALSE(ssl);

  // The next connection tries TLS again.
  ASSERT_TRUE(client.connect(5s));
  // The log count runs over the whole test: one fallback from the GET, one from this connect.
  EXPECT_EQ(logged("SSL handshake failed on an autodetect connection, reconnecting without SSL"), 2);
  // Two connections for the GET and two for the connect, each a TLS attempt followed by a plain
  // one. The wait is needed because the client can be connected before the server thread has
  // accepted and counted.
  EXPECT_TRUE(tcp_test::wait_for([&] { return plain.accepted == 4; }));

  // An https URL requires TLS.
  ASSERT_TRUE(
      client.set_server("https://127.0.0.1:" + plain.port_text(), boost::none, options(ssl_support_t::autodetect)));
  // No fallback this time, although the options still say autodetect. The server is still peeking
  // at the fourth connection and reaches this one after the client has dropped that.
  EXPECT_FALSE(client.connect(5s));
  EXPECT_EQ(logged("Failed to establish SSL connection"), 1);
}

TEST(HttpClientOverTcp, ChunkedInPiecesThenReadUntilCloseAndReconnect) {
  // Two chunks of 4 and 5 bytes and the closing 0 chunk, giving "abcdefghi". Sent 3 bytes at a
  // time, so that size lines, data and line ends can be cut at any point.
  const std::string chunked = chunked_head + "4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n";
  std::atomic<int> served{0};
  scripted_server server([&](tcp::socket& s) {
    while (!read_request(s).empty()) {
      // Counts requests across connections: /a gets the chunked reply, /b and /c the other one.
      if (served++ == 0) {
        write_in_pieces(s, chunked, 3);
      } else {
        // Neither a length nor chunks, so the body lasts until the connection closes; the return
        // below is what ends it.
        write_in_pieces(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", 7);
        return;
      }
    }
  });
  http_simple_client client;
  client.set_server("127.0.0.1", server.port_text(), boost::none, ssl_options_t{});
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke_get("/a", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "abcdefghi");
  EXPECT_EQ(info->m_header_info.m_transfer_encoding, "chunked");
  ASSERT_TRUE(client.invoke_get("/b", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "to the end");
  EXPECT_FALSE(client.is_connected());
  ASSERT_TRUE(client.invoke_get("/c", 5s, {}, &info));  // connects again
  // /a and /b share the first connection; /c needs the second.
  EXPECT_EQ(server.accepted, 2);
  // Counts bytes as received, heads and chunk framing included, and must exceed the first reply
  // alone because later replies add to it.
  EXPECT_GT(client.get_bytes_received(), chunked.size());
}

// A response left half read must not be taken for the answer to the next
// request on the same connection.
TEST(HttpClientOverTcp, AnUnfinishedResponseIsNotReadAsTheNext) {
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  std::atomic<int> connection{0};
  scripted_server server([&](tcp::socket& s) {
    // The oversized reply goes out on the first connection; any later one gets "genuine".
    const bool first = connection++ == 0;
    while (!read_request(s).empty()) {
      boost::system::error_code ec;
      if (!first) {
        boost::asio::write(s, boost::asio::buffer(std::string("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\ngenuine")),
                           ec);
        continue;
      }
      // A body over the client's limit whose bytes read like a response.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(forged.size()) + "\r\n\r\n";
      boost::asio::write(s, boost::asio::buffer(head), ec);
      // Pacing: the head alone first, so that the client usually judges the
      // length before the body's bytes are there; together they must fail alike.
      std::this_thread::sleep_for(100ms);
      // The client may have closed by now, so a failed write is ignored; the next read_request
      // then returns empty and frees the thread for the second connection.
      boost::asio::write(s, boost::asio::buffer(forged), ec);
    }
  });
  http_simple_client client;
  client.set_server("127.0.0.1", server.port_text(), boost::none, ssl_options_t{});
  // The outer body is 44 bytes, over the limit of 10, while "forged" (6) and "genuine" (7) both
  // fit. Leftover bytes taken as a response would thus be accepted, and the body check below would
  // catch it.
  client.set_max_body_size(10);
  EXPECT_FALSE(client.invoke_get("/a", 5s));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke_get("/b", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "genuine");
  // The client has to give up the first connection after the failure and open another for /b.
  EXPECT_EQ(server.accepted, 2);
}

struct echo_handler : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
    // Echoes method, URI and body, so that one comparison shows all three arrived. A GET without a
    // body leaves the trailing space.
    r.m_body = q.m_method_text + " " + q.m_URI + " " + q.m_body;
    return true;
  }
};

TEST_F(ClientLog, DigestRetryAgainstTheServer) {
  echo_handler handler;
  http_test::login_http_server server(handler);
  ASSERT_TRUE(server.started());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port());

  http_simple_client client;
  ASSERT_TRUE(client.set_server(url, login("rpcuser", "rpcpass"), ssl_options_t{}));
  const http_response_info* info = nullptr;
  // The caller makes one call; the digest retry happens inside it, and the echoed "{}" shows the
  // body went along with the accepted request.
  ASSERT_TRUE(client.invoke_post("/json_rpc", "{}", 5s, &info));
  EXPECT_EQ(info->m_response_code, 200);
  EXPECT_EQ(info->m_body, "POST /json_rpc {}");
  // Same keys, next count.
  ASSERT_TRUE(client.invoke_get("/get_info", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "GET /get_info ");

  ASSERT_TRUE(client.set_server(url, login("rpcuser", "wrong"), ssl_options_t{}));
  // Rejected credentials must end in a single logged failure, not in further retries.
  EXPECT_FALSE(client.invoke_post("/json_rpc", "{}", 5s));
  EXPECT_EQ(logged("Client has incorrect username/password for server requiring authentication"), 1);

  ASSERT_TRUE(client.set_server(url, boost::none, ssl_options_t{}));
  EXPECT_FALSE(client.invoke_post("/json_rpc", "{}", 5s));
  // Having no login at all is reported with the same message as a wrong one, so the running count
  // goes to 2.
  EXPECT_EQ(logged("Client has incorrect username/password for server requiring authentication"), 2);
}

}  // namespace
