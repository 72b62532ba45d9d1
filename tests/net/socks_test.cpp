/*
 * Drives the SOCKS client through exchanges over a local socket, with a proxy that follows a
 * script of expected requests and prepared replies. A test first prepares a request, which fills
 * the client's buffer, then starts it with connect_and_send or send and runs the io_context; the
 * completion handler stores the error and the socket in a shared outcome. Table-driven tests leave
 * this to one helper struct, while those that need the reply buffer, a connected socket or a timer
 * do it by hand. A refused preparation leaves the buffer empty, and starting then fails. The last
 * test checks the error category alone.
 */
#include "helpers/wait.h"
#include "net/socks.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/optional/optional.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/i2p_address.h"
#include "net/net_test_util.h"
#include "tesso/net/net_utils_base.h"
#include "net/socks_test_util.h"
#include "net/tor_address.h"

namespace {

using boost::asio::ip::tcp;
using net::socks::client;
using net::socks::version;
using net_test::bytes;
using net_test::script_step;

// Lives outside the client, which owns its handler and may be gone by the time the test looks at
// the result. Counting the calls shows both a handler that never ran and one that ran twice.
struct outcome {
  int calls = 0;
  bool open = false;  // the socket handed over
  boost::system::error_code error;
  // Optional because a socket cannot be built without an io_context. It stays empty until the
  // handler has run.
  boost::optional<tcp::socket> socket;
};

// The completion handler given to the client. It holds only a shared pointer, so a moved or copied
// handler still reports to the same outcome.
struct recorder {
  std::shared_ptr<outcome> out;
  void operator()(const boost::system::error_code& error, tcp::socket&& socket) {
    ++out->calls;
    out->error = error;
    // Has to be read before the move below, after which the parameter no longer holds the
    // connection.
    out->open = socket.is_open();
    // Keeps the connection alive. A socket left in the parameter would be closed when the client
    // lets go of it.
    out->socket.emplace(std::move(socket));
  }
};

using test_client = net::socks::connect_client<recorder>;
using prepare_fn = std::function<bool(client&)>;

tesso::net_utils::ipv4_network_address ipv4(int a, int b, int c, int d, std::uint16_t port) {
  return {std::uint32_t(a | b << 8 | c << 16 | d << 24), port};
}

tesso::net_utils::ipv6_network_address ipv6(const std::string& text, std::uint16_t port) {
  return {boost::asio::ip::make_address_v6(text), port};
}

// One exchange against a scripted proxy; returns what the proxy received.
struct exchange {
  std::shared_ptr<outcome> out = std::make_shared<outcome>();
  std::vector<std::string> received;

  // The whole exchange takes place in the constructor. The callback prepares the request, and
  // afterwards the members out and received hold the results for the test to compare.
  exchange(version ver, const prepare_fn& prepare, std::vector<script_step> steps) {
    net_test::scripted_proxy proxy{std::move(steps)};
    {
      boost::asio::io_context io;
      auto socks = std::make_shared<test_client>(tcp::socket{io}, ver, recorder{out});
      EXPECT_TRUE(prepare(*socks));
      EXPECT_TRUE(client::connect_and_send(socks, proxy.endpoint()));
      const std::weak_ptr<client> watch = socks;
      // With the test's own reference gone, only pending operations keep the client alive. If the
      // weak pointer can still be locked after the run, some operation has not finished.
      socks.reset();
      // Returns as soon as no work is left, so ten seconds is only the limit for an exchange that
      // hangs.
      io.run_for(std::chrono::seconds(10));
      if (const auto alive = watch.lock()) ADD_FAILURE() << "exchange did not end";
      // The proxy ends when it sees the close.
      if (out->socket) out->socket->close();
    }
    // Read only after the block above has closed the socket, so the proxy has been able to come to
    // its end.
    received = proxy.received();
  }
};

// A SOCKS 4 reply is eight bytes: a zero, the result code, which is 0x5A for granted, and six
// bytes of port and address.
std::string v4_grant() { return bytes({0x00, 0x5A, 0, 0, 0, 0, 0, 0}); }
std::string v5_ok_ipv4() { return bytes({5, 0, 0, 1, 10, 0, 0, 1, 0x1F, 0x90}); }

TEST(socks_client, v4_requests_on_the_wire) {
  const std::string onion = net_test::v3_onion();
  const std::string i2p = net_test::b32_i2p();
  struct row {
    const char* what;
    version ver;
    prepare_fn prepare;
    std::string request;
  };
  const std::vector<row> rows = {
      {"socks4 ipv4", version::socks4, [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0})},
      {"socks4a ipv4", version::socks4a, [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 443)); },
       bytes({4, 1, 1, 0xBB, 1, 2, 3, 4, 0})},
      {"socks4a name", version::socks4a, [](client& c) { return c.set_connect_command("host", 80); },
       bytes({4, 1, 0, 0x50, 0, 0, 0, 1, 0}) + "host" + bytes({0})},
      {"socks4a onion", version::socks4a,
       [&](client& c) { return c.set_connect_command(net::tor_address::make(onion + ":18080").value()); },
       bytes({4, 1, 0x46, 0xA0, 0, 0, 0, 1, 0}) + onion + bytes({0})},
      {"socks4a i2p carries port 1", version::socks4a,
       [&](client& c) { return c.set_connect_command(net::i2p_address::make(i2p).value()); },
       bytes({4, 1, 0, 1, 0, 0, 0, 1, 0}) + i2p + bytes({0})},
      {"socks4a resolve", version::socks4a_resolve, [](client& c) { return c.set_resolve_command("host"); },
       bytes({4, 0xF0, 0, 0, 0, 0, 0, 1, 0}) + "host" + bytes({0})},
      {"empty credentials are none", version::socks4,
       [](client& c) {
         const net::user_and_pass none{};
         return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &none);
       },
       bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The script has one step, since SOCKS 4 needs just one request and one reply.
    exchange ex{r.ver, r.prepare, {{r.request, v4_grant()}}};
    ASSERT_EQ(1u, ex.received.size());
    EXPECT_EQ(r.request, ex.received[0]);
    // Exactly one call: the handler gets the socket moved into it, so a second call would have
    // nothing left to pass on.
    EXPECT_EQ(1, ex.out->calls);
    EXPECT_FALSE(ex.out->error) << ex.out->error.message();
    EXPECT_TRUE(ex.out->open);
  }
}

TEST(socks_client, v4_replies) {
  const std::string request = bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0});
  struct row {
    std::string reply;
    boost::system::error_code expected;
  };
  // A reply starts with 0 and not with the 4 of the request, so 4 counts as a wrong version even
  // next to the code 0x5A. In the last row three of the eight bytes arrive before the close, which
  // has to end as eof and not as a grant.
  const std::vector<row> rows = {
      {v4_grant(), {}},
      {bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), net::socks::error::rejected},
      {bytes({0, 0x5C, 0, 0, 0, 0, 0, 0}), net::socks::error::identd_unreachable},
      {bytes({0, 0x5D, 0, 0, 0, 0, 0, 0}), net::socks::error::identd_user_mismatch},
      {bytes({4, 0x5A, 0, 0, 0, 0, 0, 0}), net::socks::error::unexpected_version},
      // a short reply followed by the proxy closing
      {bytes({0, 0x5A, 0}), boost::asio::error::eof},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected.message());
    exchange ex{
        version::socks4, [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); }, {{request, r.reply}}};
    EXPECT_EQ(1, ex.out->calls);
    EXPECT_EQ(r.expected, ex.out->error);
  }
  EXPECT_EQ("Socks request rejected or failed", boost::system::error_code{net::socks::error::rejected}.message());
}

// Resolving gives no tunnel; the answer is in the reply itself. The test keeps its own reference
// to the client, because the buffer is read after the exchange has ended.
TEST(socks_client, resolve_answer_stays_in_the_buffer) {
  net_test::scripted_proxy proxy{
      {{bytes({4, 0xF0, 0, 0, 0, 0, 0, 1, 0}) + "host" + bytes({0}), bytes({0, 0x5A, 0, 0, 10, 1, 2, 3})}}};
  boost::asio::io_context io;
  const auto out = std::make_shared<outcome>();
  auto socks = std::make_shared<test_client>(tcp::socket{io}, version::socks4a_resolve, recorder{out});
  ASSERT_TRUE(socks->set_resolve_command("host"));
  ASSERT_TRUE(client::connect_and_send(socks, proxy.endpoint()));
  io.run_for(std::chrono::seconds(10));
  ASSERT_EQ(1, out->calls);
  EXPECT_FALSE(out->error);
  const auto reply = socks->buffer();
  ASSERT_EQ(8u, reply.size());
  // The address follows one zero byte, the result code and two port bytes, so it starts at offset
  // 4. Here it is 10.1.2.3.
  EXPECT_EQ(bytes({10, 1, 2, 3}), std::string(reinterpret_cast<const char*>(reply.data()) + 4, 4));
  out->socket->close();
}

TEST(socks_client, v5_exchanges) {
  const net::user_and_pass creds{"user", "secret"};
  // One method on offer, 0 for no authentication. With credentials the client offers 0 and 2 and
  // leaves the choice to the proxy.
  const std::string greeting = bytes({5, 1, 0});
  const std::string greeting_auth = bytes({5, 2, 0, 2});
  // This message has its own version, 1, not 5. Each string follows its length byte: 4 for "user",
  // 6 for "secret".
  const std::string auth = bytes({1, 4}) + "user" + bytes({6}) + "secret";
  const std::string connect4 = bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 0x50});
  const std::string connect6 =
      bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xBB});
  // Address type 3 puts one length byte before the name and has no closing zero, unlike SOCKS 4a.
  const std::string connect_name = bytes({5, 1, 0, 3, 4}) + "host" + bytes({0, 0x50});
  const std::string ok6 = bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1});
  struct row {
    const char* what;
    prepare_fn prepare;
    std::vector<script_step> steps;
    boost::system::error_code expected;
  };
  // Each row lists the steps the proxy goes through up to the point where the client should stop.
  // A refused connection is reported after the first four reply bytes, without waiting for an
  // address that may never come. A code without a name, such as 9, keeps its number in the error.
  // A bound address of type 3 is not accepted in a reply.
  const std::vector<row> rows = {
      {"ipv4",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, v5_ok_ipv4()}},
       {}},
      {"ipv6 with credentials, scope id not sent",
       [&](client& c) {
         // Scope id 7 is set, yet the expected request has only the 16 address bytes and the port.
         return c.set_connect_command(tesso::net_utils::ipv6_network_address{ipv6("2001:db8::1", 443).bytes(), 7, 443},
                                      &creds);
       },
       {{greeting_auth, bytes({5, 2})}, {auth, bytes({1, 0})}, {connect6, ok6}},
       {}},
      {"name",
       [](client& c) { return c.set_connect_command("host", 80); },
       {{greeting, bytes({5, 0})}, {connect_name, v5_ok_ipv4()}},
       {}},
      {"credentials offered, none asked for",
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &creds); },
       {{greeting_auth, bytes({5, 0})}, {connect4, v5_ok_ipv4()}},
       {}},
      {"user name asked for but none offered",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 2})}},
       net::socks::error::auth_failure},
      {"no acceptable method",
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &creds); },
       {{greeting_auth, bytes({5, 0xFF})}},
       net::socks::error::auth_failure},
      {"method reply of another version",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({4, 0})}},
       net::socks::error::unexpected_version},
      {"credentials refused",
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &creds); },
       {{greeting_auth, bytes({5, 2})}, {auth, bytes({1, 1})}},
       net::socks::error::auth_failure},
      {"auth reply of another version",
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &creds); },
       {{greeting_auth, bytes({5, 2})}, {auth, bytes({5, 0})}},
       net::socks::error::unexpected_version},
      {"connection refused",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, bytes({5, 5, 0, 1})}},
       net::socks::error::connection_refused},
      {"unnamed reply code",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, bytes({5, 9, 0, 1})}},
       {9, net::socks::error_category()}},
      {"bound address given by name",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, bytes({5, 0, 0, 3, 4}) + "host" + bytes({0, 80})}},
       net::socks::error::unexpected_version},
      {"reply of another version",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, bytes({4, 0, 0, 1})}},
       net::socks::error::unexpected_version},
      {"bound address cut short",
       [](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80)); },
       {{greeting, bytes({5, 0})}, {connect4, bytes({5, 0, 0, 1, 1, 2})}},
       boost::asio::error::eof},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<script_step> steps = r.steps;
    exchange ex{version::socks5, r.prepare, steps};
    // An equal count shows that the client got through every step, and in the failing rows that it
    // sent nothing after the bad reply.
    ASSERT_EQ(steps.size(), ex.received.size());
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].expect, ex.received[i]) << "step " << i;
    EXPECT_EQ(1, ex.out->calls);
    EXPECT_EQ(r.expected, ex.out->error) << ex.out->error.message();
    // An open socket is expected only on success; the failing rows leave its state unchecked.
    if (!r.expected) {
      EXPECT_TRUE(ex.out->open);
    }
  }
}

TEST(socks_client, v5_reply_is_kept_whole) {
  net_test::scripted_proxy proxy{
      {{bytes({5, 1, 0}), bytes({5, 0})}, {bytes({5, 1, 0, 1, 1, 2, 3, 4, 0, 0x50}), v5_ok_ipv4()}}};
  boost::asio::io_context io;
  const auto out = std::make_shared<outcome>();
  auto socks = std::make_shared<test_client>(tcp::socket{io}, version::socks5, recorder{out});
  ASSERT_TRUE(socks->set_connect_command(ipv4(1, 2, 3, 4, 80)));
  ASSERT_TRUE(client::connect_and_send(socks, proxy.endpoint()));
  io.run_for(std::chrono::seconds(10));
  ASSERT_EQ(1, out->calls);
  ASSERT_FALSE(out->error);
  const auto reply = socks->buffer();
  // The buffer has to hold the complete connect reply with the bound address, ten bytes for IPv4.
  // The two bytes of the earlier method reply must not be left in front of it.
  EXPECT_EQ(v5_ok_ipv4(), std::string(reinterpret_cast<const char*>(reply.data()), reply.size()));
  EXPECT_TRUE(out->socket->is_open());
  out->socket->close();
}

// Tests what can be prepared, without a proxy. The limits come from the protocol fields and from
// the room for one request.
TEST(socks_client, preparation_limits) {
  const std::string onion = net_test::v3_onion();
  const net::user_and_pass creds{"u", "p"};
  // 255 is the most a one-byte length can state, and the next two values go one beyond it in each
  // field.
  const net::user_and_pass user255{std::string(255, 'u'), std::string(255, 'p')};
  const net::user_and_pass user256{std::string(256, 'u'), "p"};
  const net::user_and_pass pass256{"u", std::string(256, 'p')};
  struct row {
    const char* what;
    version ver;
    prepare_fn prepare;
    bool accepted;
  };
  // A SOCKS 4a request has eight fixed bytes, the zero of the empty user id, the name and a
  // closing zero. A name of 1014 makes 1024 bytes and is accepted, one more is refused. For SOCKS
  // 5 the limit is the length byte, so 255 passes even next to the longest credentials.
  const std::vector<row> rows = {
      {"credentials on socks4", version::socks4,
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &creds); }, false},
      {"credentials on socks4a name", version::socks4a,
       [&](client& c) { return c.set_connect_command("host", 80, &creds); }, false},
      {"ipv6 on socks4", version::socks4, [](client& c) { return c.set_connect_command(ipv6("::1", 80)); }, false},
      {"ipv6 on socks4a", version::socks4a, [](client& c) { return c.set_connect_command(ipv6("::1", 80)); }, false},
      {"name on socks4", version::socks4, [](client& c) { return c.set_connect_command("host", 80); }, false},
      {"onion on socks4", version::socks4,
       [&](client& c) { return c.set_connect_command(net::tor_address::make(onion).value()); }, false},
      {"unknown tor address", version::socks4a, [](client& c) { return c.set_connect_command(net::tor_address{}); },
       false},
      {"unknown i2p address", version::socks5, [](client& c) { return c.set_connect_command(net::i2p_address{}); },
       false},
      {"resolve without the resolve kind", version::socks4a, [](client& c) { return c.set_resolve_command("host"); },
       false},
      {"user and password of 255", version::socks5,
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &user255); }, true},
      {"user name of 256", version::socks5,
       [&](client& c) { return c.set_connect_command(ipv4(1, 2, 3, 4, 80), &user256); }, false},
      {"password of 256", version::socks5, [&](client& c) { return c.set_connect_command(ipv6("::1", 80), &pass256); },
       false},
      {"socks5 name of 255, with longest credentials", version::socks5,
       [&](client& c) { return c.set_connect_command(std::string(255, 'n'), 80, &user255); }, true},
      {"socks5 name of 256", version::socks5,
       [](client& c) { return c.set_connect_command(std::string(256, 'n'), 80); }, false},
      {"socks4a name of 1014", version::socks4a,
       [](client& c) { return c.set_connect_command(std::string(1014, 'n'), 80); }, true},
      {"socks4a name of 1015", version::socks4a,
       [](client& c) { return c.set_connect_command(std::string(1015, 'n'), 80); }, false},
      {"resolve name of 1015", version::socks4a_resolve,
       [](client& c) { return c.set_resolve_command(std::string(1015, 'n')); }, false},
  };
  boost::asio::io_context io;
  const tcp::endpoint nowhere{boost::asio::ip::make_address("127.0.0.1"), 9};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const auto out = std::make_shared<outcome>();
    auto socks = std::make_shared<test_client>(tcp::socket{io}, r.ver, recorder{out});
    EXPECT_EQ(r.accepted, r.prepare(*socks));
    // The buffer doubles as the sign that a request is ready, so a refusal must leave it empty.
    EXPECT_EQ(r.accepted, !socks->buffer().empty());
    if (!r.accepted) {
      // Both ways to start have to return false without a prepared request, so a caller that
      // ignores the failed preparation still sends nothing.
      EXPECT_FALSE(client::connect_and_send(socks, nowhere));
      EXPECT_FALSE(client::send(socks));
    }
  }
  // A refused request also discards the one prepared before it.
  const auto out = std::make_shared<outcome>();
  auto socks = std::make_shared<test_client>(tcp::socket{io}, version::socks5, recorder{out});
  ASSERT_TRUE(socks->set_connect_command("host", 80));
  // The first request was valid. If it stayed in the buffer, the client would connect to the
  // earlier destination although the caller had asked for another one.
  EXPECT_FALSE(socks->set_connect_command(ipv4(1, 2, 3, 4, 80), &user256));
  EXPECT_FALSE(client::connect_and_send(socks, nowhere));
  EXPECT_FALSE(client::connect_and_send(nullptr, nowhere));
  EXPECT_FALSE(client::send(nullptr));
  // Gives a wrongly started operation time to run its handler. A call would then show in the count
  // below.
  io.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, out->calls);
}

// Uses send(), which leaves out the connect step and expects a socket that is already connected.
TEST(socks_client, send_over_a_connected_socket) {
  net_test::scripted_proxy proxy{{{bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0}), v4_grant() + "tunnel"}}};
  boost::asio::io_context io;
  tcp::socket connected{io};
  connected.connect(proxy.endpoint());
  const auto out = std::make_shared<outcome>();
  auto socks = std::make_shared<test_client>(std::move(connected), version::socks4, recorder{out});
  ASSERT_TRUE(socks->set_connect_command(ipv4(1, 2, 3, 4, 80)));
  ASSERT_TRUE(client::send(socks));
  // From here the started operation alone owns the client. The socket outlives it because the
  // handler moves it into the outcome.
  socks.reset();
  io.run_for(std::chrono::seconds(10));
  ASSERT_EQ(1, out->calls);
  ASSERT_FALSE(out->error);
  // The tunnel carries what follows the reply.
  std::string got(6, '\0');
  // A blocking read on the socket handed over. Had the client read beyond the eight reply bytes,
  // part of "tunnel" would be lost and six bytes would not arrive.
  boost::asio::read(*out->socket, boost::asio::buffer(&got[0], got.size()));
  EXPECT_EQ("tunnel", got);
  out->socket->close();
}

// Covers both ends of a timer wait with async_close as its handler: expiry has to close the
// client, cancelling must not.
TEST(socks_client, timer) {
  // The proxy reads the greeting and then stays silent.
  const script_step silent{bytes({5, 1, 0}), ""};
  {
    net_test::scripted_proxy proxy{{silent}, true};
    boost::asio::io_context io;
    const auto out = std::make_shared<outcome>();
    auto socks = std::make_shared<test_client>(tcp::socket{io}, version::socks5, recorder{out});
    ASSERT_TRUE(socks->set_connect_command(ipv4(1, 2, 3, 4, 80)));
    boost::asio::steady_timer timer{io};
    timer.expires_after(std::chrono::milliseconds(100));
    ASSERT_TRUE(client::connect_and_send(socks, proxy.endpoint()));
    // The handler holds the client, so the client is still there when the timer expires.
    timer.async_wait(client::async_close{socks});
    const auto start = std::chrono::steady_clock::now();
    io.run_for(std::chrono::seconds(10));
    EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(5)));
    ASSERT_EQ(1, out->calls);
    // Closing the socket aborts the pending read, and the handler reports that. The socket is
    // still handed over, but closed.
    EXPECT_EQ(boost::asio::error::operation_aborted, out->error);
    EXPECT_FALSE(out->socket->is_open());
  }
  {
    net_test::scripted_proxy proxy{{silent}, true};
    boost::asio::io_context io;
    const auto out = std::make_shared<outcome>();
    auto socks = std::make_shared<test_client>(tcp::socket{io}, version::socks5, recorder{out});
    ASSERT_TRUE(socks->set_connect_command(ipv4(1, 2, 3, 4, 80)));
    boost::asio::steady_timer timer{io};
    timer.expires_after(std::chrono::milliseconds(100));
    ASSERT_TRUE(client::connect_and_send(socks, proxy.endpoint()));
    timer.async_wait(client::async_close{socks});
    // Shorter than the 100 milliseconds of the timer, so the cancel below comes before the expiry.
    io.run_for(std::chrono::milliseconds(30));
    // Cancelling also runs the wait handler, with an error code. async_close has to see that error
    // and leave the socket open.
    timer.cancel();
    // Goes past the time at which the timer would have expired. The io_context can be run again
    // without a restart, because the pending read has kept it from running out of work.
    io.run_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0, out->calls);
    EXPECT_TRUE(socks->socket().is_open());
    // Ends the silent exchange by hand, so the pending read is aborted and the handler makes its
    // one call during the next run.
    socks->socket().close();
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(1, out->calls);
  }
  // A handler without a client does nothing.
  client::async_close{}(boost::system::error_code{});
}

// Checks the texts and the mapping to generic conditions, which lets callers compare with
// boost::system::errc and not know SOCKS codes.
TEST(socks_error, category) {
  const auto& cat = net::socks::error_category();
  EXPECT_STREQ("net::socks::error_category", cat.name());
  // There has to be a single category object, since error codes are told apart by their category
  // as well as by their value.
  EXPECT_EQ(&cat, &boost::system::error_code{net::socks::error::short_read}.category());
  struct row {
    int value;
    const char* message;
    boost::system::error_condition condition;
  };
  namespace errc = boost::system::errc;
  // Includes numbers without a name. 9 and 256 have the unknown text but still count as protocol
  // errors, while 0 and 261 keep their own category, as does 257, for which no generic condition
  // is used. 92 carries the text that v4_replies expects for a rejected request.
  const std::vector<row> rows = {
      {1, "Socks general server failure", errc::make_error_condition(errc::protocol_error)},
      {3, "Socks network unreachable", errc::make_error_condition(errc::host_unreachable)},
      {4, "Socks host unreachable", errc::make_error_condition(errc::protocol_error)},
      {5, "Socks connection refused", errc::make_error_condition(errc::connection_refused)},
      {8, "Socks address type not supported", errc::make_error_condition(errc::protocol_error)},
      {9, "Unknown net::socks::error", errc::make_error_condition(errc::protocol_error)},
      {92, "Socks request rejected or failed", errc::make_error_condition(errc::protocol_error)},
      {94, "Socks request rejected because the client program and identd report different user-ids",
       errc::make_error_condition(errc::protocol_error)},
      {256, "Unknown net::socks::error", errc::make_error_condition(errc::protocol_error)},
      {257, "Socks authentication failure", {257, cat}},
      {258, "Socks boost::async_read read fewer bytes than expected", errc::make_error_condition(errc::io_error)},
      {259, "Socks boost::async_write wrote fewer bytes than expected", errc::make_error_condition(errc::io_error)},
      {260, "Socks server returned unexpected version in reply", errc::make_error_condition(errc::protocol_error)},
      {0, "Unknown net::socks::error", {0, cat}},
      {261, "Unknown net::socks::error", {261, cat}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(r.message, cat.message(r.value));
    // A condition in the category itself means that the code equals no generic errc value.
    EXPECT_EQ(r.condition, cat.default_error_condition(r.value));
  }
  // This comparison goes through default_error_condition, so it shows the mapping at work in the
  // form callers write.
  EXPECT_TRUE(boost::system::error_code{net::socks::error::connection_refused} ==
              boost::system::errc::connection_refused);
}

}  // namespace
