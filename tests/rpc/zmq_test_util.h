#pragma once
// Real ZeroMQ peers on 127.0.0.1 for the server tests: a free port, a REQ
// client with a receive time-out so that no test hangs, and sockets in a
// context of their own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "helpers/ports.h"
#include "helpers/wait.h"
#include "net/zmq.h"

namespace zmqtest {

inline std::string last_endpoint(void* socket) {
  char endpoint[256] = {};
  std::size_t size = sizeof(endpoint);
  zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
  return endpoint;
}

// A port that was free a moment ago.
inline std::string free_port() { return std::to_string(zeld_test::free_port()); }

// Whether a fresh socket can bind `endpoint` within two seconds, i.e. nobody
// holds it any more (libzmq closes listeners on its I/O thread, a little later).
inline bool bindable(const std::string& endpoint) {
  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket s{zmq_socket(ctx.get(), ZMQ_REP)};
  return zeld_test::wait_until([&] { return zmq_bind(s.get(), endpoint.c_str()) == 0; }, std::chrono::seconds(2),
                               std::chrono::milliseconds(10));
}

struct client {
  explicit client(int type = ZMQ_REQ) : socket(zmq_socket(ctx.get(), type)) {
    const int linger = 0, timeout = static_cast<int>(zeld_test::scaled(std::chrono::milliseconds(5000)).count());
    zmq_setsockopt(socket.get(), ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
  }
  bool connect(const std::string& endpoint) { return zmq_connect(socket.get(), endpoint.c_str()) == 0; }

  void send(std::initializer_list<std::string> parts) {
    std::size_t left = parts.size();
    for (const std::string& part : parts)
      ASSERT_EQ(int(part.size()), zmq_send(socket.get(), part.data(), part.size(), --left ? ZMQ_SNDMORE : 0));
  }
  // The reply, or "<no reply>" after the time-out.
  std::string receive() {
    expect<std::string> got = net::zmq::receive(socket.get(), 0);
    return got ? *got : std::string("<no reply>");
  }
  std::string call(const std::string& request) {
    send({request});
    return receive();
  }

  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket socket;
};

// Sees a client's connection finish its handshake: from then on what the
// client queued (a request, a subscription) is on its way to the peer. Made
// before the client connects.
struct handshake_watch {
  explicit handshake_watch(client& c) : watched(c.socket.get()) {
    static std::atomic<int> count{0};
    const std::string address = "inproc://handshake-" + std::to_string(count++);
    zmq_socket_monitor(watched, address.c_str(), ZMQ_EVENT_HANDSHAKE_SUCCEEDED);
    monitor.reset(zmq_socket(c.ctx.get(), ZMQ_PAIR));
    const int timeout = static_cast<int>(zeld_test::scaled(std::chrono::milliseconds(10000)).count());
    zmq_setsockopt(monitor.get(), ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    zmq_connect(monitor.get(), address.c_str());
  }
  ~handshake_watch() { zmq_socket_monitor(watched, nullptr, 0); }
  // True once the handshake event came; false after the time-out.
  bool wait() {
    expect<std::string> event = net::zmq::receive(monitor.get(), 0);  // the event, then the endpoint
    return bool(event);
  }

  void* watched;
  net::zmq::socket monitor;
};

}  // namespace zmqtest
