#include <gtest/gtest.h>

#include "tesso/net/http_protocol_handler.h"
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

}  // namespace
