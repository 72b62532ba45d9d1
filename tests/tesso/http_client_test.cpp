// The HTTP client's reader and request side driven by a scripted transport,
// and the choice of server from a URL.

#include <gtest/gtest.h>

#include <functional>

#include "http_client_test_support.h"
#include "tesso/net/http_client.h"

using namespace tesso::net_utils;
using namespace tesso::net_utils::http;
using namespace std::chrono_literals;

namespace {

using http_client_test::ClientLog;

// ---------------------------------------------------------------------------
// The reader fed from a script: every recv hands out the next piece.

struct script_transport {
  std::vector<std::string> pieces;
  // Index of the piece the next recv returns. run sets it back to 0, and a value still at 0
  // afterwards shows that nothing was read.
  std::size_t next = 0;
  bool eof_at_end = true;  // else the exhausted script fails like a deadline
  bool connected = false;
  bool fail_send = false;
  int connects = 0;
  int disconnects = 0;
  std::vector<std::string> sent;

  void set_ssl(ssl_options_t) {}
  bool connect(const std::string&, const std::string&, std::chrono::milliseconds) {
    ++connects;
    connected = true;
    return true;
  }
  // Counts the call even when nothing is connected, so the disconnect made by set_server on a new
  // client is part of the total.
  bool disconnect() {
    ++disconnects;
    connected = false;
    return true;
  }
  bool is_connected(bool* ssl = nullptr) {
    if (connected && ssl) *ssl = false;
    return connected;
  }
  bool send(boost::string_ref data, std::chrono::milliseconds) {
    sent.emplace_back(data.data(), data.size());
    return !fail_send;
  }
  // A true result with an empty buf stands for the peer's close, while false stands for a failed
  // read. An exhausted script gives one or the other according to eof_at_end, however often it is
  // asked.
  bool recv(std::string& buf, std::chrono::milliseconds) {
    if (next < pieces.size()) {
      buf = pieces[next++];
      return true;
    }
    buf.clear();
    return eof_at_end;
  }
  std::uint64_t get_bytes_sent() const { return 0; }
  std::uint64_t get_bytes_received() const { return 0; }
};

using script_client = http_simple_client_template<script_transport>;

struct outcome {
  bool ok;
  int code;
  std::string body;
  bool operator==(const outcome&) const = default;
};
std::ostream& operator<<(std::ostream& o, const outcome& r) { return o << r.ok << "/" << r.code << "/" << r.body; }

// Loads a new script and sends one GET. The connection state, counters, sent list and flags of the
// transport are left alone, so several calls on one client show what carries over from one
// response to the next.
outcome run(script_client& c, std::vector<std::string> pieces) {
  c.get_net_client().pieces = std::move(pieces);
  c.get_net_client().next = 0;
  const http_response_info* info = nullptr;
  const bool ok = c.invoke_get("/x", 1s, {}, &info);
  // info may still be null after a failed call, so it is read only when ok is true.
  return {ok, ok ? info->m_response_code : 0, ok ? info->m_body : std::string()};
}

outcome run_whole(const std::string& response) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  return run(c, {response});
}

using http_client_test::chunked_head;

struct response_case {
  const char* name;
  std::string bytes;
  outcome expected;
};

// These expectations must hold however the bytes are divided. In "chunked wins over length" 100
// bytes are announced, but the 4 of the chunk are the body. "read until close" is complete only
// because the exhausted script reports a close.
std::vector<response_case> split_cases() {
  return {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {true, 200, "hello"}},
      {"chunked 4+5", chunked_head + "4\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n", {true, 200, "abcdefghi"}},
      {"chunked wins over length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n",
       {true, 200, "abcd"}},
      {"chunked in capitals with blanks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n\r\n1\r\nz\r\n0\r\n\r\n",
       {true, 200, "z"}},
      {"204 with transfer-encoding", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", {true, 204, ""}},
      {"zero length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {true, 200, ""}},
      {"304 with no length", "HTTP/1.1 304 Not Modified\r\n\r\n", {true, 304, ""}},
      {"read until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil eof", {true, 200, "until eof"}},
      {"chunk extension", chunked_head + "4;x=1\r\nabcd\r\n0\r\n\r\n", {false, 0, ""}},
      {"trailer", chunked_head + "4\r\nabcd\r\n0\r\nX-T: 1\r\n\r\n", {false, 0, ""}},
      {"closed inside a chunk", chunked_head + "9\r\nabcd", {false, 0, ""}},
      {"closed before the last empty line", chunked_head + "4\r\nabcd\r\n0\r\n", {false, 0, ""}},
      {"closed inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {false, 0, ""}},
      {"closed inside the header", "HTTP/1.1 200 OK\r\nContent-", {false, 0, ""}},
      {"header ends with bare LFs", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", {false, 0, ""}},
  };
}

// Runs each response whole, cut in two at every position, and one byte per recv. This puts a break
// inside every CRLF, chunk size and header name, where a reader that looks only at the newest
// piece would go wrong.
TEST(HttpClientReader, SameResultWhateverTheSplit) {
  for (const response_case& rc : split_cases()) {
    SCOPED_TRACE(rc.name);
    const std::string& r = rc.bytes;
    EXPECT_EQ(run_whole(r), rc.expected);
    // Neither piece may be empty, as an empty one would read as a close. The 29 bytes of the 304
    // response are cut in 28 ways.
    for (std::size_t k = 1; k < r.size(); ++k) {
      script_client c;
      c.set_server("h", "1", boost::none, ssl_options_t{});
      ASSERT_EQ(run(c, {r.substr(0, k), r.substr(k)}), rc.expected) << "split at " << k;
    }
    std::vector<std::string> bytes;
    for (const char ch : r) bytes.emplace_back(1, ch);
    script_client c;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    EXPECT_EQ(run(c, bytes), rc.expected) << "byte by byte";
  }
}

// Each row breaks one rule and must be refused with one message of its own and one line about the
// state in which the reader ended.
TEST_F(ClientLog, ReaderRefusals) {
  struct row {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Two rows go one past the largest 64-bit value: 18446744073709551616 in decimal and
  // 10000000000000000 in hex are both 2^64. In "more than announced" 3 bytes arrive for a length
  // of 2, and "no length" has neither a length, chunking nor a close to tell where its body ends.
  const row rows[] = {
      {"more than announced", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", "m_len_in_remain >= recv_buff.size()"},
      {"length with a letter", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
       "Failed to get_len_from_content_lenght"},
      {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
       "Failed to get_len_from_content_lenght"},
      {"length beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n",
       "Failed to get_len_from_content_lenght"},
      {"gzip then chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "Wrong Transfer-Encoding:gzip, chunked"},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc", "Undefined transfer type"},
      {"multipart", "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=xyz\r\n\r\n",
       "Unsupported MULTIPART BODY."},
      {"bad header line", "HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", "invalid header in: "},
      {"bad status line", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", "Invalid first response line: "},
      {"bad last chunk", chunked_head + "0\r\nx\r\n\r\n", "Wrong last chunk terminator"},
      {"bad chunk head", chunked_head + "zz\r\n", "Failed to get length from chunked head:"},
      {"chunk head with leading blank", chunked_head + " 4\r\nabcd\r\n0\r\n\r\n",
       "Failed to get length from chunked head:"},
      {"chunk size beyond 64 bits", chunked_head + "10000000000000000\r\n", "Failed to get length from chunked head:"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Empties the captured log, so that the counts below belong to this row alone.
    capture->take();
    EXPECT_FALSE(run_whole(r.bytes).ok);
    EXPECT_EQ(logged(r.message), 1);
    EXPECT_EQ(logged("Returning false because of wrong state machine. state: 5"), 1);
  }
}

TEST_F(ClientLog, BoundsOnWhatAServerCanMakeTheClientHold) {
  // Header area.
  EXPECT_FALSE(run_whole("HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'a')).ok);
  // 100000 filler bytes plus the text before them pass the limit with no blank line in sight. The
  // next response, with 99000, stays below it and is accepted.
  EXPECT_EQ(logged("HTTP response header is longer than 100000 bytes"), 1);
  EXPECT_TRUE(run_whole("HTTP/1.1 200 OK\r\nX: " + std::string(99000, 'a') + "\r\nContent-Length: 0\r\n\r\n").ok);

  // A chunk head that never ends.
  EXPECT_FALSE(run_whole(chunked_head + std::string(5000, 'f')).ok);
  // The size line of the last chunk is complete here; what does not end is the terminator after
  // it.
  EXPECT_FALSE(run_whole(chunked_head + "0\r\n" + std::string(5000, '\r')).ok);

  // The body, in every mode.
  const std::string bodies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nhello world",
      chunked_head + "6\r\nhello \r\n5\r\nworld\r\n0\r\n\r\n",
      "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world",
  };
  // Each body decodes to the 11 bytes of "hello world". A limit of 10 refuses it and 11 accepts
  // it, so a body may be as large as the limit, and chunk sizes and line ends are not counted.
  for (const std::string& b : bodies) {
    SCOPED_TRACE(b);
    capture->take();
    script_client c;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    c.set_max_body_size(10);
    EXPECT_FALSE(run(c, {b}).ok);
    EXPECT_EQ(logged("HTTP response body is larger than the limit of 10 bytes"), 1);
    c.set_max_body_size(11);
    EXPECT_EQ(run(c, {b}), (outcome{true, 200, "hello world"}));
  }
}

// Runs four requests on one client. Two of them leave something in the reader: bytes after the
// last chunk, and a chunk cut short.
TEST(HttpClientReader, LeftoversOfOneResponseNeverReachTheNext) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  // GARBAGE arrives in the same recv as the finished response and has to be dropped, or it would
  // be taken for the start of the next status line.
  EXPECT_EQ(run(c, {chunked_head + "4\r\nabcd\r\n0\r\n\r\nGARBAGE"}), (outcome{true, 200, "abcd"}));
  EXPECT_EQ(run(c, {chunked_head + "2\r\nok\r\n0\r\n\r\n"}), (outcome{true, 200, "ok"}));
  // 2 of the 4 chunk bytes arrive before the close, so the reader stops inside a chunk. The next
  // request has to start from a fresh state.
  EXPECT_FALSE(run(c, {chunked_head + "4\r\nab"}).ok);
  EXPECT_EQ(run(c, {chunked_head + "2\r\nok\r\n0\r\n\r\n"}), (outcome{true, 200, "ok"}));
}

TEST_F(ClientLog, TransportFailuresAreReported) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  t.eof_at_end = false;  // an exhausted script fails like a deadline
  EXPECT_FALSE(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"}).ok);
  EXPECT_EQ(logged("Unexpected recv fail"), 1);

  t.fail_send = true;
  EXPECT_FALSE(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}).ok);
  EXPECT_EQ(logged("HTTP_CLIENT: Failed to SEND"), 1);
  EXPECT_EQ(t.next, 0u);  // nothing read after a failed send

  // Clearing the flag directly, with no disconnect call, makes the client find the link gone at
  // its next request. With automatic connecting off it must give up and name the server.
  t.connected = false;
  c.set_auto_connect(false);
  EXPECT_FALSE(run(c, {}).ok);
  EXPECT_EQ(logged("Auto connect attempt to h:1 disabled"), 1);
}

// A close asked for by the server ends the connection once the body is read, and the next request
// opens a new one. The counters are running totals over both requests.
TEST(HttpClientReader, CloseHandlingAndReconnect) {
  script_client c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 1\r\n\r\nx"}), (outcome{true, 200, "x"}));
  EXPECT_EQ(t.disconnects, 2);  // set_server, then the close
  EXPECT_EQ(t.connects, 1);
  // A value that only starts with close reads until the end but stays connected.
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nConnection: close, x\r\n\r\nbody"}), (outcome{true, 200, "body"}));
  // 2 because the first response ended its connection. The unchanged disconnect count below shows
  // that the second one did not.
  EXPECT_EQ(t.connects, 2);
  EXPECT_EQ(t.disconnects, 2);
}

// Fixes the exact bytes of a request. The GET goes out in one write and the POST in two, header
// and then body, so sent grows from 1 to 3.
TEST(HttpClientRequest, TextAndWrites) {
  script_client c;
  c.set_server("example", "8080", boost::none, ssl_options_t{});
  script_transport& t = c.get_net_client();
  t.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
  ASSERT_TRUE(c.invoke_get("/a?b=1", 1s, {}, nullptr, {{"A", "1"}, {"B", "2"}}));
  ASSERT_EQ(t.sent.size(), 1u);
  EXPECT_EQ(t.sent[0], "GET /a?b=1 HTTP/1.1\r\nHost: example\r\nContent-Length: 0\r\nA: 1\r\nB: 2\r\n\r\n");
  ASSERT_TRUE(c.invoke_post("/json_rpc", "{}", 1s));
  ASSERT_EQ(t.sent.size(), 3u);
  EXPECT_EQ(t.sent[1], "POST /json_rpc HTTP/1.1\r\nHost: example\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(t.sent[2], "{}");
}

const std::string challenge_401 =
    "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n"
    "WWW-authenticate: Digest qop=\"auth\",algorithm=MD5,realm=\"r\",nonce=\"n\",stale=false\r\n\r\n";

// A usable challenge is answered by sending the request once more with credentials, within the
// same invoke. A second challenge, a missing login or an unusable challenge ends in failure. The
// field sends is the number of requests that must have gone out.
TEST_F(ClientLog, OneResendAfterAUsableChallenge) {
  struct row {
    const char* name;
    bool with_login;
    std::vector<std::string> responses;
    bool ok;
    std::size_t sends;
    const char* message;
  };
  const std::string ok_200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
  const std::string unusable =
      "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nWWW-authenticate: Digest realm=\"r\",nonce=\"n\"\r\n\r\n";
  const row rows[] = {
      {"challenge then 200", true, {challenge_401, ok_200}, true, 2, nullptr},
      {"two challenges",
       true,
       {challenge_401, challenge_401},
       false,
       2,
       "Client has incorrect username/password for server requiring authentication"},
      {"no login",
       false,
       {challenge_401},
       false,
       1,
       "Client has incorrect username/password for server requiring authentication"},
      {"unusable challenge", true, {unusable}, false, 1, "Bad server response for authentication"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    capture->take();
    script_client c;
    c.set_server("h", "1", r.with_login ? boost::optional<login>(login("u", "p")) : boost::none, ssl_options_t{});
    script_transport& t = c.get_net_client();
    t.pieces = r.responses;
    const http_response_info* info = nullptr;
    EXPECT_EQ(c.invoke_get("/x", 1s, {}, &info), r.ok);
    ASSERT_EQ(t.sent.size(), r.sends);
    // The first attempt goes out without credentials even when a login is set.
    EXPECT_EQ(t.sent[0].find("Authorization"), std::string::npos);
    if (r.sends == 2) {
      EXPECT_NE(t.sent[1].find("\r\nAuthorization: Digest algorithm=MD5,nonce=\"n\",realm=\"r\","), std::string::npos);
      EXPECT_EQ(t.sent[1].find("Authorization"), t.sent[1].rfind("Authorization"));
    }
    if (r.ok) {
      EXPECT_EQ(info->m_response_code, 200);
      EXPECT_EQ(info->m_body, "hi");
    }
    if (r.message) {
      EXPECT_EQ(logged(r.message), 1);
    }
  }
}

// A connection may be reused only when the response has been read to its end. Unread body bytes
// would otherwise be taken for the next response, so the client must drop the link even where it
// reports success.
TEST(HttpClientReader, OnlyAFinishedResponseKeepsTheConnection) {
  struct header_refusing : script_client {
    bool on_header(const http_response_info&) override { return false; }
  };
  struct refusing : script_client {
    bool handle_target_data(std::string& piece) override {
      script_client::handle_target_data(piece);
      return false;
    }
  };
  struct row {
    const char* name;
    std::unique_ptr<script_client> client;
    std::vector<std::string> pieces;
    bool ok;
    bool stays_connected;
  };
  // In "destination refused early" 2 of 4 bytes are still to come, so the connection is closed
  // although the result is true. In "destination refused the last piece" both bytes have arrived
  // and it stays. The two header rows differ in the same way, with a body of 4 and of 0.
  row rows[] = {
      {"complete", std::make_unique<script_client>(), {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"}, true, true},
      {"server closed inside the body",
       std::make_unique<script_client>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"},
       false,
       false},
      {"bad chunk head", std::make_unique<script_client>(), {chunked_head + "zz\r\nmore"}, false, false},
      {"destination refused early",
       std::make_unique<refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "cd"},
       true,
       false},
      {"destination refused the last piece",
       std::make_unique<refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"},
       true,
       true},
      {"header refused, body unread",
       std::make_unique<header_refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "abcd"},
       true,
       false},
      {"header refused, no body",
       std::make_unique<header_refusing>(),
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       true,
       true},
  };
  for (row& r : rows) {
    SCOPED_TRACE(r.name);
    script_client& c = *r.client;
    c.set_server("h", "1", boost::none, ssl_options_t{});
    EXPECT_EQ(run(c, r.pieces).ok, r.ok);
    EXPECT_EQ(c.get_net_client().connected, r.stays_connected);
    EXPECT_EQ(c.get_net_client().connects, 1);
  }
}

// ---------------------------------------------------------------------------

struct recording_client : abstract_http_client {
  using abstract_http_client::set_server;
  // Receives what the URL overload of the base class worked out. Without the using line above,
  // this declaration would hide that overload.
  void set_server(std::string host, std::string port, boost::optional<login> user, ssl_options_t ssl) override {
    this->host = host;
    this->port = port;
    this->user = user ? user->username : "";
    mode = ssl.m_support;
    ++calls;
  }
  void set_auto_connect(bool) override {}
  bool connect(std::chrono::milliseconds) override { return false; }
  bool disconnect() override { return false; }
  bool is_connected(bool*) override { return false; }
  bool invoke(const boost::string_ref, const boost::string_ref, const boost::string_ref, std::chrono::milliseconds,
              const http_response_info**, const fields_list&) override {
    return false;
  }
  bool invoke_get(const boost::string_ref, std::chrono::milliseconds, const std::string&, const http_response_info**,
                  const fields_list&) override {
    return false;
  }
  bool invoke_post(const boost::string_ref, const std::string&, std::chrono::milliseconds, const http_response_info**,
                   const fields_list&) override {
    return false;
  }
  std::uint64_t get_bytes_sent() const override { return 0; }
  std::uint64_t get_bytes_received() const override { return 0; }

  std::string host, port, user;
  ssl_support_t mode = ssl_support_t::disabled;
  int calls = 0;
};

// A URL is cut into host and port, and the scheme picks the port when none is written. An https
// scheme also turns autodetect into enabled.
TEST_F(ClientLog, ServerSelectionByUrl) {
  struct row {
    const char* url;
    const char* host;
    const char* port;
    ssl_support_t mode;
  };
  const row rows[] = {
      {"http://node.example", "node.example", "80", ssl_support_t::autodetect},
      {"https://node.example", "node.example", "443", ssl_support_t::enabled},
      {"HTTP://node.example", "node.example", "0", ssl_support_t::autodetect},
      {"node.example", "node.example", "0", ssl_support_t::autodetect},
      {"node.example:8443", "node.example", "8443", ssl_support_t::autodetect},
      {"http://node.example:8443/json_rpc", "node.example", "8443", ssl_support_t::autodetect},
      {"[::1]:18081", "::1", "18081", ssl_support_t::autodetect},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.url);
    recording_client c;
    EXPECT_TRUE(c.set_server(r.url, login("u", "p"), ssl_options_t(ssl_support_t::autodetect)));
    EXPECT_EQ(c.host, r.host);
    EXPECT_EQ(c.port, r.port);
    EXPECT_EQ(c.user, "u");
    EXPECT_EQ(c.mode, r.mode);
  }
  recording_client c;
  EXPECT_TRUE(c.set_server("https://h", boost::none, ssl_options_t{}));
  EXPECT_EQ(c.mode, ssl_support_t::disabled);  // an explicit choice stays
  // 70000 is above the largest port, 65535, so parsing fails before the virtual set_server is
  // called: calls stays at 1 and host at h.
  EXPECT_FALSE(c.set_server("h:70000", boost::none, ssl_options_t{}));
  EXPECT_EQ(logged("failed to parse url: h:70000"), 1);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.host, "h");
  EXPECT_FALSE(c.set_proxy(""));
  EXPECT_FALSE(c.set_proxy("127.0.0.1:9050"));
}

// Encoding leaves a slash, a question mark and an equals sign as they are but turns an ampersand
// into %26, so that one inside a value does not act as a separator.
TEST(UrlEncoding, BothDirections) {
  const std::pair<std::string, std::string> encode[] = {
      {"a b/c?d=e&f", "a%20b/c?d=e%26f"},
      {"\xe9", "%E9"},
      {"~", "%7E"},
      {"\n", "%0A"},
      {"'()*-._=?/azAZ09", "'()*-._=?/azAZ09"},
      {"\"<>%\\^[]`+$,@:;!#&{|}", "%22%3C%3E%25%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%21%23%26%7B%7C%7D"},
  };
  for (const auto& [in, out] : encode) EXPECT_EQ(conver_to_url_format(in), out) << in;
  // An escape needs two hex digits, in either case, and anything else is copied unchanged. In the
  // first row %41 and %4a become A and J, while %zz and the cut-off %4 stay. A plus sign does not
  // become a blank.
  const std::pair<std::string, std::string> decode[] = {{"%41%4a%zz%4", "AJ%zz%4"}, {"100%", "100%"}, {"a+b", "a+b"},
                                                        {"%e9%20", "\xe9 "},        {"%2", "%2"},     {"%", "%"}};
  for (const auto& [in, out] : decode) EXPECT_EQ(convert_from_url_format(in), out) << in;
  EXPECT_EQ(convert_to_url_format_force_all("ab"), "%61%62");
  EXPECT_EQ(convert_from_url_format(conver_to_url_format("x y&\xff")), "x y&\xff");
}

// The hook hands each piece, an empty one included, to the destination and returns the
// destination's answer.
TEST(BodyHooks, PassThroughReachesTheDestination) {
  struct destination : i_target_handler {
    bool handle_target_data(std::string& piece) override {
      pieces.push_back(piece);
      return accept;
    }
    std::vector<std::string> pieces;
    bool accept = true;
  } dest;
  do_nothing_sub_handler hook(&dest);
  std::string empty, data = "abc";
  EXPECT_TRUE(hook.update_in(empty));
  bool go_on = false;
  EXPECT_TRUE(hook.update_and_stop(data, go_on));
  EXPECT_TRUE(go_on);
  dest.accept = false;
  // A refused piece has still been delivered, which is why "abc" appears twice below.
  EXPECT_FALSE(hook.update_in(data));
  EXPECT_EQ(dest.pieces, (std::vector<std::string>{"", "abc", "abc"}));
}

// A refusing destination stops a Content-Length body with what arrived, and
// fails a chunked one.
TEST(HttpClientReader, RefusingDestination) {
  struct refusing : script_client {
    bool handle_target_data(std::string& piece) override {
      script_client::handle_target_data(piece);
      return false;
    }
  };
  refusing c;
  c.set_server("h", "1", boost::none, ssl_options_t{});
  EXPECT_EQ(run(c, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", "cd"}), (outcome{true, 200, "ab"}));
  EXPECT_FALSE(run(c, {chunked_head + "2\r\nab\r\n0\r\n\r\n"}).ok);

  struct header_refusing : script_client {
    bool on_header(const http_response_info&) override { return false; }
  } h;
  h.set_server("h", "1", boost::none, ssl_options_t{});
  EXPECT_EQ(run(h, {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab"}), (outcome{true, 200, ""}));
}

}  // namespace
