/*
 * Feeds raw request bytes to the server's connection handler and compares what it sends, hands on
 * and logs. The fixture's recv passes bytes to handle_recv as if they were one socket read; a
 * parsed request goes to recording_server, and the answer comes back through recording_endpoint,
 * which both keep copies. The handler is built at its first use, and resetting it stands for a new
 * connection. A false result from recv means that the connection is to be closed. The last tests
 * call the parsing functions directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <functional>
#include <string>
#include <vector>

#include "helpers/temp_dir.h"
#include "logging/log_fixture.h"
#include "tesso/net/http_protocol_handler.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;

namespace {

// Records every buffer the handler sends.
struct recording_endpoint : i_service_endpoint {
  // Copies the bytes, as the slice ends with the call. One entry is one send, which lets the tests
  // count answers.
  bool do_send(tesso::byte_slice message) override {
    sent.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
    return true;
  }
  bool close(bool) override { return true; }
  bool send_done() override {
    ++done;
    return true;
  }
  bool call_run_once_service_io() override { return true; }
  bool request_callback() override { return true; }
  boost::asio::io_context& get_io_context() override { return io; }
  bool add_ref() override { return true; }
  bool release() override { return true; }
  // Stores how many answers had gone out before the call: 1 means that the note belongs to the
  // second answer.
  void next_send_answers_all() override { settled_at.push_back(sent.size()); }

  boost::asio::io_context io;
  std::vector<std::string> sent;
  std::vector<std::size_t> settled_at;  // the sends made before each call of next_send_answers_all
  int done = 0;
};

// Keeps the request and the response as they were on entry, then answers through respond if a test
// has set it, or with "ok:" and the request body.
struct recording_server : i_http_server_handler<connection_context_base> {
  bool handle_http_request(const http_request_info& q, http_response_info& r, connection_context_base&) override {
    seen.push_back(q);
    prefilled.push_back(r);
    if (respond) return respond(q, r);
    r.m_body = "ok:" + q.m_body;
    return true;
  }
  bool init_server_thread() override { return init_result; }
  std::vector<http_request_info> seen;
  std::vector<http_response_info> prefilled;
  std::function<bool(const http_request_info&, http_response_info&)> respond;
  bool init_result = false;
};

class HttpHandler : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.http:TRACE", true);
    config.m_phandler = &server;
  }
  // Built at first use, so a test can fill in config beforehand. After h.reset() the next call
  // makes a handler with no memory of earlier input.
  http_custom_handler<>& handler() {
    if (!h) h.reset(new http_custom_handler<>(&endpoint, config, context));
    return *h;
  }
  bool recv(const std::string& bytes) { return handler().handle_recv(bytes.data(), bytes.size()); }
  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.level == el::Level::Error && r.message.find(text) != std::string::npos) return true;
    return false;
  }
  // Header lines of a sent response, in order, without the Last-Modified value.
  static std::vector<std::string> header_lines(const std::string& response) {
    std::vector<std::string> lines;
    const std::size_t end = response.find("\r\n\r\n");
    std::size_t start = 0;
    // The walk ends at the blank line, since start is end + 2 after the last field. The response
    // must contain that blank line.
    while (start < end) {
      const std::size_t e = response.find("\r\n", start);
      std::string line = response.substr(start, e - start);
      // The value is cut off so that whole header lists can be compared with fixed text.
      if (line.rfind("Last-Modified: ", 0) == 0) line = "Last-Modified";
      lines.push_back(line);
      start = e + 2;
    }
    return lines;
  }
  static std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

  http_handler_config config;
  connection_context_base context;
  recording_endpoint endpoint;
  recording_server server;
  // Declared last, so that it is destroyed before the endpoint, config and context it was built
  // from.
  std::unique_ptr<http_custom_handler<>> h;
};

TEST_F(HttpHandler, RequestReachesServerHandlerPrefilledAndIsAnsweredInFixedOrder) {
  // The method and the version may be in lower case; m_method_text keeps the peer's spelling.
  ASSERT_TRUE(recv("post /json_rpc?a=1 http/1.1\r\nHost: x\r\nContent-Length: 4\r\nX-A: 1\r\n\r\nabcd"));
  ASSERT_EQ(server.seen.size(), 1u);
  const http_request_info& q = server.seen[0];
  EXPECT_EQ(q.m_http_method, http_method_post);
  EXPECT_EQ(q.m_method_text, "post");
  EXPECT_EQ(q.m_URI, "/json_rpc?a=1");
  EXPECT_EQ(q.m_uri_content.m_path, "/json_rpc");
  EXPECT_EQ(q.m_request_line, "post /json_rpc?a=1 http/1.1\r\n");
  EXPECT_EQ(q.m_body, "abcd");
  EXPECT_EQ(q.m_header_info.m_host, "x");
  ASSERT_EQ(q.m_header_info.m_other_fields.size(), 1u);
  EXPECT_EQ(q.m_header_info.m_other_fields.front(), (std::pair<std::string, std::string>("X-A", "1")));
  EXPECT_EQ(server.prefilled[0].m_response_code, 200);
  EXPECT_EQ(server.prefilled[0].m_response_comment, "OK");
  EXPECT_EQ(server.prefilled[0].m_mime_type, "text/plain");
  EXPECT_TRUE(server.prefilled[0].m_body.empty());

  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(endpoint.done, 1);
  // The length of 7 is "ok:" plus the 4 body bytes. The order of the lines is part of what is
  // checked.
  EXPECT_EQ(header_lines(endpoint.sent[0]),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Server: Tesso-based", "Content-Length: 7",
                                      "Content-Type: text/plain", "Last-Modified", "Accept-Ranges: bytes"}));
  EXPECT_EQ(body_of(endpoint.sent[0]), "ok:abcd");
  EXPECT_FALSE(server.init_result);
  // The handler passes on the answer of init_server_thread, which is false here.
  EXPECT_FALSE(handler().thread_init());
  EXPECT_TRUE(handler().thread_deinit());
}

// The method is matched without regard to case, and DELETE and TRACE are accepted as
// http_method_other. The version is read as two numbers, and none of those here is refused.
TEST_F(HttpHandler, MethodsAndVersions) {
  struct row {
    const char* line;
    http_method method;
    int major, minor;
  } rows[] = {{"GET / HTTP/1.1", http_method_get, 1, 1},
              {"head / HTTP/2.0", http_method_head, 2, 0},
              {"PUT / HTTP/1.9", http_method_put, 1, 9},
              {"DELETE /x HTTP/1.0", http_method_other, 1, 0},
              {"TRACE /x HTTP/1.0", http_method_other, 1, 0}};
  std::string all;
  // kept alive: an HTTP/1.0 request without it ends the connection
  for (const auto& r : rows) all += std::string(r.line) + "\r\nConnection: keep-alive\r\n\r\n";
  // all of them in one read: each is answered in the same call
  ASSERT_TRUE(recv(all));
  ASSERT_EQ(server.seen.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(server.seen[i].m_http_method, rows[i].method) << rows[i].line;
    EXPECT_EQ(server.seen[i].m_http_ver_major, rows[i].major) << rows[i].line;
    EXPECT_EQ(server.seen[i].m_http_ver_minor, rows[i].minor) << rows[i].line;
  }
  EXPECT_EQ(endpoint.sent.size(), std::size(rows));
}

// Each input must make recv return false and log its reason. No answer is sent, and nothing
// reaches the server handler.
TEST_F(HttpHandler, MalformedInputClosesWithoutAnswer) {
  // The nine bytes of line ends are one more than the eight allowed, and 9001 bytes without a line
  // end are one more than 9000. 2147483648 is 2^31, one above the largest signed 32-bit value, so
  // that version number does not fit.
  struct row {
    std::string bytes;
    std::string message;
  } rows[] = {
      {"PATCH / HTTP/1.1\r\n\r\n", "handle_invoke_query_line(): Failed to match first line: PATCH / HTTP/1.1"},
      {"GET /a b HTTP/1.1\r\n\r\n", "Failed to match first line: "},
      {"GET / HTTP/2147483648.0\r\n\r\n", "Failed to analyze method"},
      {"\r\n\r\n\r\n\r\n\n", "handle_buff_out: Too many starting newlines"},
      {std::string(9001, 'G'), "handle_buff_out: Too long URI line"},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", "failed to anilize request header: "},
      {"GET / HTTP/1.1\r\nnocolon\r\n\r\n", "failed to anilize request header: "},
      {"GET / HTTP/1.1\r\n: empty\r\n\r\n", "failed to anilize request header: "},
      {"GET / HTTP/1.1\r\nna(me: x\r\n\r\n", "failed to anilize request header: "},
      {"GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
       "Failed to get_len_from_content_lenght();, m_query_info.m_content_length=abc"},
      {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "Failed to get_len_from_content_lenght"},
  };
  for (const auto& r : rows) {
    // A new handler for each row, because a failed one stays failed, as the last check of the loop
    // shows.
    h.reset();
    capture->take();
    EXPECT_FALSE(recv(r.bytes)) << r.bytes;
    EXPECT_TRUE(logged(r.message)) << r.bytes;
    EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n")) << "stays failed: " << r.bytes;
  }
  EXPECT_TRUE(server.seen.empty());
  EXPECT_TRUE(endpoint.sent.empty());
}

// Each limit is first reached exactly, which must work. The line and header limits are then passed
// by one byte, which must fail, and h.reset() starts a new connection for the next case.
TEST_F(HttpHandler, LimitsAtTheirBoundaries) {
  // eight newlines, counted across reads, are skipped
  ASSERT_TRUE(recv("\r\n\r\n\r\n"));
  // 6 bytes of line ends came in the read before and 2 more lead this one. That makes 8, with CR
  // and LF counted separately.
  ASSERT_TRUE(recv("\r\nGET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(server.seen.size(), 1u);
  // 9000 bytes without LF wait, one more fails
  h.reset();
  ASSERT_TRUE(recv(std::string(9000, 'G')));
  EXPECT_FALSE(recv("G"));
  // header area of exactly 100000 bytes (from after the request line, blank line included)
  h.reset();
  server.seen.clear();
  // The name part takes 3 bytes and the final line ends 4, which leaves 99993 for the value.
  const std::string head = "X: " + std::string(100000 - 3 - 4, 'v') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 100000u);
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\n" + head.substr(0, 50000)));
  ASSERT_TRUE(recv(head.substr(50000)));
  EXPECT_EQ(server.seen.size(), 1u);
  h.reset();
  EXPECT_FALSE(recv("GET / HTTP/1.1\r\nX: " + std::string(100000 - 3 - 4 + 1, 'v') + "\r\n\r\n"));
  EXPECT_TRUE(logged("failed to anilize request header"));
  h.reset();
  // No blank line has come here, so 100000 bytes still wait. The next one fails in handle_buff_in,
  // with a different message from the complete but overlong header above.
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\nX: " + std::string(100000 - 3, 'v')));
  EXPECT_FALSE(recv("v"));
  EXPECT_TRUE(logged("handle_buff_in: Too long header area"));
}

// The limit is on all bytes of one request, header included, and the count starts again with the
// next request.
TEST_F(HttpHandler, RequestByteLimitRestartsAfterEachRequest) {
  config.m_max_request_bytes = 1048576;
  const std::string start = "POST / HTTP/1.1\r\nContent-Length: ";
  // Builds a request of exactly total bytes. The length is padded to 7 digits, so the header has
  // the same size for each body: 33 + 7 + 4 = 44 bytes, and a total of 1048576 leaves a body of
  // 1048532.
  auto request = [&](std::size_t total) {
    std::string r = start + "0000000\r\n\r\n";
    const std::size_t body = total - r.size();
    std::string len = std::to_string(body);
    r = start + std::string(7 - len.size(), '0') + len + "\r\n\r\n";
    return r + std::string(body, 'b');
  };
  const std::string exact = request(1048576);
  ASSERT_EQ(exact.size(), 1048576u);
  // The second round uses the same connection, so a count carried over from the first would refuse
  // it.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(recv(exact.substr(0, 8192)));
    ASSERT_TRUE(recv(exact.substr(8192)));
  }
  EXPECT_EQ(server.seen.size(), 2u);
  EXPECT_EQ(server.seen[1].m_body.size(), 1048576u - (start.size() + 11));
  endpoint.sent.clear();
  // The declared body of 1048533 bytes is below the limit. It is the total of 1048577 that is
  // refused.
  EXPECT_FALSE(recv(request(1048577)));
  EXPECT_TRUE(logged("simple_http_connection_handler::handle_buff_in: Too much data: got 1048577"));
  EXPECT_EQ(server.seen.size(), 2u);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(endpoint.sent[0].rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << endpoint.sent[0];
}

// A declared body over the limit is answered at once, and the rest of it is
// read and dropped before the close, so that the peer is not reset before it
// reads the answer.
TEST_F(HttpHandler, OversizedBodyGets413ThenCloseAfterTheBody) {
  // The declared length is twice the limit, so the answer can be given from the header, long
  // before the body is in. A true result here means that the connection stays open to take in the
  // rest.
  config.m_max_request_bytes = 1048576;
  const std::string head = "POST /json_rpc HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n";
  ASSERT_TRUE(recv(head + std::string(1000, 'b')));
  ASSERT_EQ(endpoint.sent.size(), 1u);
  const std::string& answer = endpoint.sent[0];
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 Request Entity Too Large\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), "request larger than 1048576 bytes\n");
  // 2097152 - 1000 bytes are still to come
  ASSERT_TRUE(recv(std::string(1048576, 'b')));
  // 1000 + 1048576 + 1047575 bytes make 2097151, one short of the declared length. The single byte
  // after this ends the body, and with it the connection.
  ASSERT_TRUE(recv(std::string(1048576 - 1001, 'b')));
  EXPECT_FALSE(recv("b"));
  EXPECT_TRUE(server.seen.empty());
  EXPECT_EQ(endpoint.sent.size(), 1u);

  // a body that could never be read to its end closes at once
  h.reset();
  endpoint.sent.clear();
  // The answer still goes out, but recv returns false at once instead of waiting for the body.
  EXPECT_FALSE(recv("POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(endpoint.sent[0].rfind("HTTP/1.1 413 ", 0), 0u);
}

// Field names are matched without regard to case, and a repeated Host leaves its last value.
// Blanks around a value are dropped, while those inside it stay.
TEST_F(HttpHandler, HeaderFieldValues) {
  ASSERT_TRUE(
      recv("GET / HTTP/1.1\r\nHost: a\r\nB: 1\r\nhost: b\r\nA: 2\r\ncontent-length: 0x10\r\n"
           "User-Agent: \t in ner  \r\n\r\n"));
  ASSERT_EQ(server.seen.size(), 1u);
  const auto& info = server.seen[0].m_header_info;
  EXPECT_EQ(info.m_host, "b");
  EXPECT_EQ(info.m_user_agent, "in ner");
  EXPECT_EQ(info.m_content_length, "0x10");
  // 0x10 counts by its first run of digits, which is 0, so no body is awaited.
  EXPECT_EQ(server.seen[0].m_body, "");
  EXPECT_EQ(info.m_other_fields, (fields_list{{"B", "1"}, {"A", "2"}}));
  // "\n\n" also ends a header block
  ASSERT_TRUE(recv("GET /n HTTP/1.1\nHost: c\n\n"));
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_EQ(server.seen[1].m_header_info.m_host, "c");
}

// A body is gathered over several reads, and what follows it in a read is taken as the next
// request. Here 2, 4 and 4 bytes make the 10 announced.
TEST_F(HttpHandler, BodyAcrossReadsAndPipelinedRequestsInOneRead) {
  ASSERT_TRUE(recv("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01"));
  ASSERT_TRUE(recv("2345"));
  EXPECT_TRUE(server.seen.empty());
  // the rest of the body and a whole second request arrive together
  ASSERT_TRUE(recv("6789GET /second HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(server.seen.size(), 2u);
  EXPECT_EQ(server.seen[0].m_body, "0123456789");
  EXPECT_EQ(server.seen[1].m_URI, "/second");
  EXPECT_EQ(endpoint.sent.size(), 2u);
  // a body without Content-Length is read as the next request
  server.seen.clear();
  // The POST is complete without a body and is served. The text after it then fails as a request
  // line, so recv returns false.
  EXPECT_FALSE(recv("POST / HTTP/1.1\r\n\r\n{\"x\":1}\r\n"));
  EXPECT_EQ(server.seen.size(), 1u);
  EXPECT_TRUE(logged("Failed to match first line: {\"x\":1}"));
}

// The answer to all that the handler has read says so before it goes out;
// one with more read behind it (a pipelined request, whole or not) does not:
// its connection counts the peer owed nothing once that answer is written.
TEST_F(HttpHandler, OnlyTheAnswerToAllItReadSettlesTheInput) {
  using sends = std::vector<std::size_t>;
  // The first answer has the second request behind it and the second has nothing, so
  // next_send_answers_all is called once, with 1 answer already sent.
  ASSERT_TRUE(recv("GET /first HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 2u);
  EXPECT_EQ(endpoint.settled_at, sends{1});
  ASSERT_TRUE(recv("GET /third HTTP/1.1\r\n\r\nGET /fou"));
  ASSERT_EQ(endpoint.sent.size(), 3u);
  // Unchanged, because the unfinished GET /fou had already been read when the third answer went
  // out.
  EXPECT_EQ(endpoint.settled_at, sends{1});
  ASSERT_TRUE(recv("rth HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"));
  ASSERT_EQ(endpoint.sent.size(), 4u);
  // 3 answers had gone out before the fourth, which leaves nothing unread. The inner parentheses
  // keep the macro from splitting the list at its comma.
  EXPECT_EQ(endpoint.settled_at, (sends{1, 3}));
}

// A false result from the server handler is still answered. Whether the connection goes on depends
// on the request: one with a body closes it, one without leaves it open.
TEST_F(HttpHandler, HandlerFailureWithBodyAnswersAndCloses) {
  server.respond = [](const http_request_info&, http_response_info&) { return false; };
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\n\r\n"));  // without a body the connection goes on
  // The GET behind the body is dropped, so seen ends at 3 and not 4.
  EXPECT_FALSE(recv("POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(server.seen.size(), 3u);
  ASSERT_EQ(endpoint.sent.size(), 3u);
  EXPECT_EQ(header_lines(endpoint.sent[1]).back(), "Accept-Ranges: bytes");
  EXPECT_EQ(header_lines(endpoint.sent[2]).back(), "Connection: close");
  EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(logged("handle_char_out: Error state!!!"));
}

// Every answer after which the server closes says so, and nothing read after it is served.
TEST_F(HttpHandler, AnswersBeforeACloseSayConnectionClose) {
  // The result is true for /fail as well, so the close in those rows comes from the code 500 and
  // not from a failed handler.
  server.respond = [](const http_request_info& q, http_response_info& r) {
    if (q.m_URI == "/fail") r.m_response_code = 500;
    return true;
  };
  // HTTP/1.1 and 2.0 stay open unless asked to close. HTTP/1.0 closes unless keep-alive is a whole
  // item of the Connection list: "x, keep-alive" counts, "keep-alive-not" does not. A code of 500
  // closes, and so does a Transfer-Encoding, which gets 411 even beside a Content-Length.
  const struct {
    std::string request;
    int code;
    bool closes;
  } rows[] = {
      {"GET / HTTP/1.1\r\n\r\n", 200, false},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 200, true},
      {"GET / HTTP/2.0\r\n\r\n", 200, false},
      {"GET / HTTP/1.0\r\n\r\n", 200, true},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 200, false},
      {"GET / HTTP/1.0\r\nConnection: x, keep-alive \r\n\r\n", 200, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive-not\r\n\r\n", 200, true},
      {"GET /fail HTTP/1.1\r\n\r\n", 500, true},
      {"POST /fail HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 500, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411, true},
      {"POST / HTTP/1.1\r\nContent-Length: 2\r\ntransfer-encoding: identity\r\n\r\n{}", 411, true},
  };
  for (const auto& r : rows) {
    h.reset();
    endpoint.sent.clear();
    server.seen.clear();
    // a second request in the same read is served only on a connection that stays
    EXPECT_EQ(recv(r.request + "GET /next HTTP/1.1\r\n\r\n"), !r.closes) << r.request;
    ASSERT_EQ(endpoint.sent.size(), r.closes ? 1u : 2u) << r.request;
    const auto lines = header_lines(endpoint.sent[0]);
    EXPECT_EQ(lines[0].substr(9, 3), std::to_string(r.code)) << r.request;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Connection: close"), r.closes ? 1 : 0) << r.request;
    // A 411 is given before the server handler sees the request. Otherwise the count is 1 after a
    // close and 2 when /next was served too.
    EXPECT_EQ(server.seen.size(), r.code == 411 ? 0u : r.closes ? 1u : 2u) << r.request;
    if (r.closes) {
      EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n")) << "closed: " << r.request;
    }
  }
}

TEST_F(HttpHandler, OptionsAndHeadAndClosing) {
  ASSERT_TRUE(recv("OPTIONS / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(server.seen.empty());
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(header_lines(endpoint.sent[0]),
            (std::vector<std::string>{"HTTP/1.1 200 OK", "Server: Tesso-based", "Content-Length: 0", "Last-Modified",
                                      "Accept-Ranges: bytes"}));
  ASSERT_TRUE(recv("HEAD / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 2u);
  // 3 is the length of "ok:", the body that HEAD announces but does not send.
  EXPECT_EQ(header_lines(endpoint.sent[1])[2], "Content-Length: 3");
  EXPECT_EQ(body_of(endpoint.sent[1]), "");

  // a close answers, then nothing after it in the same read is handled
  EXPECT_FALSE(recv("GET / HTTP/1.1\r\nConnection:  Close \r\n\r\nGET /more HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 3u);
  EXPECT_EQ(header_lines(endpoint.sent[2]).back(), "Connection: close");
  // HEAD and the closing GET are the two; neither OPTIONS nor /more reached the server handler.
  EXPECT_EQ(server.seen.size(), 2u);
  EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n"));

  h.reset();
  endpoint.sent.clear();
  server.respond = [](const http_request_info&, http_response_info& r) {
    r.m_response_code = 500;
    r.m_response_comment = "Internal error";
    // Extra fields set by the server handler come last, after Connection: close.
    r.m_additional_fields.emplace_back("X-B", "v");
    return true;
  };
  EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_EQ(header_lines(endpoint.sent[0]),
            (std::vector<std::string>{"HTTP/1.1 500 Internal error", "Server: Tesso-based", "Content-Length: 0",
                                      "Content-Type: text/plain", "Last-Modified", "Accept-Ranges: bytes",
                                      "Connection: close", "X-B: v"}));
}

TEST_F(HttpHandler, CorsLines) {
  const std::vector<std::string> cors_get = {"Access-Control-Allow-Origin: http://a",
                                             "Access-Control-Expose-Headers: www-authenticate",
                                             "Access-Control-Allow-Methods: POST, PUT, GET, OPTIONS"};
  auto cors_of = [&](const std::string& request) {
    endpoint.sent.clear();
    EXPECT_TRUE(recv(request));
    std::vector<std::string> out;
    for (const auto& l : header_lines(endpoint.sent.at(0)))
      if (l.rfind("Access-Control-", 0) == 0) out.push_back(l);
    return out;
  };
  // With the star the answer repeats the origin of the request, not the star itself.
  config.m_allowed_origins = {"*"};
  EXPECT_EQ(cors_of("GET / HTTP/1.1\r\nOrigin: http://a\r\n\r\n"), cors_get);
  EXPECT_EQ(cors_of("OPTIONS / HTTP/1.1\r\nOrigin: http://a\r\n\r\n"),
            (std::vector<std::string>{cors_get[0], cors_get[1],
                                      "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With",
                                      cors_get[2]}));
  EXPECT_TRUE(cors_of("GET / HTTP/1.1\r\n\r\n").empty());
  // The handler already exists at this point, so this also shows that a change to the list applies
  // to later requests.
  config.m_allowed_origins = {"http://a"};
  EXPECT_EQ(cors_of("GET / HTTP/1.1\r\nOrigin: http://a\r\n\r\n"), cors_get);
  EXPECT_TRUE(cors_of("GET / HTTP/1.1\r\nOrigin: http://A\r\n\r\n").empty());
}

// A control byte in a field value is answered with 400 and a close before the server handler is
// reached, and the answer names the field that holds it.
TEST_F(HttpHandler, ControlBytesInAFieldValueAreRefusedWith400) {
  config.m_allowed_origins = {"*"};
  // The value with the NUL is built with an explicit length of 20, since a plain literal would end
  // at the NUL.
  const struct {
    std::string field;
    const char* name;
  } bad[] = {
      {std::string("Origin:\r\xf5\r\n"), "Origin"},  // a bare CR would split the echoed line
      {std::string("Origin: http://a\r\r\n"), "Origin"},
      {std::string("Origin: http://a\0b\r\n", 20), "Origin"},
      {std::string("Origin: a\x7f\r\n"), "Origin"},
      {std::string("Origin: http://a\r\nX-Other: v\x01\r\n"), "X-Other"},
  };
  for (const auto& [field, name] : bad) {
    h.reset();
    endpoint.sent.clear();
    EXPECT_FALSE(recv("GET / HTTP/1.1\r\n" + field + "\r\n")) << field;
    ASSERT_EQ(endpoint.sent.size(), 1u) << field;
    const std::string why = std::string("control byte in the value of header field ") + name + "\n";
    EXPECT_EQ(header_lines(endpoint.sent[0]),
              (std::vector<std::string>{"HTTP/1.1 400 Bad Request", "Server: Tesso-based",
                                        "Content-Length: " + std::to_string(why.size()), "Content-Type: text/plain",
                                        "Last-Modified", "Accept-Ranges: bytes", "Connection: close"}))
        << field;
    EXPECT_EQ(endpoint.sent[0].substr(endpoint.sent[0].find("\r\n\r\n") + 4), why) << field;
    EXPECT_FALSE(recv("GET / HTTP/1.1\r\n\r\n")) << "closed: " << field;
  }
  EXPECT_TRUE(server.seen.empty());

  // A tab and bytes above 0x7f are field text, and are echoed as they came.
  h.reset();
  endpoint.sent.clear();
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\nOrigin: http://a\tb\xf5\r\n\r\n"));
  ASSERT_EQ(endpoint.sent.size(), 1u);
  EXPECT_NE(endpoint.sent[0].find("\r\nAccess-Control-Allow-Origin: http://a\tb\xf5\r\n"), std::string::npos);

  // Nor does the writer echo such a value, whoever filled the request in.
  http_request_info q;
  // Calls the header writer directly, past the parser's check. If it were copied as it is, the CR
  // could start a Set-Cookie line of its own, so the whole CORS group has to be left out.
  q.m_header_info.m_origin = "a\rSet-Cookie: x";
  bool close = false;
  EXPECT_EQ(detail::build_response_header(http_response_info{}, q, {"*"}, close).find("Access-Control"),
            std::string::npos);
}

// Without a server handler a request is logged as an error while recv still returns true, and
// thread_init succeeds, as there is nothing to start.
TEST_F(HttpHandler, MissingServerHandler) {
  config.m_phandler = nullptr;
  ASSERT_TRUE(recv("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(logged("m_config.m_phandler is NULL!!!!"));
  EXPECT_TRUE(handler().thread_init());
}

// Counted at the start, uncounted once, at the socket's close or else with the
// handler, in whichever order they come; a socket closed before the start is
// never counted.
TEST_F(HttpHandler, ConnectionCounts) {
  const auto counts = [this] {
    tools::lock_guard guard(config.m_lock);
    // Both handlers use the same default context, so their connections are counted under this one
    // host name. A host with no entry counts as 0.
    const auto it = config.m_host_connections.find("<none>");
    return std::make_pair(config.m_total_connections, it == config.m_host_connections.end() ? 0 : it->second);
  };
  using pair = std::pair<std::uint64_t, std::uint64_t>;
  {
    simple_http_connection_handler<> a(&endpoint, config, context), b(&endpoint, config, context);
    a.start_protocol();
    b.start_protocol();
    EXPECT_EQ(counts(), pair(2, 2));
    {
      simple_http_connection_handler<> early(&endpoint, config, context);
      // Closed before the start, so start_protocol must not count it, and its destructor must not
      // take one off either.
      early.socket_closed();
      early.start_protocol();
      EXPECT_EQ(counts(), pair(2, 2));
      a.socket_closed();
      EXPECT_EQ(counts(), pair(1, 1));
      a.socket_closed();
      EXPECT_EQ(counts(), pair(1, 1));
    }
    EXPECT_EQ(counts(), pair(1, 1));
  }
  // The destructor of b takes off its count. That of a does not, because its close has already
  // done so.
  EXPECT_EQ(counts(), pair(0, 0));
  tools::lock_guard guard(config.m_lock);
  // An entry is removed when it reaches 0, so the map does not keep hosts that have no connection
  // left.
  EXPECT_TRUE(config.m_host_connections.empty());
}

// Each refusal names the limit it met; a host refused again within the minute
// adds no line.
TEST_F(HttpHandler, RefusalsAreLoggedNamingTheLimit) {
  el::Loggers::setCategories("net.http.limits:WARNING", true);
  const auto ip = [](const char* text) {
    return network_address{ipv4_network_address{
        boost::asio::detail::socket_ops::host_to_network_long(boost::asio::ip::make_address_v4(text).to_uint()), 0}};
  };
  {
    // Sets the counts by hand instead of opening connections. 2 + 1 + 1 make the total of 4, below
    // the limit of 5, so at first only the limits per host can refuse.
    tools::lock_guard guard(config.m_lock);
    config.m_max_connections = 5;
    config.m_max_private_ip_connections = 2;
    config.m_max_public_ip_connections = 1;
    config.m_host_connections = {{"127.0.0.1", 2}, {"192.0.2.1", 1}, {"10.0.0.1", 1}};
    config.m_total_connections = 4;
  }
  // The loopback host has 2 of 2 under the private limit and the first public host 1 of 1, so both
  // are refused. The other private host has 1 of 2, and the last host has none open. The repeated
  // loopback row is refused again, but without a line.
  const struct {
    network_address address;
    bool refused;
    std::string line;  // empty: none
  } cases[] = {
      {ip("127.0.0.1"), true,
       "RPC connection from 127.0.0.1 refused: 2 open from this host, at rpc-max-connections-per-private-ip=2"},
      {ip("127.0.0.1"), true, ""},
      {ip("192.0.2.1"), true,
       "RPC connection from 192.0.2.1 refused: 1 open from this host, at rpc-max-connections-per-public-ip=1"},
      {ip("10.0.0.1"), false, ""},
      {ip("192.0.2.7"), false, ""},
  };
  // The lines logged since the last call.
  const auto lines = [this] {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.level == el::Level::Warning && r.logger == "net.http.limits") out.push_back(r.message);
    return out;
  };
  for (const auto& c : cases) {
    EXPECT_EQ(config.refuses(c.address), c.refused) << c.address.host_str();
    EXPECT_EQ(lines(), c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.address.host_str();
  }
  {
    tools::lock_guard guard(config.m_lock);
    // The host below got through a moment ago, with 4 open in all. Now the total is at its limit,
    // and that is the limit the line names.
    config.m_total_connections = 5;
  }
  EXPECT_TRUE(config.refuses(ip("192.0.2.7")));
  EXPECT_EQ(lines(),
            std::vector<std::string>{"RPC connection from 192.0.2.7 refused: 5 open in all, at rpc-max-connections=5"});
}

// simple_http_connection_handler, used on its own, answers from the files below m_root_folder. A
// plain slash gives index.html, and the content type follows the extension whatever its case.
TEST_F(HttpHandler, DefaultFileHandler) {
  zeld_test::temp_dir dir;
  zeld_test::write_raw(dir.file("index.html"), "<p>hi</p>");
  zeld_test::write_raw(dir.file("a.CSS"), "x{}");
  {
    tools::lock_guard guard(config.m_lock);
    config.m_root_folder = dir.path().string();
  }
  simple_http_connection_handler<> files(&endpoint, config, context);
  auto get = [&](const std::string& target) {
    endpoint.sent.clear();
    const std::string req = "GET " + target + " HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(files.handle_recv(req.data(), req.size()));
    return endpoint.sent.at(0);
  };
  std::string r = get("/");
  EXPECT_EQ(header_lines(r)[0], "HTTP/1.1 200 OK");
  EXPECT_EQ(header_lines(r)[3], "Content-Type: text/html");
  EXPECT_EQ(body_of(r), "<p>hi</p>");
  EXPECT_EQ(header_lines(get("/a.CSS"))[3], "Content-Type: text/css");
  // The file does exist, so a 404 shows that the path was kept inside the root and not that there
  // was nothing to find.
  zeld_test::write_raw(dir.path().parent_path().string() + "/zeld-http-outside.txt", "secret");
  r = get("/../zeld-http-outside.txt");
  boost::filesystem::remove(dir.path().parent_path() / "zeld-http-outside.txt");
  EXPECT_EQ(header_lines(r)[0], "HTTP/1.1 404 Not found");
  EXPECT_EQ(body_of(r),
            "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\r\n<html><head>\r\n<title>404 Not "
            "Found</title>\r\n</head><body>\r\n<h1>Not Found</h1>\r\n<p>The requested URL \r\n/../zeld-http-outside.txt"
            "was not found on this server.</p>\r\n</body></html>\r\n");
  EXPECT_EQ(header_lines(get("/missing"))[0], "HTTP/1.1 404 Not found");
}

// A line gives a name up to the colon and a value with the blanks around it and a trailing CR cut
// off. It is refused when it is empty, starts with a blank, has no colon or has a name that is
// empty or holds a character such as a parenthesis or a space.
TEST(HttpHeaderLine, Splitting) {
  struct row {
    const char* line;
    bool ok;
    const char* name;
    const char* value;
  } rows[] = {{"A: b", true, "A", "b"}, {"A:\t b c \r", true, "A", "b c"},
              {"A:", true, "A", ""},    {"!#$%&'*+-.^_`|~: v", true, "!#$%&'*+-.^_`|~", "v"},
              {"", false, "", ""},      {"\r", false, "", ""},
              {" A: b", false, "", ""}, {"\tA: b", false, "", ""},
              {"A b", false, "", ""},   {": b", false, "", ""},
              {"A(: b", false, "", ""}, {"A B: c", false, "", ""}};
  for (const auto& r : rows) {
    std::string_view name, value;
    ASSERT_EQ(detail::parse_header_line(r.line, name, value), r.ok) << r.line;
    if (!r.ok) continue;
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(value, r.value);
  }
}

// The hand-read request line gives what the expression gives, for lines it reads and for those it leaves to the
// expression: the same parts, the same method, or no line at all.
TEST(HttpRequestLine, FoundAsTheExpressionFindsIt) {
  // Besides plain lines there are near misses: doubled blanks, a second CR, no minor number, a tab
  // as separator, no line end. Whether such a line counts is left to the expression, so no
  // expected results are written down here.
  const std::string lines[] = {
      "GET / HTTP/1.1\r\n",
      "get /get_info HTTP/1.0\n",
      "POST /json_rpc http/1.1\r\nHost: x\r\n\r\n",
      "OPTIONS * HTTP/10.20\r\n",
      "HEAD /a?b=c&d HTTP/1.1\r\n",
      "PUT /x HTTP/2.0\r\n",
      "DELETE /x HTTP/1.1\r\n",
      "trace /x HTTP/1.1\r\n",
      "GET /x HTTP/99999999999.1\r\n",
      "GET  /x HTTP/1.1\r\n",
      "GET /x  HTTP/1.1\r\n",
      "GET /x HTTP/1.1\r\r\n",
      "GET /x HTTP/1.1 \r\n",
      "GET /x HTTP/1\r\n",
      "GET /x HTTP/.1\r\n",
      "GET /x\tHTTP/1.1\r\n",
      "GET /\xc3\xa9 HTTP/1.1\r\n",
      "GET /x\x7f HTTP/1.1\r\n",
      "PATCH /x HTTP/1.1\r\n",
      "GETS /x HTTP/1.1\r\n",
      "garbage\nGET /second HTTP/1.1\r\n",
      "GET /x HTTP/1.1",
      "GET /x HTTP/1.1\r",
      "GET",
      "",
  };
  for (const std::string& text : lines) {
    detail::request_line_parts parts;
    const bool found = detail::find_request_line(text, parts);
    boost::smatch m;
    const bool matched = boost::regex_search(text, m, detail::request_line_regex()) && m[0].matched;
    ASSERT_EQ(found, matched) << text;
    if (!found) continue;
    EXPECT_EQ(parts.line, m[0].str()) << text;
    // Both must find the line at the same offset as well, which matters for text with another line
    // before it.
    EXPECT_EQ(parts.line.data() - text.data(), m.position(std::size_t(0))) << text;
    EXPECT_EQ(parts.method, m[2].str()) << text;
    EXPECT_EQ(parts.uri, m[10].str()) << text;
    EXPECT_EQ(parts.major, m[11].str()) << text;
    EXPECT_EQ(parts.minor, m[12].str()) << text;
    // Both sides start from the same values, so what a failed conversion leaves behind is compared
    // too. 99999999999, for one, does not fit in 32 bits.
    http_method from_parts = http_method_unknown, from_match = http_method_unknown;
    std::int32_t major_a = -1, minor_a = -1, major_b = -1, minor_b = -1;
    EXPECT_EQ(analize_http_method(parts, from_parts, major_a, minor_a),
              analize_http_method(m, from_match, major_b, minor_b))
        << text;
    EXPECT_EQ(from_parts, from_match) << text;
    EXPECT_EQ(major_a, major_b) << text;
    EXPECT_EQ(minor_a, minor_b) << text;
  }
}

// All digits take the short way; anything else still goes by the first run of digits.
TEST(HttpContentLength, DigitsAndOtherValues) {
  // 18446744073709551615 is 2^64 - 1, the largest value that fits, and the next number is refused.
  // Blanks around the digits are accepted, but a value without digits is not.
  const struct {
    const char* text;
    bool ok;
    std::uint64_t len;
  } rows[] = {{"0", true, 0},
              {"1234", true, 1234},
              {"18446744073709551615", true, 18446744073709551615ull},
              {"18446744073709551616", false, 0},
              {"12 ", true, 12},
              {" 7", true, 7},
              {"abc", false, 0},
              {"", false, 0}};
  for (const auto& r : rows) {
    // 99 is not the length in any row, so a success that left len unwritten would show.
    std::uint64_t len = 99;
    ASSERT_EQ(detail::get_len_from_content_lenght(r.text, len), r.ok) << r.text;
    if (!r.ok) continue;
    EXPECT_EQ(len, r.len) << r.text;
  }
}

}  // namespace
