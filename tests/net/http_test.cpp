#include "net/http.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tesso/net/net_ssl.h"
#include "helpers/wait.h"
#include "net/socks_test_util.h"

extern char** environ;

namespace {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;
using tesso::net_utils::ssl_options_t;
using tesso::net_utils::ssl_support_t;
using tesso::net_utils::http::http_response_info;

const tcp::endpoint loopback{boost::asio::ip::make_address("127.0.0.1"), 0};

// Answers every request on every connection with `body`, keeping the
// connection alive, until destroyed. With `also_ipv6` it listens on ::1 at the
// same port too: a name such as localhost may resolve to either loopback, and a
// proxy may try only the first address it gets.
class http_server {
 public:
  explicit http_server(std::string body, bool also_ipv6 = false) : body_(std::move(body)) {
    acceptors_.emplace_back(io_, loopback);
    for (int attempt = 0; also_ipv6 && acceptors_.size() == 1 && attempt < 20; ++attempt) {
      if (attempt > 0) acceptors_.front() = tcp::acceptor{io_, loopback};
      const tcp::endpoint v6{boost::asio::ip::address_v6::loopback(), acceptors_.front().local_endpoint().port()};
      tcp::acceptor second{io_};
      boost::system::error_code error;
      second.open(v6.protocol(), error);
      if (!error) second.set_option(boost::asio::ip::v6_only{true}, error);
      if (!error) second.bind(v6, error);
      if (!error) second.listen(boost::asio::socket_base::max_listen_connections, error);
      if (!error) acceptors_.push_back(std::move(second));
    }
    for (tcp::acceptor& acceptor : acceptors_) threads_.emplace_back([this, &acceptor] { serve(acceptor); });
  }

  ~http_server() {
    stop_ = true;
    for (tcp::acceptor& acceptor : acceptors_) {
      boost::asio::io_context io;
      tcp::socket wake{io};
      boost::system::error_code ignored;
      wake.connect(acceptor.local_endpoint(), ignored);
      wake.close(ignored);
    }
    for (std::thread& t : threads_) t.join();
  }

  std::string port() const { return std::to_string(acceptors_.front().local_endpoint().port()); }
  int accepted() const { return accepted_; }

 private:
  void serve(tcp::acceptor& acceptor) {
    std::vector<std::thread> peers;
    while (!stop_) {
      auto peer = std::make_shared<tcp::socket>(io_);
      boost::system::error_code error;
      acceptor.accept(*peer, error);
      if (error || stop_) break;
      ++accepted_;
      peers.emplace_back([this, peer] {
        boost::system::error_code ec;
        std::string in;
        const std::string response =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
        for (;;) {
          const std::size_t n = boost::asio::read_until(*peer, boost::asio::dynamic_buffer(in), "\r\n\r\n", ec);
          if (ec) return;
          in.erase(0, n);
          boost::asio::write(*peer, boost::asio::buffer(response), ec);
          if (ec) return;
        }
      });
    }
    // Clients are gone by now, so every peer sees the end of its connection.
    for (std::thread& t : peers) t.join();
  }

  std::string body_;
  boost::asio::io_context io_;
  std::vector<tcp::acceptor> acceptors_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<std::thread> threads_;
};

void plain_server(net::http::client& client, const std::string& host, const std::string& port) {
  client.set_server(host, port, boost::none, ssl_options_t{ssl_support_t::disabled});
}

std::string get(net::http::client& client) {
  const http_response_info* info = nullptr;
  if (!client.invoke_get("/", 5s, {}, &info) || info == nullptr) return "<failed>";
  return info->m_body;
}

TEST(http_client, factory_makes_direct_clients) {
  http_server server{"direct"};
  net::http::client_factory factory;
  std::unique_ptr<tesso::net_utils::http::abstract_http_client> made = factory.create();
  ASSERT_NE(nullptr, made);
  EXPECT_FALSE(made->is_connected());
  auto* client = dynamic_cast<net::http::client*>(made.get());
  ASSERT_NE(nullptr, client);
  plain_server(*client, "127.0.0.1", server.port());
  EXPECT_EQ("direct", get(*client));
  // Through the interface, set_proxy reaches the override.
  EXPECT_TRUE(made->set_proxy(""));
}

TEST(http_client, set_proxy_chooses_the_route) {
  http_server server{"body"};
  net::http::client client;
  plain_server(client, "127.0.0.1", server.port());

  // Every call drops the live connection, whatever the text.
  for (const std::string text : {"", "127.0.0.1:9050", "socks5://127.0.0.1:1080", "socks5://localhost:1080"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(client.set_proxy(""));
    ASSERT_EQ("body", get(client));
    ASSERT_TRUE(client.is_connected());
    client.set_proxy(text);
    EXPECT_FALSE(client.is_connected());
  }

  // Unparsable text is refused, and the client then never connects, not
  // even directly to a server that is there.
  EXPECT_FALSE(client.set_proxy("socks5://localhost:1080"));
  EXPECT_EQ("<failed>", get(client));
  EXPECT_FALSE(client.connect(1s));
  EXPECT_TRUE(client.set_proxy(""));
  EXPECT_EQ("body", get(client));
}

TEST(http_client, proxy_without_scheme_speaks_socks4a) {
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nvia 4a";
  net_test::scripted_proxy proxy{
      {{net_test::bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0}) + "localhost" + net_test::bytes({0}),
        net_test::bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}) + reply}},
      true};
  {
    net::http::client client;
    plain_server(client, "localhost", "8080");
    ASSERT_TRUE(client.set_proxy("127.0.0.1:" + std::to_string(proxy.port())));
    EXPECT_EQ("via 4a", get(client));
  }
  ASSERT_EQ(1u, proxy.received().size());
  EXPECT_EQ(net_test::bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0}) + "localhost" + net_test::bytes({0}),
            proxy.received()[0]);
}

TEST(http_client, silent_proxy_fails_within_the_request_time_out) {
  net_test::scripted_proxy proxy{{{net_test::bytes({5, 1, 0}), ""}}, true};
  net::http::client client;
  plain_server(client, "127.0.0.1", "80");
  ASSERT_TRUE(client.set_proxy("socks5://127.0.0.1:" + std::to_string(proxy.port())));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.invoke_get("/", 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(3s));
}

// A real SOCKS 5 proxy with a user name and password in front of the server.
class socks5_proxy {
 public:
  socks5_proxy(const std::string& user, const std::string& pass) {
    {
      boost::asio::io_context io;
      tcp::acceptor probe{io, loopback};
      port_ = probe.local_endpoint().port();
    }
    const std::string port = std::to_string(port_);
    std::vector<std::string> args = {"microsocks", "-i", "127.0.0.1", "-p", port, "-u", user, "-P", pass};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "microsocks", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }

  ~socks5_proxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // Whether it was started and listens.
  bool ready() const {
    if (pid_ <= 0) return false;
    bool exited = false;
    const bool listens = zeld_test::wait_until(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) return exited = true;
          boost::asio::io_context io;
          tcp::socket s{io};
          boost::system::error_code error;
          s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, error);
          return !error;
        },
        std::chrono::seconds(10), 20ms);
    // A proxy that runs but never listens is a fault, not a missing tool.
    if (!listens) ADD_FAILURE() << "microsocks runs but does not listen on port " << port_;
    return listens && !exited;
  }

  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = 0;
  std::uint16_t port_ = 0;
};

TEST(http_client, through_a_real_socks5_proxy) {
  socks5_proxy proxy{"user", "pass"};
  if (!proxy.ready()) GTEST_SKIP() << "microsocks is not installed (scripts/install-deps.sh)";
  http_server server{"tunnelled", true};
  const std::string at = "127.0.0.1:" + std::to_string(proxy.port());
  net::http::client client;
  plain_server(client, "127.0.0.1", server.port());

  ASSERT_TRUE(client.set_proxy("socks5://user:pass@" + at));
  EXPECT_EQ("tunnelled", get(client));
  // By name as well: the proxy resolves it.
  plain_server(client, "localhost", server.port());
  EXPECT_EQ("tunnelled", get(client));
  const int accepted = server.accepted();

  ASSERT_TRUE(client.set_proxy("socks5://user:wrong@" + at));
  EXPECT_EQ("<failed>", get(client));
  ASSERT_TRUE(client.set_proxy("socks5://" + at));
  EXPECT_EQ("<failed>", get(client));
  EXPECT_EQ(accepted, server.accepted());
}

}  // namespace
