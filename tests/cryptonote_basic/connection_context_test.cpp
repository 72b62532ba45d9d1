// The sync record of a connection: the per-command body caps, alone and as a
// levin node applies them before the handshake, the expected hashes, the
// reset to normal and the copy.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/uuid/random_generator.hpp>
#include <cstring>
#include <ctime>
#include <limits>

#include "cryptonote_basic/connection_context.h"
#include "logging/log_fixture.h"
#include "tesso/levin_test_support.h"

namespace {

using cryptonote::cryptonote_connection_context;
using namespace std::chrono_literals;

TEST(ConnectionContext, MaxBytesPerCommand) {
  // The largest 64-bit value means no cap of its own for the command.
  constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
  // Caps are in bytes: 65536 is 64 KiB, 4194304 is 4 MiB and 134217728 is 128 MiB. The last rows
  // probe numbers outside the capped set, 0 and -1 included, which must fall through to no cap.
  const std::pair<int, std::uint64_t> table[] = {
      {1001, 65536},   {1002, 65536},     {1003, 4096}, {1007, 4096},   {2001, 134217728}, {2002, 134217728},
      {2003, 2097152}, {2004, 134217728}, {2005, none}, {2006, 524288}, {2007, 4194304},   {2008, 4194304},
      {2009, 1048576}, {2010, 4194304},   {0, none},    {1004, none},   {2011, none},      {-1, none},
  };
  for (const auto& [command, limit] : table)
    EXPECT_EQ(cryptonote_connection_context::get_max_bytes(command), limit) << command;
}

// A new context must start before the handshake without anyone setting it, since
// handshake_complete() is judged from m_state.
TEST(ConnectionContext, HandshakeStateIsTheFirstState) {
  cryptonote_connection_context ctx;
  EXPECT_EQ(ctx.m_state, cryptonote_connection_context::state_before_handshake);
  EXPECT_FALSE(ctx.handshake_complete());
  ctx.m_state = cryptonote_connection_context::state_normal;
  EXPECT_TRUE(ctx.handshake_complete());
}

// Fills the whole hash with one byte, so different arguments give hashes that are easy to tell
// apart.
crypto::hash hash_of(std::uint8_t b) {
  crypto::hash h;
  std::memset(&h, b, sizeof h);
  return h;
}

TEST(ConnectionContext, StateTexts) {
  // Ties each number to its text, so reordering the states would fail here. Values outside 0 to 4
  // must give "unknown" rather than index past a table.
  const std::pair<int, const char*> table[] = {
      {0, "before_handshake"}, {1, "synchronizing"}, {2, "standby"},  {3, "idle"},
      {4, "normal"},           {5, "unknown"},       {-1, "unknown"}, {1001, "unknown"},
  };
  for (const auto& [value, text] : table)
    EXPECT_STREQ(cryptonote::get_protocol_state_string(static_cast<cryptonote_connection_context::state>(value)), text)
        << value;
}

TEST(ConnectionContext, ExpectedHashCoversTheLastChainEntryOnly) {
  cryptonote_connection_context ctx;
  EXPECT_FALSE(ctx.get_expected_hash(0).has_value());
  ctx.m_expected_hashes_start = 100;
  ctx.m_expected_hashes = {hash_of(1), hash_of(2), hash_of(3)};
  // Second column: 0 for no expected hash, otherwise the argument of hash_of(). With start 100 and
  // three entries, heights 100 to 102 are covered and both neighbours, 99 and 103, are not.
  const std::pair<std::uint64_t, int> table[] = {
      {0, 0}, {99, 0}, {100, 1}, {101, 2}, {102, 3}, {103, 0}, {std::numeric_limits<std::uint64_t>::max(), 0}};
  for (const auto& [height, which] : table) {
    const auto got = ctx.get_expected_hash(height);
    ASSERT_EQ(got.has_value(), which != 0) << height;
    if (which) {
      EXPECT_EQ(*got, hash_of(static_cast<std::uint8_t>(which))) << height;
    }
  }
  // A start near the top of the range must not wrap into the list.
  ctx.m_expected_hashes_start = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_FALSE(ctx.get_expected_hash(1).has_value());
  // The offset is max - (max - 1) = 1, the second entry. The third entry would belong to a height
  // past the 64-bit range and cannot be reached.
  EXPECT_EQ(ctx.get_expected_hash(std::numeric_limits<std::uint64_t>::max()), hash_of(2));
}

TEST(ConnectionContext, SetStateNormalDropsTheDownloadListsOnly) {
  cryptonote_connection_context ctx;
  ctx.m_state = cryptonote_connection_context::state_synchronizing;
  // Large enough that the lists surely own memory, which makes the capacity checks below
  // meaningful.
  ctx.m_needed_objects.assign(1000, {hash_of(1), 5});
  ctx.m_expected_hashes.assign(1000, hash_of(2));
  ctx.m_requested_objects = {hash_of(3), hash_of(4)};
  ctx.m_expected_hashes_start = 50;
  ctx.m_remote_blockchain_height = 1234;
  ctx.m_pruning_seed = 0x183;
  ctx.m_score = -7;
  ctx.m_last_response_height = 40;
  ctx.m_num_requested = 9;
  ctx.set_state_normal();
  EXPECT_STREQ(cryptonote::get_protocol_state_string(ctx.m_state), "normal");
  EXPECT_TRUE(ctx.m_needed_objects.empty());
  // Emptying is not enough: clear() would keep the allocation, and a connection that has finished
  // syncing would go on holding it.
  EXPECT_EQ(ctx.m_needed_objects.capacity(), 0u);
  EXPECT_TRUE(ctx.m_expected_hashes.empty());
  EXPECT_EQ(ctx.m_expected_hashes.capacity(), 0u);
  EXPECT_TRUE(ctx.m_requested_objects.empty());
  // The start height only has meaning together with the list, so it is reset with it.
  EXPECT_EQ(ctx.m_expected_hashes_start, 0u);
  // What is known about the peer, its score and the request bookkeeping outlive the change of
  // state.
  EXPECT_EQ(ctx.m_remote_blockchain_height, 1234u);
  EXPECT_EQ(ctx.m_pruning_seed, 0x183u);
  EXPECT_EQ(ctx.m_score, -7);
  EXPECT_EQ(ctx.m_last_response_height, 40u);
  EXPECT_EQ(ctx.m_num_requested, 9u);
}

TEST(ConnectionContext, CopyTakesEverySyncFieldAndTheIdentityOnly) {
  cryptonote_connection_context fresh;
  // No request has been made yet, and the time says so with a special value instead of some early
  // date.
  EXPECT_TRUE(fresh.m_last_request_time.load().is_not_a_date_time());
  EXPECT_EQ(fresh.m_last_known_hash, crypto::hash{});
  EXPECT_EQ(fresh.m_expect_height, 0u);
  EXPECT_EQ(fresh.m_callback_request_count.load(), 0u);

  const auto id = boost::uuids::random_generator()();
  cryptonote_connection_context src;
  // Assigns through the base reference, so only the base part is replaced and the sync fields keep
  // their defaults. The address 0x0100007f is in network byte order: on a little-endian machine
  // its bytes are 7f 00 00 01, printed as 127.0.0.1.
  static_cast<tesso::net_utils::connection_context_base&>(src) = tesso::net_utils::connection_context_base(
      id, tesso::net_utils::ipv4_network_address{0x0100007f, 5000}, true, true, 1000);
  // Non-zero traffic figures, so that their absence from the copies can be seen.
  src.m_recv_cnt = 10;
  src.m_send_cnt = 20;
  src.m_current_speed_down = 3;
  // From here on each sync field gets a value other than its default, so a field the copy forgets
  // would show. A field added to the class needs a line here and one in the loop below.
  src.m_state = cryptonote_connection_context::state_standby;
  src.m_needed_objects = {{hash_of(1), 11}};
  src.m_expected_hashes = {hash_of(2)};
  src.m_requested_objects = {hash_of(3)};
  src.m_remote_blockchain_height = 1;
  src.m_last_response_height = 2;
  src.m_expected_hashes_start = 3;
  src.m_last_request_time = boost::posix_time::ptime(boost::gregorian::date(2026, 1, 2), boost::posix_time::seconds(3));
  src.m_callback_request_count = 4;
  src.m_last_known_hash = hash_of(5);
  src.m_pruning_seed = 6;
  src.m_rpc_port = 7;
  src.m_rpc_credits_per_hash = 8;
  src.m_anchor = true;
  src.m_score = -9;
  src.m_expect_response = 2007;
  src.m_expect_height = std::numeric_limits<std::uint64_t>::max();
  src.m_num_requested = 10;
  src.m_new_stripe_notification = 1;
  src.m_idle_peer_notification = 1;

  // Taken just before copying, as a lower bound for the start time the copies receive.
  const std::time_t before = std::time(nullptr);
  cryptonote_connection_context copied(src);
  cryptonote_connection_context assigned;
  assigned = src;
  // Copy construction and assignment are separate operations and are held to the same list.
  for (const cryptonote_connection_context* c : {&copied, &assigned}) {
    EXPECT_EQ(c->m_connection_id, id);
    EXPECT_EQ(c->m_remote_address.str(), "127.0.0.1:5000");
    EXPECT_TRUE(c->m_is_income);
    EXPECT_TRUE(c->m_ssl);
    EXPECT_GE(c->m_started, before);
    // A copy keeps the id, address, direction and SSL flag but begins its own start time and
    // traffic counters.
    EXPECT_EQ(c->m_recv_cnt, 0u);
    EXPECT_EQ(c->m_send_cnt, 0u);
    EXPECT_EQ(c->m_current_speed_down, 0);

    EXPECT_EQ(c->m_state, cryptonote_connection_context::state_standby);
    EXPECT_EQ(c->m_needed_objects, src.m_needed_objects);
    EXPECT_EQ(c->m_expected_hashes, src.m_expected_hashes);
    EXPECT_EQ(c->m_requested_objects, src.m_requested_objects);
    EXPECT_EQ(c->m_remote_blockchain_height, 1u);
    EXPECT_EQ(c->m_last_response_height, 2u);
    EXPECT_EQ(c->m_expected_hashes_start, 3u);
    EXPECT_EQ(c->m_last_request_time.load(), src.m_last_request_time.load());
    EXPECT_EQ(c->m_callback_request_count.load(), 4u);
    EXPECT_EQ(c->m_last_known_hash, hash_of(5));
    EXPECT_EQ(c->m_pruning_seed, 6u);
    EXPECT_EQ(c->m_rpc_port, 7);
    EXPECT_EQ(c->m_rpc_credits_per_hash, 8u);
    EXPECT_TRUE(c->m_anchor);
    EXPECT_EQ(c->m_score, -9);
    EXPECT_EQ(c->m_expect_response, 2007);
    EXPECT_EQ(c->m_expect_height, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(c->m_num_requested, 10u);
    EXPECT_EQ(c->m_new_stripe_notification.load(), 1u);
    EXPECT_EQ(c->m_idle_peer_notification.load(), 1u);
  }
}

class PreHandshakeCaps : public LogFixture {
 protected:
  // Each test gets a node of its own, so the commands it counts come from that test's clients
  // alone.
  levin_test::node<cryptonote_connection_context> peer;
};

// Sends bodies at the cap and one byte above it on connections that never shake hands. The first
// must be answered, the second must get the connection closed.
TEST_F(PreHandshakeCaps, PingAndSupportFlagBodiesAreCappedBeforeTheHandshake) {
  // Lets the error record about the oversized packet reach the capture.
  el::Loggers::setCategories("net:ERROR", true);
  for (const std::uint32_t command : {1003u, 1007u}) {
    {
      tcp_test::client ok(static_cast<unsigned short>(peer.server.get_bound_port()));
      // Exactly 4096 bytes, the cap listed for both commands in the table above, so the limit
      // itself is still allowed.
      ok.send(levin_test::invoke_frame(command, std::string(4096, 'p')));
      // The reply is a 33-byte levin header followed by a body as long as the one sent.
      const std::string reply = ok.read(33 + 4096, 10s);
      // Read by value: the header is packed, and EXPECT_EQ binds references.
      const std::uint32_t answered = levin_test::read_header(reply).command;
      EXPECT_EQ(answered, command);
      EXPECT_EQ(reply.size(), 33u + 4096u);
    }
    // A separate connection, because the peer is going to close it.
    tcp_test::client big(static_cast<unsigned short>(peer.server.get_bound_port()));
    // Drained for each command, so a matching record belongs to the packet sent next.
    capture->take();
    big.send(levin_test::invoke_frame(command, std::string(4097, 'p')));
    // Waiting for the close comes before reading the log; read sooner, the record might not be
    // there yet.
    EXPECT_TRUE(big.closed_by_peer(10s)) << command;
    bool logged = false;
    // Other records may arrive as well, so the text is searched for instead of being expected at a
    // fixed place. It names the cap, the announced size and the command.
    for (const auto& r : capture->take())
      logged = logged || r.message.find("m_max_packet_size = 4096, packet header received 4097, command " +
                                        std::to_string(command)) != std::string::npos;
    EXPECT_TRUE(logged) << command;
  }
  // other bodies are held to the pre-handshake limit
  tcp_test::client big(static_cast<unsigned short>(peer.server.get_bound_port()));
  // Command 2002 has a cap of 128 MiB of its own, yet 262145, one more than 256 KiB, is already
  // refused here: without a handshake the smaller limit wins.
  big.send(levin_test::frame(2002, "", tesso::levin::LEVIN_PACKET_REQUEST, false, 0, 1, 262145));
  EXPECT_TRUE(big.closed_by_peer(10s));
  // Only the two bodies of 4096 bytes, one for each command, reached the handler; the three
  // oversized packets were stopped before it.
  EXPECT_EQ(peer.cmd.take().size(), 2u);
}

}  // namespace
