// The ZMQ RPC server over real sockets on 127.0.0.1: binding, one server
// thread serving relay, subscriptions and requests, and its shutdown.
#include "helpers/wait.h"
#include "rpc/zmq_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cryptonote_basic/cryptonote_basic.h"
#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "rpc/zmq_pub.h"
#include "rpc/zmq_pub_test_access.h"
#include "rpc/zmq_test_util.h"

namespace {
using cryptonote::rpc::ZmqServer;
using zmqtest::client;

struct event_log {
  void add(std::string e) {
    std::lock_guard<std::mutex> lock{mutex};
    events.push_back(std::move(e));
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock{mutex};
    return std::move(events);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

struct test_handler : cryptonote::rpc::RpcHandler {
  tesso::byte_slice handle(std::string&& request) override {
    if (log != nullptr) log->add("request:" + request);
    if (request == "hold") {
      // Keeps the server thread here until the test lets it go.
      held = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // What the request changes is published before it is answered, as a
      // transaction's pool event is.
      if (on_release) on_release();
      if (log != nullptr) log->add("answered:hold");
    }
    if (request == "empty") return {};
    if (request == "throw") throw std::runtime_error("boom");
    if (request.size() > 1000) return tesso::byte_slice{"size:" + std::to_string(request.size())};
    return tesso::byte_slice{"re:" + request};
  }
  event_log* log = nullptr;
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  std::function<void()> on_release;
};

// Stands in for the publisher: its PAIR end reaches the server's relay, and
// what the server thread hands it is recorded.
struct test_pub : ZmqServer::publisher {
  explicit test_pub(void* context) : pair(zmq_socket(context, ZMQ_PAIR)) {
    if (!pair || zmq_connect(pair.get(), ZmqServer::relay_endpoint) != 0) throw std::runtime_error("no relay peer");
    ++alive;
  }
  ~test_pub() override { --alive; }
  bool relay_to_pub(void* relay, void* pub) override {
    expect<std::string> event = net::zmq::receive(relay, ZMQ_DONTWAIT);
    if (!event) return false;
    if (log != nullptr) log->add("relay:" + *event);
    if (*event == "end") mark_relayed = true;
    return bool(net::zmq::send(tesso::byte_slice{std::string{*event}}, pub, ZMQ_DONTWAIT));
  }
  bool sub_request(boost::string_ref message) override {
    ++subscriptions;
    if (log != nullptr) log->add("sub:" + std::string(message));
    return true;
  }
  // Only when a test asks: an end mark the server meets, and then leaves on
  // once the test lets it.
  bool close_relay() override {
    if (!markable) return false;
    if (log != nullptr) log->add("close");
    std::lock_guard<std::mutex> lock{pair_mutex};
    return bool(net::zmq::send(tesso::byte_slice{std::string{"end"}}, pair.get(), 0));
  }
  bool relay_closed() const override { return mark_relayed && leave; }
  void publish(const std::string& event) {
    std::lock_guard<std::mutex> lock{pair_mutex};
    ASSERT_TRUE(net::zmq::send(tesso::byte_slice{std::string{event}}, pair.get(), 0));
  }
  // A relay pass for a server that may have left already.
  void nudge() {
    std::lock_guard<std::mutex> lock{pair_mutex};
    net::zmq::send(tesso::byte_slice{std::string{"nudge"}}, pair.get(), ZMQ_DONTWAIT);
  }

  std::mutex pair_mutex;  // the stop and the test both send on the pair
  net::zmq::socket pair;
  std::atomic<bool> markable{false};
  std::atomic<bool> mark_relayed{false};
  std::atomic<bool> leave{false};
  static inline event_log* log = nullptr;
  static inline int alive = 0;
  static inline std::atomic<int> subscriptions{0};
};

class ZmqServerTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,net.zmq:INFO", true);
    port = zmqtest::free_port();
    ASSERT_FALSE(port.empty());
    endpoint = "tcp://127.0.0.1:" + port;
    handler.log = &events;
    test_pub::log = &events;
  }
  void TearDown() override {
    pub.reset();  // the context's termination waits for the publisher's socket
    server.reset();
    test_pub::log = nullptr;
    LogFixture::TearDown();
  }

  std::vector<std::string> zmq_lines(el::Level at_least = el::Level::Info) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "net.zmq" && (at_least == el::Level::Info || r.level == at_least)) out.push_back(r.message);
    return out;
  }
  bool logged(const std::string& line) {
    for (const auto& r : capture->records)
      if (r.logger == "net.zmq" && r.message == line) return true;
    return false;
  }
  // While other threads log.
  bool wait_logged(const std::string& line) {
    return zeld_test::wait_until([&] {
      std::lock_guard<std::mutex> lock{capture->mutex};
      return logged(line);
    });
  }
  bool logged_prefix(const std::string& prefix) {
    for (const auto& r : capture->records)
      if (r.logger == "net.zmq" && r.message.compare(0, prefix.size(), prefix) == 0 && r.message.size() > prefix.size())
        return true;
    return false;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& r : capture->records)
      if (r.level == el::Level::Error) out.push_back(r.message);
    return out;
  }

  event_log events;
  test_handler handler;
  std::unique_ptr<ZmqServer> server = std::make_unique<ZmqServer>(handler);
  std::shared_ptr<test_pub> pub;
  std::string port;
  std::string endpoint;
};

TEST(ZmqServerEndpoint, empty_parts_become_wildcards) {
  const struct {
    const char* address;
    const char* port;
    const char* endpoint;
  } cases[] = {
      {"", "32882", "tcp://*:32882"},
      {"127.0.0.1", "", "tcp://127.0.0.1:*"},
      {"", "", "tcp://*:*"},
      {"127.0.0.1", "41782", "tcp://127.0.0.1:41782"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.endpoint, ZmqServer::rpc_endpoint(c.address, c.port)) << c.endpoint;
}

TEST_F(ZmqServerTest, replies_are_the_handler_bytes_unchanged) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();

  client c;
  ASSERT_TRUE(c.connect(endpoint));
  EXPECT_EQ("re:hello", c.call("hello"));
  EXPECT_EQ("", c.call("empty"));
  EXPECT_EQ("re:{\"a\":1}", c.call("{\"a\":1}"));

  server->stop();
  EXPECT_TRUE(logged("ZMQ now listening at " + endpoint));
  EXPECT_TRUE(logged("ZMQ Server started"));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(ZmqServerTest, bad_bind_leaves_no_rep_socket) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  {
    net::zmq::context ctx{zmq_init(1)};
    net::zmq::socket rival{zmq_socket(ctx.get(), ZMQ_REP)};
    EXPECT_NE(0, zmq_bind(rival.get(), endpoint.c_str()));
  }

  EXPECT_EQ(nullptr, server->init_rpc("127.0.0.1", "notaport"));
  EXPECT_TRUE(logged_prefix("ZMQ bind failed: "));
  EXPECT_TRUE(zmqtest::bindable(endpoint));  // the earlier socket went too

  server->run();
  server->stop();
  EXPECT_TRUE(logged("ZMQ RPC server socket is null"));
}

TEST_F(ZmqServerTest, pub_failure_clears_the_publisher_and_keeps_rep) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::string good = "tcp://127.0.0.1:" + zmqtest::free_port();
  const std::vector<std::string> endpoints = {good, "tcp://127.0.0.1:notaport"};

  EXPECT_EQ(nullptr, server->init_pub<test_pub>({endpoints.data(), endpoints.size()}));
  EXPECT_EQ(0, test_pub::alive);
  EXPECT_TRUE(server->pub_endpoints().empty());
  EXPECT_TRUE(logged("Failed to create ZMQ/Pub listener: Unable to initialize ZMQ_XPUB socket"));
  EXPECT_TRUE(zmqtest::bindable(good));

  // The REP socket still serves, and serve does not see a half-made publisher.
  server->run();
  client c;
  ASSERT_TRUE(c.connect(endpoint));
  EXPECT_EQ("re:still", c.call("still"));
  server->stop();
  EXPECT_FALSE(logged("ZMQ RPC server socket is null"));
}

TEST_F(ZmqServerTest, pub_endpoints_stay_on_this_host) {
  zeld_test::temp_dir dir;
  const std::string p = zmqtest::free_port();
  const struct {
    std::vector<std::string> endpoints;
    bool accepted;
  } cases[] = {
      {{}, true},
      {{"ipc://" + dir.file("pub")}, true},
      {{"tcp://127.0.0.1:" + p}, true},
      {{"tcp://0.0.0.0:" + p}, false},
      {{"tcp://*:" + p}, false},
      {{"tcp://localhost:" + p}, false},
      {{"tcp://127.0.0.1:" + p, "tcp://0.0.0.0:" + p}, false},
      {{"tcp://127.0.0.1:70000"}, false},
      {{"ipc://" + dir.file("missing/pub")}, false},
  };
  for (const auto& c : cases) {
    ZmqServer s{handler};
    std::shared_ptr<test_pub> made = s.init_pub<test_pub>({c.endpoints.data(), c.endpoints.size()});
    EXPECT_EQ(c.accepted, made != nullptr) << (c.endpoints.empty() ? "(none)" : c.endpoints.back());
  }
  EXPECT_TRUE(logged("ZMQ/Pub endpoint refused, only ipc:// and tcp://127.0.0.1 are allowed: tcp://0.0.0.0:" + p));
  // The same rules as the option check's, each with its reason.
  EXPECT_TRUE(
      logged("ZMQ/Pub endpoint refused, a tcp:// endpoint needs a port 0 to 65535, or *: tcp://127.0.0.1:70000"));
  EXPECT_TRUE(logged("ZMQ/Pub endpoint refused, the folder " + dir.file("missing") + " does not exist: ipc://" +
                     dir.file("missing/pub")));
  EXPECT_EQ(0, test_pub::alive);
  EXPECT_TRUE(zmqtest::bindable("tcp://127.0.0.1:" + p));
}

// What the XPUB socket bound, with the port the system chose for "0" and
// "*": a subscriber reaches the publisher there.
TEST_F(ZmqServerTest, pub_endpoints_name_the_port_the_system_chose) {
  zeld_test::temp_dir dir;
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::vector<std::string> endpoints = {"tcp://127.0.0.1:0", "tcp://127.0.0.1:*", "ipc://" + dir.file("pub")};
  pub = server->init_pub<test_pub>({endpoints.data(), endpoints.size()});
  ASSERT_NE(nullptr, pub);
  const std::vector<std::string> bound = server->pub_endpoints();
  ASSERT_EQ(3u, bound.size());
  const std::string tcp = "tcp://127.0.0.1:";
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0u, bound[i].rfind(tcp, 0)) << bound[i];
    EXPECT_GT(std::stoi(bound[i].substr(tcp.size())), 0) << bound[i];
    EXPECT_TRUE(logged("ZMQ now listening at " + bound[i]));
  }
  EXPECT_NE(bound[0], bound[1]);
  EXPECT_EQ(endpoints[2], bound[2]);

  client sub{ZMQ_SUB};
  ASSERT_EQ(0, zmq_setsockopt(sub.socket.get(), ZMQ_SUBSCRIBE, "", 0));
  const int subscribed = test_pub::subscriptions;
  ASSERT_TRUE(sub.connect(bound[0]));
  server->run();
  ASSERT_TRUE(zeld_test::wait_until([&] { return test_pub::subscriptions > subscribed; }));
  pub->publish("event");
  EXPECT_EQ("event", sub.receive());
  pub.reset();
  server->stop();
}

TEST_F(ZmqServerTest, one_pass_serves_relay_then_subscription_then_request) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::string pub_endpoint = "tcp://127.0.0.1:" + zmqtest::free_port();
  pub = server->init_pub<test_pub>({&pub_endpoint, 1});
  ASSERT_NE(nullptr, pub);

  // All three wait before the server thread starts, so one poll sees them together.
  client sub{ZMQ_SUB};
  zmqtest::handshake_watch sub_up{sub};
  ASSERT_EQ(0, zmq_setsockopt(sub.socket.get(), ZMQ_SUBSCRIBE, "", 0));
  ASSERT_TRUE(sub.connect(pub_endpoint));
  pub->publish("event");
  client req;
  zmqtest::handshake_watch req_up{req};
  ASSERT_TRUE(req.connect(endpoint));
  req.send({"req"});
  ASSERT_TRUE(sub_up.wait());
  ASSERT_TRUE(req_up.wait());
  // The client's handshake can end before the server holds the subscription.
  ASSERT_TRUE(server->wait_all_pending_for_tests(zeld_test::scaled(std::chrono::milliseconds(10000))));

  server->run();
  EXPECT_EQ("re:req", req.receive());
  EXPECT_EQ("event", sub.receive());
  EXPECT_EQ((std::vector<std::string>{"relay:event", std::string("sub:\x01", 5), "request:req"}), events.take());

  pub.reset();
  server->stop();
  EXPECT_TRUE(errors().empty()) << errors().front();
}

TEST_F(ZmqServerTest, oversized_request_is_refused_and_serving_goes_on) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();
  client c;
  ASSERT_TRUE(c.connect(endpoint));

  const std::string half(ZmqServer::max_frame_size / 2, 'x');
  c.send({half, half});
  EXPECT_EQ("size:10485760", c.receive());

  c.send({half, half, "y"});
  EXPECT_EQ(
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":1,\"error_str\":\"Malformed json\","
      "\"message\":\"Request larger than 10485760 bytes\"}}",
      c.receive());
  EXPECT_EQ("re:next", c.call("next"));

  server->stop();
  EXPECT_TRUE(logged("ZMQ RPC request larger than 10485760 bytes refused"));
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// A receive that fails for no reason the server knows is logged, and after a
// short pause the server serves on: here three times in a row, then the
// request waiting all along is answered.
TEST_F(ZmqServerTest, unexpected_receive_failure_is_logged_and_serving_goes_on) {
  std::atomic<int> failures{3};
  server->set_receiver([&failures](void* socket, int flags) -> expect<std::string> {
    if (failures.fetch_sub(1) > 0) return net::zmq::make_error_code(EPROTO);
    return net::zmq::receive(socket, flags);
  });
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();
  client c;
  ASSERT_TRUE(c.connect(endpoint));
  EXPECT_EQ("re:after", c.call("after"));
  EXPECT_EQ("re:again", c.call("again"));
  server->stop();
  const std::vector<std::string> lines = errors();
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("ZMQ RPC Server Error: Read failure on ZMQ-RPC", 0), 0u) << line;
}

TEST_F(ZmqServerTest, handler_exception_is_answered_and_logged) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();
  client c;
  ASSERT_TRUE(c.connect(endpoint));

  EXPECT_EQ(
      "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":1,\"error_str\":\"Failed\","
      "\"message\":\"Internal error while serving the request\"}}",
      c.call("throw"));
  EXPECT_EQ("re:after", c.call("after"));
  server->stop();
  EXPECT_EQ(std::vector<std::string>{"ZMQ RPC Server Error: boom"}, errors());
}

TEST_F(ZmqServerTest, stop_is_quiet_and_final) {
  server->stop();  // before run: nothing happens, the context stays
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();
  client c;  // once it answered, the server thread is back waiting in the receive
  ASSERT_TRUE(c.connect(endpoint));
  ASSERT_EQ("re:ready", c.call("ready"));

  const auto start = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::seconds(1)));
  EXPECT_TRUE(errors().empty()) << errors().front();
  EXPECT_TRUE(zmqtest::bindable(endpoint));
  server->stop();

  EXPECT_EQ(nullptr, server->init_rpc("127.0.0.1", port));
  EXPECT_TRUE(logged("ZMQ RPC Server already shutdown"));
}

TEST_F(ZmqServerTest, shutdown_is_bounded_with_unsent_messages) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::string pub_endpoint = "tcp://127.0.0.1:" + zmqtest::free_port();
  pub = server->init_pub<test_pub>({&pub_endpoint, 1});
  ASSERT_NE(nullptr, pub);
  test_pub::log = nullptr;
  client sub{ZMQ_SUB};  // subscribes, takes one message and never reads
  const int one = 1;
  ASSERT_EQ(0, zmq_setsockopt(sub.socket.get(), ZMQ_RCVHWM, &one, sizeof(one)));
  ASSERT_EQ(0, zmq_setsockopt(sub.socket.get(), ZMQ_SUBSCRIBE, "", 0));
  const int subscribed = test_pub::subscriptions;
  ASSERT_TRUE(sub.connect(pub_endpoint));
  server->run();
  ASSERT_TRUE(zeld_test::wait_until([&] { return test_pub::subscriptions > subscribed; }));
  const std::string event(64 * 1024, 'e');
  for (int i = 0; i < 600; ++i) pub->publish(event);

  pub.reset();
  const auto start = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::milliseconds(3000)));
}

// Every event the publisher took before the stop reaches the subscribers,
// even those still on the relay while the server thread was busy, and so do
// those the request in hand made once the stop came: the stop lets that
// request finish, then has the thread relay up to an end mark before the
// sockets close.
TEST_F(ZmqServerTest, stop_first_sends_every_event_the_publisher_took) {
  using pub_access = cryptonote::listener::zmq_pub_test_access;
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::string pub_endpoint = "tcp://127.0.0.1:" + zmqtest::free_port();
  std::weak_ptr<cryptonote::listener::zmq_pub> publisher =
      server->init_pub<cryptonote::listener::zmq_pub>({&pub_endpoint, 1});  // only the server owns it
  const auto with_publisher = [&](const auto& use) {
    const auto p = publisher.lock();
    return p && use(*p);
  };
  client sub{ZMQ_SUB};
  const std::string topic = "json-minimal-chain_main";
  ASSERT_EQ(0, zmq_setsockopt(sub.socket.get(), ZMQ_SUBSCRIBE, topic.data(), topic.size()));
  ASSERT_TRUE(sub.connect(pub_endpoint));
  handler.log = nullptr;
  server->run();
  ASSERT_TRUE(zeld_test::wait_until(
      [&] { return with_publisher([](cryptonote::listener::zmq_pub& p) { return pub_access::counts(p)[1] != 0; }); }));

  cryptonote::block b;
  b.miner_tx.set_null();
  const auto publish = [&](std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t h = first; h <= last; ++h)
      EXPECT_TRUE(with_publisher([&](cryptonote::listener::zmq_pub& p) { return p.send_chain_main(h, {&b, 1}) == 1; }));
  };
  client req;
  ASSERT_TRUE(req.connect(endpoint));
  req.send({"hold"});
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.held.load(); }));
  publish(10, 12);
  handler.on_release = [&] { publish(13, 14); };

  std::thread stopping([&] { server->stop(); });
  const bool waited = wait_logged("ZMQ server stopping: the request in hand is answered first");
  handler.released = true;
  stopping.join();
  EXPECT_TRUE(waited) << "the stop did not wait for the request in hand";
  EXPECT_EQ("re:hold", req.receive());
  std::vector<std::uint64_t> heard;
  for (int i = 0; i < 5; ++i) {
    const std::string got = sub.receive();
    const std::string key = "\"first_height\":";
    const auto at = got.find(key);
    if (at == std::string::npos) break;
    heard.push_back(std::stoull(got.substr(at + key.size())));
  }
  EXPECT_EQ((std::vector<std::uint64_t>{10, 11, 12, 13, 14}), heard);
  EXPECT_TRUE(errors().empty()) << errors().front();
}

// A request that comes once the stop began is refused, never handled: what
// it changed could no longer be published. The relay is marked only after
// the request in hand was answered.
TEST_F(ZmqServerTest, requests_after_the_stop_began_are_refused) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  const std::string pub_endpoint = "tcp://127.0.0.1:" + zmqtest::free_port();
  pub = server->init_pub<test_pub>({&pub_endpoint, 1});
  ASSERT_NE(nullptr, pub);
  pub->markable = true;  // the server serves on after the mark until the test lets it leave
  server->run();
  client held, late;
  ASSERT_TRUE(held.connect(endpoint));
  ASSERT_TRUE(late.connect(endpoint));
  held.send({"hold"});
  ASSERT_TRUE(zeld_test::wait_until([&] { return handler.held.load(); }));

  std::thread stopping([&] { server->stop(); });
  const bool waited = wait_logged("ZMQ server stopping: the request in hand is answered first");
  late.send({R"({"jsonrpc":"2.0","id":7,"method":"send_raw_tx","params":{"tx_as_hex":"00"}})"});
  handler.released = true;
  const std::string held_reply = held.receive();
  const std::string late_reply = late.receive();
  pub->leave = true;
  pub->nudge();
  pub.reset();  // the termination waits for the publisher's socket
  stopping.join();

  EXPECT_TRUE(waited) << "the stop did not wait for the request in hand";
  EXPECT_EQ("re:hold", held_reply);
  EXPECT_EQ(R"({"jsonrpc":"2.0","id":7,"error":{"code":1,"error_str":"Failed","message":"The node is stopping"}})",
            late_reply);
  std::vector<std::string> served;  // what the handler saw, and the mark
  for (const std::string& e : events.take())
    if (e.rfind("relay:", 0) != 0) served.push_back(e);
  EXPECT_EQ((std::vector<std::string>{"request:hold", "answered:hold", "close"}), served);
}

TEST_F(ZmqServerTest, destroying_a_running_server_joins_its_thread) {
  ASSERT_NE(nullptr, server->init_rpc("127.0.0.1", port));
  server->run();
  {
    client c;
    ASSERT_TRUE(c.connect(endpoint));
    EXPECT_EQ("re:x", c.call("x"));
  }
  server.reset();  // no stop
  // The thread has closed the REP socket, and the handler is no longer used.
  EXPECT_TRUE(zmqtest::bindable(endpoint));
  handler.log = nullptr;
  EXPECT_TRUE(errors().empty()) << errors().front();
}

}  // namespace
