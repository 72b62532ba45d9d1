// Peers that pipeline requests and read none of the answers: their
// connections stop reading instead of holding the server's workers, everyone
// else is still served, and each gets every answer once it reads again.
// Also the server's stop while handlers still run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "helpers/wait.h"
#include "levin_test_support.h"
#include "logging/log_fixture.h"
#include "tesso/net/http_protocol_handler.h"
#include "tcp_test_support.h"

using namespace std::chrono_literals;
using tesso::net_utils::connection_context_base;

namespace {

using clock_type = std::chrono::steady_clock;

// A loopback client with a 4 KiB receive buffer whose requests go out from a
// thread of their own (the server stops taking them), and which reads only
// when asked.
class slow_reader {
 public:
  slow_reader(unsigned short port, std::string requests) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int size = 4096;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
      throw std::runtime_error("slow reader did not connect");
    m_writer = std::thread([this, requests = std::move(requests)] {
      std::size_t off = 0;
      while (off < requests.size()) {
        const ssize_t n = ::send(m_fd, requests.data() + off, requests.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
      }
    });
  }
  ~slow_reader() {
    ::shutdown(m_fd, SHUT_RDWR);
    m_writer.join();
    ::close(m_fd);
  }
  // Reads until `want` bytes came, the peer closed, or `limit` passed.
  std::size_t read(std::size_t want, std::chrono::milliseconds limit) {
    std::size_t got = 0;
    const auto end = clock_type::now() + limit;
    std::vector<char> buf(65536);
    while (got < want && clock_type::now() < end) {
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int m_fd;
  std::thread m_writer;
};

constexpr std::size_t pipelined = 2000;
constexpr std::size_t answer_size = 11000;

// What one protocol needs for the scenario: the bytes of one big request, a
// probe on a fresh connection (true when answered), and the handled count.
struct protocol {
  std::string request;
  std::function<bool()> probe;
  std::function<std::size_t()> handled;
};

// Runs the scenario with `readers` slow readers against a server on `port`;
// `one_answer` is the size of one answer on the wire.
void slow_readers_scenario(unsigned short port, const protocol& p, std::size_t one_answer, int readers) {
  std::string requests;
  for (std::size_t i = 0; i < pipelined; ++i) requests += p.request;
  std::vector<std::unique_ptr<slow_reader>> slow;
  for (int i = 0; i < readers; ++i) slow.emplace_back(new slow_reader(port, requests));

  // Everyone else is answered at once, again and again, while they back up.
  for (int i = 0; i < 10; ++i) {
    const auto t0 = clock_type::now();
    EXPECT_TRUE(p.probe()) << "probe " << i;
    EXPECT_LT(clock_type::now() - t0, zeld_test::scaled(1s)) << "probe " << i;
    std::this_thread::sleep_for(50ms);  // pacing: the probes spread over the time the readers back up
  }
  // They are read no further: the count of handled requests stands still,
  // far below what was sent. Window: "read no further" is the absence of an
  // event, seen only as a count that stays put; a count still moving after the
  // 10 s bound fails the check below.
  std::size_t before = p.handled();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(100ms);  // window step, bounded by the loop's 100 turns
    const std::size_t now = p.handled();
    if (now == before) break;
    before = now;
  }
  std::this_thread::sleep_for(300ms);  // window: longer still, for a reader that was only slow
  EXPECT_EQ(p.handled(), before);
  EXPECT_LT(before, readers * pipelined / 2);

  // A reader that reads again gets every answer, the input kept back included.
  EXPECT_EQ(slow[0]->read(pipelined * one_answer, 60s), pipelined * one_answer);
  EXPECT_TRUE(p.probe());
}

// ---- HTTP ------------------------------------------------------------------

struct http_answers : tesso::net_utils::http::i_http_server_handler<connection_context_base> {
  bool handle_http_request(const tesso::net_utils::http::http_request_info& q,
                           tesso::net_utils::http::http_response_info& r, connection_context_base&) override {
    if (q.m_URI == "/big") {
      ++big;
      r.m_body.assign(answer_size, 'h');
    } else {
      r.m_body = "{\"status\":\"OK\"}";
    }
    return true;
  }
  std::atomic<std::size_t> big{0};
};

using http_server_t = tesso::net_utils::boosted_tcp_server<tesso::net_utils::http::http_custom_handler<>>;

// One request on a fresh connection, answered within `limit`; the answer's size.
std::size_t http_ask(unsigned short port, const std::string& uri, std::chrono::milliseconds limit = 1s) {
  tcp_test::client c(port);
  c.send("GET " + uri + " HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string got;
  const auto end = clock_type::now() + limit;
  while (clock_type::now() < end) {
    got += c.read(1, 20ms);
    const std::size_t head = got.find("\r\n\r\n");
    const std::size_t length = got.find("Content-Length: ");
    if (head == std::string::npos || length == std::string::npos) continue;
    const std::size_t body = std::stoul(got.substr(length + 16));
    if (got.size() >= head + 4 + body) return head + 4 + body;
  }
  return 0;
}

class SlowReaders : public LogFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SlowReaders, HttpServerAnswersOthersAndStopsAtOnce) {
  http_answers answers;
  http_server_t server(tesso::net_utils::e_connection_type_RPC);
  server.get_shared_state().m_phandler = &answers;
  server.get_shared_state().m_max_request_bytes = 1048576;
  ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
  ASSERT_TRUE(server.run_server(2, false));
  const unsigned short port = static_cast<unsigned short>(server.get_bound_port());
  const std::size_t one_answer = http_ask(port, "/big", 10s);
  ASSERT_GT(one_answer, answer_size);
  answers.big = 0;

  const protocol http{"GET /big HTTP/1.1\r\nHost: h\r\n\r\n", [port] { return http_ask(port, "/get_info") != 0; },
                      [&answers] { return answers.big.load(); }};
  slow_readers_scenario(port, http, one_answer, GetParam());

  // A stop with slow readers connected ends at once.
  std::string requests;
  for (std::size_t i = 0; i < pipelined; ++i) requests += http.request;
  std::vector<std::unique_ptr<slow_reader>> slow;
  answers.big = 0;
  for (int i = 0; i < GetParam(); ++i) slow.emplace_back(new slow_reader(port, requests));
  ASSERT_TRUE(tcp_test::wait_for([&] { return answers.big >= 50; }));
  const auto t0 = clock_type::now();
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(10000));
  EXPECT_LT(clock_type::now() - t0, zeld_test::scaled(1s));
}

// ---- levin -----------------------------------------------------------------

struct p2p_context : connection_context_base {
  bool handshake_complete() const noexcept { return true; }
  static std::uint64_t get_max_bytes(int) noexcept { return 1 << 20; }
};
using levin_node = levin_test::node<p2p_context>;
constexpr int big_command = 1001;

// One invoke on a fresh connection, answered within a second.
bool levin_ask(unsigned short port) {
  tcp_test::client c(port);
  c.send(levin_test::invoke_frame(7, "ping"));
  const std::string head = c.read(sizeof(tesso::levin::levin_header), 1s);
  if (head.size() != sizeof(tesso::levin::levin_header)) return false;
  const std::size_t body = levin_test::read_header(head).body_size;
  return c.read(body, 1s).size() == body;
}

// P2P connections share the process-wide up and down throttles, whose
// built-in 16 KiB/s (the node sets its own rates at start) would pace every
// connection here, the probes included: the readers' first answers, taken by
// the kernel, fill the window. Pacing is not under test.
struct unthrottled {
  using basic = tesso::net_utils::connection_basic;
  unthrottled() : up(basic::get_rate_up_limit()), down(basic::get_rate_down_limit()) {
    basic::set_rate_up_limit(1 << 20);
    basic::set_rate_down_limit(1 << 20);
  }
  ~unthrottled() {
    basic::set_rate_up_limit(up);
    basic::set_rate_down_limit(down);
  }
  const std::uint64_t up, down;
};

TEST_P(SlowReaders, LevinServerAnswersOthers) {
  const unthrottled pacing_off;
  levin_node node;
  std::atomic<std::size_t> big{0};
  node.cmd.on_invoke = [&big](int command, const std::string& body, tesso::byte_stream& out, p2p_context&) {
    if (command == big_command) {
      ++big;
      out.write(std::string(answer_size, 'l').data(), answer_size);
    } else {
      out.write(body.data(), body.size());
    }
    return 1;
  };
  const unsigned short port = static_cast<unsigned short>(node.server.get_bound_port());
  const protocol levin{levin_test::invoke_frame(big_command, "x"), [port] { return levin_ask(port); },
                       [&big] { return big.load(); }};
  slow_readers_scenario(port, levin, sizeof(tesso::levin::levin_header) + answer_size, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Readers, SlowReaders, ::testing::Values(2, 4, 8));

// A peer that reads at a fixed low rate is sent a batch of block-sized
// messages at once, far more chunks than the kernel's buffers hold: its queue
// drains, slowly, so it stays connected and gets every byte.
TEST(SteadyReader, LevinPeerGetsAWholeBatchAtItsOwnPace) {
  const unthrottled pacing_off;
  levin_node node;
  slow_reader peer(static_cast<unsigned short>(node.server.get_bound_port()), std::string());
  ASSERT_TRUE(tcp_test::wait_for([&] { return node.cmd.opened == 1; }));
  boost::uuids::uuid id{};
  node.registry().foreach_connection([&id](p2p_context& c) {
    id = c.m_connection_id;
    return true;
  });
  constexpr std::size_t blocks = 4000;
  const std::string block = levin_test::notify_frame(2003, std::string(4096, 'b'));
  for (std::size_t i = 0; i < blocks; ++i)
    ASSERT_EQ(node.registry().send(tesso::byte_slice{std::string(block)}, id), 1) << "block " << i;

  // 64 KiB every 10 ms, about 6 MiB/s: a few seconds for the batch.
  std::size_t got = 0;
  const auto end = clock_type::now() + 120s;
  while (got < blocks * block.size() && clock_type::now() < end) {
    const std::size_t n = peer.read(std::min<std::size_t>(65536, blocks * block.size() - got), 5s);
    if (n == 0) break;  // closed, or nothing sent for seconds
    got += n;
    std::this_thread::sleep_for(10ms);  // pacing: the reader's fixed rate is the scenario
  }
  EXPECT_EQ(got, blocks * block.size());
  EXPECT_EQ(node.cmd.closed, 0);
}

// ---- connections that back up ------------------------------------------------

class Backlog : public LogFixture {
 protected:
  void TearDown() override {
    server.send_stop_signal();
    server.timed_wait_server_stop(10000);
    LogFixture::TearDown();
  }
  tcp_test::server_t server{tesso::net_utils::e_connection_type_RPC};
  tcp_test::test_config& config() { return server.get_shared_state(); }
  void start() {
    ASSERT_TRUE(server.init_server(0, "127.0.0.1"));
    ASSERT_TRUE(server.run_server(2, false));
  }
};

// A peer that stops reading is closed when no write completes within the idle
// time-out, though its connection reads nothing and waits for nothing.
TEST_F(Backlog, NoWriteProgressForTheIdleTimeoutCloses) {
  auto& timeouts = server.get_shared_state().timeouts;
  timeouts.local = timeouts.new_local = 400ms;
  config().on_recv = [](tcp_test::test_handler& h, const std::string&) {
    return h.endpoint->do_send(tesso::byte_slice{std::string(16 << 20, 'w')});
  };
  start();
  tcp_test::client peer(server.get_bound_port());
  peer.send("q");
  const auto t0 = clock_type::now();
  EXPECT_TRUE(peer.closed_by_peer(30s));
  EXPECT_GE(clock_type::now() - t0, 300ms);
}

// A peer that pipelines requests and reads none of the answers: once the
// unsent answers pass the bound its connection stops reading, so what waits in
// the queue stays within the bound and one read's answers, far below what the
// requests ask for; and when the peer reads, every answer arrives.
TEST_F(Backlog, ConnectionStopsReadingWhileItsOutputIsBacklogged) {
  constexpr std::size_t per_request_byte = 256;
  constexpr std::size_t request_bytes = 128 << 10;  // 32 MiB of answers
  constexpr std::size_t read_size = 8192;           // a connection's read buffer
  server.get_shared_state().backlog_bytes = 256 << 10;
  std::atomic<tcp_test::connection_t*> conn{nullptr};
  std::atomic<std::size_t> handled{0};
  config().on_recv = [&](tcp_test::test_handler& h, const std::string& bytes) {
    conn = static_cast<tcp_test::connection_t*>(h.endpoint);
    handled += bytes.size();
    return h.endpoint->do_send(tesso::byte_slice{std::string(bytes.size() * per_request_byte, 'a')});
  };
  start();
  slow_reader peer(static_cast<unsigned short>(server.get_bound_port()), std::string(request_bytes, 'q'));
  ASSERT_TRUE(tcp_test::wait_for([&] { return conn.load() != nullptr && conn.load()->reading_paused(); }));
  std::size_t queued = 0;
  for (std::size_t size : conn.load()->queued_chunk_sizes()) queued += size;
  EXPECT_GT(queued, 0u);
  EXPECT_LE(queued, server.get_shared_state().backlog_bytes + read_size * per_request_byte);
  EXPECT_LT(handled.load(), request_bytes);

  const std::size_t all = request_bytes * per_request_byte;
  EXPECT_EQ(peer.read(all, 120s), all);
  EXPECT_EQ(handled.load(), request_bytes);
  EXPECT_TRUE(tcp_test::wait_for([&] { return !conn.load()->reading_paused(); }));
}

// A stop while a handler still runs: the owner frees what the handler uses
// right after, so the wait lasts until the handler has returned, however short
// the time it was given; and a wait inside a handler ends with the stop.
TEST_F(Backlog, StopOutlastsRunningHandlersAndReleasesTheirWaits) {
  std::atomic<bool> returned{false};
  std::atomic<bool> close_ended{false};
  config().on_recv = [&](tcp_test::test_handler& h, const std::string& bytes) {
    if (bytes == "sleep") {
      std::this_thread::sleep_for(400ms);  // pacing: a handler still running when the stop comes
      returned = true;
    } else {
      // waits for its own end, which cannot come while this handler runs
      h.endpoint->close(true);
      close_ended = true;
    }
    return true;
  };
  start();
  tcp_test::client sleeper(server.get_bound_port());
  tcp_test::client closer(server.get_bound_port());
  sleeper.send("sleep");
  closer.send("close");
  ASSERT_TRUE(tcp_test::wait_for([&] {
    std::lock_guard<std::mutex> g(config().lock);
    return config().received.size() == 2;
  }));
  const auto t0 = clock_type::now();
  server.send_stop_signal();
  EXPECT_TRUE(server.timed_wait_server_stop(10));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(close_ended);
  EXPECT_LT(clock_type::now() - t0, zeld_test::scaled(3s));  // the close alone would wait 5 s
}

}  // namespace
