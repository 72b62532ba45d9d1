#pragma once
// Real ZeroMQ peers on 127.0.0.1 for the server tests: a free port, a REQ
// client with a receive time-out so that no test hangs, and sockets in a
// context of their own.

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>

#include "net/zmq.h"

namespace zmqtest {

inline std::string last_endpoint(void* socket) {
  char endpoint[256] = {};
  std::size_t size = sizeof(endpoint);
  zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
  return endpoint;
}

// A port that was free a moment ago.
inline std::string free_port() {
  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket s{zmq_socket(ctx.get(), ZMQ_REP)};
  if (zmq_bind(s.get(), "tcp://127.0.0.1:*") != 0) return "";
  const std::string endpoint = last_endpoint(s.get());
  return endpoint.substr(endpoint.rfind(':') + 1);
}

// Whether a fresh socket can bind `endpoint` within two seconds, i.e. nobody
// holds it any more (libzmq closes listeners on its I/O thread, a little later).
inline bool bindable(const std::string& endpoint) {
  net::zmq::context ctx{zmq_init(1)};
  net::zmq::socket s{zmq_socket(ctx.get(), ZMQ_REP)};
  for (int i = 0; i < 200; ++i) {
    if (zmq_bind(s.get(), endpoint.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

struct client {
  explicit client(int type = ZMQ_REQ) : socket(zmq_socket(ctx.get(), type)) {
    const int linger = 0, timeout = 5000;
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

}  // namespace zmqtest
