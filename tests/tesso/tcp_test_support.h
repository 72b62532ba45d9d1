#pragma once
// A small protocol handler and a blocking loopback client for the TCP server tests.

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <boost/asio/read.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tesso/byte_slice.h"
#include "helpers/ec_certificate.h"
#include "helpers/socket_read.h"
#include "helpers/wait.h"
#include "tesso/net/abstract_tcp_server2.h"

namespace tcp_test {

using namespace tesso::net_utils;

struct test_handler;

struct test_config {
  std::atomic<int> started{0};
  std::atomic<int> stopped{0};
  std::atomic<int> sockets_closed{0};
  std::atomic<int> callbacks{0};
  std::mutex lock;
  std::vector<std::string> received;  // each handle_recv call's bytes
  // Return value of handle_recv; default: echo and go on. Set under `lock` once a connection lives.
  std::function<bool(test_handler&, const std::string&)> on_recv;
  // Run by stop_protocol; set before the connection starts.
  std::function<void()> on_stop;
};

struct test_handler {
  using connection_context = connection_context_base;
  using config_type = test_config;

  test_handler(i_service_endpoint* endpoint, test_config& config, connection_context& context)
      : endpoint(endpoint), config(config), context(context) {}
  void start_protocol() { ++config.started; }
  void stop_protocol() {
    if (config.on_stop) config.on_stop();
    ++config.stopped;
  }
  bool handle_recv(const void* data, std::size_t size) {
    std::string bytes(static_cast<const char*>(data), size);
    // A test may swap the reply while a connection lives: the copy is taken under the lock.
    std::function<bool(test_handler&, const std::string&)> on_recv;
    {
      std::lock_guard<std::mutex> guard(config.lock);
      config.received.push_back(bytes);
      on_recv = config.on_recv;
    }
    if (on_recv) return on_recv(*this, bytes);
    return endpoint->do_send(tesso::byte_slice{std::move(bytes)});
  }
  void socket_closed() { ++config.sockets_closed; }
  void handle_qued_callback() { ++config.callbacks; }

  i_service_endpoint* endpoint;
  test_config& config;
  connection_context& context;
};

using server_t = boosted_tcp_server<test_handler>;
using connection_t = connection<test_handler>;

using zeld_test::use_ec_certificate;

// Polls `pred` every few ms until it holds or `limit` passes. The limit only
// matters when the condition never comes, so it is generous: a loaded machine
// may hold the I/O threads off for seconds.
inline bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  return zeld_test::wait_until(pred, limit, std::chrono::milliseconds(2));
}

// Blocking client on its own io_context; every read is bounded.
struct client {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket sock{io};

  explicit client(unsigned short port) { sock.connect({boost::asio::ip::make_address("127.0.0.1"), port}); }
  void send(const std::string& bytes) { boost::asio::write(sock, boost::asio::buffer(bytes)); }
  // Reads until `n` bytes arrived, the peer closed, or `limit` passed.
  std::string read(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return zeld_test::read_within(sock.native_handle(), n, limit).bytes;
  }
  // True when the peer closed (EOF or reset) within `limit`.
  bool closed_by_peer(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + zeld_test::scaled(limit);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{sock.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char buf[4096];
        const ssize_t r = ::recv(sock.native_handle(), buf, sizeof(buf), 0);
        if (r <= 0) return true;
      }
    }
    return false;
  }
};

}  // namespace tcp_test
