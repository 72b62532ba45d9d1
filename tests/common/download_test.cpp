// Background downloads from a small HTTP(S) server on 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/download.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Reads one request head; "" when the peer went away first.
template <typename Stream>
std::string read_head(Stream& s) {
  // `read_until` returns once the blank line has arrived but may have read further; the text built
  // below is the whole buffer, not cut at the blank line.
  boost::asio::streambuf buf;
  boost::system::error_code ec;
  boost::asio::read_until(s, buf, "\r\n\r\n", ec);
  if (ec) return {};
  return std::string(boost::asio::buffers_begin(buf.data()), boost::asio::buffers_end(buf.data()));
}

// Answers each connection with `respond(request head)`, over TLS when a
// context is given. `respond` may also write to the stream itself and return "".
class http_server {
 public:
  using responder =
      std::function<std::string(const std::string& request, std::function<bool(const std::string&)> send)>;

  explicit http_server(responder respond, boost::asio::ssl::context* tls = nullptr)
      : respond_(std::move(respond)), tls_(tls) {
    // Started in the constructor body, when the members that the thread uses already exist. The
    // acceptor is listening by then, so a client may connect before the loop reaches `accept`.
    // Connections are served one after another on this thread.
    thread_ = std::thread([this] {
      for (;;) {
        // A new socket for each turn of the loop; its destruction at the end of the turn closes
        // the connection. That close is what ends a body sent without a Content-Length.
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // The connection that the destructor makes to wake the loop ends here and is not served.
        if (ec || stopping_) return;
        if (tls_ != nullptr) {
          boost::asio::ssl::stream<tcp::socket> stream(std::move(s), *tls_);
          stream.handshake(boost::asio::ssl::stream_base::server, ec);
          // A client that rejects the certificate makes the handshake fail. Its request is then
          // not recorded, and the loop goes on to the next connection.
          if (!ec) serve(stream);
          stream.shutdown(ec);
        } else {
          serve(s);
        }
      }
    });
  }
  ~http_server() {
    // The flag must be set before the wake-up connection is made. The other way round, the loop
    // could accept that connection, still see false, and wait in `read_head` for a request that
    // does not come.
    stopping_ = true;
    boost::asio::io_context io;
    tcp::socket wake(io);
    boost::system::error_code ec;
    wake.connect({boost::asio::ip::address_v4::loopback(), port()}, ec);
    // Waits for a responder that is still running, so whatever a responder captures by reference
    // must be declared before the server. Without the join, destroying the running thread object
    // would end the program.
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port()) + path;
  }
  // Returns a copy made under the lock, since the server thread may be appending meanwhile.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  template <typename Stream>
  void serve(Stream& s) {
    const std::string head = read_head(s);
    if (head.empty()) return;
    {
      // The request is stored before the response goes out, so a test whose download has completed
      // is sure to find it in `requests()`.
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(head);
    }
    // The result turns false once the peer has closed the connection, which lets a streaming
    // responder leave its loop early. The lambda refers to the stream of this call and must not be
    // kept by the responder.
    auto send = [&s](const std::string& bytes) {
      boost::system::error_code ec;
      boost::asio::write(s, boost::asio::buffer(bytes), ec);
      return !ec;
    };
    const std::string response = respond_(head, send);
    if (!response.empty()) send(response);
  }

  boost::asio::io_context io_;
  // Port 0 lets the system pick a free port, which `port()` reads back. `io_` has to stay declared
  // above, because this initializer uses it.
  tcp::acceptor acceptor_{io_, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)};
  responder respond_;
  boost::asio::ssl::context* tls_;
  // Written by the destroying thread and read by the server thread.
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Builds a complete response with the length taken from `body`. `extra` must consist of whole
// header lines, each ending in "\r\n", because the blank line that closes the head follows it
// directly.
std::string reply(int code, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

// Cuts the value out of the request's Range line, or gives "" when there is none. "Range: " has 7
// characters, so for "Range: bytes=6-" the line end lies at `at` + 15 and 15 - 7 = 8 characters
// remain: "bytes=6-".
std::string range_of(const std::string& request) {
  const auto at = request.find("Range: ");
  if (at == std::string::npos) return {};
  return request.substr(at + 7, request.find("\r\n", at) - at - 7);
}

// Filled by the callbacks while the download runs and read by the test after the wait in `fetch`;
// that order takes the place of a lock.
struct outcome {
  int calls = 0;
  bool success = false;
  std::string thread_name;
  // Pairs of bytes received so far and total length, where -1 means that the length is not known.
  std::vector<std::pair<std::uint64_t, std::int64_t>> progress;
};

class Download : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:TRACE", true);
  }
  void TearDown() override {
    // The query is set for the whole process, not for one download. Left in place, it could later
    // be called with references to locals of a test that has ended.
    tools::set_download_free_space_query({});
    LogFixture::TearDown();
  }

  // Downloads and waits; the callbacks record what they saw.
  outcome fetch(const std::string& path, const std::string& url,
                std::function<bool(std::uint64_t)> keep_going = nullptr) {
    // Both callbacks hold a share of the outcome, so it stays alive as long as either of them
    // exists.
    auto out = std::make_shared<outcome>();
    auto handle = tools::download_async(
        path, url,
        [out](const std::string& p, const std::string& u, bool ok) {
          ++out->calls;
          out->success = ok;
          // The name has to be asked for inside the callback, as `currentThreadId()` means the
          // thread that runs it.
          out->thread_name = el::base::Storage::getStorage().getThreadName(el::base::currentThreadId());
          EXPECT_FALSE(p.empty());
          EXPECT_FALSE(u.empty());
        },
        [out, keep_going](const std::string&, const std::string&, std::uint64_t received, std::int64_t length) {
          out->progress.emplace_back(received, length);
          // Returning false asks the download to stop; without a `keep_going` function it runs to
          // the end.
          return !keep_going || keep_going(received);
        });
    // The wait must come first: the fields of `out` may be read once the download thread has
    // ended.
    EXPECT_TRUE(tools::download_wait(handle));
    EXPECT_TRUE(tools::download_finished(handle));
    EXPECT_EQ(tools::download_error(handle), !out->success);
    // The result callback runs exactly once, for a failed download as well as for a successful
    // one.
    EXPECT_EQ(out->calls, 1);
    return *out;
  }
  // Takes the whole capture, including lines of other levels and loggers, and returns the matching
  // ones. Calls to `logged` about the same download must therefore come before it.
  std::vector<std::string> messages(el::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "net.dl" && r.level == level) out.push_back(r.message);
    return out;
  }
  // Searches without emptying the capture, so several texts can be looked for in turn. The lock is
  // needed because other threads may be logging.
  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> g(capture->mutex);
    for (const auto& r : capture->records)
      if (r.logger == "net.dl" && r.message == text) return true;
    return false;
  }
  zeld_test::temp_dir dir;
};

}  // namespace

TEST_F(Download, FreshDownloadReportsProgressAndSucceeds) {
  http_server server([](const std::string&, auto) { return reply(200, "hello world"); });
  const std::string path = dir.file("f");
  const outcome o = fetch(path, server.url("/get/f?x=1"));
  EXPECT_TRUE(o.success);
  EXPECT_EQ(zeld_test::read_raw(path), "hello world");
  ASSERT_FALSE(o.progress.empty());
  // "hello world" has 11 bytes, so the last report shows 11 received of 11.
  EXPECT_EQ(o.progress.back(), (std::pair<std::uint64_t, std::int64_t>(11, 11)));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rfind("GET /get/f?x=1 HTTP/1.1\r\n", 0), 0u) << server.requests()[0];
  EXPECT_EQ(range_of(server.requests()[0]), "");
  EXPECT_TRUE(logged("Downloading " + server.url("/get/f?x=1") + " to " + path));
  EXPECT_TRUE(logged("Content-Length: 11"));

  // An empty file is downloaded afresh too.
  zeld_test::write_raw(path, "");
  EXPECT_TRUE(fetch(path, server.url("/f")).success);
  // There is nothing to resume from in a file of zero bytes, so the request carries no Range
  // header, just like the one for a missing file.
  EXPECT_EQ(range_of(server.requests()[1]), "");
  // The blocking form returns the success itself.
  EXPECT_TRUE(tools::download(path, server.url("/f")));
}

TEST_F(Download, ResumesOnlyWhenTheServerSendsTheRange) {
  const std::string full = "0123456789abcdef";
  // The file starts with the six bytes "012345", so each request asks for "bytes=6-". A 206 that
  // begins at 6 is appended and completes the text. A 200, or a 206 that begins at 4, does not
  // match the request: the old six bytes are dropped, the received body is written from the start
  // of the file, and a warning is logged.
  struct {
    const char* what;
    std::string answer;
    std::string file;
    bool warned;
  } const cases[] = {
      {"206 at the offset", reply(206, full.substr(6), "Content-Range: bytes 6-15/16\r\n"), full, false},
      {"full 200", reply(200, full), full, true},
      {"206 elsewhere", reply(206, full.substr(4), "Content-Range: bytes 4-15/16\r\n"), full.substr(4), true},
  };
  for (const auto& c : cases) {
    // A server for each row; it is destroyed, and its thread joined, before the row's `c` goes out
    // of scope.
    http_server server([&](const std::string&, auto) { return c.answer; });
    const std::string path = dir.file(std::string("r-") + c.what);
    zeld_test::write_raw(path, full.substr(0, 6));
    capture->take();
    EXPECT_TRUE(fetch(path, server.url("/f")).success) << c.what;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(range_of(server.requests()[0]), "bytes=6-") << c.what;
    EXPECT_EQ(zeld_test::read_raw(path), c.file) << c.what;
    EXPECT_TRUE(logged("Resuming downloading " + server.url("/f") + " to " + path + " from 6")) << c.what;
    // Has to follow the `logged` check above, because it empties the capture.
    const std::vector<std::string> warnings = messages(el::Level::Warning);
    EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u) << c.what;
    if (c.warned) {
      EXPECT_EQ(warnings[0], "We did not get the requested range, downloading from start");
    }
  }
}

TEST_F(Download, OnlyOkAndPartialContentSucceed) {
  // Each of these codes must fail, the redirects included, and leave exactly one error line. The
  // redirects also carry a Location header, which the client has to ignore.
  for (int code : {301, 302, 404, 416, 500}) {
    http_server server([&](const std::string&, auto) {
      return reply(code, "moved", code < 400 ? "Location: http://127.0.0.1:1/\r\n" : "");
    });
    capture->take();
    EXPECT_FALSE(fetch(dir.file("s"), server.url("/f")).success) << code;
    EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{"Status code " + std::to_string(code)});
    EXPECT_EQ(server.requests().size(), 1u) << "redirects are not followed";
  }
}

TEST_F(Download, RefusesWhatDoesNotFit) {
  // One byte more than 1 kB, to show the rounding in the message: 1025 bytes are reported as 2 kB,
  // and the single free byte as 1 kB.
  http_server server([](const std::string&, auto) { return reply(200, std::string(1025, 'x')); });
  const std::string path = dir.file("a&b\"c");
  std::string asked;
  tools::set_download_free_space_query([&](const std::string& p) {
    asked = p;
    return std::uint64_t(1);
  });
  capture->take();
  EXPECT_FALSE(fetch(path, server.url("/f")).success);
  // The query gets the destination path as the caller gave it, without the escaping used in the
  // message.
  EXPECT_EQ(asked, path);
  const std::vector<std::string> errors = messages(el::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  // In the message "&" is doubled and a quote gets "&" in front, so a&b"c appears as a&&b&"c and
  // the closing quote stays unambiguous.
  EXPECT_EQ(errors[0], "Not enough space to download 2 kB to \"" + dir.file("a&&b&\"c") + "\" (1 kB available)");

  // Free space equal to the size is enough.
  tools::set_download_free_space_query([](const std::string&) { return std::uint64_t(1025); });
  EXPECT_TRUE(fetch(path, server.url("/f")).success);

  // A query that cannot tell lets the download go on.
  tools::set_download_free_space_query(
      [](const std::string&) -> std::uint64_t { throw std::runtime_error("no statfs"); });
  capture->take();
  EXPECT_TRUE(fetch(dir.file("g"), server.url("/f")).success);
  // An exception from the query becomes a warning and does not reach the caller.
  EXPECT_EQ(messages(el::Level::Warning), std::vector<std::string>{"Failed to check for free space: no statfs"});
}

TEST_F(Download, ContentLengthThatCannotBeReadSkipsTheSpaceCheck) {
  // With no free space at all, a known length such as the body's 4 bytes would be refused. A
  // download that succeeds therefore shows that the check was skipped.
  tools::set_download_free_space_query([](const std::string&) { return std::uint64_t(0); });
  struct {
    std::string length;
    bool streams;  // the HTTP client itself refuses some lengths
  } const cases[] = {{"", true}, {"99999999999999999999", false}, {"-5", false}, {"12x", false}};
  // The twenty nines exceed the largest 64-bit number, 18446744073709551615; the other two are
  // negative or not purely digits. For these three the test does not fix whether the download
  // succeeds, just that lack of space is not given as the reason and that a reported length is -1.
  for (const auto& c : cases) {
    const std::string& length = c.length;
    http_server server([&](const std::string&, auto) {
      // Without a length, the end of the body is marked by the server closing the connection.
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + (length.empty() ? "" : "Content-Length: " + length + "\r\n") +
             "\r\nbody";
    });
    capture->take();
    const outcome o = fetch(dir.file("l"), server.url("/f"));
    for (const auto& e : messages(el::Level::Error))
      EXPECT_EQ(e.rfind("Not enough space", 0), std::string::npos) << length;
    if (c.streams) {
      EXPECT_TRUE(o.success) << length;
      ASSERT_FALSE(o.progress.empty()) << length;
    }
    for (const auto& p : o.progress) EXPECT_EQ(p.second, -1) << length;
  }
}

TEST_F(Download, ProgressCanStopTheTransfer) {
  http_server server([](const std::string&, auto send) {
    send("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n");
    // Pacing: the body in three parts, so that progress is reported between them.
    for (int i = 0; i < 3 && send(std::string(1000, 'x')); ++i) std::this_thread::sleep_for(20ms);
    return std::string();
  });
  capture->take();
  // The first report already returns false, so a second one must not follow even though more parts
  // were due.
  const outcome o = fetch(dir.file("p"), server.url("/f"), [](std::uint64_t) { return false; });
  EXPECT_FALSE(o.success);
  EXPECT_EQ(o.progress.size(), 1u);
  // A stop through the progress callback fails the download, but the cancel message belongs to
  // `download_cancel`.
  EXPECT_FALSE(logged("Download cancelled"));
}

TEST_F(Download, CancelReturnsOnceTheThreadHasEnded) {
  // These three are declared before the server, whose destructor joins the thread that uses them.
  std::mutex m;
  std::condition_variable cv;
  bool streaming = false;
  http_server server([&](const std::string&, auto send) {
    send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
    // At most 400 * 100 = 40,000 bytes are sent of the 100,000,000 announced, so the download
    // cannot succeed by finishing early.
    for (int i = 0; i < 400 && send(std::string(100, 'x')); ++i) {
      {
        std::lock_guard<std::mutex> g(m);
        // Set under the mutex, so that the waiting test cannot check the flag and then miss the
        // notification.
        streaming = true;
      }
      cv.notify_all();
      std::this_thread::sleep_for(10ms);  // pacing: a slow stream that is still going when it is stopped
    }
    return std::string();
  });
  // Incremented on the download thread, hence atomic.
  std::atomic<int> results{0};
  auto handle =
      tools::download_async(dir.file("c"), server.url("/f"), [&](const std::string&, const std::string&, bool ok) {
        ++results;
        EXPECT_FALSE(ok);
      });
  {
    std::unique_lock<std::mutex> g(m);
    // Cancelling earlier could hit the download before its transfer has begun, which is a
    // different case from the one tested here.
    ASSERT_TRUE(cv.wait_for(g, 10s, [&] { return streaming; }));
  }
  EXPECT_FALSE(tools::download_finished(handle));
  // A download that is still running already reads as an error: success is known at its end and
  // not before.
  EXPECT_TRUE(tools::download_error(handle));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(tools::download_cancel(handle));
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(5s));
  EXPECT_TRUE(tools::download_finished(handle));
  // Can be compared without further waiting, because `download_cancel` returns after the thread
  // has ended and the callback has run.
  EXPECT_EQ(results, 1);
  EXPECT_TRUE(logged("Download cancelled"));
  // Cancelling or waiting again on a finished handle returns true at once and does not call the
  // callback a second time.
  EXPECT_TRUE(tools::download_cancel(handle));
  EXPECT_TRUE(tools::download_wait(handle));
}

TEST_F(Download, WaitAndCancelAfterTheEnd) {
  http_server server([](const std::string&, auto) { return reply(200, "x"); });
  auto handle =
      tools::download_async(dir.file("w"), server.url("/f"), [](const std::string&, const std::string&, bool) {});
  EXPECT_TRUE(tools::download_wait(handle));
  // A second wait on the same handle is allowed and gives the same result.
  EXPECT_TRUE(tools::download_wait(handle));
  EXPECT_TRUE(tools::download_cancel(handle));
  EXPECT_FALSE(tools::download_error(handle)) << "a late cancel keeps the success";
}

TEST_F(Download, ThreadsAreNumbered) {
  http_server server([](const std::string&, auto) { return reply(200, "x"); });
  const std::string first = fetch(dir.file("n"), server.url("/f")).thread_name;
  const std::string second = fetch(dir.file("n"), server.url("/f")).thread_name;
  // Checked with ASSERT because `std::stoul` below throws when no digits follow the prefix.
  ASSERT_EQ(first.rfind("DL", 0), 0u) << first;
  ASSERT_EQ(second.rfind("DL", 0), 0u) << second;
  // The first number depends on how many downloads ran earlier in the process, so the test
  // compares the two with each other.
  EXPECT_EQ(std::stoul(second.substr(2)), std::stoul(first.substr(2)) + 1);
}

TEST_F(Download, FailuresBeforeTheRequest) {
  capture->take();
  EXPECT_FALSE(fetch(dir.file("missing/dir/f"), "http://127.0.0.1:1/f").success);
  // The single error line is about the file: the file is opened before a connection is tried.
  EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>{"Failed to open file " + dir.file("missing/dir/f")});

  // Nothing listens on the default ports of loopback in the test set-up: the
  // connection is refused at once, after the port was chosen.
  struct {
    // `target` is the host and port expected in the log. A port in the URL wins; otherwise https
    // gives 443 and the other schemes here, ftp included, give 80.
    std::string url, target;
  } const cases[] = {
      {"https://127.0.0.1/f", "127.0.0.1:443"},
      {"http://127.0.0.1/f", "127.0.0.1:80"},
      {"ftp://127.0.0.1/f", "127.0.0.1:80"},
      {"https://127.0.0.1:1/f", "127.0.0.1:1"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(fetch(dir.file("d"), c.url).success) << c.url;
    EXPECT_TRUE(logged("Connecting to " + c.target)) << c.url;
    EXPECT_TRUE(logged("Failed to connect to " + c.url)) << c.url;
    capture->take();
  }
}

TEST_F(Download, NullHandle) {
  const tools::download_async_handle none;
  capture->take();
  EXPECT_FALSE(tools::download_wait(none));
  EXPECT_FALSE(tools::download_cancel(none));
  EXPECT_FALSE(tools::download_finished(none));
  EXPECT_FALSE(tools::download_error(none));
  // One error line for each of the four calls above. They return false instead of using the
  // handle, `download_error` too.
  EXPECT_EQ(messages(el::Level::Error), std::vector<std::string>(4, "NULL async download handle"));
}

// A test CA in place of the system roots, through SSL_CERT_FILE.
TEST_F(Download, HttpsVerifiesTheServerAgainstTheTrustedRoots) {
  const std::string d = dir.path().string();
  const std::string cmd =
      "cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj /CN=zeld-test-ca -keyout ca.key -out ca.pem && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
      "-keyout srv.key -out srv.csr && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext && "
      "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out srv.pem && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj /CN=other-ca -keyout other.key -out other.pem";
  // The parentheses make the redirection cover the whole chain, and the first failing command ends
  // it with a nonzero status.
  ASSERT_EQ(std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()), 0);

  // The server keeps a pointer to this context, so it must be declared first and be complete
  // before the server starts.
  boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(dir.file("srv.pem"));
  tls.use_private_key_file(dir.file("srv.key"), boost::asio::ssl::context::pem);
  http_server server([](const std::string&, auto) { return reply(200, "secret"); }, &tls);

  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied at once, because the `setenv` calls below may invalidate the pointer from `getenv`.
  const std::string saved_value = saved ? saved : "";
  setenv("SSL_CERT_FILE", dir.file("ca.pem").c_str(), 1);
  const outcome trusted = fetch(dir.file("s"), server.url("/f", "https"));
  // Same server, other root. The second result can differ from the first only if the roots are
  // read again for a new download.
  setenv("SSL_CERT_FILE", dir.file("other.pem").c_str(), 1);
  const outcome untrusted = fetch(dir.file("u"), server.url("/f", "https"));
  // Put back before the checks. A variable that was not set is removed rather than left empty,
  // which is not the same to a reader.
  if (saved)
    setenv("SSL_CERT_FILE", saved_value.c_str(), 1);
  else
    unsetenv("SSL_CERT_FILE");

  EXPECT_TRUE(trusted.success);
  EXPECT_EQ(zeld_test::read_raw(dir.file("s")), "secret");
  EXPECT_FALSE(untrusted.success);
  // Nothing of the body may reach the file when verification fails.
  EXPECT_EQ(zeld_test::read_raw(dir.file("u")), "");
}
