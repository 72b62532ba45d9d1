#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "tesso/misc_log_ex.h"
#include "tesso/mlog_stderr.h"
#include "tesso/net/http_protocol_handler.h"
#include "tesso/net/http_server_impl_base.h"
#include "helpers/wait.h"
#include "tcp_test_support.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;
using namespace std::chrono_literals;

namespace {

struct echo_server : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
    r.m_body = q.m_URI;
    return true;
  }
};

using http_server_t = boosted_tcp_server<http_custom_handler<>>;

TEST(HttpServer, PipelinedRequestsAnsweredAtOnceAndCloseOnRequest) {
  echo_server handler;
  http_server_t server(e_connection_type_RPC);
  server.get_shared_state().m_phandler = &handler;
  server.get_shared_state().m_max_request_bytes = 1048576;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));

  tcp_test::client c(server.get_bound_port());
  c.send("GET /one HTTP/1.1\r\nHost: h\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string got;
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (got.find("/two") == std::string::npos && std::chrono::steady_clock::now() < end) got += c.read(1, 200ms);
  EXPECT_NE(got.find("Content-Length: 4\r\n"), std::string::npos);
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(got.find("\r\n\r\n/one"), std::string::npos);
  EXPECT_NE(got.find("\r\n\r\n/two"), std::string::npos);

  c.send("GET /bye HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(c.closed_by_peer(30s));

  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
}

// A handler that blocks "/block" until released and notes the threads that ran handlers.
struct blocking_server : echo_server {
  std::mutex lock;
  std::condition_variable cond;
  bool released = false;
  std::atomic<bool> blocking{false};
  std::set<std::thread::id> threads;
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base& c) override {
    std::unique_lock<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
    if (q.m_URI == "/block") {
      blocking = true;
      // Bounded only so that a failing run ends; the others are answered long before.
      cond.wait_for(guard, 120s, [this] { return released; });
      blocking = false;
    }
    return echo_server::handle_http_request(q, r, c);
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      released = true;
    }
    cond.notify_all();
  }
  // A running server of two workers with this handler; null if it did not start.
  static std::unique_ptr<http_server_t> start(blocking_server& handler, bool spread) {
    auto server = std::make_unique<http_server_t>(e_connection_type_RPC);
    server->get_shared_state().m_phandler = &handler;
    server->spread_connections(spread);
    if (!server->init_server(0, "127.0.0.1") || !server->run_server(2, false)) return nullptr;
    return server;
  }
};

// Any free worker takes a connection's ready request: a handler that blocks
// holds up no other connection while the second worker is free, and a stop
// with connections open ends and closes them.
// Both ways a server runs its workers: all on one context, and each on its
// own with the connections spread over them (the RPC server's way), where a
// held-up context gets a rescuer.
class BlockedHandler : public ::testing::TestWithParam<bool> {};

TEST_P(BlockedHandler, HoldsUpNoOtherConnection) {
  const bool spread = GetParam();
  blocking_server handler;
  auto server = blocking_server::start(handler, spread);
  ASSERT_TRUE(server);

  std::vector<std::unique_ptr<tcp_test::client>> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(new tcp_test::client(server->get_bound_port()));
  const auto answered = [&](std::size_t i, const std::string& uri) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got.find("\r\n\r\n" + uri) == std::string::npos && std::chrono::steady_clock::now() < end)
      got += clients[i]->read(1, 50ms);
    return got.find("\r\n\r\n" + uri) != std::string::npos;
  };
  for (std::size_t i = 0; i < clients.size(); ++i) {
    clients[i]->send("GET /c" + std::to_string(i) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_TRUE(answered(i, "/c" + std::to_string(i))) << i;
  }
  // Blocked once the watcher sleeps, so that the handler's start must wake it.
  if (spread) {
    ASSERT_TRUE(zeld_test::wait_until([&] { return server->watcher_sleeps(); }));
  }
  clients[0]->send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load(); }));
  // Each of the other connections, and new ones, whichever worker accepted
  // them: so many that a strand shared between connections would show.
  for (int i = 0; i < 200; ++i) clients.emplace_back(new tcp_test::client(server->get_bound_port()));
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 1; i < clients.size(); ++i) {
      const std::string uri = "/next" + std::to_string(round);
      clients[i]->send("GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_TRUE(answered(i, uri)) << i << " " << uri;
    }
  EXPECT_TRUE(handler.blocking);  // all of it while the first handler blocked
  handler.release();
  EXPECT_TRUE(answered(0, "/block"));
  {
    // Spread, a rescuer ran the blocked worker's connections meanwhile.
    std::lock_guard<std::mutex> guard(handler.lock);
    if (spread) {
      EXPECT_GE(handler.threads.size(), 3u);
    } else {
      EXPECT_EQ(handler.threads.size(), 2u);
    }
  }

  server->send_stop_signal();
  EXPECT_TRUE(server->timed_wait_server_stop(5000));
  server.reset();
  for (auto& c : clients) EXPECT_TRUE(c->closed_by_peer(30s));
}

INSTANTIATE_TEST_SUITE_P(HttpServer, BlockedHandler, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SpreadOverContexts" : "OneContext";
                         });

// A stop while a worker's handler blocks and a rescuer runs its context: the
// rescuer and the watcher end, the stop waits for the worker, and the server
// is freed with nothing of it still running.
TEST(HttpServer, StopWhileARescuedHandlerBlocks) {
  blocking_server handler;
  auto server = blocking_server::start(handler, true);
  ASSERT_TRUE(server);

  std::vector<std::unique_ptr<tcp_test::client>> clients;
  clients.emplace_back(new tcp_test::client(server->get_bound_port()));
  clients[0]->send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load(); }));
  // Two more connections: one of them shares the blocked worker's context.
  for (int i = 1; i <= 2; ++i) {
    clients.emplace_back(new tcp_test::client(server->get_bound_port()));
    clients[i]->send("GET /c HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (got.find("\r\n\r\n/c") == std::string::npos && std::chrono::steady_clock::now() < end)
      got += clients[i]->read(1, 50ms);
    EXPECT_NE(got.find("\r\n\r\n/c"), std::string::npos) << i;
  }

  server->send_stop_signal();
  handler.release();
  EXPECT_TRUE(server->timed_wait_server_stop(30000));
  server.reset();
  for (auto& c : clients) EXPECT_TRUE(c->closed_by_peer(30s));
}

TEST(HttpServer, MalformedRequestClosesWithoutAnswer) {
  echo_server handler;
  http_server_t server(e_connection_type_RPC);
  server.get_shared_state().m_phandler = &handler;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(1, false));
  tcp_test::client c(server.get_bound_port());
  c.send("PATCH / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(c.read(1, 2s), "");
  EXPECT_TRUE(c.closed_by_peer(30s));
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
}

struct plain_http_server : tesso::http_server_impl_base<plain_http_server> {
  bool handle_http_request(const http_request_info&, http_response_info&, connection_context_base&) override {
    return true;
  }
};

// In a child: a server whose workers cannot be made (no task may be added
// for a user without privileges under RLIMIT_NPROC 0) runs; 0 when the run failed.
int run_without_workers() {
  mlog_configure_stderr();
  el::Loggers::setCategories("net.http:INFO", true);
  plain_http_server server;
  const auto rng = [](std::uint64_t n, std::uint8_t* out) { std::fill(out, out + n, std::uint8_t(1)); };
  if (!server.init(rng, "0", "127.0.0.1", "::1", false, true, {}, boost::none, ssl_options_t{}, 4, 4, 4, 4096))
    return 2;
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 3;
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 4;
  return server.run(3, false) ? 5 : 0;
}

// The run says that it runs, with the server's thread count, and then that it failed.
TEST(HttpServer, RunThatCannotStartItsWorkersSaysSo) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(run_without_workers()), ::testing::ExitedWithCode(0),
              "Run net_service loop\\( 3 threads\\)\\.\\.\\..*Failed to run net tcp server!");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
