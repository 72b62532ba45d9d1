#include <gtest/gtest.h>

#include <openssl/obj_mac.h>

#include <atomic>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <thread>

#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "net/http_client.h"
#include "net/http_protocol_handler.h"
#include "http_login_server.h"
#include "tcp_test_support.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;

namespace {

class ClientLog : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:TRACE,net.http:TRACE,net.ssl:DEBUG", true);
  }
  int logged(const std::string& text) {
    std::lock_guard<std::mutex> g(capture->mutex);
    int n = 0;
    for (const auto& r : capture->records)
      if (r.message.find(text) != std::string::npos) ++n;
    return n;
  }
};

// ---------------------------------------------------------------------------
// The reader fed from a script: every recv hands out the next piece.

struct script_transport {
  std::vector<std::string> pieces;
  std::size_t next = 0;
  bool eof_at_end = true;  // else the exhausted script fails like a deadline
  bool connected = false;
  bool fail_send = false;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> sent;

  void set_ssl(ssl_options_t) {}
  bool connect(const std::string&, const std::string&, std::chrono::milliseconds) {
    ++connects;
    connected = true;
    return true;
  }
  bool disconnect() {
    ++disconnects;
    connected = false;
    return true;
  }
  bool is_connected(bool* ssl = nullptr) {
    if (connected && ssl) *ssl = false;
    return connected;
  }
  bool send(boost::string_ref data, std::chrono::milliseconds) {
    sent.emplace_back(data.data(), data.size());
    return !fail_send;
  }
  bool recv(std::string& buf, std::chrono::milliseconds) {
    if (next < pieces.size()) {
      buf = pieces[next++];
      return true;
    }
    buf.clear();
    return eof_at_end;
  }
  std::uint64_t get_bytes_sent() const { return 0; }
  std::uint64_t get_bytes_received() const { return 0; }
};

using script_client = http_simple_client_template<script_transport>;

struct outcome {
  bool ok;
  int code;
  std::string body;
  bool operator==(const outcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const outcome& r) { return o << r.ok << "/" << r.code << "/" << r.body; }

outcome run(script_client& c, std::vector<std::string> pieces) {
  c.get_net_client().pieces = std::move(pieces);
  c.get_net_client().next = 0;
  const http_response_info* info = nullptr;
  const bool ok = c.invoke_get("/x", 1s, {}, &info);
  return {ok, ok ? info->m_response_code : 0, ok ? info->m_body : std::string()};
}

outcome run_whole(const std::string& response) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  return run(c, {response});
}

const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

struct response_case {
  const char* name;
  std::string bytes;
  outcome expected;
};

std::vector<response_case> split_cases() {
  return {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {true, 200, "hello"}},
      {"chunked 4+5", chunked_head + "4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n", {true, 200, "abcdefghi"}},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
       {true, 200, "abcd"}},
      {"chunked in capitals with blanks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n1\r\nz\r\n0\r\n\r\n",
       {true, 200, "z"}},
      {"204 with transfer-encoding", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", {true, 204, ""}},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {true, 200, ""}},
      {"304 with no length", "HTTP/1.1 304 Not Modified\r\n\r\n", {true, 304, ""}},
      {"read until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil eof", {true, 200, "until eof"}},
      {"chunk extension", chunked_head + "4;x=1\r\nabcd\r\n0\r\n\r\n", {false, 0, ""}},
      {"trailer", chunked_head + "4\r\nabcd\r\n0\r\nX-T: 1\r\n\r\n", {false, 0, ""}},
      {"closed inside a chunk", chunked_head + "9\r\nabcd", {false, 0, ""}},
      {"closed before the last empty line", chunked_head + "4\r\nabcd\r\n0\r\n", {false, 0, ""}},
      {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {false, 0, ""}},
      {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-", {false, 0, ""}},
      {"header ends with bare LFs", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", {false, 0, ""}},
  };
}

TEST(HttpClientReader, SameResultWhateverTheSplit) {
  for (const response_case& rc : split_cases()) {
    SCOPED_TRACE(rc.name);
    const std::string& r = rc.bytes;
    EXPECT_EQ(run_whole(r), rc.expected);
    for (std::size_t k = 1; k < r.size(); ++k) {
      script_client c;
      c.set_server("h", "1", boost::none, ssl_options_t{});
      ASSERT_EQ(run(c, {r.substr(0, k), r.substr(k)}), rc.expected) << "split at " << k;
    }
    std::vector<std::string> bytes;
    for (const char ch : r) bytes.emplace_back(1, ch);
    script_client c;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    EXPECT_EQ(run(c, bytes), rc.expected) << "byte by byte";
  }
}

TEST_F(ClientLog, ReaderRefusals) {
  struct row {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const row rows[] = {
      {"more than announced", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", "m_len_in_remain >= recv_buff.size()"},
      {"length with a letter", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
       "Failed to get_len_from_content_lenght"},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
       "Failed to get_len_from_content_lenght"},
      {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "Failed to get_len_from_content_lenght"},
      {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "Wrong Transfer-Encoding:gzip, chunked"},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc", "Undefined transfer type"},
      {"multipart", "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=xyz\r\n\r\n",
       "Unsupported MULTIPART BODY."},
      {"bad header line", "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "invalid header in: "},
      {"bad status line", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", "Invalid first response line: "},
      {"bad last chunk", chunked_head + "0\r\nx\r\n\r\n", "Wrong last chunk terminator"},
      {"bad chunk head", chunked_head + "zz\r\n", "Failed to get length from chunked head:"},
      {"chunk head with leading blank", chunked_head + " 4\r\nabcd\r\n0\r\n\r\n",
       "Failed to get length from chunked head:"},
      {"chunk size beyond 64 bits", chunked_head + "10000000000000000\r\n", "Failed to get length from chunked head:"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture->take();
    EXPECT_FALSE(run_whole(r.bytes).ok);
    EXPECT_EQ(logged(r.message), 1);
    EXPECT_EQ(logged("Returning false because of wrong state machine. state: 5"), 1);
  }
}

TEST_F(ClientLog, BoundsOnWhatAServerCanMakeTheClientHold) {
  // Header area.
  EXPECT_FALSE(run_whole("HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'a')).ok);
  EXPECT_EQ(logged("HTTP response header is longer than 100000 bytes"), 1);
  EXPECT_TRUE(run_whole("HTTP/1.1 200 OK\r\nX: " + std::string(99000, 'a') + "\r\nContent-Length: 0\r\n\r\n").ok);

  // A chunk head that never ends.
  EXPECT_FALSE(run_whole(chunked_head + std::string(5000, 'f')).ok);
  EXPECT_FALSE(run_whole(chunked_head + "0\r\n" + std::string(5000, '\r')).ok);

  // The body, in every mode.
  const std::string bodies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
      chunked_head + "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world",
  };
  for (const std::string& b : bodies) {
    SCOPED_TRACE(b);
    capture->take();
    script_client c;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    c.set_max_body_size(10);
    EXPECT_FALSE(run(c, {b}).ok);
    EXPECT_EQ(logged("HTTP response body is larger than the limit of 10 bytes"), 1);
    c.set_max_body_size(11);
    EXPECT_EQ(run(c, {b}), (outcome{true, 200, "hello world"}));
  }
}

TEST(HttpClientReader, LeftoversOfOneResponseNeverReachTheNext) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  EXPECT_EQ(run(c, {chunked_head + "4\r\nabcd\r\n0\r\n\r\nGARBAGE"}), (outcome{true, 200, "abcd"}));
  EXPECT_EQ(run(c, {chunked_head + "2\r\nok\r\n0\r\n\r\n"}), (outcome{true, 200, "ok"}));
  EXPECT_FALSE(run(c, {chunked_head + "4\r\nab"}).ok);
  EXPECT_EQ(run(c, {chunked_head + "2\r\nok\r\n0\r\n\r\n"}), (outcome{true, 200, "ok"}));
}

TEST_F(ClientLog, TransportFailuresAreReported) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  t.eof_at_end = false;  // an exhausted script fails like a deadline
  EXPECT_FALSE(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}).ok);
  EXPECT_EQ(logged("Unexpected recv fail"), 1);

  t.fail_send = true;
  EXPECT_FALSE(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}).ok);
  EXPECT_EQ(logged("HTTP_CLIENT: Failed to SEND"), 1);
  EXPECT_EQ(t.next, 0u);  // nothing read after a failed send

  t.connected = false;
  c.set_auto_connect(false);
  EXPECT_FALSE(run(c, {}).ok);
  EXPECT_EQ(logged("Auto connect attempt to h:1 disabled"), 1);
}

TEST(HttpClientReader, CloseHandlingAndReconnect) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\nx"}), (outcome{true, 200, "x"}));
  EXPECT_EQ(t.disconnects, 2);  // set_server, then the close
  EXPECT_EQ(t.connects, 1);
  // A value that only starts with close reads until the end but stays connected.
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nConnection: close, x\r\n\r\nbody"}), (outcome{true, 200, "body"}));
  EXPECT_EQ(t.connects, 2);
  EXPECT_EQ(t.disconnects, 2);
}

TEST(HttpClientRequest, TextAndWrites) {
  script_client c;
  c.set_server("example", "8080", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  t.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
  ASSERT_TRUE(c.invoke_get("/a?b=1", 1s, {}, nullptr, {{"A", "1"}, {"B", "2"}}));
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0], "GET /a?b=1 HTTP/1.1\r\nHost: example\r\nContent-Length: 0\r\nA: 1\r\nB: 2\r\n\r\n");
  ASSERT_TRUE(c.invoke_post("/json_rpc", "{}", 1s));
  ASSERT_EQ(t.sent.size(), 3u);
  EXPECT_EQ(t.sent[1], "POST /json_rpc HTTP/1.1\r\nHost: example\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(t.sent[2], "{}");
}

const std::string challenge_401 =
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
    "WWW-authenticate: Digest qop=\"auth\",algorithm=MD5,realm=\"r\",nonce=\"n\",stale=false\r\n\r\n";

TEST_F(ClientLog, OneResendAfterAUsableChallenge) {
  struct row {
    const char* name;
    bool with_login;
    std::vector<std::string> responses;
    bool ok;
    std::size_t sends;
    const char* message;
  };
  const std::string ok_200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  const std::string unusable =
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-authenticate: Digest realm=\"r\",nonce=\"n\"\r\n\r\n";
  const row rows[] = {
      {"challenge then 200", true, {challenge_401, ok_200}, true, 2, nullptr},
      {"two challenges",
       true,
       {challenge_401, challenge_401},
       false,
       2,
       "Client has incorrect username/password for server requiring authentication"},
      {"no login",
       false,
       {challenge_401},
       false,
       1,
       "Client has incorrect username/password for server requiring authentication"},
      {"unusable challenge", true, {unusable}, false, 1, "Bad server response for authentication"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture->take();
    script_client c;
    c.set_server("h", "1", r.with_login ? boost::optional<login>(login("u", "p")) : boost::none, ssl_options_t{});
    script_transport& t = c.get_net_client();
    t.pieces = r.responses;
    const http_response_info* info = nullptr;
    EXPECT_EQ(c.invoke_get("/x", 1s, {}, &info), r.ok);
    ASSERT_EQ(t.sent.size(), r.sends);
    EXPECT_EQ(t.sent[0].find("Authorization"), std::string::npos);
    if (r.sends == 2) {
      EXPECT_NE(t.sent[1].find("\r\nAuthorization: Digest algorithm=MD5,nonce=\"n\",realm=\"r\","), std::string::npos);
      EXPECT_EQ(t.sent[1].find("Authorization"), t.sent[1].rfind("Authorization"));
    }
    if (r.ok) {
      EXPECT_EQ(info->m_response_code, 200);
      EXPECT_EQ(info->m_body, "hi");
    }
    if (r.message) {
      EXPECT_EQ(logged(r.message), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Real sockets.

// Accepts connections on 127.0.0.1 and hands each to `serve`, one at a time.
class scripted_server {
 public:
  explicit scripted_server(std::function<void(tcp::socket&)> serve) : serve_(std::move(serve)) {
    thread_ = std::thread([this] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        if (ec || stopping_) return;
        ++accepted;
        serve_(s);
      }
    });
  }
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

  std::atomic<int> accepted{0};

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  std::function<void(tcp::socket&)> serve_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Reads one request head (and its Content-Length body).
template <typename Stream>
std::string read_request(Stream& s) {
  boost::asio::streambuf buf;
  boost::system::error_code ec;
  const std::size_t head = boost::asio::read_until(s, buf, "\r\n\r\n", ec);
  if (ec) return {};
  std::string text(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
  const std::size_t cl = text.find("Content-Length: ");
  const std::size_t len = cl == std::string::npos ? 0 : std::stoul(text.substr(cl + 16));
  if (text.size() < head + len) boost::asio::read(s, buf, boost::asio::transfer_exactly(head + len - text.size()), ec);
  return std::string(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
}

void write_in_pieces(tcp::socket& s, const std::string& bytes, std::size_t piece) {
  for (std::size_t off = 0; off < bytes.size(); off += piece) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(bytes.data() + off, std::min(piece, bytes.size() - off)), ec);
    std::this_thread::sleep_for(2ms);
  }
}

TEST(BlockedClient, ExchangeOrderlyCloseAndCounters) {
  scripted_server server([](tcp::socket& s) {
    char buf[4];
    boost::asio::read(s, boost::asio::buffer(buf));
    boost::asio::write(s, boost::asio::buffer(std::string("pong")));
    s.shutdown(tcp::socket::shutdown_send);
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  EXPECT_TRUE(c.disconnect());  // not connected: nothing to do
  ASSERT_TRUE(c.connect("localhost", server.port_text(), 5s));
  EXPECT_TRUE(c.send("ping", 5s));
  std::string got, buf;
  while (got.size() < 4 && c.recv(buf, 5s) && !buf.empty()) got += buf;
  EXPECT_EQ(got, "pong");
  EXPECT_TRUE(c.recv(buf, 5s));
  EXPECT_TRUE(buf.empty());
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
    std::this_thread::sleep_for(50ms);  // the read is pending when the reply comes
    boost::asio::write(s, boost::asio::buffer(std::string("pong")), ec);
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  // Too large for the clock's nanoseconds: the deadline must saturate, not
  // wrap into the past.
  for (const std::chrono::milliseconds timeout :
       {std::chrono::milliseconds::max(), std::chrono::milliseconds(std::chrono::hours(24 * 365 * 300))}) {
    SCOPED_TRACE(timeout.count());
    ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
    EXPECT_TRUE(c.send("ping", timeout));
    std::string got, buf;
    while (got.size() < 4 && c.recv(buf, timeout) && !buf.empty()) got += buf;
    EXPECT_EQ(got, "pong");
    EXPECT_EQ(logged("Timed out socket"), 0);
  }
}

TEST_F(ClientLog, DeadlinesCloseTheSocket) {
  std::atomic<bool> release{false};
  scripted_server server([&](tcp::socket&) {
    while (!release) std::this_thread::sleep_for(5ms);  // neither reads nor writes
  });
  blocked_mode_client c;
  c.set_ssl(ssl_options_t{});
  ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
  std::string buf;
  EXPECT_FALSE(c.recv(buf, 200ms));
  EXPECT_EQ(logged("Timed out socket"), 1);
  EXPECT_FALSE(c.is_connected());

  ASSERT_TRUE(c.connect("127.0.0.1", server.port_text(), 5s));
  const std::string big(64 << 20, 'x');
  EXPECT_FALSE(c.send(big, 300ms));
  EXPECT_EQ(c.get_bytes_sent(), 0u);
  EXPECT_FALSE(c.is_connected());
  release = true;

  c.shutdown();
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.recv(buf, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(logged("READ ENDS: Connection err_code " + std::to_string(boost::asio::error::would_block)), 1);
}

TEST_F(ClientLog, ConnectFailures) {
  unsigned short closed_port = 0;
  {
    boost::asio::io_context io;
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
  full.listen(0);
  const tcp::endpoint target = full.local_endpoint();
  std::vector<std::unique_ptr<tcp::socket>> fillers;
  int connected = 0;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<tcp::socket>(io));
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
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_EQ(logged("Some problems at connect, message: "), 1);
  EXPECT_FALSE(c.is_connected());
}

// Generated once: an EC key pair keeps the suite quick.
class TlsFiles : public ClientLog {
 protected:
  static void SetUpTestSuite() {
    dir_ = new zeld_test::temp_dir;
    EVP_PKEY* pkey = nullptr;
    X509* cert = nullptr;
    ASSERT_TRUE(create_ec_ssl_certificate(pkey, cert, NID_X9_62_prime256v1));
    boost::asio::ssl::context ctx{boost::asio::ssl::context::tls};
    SSL_CTX_use_certificate(ctx.native_handle(), cert);
    SSL_CTX_use_PrivateKey(ctx.native_handle(), pkey);
    X509_free(cert);
    EVP_PKEY_free(pkey);
    ASSERT_FALSE(store_ssl_keys(ctx, dir_->path() / "tls"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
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
  s.receive(boost::asio::buffer(&first, 1), tcp::socket::message_peek, ec);
  if (ec) return;
  if (first == 0x16) {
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
  EXPECT_EQ(logged("SSL handshake failed on an autodetect connection, reconnecting without SSL"), 2);
  EXPECT_TRUE(tcp_test::wait_for([&] { return plain.accepted == 4; }));

  // An https URL requires TLS.
  ASSERT_TRUE(
      client.set_server("https://127.0.0.1:" + plain.port_text(), boost::none, options(ssl_support_t::autodetect)));
  EXPECT_FALSE(client.connect(5s));
  EXPECT_EQ(logged("Failed to establish SSL connection"), 1);
}

TEST(HttpClientOverTcp, ChunkedInPiecesThenReadUntilCloseAndReconnect) {
  const std::string chunked = chunked_head + "4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n";
  std::atomic<int> served{0};
  scripted_server server([&](tcp::socket& s) {
    while (!read_request(s).empty()) {
      if (served++ == 0) {
        write_in_pieces(s, chunked, 3);
      } else {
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
  EXPECT_EQ(server.accepted, 2);
  EXPECT_GT(client.get_bytes_received(), chunked.size());
}

// A response left half read must not be taken for the answer to the next
// request on the same connection.
TEST(HttpClientOverTcp, AnUnfinishedResponseIsNotReadAsTheNext) {
  const std::string forged = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged";
  std::atomic<int> connection{0};
  scripted_server server([&](tcp::socket& s) {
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
      std::this_thread::sleep_for(100ms);
      boost::asio::write(s, boost::asio::buffer(forged), ec);
    }
  });
  http_simple_client client;
  client.set_server("127.0.0.1", server.port_text(), boost::none, ssl_options_t{});
  client.set_max_body_size(10);
  EXPECT_FALSE(client.invoke_get("/a", 5s));
  const http_response_info* info = nullptr;
  ASSERT_TRUE(client.invoke_get("/b", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "genuine");
  EXPECT_EQ(server.accepted, 2);
}

TEST(HttpClientReader, OnlyAFinishedResponseKeepsTheConnection) {
  struct header_refusing : script_client {
    bool on_header(const http_response_info&) override { return false; }
  };
  struct refusing : script_client {
    bool handle_target_data(std::string& piece) override {
      script_client::handle_target_data(piece);
      return false;
    }
  };
  struct row {
    const char* name;
    std::unique_ptr<script_client> client;
    std::vector<std::string> pieces;
    bool ok;
    bool stays_connected;
  };
  row rows[] = {
      {"complete", std::make_unique<script_client>(), {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"}, true, true},
      {"server closed inside the body",
       std::make_unique<script_client>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"},
       false,
       false},
      {"bad chunk head", std::make_unique<script_client>(), {chunked_head + "zz\r\nmore"}, false, false},
      {"destination refused early",
       std::make_unique<refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "cd"},
       true,
       false},
      {"destination refused the last piece",
       std::make_unique<refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"},
       true,
       true},
      {"header refused, body unread",
       std::make_unique<header_refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "abcd"},
       true,
       false},
      {"header refused, no body",
       std::make_unique<header_refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       true,
       true},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.name);
    script_client& c = *r.client;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    EXPECT_EQ(run(c, r.pieces).ok, r.ok);
    EXPECT_EQ(c.get_net_client().connected, r.stays_connected);
    EXPECT_EQ(c.get_net_client().connects, 1);
  }
}

struct echo_handler : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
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
  ASSERT_TRUE(client.invoke_post("/json_rpc", "{}", 5s, &info));
  EXPECT_EQ(info->m_response_code, 200);
  EXPECT_EQ(info->m_body, "POST /json_rpc {}");
  // Same keys, next count.
  ASSERT_TRUE(client.invoke_get("/get_info", 5s, {}, &info));
  EXPECT_EQ(info->m_body, "GET /get_info ");

  ASSERT_TRUE(client.set_server(url, login("rpcuser", "wrong"), ssl_options_t{}));
  EXPECT_FALSE(client.invoke_post("/json_rpc", "{}", 5s));
  EXPECT_EQ(logged("Client has incorrect username/password for server requiring authentication"), 1);

  ASSERT_TRUE(client.set_server(url, boost::none, ssl_options_t{}));
  EXPECT_FALSE(client.invoke_post("/json_rpc", "{}", 5s));
  EXPECT_EQ(logged("Client has incorrect username/password for server requiring authentication"), 2);
}

// ---------------------------------------------------------------------------

struct recording_client : abstract_http_client {
  using abstract_http_client::set_server;
  void set_server(std::string host, std::string port, boost::optional<login> user, ssl_options_t ssl) override {
    this->host = host;
    this->port = port;
    this->user = user ? user->username : "";
    mode = ssl.m_support;
    ++calls;
  }
  void set_auto_connect(bool) override {}
  bool connect(std::chrono::milliseconds) override { return false; }
  bool disconnect() override { return false; }
  bool is_connected(bool*) override { return false; }
  bool invoke(const boost::string_ref, const boost::string_ref, const boost::string_ref, std::chrono::milliseconds,
              const http_response_info**, const fields_list&) override {
    return false;
  }
  bool invoke_get(const boost::string_ref, std::chrono::milliseconds, const std::string&, const http_response_info**,
                  const fields_list&) override {
    return false;
  }
  bool invoke_post(const boost::string_ref, const std::string&, std::chrono::milliseconds, const http_response_info**,
                   const fields_list&) override {
    return false;
  }
  std::uint64_t get_bytes_sent() const override { return 0; }
  std::uint64_t get_bytes_received() const override { return 0; }

  std::string host, port, user;
  ssl_support_t mode = ssl_support_t::disabled;
  int calls = 0;
};

TEST_F(ClientLog, ServerSelectionByUrl) {
  struct row {
    const char* url;
    const char* host;
    const char* port;
    ssl_support_t mode;
  };
  const row rows[] = {
      {"http://node.example", "node.example", "80", ssl_support_t::autodetect},
      {"https://node.example", "node.example", "443", ssl_support_t::enabled},
      {"HTTP://node.example", "node.example", "0", ssl_support_t::autodetect},
      {"node.example", "node.example", "0", ssl_support_t::autodetect},
      {"node.example:8443", "node.example", "8443", ssl_support_t::autodetect},
      {"http://node.example:8443/json_rpc", "node.example", "8443", ssl_support_t::autodetect},
      {"[::1]:18081", "::1", "18081", ssl_support_t::autodetect},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    recording_client c;
    EXPECT_TRUE(c.set_server(r.url, login("u", "p"), ssl_options_t(ssl_support_t::autodetect)));
    EXPECT_EQ(c.host, r.host);
    EXPECT_EQ(c.port, r.port);
    EXPECT_EQ(c.user, "u");
    EXPECT_EQ(c.mode, r.mode);
  }
  recording_client c;
  EXPECT_TRUE(c.set_server("https://h", boost::none, ssl_options_t{}));
  EXPECT_EQ(c.mode, ssl_support_t::disabled);  // an explicit choice stays
  EXPECT_FALSE(c.set_server("h:70000", boost::none, ssl_options_t{}));
  EXPECT_EQ(logged("failed to parse url: h:70000"), 1);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.host, "h");
  EXPECT_FALSE(c.set_proxy(""));
  EXPECT_FALSE(c.set_proxy("127.0.0.1:9050"));
}

TEST(UrlEncoding, BothDirections) {
  const std::pair<std::string, std::string> encode[] = {
      {"a b/c?d=e&f", "a%20b/c?d=e%26f"},
      {"\xe9", "%E9"},
      {"~", "%7E"},
      {"\n", "%0A"},
      {"'()*-._=?/azAZ09", "'()*-._=?/azAZ09"},
      {"\"<>%\\^[]`+$,@:;!#&{|}", "%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%21%23%26%7B%7C%7D"},
  };
  for (const auto& [in, out] : encode) EXPECT_EQ(conver_to_url_format(in), out) << in;
  const std::pair<std::string, std::string> decode[] = {{"%41%4a%zz%4", "AJ%zz%4"}, {"100%", "100%"}, {"a+b", "a+b"},
                                                        {"%e9%20", "\xe9 "},        {"%2", "%2"},     {"%", "%"}};
  for (const auto& [in, out] : decode) EXPECT_EQ(convert_from_url_format(in), out) << in;
  EXPECT_EQ(convert_to_url_format_force_all("ab"), "%61%62");
  EXPECT_EQ(convert_from_url_format(conver_to_url_format("x y&\xff")), "x y&\xff");
}

TEST(BodyHooks, PassThroughReachesTheDestination) {
  struct destination : i_target_handler {
    bool handle_target_data(std::string& piece) override {
      pieces.push_back(piece);
      return accept;
    }
    std::vector<std::string> pieces;
    bool accept = true;
  } dest;
  do_nothing_sub_handler hook(&dest);
  std::string empty, data = "abc";
  EXPECT_TRUE(hook.update_in(empty));
  bool go_on = false;
  EXPECT_TRUE(hook.update_and_stop(data, go_on));
  EXPECT_TRUE(go_on);
  dest.accept = false;
  EXPECT_FALSE(hook.update_in(data));
  EXPECT_EQ(dest.pieces, (std::vector<std::string>{"", "abc", "abc"}));
}

// A refusing destination stops a Content-Length body with what arrived, and
// fails a chunked one.
TEST(HttpClientReader, RefusingDestination) {
  struct refusing : script_client {
    bool handle_target_data(std::string& piece) override {
      script_client::handle_target_data(piece);
      return false;
    }
  };
  refusing c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "cd"}), (outcome{true, 200, "ab"}));
  EXPECT_FALSE(run(c, {chunked_head + "2\r\nab\r\n0\r\n\r\n"}).ok);

  struct header_refusing : script_client {
    bool on_header(const http_response_info&) override { return false; }
  } h;
  h.set_server("h", "1", boost::none, ssl_options_t{});
  EXPECT_EQ(run(h, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"}), (outcome{true, 200, ""}));
}

}  // namespace
