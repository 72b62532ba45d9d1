// Construction, the protocol handler and its stub, the test-drop switches,
// the idle timers, stop and deinit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/uuid/nil_generator.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/download.h"
#include "cryptonote_core/core_fixture.h"

namespace zeld_test {
namespace {

using core_lifecycle = core_fixture;
using cryptonote::core;

// Follows a core that was constructed on a chain store but given no options, from its first state
// through handler changes, drop switches and timers to stop and deinit. The base fixture supplies
// node, the store beneath it and append, which makes the chain grow; private state is read through
// the test accessors. A small local server supplies a download slow enough for stop to catch it in
// progress. The chain manager owns the store, so after deinit the fixture's pointer must not be
// used again.
TEST_F(core_lifecycle, a_null_protocol_selects_the_stub_that_relays_nothing) {
  cryptonote::i_cryptonote_protocol* stub = node->get_protocol();
  ASSERT_NE(stub, nullptr);
  EXPECT_FALSE(node->is_synchronized());
  EXPECT_FALSE(stub->is_synchronized());
  cryptonote::NOTIFY_NEW_FLUFFY_BLOCK::request block{};
  cryptonote::cryptonote_connection_context context{};
  EXPECT_FALSE(stub->relay_block(block, context));
  cryptonote::NOTIFY_NEW_TRANSACTIONS::request txs{};
  // One blob is enough to show that the refusal below is not just the answer to an empty list.
  txs.txs = {"blob"};
  EXPECT_FALSE(stub->relay_transactions(txs, boost::uuids::nil_uuid(), tesso::net_utils::zone::public_,
                                        cryptonote::relay_method::fluff));

  recording_protocol handler;
  // The core keeps the pointer itself, as the next check shows, so the handler must live for as
  // long as it is set.
  node->set_cryptonote_protocol(&handler);
  EXPECT_EQ(node->get_protocol(), &handler);
  EXPECT_TRUE(node->is_synchronized());
  handler.synchronized = false;
  EXPECT_FALSE(node->is_synchronized());

  // Null puts the same stub object back, so get_protocol still returns something callable. It also
  // detaches the local handler before that goes out of scope.
  node->set_cryptonote_protocol(nullptr);
  EXPECT_EQ(node->get_protocol(), stub);
  EXPECT_FALSE(node->is_synchronized());

  // A handler given at construction is used from the start.
  handler.synchronized = true;
  // Declared after the handler and so destroyed before it, which keeps the stored pointer valid
  // for this core's whole life.
  core with_handler(&handler);
  EXPECT_EQ(with_handler.get_protocol(), &handler);
  EXPECT_TRUE(with_handler.is_synchronized());
}

TEST_F(core_lifecycle, construction_leaves_the_options_unapplied) {
  EXPECT_EQ(node->get_network_type(), cryptonote::UNDEFINED);
  EXPECT_EQ(static_cast<int>(node->get_network_type()), 255);
  EXPECT_FALSE(node->is_new_version_available());
  EXPECT_FALSE(node->get_miner().is_mining());
  EXPECT_EQ(core_test_access::target_height(*node), 0u);
  EXPECT_TRUE(core_test_access::data_dir(*node).empty());
  EXPECT_TRUE(core_test_access::checkpoints_file(*node).empty());
  EXPECT_FALSE(core_test_access::start_banner_shown(*node));
  EXPECT_FALSE(core_test_access::update_download(*node));
  EXPECT_EQ(&node->get_tx_pool(), &static_cast<const core&>(*node).get_tx_pool());
  // The store starts without even a genesis block; blocks appear only when a test appends them.
  EXPECT_EQ(node->get_current_blockchain_height(), 0u);
}

TEST_F(core_lifecycle, drop_download_switches) {
  EXPECT_TRUE(node->get_test_drop_download());
  node->test_drop_download();
  EXPECT_FALSE(node->get_test_drop_download());

  struct row {
    std::uint64_t drop_height;
    std::uint64_t chain_height;
    bool keep;
  };
  // A drop height of 0 turns the rule off. Otherwise downloads are kept until the chain is higher
  // than the drop height: 100 still keeps at height 100 and drops at 101. Rows must be sorted by
  // chain height, because the loop can only append blocks.
  const row rows[] = {{0, 0, true},   {100, 0, true},    {100, 100, true},
                      {0, 101, true}, {100, 101, false}, {101, 101, true}};
  for (const row& r : rows) {
    while (store->height() < r.chain_height) append();
    ASSERT_EQ(node->get_current_blockchain_height(), r.chain_height);
    node->test_drop_download_height(r.drop_height);
    EXPECT_EQ(node->get_test_drop_download_height(), r.keep)
        << "drop height " << r.drop_height << ", chain height " << r.chain_height;
  }
}

TEST_F(core_lifecycle, timers_start_with_their_intervals_and_the_first_due_test_finds_three_due) {
  struct row {
    const char* name;
    // An accessor is stored rather than a timer, because the timer belongs to a core that the row
    // can only be applied to later.
    core::interval_timer& (*timer)(core&);
    std::uint64_t interval_us;
    std::uint64_t last_run_us;
  };
  // In plain units the intervals are 12 hours, 10 minutes, 90 seconds, 5 hours and 7 days. A last
  // run of 0 makes a timer due at the first test, while the two that start at construction wait a
  // full interval first.
  const row rows[] = {
      {"update check", &core_test_access::update_check_timer, 43200000000ull, 0},
      {"disk space", &core_test_access::disk_space_timer, 600000000ull, 0},
      {"block rate", &core_test_access::block_rate_timer, 90000000ull, construction_us},
      {"pruning", &core_test_access::pruning_timer, 18000000000ull, 0},
      {"difficulty", &core_test_access::difficulty_recalc_timer, 604800000000ull, construction_us},
  };
  for (const row& r : rows) {
    const core::interval_timer& t = r.timer(*node);
    EXPECT_EQ(t.interval_us, r.interval_us) << r.name;
    EXPECT_EQ(t.last_run_us, r.last_run_us) << r.name;
    // For the block rate timer this holds only while the clock reads no more than 90 seconds past
    // construction_us.
    EXPECT_EQ(t.due(platform::wall_clock_us()), r.last_run_us == 0) << r.name;
    // Exactly one interval after the last run is not yet due; a microsecond more is.
    EXPECT_FALSE(t.due(r.last_run_us + r.interval_us)) << r.name;
    EXPECT_TRUE(t.due(r.last_run_us + r.interval_us + 1)) << r.name;
  }
}

TEST_F(core_lifecycle, stop_cancels_the_chain_work_and_is_harmless_twice) {
  EXPECT_FALSE(blockchain_test_access::cancelled(node->get_blockchain()));
  node->stop();
  EXPECT_TRUE(blockchain_test_access::cancelled(node->get_blockchain()));
  EXPECT_FALSE(node->get_miner().is_mining());
  node->stop();
  EXPECT_TRUE(blockchain_test_access::cancelled(node->get_blockchain()));
  // Cancelled chain work must not keep the core from shutting down properly.
  EXPECT_TRUE(node->deinit());
}

// An HTTP server on 127.0.0.1 that announces a large body and sends it one
// byte at a time, so a download through it runs until it is cancelled.
class trickling_server {
 public:
  trickling_server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one. getsockname then
    // writes the real port into the same structure.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is already listening: a client can connect as soon as the
    // constructor returns, and a throw above leaves no running thread behind.
    thread_ = std::thread([this] { serve(); });
  }
  ~trickling_server() {
    // The flag ends the sending loop, and the shutdown wakes an accept that is still waiting.
    done_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The thread must have ended before the listener is closed, since serve may still be using
    // that descriptor.
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  // Serves one connection and returns, so each server object is good for a single download.
  void serve() {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    char request[2048];
    if (::recv(c, request, sizeof request, 0) > 0) {
      // At one byte every 5 ms or more, the announced 1,000,000 bytes would take over 5,000
      // seconds, far beyond the 20-second waits in the test.
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
      bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      while (ok && !done_) {
        // A cancelled download closes its end of the connection. MSG_NOSIGNAL turns that into a
        // failed send that ends the loop, where a SIGPIPE would end the whole test process.
        ok = ::send(c, "x", 1, MSG_NOSIGNAL) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // pacing: a download that never ends
      }
    }
    ::close(c);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST_F(core_lifecycle, stop_cancels_a_running_download_without_holding_the_update_lock) {
  trickling_server server;
  // Both are written from the download's handler, hence atomic. succeeded starts as true so that
  // the later false can only have come from the handler.
  std::atomic<bool> finished{false}, succeeded{true};
  std::promise<void> started;
  auto started_once = std::make_shared<std::once_flag>();
  // The completion handler takes the update lock, as the update check's does:
  // cancelling under that lock would never return.
  auto handle = tools::download_async(
      dir.file("release.tar.bz2"), "http://127.0.0.1:" + std::to_string(server.port()) + "/release.tar.bz2",
      [&](const std::string&, const std::string&, bool success) {
        tools::lock_guard lock(core_test_access::update_lock(*node));
        succeeded = success;
        finished = true;
      },
      [&, started_once](const std::string&, const std::string&, std::uint64_t, std::int64_t) {
        // Progress is reported repeatedly, but a promise may be set only once; a second set_value
        // would throw.
        std::call_once(*started_once, [&] { started.set_value(); });
        return true;
      });
  ASSERT_TRUE(handle);
  // Waiting for the first progress report makes sure that stop meets a transfer under way, not one
  // still connecting.
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  core_test_access::update_download(*node) = handle;

  // On its own thread, a stop that blocks is reported by the timed wait below.
  auto stopping = std::async(std::launch::async, [&] { node->stop(); });
  ASSERT_EQ(stopping.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "stop did not return";
  // Once stop has returned the handler must already have run: stop waits for the download to end
  // and does not merely ask it to.
  EXPECT_TRUE(finished);
  EXPECT_FALSE(succeeded);
  EXPECT_FALSE(core_test_access::update_download(*node));
  // The test's own copy of the handle keeps the download's state readable after the core has
  // dropped its reference.
  EXPECT_TRUE(tools::download_finished(handle));
  node->stop();
}

TEST_F(core_lifecycle, deinit_releases_the_chain_store_and_a_second_deinit_is_harmless) {
  append();
  // The chain manager holds this very object, not a copy, so the deinit below also ends the use of
  // the fixture's pointer.
  ASSERT_EQ(blockchain_test_access::db(node->get_blockchain()), store);
  EXPECT_TRUE(node->deinit());
  store = nullptr;  // closed and released by the chain manager
  EXPECT_EQ(blockchain_test_access::db(node->get_blockchain()), nullptr);
  EXPECT_EQ(blockchain_test_access::hardfork(node->get_blockchain()), nullptr);
  EXPECT_TRUE(node->deinit());
}

}  // namespace
}  // namespace zeld_test
