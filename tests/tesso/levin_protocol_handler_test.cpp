// The levin handler fed exact chunks through an in-process endpoint: stream
// cutting, size limits, fragments, noise, invokes and their responses.

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <thread>

#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "tesso/levin_test_support.h"

namespace {

using namespace levin_test;
using namespace tesso::levin;

constexpr int capped_command = 77;  // the one command with a cap of its own here

// m_state stays 0 until a test or its commands handler sets it, and any other value counts as a
// finished handshake. Handlers built on this context therefore start under the smaller packet
// limit.
struct test_context : tesso::net_utils::connection_context_base {
  int m_state = 0;
  bool handshake_complete() const noexcept { return m_state != 0; }
  // Command 77 gets 4096 bytes, so a body of 4097 is refused. The other commands get the largest
  // 64-bit value, which leaves only the connection-wide limit to stop them.
  static std::uint64_t get_max_bytes(int command) noexcept {
    return command == capped_command ? 4096 : std::numeric_limits<std::uint64_t>::max();
  }
};

using handler = handler_t<test_context>;

// The counters are atomic because the time-out test has its call-back run on the timer thread. The
// body is a plain string and may be read only after calls has been seen to rise.
struct invoke_result {
  std::atomic<int> calls{0};
  std::atomic<int> code{1};
  std::string body;
};

// The lambda keeps a reference to r, so r must outlive the pending invoke. The count goes up last:
// whoever sees calls at 1 also sees the code and body of that call.
auto record_into(invoke_result& r) {
  return [&r](int code, tesso::span<const std::uint8_t> body, test_context&) {
    r.code = code;
    r.body = to_string(body);
    ++r.calls;
  };
}

// Each test feeds bytes to one handler. Dispatched messages are read back from cmd, outgoing
// frames and close or reference counts from endpoint, and log lines from capture. Nothing runs the
// endpoint's timers unless a test calls run_timers or polls, so most steps happen inside the call
// that causes them.
class LevinStream : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    // Debug level is needed because some tests look for the handler's debug lines, such as the
    // partial message and packet received ones.
    el::Loggers::setCategories("net:DEBUG", true);
    registry.set_commands_handler(&cmd);
    reset();
  }
  void TearDown() override {
    // The timer thread may be inside a call-back of conn, so it is joined before the handler goes
    // away.
    stop_timers();
    conn.reset();
    LogFixture::TearDown();
  }

  // Gives the test a new handler and empties the recorded calls, frames and log lines. The
  // context, the endpoint's counters and cmd.on_invoke carry over, so a test that needs them fresh
  // has to set them or compare with earlier values.
  void reset() {
    // The old handler has to leave the registry before a new one registers under the same id.
    // Assigning straight over it would build the new one first.
    conn.reset();
    conn = std::make_unique<handler>(&endpoint, registry, ctx);
    conn->register_connection();
    cmd.take();
    endpoint.take_sent();
    capture->take();
  }
  // Stops at the first refused chunk and returns false, leaving the rest unfed. Empty input never
  // reaches the handler and returns true.
  bool feed(const std::string& bytes, std::size_t chunk = std::string::npos) {
    // With the default chunk the first piece is the whole string, and adding npos to 0 gives the
    // largest size_t, which ends the loop after one pass.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::string piece = bytes.substr(at, chunk);
      if (!conn->handle_recv(piece.data(), piece.size())) return false;
    }
    return true;
  }
  // Invokes start with an outer call, as the registry's lookup leaves them.
  template <class cb_t>
  bool invoke(int command, const std::string& body, cb_t cb, std::size_t timeout = 0) {
    // This outer call is handed over to async_invoke: one stays counted while the invoke is
    // pending, and none is left once it has ended.
    EXPECT_TRUE(conn->start_outer_call());
    message_writer writer;
    writer.buffer.write(body.data(), body.size());
    return conn->async_invoke(command, std::move(writer), cb, timeout);
  }
  void run_timers() {
    timers = std::thread([this] {
      // Without the work guard, run() would return at once if no timer had been armed yet, and
      // later time-outs would never fire.
      auto work = boost::asio::make_work_guard(endpoint.io);
      endpoint.io.run();
    });
  }
  void stop_timers() {
    // stop() makes run() return in spite of the work guard. In tests that started no thread,
    // joinable() is false and there is nothing to join.
    endpoint.io.stop();
    if (timers.joinable()) timers.join();
  }
  // Takes the captured records out, matching or not. Two lines expected from the same step cannot
  // be checked with two calls; take the records once and search them instead.
  bool logged(el::Level level, const std::string& text) {
    for (const auto& r : capture->take())
      if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
  }

  registry_t<test_context> registry;
  commands<test_context> cmd;
  loop_endpoint endpoint;
  test_context ctx;
  // Declared after the registry, endpoint and context it refers to, so it is also destroyed before
  // them.
  std::unique_ptr<handler> conn;
  std::thread timers;
};

// The three frames take 36, 36 and 33 bytes, 105 in all, since a header is 33 bytes. However they
// are cut, the same three calls must come out in order.
TEST_F(LevinStream, CutsMessagesAtAnyChunking) {
  cmd.on_invoke = [](int, const std::string& body, tesso::byte_stream& out, test_context&) {
    out.write(("re:" + body).data(), body.size() + 3);
    return -6;
  };
  const std::string stream = notify_frame(5, "abc") + invoke_frame(6, "xyz") + notify_frame(7, "");
  for (const std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(33), std::size_t(40), stream.size()}) {
    reset();
    // seven bytes of a header wait for more
    ASSERT_TRUE(conn->handle_recv(stream.data(), 7)) << chunk;
    // The seven bytes already fed shift the cuts. With chunks of 33 they fall at 40 and 73, inside
    // the second and third headers, so a header has to be put together from two reads.
    ASSERT_TRUE(feed(stream.substr(7), chunk)) << chunk;
    const auto calls = cmd.take();
    ASSERT_EQ(calls.size(), 3u) << chunk;
    EXPECT_EQ(calls[0].command, 5);
    EXPECT_EQ(calls[0].body, "abc");
    EXPECT_FALSE(calls[0].invoke);
    EXPECT_EQ(calls[1].command, 6);
    EXPECT_EQ(calls[1].body, "xyz");
    EXPECT_TRUE(calls[1].invoke);
    EXPECT_EQ(calls[2].body, "");

    // the invoke is answered with its command, the handler's code and body
    const auto sent = endpoint.take_sent();
    // Only the invoke gets an answer; a frame for either notify would make this count larger.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], frame(6, "re:xyz", LEVIN_PACKET_RESPONSE, false, -6));
  }
}

TEST_F(LevinStream, MalformedInputClosesWithItsReason) {
  // The length is passed explicitly and is exactly eight bytes, enough to judge the signature
  // before the rest of a header has arrived. That early check logs a warning, the one on a whole
  // header an error.
  std::string eight_bad("\x01\x21\x01\x01\x01\x01\x01\x02", 8);
  std::string full_bad = notify_frame(5, "");
  // Changes only the last of the eight signature bytes, so a comparison that stopped short of it
  // would let this frame through.
  full_bad[7] = 0x02;
  // The fragments add up to 10 bytes, less than the 33 an inner header needs.
  const std::string tiny_inner = frame(0, std::string(10, 'x'), LEVIN_PACKET_BEGIN) + frame(0, "", LEVIN_PACKET_END);
  // the inner header declares 100 body bytes, the fragments carry 50
  const std::string inner = frame(5, std::string(50, 'y'), LEVIN_PACKET_REQUEST, false, 0, 1, 100);
  // The inner frame is 33 + 50 = 83 bytes, sent as 40 and 43. Once the end fragment arrives, 83 -
  // 33 = 50 body bytes are compared with the declared 100.
  const std::string short_inner =
      frame(0, inner.substr(0, 40), LEVIN_PACKET_BEGIN) + frame(0, inner.substr(40), LEVIN_PACKET_END);

  struct bad_case {
    const char* name;
    std::string bytes;
    el::Level level;
    std::string line;
  };
  // The sizes sit one above their limits: 4097 against 4096 and 262145 against 262144. The second
  // frame has no body at all, so its header alone must be enough to refuse it.
  const bad_case cases[] = {
      {"eight bytes without the signature", eight_bad, el::Level::Warning,
       "Signature mismatch, connection will be closed"},
      {"whole header without the signature", full_bad, el::Level::Error,
       "Signature mismatch, connection will be closed"},
      {"body above the per-command cap", frame(capped_command, std::string(4097, 'a'), LEVIN_PACKET_REQUEST),
       el::Level::Error,
       "Maximum packet size exceed!, m_max_packet_size = 4096, packet header received 4097, command 77, connection "
       "will be closed."},
      {"body above the pre-handshake limit", frame(5, "", LEVIN_PACKET_REQUEST, false, 0, 1, 262145), el::Level::Error,
       "Maximum packet size exceed!, m_max_packet_size = 262144, packet header received 262145, command 5, "
       "connection will be closed."},
      {"fragments shorter than a header", tiny_inner, el::Level::Error, "Fragmented data too small for levin header"},
      {"fragments shorter than the inner body", short_inner, el::Level::Error,
       "Invalid fragmented buffer size: 50 vs 100"},
      {"response with nothing pending", response_frame(5, "r", 1), el::Level::Error,
       "no active invoke when response came, wtf?"},
  };
  for (const auto& c : cases) {
    // A new handler for each case keeps bytes and fragments of a refused stream out of the next
    // one.
    reset();
    EXPECT_FALSE(feed(c.bytes)) << c.name;
    const auto records = capture->take();
    bool found = false;
    for (const auto& r : records)
      if (r.level == c.level && r.message.find(c.line) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.name;
    EXPECT_TRUE(cmd.take().empty()) << c.name;
  }
}

TEST_F(LevinStream, InnerHeaderOfFragmentsFollowsTheCaps) {
  message_writer big;
  big.buffer.put_n('c', 5000);
  // Each 1024-byte frame is far below the cap of 4096. Only the inner header, which declares 5000
  // bytes for command 77, can exceed it, so the cap has to be checked again after reassembly.
  const tesso::byte_slice joined = make_fragmented_notify(1024, capped_command, std::move(big));
  EXPECT_FALSE(feed(to_string(joined)));
  EXPECT_TRUE(logged(el::Level::Error, "packet header received 5000, command 77"));
  EXPECT_TRUE(cmd.take().empty());
}

TEST_F(LevinStream, BufferedAndCollectedBytesMayReachTheLimitExactly) {
  // 1000 body bytes collected, then chunks that fill the rest of the limit
  const std::string start = frame(0, std::string(1000, 'f'), LEVIN_PACKET_BEGIN);
  // The pass with 0 lands on the limit and must be accepted; the pass with 1 goes over it by a
  // single byte.
  for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
    reset();
    ASSERT_TRUE(feed(start));
    // Flags of 0 mark neither a start nor an end, so this continues the collection. Its header
    // counts too: 1000 collected bytes plus a frame of 261144 make exactly 262144.
    const std::string next = frame(0, std::string(262144 - 1000 - 33 + extra, 'g'), 0);
    ASSERT_EQ(next.size(), 262144 - 1000 + extra);
    // Fed as one chunk, so the whole frame is weighed against the limit at once. The log line
    // gives the size of this chunk, not the sum with the collected bytes.
    const bool ok = feed(next);
    EXPECT_EQ(ok, extra == 0);
    if (extra) {
      EXPECT_TRUE(
          logged(el::Level::Warning, "Maximum packet size exceed!, m_max_packet_size = 262144, packet received " +
                                         std::to_string(next.size()) + ", connection will be closed."));
    }
  }
}

TEST_F(LevinStream, NoiseFragmentsAndPadding) {
  // noise reaches nobody
  ASSERT_TRUE(feed(to_string(make_noise_notify(3072))));
  EXPECT_TRUE(cmd.take().empty());

  // a padded reassembled message dispatches exactly its inner body
  auto fragmented = [](std::uint32_t command, const std::string& body) {
    message_writer writer;
    writer.buffer.write(body.data(), body.size());
    return to_string(make_fragmented_notify(256, command, std::move(writer)));
  };
  const std::string body(600, 'b');
  // The inner message is 633 bytes and a 256-byte frame carries 223 of them, so three frames are
  // needed, and the last 36 of their 669 bytes are padding.
  const std::string first = fragmented(2002, body);
  ASSERT_EQ(first.size() % 256, 0u);
  // Chunks of 100 do not line up with frames of 256, so fragments are cut across reads as well.
  ASSERT_TRUE(feed(first, 100));
  auto calls = cmd.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 2002);
  EXPECT_EQ(calls[0].body, body);

  // a start fragment drops an unfinished collection
  const std::string other = fragmented(2003, std::string(300, 'o'));
  // The first 256 bytes are a start fragment whose end never comes. Had its bytes been kept, the
  // second message would be parsed from the wrong inner header.
  ASSERT_TRUE(feed(first.substr(0, 256) + other));
  calls = cmd.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, 2003);
  EXPECT_EQ(calls[0].body, std::string(300, 'o'));

  // the inner signature is not checked
  std::string inner = notify_frame(2004, "inner");
  inner[0] = 0x7f;
  // Cutting at 10 splits the inner header itself, so it can be read only from the joined bytes.
  ASSERT_TRUE(feed(frame(0, inner.substr(0, 10), LEVIN_PACKET_BEGIN) + frame(0, inner.substr(10), LEVIN_PACKET_END)));
  calls = cmd.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body, "inner");
}

// Both frames carry the response flag but are version 2, so the expect-response byte alone
// decides: the first is an invoke and is answered, the second a notify. Taken as responses, with
// nothing pending, they would have closed the connection.
TEST_F(LevinStream, ResponseBitCountsOnlyInVersionOne) {
  ASSERT_TRUE(
      feed(frame(9, "q", LEVIN_PACKET_RESPONSE, true, 0, 2) + frame(10, "n", LEVIN_PACKET_RESPONSE, false, 0, 2)));
  const auto calls = cmd.take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].invoke);
  EXPECT_EQ(calls[0].command, 9);
  EXPECT_FALSE(calls[1].invoke);
  EXPECT_EQ(endpoint.take_sent().size(), 1u);
}

TEST_F(LevinStream, AnyNonZeroExpectResponseByteIsAnInvoke) {
  for (const char flag : {'\x02', '\xff'}) {
    reset();
    // the byte after the body size, whole frames and fragments alike
    std::string invoke = invoke_frame(9, "q");
    // Offset 16 follows the eight signature bytes and the eight bytes of body size.
    invoke[16] = flag;
    std::string inner = invoke_frame(8, "f");
    inner[16] = flag;
    // The start fragment already holds the whole inner frame, yet it is dispatched only when the
    // empty end fragment arrives.
    ASSERT_TRUE(feed(invoke + frame(0, inner, LEVIN_PACKET_BEGIN) + frame(0, "", LEVIN_PACKET_END)));
    const auto calls = cmd.take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].invoke);
    EXPECT_TRUE(calls[1].invoke);
    EXPECT_EQ(endpoint.take_sent().size(), 2u);
    // The log has to show the flag as 1 whatever byte came in, once for the whole frame and once
    // for the reassembled one.
    int normalised = 0;
    for (const auto& r : capture->take())
      if (r.message.find("LEVIN_PACKET_RECEIVED") != std::string::npos &&
          r.message.find("r?=1, cmd = ") != std::string::npos)
        ++normalised;
    EXPECT_EQ(normalised, 2);
  }
}

TEST_F(LevinStream, ResponsesCompleteTheOldestInvoke) {
  invoke_result first, second;
  // A minute is far longer than the test takes, so only the responses can end these two invokes.
  ASSERT_TRUE(invoke(10, "one", record_into(first), 60000));
  ASSERT_TRUE(invoke(20, "two", record_into(second), 60000));
  const auto sent = endpoint.take_sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], invoke_frame(10, "one"));
  EXPECT_EQ(conn->outer_calls(), 2);  // one per armed invoke

  // the command of a response is not compared with the invoked one
  ASSERT_TRUE(feed(response_frame(20, "for-first", 7)));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.code, 7);
  EXPECT_EQ(first.body, "for-first");
  EXPECT_EQ(second.calls, 0);
  ASSERT_TRUE(feed(response_frame(10, "for-second", -6)));
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(second.code, -6);
  EXPECT_EQ(conn->outer_calls(), 0);
  EXPECT_EQ(endpoint.refs, 0);
  // the timers those responses cancelled complete without a second call-back
  endpoint.io.poll();
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(endpoint.closes, 0);
  EXPECT_EQ(endpoint.refs, 0);

  // with an outer call held (or a close requested) a stray response is dropped
  ASSERT_TRUE(conn->start_outer_call());
  // Compare the malformed input test, where the same kind of response arrives with no outer call
  // held and closes the connection.
  EXPECT_TRUE(feed(response_frame(10, "stray", 1)));
  conn->finish_outer_call();
  EXPECT_EQ(first.calls + second.calls, 2);
}

TEST_F(LevinStream, TimeoutCallsBackOnceAndCloses) {
  el::Loggers::setCategories("net:INFO", true);
  invoke_result r;
  run_timers();
  ASSERT_TRUE(invoke(10, "slow", record_into(r), 200));
  ASSERT_TRUE(tcp_test::wait_for([&] { return r.calls.load() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(r.code, LEVIN_ERROR_CONNECTION_TIMEDOUT);
  EXPECT_TRUE(r.body.empty());
  // The call-back runs before the handler gives up its outer call on the timer thread, so the
  // count is waited for and not read straight away.
  ASSERT_TRUE(tcp_test::wait_for([&] { return conn->outer_calls() == 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(endpoint.closes, 1);
  EXPECT_TRUE(logged(el::Level::Info, "Timeout on invoke operation happened, command: 10 timeout: 200"));

  // the connection is closing: a late response is refused, not delivered
  EXPECT_FALSE(feed(response_frame(10, "late", 1)));
  // The timed-out invoke is no longer pending, so cancelling must not call it back a second time.
  conn->cancel_pending_invokes();
  EXPECT_EQ(r.calls, 1);
}

TEST_F(LevinStream, ZeroTimeoutIsTheRegistryDefault) {
  // Set after the handler was built, so the default has to be read when the invoke is made.
  registry.m_invoke_timeout_ms = 45000;
  invoke_result r;
  ASSERT_TRUE(invoke(10, "d", record_into(r)));
  EXPECT_TRUE(logged(el::Level::Debug, "anvoke_handler, timeout: 45000"));
  // The call-back refers to r, which ends with the test body while conn lives until TearDown, so
  // the invoke is ended here.
  conn->cancel_pending_invokes();
  EXPECT_EQ(r.code, LEVIN_ERROR_CONNECTION_DESTROYED);
}

TEST_F(LevinStream, OnlyLargePartialChunksTouchThePendingInvoke) {
  invoke_result r;
  ASSERT_TRUE(invoke(10, "q", record_into(r), 60000));
  const std::string reply = response_frame(10, std::string(2000, 'r'), 1);
  // Only the header, so the chunks that follow consist purely of body bytes.
  ASSERT_TRUE(feed(reply.substr(0, 33)));
  capture->take();
  // a trickle of small chunks must not keep an invoke alive
  ASSERT_TRUE(feed(reply.substr(33, 511)));
  EXPECT_FALSE(logged(el::Level::Debug, "LEVIN_PACKET partial msg received"));
  // 512 is the smallest chunk that counts, one more than the last. The total still includes the
  // small one: 511 + 512 = 1023 of 2000, or 51.15%.
  ASSERT_TRUE(feed(reply.substr(33 + 511, 512)));
  EXPECT_TRUE(logged(el::Level::Debug, "LEVIN_PACKET partial msg received. len=512, current total 1023/2000 (51.15%)"));
  ASSERT_TRUE(feed(reply.substr(33 + 1023)));
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.body.size(), 2000u);
}

TEST_F(LevinStream, LargeChunksKeepTheOldestInvokeAlive) {
  // No thread runs the timers: each expiry is looked at by one poll, after a
  // sleep that can only make the invoke's own time-out older. Only the feed
  // and the poll must come within the time-out of each other.
  const std::chrono::milliseconds timeout = zeld_test::scaled(std::chrono::milliseconds(1000));
  const std::string reply = response_frame(10, std::string(20000, 'r'), 1);
  struct chunk_case {
    const char* name;
    std::size_t size;
    bool keeps_alive;
  };
  for (const chunk_case& c :
       {chunk_case{"a 600-byte chunk", 600, true}, chunk_case{"a 511-byte trickle", 511, false}}) {
    reset();
    // An io context that ran out of work in the previous poll is stopped, and polling it again
    // does nothing until it is restarted.
    endpoint.io.restart();
    // The endpoint outlives reset(), so closes are compared with the count at the start of each
    // case.
    const int closes = endpoint.closes;
    invoke_result r;
    ASSERT_TRUE(invoke(10, "big", record_into(r), static_cast<std::size_t>(timeout.count()))) << c.name;
    ASSERT_TRUE(feed(reply.substr(0, 33 + 100))) << c.name;  // the header and a start
    // The time-out passes here but its handler stays unrun, because nobody polls. Whether the
    // invoke survives then depends only on the chunk fed next.
    std::this_thread::sleep_for(timeout + std::chrono::milliseconds(50));
    const auto fed = std::chrono::steady_clock::now();
    ASSERT_TRUE(feed(reply.substr(33 + 100, c.size))) << c.name;
    endpoint.io.poll();
    // If the machine stalled between feed and poll, the extended time-out could have expired too.
    // That is reported as a stall before the result is judged.
    ASSERT_LT(std::chrono::steady_clock::now() - fed, timeout) << c.name << ": the feed and the poll stalled";
    if (!c.keeps_alive) {
      EXPECT_EQ(r.calls, 1) << c.name;
      EXPECT_EQ(r.code, LEVIN_ERROR_CONNECTION_TIMEDOUT) << c.name;
      EXPECT_EQ(endpoint.closes, closes + 1) << c.name;
      continue;
    }
    EXPECT_EQ(r.calls, 0) << c.name;
    ASSERT_TRUE(feed(reply.substr(33 + 100 + c.size))) << c.name;
    EXPECT_EQ(r.calls, 1) << c.name;
    EXPECT_EQ(r.code, 1) << c.name;
    EXPECT_EQ(r.body.size(), 20000u) << c.name;
    EXPECT_EQ(endpoint.closes, closes) << c.name;
  }
}

TEST_F(LevinStream, ReleaseCancelsPendingAndRefusesNewInvokes) {
  invoke_result pending, late;
  ASSERT_TRUE(invoke(10, "p", record_into(pending), 60000));
  conn->cancel_pending_invokes();
  EXPECT_EQ(pending.calls, 1);
  EXPECT_EQ(pending.code, LEVIN_ERROR_CONNECTION_DESTROYED);
  EXPECT_EQ(conn->outer_calls(), 0);

  // After the release the invoke is refused on the spot: it returns false, yet its call-back still
  // runs once, and the outer call taken for it is given back.
  EXPECT_FALSE(invoke(11, "l", record_into(late), 60000));
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.code, LEVIN_ERROR_CONNECTION_DESTROYED);
  EXPECT_TRUE(logged(el::Level::Error, "Adding response handler to a released object"));
  conn->cancel_pending_invokes();
  EXPECT_EQ(pending.calls + late.calls, 2);
  EXPECT_EQ(conn->outer_calls(), 0);
}

TEST_F(LevinStream, RefusedSendsAndRefusedReferences) {
  endpoint.accept_sends = false;
  invoke_result r;
  EXPECT_FALSE(invoke(10, "x", record_into(r)));
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.code, LEVIN_ERROR_CONNECTION);
  EXPECT_TRUE(logged(el::Level::Error, "Failed to do_send"));

  ASSERT_TRUE(conn->start_outer_call());
  message_writer writer;
  // A refused send also gives back the outer call taken above, so the caller must not finish it
  // again.
  EXPECT_EQ(conn->send(writer.finalize_notify(3)), -1);
  EXPECT_TRUE(logged(el::Level::Error, "Failed to send message, dropping it"));
  EXPECT_EQ(conn->outer_calls(), 0);

  // a connection that is going away arms no timer: the invoke fails with -3
  endpoint.accept_sends = true;
  // The order matters: this outer call is taken while references are still granted, so the one
  // refused next is the handler's own, taken to arm the timer.
  ASSERT_TRUE(conn->start_outer_call());
  endpoint.accept_refs = false;
  invoke_result d;
  message_writer w2;
  EXPECT_FALSE(conn->async_invoke(12, std::move(w2), record_into(d), 1000));
  EXPECT_EQ(d.code, LEVIN_ERROR_CONNECTION_DESTROYED);
  EXPECT_TRUE(logged(el::Level::Error, "[levin_protocol] -->> start_outer_call failed"));
  EXPECT_EQ(endpoint.refs, 0);
}

TEST_F(LevinStream, HandshakeLiftsThePreHandshakeLimit) {
  EXPECT_EQ(conn->max_packet_size(), 262144u);
  // answering a handshake that leaves the peer before the handshake keeps it
  ASSERT_TRUE(feed(invoke_frame(handshake_command, "h")));
  EXPECT_EQ(conn->max_packet_size(), 262144u);
  // The state changes inside the commands handler, so the limit has to be looked at again after it
  // returns.
  cmd.on_invoke = [](int, const std::string&, tesso::byte_stream&, test_context& c) {
    c.m_state = 1;
    return 1;
  };
  ASSERT_TRUE(feed(invoke_frame(handshake_command, "h")));
  EXPECT_EQ(conn->max_packet_size(), 100000000u);
  // 300000 bytes would have been refused under 262144, so this shows the new limit at work and not
  // just reported.
  ASSERT_TRUE(feed(notify_frame(5, std::string(300000, 'z')), 8192));
  EXPECT_EQ(cmd.take().back().body.size(), 300000u);

  // sending one lifts it before the request goes out
  ctx.m_state = 0;
  reset();
  invoke_result r;
  ASSERT_TRUE(invoke(handshake_command, "", record_into(r), 60000));
  EXPECT_EQ(conn->max_packet_size(), 100000000u);
  conn->cancel_pending_invokes();
}

TEST_F(LevinStream, ClosedOrUnconfiguredHandlersRefuseInput) {
  conn->close(false);
  EXPECT_EQ(endpoint.closes, 1);
  EXPECT_FALSE(feed(notify_frame(5, "x")));
  EXPECT_TRUE(cmd.take().empty());

  // No commands handler is set on this registry, so the orphan has nowhere to deliver a message
  // and must refuse the bytes.
  registry_t<test_context> bare;
  test_context other;
  handler orphan(&endpoint, bare, other);
  const std::string bytes = notify_frame(5, "x");
  EXPECT_FALSE(orphan.handle_recv(bytes.data(), bytes.size()));
  EXPECT_TRUE(logged(el::Level::Error, "Commands handler not set!"));
}

TEST_F(LevinStream, RegistryEntriesLookupsAndCommandsHandlerOwnership) {
  conn.reset();  // leaves under the id it registered with
  ctx.m_connection_id = boost::uuids::uuid{{7}};
  reset();
  handler* found = nullptr;
  ASSERT_EQ(registry.find_and_lock_connection(ctx.m_connection_id, found), LEVIN_OK);
  EXPECT_EQ(found, conn.get());
  EXPECT_EQ(conn->outer_calls(), 1);
  // A successful lookup leaves an outer call on the handler, and whoever looked it up has to end
  // it.
  found->finish_outer_call();

  // a connection that is going away is found but not locked, and not closed
  endpoint.accept_refs = false;
  // Here the lookup fails but still fills in the pointer. No outer call was taken, so there is
  // none to finish.
  EXPECT_EQ(registry.find_and_lock_connection(ctx.m_connection_id, found), LEVIN_ERROR_CONNECTION_DESTROYED);
  EXPECT_EQ(found, conn.get());
  EXPECT_FALSE(registry.close(ctx.m_connection_id));
  EXPECT_EQ(endpoint.closes, 0);
  EXPECT_EQ(registry.get_connections_count(), 1u);
  endpoint.accept_refs = true;

  // a second handler under the same id replaces the entry; each removal is reported
  test_context twin_ctx = ctx;
  {
    handler twin(&endpoint, registry, twin_ctx);
    twin.register_connection();
    EXPECT_EQ(registry.get_connections_count(), 1u);
    ASSERT_EQ(registry.find_and_lock_connection(ctx.m_connection_id, found), LEVIN_OK);
    EXPECT_EQ(found, &twin);
    found->finish_outer_call();
  }
  // Entries are removed by id, so the twin's end leaves none although conn still exists.
  // Destroying conn below finds no entry of its own but is reported all the same.
  EXPECT_EQ(registry.get_connections_count(), 0u);
  const int closed = cmd.closed;
  conn.reset();
  EXPECT_EQ(cmd.closed, closed + 1);

  // a replaced or dropped commands handler goes through its deleter
  static int deleted;
  deleted = 0;  // the test may run more than once in a process
  auto deleter = [](levin_commands_handler<test_context>* h) {
    ++deleted;
    delete h;
  };
  {
    registry_t<test_context> owner;
    // The second call replaces the first handler and deletes it; the end of the scope deletes the
    // second. The fixture passes no deleter for cmd, which is its own member.
    owner.set_commands_handler(new commands<test_context>, deleter);
    owner.set_commands_handler(new commands<test_context>, deleter);
    EXPECT_EQ(deleted, 1);
  }
  EXPECT_EQ(deleted, 2);
}

}  // namespace
