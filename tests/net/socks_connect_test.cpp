/*
 * Runs the SOCKS connector against scripted local proxies, first alone and then inside the
 * blocking client. A call with a missing endpoint or with an unfit host or port throws directly;
 * otherwise it returns a future, through which the connected socket or the failure of the exchange
 * arrives. The future becomes ready only while the test runs the io_context, so each exchange
 * loops over run_one_for until then. The caller's timer has to be set beforehand, because its
 * expiry ends the exchange. The blocking client turns both kinds of failure into a false return.
 */
#include "helpers/wait.h"
#include "net/socks_connect.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "net/error.h"
#include "tesso/net/net_helper.h"
#include "net/socks.h"
#include "net/socks_test_util.h"

namespace {

using boost::asio::ip::tcp;
using net::socks::version;
using net_test::bytes;

// The connector takes its settings through a shared pointer, so a test can still fill in userinfo
// on the returned object before building the connector.
std::shared_ptr<net::socks::endpoint> proxy_at(const tcp::endpoint& address, version ver) {
  auto out = std::make_shared<net::socks::endpoint>(address);
  out->ver = ver;
  return out;
}

// Only a placeholder: the tests that use it expect a refusal before a connection is tried.
const tcp::endpoint nowhere{boost::asio::ip::make_address("127.0.0.1"), 9};

TEST(socks_connector, refuses_bad_input_at_once) {
  boost::asio::io_context io;
  boost::asio::steady_timer timer{io};
  timer.expires_after(std::chrono::seconds(10));

  try {
    // A connector without an endpoint can be built; the error comes from calling it. It is thrown
    // directly and not stored in a future.
    net::socks::connector{}("1.2.3.4", "80", timer);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Unexpected nullptr of net::socks::endpoint", e.what());
  }

  struct row {
    version ver;
    std::string host;
    const char* port;
    net::error expected;
  };
  // The ports are empty, followed by a letter, above 65535 and negative. As for hosts, SOCKS 4a
  // cannot carry IPv6, plain SOCKS 4 takes neither IPv6 nor a name, and a SOCKS 5 name has one
  // length byte, so 256 characters are one too many.
  const std::vector<row> rows = {
      {version::socks4a, "1.2.3.4", "", net::error::invalid_port_value},
      {version::socks4a, "1.2.3.4", "80a", net::error::invalid_port_value},
      {version::socks4a, "1.2.3.4", "70000", net::error::invalid_port_value},
      {version::socks4a, "1.2.3.4", "-1", net::error::invalid_port_value},
      {version::socks4a, "::1", "80", net::error::invalid_host_value},
      {version::socks4, "::1", "80", net::error::invalid_host_value},
      {version::socks4, "example.com", "80", net::error::invalid_host_value},
      {version::socks5, std::string(256, 'n'), "80", net::error::invalid_host_value},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host + " port " + r.port);
    const net::socks::connector connector{proxy_at(nowhere, r.ver)};
    try {
      connector(r.host, r.port, timer);
      ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
      // The code tells the kind of error and the text tells which argument was at fault. Both are
      // checked, as callers may show only the text.
      EXPECT_EQ(make_error_code(r.expected), e.code());
      const std::string what = e.what();
      const char* text =
          r.expected == net::error::invalid_port_value ? "Remote port for socks proxy" : "Address for socks proxy";
      EXPECT_NE(std::string::npos, what.find(text)) << what;
    }
  }
  // Nothing was started, so nothing is waiting on the timer.
  EXPECT_EQ(0u, timer.cancel());

  // Credentials with a SOCKS 4 kind cannot travel either.
  auto with_creds = proxy_at(nowhere, version::socks4a);
  with_creds->userinfo = {"user", "pass"};
  // Only SOCKS 5 has a step for user name and password. The call has to throw instead of leaving
  // the credentials out unnoticed.
  EXPECT_THROW(net::socks::connector{with_creds}("host", "80", timer), std::system_error);
}

TEST(socks_connector, requests_by_destination) {
  struct row {
    version ver;
    std::string host;
    std::string port;
    std::string request;
  };
  const std::vector<row> rows = {
      {version::socks4, "1.2.3.4", "80", bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0})},
      {version::socks4, "1.2.3.4", "0", bytes({4, 1, 0, 0, 1, 2, 3, 4, 0})},
      {version::socks4a, "example.com", "65535", bytes({4, 1, 0xFF, 0xFF, 0, 0, 0, 1, 0}) + "example.com" + bytes({0})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host + ":" + r.port);
    net_test::scripted_proxy proxy{{{r.request, bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})}}};
    const net::socks::connector connector{proxy_at(proxy.endpoint(), r.ver)};
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    // A timer whose expiry was never set counts as expired, so its wait would finish at once and
    // end the exchange.
    timer.expires_after(std::chrono::seconds(10));
    auto result = connector(r.host, r.port, timer);
    // Runs one handler at a time and stops as soon as the future is ready. A plain run() would go
    // on until the timer's wait ended as well. A result of 0 means that ten seconds passed or no
    // work is left, which ends the loop too.
    while (!result.is_ready() && io.run_one_for(std::chrono::seconds(10)) != 0) {
    }
    timer.cancel();
    // Has to come before get(), which would block for good on an unready future, since nothing
    // else runs the io_context.
    ASSERT_TRUE(result.is_ready());
    tcp::socket socket = result.get();
    EXPECT_TRUE(socket.is_open());
    socket.close();
    ASSERT_EQ(1u, proxy.received().size());
    EXPECT_EQ(r.request, proxy.received()[0]);
  }

  // SOCKS 5 with credentials and an IPv6 destination.
  const std::string greeting = bytes({5, 2, 0, 2});
  const std::string auth = bytes({1, 1}) + "u" + bytes({1}) + "p";
  const std::string connect6 = bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80});
  net_test::scripted_proxy proxy{
      {{greeting, bytes({5, 2})}, {auth, bytes({1, 0})}, {connect6, bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})}}};
  auto setting = proxy_at(proxy.endpoint(), version::socks5);
  setting->userinfo = {"u", "p"};
  boost::asio::io_context io;
  boost::asio::steady_timer timer{io};
  timer.expires_after(std::chrono::seconds(10));
  // "::1" arrives as text but has to be recognised as an address: the request carries address type
  // 4 and 16 bytes, not type 3 with a name.
  auto result = net::socks::connector{setting}("::1", "80", timer);
  while (!result.is_ready() && io.run_one_for(std::chrono::seconds(10)) != 0) {
  }
  timer.cancel();
  EXPECT_TRUE(result.get().is_open());
  // Comparing the whole list checks the order of the three messages and that nothing else was
  // sent.
  EXPECT_EQ((std::vector<std::string>{greeting, auth, connect6}), proxy.received());
}

TEST(socks_connector, failures_reach_the_future) {
  {
    net_test::scripted_proxy proxy{{{bytes({4, 1, 0, 0x50, 1, 2, 3, 4, 0}), bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}}};
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    timer.expires_after(std::chrono::seconds(10));
    auto result = net::socks::connector{proxy_at(proxy.endpoint(), version::socks4)}("1.2.3.4", "80", timer);
    while (!result.is_ready() && io.run_one_for(std::chrono::seconds(10)) != 0) {
    }
    timer.cancel();
    try {
      // The refusal code 0x5B is known only after the exchange, so it is thrown here by get() and
      // not by the call that started it.
      result.get();
      ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(boost::system::error_code{net::socks::error::rejected}, e.code());
    }
  }
  {
    // A silent proxy: the caller's timer ends the exchange.
    net_test::scripted_proxy proxy{{{bytes({5, 1, 0}), ""}}, true};
    boost::asio::io_context io;
    boost::asio::steady_timer timer{io};
    // Far shorter than the ten seconds of the loop, so the timer ends the wait. It is not
    // cancelled afterwards, unlike in the other cases, because its expiry is what is being tested.
    timer.expires_after(std::chrono::milliseconds(100));
    auto result = net::socks::connector{proxy_at(proxy.endpoint(), version::socks5)}("1.2.3.4", "80", timer);
    while (!result.is_ready() && io.run_one_for(std::chrono::seconds(10)) != 0) {
    }
    try {
      result.get();
      ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
      // The expiry shows up as an aborted operation, not as a timeout error, which callers have to
      // expect.
      EXPECT_EQ(boost::asio::error::operation_aborted, e.code());
    }
  }
}

TEST(socks_connector, drives_the_blocking_client) {
  {
    // Bytes after the grant are the destination's.
    net_test::scripted_proxy proxy{
        {{bytes({4, 1, 0, 0x50, 0, 0, 0, 1, 0}) + "host" + bytes({0}), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}) + "hello"},
         {"ping", ""}}};
    tesso::net_utils::blocked_mode_client client;
    // Without TLS the bytes on the socket are the ones in the script, so "hello" and "ping" can be
    // compared directly.
    client.set_ssl(tesso::net_utils::ssl_options_t{tesso::net_utils::ssl_support_t::disabled});
    client.use_connector(net::socks::connector{proxy_at(proxy.endpoint(), version::socks4a)});
    ASSERT_TRUE(client.connect("host", "80", std::chrono::seconds(10)));
    std::string got;
    // "hello" came in the same reply as the grant. It can be received here only if the connector
    // read no more than the eight reply bytes.
    ASSERT_TRUE(client.recv(got, std::chrono::seconds(10)));
    EXPECT_EQ("hello", got);
    EXPECT_TRUE(client.send("ping", std::chrono::seconds(10)));
    client.disconnect();
    client.shutdown();
  }
  {
    net_test::scripted_proxy proxy{{{bytes({5, 1, 0}), ""}}, true};
    tesso::net_utils::blocked_mode_client client;
    client.set_ssl(tesso::net_utils::ssl_options_t{tesso::net_utils::ssl_support_t::disabled});
    client.use_connector(net::socks::connector{proxy_at(proxy.endpoint(), version::socks5)});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.connect("host", "80", std::chrono::milliseconds(200)));
    // The limit is well above the 200 milliseconds asked for, to allow for slow machines, but
    // still proves that connect does not wait without end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(3)));
    // Bad input fails the connection as well, without throwing.
    EXPECT_FALSE(client.connect("host", "80a", std::chrono::milliseconds(200)));
    // This connector has no endpoint and throws when called. connect() has to catch that and
    // return false, and the client stays usable after each earlier failure.
    client.use_connector(net::socks::connector{});
    EXPECT_FALSE(client.connect("host", "80", std::chrono::milliseconds(200)));
    client.shutdown();
  }
}

}  // namespace
