#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tesso/misc_log_ex.h"
#include "tesso/mlog_stderr.h"
#include "tesso/net/http_protocol_handler.h"
#include "tesso/net/http_server_impl_base.h"
#include "helpers/wait.h"
#include "tcp_test_support.h"
#include <boost/asio/read_until.hpp>
#include <boost/make_shared.hpp>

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

// Stops and frees a server on a thread of its own. A stop that does not end
// within the suite's scaled limit fails, with a line that says so, instead of
// holding its test until ctest's limit; such a server is left as it is.
template <class Server>
bool stopped_within_limit(Server* server) {
  if (!server) return true;
  auto ended = std::make_shared<std::promise<bool>>();
  std::future<bool> result = ended->get_future();
  std::thread stopper([server, ended] {
    server->send_stop_signal();
    const bool workers_ended = server->timed_wait_server_stop(5000);
    delete server;
    ended->set_value(workers_ended);
  });
  const auto limit = zeld_test::scaled(zeld_test::default_wait_limit);
  if (result.wait_for(limit) != std::future_status::ready) {
    stopper.detach();
    ADD_FAILURE() << "the server's stop did not end within " << limit.count() << " ms";
    return false;
  }
  stopper.join();
  const bool workers_ended = result.get();
  EXPECT_TRUE(workers_ended) << "the server's workers did not end";
  return workers_ended;
}

// For the tests that end early: their server's stop is bounded too.
struct bounded_stop {
  template <class Server>
  void operator()(Server* server) const {
    stopped_within_limit(server);
  }
};

template <class Server>
bool stopped(std::unique_ptr<Server, bounded_stop>& server) {
  return stopped_within_limit(server.release());
}

// A handler that blocks "/block..." until released and notes the threads that
// ran handlers. "/blockbig" answers with big_answer bytes more.
struct blocking_server : echo_server {
  static constexpr std::size_t big_answer = 32 << 20;
  std::mutex lock;
  std::condition_variable cond;
  bool released = false;         // every blocked handler, for good
  int permits = 0;               // one blocked handler each
  std::set<std::string> let_go;  // the blocked handlers of these URIs
  std::atomic<int> blocking{0};
  std::set<std::thread::id> threads;
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base& c) override {
    std::unique_lock<std::mutex> guard(lock);
    threads.insert(std::this_thread::get_id());
    if (q.m_URI.rfind("/block", 0) == 0) {
      ++blocking;
      // Bounded only so that a failing run ends: every test releases its handlers.
      cond.wait_for(guard, 120s, [&] { return released || permits > 0 || let_go.count(q.m_URI) > 0; });
      if (!released && !let_go.count(q.m_URI) && permits > 0) --permits;
      --blocking;
    }
    const bool ok = echo_server::handle_http_request(q, r, c);
    if (q.m_URI == "/blockbig") r.m_body.append(big_answer, 'b');
    return ok;
  }
  void release_uri(const std::string& uri) {
    {
      std::lock_guard<std::mutex> guard(lock);
      let_go.insert(uri);
    }
    cond.notify_all();
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(lock);
      released = true;
    }
    cond.notify_all();
  }
  void release_one() {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++permits;
    }
    cond.notify_all();
  }
  // A running server of `workers` workers with this handler; null if it did not start.
  static std::unique_ptr<http_server_t, bounded_stop> start(blocking_server& handler, bool spread,
                                                            std::size_t workers = 2) {
    std::unique_ptr<http_server_t, bounded_stop> server(new http_server_t(e_connection_type_RPC));
    server->get_shared_state().m_phandler = &handler;
    server->spread_connections(spread);
    if (!server->init_server(0, "127.0.0.1") || !server->run_server(workers, false)) return nullptr;
    return server;
  }
};

// Releases the blocked handlers however the test ends; made after the
// server, so that it runs before the server's stop waits for them.
struct release_at_end {
  blocking_server& handler;
  ~release_at_end() { handler.release(); }
};

// Reads what a client was sent until `uri`'s answer came or `deadline` passed.
bool answered_by(tcp_test::client& c, std::string& got, const std::string& uri,
                 std::chrono::steady_clock::time_point deadline) {
  while (got.find("\r\n\r\n" + uri) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    got += c.read(1, 20ms);
  return got.find("\r\n\r\n" + uri) != std::string::npos;
}

// Waits for `ticks` more ticks of the server's watcher.
bool watcher_ticked(const http_server_t& server, std::uint64_t ticks) {
  const std::uint64_t until = server.watcher_ticks() + ticks;
  return zeld_test::wait_until([&] { return server.watcher_ticks() >= until; }, 30s, 1ms);
}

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
  const release_at_end guard{handler};

  std::vector<std::unique_ptr<tcp_test::client>> clients;
  for (int i = 0; i < 4; ++i) clients.emplace_back(new tcp_test::client(server->get_bound_port()));
  const auto answered = [&](std::size_t i, const std::string& uri) {
    std::string got;
    return answered_by(*clients[i], got, uri, std::chrono::steady_clock::now() + 30s);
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
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() > 0; }));
  // Each of the other connections, and new ones, whichever worker accepted
  // them: so many that a strand shared between connections would show. All of
  // them within one bound, and the first one left unanswered ends the wait,
  // so that a rescue that never comes fails the test at that bound.
  for (int i = 0; i < 200; ++i) clients.emplace_back(new tcp_test::client(server->get_bound_port()));
  const auto deadline = std::chrono::steady_clock::now() + zeld_test::scaled(20s);
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 1; i < clients.size(); ++i) {
      const std::string uri = "/next" + std::to_string(round);
      clients[i]->send("GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n");
      std::string got;
      ASSERT_TRUE(answered_by(*clients[i], got, uri, deadline)) << i << " " << uri;
    }
  EXPECT_TRUE(handler.blocking.load() > 0);  // all of it while the first handler blocked
  handler.release();
  EXPECT_TRUE(answered(0, "/block"));
  {
    // Spread, a rescuer ran the blocked worker's connections meanwhile.
    std::lock_guard<std::mutex> lock(handler.lock);
    if (spread) {
      EXPECT_GE(handler.threads.size(), 3u);
    } else {
      EXPECT_EQ(handler.threads.size(), 2u);
    }
  }

  ASSERT_TRUE(stopped(server));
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
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() > 0; }));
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
  ASSERT_TRUE(stopped(server));
  for (auto& c : clients) EXPECT_TRUE(c->closed_by_peer(30s));
}

// The rescue's bound: the workers' handlers and the rescuers at work never
// outnumber the workers. Three workers, connection k on context (k + 1) % 3.
// Two handlers block: one free worker, so one of their contexts is rescued
// and the other is not. All three block: the rescuer leaves, and nothing is
// rescued. One of them ends: of the two contexts then held at once, one is
// rescued. Released, every request is answered.
TEST(HttpServer, RescuersNeverOutnumberTheFreeWorkers) {
  blocking_server handler;
  auto server = blocking_server::start(handler, true, 3);
  ASSERT_TRUE(server);
  const release_at_end guard{handler};
  std::vector<std::unique_ptr<tcp_test::client>> clients;
  std::vector<std::string> got(5);
  const auto ask = [&](std::size_t i, const std::string& uri) {
    clients[i]->send("GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n");
  };
  const auto answered = [&](std::size_t i, const std::string& uri, std::chrono::milliseconds within) {
    return answered_by(*clients[i], got[i], uri, std::chrono::steady_clock::now() + within);
  };
  // Each blocking request only once the rescuers are back: one still at work
  // on the request's context would take it.
  const auto rescuers_back = [&] { return zeld_test::wait_until([&] { return server->rescuers_at_work() == 0; }); };
  for (std::size_t i = 0; i < got.size(); ++i) {
    clients.emplace_back(new tcp_test::client(server->get_bound_port()));
    ask(i, "/hello");
    ASSERT_TRUE(answered(i, "/hello", 30s)) << i;
  }
  // A long request on context 2 gets a rescuer, which goes back once the worker is free.
  ask(4, "/block-early");
  ASSERT_TRUE(zeld_test::wait_until([&] { return server->rescuers_at_work() == 1; }));
  handler.release_uri("/block-early");
  ASSERT_TRUE(answered(4, "/block-early", 30s));

  ASSERT_TRUE(rescuers_back());
  std::uint64_t rescues = server->rescues();
  ask(1, "/block1");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 1; }));
  // The one context held gets the next rescuer, which stays while its worker blocks.
  ASSERT_TRUE(zeld_test::wait_until([&] { return server->rescues() > rescues && server->rescuers_at_work() == 1; }));
  ask(0, "/block0");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 2; }));
  ask(3, "/c3");  // behind /block0
  ask(4, "/c4");  // behind /block1, whose context has the rescuer
  ASSERT_TRUE(answered(4, "/c4", 30s));
  ASSERT_TRUE(watcher_ticked(*server, 20));
  EXPECT_EQ(server->rescuers_at_work(), 1u);
  EXPECT_FALSE(answered(3, "/c3", 1ms));

  ask(2, "/block2");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 3; }));
  ASSERT_TRUE(rescuers_back());
  rescues = server->rescues();
  ask(4, "/again");
  ASSERT_TRUE(watcher_ticked(*server, 20));
  EXPECT_EQ(server->rescues(), rescues);
  EXPECT_EQ(server->rescuers_at_work(), 0u);
  EXPECT_FALSE(answered(3, "/c3", 1ms));
  EXPECT_FALSE(answered(4, "/again", 1ms));

  // Context 0's worker comes free, with nothing behind it: contexts 1 and 2
  // are held in the same tick, and one free worker allows one rescuer.
  handler.release_uri("/block2");
  ASSERT_TRUE(answered(2, "/block2", 30s));
  ASSERT_TRUE(zeld_test::wait_until([&] { return answered(3, "/c3", 1ms) || answered(4, "/again", 1ms); }));
  ASSERT_TRUE(watcher_ticked(*server, 20));
  EXPECT_EQ(server->rescues(), rescues + 1);
  EXPECT_EQ(server->rescuers_at_work(), 1u);
  EXPECT_FALSE(answered(3, "/c3", 1ms) && answered(4, "/again", 1ms));

  handler.release();
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(answered(i, "/block" + std::to_string(i), 30s)) << i;
  EXPECT_TRUE(answered(3, "/c3", 30s));
  EXPECT_TRUE(answered(4, "/again", 30s));
  EXPECT_TRUE(stopped(server));
}

// A rescuer that ran a handler while its context's worker came free goes
// back with the rest of that handler's work queued on the context, here the
// rest of a large answer: the worker, asleep in the context's wait, is woken
// for it. Two workers, connections 0 and 2 on one context.
TEST(HttpServer, WorkARescuerLeftQueuedIsTakenUpByTheWorker) {
  blocking_server handler;
  auto server = blocking_server::start(handler, true, 2);
  ASSERT_TRUE(server);
  const release_at_end guard{handler};
  std::vector<std::unique_ptr<tcp_test::client>> clients;
  std::vector<std::string> got(3);
  for (std::size_t i = 0; i < got.size(); ++i) {
    clients.emplace_back(new tcp_test::client(server->get_bound_port()));
    clients[i]->send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(answered_by(*clients[i], got[i], "/hello", std::chrono::steady_clock::now() + 30s)) << i;
  }
  ASSERT_TRUE(zeld_test::wait_until([&] { return server->rescuers_at_work() == 0; }));
  const std::uint64_t rescues = server->rescues();
  const std::uint64_t rescued = server->rescued_handlers();
  clients[0]->send("GET /block0 HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 1 && server->rescues() > rescues; }));
  clients[2]->send("GET /blockbig HTTP/1.1\r\nHost: h\r\n\r\n");  // the rescuer takes it
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 2; }));
  EXPECT_EQ(server->rescued_handlers(), rescued + 1);
  handler.release_uri("/block0");
  ASSERT_TRUE(answered_by(*clients[0], got[0], "/block0", std::chrono::steady_clock::now() + 30s));
  ASSERT_TRUE(watcher_ticked(*server, 5));  // the worker is back in its wait meanwhile
  handler.release_uri("/blockbig");
  const std::size_t whole = std::string("/blockbig").size() + blocking_server::big_answer;
  std::string& big = got[2];
  const auto deadline = std::chrono::steady_clock::now() + zeld_test::scaled(30s);
  std::size_t body = std::string::npos;
  while (std::chrono::steady_clock::now() < deadline) {
    if (body == std::string::npos) {
      const std::size_t at = big.find("\r\n\r\n/blockbig");
      if (at != std::string::npos) body = at + 4;
    }
    if (body != std::string::npos && big.size() >= body + whole) break;
    big += clients[2]->read(1 << 20, 50ms);
  }
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(big.size() - body, whole);
  EXPECT_TRUE(stopped(server));
}

// Threads of this process now.
std::size_t process_threads() {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// One client whose every request runs long, with nothing behind it: the held
// context is looked at, but no thread starts and no rescuer runs a handler.
TEST(HttpServer, LoneLongReaderStartsNoThread) {
  blocking_server handler;
  auto server = blocking_server::start(handler, true);
  ASSERT_TRUE(server);
  const release_at_end guard{handler};
  tcp_test::client c(server->get_bound_port());
  std::string got;
  c.send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(answered_by(c, got, "/hello", std::chrono::steady_clock::now() + 30s));
  // The watcher starts its rescuers before its first tick.
  ASSERT_TRUE(zeld_test::wait_until([&] { return server->watcher_ticks() > 0; }));
  const std::uint64_t started = server->threads_started();
  const std::size_t threads = process_threads();
  for (int i = 0; i < 20; ++i) {
    // The next request only once the rescuer is back: else it might take it.
    ASSERT_TRUE(zeld_test::wait_until([&] { return server->rescuers_at_work() == 0; }));
    const std::uint64_t rescues = server->rescues();
    const std::string uri = "/block" + std::to_string(i);
    c.send("GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(zeld_test::wait_until([&] { return handler.blocking.load() == 1; }));
    // Looked after in every round: the one rescuer came back to the pool.
    ASSERT_TRUE(zeld_test::wait_until([&] { return server->rescues() > rescues; })) << i;
    ASSERT_TRUE(watcher_ticked(*server, 5));
    EXPECT_EQ(process_threads(), threads) << i;
    handler.release_one();
    ASSERT_TRUE(answered_by(c, got, uri, std::chrono::steady_clock::now() + 30s)) << i;
  }
  EXPECT_EQ(server->threads_started(), started);
  EXPECT_EQ(server->rescued_handlers(), 0u);
  EXPECT_TRUE(stopped(server));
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

// HTTP connections on one io_context run by two threads, accepted and
// started here so that a test can hold one: at most one from a host.
class HttpLimits : public ::testing::Test {
 protected:
  using conn_t = connection<http_custom_handler<>>;
  // Each limit that a held connection must count under, the other one wide.
  struct limit_row {
    const char* name;
    std::uint64_t per_host, total;
  };
  static constexpr limit_row kLimits[] = {{"at the host's limit", 1, 4}, {"at the total", 4, 1}};
  // The limits as the RPC server's base asks them.
  struct config_limit : i_connection_limit {
    explicit config_limit(http_handler_config& c) : config(c) {}
    bool is_host_limit(const network_address& address) override { return config.refuses(address); }
    admission admit(const network_address& address, bool may_wait) override { return config.admit(address, may_wait); }
    admission recheck(const network_address& address, bool may_wait) override {
      return config.recheck(address, may_wait);
    }
    void abandon_wait(const network_address& address) override { config.abandon_wait(address); }
    http_handler_config& config;
  };
  // A connection's peer, plain or in TLS.
  struct peer {
    peer(unsigned short port, boost::asio::ssl::context* tls_ctx)
        : stream(io, tls_ctx ? *tls_ctx : plain_ctx), tls(tls_ctx != nullptr) {
      stream.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    // The answer's body, or empty when none came.
    std::string call(const std::string& uri, const std::string& fields = "") {
      const std::string request = "GET " + uri + " HTTP/1.1\r\n" + fields + "\r\n";
      boost::system::error_code ec;
      std::string got;
      if (tls) {
        boost::asio::write(stream, boost::asio::buffer(request), ec);
        if (!ec) boost::asio::read_until(stream, boost::asio::dynamic_buffer(got), "\r\n\r\n" + uri, ec);
      } else {
        boost::asio::write(stream.next_layer(), boost::asio::buffer(request), ec);
        if (!ec) boost::asio::read_until(stream.next_layer(), boost::asio::dynamic_buffer(got), "\r\n\r\n" + uri, ec);
      }
      return ec ? std::string() : got.substr(got.find("\r\n\r\n") + 4);
    }
    boost::asio::io_context io;
    boost::asio::ssl::context plain_ctx{boost::asio::ssl::context::tls_client};
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
    bool tls;
  };

  void SetUp() override {
    state->m_phandler = &handler;
    state->m_max_request_bytes = 1048576;
    set_limits(1, 4);
    state->admission_wait = 0ms;  // refused at once, unless a test waits
    state->on_input_end = [this] {
      if (hold_input_end.load()) wait_at_gate();
    };
    state->limit = &limit;
    {
      tools::lock_guard guard(state->m_lock);
      state->m_admission = &limit;
    }
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    release();
    handler.release();
    conns.clear();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  void set_limits(std::uint64_t per_host, std::uint64_t total) {
    tools::lock_guard guard(state->m_lock);
    state->m_max_private_ip_connections = per_host;
    state->m_max_connections = total;
  }
  void use_tls(bool on) {
    if (!on) return;
    state->m_ssl_options = ssl_options_t{ssl_support_t::enabled};
    state->m_ssl_context = state->m_ssl_options.create_context(boost::asio::ssl::stream_base::client);
    ASSERT_TRUE(tcp_test::use_ec_certificate(state->m_ssl_context));
    client_tls.set_verify_mode(boost::asio::ssl::verify_none);
  }
  // A new connection from 127.0.0.1 and its peer; null when the limit refused
  // it. `first` runs once the peer is connected, before the node takes it up.
  boost::shared_ptr<conn_t> connect(std::unique_ptr<peer>& p, bool tls, const std::function<void(peer&)>& first = {}) {
    auto c = accept(p, tls, first);
    return c && admitted(c, *p) ? c : nullptr;
  }
  // As connect, but it returns while the connection may still wait at a limit.
  boost::shared_ptr<conn_t> accept(std::unique_ptr<peer>& p, bool tls, const std::function<void(peer&)>& first = {}) {
    p.reset(new peer(acceptor.local_endpoint().port(), tls ? &client_tls : nullptr));
    if (first) first(*p);
    boost::asio::ip::tcp::socket s(io);
    acceptor.accept(s);
    auto c = boost::make_shared<conn_t>(io, std::move(s), state, e_connection_type_RPC,
                                        tls ? ssl_support_t::enabled : ssl_support_t::disabled);
    conns.push_back(c);
    return c->start(true, true) ? c : nullptr;
  }
  // Whether the limit let `c` in, once it no longer waits; its handshake then.
  bool admitted(const boost::shared_ptr<conn_t>& c, peer& p) {
    if (!tcp_test::wait_for([&] { return !c->admission_waits(); })) {
      ADD_FAILURE() << "still waiting at a limit: a wait that never ends is no refusal";
      return false;
    }
    if (c->status() == conn_t::not_started) return false;
    if (p.tls) p.stream.handshake(boost::asio::ssl::stream_base::client);
    return true;
  }
  // Holds `c` in a handler of the io_context until release(), as a step
  // queued behind other connections' work holds it.
  void hold(boost::shared_ptr<conn_t> c) {
    boost::asio::post(io, [this, c] { wait_at_gate(); });
  }
  void wait_at_gate() {
    std::unique_lock<std::mutex> guard(gate);
    ++held;
    gate_cond.wait_for(guard, 120s, [this] { return released; });
    --held;
  }
  // Holds both threads of the io_context until release(): no step of any
  // connection runs, as behind other connections' slow requests.
  void hold_workers() {
    for (int i = 0; i < 2; ++i) boost::asio::post(io, [this] { wait_at_gate(); });
    ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 2; }));
  }
  void release() {
    {
      std::lock_guard<std::mutex> guard(gate);
      released = true;
    }
    gate_cond.notify_all();
  }
  // The answer whose body is `uri`, read to its end, or what came within the time limit.
  static std::string read_answer(boost::asio::ip::tcp::socket& sock, const std::string& uri) {
    std::string got;
    while (got.find("\r\n\r\n" + uri) == std::string::npos) {
      const std::string more = zeld_test::read_some_within(sock.native_handle(), 65536);
      if (more.empty()) break;
      got += more;
    }
    return got;
  }
  // Ready for the next case: nothing held, no connection kept.
  void next_case() {
    ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 0; }));
    conns.clear();
    std::lock_guard<std::mutex> guard(gate);
    released = false;
  }
  // Every connection of the case finished or never started.
  bool all_ended() {
    return tcp_test::wait_for([&] {
      return std::all_of(conns.begin(), conns.end(), [](const boost::shared_ptr<conn_t>& k) {
        return k->status() == conn_t::finished || k->status() == conn_t::not_started;
      });
    });
  }
  std::uint64_t waiting() {
    tools::lock_guard guard(state->m_lock);
    return state->m_total_waiting;
  }
  std::pair<std::uint64_t, std::uint64_t> counts() {
    tools::lock_guard guard(state->m_lock);
    const auto it = state->m_host_connections.find("127.0.0.1");
    return {state->m_total_connections, it == state->m_host_connections.end() ? 0 : it->second};
  }

  blocking_server handler;  // echoes; blocks "/block..." until released
  boost::asio::io_context io;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      new boost::asio::executor_work_guard<boost::asio::io_context::executor_type>(io.get_executor())};
  std::vector<std::thread> threads;
  std::shared_ptr<conn_t::shared_state> state = std::make_shared<conn_t::shared_state>();
  config_limit limit{*state};
  boost::asio::ssl::context client_tls{boost::asio::ssl::context::tls_client};
  boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::vector<boost::shared_ptr<conn_t>> conns;
  std::mutex gate;
  std::condition_variable gate_cond;
  bool released = false;
  std::atomic<int> held{0};
  std::atomic<bool> hold_input_end{false};  // the thread that read a peer's end waits at the gate
};

// A connection closed by its peer, or by the node after a "Connection: close"
// answer, holds no place once its socket closed, while a handler still holds
// the connection: the next from its host at the limit is served. Counted once
// over its keep-alive requests, uncounted once when it goes at last.
TEST_F(HttpLimits, ClosedConnectionStillHeldCountsNoMore) {
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  const struct {
    const char* name;
    bool tls;
    bool node_closes;
  } cases[] = {{"peer closes", false, false}, {"peer closes, TLS", true, false}, {"node closes", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_tls(c.tls);
    std::unique_ptr<peer> first, second, third;
    auto a = connect(first, c.tls);
    ASSERT_TRUE(a);
    EXPECT_EQ(first->call("/one"), "/one");
    EXPECT_EQ(first->call("/two"), "/two");
    EXPECT_EQ(counts(), pair(1, 1));
    EXPECT_FALSE(connect(third, false)) << "over the limit";

    // From here only a handler held on a condition keeps the connection.
    hold(a);
    const boost::weak_ptr<conn_t> held = a;
    conns.clear();
    a.reset();
    if (c.node_closes) {
      EXPECT_EQ(first->call("/bye", "Connection: close\r\n"), "/bye");
    } else {
      first->stream.lowest_layer().close();
    }
    ASSERT_TRUE(tcp_test::wait_for([&] {
      const auto p = held.lock();
      return p && p->status() == conn_t::finished;
    }));
    EXPECT_EQ(counts(), pair(0, 0));
    auto b = connect(second, false);
    ASSERT_TRUE(b) << "refused while the closed connection was held";
    EXPECT_EQ(second->call("/three"), "/three");
    EXPECT_FALSE(connect(third, false)) << "over the limit";

    release();
    ASSERT_TRUE(tcp_test::wait_for([&] { return held.expired(); }));
    EXPECT_EQ(counts(), pair(1, 1));
    b->close(false);
    ASSERT_TRUE(tcp_test::wait_for([&] { return b->status() == conn_t::finished; }));
    EXPECT_EQ(counts(), pair(0, 0));
    conns.clear();
    std::lock_guard<std::mutex> guard(gate);
    released = false;
  }
}

// A peer that sent its request and then shut its sending side (as `nc -N`
// and HTTP/1.0-style clients do) still reads its answer: while the request
// runs (alone, or after a pipelined one already answered), waits unread
// behind busy workers, or waits read for a worker, the connection keeps its
// place, at the host's limit as at the total. Once answered it goes, and its
// place with it.
TEST_F(HttpLimits, HalfClosedPeerKeepsItsPlaceUntilAnswered) {
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  enum class request { runs, after_one, unread, read };
  const struct {
    const char* name;
    request where;
    bool tls;
  } waits[] = {{"its request runs", request::runs, false},
               {"its second request runs, the first answered", request::after_one, false},
               {"its request waits unread", request::unread, false},
               {"its request waits read", request::read, false},
               {"its request runs, TLS", request::runs, true},
               {"its request waits unread, TLS", request::unread, true}};
  int n = 0;
  for (const auto& l : kLimits)
    for (const auto& w : waits) {
      SCOPED_TRACE(std::string(w.name) + ", " + l.name);
      set_limits(l.per_host, l.total);
      use_tls(w.tls);
      const bool runs = w.where == request::runs || w.where == request::after_one;
      const std::string uri = (runs ? "/block-" : "/half-") + std::to_string(++n);
      const auto half_close = [&](peer& p) {
        std::string request = "GET " + uri + " HTTP/1.1\r\n\r\n";
        if (w.where == request::after_one) request = "GET /first HTTP/1.1\r\n\r\n" + request;
        if (p.tls)
          boost::asio::write(p.stream, boost::asio::buffer(request));
        else
          boost::asio::write(p.stream.next_layer(), boost::asio::buffer(request));
        p.stream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
      };
      std::unique_ptr<peer> first, other;
      boost::shared_ptr<conn_t> a;
      if (w.where == request::read) {
        hold_workers();
        a = connect(first, w.tls, half_close);
      } else {
        a = connect(first, w.tls);
        ASSERT_TRUE(a);
        if (w.where == request::unread) hold_workers();
        half_close(*first);
        if (runs) {
          ASSERT_TRUE(tcp_test::wait_for([&] { return handler.blocking.load() == 1; }));
        }
      }
      ASSERT_TRUE(a);
      ASSERT_TRUE(tcp_test::wait_for([&] { return a->peer_closed(); }));
      EXPECT_EQ(counts(), pair(1, 1));
      EXPECT_FALSE(connect(other, false)) << "served beside a half-closed connection owed its answer";
      EXPECT_EQ(counts(), pair(1, 1));

      release();
      handler.release_uri(uri);
      if (!w.tls) {
        const auto got = zeld_test::read_within(first->stream.next_layer().native_handle(), zeld_test::until_close);
        EXPECT_TRUE(got.closed);
        EXPECT_NE(got.bytes.find("\r\n\r\n" + uri), std::string::npos) << got.bytes;
      }
      EXPECT_TRUE(tcp_test::wait_for([&] { return a->status() == conn_t::finished; }));
      EXPECT_EQ(counts(), pair(0, 0));
      next_case();
    }
}

// A peer that shut its sending side gets its whole answer, however long it
// takes to go out: the node reads the close while the answer is still
// queued, sends it all, keeping the connection's place meanwhile, and then
// closes.
TEST_F(HttpLimits, HalfClosedPeerGetsItsWholeAnswer) {
  state->backlog_bytes = 64 << 20;  // so that the node reads on while its answer goes out
  std::unique_ptr<peer> first, other;
  auto a = connect(first, false);
  ASSERT_TRUE(a);
  handler.release_uri("/blockbig");
  auto& sock = first->stream.next_layer();
  boost::asio::write(sock, boost::asio::buffer(std::string("GET /blockbig HTTP/1.1\r\n\r\n")));
  sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
  ASSERT_TRUE(tcp_test::wait_for([&] { return a->reading_closed() || a->status() != conn_t::running; }));
  EXPECT_EQ(a->status(), conn_t::running) << "ended on the peer's close with its answer under way";
  EXPECT_FALSE(connect(other, false)) << "served beside a connection whose answer goes out";

  const auto got = zeld_test::read_within(sock.native_handle(), zeld_test::until_close);
  EXPECT_TRUE(got.closed);
  const std::size_t head = got.bytes.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(got.bytes.size() - head - 4, std::string("/blockbig").size() + blocking_server::big_answer);
  EXPECT_TRUE(tcp_test::wait_for([&] { return a->status() == conn_t::finished; }));
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(counts(), pair(0, 0));
}

// A peer that has its answer and closes counts no more at once, though the
// node's own steps after the answer (the write's completion) wait behind
// other work: the next from its host is served.
TEST_F(HttpLimits, AnsweredPeerCountsNoMoreThoughTheNodeLagsBehind) {
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  std::unique_ptr<peer> first, second;
  auto a = connect(first, false);
  ASSERT_TRUE(a);
  // One thread held, the other in the request's handler; then a second hold
  // waits in the queue, ahead of whatever the answer queues.
  hold(a);
  ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 1; }));
  auto& sock = first->stream.next_layer();
  boost::asio::write(sock, boost::asio::buffer(std::string("GET /block-lag HTTP/1.1\r\n\r\n")));
  ASSERT_TRUE(tcp_test::wait_for([&] { return handler.blocking.load() == 1; }));
  hold(a);
  handler.release_uri("/block-lag");
  const std::string got = read_answer(sock, "/block-lag");
  ASSERT_NE(got.find("\r\n\r\n/block-lag"), std::string::npos) << got;
  ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 2; }));
  sock.close();
  ASSERT_TRUE(tcp_test::wait_for([&] { return a->peer_closed(); }));
  EXPECT_EQ(counts(), pair(1, 1));
  EXPECT_TRUE(connect(second, false)) << "refused beside a connection answered and closed";
  release();
  next_case();
}

// A peer that reset its connection, or shut its sending side with nothing
// owed, holds no place at a limit though the node has read nothing of it
// (its handler still runs, or every worker is busy): the next from its host
// is served. When the node gets to it, it ends without giving up its place
// twice.
TEST_F(HttpLimits, GonePeerCountsNoMoreThoughUnread) {
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  const struct {
    const char* name;
    bool reset;  // while its request runs; else half-closed before any request, the workers busy
  } hows[] = {{"reset while its request runs", true}, {"half-closed with nothing sent", false}};
  int n = 0;
  for (const auto& l : kLimits)
    for (const auto& h : hows) {
      SCOPED_TRACE(std::string(h.name) + ", " + l.name);
      set_limits(l.per_host, l.total);
      const std::string uri = "/block-gone-" + std::to_string(++n);
      std::unique_ptr<peer> first, second, third;
      auto a = connect(first, false);
      ASSERT_TRUE(a);
      auto& sock = first->stream.next_layer();
      if (h.reset) {
        boost::asio::write(sock, boost::asio::buffer("GET " + uri + " HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(tcp_test::wait_for([&] { return handler.blocking.load() == 1; }));
      } else {
        hold_workers();
      }
      EXPECT_FALSE(connect(third, false)) << "over the limit";
      if (h.reset) {
        sock.set_option(boost::asio::socket_base::linger(true, 0));
        sock.close();
      } else {
        sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
      }
      ASSERT_TRUE(tcp_test::wait_for([&] { return a->peer_closed(); }));
      EXPECT_EQ(counts(), pair(1, 1));  // nothing read of it yet
      auto b = connect(second, false);
      ASSERT_TRUE(b) << "refused beside a connection its peer left";
      EXPECT_EQ(counts(), pair(1, 1));
      EXPECT_EQ(a->status(), conn_t::running);
      EXPECT_FALSE(connect(third, false)) << "over the limit";

      release();
      handler.release_uri(uri);
      EXPECT_EQ(second->call("/next"), "/next");
      ASSERT_TRUE(tcp_test::wait_for([&] { return a->status() == conn_t::finished; }));
      EXPECT_EQ(counts(), pair(1, 1));
      b->close(false);
      ASSERT_TRUE(tcp_test::wait_for([&] { return b->status() == conn_t::finished; }));
      EXPECT_EQ(counts(), pair(0, 0));
      next_case();
    }
}

// A connection whose peer closed gives up its place to the next from its
// host at a limit, though the node's thread is held before it read the close
// or after, before it closed the connection. A close read, or one with
// nothing unread, frees the place at once; over TLS the close notification
// is input until the node has acted on it, and the next waits for that.
// One more past the limit is still refused. A peer that shut its side while
// its request runs, or while megabytes of its answer wait unread (the node
// has read its end), plain or TLS, keeps its place for as long as that
// takes: the next is refused at once, not kept waiting to take the place
// once the answer is out, and the held one gets its whole answer.
TEST_F(HttpLimits, PeerThatClosedGivesUpItsPlaceToTheNext) {
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  enum class ends { close, notify_close, half_close_running, half_close_unread };
  enum class holds { none, before_read, after_read };
  // Whether the next waits for the place: over TLS the connection's mark of
  // queued output clears once its write completes, which may come after the
  // peer has the answer, so a closed TLS peer may count a moment longer.
  enum class waits { no, yes, may };
  const struct {
    const char* name;
    bool tls;
    ends end;
    holds hold;
    waits wait;
    bool served;
  } cases[] = {
      {"closed, held before the node read it", false, ends::close, holds::before_read, waits::no, true},
      {"closed, held after the node read it", false, ends::close, holds::after_read, waits::no, true},
      {"TLS, closed, held before the node read it", true, ends::close, holds::before_read, waits::may, true},
      {"TLS, closed, held after the node read it", true, ends::close, holds::after_read, waits::may, true},
      {"TLS, notified and closed, held before the node read it", true, ends::notify_close, holds::before_read,
       waits::yes, true},
      {"TLS, notified and closed, held after the node read it", true, ends::notify_close, holds::after_read, waits::yes,
       true},
      {"shut its side after its request, which runs", false, ends::half_close_running, holds::none, waits::no, false},
      {"TLS, shut its side after its request, which runs", true, ends::half_close_running, holds::none, waits::no,
       false},
      {"shut its side, megabytes of its answer unread", false, ends::half_close_unread, holds::none, waits::no, false},
      {"TLS, shut its side, megabytes of its answer unread", true, ends::half_close_unread, holds::none, waits::no,
       false},
  };
  state->backlog_bytes = 64 << 20;  // the node reads the half-close while its answer goes out
  handler.release_uri("/blockbig");
  int n_case = 0;
  for (const std::uint64_t per_host : {1, 2})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", at " + std::to_string(per_host) + " from a host");
      set_limits(per_host, 8);
      use_tls(c.tls);
      // A wait, if any, outlasts the test: the next is served, or refused at once.
      state->admission_wait = 120s;
      std::unique_ptr<peer> first, live, next, over;
      auto a = connect(first, c.tls);
      ASSERT_TRUE(a);
      if (per_host == 2) {
        ASSERT_TRUE(connect(live, false));
      }
      auto& sock = first->stream.next_layer();
      const std::string held_uri = "/block-held-" + std::to_string(++n_case);
      if (c.end == ends::half_close_unread) {
        const std::string big = "GET /blockbig HTTP/1.1\r\n\r\n";
        if (c.tls)
          boost::asio::write(first->stream, boost::asio::buffer(big));
        else
          boost::asio::write(sock, boost::asio::buffer(big));
        sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        ASSERT_TRUE(tcp_test::wait_for([&] { return a->reading_closed(); }));
      } else if (c.end == ends::half_close_running) {
        const std::string request = "GET " + held_uri + " HTTP/1.1\r\n\r\n";
        if (c.tls)
          boost::asio::write(first->stream, boost::asio::buffer(request));
        else
          boost::asio::write(sock, boost::asio::buffer(request));
        sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        ASSERT_TRUE(tcp_test::wait_for([&] { return handler.blocking.load() == 1 && a->peer_closed(); }));
      } else {
        EXPECT_EQ(first->call("/one"), "/one");
        if (c.hold == holds::before_read) hold_workers();
        hold_input_end = c.hold == holds::after_read;
        if (c.end == ends::notify_close) {
          // Its close notification goes out at once; its wait for the node's is never run.
          first->stream.async_shutdown([](const boost::system::error_code&) {});
          first->io.poll();
        }
        sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        ASSERT_TRUE(tcp_test::wait_for([&] { return a->peer_closed(); }));
        if (c.hold == holds::after_read) {
          ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 1; }));
        }
      }
      EXPECT_EQ(counts(), pair(per_host, per_host));

      auto n = accept(next, false);
      if (c.served) {
        ASSERT_TRUE(n) << "refused at once";
        if (c.wait != waits::may) {
          EXPECT_EQ(n->admission_waits(), c.wait == waits::yes);
        }
      } else {
        EXPECT_FALSE(n) << "kept waiting beside a place owed its answer, to take it once answered";
      }
      hold_input_end = false;
      release();
      handler.release_uri(held_uri);
      if (n) {
        EXPECT_EQ(admitted(n, *next), c.served);
      }
      if (c.served) {
        EXPECT_EQ(next->call("/next"), "/next");
      } else {
        // The held one's whole answer, read to the node's close.
        std::string got;
        boost::system::error_code ec;
        if (c.tls)
          boost::asio::read(first->stream, boost::asio::dynamic_buffer(got), ec);
        else
          boost::asio::read(sock, boost::asio::dynamic_buffer(got), ec);
        const std::string body = c.end == ends::half_close_running ? held_uri : "/blockbig";
        const std::size_t at = got.find("\r\n\r\n" + body);
        ASSERT_NE(at, std::string::npos) << "the held request unanswered: " << ec.message();
        const std::size_t whole = body.size() + (c.end == ends::half_close_running ? 0 : blocking_server::big_answer);
        EXPECT_EQ(got.size() - at - 4, whole) << ec.message();
        ASSERT_TRUE(tcp_test::wait_for([&] { return a->status() == conn_t::finished; }));
      }
      const std::uint64_t kept = c.served ? per_host : per_host - 1;
      EXPECT_EQ(counts(), pair(kept, kept));
      if (kept == per_host) {
        EXPECT_FALSE(connect(over, false)) << "past the limit";
      }
      // No end of this case's connections may come to the next case's hold.
      first.reset();
      live.reset();
      next.reset();
      ASSERT_TRUE(all_ended());
      next_case();
    }
}

// Connections at a limit wait only for places about to be given up, no more
// of them than such places and never more than the cap in all, and each wait
// ends. Beside a place whose peer ended while its answer waits unread, a
// burst past the limit is refused at once. Beside a TLS place whose close
// the node has read but not acted on, one of the burst waits and is refused
// at its wait's end, the rest at once. At a total of more places whose
// closes wait unread than the cap, the cap waits, is admitted once the node
// acts on the closes, and the rest of the burst is refused at once.
TEST_F(HttpLimits, WaitsAtALimitAreFewAndEnd) {
  const struct {
    const char* name;
    bool tls;
    std::uint64_t places;  // held; at the total when more than one
    std::size_t wait;      // how many of the burst wait
    bool served;           // the ones that wait, once the places are given up
  } cases[] = {{"its answer unread", false, 1, 0, false},
               {"its close read, not acted on", true, 1, 1, false},
               {"their closes unread, more than the cap", true, http_handler_config::max_waiting + 8,
                http_handler_config::max_waiting, true}};
  state->backlog_bytes = 64 << 20;
  handler.release_uri("/blockbig");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_tls(c.tls);
    if (c.places > 1)
      set_limits(c.places, c.places);
    else
      set_limits(1, 8);
    state->admission_wait = c.served ? 120s : 50ms;
    std::vector<std::unique_ptr<peer>> holders(c.places);
    std::vector<boost::shared_ptr<conn_t>> held_conns;
    for (auto& h : holders) {
      held_conns.push_back(connect(h, c.tls));
      ASSERT_TRUE(held_conns.back());
    }
    if (!c.tls) {
      auto& sock = holders[0]->stream.next_layer();
      boost::asio::write(sock, boost::asio::buffer(std::string("GET /blockbig HTTP/1.1\r\n\r\n")));
      sock.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
      ASSERT_TRUE(tcp_test::wait_for([&] { return held_conns[0]->reading_closed(); }));
    } else {
      for (auto& h : holders) EXPECT_EQ(h->call("/one"), "/one");
      if (c.places > 1)
        hold_workers();
      else
        hold_input_end = true;
      for (std::size_t i = 0; i < holders.size(); ++i) {
        holders[i]->stream.async_shutdown([](const boost::system::error_code&) {});
        holders[i]->io.poll();
        holders[i]->stream.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_send);
        ASSERT_TRUE(tcp_test::wait_for([&] { return held_conns[i]->peer_closed(); }));
      }
      if (c.places == 1) {
        ASSERT_TRUE(tcp_test::wait_for([&] { return held.load() == 1; }));
      }
    }

    std::vector<std::unique_ptr<peer>> burst(c.wait + 40);
    std::vector<boost::shared_ptr<conn_t>> waiters;
    for (auto& b : burst) {
      if (auto n = accept(b, false)) waiters.push_back(n);
      EXPECT_LE(waiting(), c.wait) << "waiting past the places about to be given up, or the cap";
    }
    if (c.served || c.wait == 0) {
      EXPECT_EQ(waiters.size(), c.wait);
      EXPECT_EQ(waiting(), c.wait);
    } else {
      // A short wait may end within the burst, a later one of it taking its turn.
      EXPECT_GE(waiters.size(), c.wait);
    }
    if (c.served) release();
    for (auto& w : waiters) {
      const auto at = std::find(conns.begin(), conns.end(), w) - conns.begin();
      EXPECT_EQ(admitted(w, *burst[at - static_cast<std::ptrdiff_t>(c.places)]), c.served);
    }
    EXPECT_EQ(waiting(), 0u);
    hold_input_end = false;
    release();
    holders.clear();
    burst.clear();
    waiters.clear();
    held_conns.clear();
    ASSERT_TRUE(all_ended());
    next_case();
  }
}

}  // namespace
