/*
 * The constructor fills the shared configuration first and only then binds to port 0, which lets
 * the system pick a free port, and starts serving. Tests check started and then ask port for the
 * number.
 */
#pragma once
// An HTTP server on 127.0.0.1 that admits only requests carrying digest
// credentials for rpcuser / rpcpass; nonces from OpenSSL.

#include <openssl/rand.h>

#include <stdexcept>
#include <string>

#include "tesso/net/abstract_tcp_server2.h"
#include "tesso/net/http_protocol_handler.h"

namespace http_test {

using namespace tesso::net_utils;

class login_http_server {
 public:
  explicit login_http_server(http::i_http_server_handler<connection_context_base>& handler)
      : server_(e_connection_type_RPC) {
    auto& cfg = server_.get_shared_state();
    // Kept as a pointer, so the handler must outlive this server.
    cfg.m_phandler = &handler;
    cfg.m_login = http::login("rpcuser", "rpcpass");
    cfg.m_random_source = [](std::uint64_t n, std::uint8_t* buf) {
      if (RAND_bytes(buf, static_cast<int>(n)) != 1) throw std::runtime_error("no randomness");
    };
    started_ = server_.init_server(0, "127.0.0.1") && server_.run_server(2, false);
  }
  // Asks for the stop and then waits, with a limit, before server_ is destroyed.
  ~login_http_server() {
    server_.send_stop_signal();
    server_.timed_wait_server_stop(5000);
  }
  bool started() const { return started_; }
  unsigned short port() { return static_cast<unsigned short>(server_.get_bound_port()); }

 private:
  boosted_tcp_server<http::http_custom_handler<>> server_;
  bool started_ = false;
};

}  // namespace http_test
