#include <gtest/gtest.h>

#include <memory>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "logging/log_fixture.h"
#include "tcp_test_support.h"

using namespace tcp_test;
using namespace std::chrono_literals;

namespace {

class Server : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:TRACE", true);
    // the node's log set-up keeps fatal lines from ending the process; so does this test
    el::base::Storage::getStorage().addFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog);
  }
  std::size_t count(const std::string& needle, el::Level level) {
    std::lock_guard<std::mutex> g(capture->mutex);
    std::size_t n = 0;
    for (const auto& r : capture->records)
      if (r.level == level && r.message.find(needle) != std::string::npos) ++n;
    return n;
  }
  bool logged(const std::string& needle, el::Level level) { return count(needle, level) > 0; }
  bool logged_exactly(const std::string& text, el::Level level) {
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.level == level && r.message == text) return true;
    return false;
  }
  // Names of the threads that run `n` tasks held until all of them started.
  std::set<std::string> worker_names(server_t& server, int n) {
    // The jobs may still be waking up when this returns: they share the state by ownership.
    struct rendezvous {
      std::mutex m;
      std::condition_variable cv;
      int arrived = 0;
      std::set<std::string> names;
    };
    auto state = std::make_shared<rendezvous>();
    for (int i = 0; i < n; ++i)
      boost::asio::post(server.get_io_context(), [state, n] {
        std::unique_lock<std::mutex> lock(state->m);
        state->names.insert(el::base::Storage::getStorage().getThreadName(el::base::currentThreadId()));
        ++state->arrived;
        state->cv.notify_all();
        state->cv.wait_for(lock, 30s, [&] { return state->arrived >= n; });
      });
    std::unique_lock<std::mutex> lock(state->m);
    state->cv.wait_for(lock, 30s, [&] { return state->arrived >= n; });
    return state->names;
  }
};

TEST_F(Server, EchoThroughAcceptedConnectionsOnChosenPort) {
  server_t server(e_connection_type_P2P);
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_NE(server.get_bound_port(), 0u);
  ASSERT_TRUE(server.run_server(2, false));
  client a(server.get_bound_port()), b(server.get_bound_port());
  a.send("first");
  b.send("second");
  EXPECT_EQ(a.read(5), "first");
  EXPECT_EQ(b.read(6), "second");
  EXPECT_EQ(count("New server for RPC connections", el::Level::Debug), 0u);
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(5000));
}

TEST_F(Server, PortTexts) {
  server_t server(e_connection_type_RPC);
  for (const char* bad : {"+80", "-1", " 80", "8a", "65536", "70000", "4294967296"}) {
    EXPECT_FALSE(server.init_server(std::string(bad), "127.0.0.1")) << bad;
    EXPECT_TRUE(logged_exactly(std::string("Failed to convert port no = ") + bad, el::Level::Error)) << bad;
    EXPECT_EQ(server.get_bound_port(), 0u);
  }
  EXPECT_FALSE(server.init_server("0", "127.0.0.1", "x1"));
  EXPECT_TRUE(logged_exactly("Failed to convert port no = x1", el::Level::Error));
  capture->take();
  // "000080" is port 80: whatever the bind gives, the text itself is accepted
  server_t other(e_connection_type_RPC);
  other.init_server("000080", "127.0.0.1", "", "::", false, false);
  EXPECT_FALSE(logged("Failed to convert", el::Level::Error));
  EXPECT_TRUE(server.init_server("", "127.0.0.1"));
  EXPECT_NE(server.get_bound_port(), 0u);
}

TEST_F(Server, BindFailures) {
  // a port already taken makes the bind fail without any name lookup
  boost::asio::io_context probe;
  boost::asio::ip::tcp::acceptor busy(probe, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::uint32_t taken = busy.local_endpoint().port();
  {
    server_t server(e_connection_type_RPC);
    EXPECT_FALSE(server.init_server(taken, "127.0.0.1", 0, "::", false, true));
    EXPECT_TRUE(logged("Failed to bind IPv4: ", el::Level::Error));
    // the fatal line is all a default log level shows: it carries the address and the system's reason
    const std::string at = "127.0.0.1:" + std::to_string(taken);
    EXPECT_TRUE(logged_exactly(
        "Error starting server: Failed to bind IPv4 " + at + ": bind: Address already in use (set to required)",
        el::Level::Fatal));
  }
  capture->take();
  {
    // nothing listens: that is a failure even when IPv4 is optional
    server_t server(e_connection_type_RPC);
    EXPECT_FALSE(server.init_server(taken, "127.0.0.1", 0, "::", false, false));
    EXPECT_TRUE(logged("Failed to bind IPv4: ", el::Level::Error));
  }
  capture->take();
  {
    server_t server(e_connection_type_RPC);
    EXPECT_FALSE(server.init_server(taken, "127.0.0.1", taken, "127.0.0.1", true, false));
    EXPECT_TRUE(logged("Failed to bind IPv6: ", el::Level::Error));
    EXPECT_TRUE(logged("Error starting server: Failed to bind IPv4 127.0.0.1:" + std::to_string(taken) +
                           ": bind: Address already in use and IPv6 [127.0.0.1]:",
                       el::Level::Fatal));
  }
  capture->take();
  {
    server_t server(e_connection_type_RPC);
    EXPECT_TRUE(server.init_server(0, "127.0.0.1", taken, "127.0.0.1", true, false));
    EXPECT_TRUE(logged("Failed to bind IPv6: ", el::Level::Error));
    EXPECT_NE(server.get_bound_port(), 0u);
  }
}

TEST_F(Server, RebindsWhileTheLastRunsConnectionsLinger) {
  std::uint32_t port = 0;
  std::unique_ptr<client> c;
  {
    server_t server(e_connection_type_RPC);
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    port = server.get_bound_port();
    ASSERT_TRUE(server.run_server(1, false));
    c = std::make_unique<client>(port);
    c->send("ping");
    ASSERT_EQ(c->read(4), "ping");
    server.send_stop_signal();
    EXPECT_TRUE(server.timed_wait_server_stop(5000));
  }
  // the server closed first: its side of the connection lingers in FIN_WAIT2, then TIME_WAIT
  EXPECT_TRUE(c->closed_by_peer(std::chrono::seconds(10)));
  c.reset();
  server_t again(e_connection_type_RPC);
  EXPECT_TRUE(again.init_server(port, "127.0.0.1", 0, "::", false, true));
  EXPECT_EQ(again.get_bound_port(), port);
  // a live listener still holds its port against a second one
  server_t second(e_connection_type_RPC);
  EXPECT_FALSE(second.init_server(port, "127.0.0.1", 0, "::", false, true));
}

TEST_F(Server, Ipv6EndpointWhenLoopbackExists) {
  boost::asio::io_context probe;
  boost::asio::ip::tcp::acceptor a(probe);
  boost::system::error_code ec;
  a.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) a.bind({boost::asio::ip::make_address("::1"), 0}, ec);
  if (ec) GTEST_SKIP() << "no ::1 here";
  a.close();
  server_t server(e_connection_type_P2P);
  ASSERT_TRUE(server.init_server(0, "127.0.0.1", 0, "::1", true, true));
  EXPECT_NE(server.get_bound_port_ipv6(), 0u);
  ASSERT_TRUE(server.run_server(1, false));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  s.connect({boost::asio::ip::make_address("::1"), static_cast<unsigned short>(server.get_bound_port_ipv6())});
  boost::asio::write(s, boost::asio::buffer(std::string("six")));
  char buf[3];
  boost::asio::read(s, boost::asio::buffer(buf));
  EXPECT_EQ(std::string(buf, 3), "six");
}

TEST_F(Server, ThreadNamesAndPrefixes) {
  {
    server_t server(e_connection_type_RPC);
    server.set_threads_prefix("RPC");
    EXPECT_TRUE(logged_exactly("Set server type to: 1 from name: RPC, prefix_name = RPC", el::Level::Info));
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    ASSERT_TRUE(server.run_server(2, false));
    EXPECT_EQ(worker_names(server, 2), (std::set<std::string>{"[RPC0]", "[RPC1]"}));
    EXPECT_EQ(el::base::Storage::getStorage().getThreadName(el::base::currentThreadId()), "[SRV_MAIN]");
    client c(server.get_bound_port());
    c.send("x");
    EXPECT_EQ(c.read(1), "x");
    EXPECT_TRUE(logged_exactly("New server for RPC connections, SSL disabled", el::Level::Debug));
  }
  server_t server(e_connection_type_P2P);
  try {
    server.set_threads_prefix("XYZ");
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown prefix/server type:XYZ");
  }
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
  EXPECT_EQ(worker_names(server, 2), (std::set<std::string>{"[XYZ0]", "[XYZ1]"}));
}

TEST_F(Server, StopSequence) {
  auto server = std::make_unique<server_t>(e_connection_type_RPC);
  ASSERT_TRUE(server->init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server->run_server(2, false));
  EXPECT_TRUE(server->mark_stop_signal_sent());
  capture->take();
  server->send_stop_signal();
  EXPECT_TRUE(logged_exactly("Stop signal already sent", el::Level::Debug));
  EXPECT_FALSE(logged("Stopping io_context", el::Level::Debug));
  server->stop_io_context();
  EXPECT_TRUE(server->timed_wait_server_stop(2000));
  // after a stop no thread starts
  capture->take();
  EXPECT_TRUE(server->run_server(2, false));
  EXPECT_FALSE(logged("Run server thread name", el::Level::Debug));
  server.reset();

  capture->take();
  { server_t idle(e_connection_type_NET); }
  EXPECT_TRUE(logged_exactly("Stopping io_context", el::Level::Debug));
  EXPECT_FALSE(logged("Interrupting thread", el::Level::Debug));
}

// Sends the stop when it goes out of scope: a failed check leaves no worker
// running for the futures and the server's destructor to wait on.
struct stop_at_exit {
  server_t& server;
  ~stop_at_exit() { server.send_stop_signal(); }
};

// Without the stop signal the workers have no reason to end: the wait gives
// them the time given and tells they still run, whether the run's own thread
// waits for them or not, and a worker never waits for itself.
TEST_F(Server, TimedWaitWithoutStopIsBounded) {
  for (const bool run_waits : {false, true}) {
    SCOPED_TRACE(run_waits);
    capture->take();
    server_t server(e_connection_type_RPC);
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    std::future<bool> run, waited;
    const stop_at_exit stop{server};
    if (run_waits)
      run = std::async(std::launch::async, [&] { return server.run_server(2, true); });
    else
      ASSERT_TRUE(server.run_server(2, false));
    ASSERT_EQ(worker_names(server, 2).size(), 2u);
    const auto t0 = std::chrono::steady_clock::now();
    waited = std::async(std::launch::async, [&] { return server.timed_wait_server_stop(300); });
    // a wait that ignored its limit would not end before the stop
    ASSERT_EQ(waited.wait_for(30s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_FALSE(waited.get());
    EXPECT_TRUE(logged_exactly("Server workers still running after 300 ms", el::Level::Debug));

    std::promise<bool> result;
    boost::asio::post(server.get_io_context(), [&] { result.set_value(server.timed_wait_server_stop(50)); });
    auto f = result.get_future();
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(f.get());  // the other worker still runs
    server.send_stop_signal();
    EXPECT_TRUE(server.timed_wait_server_stop(5000));
    if (run_waits) {
      ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
      EXPECT_TRUE(run.get());
    }
  }
}

// Holds a thread at its very end, after it left the server's code, until
// released: a join of it waits that long.
struct exit_hold {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool released = false;
  void release() {
    std::lock_guard<std::mutex> g(m);
    released = true;
    cv.notify_all();
  }
};
struct held_exit {
  std::shared_ptr<exit_hold> hold;
  ~held_exit() {
    if (!hold) return;
    std::unique_lock<std::mutex> g(hold->m);
    hold->entered = true;
    hold->cv.notify_all();
    hold->cv.wait(g, [this] { return hold->released; });
  }
};
thread_local held_exit t_held_exit;

// The node stops its servers from the thread that asked for the stop and from
// the run's own teardown at once: both waits end, each having seen every
// worker end, and neither trips over the other's join. Rounds of two stoppers
// at once, then, for two stoppers and for a run that waits for its workers
// beside one stopper, a worker whose end is held: neither returns before it.
TEST_F(Server, TwoThreadsStoppingAtOnceBothSeeTheWorkersEnd) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    server_t server(e_connection_type_RPC);
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    ASSERT_TRUE(server.run_server(2, false));
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    const auto stop = [&] {
      started.wait();
      server.send_stop_signal();
      return server.timed_wait_server_stop(5000);
    };
    auto a = std::async(std::launch::async, stop), b = std::async(std::launch::async, stop);
    go.set_value();
    ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
  }
  for (const bool run_waits : {false, true}) {
    SCOPED_TRACE(run_waits);
    auto hold = std::make_shared<exit_hold>();
    server_t server(e_connection_type_RPC);
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    std::future<bool> first, second;
    const stop_at_exit stop{server};
    struct release_at_exit {
      exit_hold& hold;
      ~release_at_exit() { hold.release(); }
    } release{*hold};
    if (run_waits)
      first = std::async(std::launch::async, [&] { return server.run_server(2, true); });
    else
      ASSERT_TRUE(server.run_server(2, false));
    std::promise<void> armed;
    boost::asio::post(server.get_io_context(), [&] {
      t_held_exit.hold = hold;
      armed.set_value();
    });
    ASSERT_EQ(armed.get_future().wait_for(30s), std::future_status::ready);
    const auto stopper = [&] {
      server.send_stop_signal();
      return server.timed_wait_server_stop(5000);
    };
    if (!run_waits) first = std::async(std::launch::async, stopper);
    second = std::async(std::launch::async, stopper);
    {
      std::unique_lock<std::mutex> g(hold->m);
      ASSERT_TRUE(hold->cv.wait_for(g, 30s, [&] { return hold->entered; }));
    }
    // Window: a wait that returned early would do so at once; the checks
    // below cannot see it otherwise, and never fail on a slow machine.
    first.wait_for(200ms);
    EXPECT_NE(first.wait_for(0s), std::future_status::ready);
    EXPECT_NE(second.wait_for(0s), std::future_status::ready);
    hold->release();
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
  }
  EXPECT_EQ(count("timed_wait_server_stop", el::Level::Error), 0u);
}

TEST_F(Server, FilterRefusalClosesAndAcceptGoesOn) {
  struct refuse_first : i_connection_filter {
    std::atomic<int> asked{0};
    bool is_remote_host_allowed(const network_address&, std::time_t*) override { return asked++ > 0; }
  } filter;
  server_t server(e_connection_type_P2P);
  server.install_connection_filter(&filter);
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
  client refused(server.get_bound_port());
  EXPECT_TRUE(refused.closed_by_peer(30s));
  client ok(server.get_bound_port());
  ok.send("ok");
  EXPECT_EQ(ok.read(2), "ok");
  EXPECT_FALSE(logged("Some problems at accept", el::Level::Error));
}

TEST_F(Server, DefaultRemoteIsReported) {
  server_t server(e_connection_type_P2P);
  const auto v4 = boost::asio::ip::make_address_v4("10.1.2.3");
  server.assign_default_remote(
      network_address{ipv4_network_address{boost::asio::detail::socket_ops::host_to_network_long(v4.to_uint()), 7}});
  std::string seen;
  std::mutex m;
  server.get_shared_state().on_recv = [&](test_handler& h, const std::string&) {
    std::lock_guard<std::mutex> g(m);
    seen = h.context.m_remote_address.str();
    return true;
  };
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
  client c(server.get_bound_port());
  c.send("?");
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard<std::mutex> g(m);
    return !seen.empty();
  }));
  EXPECT_EQ(seen, "10.1.2.3:7");
}

TEST_F(Server, IdleHandlers) {
  server_t server(e_connection_type_P2P);
  std::atomic<int> steady{0}, stops{0}, throws{0};
  std::chrono::steady_clock::time_point first_call{};
  const auto registered = std::chrono::steady_clock::now();
  server.register_idle_handler(
      [&] {
        if (steady++ == 0) first_call = std::chrono::steady_clock::now();
        return true;
      },
      100);
  server.register_idle_handler([&] { return ++stops < 3; }, 20);
  server.register_idle_handler(
      [&]() -> bool {
        ++throws;
        throw std::runtime_error("idle failure");
      },
      20);
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
  // the 20 ms handlers are due long before the 100 ms one ran four times, but
  // a loaded machine may run them late; once run, they must not run again
  ASSERT_TRUE(wait_for([&] { return steady >= 4 && stops >= 3 && throws >= 1; }));
  EXPECT_GE(first_call - registered, 95ms);
  EXPECT_EQ(stops, 3);
  EXPECT_EQ(throws, 1);
  EXPECT_TRUE(logged_exactly("Exception at server worker thread, what=idle failure", el::Level::Error));
}

}  // namespace
