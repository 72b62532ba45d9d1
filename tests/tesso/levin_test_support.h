/*
 * Tests can drive the levin handler in two ways here, with shared frame builders. With sockets, a
 * node registers its recorder in the server's shared state and then starts; handler callbacks land
 * in the recorder, where a test waits with wait_calls and drains with take. Without sockets,
 * loop_endpoint takes the connection's place and keeps outgoing messages for take_sent. Recorded
 * calls and sent messages each sit behind a mutex in their own object, because handler threads may
 * add to them while the test reads.
 */
#pragma once
// Levin test pieces: a recording commands handler, a P2P server node on
// 127.0.0.1, hand-made frames, and an in-process endpoint for feeding a
// handler exact chunks.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tesso/byte_slice.h"
#include "tesso/net/abstract_tcp_server2.h"
#include "tesso/net/levin_base.h"
#include "tesso/net/levin_protocol_handler_async.h"
#include "tesso/tcp_test_support.h"

namespace levin_test {

using tesso::levin::levin_header;

// Copies exactly size() bytes, so embedded zero bytes survive and the result no longer depends on
// the span's memory.
inline std::string to_string(tesso::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
inline std::string to_string(const tesso::byte_slice& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A frame written field by field, so that tests can break any of them.
inline std::string frame(std::uint32_t command, const std::string& body, std::uint32_t flags,
                         bool expect_response = false, std::int32_t return_code = 0, std::uint32_t version = 1,
                         std::uint64_t declared_size = UINT64_MAX) {
  // UINT64_MAX stands for the body's real length; another value is declared as given. With body
  // "abc" and declared_size 10, the header announces 10 bytes while 3 follow.
  levin_header head = tesso::levin::make_header(command, declared_size == UINT64_MAX ? body.size() : declared_size,
                                                flags, expect_response);
  head.return_code = return_code;
  head.protocol_version = version;
  // The header is copied as it lies in memory, with no byte-order conversion here, and read_header
  // reverses this the same way.
  std::string out(sizeof(head), '\0');
  std::memcpy(&out[0], &head, sizeof(head));
  return out + body;
}
inline std::string notify_frame(std::uint32_t command, const std::string& body) {
  return frame(command, body, tesso::levin::LEVIN_PACKET_REQUEST);
}
// Differs from notify_frame only in expect_response, so the two together show what that one field
// changes.
inline std::string invoke_frame(std::uint32_t command, const std::string& body) {
  return frame(command, body, tesso::levin::LEVIN_PACKET_REQUEST, true);
}
inline std::string response_frame(std::uint32_t command, const std::string& body, std::int32_t code) {
  return frame(command, body, tesso::levin::LEVIN_PACKET_RESPONSE, false, code);
}
inline levin_header read_header(const std::string& bytes) {
  levin_header head{};
  // Input shorter than a header yields a value-initialised one instead of a read past the end;
  // bytes after the header are ignored.
  if (bytes.size() >= sizeof(head)) std::memcpy(&head, bytes.data(), sizeof(head));
  return head;
}

// Records every request and notification; invokes are answered by `on_invoke`
// (default: echo the body, code 1).
template <class context_t>
struct commands : tesso::levin::levin_commands_handler<context_t> {
  struct call {
    int command;
    std::string body;
    bool invoke;
  };

  int invoke(int command, const tesso::span<const std::uint8_t> body, tesso::byte_stream& response,
             context_t& context) override {
    record(command, body, true);
    // Runs after the call is recorded and with the lock released, so on_invoke may use take()
    // itself. A waiter can therefore see the call before its response is written.
    if (on_invoke) return on_invoke(command, to_string(body), response, context);
    response.write(body);
    return 1;
  }
  int notify(int command, const tesso::span<const std::uint8_t> body, context_t& context) override {
    record(command, body, false);
    return 1;
  }
  void callback(context_t&) override { ++callbacks; }
  void on_connection_new(context_t&) override { ++opened; }
  void on_connection_close(context_t&) override { ++closed; }

  // Swapping under the lock puts a call that arrives meanwhile either in this batch or in the
  // next, never in both.
  std::vector<call> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<call> out;
    out.swap(calls);
    return out;
  }
  // Counts the calls held now, not all calls so far: after take() has drained three, wait_calls(1)
  // needs a fourth. Returns false if the limit passes first.
  bool wait_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(lock);
    return cond.wait_for(guard, limit, [&] { return calls.size() >= n; });
  }

  std::function<int(int, const std::string&, tesso::byte_stream&, context_t&)> on_invoke;
  std::atomic<int> opened{0}, closed{0}, callbacks{0};
  std::mutex lock;
  std::condition_variable cond;
  std::vector<call> calls;

 private:
  void record(int command, tesso::span<const std::uint8_t> body, bool invoke) {
    std::lock_guard<std::mutex> guard(lock);
    calls.push_back({command, to_string(body), invoke});
    cond.notify_all();
  }
};

template <class context_t>
using handler_t = tesso::levin::async_protocol_handler<context_t>;
template <class context_t>
using registry_t = tesso::levin::async_protocol_handler_config<context_t>;

// One P2P server on 127.0.0.1 with its own commands handler.
template <class context_t>
struct node {
  using server_t = tesso::net_utils::boosted_tcp_server<handler_t<context_t>>;

  // The recorder is registered before the server starts, so no connection can find it unset. Port
  // 0 lets the system pick a free port, so several nodes can run side by side; port() tells which
  // one it was.
  explicit node(std::size_t threads = 2) {
    registry().set_commands_handler(&cmd);
    if (!server.init_server(0, "127.0.0.1") || !server.run_server(threads, false))
      throw std::runtime_error("levin test node did not start");
  }
  ~node() {
    server.send_stop_signal();
    server.timed_wait_server_stop(10000);
  }

  registry_t<context_t>& registry() { return server.get_shared_state(); }
  std::string port() const { return std::to_string(server.get_bound_port()); }
  // An outgoing connection to `other`; its context (and id) on this side.
  context_t connect_to(const node& other) {
    context_t ctx;
    if (!server.connect("127.0.0.1", other.port(), 5000, ctx, "0.0.0.0", tesso::net_utils::ssl_support_t::disabled))
      throw std::runtime_error("levin test connect failed");
    return ctx;
  }

  // Keep this declared before server: members are destroyed in reverse order, so the server goes
  // first.
  commands<context_t> cmd;  // outlives the server's connections
  server_t server{tesso::net_utils::e_connection_type_P2P};
};

// The connection as a handler sees it, without a socket: sends are recorded,
// and the timers run on `io`.
struct loop_endpoint : tesso::net_utils::i_service_endpoint {
  bool do_send(tesso::byte_slice message) override {
    if (!accept_sends) return false;
    std::lock_guard<std::mutex> guard(lock);
    sent.push_back(to_string(message));
    return true;
  }
  // Only counts: nothing is torn down, so later sends are still recorded and a second close shows
  // as 2.
  bool close(bool wait) override {
    ++closes;
    return true;
  }
  bool send_done() override { return true; }
  // Blocks until one handler has run; run_one gives 0, hence false, when io is stopped or has no
  // work left.
  bool call_run_once_service_io() override { return io.run_one() != 0; }
  bool request_callback() override { return false; }
  boost::asio::io_context& get_io_context() override { return io; }
  // A refused reference leaves refs alone, so balanced add_ref and release calls bring it back to
  // 0. Reaching 0 frees nothing, as the test owns the endpoint.
  bool add_ref() override {
    if (!accept_refs) return false;
    ++refs;
    return true;
  }
  bool release() override {
    --refs;
    return true;
  }
  std::vector<std::string> take_sent() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(sent);
    return out;
  }

  boost::asio::io_context io;
  std::atomic<bool> accept_sends{true};
  std::atomic<bool> accept_refs{true};
  std::atomic<int> closes{0};
  std::atomic<int> refs{0};
  std::mutex lock;
  std::vector<std::string> sent;
};

}  // namespace levin_test
