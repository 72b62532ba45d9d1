// The libzmq layer over real sockets on 127.0.0.1.
#include "net/zmq.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "helpers/ports.h"
#include "helpers/temp_dir.h"
#include "helpers/wait.h"

namespace {
namespace zmq = net::zmq;

// A connected PAIR couple over TCP on 127.0.0.1.
struct pair_fixture : ::testing::Test {
  // Members are destroyed in reverse order, so both sockets close before the context goes.
  // Terminating a libzmq context waits for its open sockets, so declaring it after them could hang
  // the teardown.
  zmq::context ctx{zmq_init(1)};
  zmq::socket a{zmq_socket(ctx.get(), ZMQ_PAIR)};
  zmq::socket b{zmq_socket(ctx.get(), ZMQ_PAIR)};

  void SetUp() override {
    // The wildcard lets the system pick a free port, so parallel runs do not collide. The real
    // address then has to be read back from the bound socket before b can connect.
    ASSERT_EQ(0, zmq_bind(a.get(), "tcp://127.0.0.1:*"));
    char endpoint[256];
    // An in-out value: libzmq reads the buffer's capacity from it and writes back the length it
    // used.
    std::size_t size = sizeof(endpoint);
    ASSERT_EQ(0, zmq_getsockopt(a.get(), ZMQ_LAST_ENDPOINT, endpoint, &size));
    ASSERT_EQ(0, zmq_connect(b.get(), endpoint));
  }

  // Sends the parts as one multipart message from b. Each pass lowers the countdown once: for
  // three parts it yields 2, 1, 0, so the first two carry ZMQ_SNDMORE and the last one ends the
  // message. An empty list sends nothing. A failed assertion leaves only this helper, not the
  // calling test.
  void send_parts(std::initializer_list<std::string> parts) {
    std::size_t left = parts.size();
    for (const std::string& part : parts)
      ASSERT_EQ(int(part.size()), zmq_send(b.get(), part.data(), part.size(), --left ? ZMQ_SNDMORE : 0));
  }
};

TEST_F(pair_fixture, receive_joins_parts_and_bounds_their_sum) {
  // The empty last part adds no bytes but still has to be consumed, or it would turn up in the
  // next receive.
  send_parts({"ab", "c", ""});
  expect<std::string> got = zmq::receive(a.get(), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ("abc", *got);

  // Two halves add up to exactly the limit, which is still accepted. Neither part is too large
  // alone, so the following cases show that the bound applies to the running sum.
  const std::string half(zmq::max_message_size / 2, 'x');
  send_parts({half, half});
  got = zmq::receive(a.get(), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(zmq::max_message_size, got->size());

  // One byte over the limit, in a part that is tiny by itself. The whole message is refused with
  // EMSGSIZE instead of being cut short.
  send_parts({half, half, "y"});
  got = zmq::receive(a.get(), 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(zmq::make_error_code(EMSGSIZE), got.error());
  EXPECT_EQ(&zmq::error_category(), &got.error().category());
}

// Nothing was sent, so without ZMQ_DONTWAIT this receive would block for good.
TEST_F(pair_fixture, receive_on_idle_socket_without_waiting_is_eagain) {
  const expect<std::string> got = zmq::receive(a.get(), ZMQ_DONTWAIT);
  ASSERT_FALSE(got);
  EXPECT_EQ(zmq::make_error_code(EAGAIN), got.error());
}

TEST_F(pair_fixture, both_sends_deliver_the_bytes) {
  const std::string text = "copied";
  // This overload takes a view of bytes the caller keeps; the two sends below hand over a
  // byte_slice instead.
  ASSERT_TRUE(zmq::send(
      tesso::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, b.get(), 0));
  ASSERT_TRUE(zmq::send(tesso::byte_slice{std::string{"sliced"}}, b.get(), 0));
  // An empty slice must still go out as a message of its own. If it were skipped, the third
  // receive below would wait forever.
  ASSERT_TRUE(zmq::send(tesso::byte_slice{}, b.get(), 0));
  // A PAIR connection keeps the order of its messages, so the receives can be matched to the sends
  // one by one.
  EXPECT_EQ("copied", *zmq::receive(a.get(), 0));
  EXPECT_EQ("sliced", *zmq::receive(a.get(), 0));
  EXPECT_EQ("", *zmq::receive(a.get(), 0));
}

TEST(zmq_context, receive_after_shutdown_is_eterm_in_its_own_category) {
  zmq::context ctx{zmq_init(1)};
  // No peer ever connects to this socket, so the shutdown is the only thing that can end the
  // receive.
  zmq::socket s{zmq_socket(ctx.get(), ZMQ_PULL)};
  ASSERT_EQ(0, zmq_bind(s.get(), "tcp://127.0.0.1:*"));
  std::thread later{[&] {
    // Pacing: the receive is usually blocked by then; a shutdown that comes
    // first must end it alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Shutdown makes blocking calls fail with ETERM but leaves the context and its sockets to be
    // closed by their owners at the end of the test.
    zmq_ctx_shutdown(ctx.get());
  }};
  const expect<std::string> got = zmq::receive(s.get(), 0);  // blocks until the shutdown
  // Joined before the first fatal assertion, since an early return past a joinable std::thread
  // would terminate the program.
  later.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(zmq::make_error_code(ETERM), got.error());
  // ETERM is libzmq's own number with no generic counterpart, so its default condition stays in
  // the zmq category.
  EXPECT_EQ(&zmq::error_category(), &got.error().default_error_condition().category());
}

TEST(zmq_error, category_texts_and_conditions) {
  const std::error_category& cat = zmq::error_category();
  EXPECT_STREQ("error::error_category()", cat.name());
  EXPECT_EQ(zmq_strerror(EAGAIN), cat.message(EAGAIN));
  // Copied first: the text of an unknown code lives only until the next such call.
  const std::string unknown = zmq_strerror(987654);
  EXPECT_EQ(unknown, cat.message(987654));
  // Comparing with std::errc goes through the default error condition, so this holds only if
  // EAGAIN is mapped to the generic category.
  EXPECT_EQ(std::errc::resource_unavailable_try_again, zmq::make_error_code(EAGAIN));
  EXPECT_EQ(&std::generic_category(), &cat.default_error_condition(EMSGSIZE).category());
  // EFSM exists only in libzmq. Moving it to the generic category would give its number a foreign
  // meaning, so both category and value stay as they are.
  EXPECT_EQ(&cat, &cat.default_error_condition(EFSM).category());
  EXPECT_EQ(EFSM, cat.default_error_condition(EFSM).value());

  // With errno at 0 after a reported failure, a plain conversion would yield a code that reads as
  // success. The dedicated zero_error_value keeps it an error.
  errno = 0;
  EXPECT_EQ(make_error_code(common_code::zero_error_value), zmq::get_error_code());
  errno = EAGAIN;
  EXPECT_EQ(zmq::make_error_code(EAGAIN), zmq::get_error_code());
}

TEST(zmq_retry, interrupted_calls_repeat_and_other_failures_return) {
  int calls = 0;
  // Fails on its first two calls with the given errno and succeeds from the third on. The count
  // lives outside the lambda, so it shows how often retry_op called it.
  auto interrupted_twice = [&calls](int fail_with) {
    if (++calls <= 2) {
      errno = fail_with;
      return -1;
    }
    return 0;
  };
  // EINTR is retried: calls 1 and 2 fail, call 3 returns 0, and the count ends at 3. The extra
  // argument is passed on to the callable on each attempt.
  EXPECT_TRUE(zmq::retry_op(interrupted_twice, EINTR));
  EXPECT_EQ(3, calls);

  // Without this reset the count would stand at 3 and the callable would succeed at once. From 0,
  // the first call fails with EAGAIN and must be returned without a second try.
  calls = 0;
  const expect<void> failed = zmq::retry_op(interrupted_twice, EAGAIN);
  EXPECT_EQ(1, calls);
  ASSERT_FALSE(failed);
  EXPECT_EQ(zmq::make_error_code(EAGAIN), failed.error());
}

// Slice storage that counts how often it is destroyed.
std::atomic<int> released{0};
// The bytes lie inside the object, so they are valid exactly as long as the storage. The
// overridden destructor lets a release through the base type be counted.
struct counted_storage : tesso::byte_slice_data {
  ~counted_storage() noexcept override { ++released; }
  std::uint8_t bytes[4] = {'d', 'a', 't', 'a'};
};

// Makes a four-byte slice over fresh counted storage. The creator's reference is dropped only
// after the slice has taken its own; the other way round, the slice would point at destroyed
// storage.
tesso::byte_slice counted_slice() {
  void* raw = std::malloc(sizeof(counted_storage));
  auto* storage = new (raw) counted_storage{};
  tesso::byte_slice out{storage, {storage->bytes, sizeof(storage->bytes)}};
  tesso::release_byte_slice{}(storage);  // the slice holds the only reference now
  return out;
}

TEST(zmq_send, zero_copy_storage_released_once_whatever_the_outcome) {
  zmq::context ctx{zmq_init(1)};
  {
    // No peer: a non-blocking send fails for good.
    zmq::socket lonely{zmq_socket(ctx.get(), ZMQ_PUSH)};
    released = 0;
    // A PUSH socket without a peer cannot queue the message, so the send fails with EAGAIN. The
    // slice was handed over, so its storage must be gone once the call is done: a count of 0 is a
    // leak, 2 a double release.
    const expect<void> sent = zmq::send(counted_slice(), lonely.get(), ZMQ_DONTWAIT);
    ASSERT_FALSE(sent);
    EXPECT_EQ(zmq::make_error_code(EAGAIN), sent.error());
    EXPECT_EQ(1, released.load());
  }
  {
    zmq::socket in{zmq_socket(ctx.get(), ZMQ_PAIR)};
    zmq::socket out{zmq_socket(ctx.get(), ZMQ_PAIR)};
    // An inproc name is known only within its context, so both sockets share ctx.
    ASSERT_EQ(0, zmq_bind(in.get(), "inproc://zero-copy"));
    ASSERT_EQ(0, zmq_connect(out.get(), "inproc://zero-copy"));
    released = 0;
    ASSERT_TRUE(zmq::send(counted_slice(), out.get(), 0));
    EXPECT_EQ("data", *zmq::receive(in.get(), 0));
    // The storage may be released only after the receive has returned, hence the wait. The exact
    // comparison afterwards then tells one release from two.
    zeld_test::wait_until([&] { return released != 0; }, std::chrono::seconds(5));
    EXPECT_EQ(1, released.load());
  }
}

// The publisher's rules: the text, then an ipc path's folder. What they let
// through the library binds; what the folder rule refuses, it cannot bind.
TEST(zmq_pub_endpoint, rules_of_the_text_and_of_an_ipc_folder) {
  const zeld_test::temp_dir dir;
  const std::string d = dir.path().string();
  boost::filesystem::create_directories(dir.file("locked"));
  // Read and enter but not write for the owner, so a socket file cannot be created inside unless
  // the test runs as root.
  boost::filesystem::permissions(dir.file("locked"), boost::filesystem::perms(0500));
  zeld_test::write_raw(dir.file("plain"), "x");
  boost::filesystem::create_symlink(dir.file("plain"), dir.file("link"));
  {
    // A socket file left by an earlier run, which the bind may replace.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stale = dir.file("stale");
    // Strictly less, because the copy below writes no terminator; the zeroed struct supplies it in
    // the byte that is left.
    ASSERT_LT(stale.size(), sizeof(address.sun_path));
    stale.copy(address.sun_path, stale.size());
    // Binding creates the file, and closing the descriptor does not remove it, which leaves a
    // socket nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  // A live publisher's socket, and a live socket of another kind, which no connect tells apart from a live one.
  zmq::context live_ctx{zmq_init(1)};
  zmq::socket live{zmq_socket(live_ctx.get(), ZMQ_XPUB)};
  ASSERT_EQ(zmq_bind(live.get(), ("ipc://" + dir.file("live")).c_str()), 0);
  // Stays open until the cases are done, so that its path belongs to a live socket.
  const int datagram = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.file("datagram");
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(datagram, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  }
  // A relative ipc path is resolved against the working directory, and the refusal names the
  // absolute folder.
  const std::string here = boost::filesystem::current_path().string();
  const std::string port = std::to_string(zeld_test::free_port());
  const std::string host_rule = "only ipc:// and tcp://127.0.0.1 are allowed";
  const std::string port_rule = "a tcp:// endpoint needs a port 0 to 65535, or *";
  // The longest path a Unix socket address holds, and one byte more.
  const std::string longest = d + "/" + std::string(107 - d.size() - 1, 'p');
  // One endpoint with the folder the caller promises to make first, the expected refusal (empty if
  // accepted) and whether a real bind is tried.
  struct bind_case {
    std::string endpoint;
    std::string made_before;
    std::string refusal;  // of the text, else of the folder
    bool bind;            // tried: it binds when nothing refused it, fails when its folder was refused
  };
  // The cases with made_before are not bound: the promise only changes the answer, and nothing
  // here creates the folder. A promised deeper folder covers its parents, and a "." in the path
  // makes no difference.
  const std::vector<bind_case> cases = {
      {"ipc://" + d + "/pub", "", "", true},
      {"ipc://" + longest, "", "", true},
      {"ipc://*", "", "", true},
      {"ipc://@zeld-test-" + port, "", "", true},
      {"tcp://127.0.0.1:" + port, "", "", true},
      {"tcp://127.0.0.1:*", "", "", true},
      {"tcp://127.0.0.1:0", "", "", true},
      {"tcp://0.0.0.0:" + port, "", host_rule, false},
      {"tcp://*:" + port, "", host_rule, false},
      {"tcp://localhost:" + port, "", host_rule, false},
      {"tcp://127.0.0.2:" + port, "", host_rule, false},
      {"garbage", "", host_rule, false},
      {"inproc://pub", "", host_rule, false},
      {"tcp://127.0.0.1:", "", port_rule, false},
      {"tcp://127.0.0.1", "", port_rule, false},
      {"tcp://127.0.0.1:1:" + port, "", host_rule, false},
      {"tcp://127.0.0.1:70000", "", port_rule, false},
      {"tcp://127.0.0.1:-1", "", port_rule, false},
      {"tcp://127.0.0.1:http", "", port_rule, false},
      {"ipc://", "", "an ipc:// endpoint needs a path", false},
      {"ipc://" + longest + "p", "", "the ipc:// path is longer than 107 bytes", true},
      {"ipc://" + d + "/missing/pub", "", "the folder " + d + "/missing does not exist", true},
      {"ipc://zeld-test-nowhere/pub", "", "the folder " + here + "/zeld-test-nowhere does not exist", true},
      {"ipc://" + d + "/plain/pub", "", d + "/plain is not a folder", true},
      // The bind would unlink what stands there; only an old socket may go.
      {"ipc://" + d + "/plain", "", d + "/plain exists and is not a socket", false},
      {"ipc://" + d + "/link", "", d + "/link exists and is not a socket", false},
      {"ipc://" + d + "/locked", "", d + "/locked exists and is not a socket", false},
      {"ipc://" + d + "/stale", "", "", true},
      {"ipc://" + d + "/live", "", "another program listens on " + d + "/live", false},
      {"ipc://" + d + "/datagram", "",
       "the socket " + d + "/datagram cannot be checked: Protocol wrong type for socket", false},
      // The caller makes that folder, and those it lies in, before the bind.
      {"ipc://" + d + "/missing/pub", d + "/missing/", "", false},
      {"ipc://" + d + "/missing/pub", d + "/missing/deeper", "", false},
      {"ipc://" + d + "/missing/./pub", d + "/missing", "", false},
      {"ipc://" + d + "/missing/pub", d + "/other", "the folder " + d + "/missing does not exist", false},
  };
  zmq::context ctx{zmq_init(1)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint + " made before: " + c.made_before);
    std::string refusal = zmq::pub_endpoint_refusal(c.endpoint);
    const bool by_text = !refusal.empty();
    // Asked only once the text has passed. For tcp endpoints it must return an empty string, as
    // the accepted tcp cases expect.
    if (!by_text) refusal = zmq::ipc_folder_refusal(c.endpoint, c.made_before);
    EXPECT_EQ(refusal, c.refusal);
    if (!c.bind) continue;
    // A new socket for each case, closed at the end of the pass, so no bind is affected by the one
    // before.
    zmq::socket pub{zmq_socket(ctx.get(), ZMQ_XPUB)};
    // Checks both directions: an accepted endpoint has to bind, and a refused one has to fail in
    // libzmq too.
    EXPECT_EQ(zmq_bind(pub.get(), c.endpoint.c_str()) == 0, refusal.empty()) << zmq_strerror(zmq_errno());
  }
  EXPECT_EQ(zeld_test::read_raw(dir.file("plain")), "x");
  // The check left the live publisher its path: a subscriber still reaches it.
  {
    zmq::socket sub{zmq_socket(live_ctx.get(), ZMQ_SUB)};
    // The empty filter subscribes to everything. An XPUB socket receives subscriptions as
    // messages, so this one makes the live publisher readable without anything being published.
    ASSERT_EQ(zmq_setsockopt(sub.get(), ZMQ_SUBSCRIBE, "", 0), 0);
    ASSERT_EQ(zmq_connect(sub.get(), ("ipc://" + dir.file("live")).c_str()), 0);
    zmq_pollitem_t item{live.get(), 0, ZMQ_POLLIN, 0};
    EXPECT_EQ(zmq_poll(&item, 1, static_cast<long>(zeld_test::scaled(std::chrono::milliseconds(10000)).count())), 1);
  }
  ::close(datagram);
  // Root writes anywhere: the rule asks the system as the bind does.
  const std::string locked = "ipc://" + d + "/locked/pub";
  // Kept out of the table because the expected answer depends on the user running the test.
  const std::string refusal = zmq::ipc_folder_refusal(locked, "");
  EXPECT_EQ(refusal, ::geteuid() == 0 ? "" : "the folder " + d + "/locked is not writable");
  zmq::socket pub{zmq_socket(ctx.get(), ZMQ_XPUB)};
  EXPECT_EQ(zmq_bind(pub.get(), locked.c_str()) == 0, refusal.empty());
}

}  // namespace
