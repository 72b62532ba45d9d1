// Two levin nodes on 127.0.0.1: the registry's lookups, sends, walks and
// shedding, and typed invokes with every way they can end.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>

#include "logging/log_fixture.h"
#include "tesso/serialization/keyvalue_serialization.h"
#include "tesso/storages/levin_abstract_invoke2.h"
#include "tesso/levin_test_support.h"

namespace {

using namespace levin_test;
using namespace tesso::levin;
using namespace std::chrono_literals;

// Sets no cap for any command, so the sizes in these tests are bounded only by the connection's
// own limit and by the parser of the stored bodies.
struct peer_context : tesso::net_utils::connection_context_base {
  int m_state = 0;
  bool handshake_complete() const noexcept { return m_state != 0; }
  static std::uint64_t get_max_bytes(int) noexcept { return std::numeric_limits<std::uint64_t>::max(); }
};

using test_node = node<peer_context>;

// The expected log lines and traffic categories spell this number out, so changing it means
// changing them too.
constexpr int echo_command = 1234;

struct echo_request {
  std::uint64_t value = 0;
  std::string text;
  KV_FIELDS(echo_request, KV(value), KV(text))
};
// The field names are the keys of the stored form. The failure cases below build bodies by hand
// under "doubled" and "echo" and depend on them.
struct echo_response {
  std::uint32_t doubled = 0;
  std::string echo;
  KV_FIELDS(echo_response, KV(doubled), KV(echo))
};
using request_t = tesso::misc_utils::struct_init<echo_request>;
using response_t = tesso::misc_utils::struct_init<echo_response>;

// Serves both to build a peer's answer and to work out the bytes a request should have had. A
// failed store is reported as a test failure, but the function still returns.
std::string stored_bytes(tesso::serialization::portable_storage& ps) {
  tesso::byte_slice out;
  EXPECT_TRUE(ps.store_to_binary(out));
  return to_string(out);
}

// Answers the echo command as a well-behaved peer would.
int answer_echo(int, const std::string& body, tesso::byte_stream& out, peer_context&) {
  request_t req;
  tesso::serialization::portable_storage in;
  if (!in.load_from_binary(tesso::to_span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())) ||
      !req.load(in))
    return -6;
  response_t resp;
  // The product is cut to 32 bits, so 21 gives 42, while a value of 2^31 would give 0.
  resp.doubled = static_cast<std::uint32_t>(req.value * 2);
  resp.echo = req.text;
  tesso::serialization::portable_storage ps;
  resp.store(ps);
  const std::string bytes = stored_bytes(ps);
  out.write(bytes.data(), bytes.size());
  return 1;
}

// The promise carries only the first call-back, while calls goes on counting so that a repeated
// one is noticed.
struct typed_result {
  std::atomic<int> calls{0};
  std::promise<std::pair<int, echo_response>> done;
  // Needs done to be built already, so it must stay declared after it.
  std::future<std::pair<int, echo_response>> future = done.get_future();
  // Waits for the first call-back; generous, the machine may be loaded.
  std::pair<int, echo_response> get() {
    // Throwing makes a missing call-back fail the test where a bare get() would hang. The future
    // is used up by the next line, so a result can be fetched only once.
    if (future.wait_for(20s) != std::future_status::ready) throw std::runtime_error("no call-back");
    return future.get();
  }
};

auto record_typed(typed_result& r) {
  return [&r](int code, const response_t& resp, peer_context&) {
    // Setting a promise twice throws, so later calls are only counted. The lambda refers to r,
    // which must stay alive until the invoke has ended.
    if (r.calls++ == 0) r.done.set_value({code, resp});
  };
}

// Node a makes the typed invokes and node b answers them, by default with answer_echo. Tests that
// need a failing or slow peer replace b's on_invoke.
class LevinPeers : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    a = std::make_unique<test_node>();
    b = std::make_unique<test_node>();
    b->cmd.on_invoke = answer_echo;
  }
  void TearDown() override {
    // Both nodes go before the log fixture is torn down, so that lines they write while closing
    // still have it in place.
    a.reset();
    b.reset();
    LogFixture::TearDown();
  }
  // An outgoing connection of a to b, registered on both sides.
  peer_context link() {
    // b learns of the connection on its own time, after connect_to has returned. Waiting for the
    // count to pass its earlier value also works when links exist already, as with five in a row.
    const std::size_t before = b->registry().get_in_connections_count();
    peer_context ctx = a->connect_to(*b);
    EXPECT_TRUE(tcp_test::wait_for([&] { return b->registry().get_in_connections_count() > before; }, 10s));
    return ctx;
  }
  // Empties the capture, so it can be asked only once about the same step.
  bool logged(el::Level level, const std::string& text) {
    for (const auto& r : capture->take())
      if (r.level == level && r.message.find(text) != std::string::npos) return true;
    return false;
  }
  // The outer calls on a connection other than the lookup's own.
  int outer_calls(test_node& n, const boost::uuids::uuid& id) {
    handler_t<peer_context>* h = nullptr;
    if (n.registry().find_and_lock_connection(id, h) != LEVIN_OK) return -1;
    // The lookup adds an outer call of its own. With one invoke pending the handler counts 2 and
    // this returns 1; an id that cannot be locked gives -1.
    const int count = h->outer_calls() - 1;
    h->finish_outer_call();
    return count;
  }

  std::unique_ptr<test_node> a, b;
};

TEST_F(LevinPeers, TypedInvokeDecodesTheResponse) {
  el::Loggers::setCategories("net.p2p.traffic:INFO", true);
  const peer_context ctx = link();
  request_t req;
  req.value = 21;
  req.text = "hello";
  typed_result r;
  ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, req, a->registry(),
                                                                         record_typed(r), 10000));
  const auto [code, resp] = r.get();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(resp.doubled, 42u);
  EXPECT_EQ(resp.echo, "hello");
  // The logger's name has to match as well as the text, which logged() does not check.
  bool reported = false;
  for (const auto& rec : capture->take())
    reported = reported ||
               (rec.logger == "net.p2p.traffic" &&
                rec.message.find(" bytes received for category command-1234 initiated by us") != std::string::npos);
  EXPECT_TRUE(reported);

  // the peer saw exactly the stored request
  const auto calls = b->cmd.take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].invoke);
  EXPECT_EQ(calls[0].command, echo_command);
  tesso::serialization::portable_storage ps;
  // Storing the same request again must give the same bytes, so the peer's body is compared
  // without being decoded.
  req.store(ps);
  EXPECT_EQ(calls[0].body, stored_bytes(ps));
  // The call-back can come before the outer call is given back, so the count may still be 1 for a
  // moment.
  ASSERT_TRUE(tcp_test::wait_for([&] { return outer_calls(*a, ctx.m_connection_id) == 0; }));
  EXPECT_EQ(r.calls, 1);
}

TEST_F(LevinPeers, TypedInvokeFailuresReachTheCallbackOnce) {
  el::Loggers::setCategories("net:INFO,net.p2p.traffic:INFO", true);
  struct failure_case {
    const char* name;
    int peer_code;
    std::string peer_body;
    int want_code;
    const char* want_line;
    el::Level level;
    const char* traffic;  // the received body as traffic accounting reports it, if any
  };
  tesso::serialization::portable_storage wrong_type;
  // A string stored where the response has a 32-bit number: the body parses as portable storage,
  // but loading the struct from it fails.
  wrong_type.set_value("doubled", std::string("not a number"), nullptr);
  wrong_type.set_value("echo", std::string("kept"), nullptr);
  tesso::serialization::portable_storage valid;
  valid.set_value("echo", std::string("ignored"), nullptr);
  // one section more than a levin response may hold
  tesso::serialization::portable_storage crowded;
  crowded.set_value("echo", std::string("crowded"), nullptr);
  tesso::serialization::portable_storage::hsection child = nullptr;
  auto sections = crowded.insert_first_section("s", child, nullptr);
  // The first section was inserted above and the loop adds 8192 more, 8193 in all.
  for (int i = 1; i < 8193; ++i) ASSERT_TRUE(crowded.insert_next_section(sections, child));
  // A code of 0 from the peer counts as a failure even with a valid body, and a code of 1 does not
  // help a body that cannot be loaded; that call-back gets LEVIN_ERROR_FORMAT.
  const failure_case cases[] = {
      {"peer code 0", 0, stored_bytes(valid), 0, "Failed to invoke command 1234 return code 0", el::Level::Info,
       "received/corrupt for category command-1234 initiated by us"},
      {"peer code -6", -6, "", -6, "Failed to invoke command 1234 return code -6", el::Level::Info, nullptr},
      {"body not portable storage", 1, "garbage", LEVIN_ERROR_FORMAT, "Failed to load_from_binary on command 1234",
       el::Level::Error, "7 bytes received/corrupt for category command-1234 initiated by us"},
      {"body of the wrong field type", 1, stored_bytes(wrong_type), LEVIN_ERROR_FORMAT,
       "Failed to load result struct on command 1234", el::Level::Error,
       "received/corrupt for category command-1234 initiated by us"},
      {"body above the object limit", 1, stored_bytes(crowded), LEVIN_ERROR_FORMAT,
       "Failed to load_from_binary on command 1234", el::Level::Error,
       "received/corrupt for category command-1234 initiated by us"},
  };
  const peer_context ctx = link();
  for (const auto& c : cases) {
    // Replacing the peer's handler is possible between cases because the previous call-back has
    // arrived, so the old handler has already run. It refers to c, which outlives the wait for the
    // answer.
    b->cmd.on_invoke = [&c](int, const std::string&, tesso::byte_stream& out, peer_context&) {
      out.write(c.peer_body.data(), c.peer_body.size());
      return c.peer_code;
    };
    capture->take();
    typed_result r;
    ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, request_t(),
                                                                           a->registry(), record_typed(r), 10000))
        << c.name;
    const auto [code, resp] = r.get();
    EXPECT_EQ(code, c.want_code) << c.name;
    EXPECT_EQ(resp.doubled, 0u) << c.name;
    // The body of this case holds "ignored" under echo, so an empty string shows that it was never
    // loaded. After a format error the field is not checked.
    if (c.want_code == 0) {
      EXPECT_EQ(resp.echo, "") << c.name;  // value-initialised, whatever the body held
    }
    // Taken once and searched several times, since a second take would find the capture empty. The
    // lines must have been logged before the call-back, as nothing waits for them.
    const auto records = capture->take();
    auto has = [&](el::Level level, const std::string& logger, const std::string& text) {
      return std::any_of(records.begin(), records.end(), [&](const CapturedRecord& rec) {
        return rec.level == level && rec.logger == logger && rec.message.find(text) != std::string::npos;
      });
    };
    EXPECT_TRUE(has(c.level, "net", c.want_line)) << c.name;
    // Where no accounting is expected, the search is for any line with " received", and it must
    // find none. This is the case of code -6 with an empty body.
    const char* received = c.traffic ? c.traffic : " received";
    EXPECT_EQ(has(el::Level::Info, "net.p2p.traffic", received), c.traffic != nullptr) << c.name;
    EXPECT_EQ(r.calls, 1) << c.name;
  }
  // a format error leaves the connection up
  EXPECT_EQ(a->registry().get_out_connections_count(), 1u);
}

TEST_F(LevinPeers, TypedInvokeTimesOutClosesAndDropsTheLateAnswer) {
  el::Loggers::setCategories("net:INFO", true);
  std::promise<void> release;
  // A shared future can be copied into the lambda, which a plain one cannot.
  std::shared_future<void> released = release.get_future().share();
  b->cmd.on_invoke = [released](int c, const std::string& body, tesso::byte_stream& out, peer_context& p) {
    // The wait has an end, so a test that stops early does not leave the peer's handler blocked
    // for good.
    released.wait_for(20s);
    return answer_echo(c, body, out, p);
  };
  const peer_context ctx = link();
  typed_result r;
  ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, request_t(), a->registry(),
                                                                         record_typed(r), 200));
  const auto [code, resp] = r.get();
  EXPECT_EQ(code, LEVIN_ERROR_CONNECTION_TIMEDOUT);
  EXPECT_EQ(resp.echo, "");
  EXPECT_TRUE(logged(el::Level::Info, "Timeout on invoke operation happened, command: 1234 timeout: 200"));
  // closed without waiting for the peer
  EXPECT_TRUE(tcp_test::wait_for([&] { return a->registry().get_connections_count() == 0; }, 10s));
  release.set_value();
  EXPECT_TRUE(tcp_test::wait_for([&] { return b->registry().get_connections_count() == 0; }, 10s));
  // By now the peer has been released and has written its late answer, which must not have called
  // back again.
  EXPECT_EQ(r.calls, 1);
}

TEST_F(LevinPeers, ConnectionLossCancelsPendingInvokes) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  b->cmd.on_invoke = [released](int, const std::string&, tesso::byte_stream&, peer_context&) {
    released.wait_for(20s);
    return 1;
  };
  const peer_context ctx = link();
  typed_result first, second;
  ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, request_t(), a->registry(),
                                                                         record_typed(first), 60000));
  ASSERT_TRUE(tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, request_t(), a->registry(),
                                                                         record_typed(second), 60000));
  // The peer is still blocked, so neither invoke can have been answered and the close alone has to
  // end both.
  EXPECT_TRUE(a->registry().close(ctx.m_connection_id));
  EXPECT_EQ(first.get().first, LEVIN_ERROR_CONNECTION_DESTROYED);
  EXPECT_EQ(second.get().first, LEVIN_ERROR_CONNECTION_DESTROYED);
  release.set_value();
  EXPECT_TRUE(tcp_test::wait_for([&] { return a->registry().get_connections_count() == 0; }, 10s));
  EXPECT_EQ(first.calls + second.calls, 2);
  // an unknown id is a no-op
  EXPECT_FALSE(a->registry().close(ctx.m_connection_id));
}

TEST_F(LevinPeers, UnknownIdsAreReportedWithoutSideEffects) {
  // The lowest level is on, so the empty capture after the send below means that nothing was
  // logged at any level.
  el::Loggers::setCategories("net:TRACE", true);
  peer_context stranger;
  stranger.m_connection_id = boost::uuids::uuid{{1, 2, 3}};
  // A pointer that is never followed; it only has to differ from null, to show that a failed
  // lookup overwrites it.
  handler_t<peer_context>* h = reinterpret_cast<handler_t<peer_context>*>(std::uintptr_t{1});
  EXPECT_EQ(a->registry().find_and_lock_connection(stranger.m_connection_id, h), LEVIN_ERROR_CONNECTION_NOT_FOUND);
  EXPECT_EQ(h, nullptr);

  capture->take();
  message_writer w;
  // Sending to an unknown id returns 0, where a send that went out returns 1.
  EXPECT_EQ(a->registry().send(w.finalize_notify(5), stranger.m_connection_id), 0);
  EXPECT_TRUE(capture->take().empty());

  typed_result r;
  EXPECT_FALSE(tesso::net_utils::async_invoke_remote_command2<response_t>(stranger, echo_command, request_t(),
                                                                          a->registry(), record_typed(r)));
  EXPECT_TRUE(logged(el::Level::Info, "Failed to invoke command 1234 return code -2"));
  // When the lookup fails the call-back is not run, so the caller learns of it only from the
  // return value.
  EXPECT_EQ(r.calls, 0);
}

TEST_F(LevinPeers, SendReachesThePeer) {
  const peer_context ctx = link();
  message_writer w;
  w.buffer.write("note", 4);
  EXPECT_EQ(a->registry().send(w.finalize_notify(2002), ctx.m_connection_id), 1);
  ASSERT_TRUE(b->cmd.wait_calls(1));
  const auto calls = b->cmd.take();
  EXPECT_EQ(calls[0].command, 2002);
  EXPECT_EQ(calls[0].body, "note");
  EXPECT_FALSE(calls[0].invoke);
  // The lookup inside send takes an outer call, which has to be gone once the send returns.
  EXPECT_EQ(outer_calls(*a, ctx.m_connection_id), 0);
}

TEST_F(LevinPeers, DeleteConnectionsShedsOneDirection) {
  link();  // b: one incoming
  b->connect_to(*a);
  b->connect_to(*a);  // b: two outgoing
  ASSERT_EQ(b->registry().get_in_connections_count(), 1u);
  ASSERT_EQ(b->registry().get_out_connections_count(), 2u);
  // a sees the mirror image: one outgoing connection and two incoming ones.
  ASSERT_TRUE(tcp_test::wait_for([&] { return a->registry().get_connections_count() == 3; }, 10s));

  auto ids_of = [&](bool incoming) {
    std::vector<boost::uuids::uuid> ids;
    b->registry().foreach_connection([&](const peer_context& c) {
      if (c.m_is_income == incoming) ids.push_back(c.m_connection_id);
      // Returning true keeps the walk going, so all connections of the wanted direction are
      // collected.
      return true;
    });
    return ids;
  };
  const auto incoming = ids_of(true);
  ASSERT_EQ(incoming.size(), 1u);
  // nothing closed, and the outer call taken on the candidate is ended
  b->registry().delete_connections(0, true);
  EXPECT_EQ(b->registry().get_in_connections_count(), 1u);
  EXPECT_EQ(outer_calls(*b, incoming[0]), 0);

  // Asks for two where only one is incoming: the surplus is ignored and not taken from the
  // outgoing ones.
  b->registry().delete_connections(2, true);
  // gone from the counts at once, whether or not the close has finished
  EXPECT_EQ(b->registry().get_in_connections_count(), 0u);
  EXPECT_EQ(b->registry().get_out_connections_count(), 2u);
  // the peer sees its outgoing connection end; b's outgoing ones stay
  EXPECT_TRUE(tcp_test::wait_for([&] { return a->registry().get_out_connections_count() == 0; }, 10s));
  EXPECT_EQ(a->registry().get_in_connections_count(), 2u);
  EXPECT_TRUE(tcp_test::wait_for([&] { return b->cmd.closed.load() == 1; }, 10s));

  // of two candidates one is chosen; the other keeps no outer call
  b->registry().delete_connections(1, false);
  EXPECT_EQ(b->registry().get_out_connections_count(), 1u);
  const auto kept = ids_of(false);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(outer_calls(*b, kept[0]), 0);
  // The count runs on from the first shedding, so 2 means exactly one more connection has closed.
  EXPECT_TRUE(tcp_test::wait_for([&] { return b->cmd.closed.load() == 2; }, 10s));
}

TEST_F(LevinPeers, WalksReleaseEveryOuterCall) {
  for (int i = 0; i < 5; ++i) link();
  std::vector<boost::uuids::uuid> ids;
  a->registry().foreach_connection([&](const peer_context& c) {
    ids.push_back(c.m_connection_id);
    return true;
  });
  ASSERT_EQ(ids.size(), 5u);

  int visited = 0;
  // The first visit gives 1 < 2 and goes on, the second 2 < 2 and stops, and the walk passes that
  // false on to its caller.
  EXPECT_FALSE(a->registry().foreach_connection([&](peer_context&) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);
  // Connections the walk never reached are checked too, since an outer call may have been taken on
  // them before the first visit.
  for (const auto& id : ids) EXPECT_EQ(outer_calls(*a, id), 0);

  // The exception must reach the caller, and the outer calls must still be given back on the way
  // out.
  EXPECT_THROW(a->registry().foreach_connection([](peer_context&) -> bool { throw std::runtime_error("walk"); }),
               std::runtime_error);
  for (const auto& id : ids) EXPECT_EQ(outer_calls(*a, id), 0);

  test_node empty;
  int none = 0;
  // With nothing to visit the walk counts as completed and returns true.
  EXPECT_TRUE(empty.registry().foreach_connection([&](peer_context&) { return ++none > 0; }));
  EXPECT_EQ(none, 0);
}

TEST_F(LevinPeers, RegistrationTellsTheCommandsHandler) {
  const peer_context ctx = link();
  EXPECT_EQ(a->cmd.opened, 1);
  EXPECT_EQ(b->cmd.opened, 1);
  a->registry().close(ctx.m_connection_id);
  // Closing on one side has to be reported on both, and it finishes in the background, hence the
  // wait.
  EXPECT_TRUE(tcp_test::wait_for([&] { return a->cmd.closed == 1 && b->cmd.closed == 1; }, 10s));
}

// A typed invoke over a registered handler without a socket, for the ways the
// sending side refuses it.
class LevinTypedRefusals : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net:INFO", true);
    registry.set_commands_handler(&cmd);
    // The typed invoke looks the connection up by this id, so it has to be set before the handler
    // registers.
    ctx.m_connection_id = boost::uuids::uuid{{9}};
    conn = std::make_unique<handler_t<peer_context>>(&endpoint, registry, ctx);
    conn->register_connection();
  }
  void TearDown() override {
    conn.reset();
    LogFixture::TearDown();
  }

  registry_t<peer_context> registry;
  commands<peer_context> cmd;
  loop_endpoint endpoint;
  peer_context ctx;
  // Last of the members, so the handler goes before the registry, endpoint and context it uses.
  std::unique_ptr<handler_t<peer_context>> conn;
};

TEST_F(LevinTypedRefusals, CodesAndCallbacks) {
  struct refusal {
    const char* name;
    bool sends, refs;
    int callbacks, code;
    std::vector<std::string> lines;
  };
  // A refused send happens after the lookup, so the call-back gets the error and two lines are
  // logged: -1 for the call-back and 0 for the failed call. A connection going away already fails
  // the lookup with -3, and no call-back runs.
  const refusal cases[] = {
      {"send refused",
       false,
       true,
       1,
       LEVIN_ERROR_CONNECTION,
       {"Failed to do_send", "Failed to invoke command 1234 return code -1",
        "Failed to invoke command 1234 return code 0"}},
      {"connection going away", true, false, 0, 0, {"Failed to invoke command 1234 return code -3"}},
  };
  for (const auto& c : cases) {
    endpoint.accept_sends = c.sends;
    endpoint.accept_refs = c.refs;
    capture->take();
    // The code starts at 1, which neither refusal produces, so a value left untouched cannot pass
    // for the expected error.
    std::atomic<int> calls{0}, code{1};
    // Capturing locals by reference works because both refusals end within the call itself and
    // leave no invoke pending.
    auto cb = [&](int got, const response_t& resp, peer_context&) {
      code = got;
      EXPECT_EQ(resp.echo, "") << c.name;
      ++calls;
    };
    EXPECT_FALSE(
        tesso::net_utils::async_invoke_remote_command2<response_t>(ctx, echo_command, request_t(), registry, cb, 1000))
        << c.name;
    EXPECT_EQ(calls, c.callbacks) << c.name;
    if (c.callbacks) {
      EXPECT_EQ(code, c.code) << c.name;
    }
    const auto records = capture->take();
    for (const auto& line : c.lines)
      EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                              [&](const CapturedRecord& r) { return r.message.find(line) != std::string::npos; }))
          << c.name << ": " << line;
    // Whichever step refused, the references and outer calls taken before it have to be returned.
    EXPECT_EQ(endpoint.refs, 0) << c.name;
    EXPECT_EQ(conn->outer_calls(), 0) << c.name;
  }
}

}  // namespace
