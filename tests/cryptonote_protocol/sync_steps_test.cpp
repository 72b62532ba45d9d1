// The per-connection sync steps run on fake connections with a fake node
// endpoint that records callbacks and sends, and a fixed clock.

#include "cryptonote_protocol/sync_steps.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "helpers/filled_hash.h"
#include "logging/log_fixture.h"
#include "net/i2p_address.h"
#include "net/tor_address.h"
#include "tesso/serialization/keyvalue_serialization.h"

namespace {

using zeld_test::filled_hash;

using cryptonote::cryptonote_connection_context;
using state = cryptonote_connection_context::state;
namespace steps = cryptonote::sync_steps;
using boost::posix_time::ptime;

// Offers the calls the steps make on a node and needs no base class, since the steps accept it as
// it is. It only records: a callback is noted but not run, and a send always succeeds, so failing
// sends are not covered by these tests.
struct fake_endpoint {
  std::vector<boost::uuids::uuid> callbacks;
  std::vector<std::pair<int, std::string>> sends;

  void request_callback(const tesso::net_utils::connection_context_base& c) { callbacks.push_back(c.m_connection_id); }
  bool invoke_notify_to_peer(int command, tesso::levin::message_writer message,
                             const tesso::net_utils::connection_context_base&) {
    // The finished message is the header followed by the body, and both are kept. A test that
    // wants the body has to compare the tail.
    tesso::byte_slice bytes = message.finalize_notify(command);
    sends.emplace_back(command, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
  }
};

// The first byte tells the peers apart and the rest is fixed, so 9 prints as 0911 followed by
// zeros.
boost::uuids::uuid id_of(std::uint8_t n) { return boost::uuids::uuid{{n, 0x11}}; }

cryptonote_connection_context make_context(std::uint8_t n, state s = state::state_normal, std::uint32_t seed = 0) {
  cryptonote_connection_context c;
  c.m_connection_id = id_of(n);
  c.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100000a + (std::uint32_t{n} << 24), 18080};
  c.m_state = s;
  c.m_pruning_seed = seed;
  return c;
}

class SyncSteps : public LogFixture {
 protected:
  // The categories are opened to debug level because several tests count debug lines. The final
  // take() throws away what was logged during set-up, which would otherwise spoil those counts.
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.cn:DEBUG,cn.block_queue:DEBUG", true);
    capture->take();
  }
  // Taking empties the capture, so a second call returns only what was logged in between.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take()) out.push_back(r.message);
    return out;
  }
  fake_endpoint p2p;
};

TEST_F(SyncSteps, SpanStallCheckThresholds) {
  const std::time_t now = 1000000;
  auto holder = make_context(1);
  holder.m_last_recv = now;  // receiving, so only the speed test can fire
  const auto asking = make_context(2);
  // S against the holder's speed: the multiplier is 10 at 5 s and falls to just above 1.25 at 30 s.
  struct row {
    std::int32_t dt;
    double holder_speed, S;
    bool want;
  };
  // Times are in microseconds, and the pairs lie on both sides of each limit. The multiplier falls
  // evenly, so halfway at 17.5 s it is 10 - 8.75 / 2 = 5.625 and the limit for a speed of 100 is
  // 562.5. At 5 s the limit is 1000, which S reaches at 1000 / 0.8 = 1250.
  const row table[] = {
      {5000000, 100, 1249, false},  // 0.8 * 1249 < 100 * 10
      {5000000, 100, 1251, true},   // just above
      {29999999, 100, 157, true},   // 0.8 * 157 = 125.6 > ~125.0
      {29999999, 100, 156, false},  // 124.8 below ~125.0
      {17500000, 100, 704, true},   // multiplier 5.625: 563.2 > 562.5
      {17500000, 100, 703, false},  // 562.4
  };
  for (const row& r : table) {
    holder.m_current_speed_down = r.holder_speed;
    bool download = false;
    // The call returns true in either case; the verdict is in the last argument.
    EXPECT_TRUE(steps::span_stall_check(holder, asking, r.dt, r.S, now, download));
    EXPECT_EQ(download, r.want) << r.dt << " " << r.S;
  }
  // A holder silent for 3 s is stalling, whatever the speeds.
  holder.m_last_recv = now - 3;
  // With a holder this fast and S at 1 the speed test can't fire, so a positive verdict can only
  // come from the silence.
  holder.m_current_speed_down = 1e9;
  bool download = false;
  // Drops the lines the table above has logged, so that the count of one below holds.
  capture->take();
  steps::span_stall_check(holder, asking, 6000000, 1, now, download);
  EXPECT_TRUE(download);
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(" we should download it as the downloading peer is stalling for 3 seconds"),
            std::string::npos);
}

TEST_F(SyncSteps, FluffyRelayTargetsOnlyPublicPeersPastHandshake) {
  auto pub = make_context(1);
  auto excluded = make_context(2);
  auto tor = make_context(3);
  tor.m_remote_address = net::tor_address{};
  auto i2p = make_context(4);
  i2p.m_remote_address = net::i2p_address{};
  auto no_address = make_context(5);
  no_address.m_remote_address = tesso::net_utils::network_address{};
  auto no_id = make_context(6);

  steps::relay_targets targets;
  // Every peer after the first breaks one condition: it is the excluded connection, it is on Tor
  // or I2P, it has no address, or its peer id is still 0. A check that went missing would show as
  // a second target.
  const std::tuple<cryptonote_connection_context*, std::uint64_t> walk[] = {{&pub, 7},  {&excluded, 8},    {&tor, 9},
                                                                            {&i2p, 10}, {&no_address, 11}, {&no_id, 0}};
  // True for the refused peers as well, since false would end a walk over the connections before
  // the remaining peers were seen.
  for (const auto& [c, peer_id] : walk) EXPECT_TRUE(steps::fluffy_relay_target(*c, peer_id, id_of(2), targets));
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].first, tesso::net_utils::zone::public_);
  EXPECT_EQ(targets[0].second, id_of(1));
}

TEST_F(SyncSteps, StandbyWakeRequestsCallbackOnlyInStandby) {
  for (state s : {state::state_before_handshake, state::state_synchronizing, state::state_standby, state::state_idle,
                  state::state_normal}) {
    // The state's own number becomes the peer's id. That is why the expected callback below is
    // id_of(2), the number of state_standby.
    auto c = make_context(static_cast<std::uint8_t>(s), s);
    EXPECT_TRUE(steps::standby_wake(p2p, c));
    EXPECT_EQ(c.m_callback_request_count.load(), s == state::state_standby ? 1u : 0u);
  }
  EXPECT_EQ(p2p.callbacks, std::vector<boost::uuids::uuid>{id_of(2)});
}

TEST_F(SyncSteps, NewStripeNoticeWakesPeersThatServeTheStripe) {
  // Seeds: 0 keeps everything; bits 0-6 hold stripe - 1.
  std::vector<cryptonote_connection_context> peers;
  peers.push_back(make_context(1, state::state_normal, 0));
  peers.push_back(make_context(2, state::state_normal, 0x180 | 2));  // stripe 3
  peers.push_back(make_context(3, state::state_normal, 0x180 | 4));  // stripe 5
  peers.push_back(make_context(4, state::state_synchronizing, 0));
  peers.push_back(make_context(5, state::state_normal, 0));  // the trigger

  // Offers the stripe to every peer in turn and returns those that were notified. The notification
  // count is reset for each call, but the callback count is not, so callbacks add up over the
  // calls.
  auto woken = [&](std::uint32_t stripe) {
    std::vector<boost::uuids::uuid> out;
    for (auto& c : peers) {
      c.m_new_stripe_notification = 0;
      EXPECT_TRUE(steps::new_stripe_notice(p2p, c, id_of(5), stripe));
      if (c.m_new_stripe_notification.load() == 1) out.push_back(c.m_connection_id);
    }
    return out;
  };
  // Stripe 0 leaves the seeds out of account: every peer in normal state is woken except the
  // trigger. Peer 4 is still synchronizing and stays out both times.
  EXPECT_EQ(woken(0), (std::vector<boost::uuids::uuid>{id_of(1), id_of(2), id_of(3)}));
  EXPECT_EQ(woken(3), (std::vector<boost::uuids::uuid>{id_of(1), id_of(2)}));
  // Three from the first call and two from the second.
  EXPECT_EQ(p2p.callbacks.size(), 5u);
  // Peer 1 keeps every stripe, so both calls woke it.
  EXPECT_EQ(peers[0].m_callback_request_count.load(), 2u);
  capture->take();
  woken(5);
  const auto logged = lines();
  // Peers 1 and 3 serve stripe 5 and four lines come out in all. The last belongs to peer 3, and
  // the 184 in it is that peer's seed in hex, 0x180 | 4.
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_NE(logged[3].find("[184] state: requesting callback in state normal"), std::string::npos) << logged[3];
}

TEST_F(SyncSteps, IdleKickAfter240sOr20sWhenAwaitingResponse) {
  const ptime now = boost::posix_time::time_from_string("2026-03-01 12:00:00");
  struct row {
    state s;
    long seconds_ago;  // < 0: no request time
    int awaited;
    bool kicked;
  };
  // Both limits are exclusive: 240 s is still allowed and 241 s is not, and with an answer
  // outstanding the same goes for 20 and 21. A peer with no request time is left alone even while
  // an answer is awaited, and outside the synchronizing state even 1000 s do nothing.
  const row table[] = {
      {state::state_synchronizing, 240, 0, false},   {state::state_synchronizing, 241, 0, true},
      {state::state_synchronizing, 20, 2004, false}, {state::state_synchronizing, 21, 2007, true},
      {state::state_synchronizing, -1, 2004, false}, {state::state_normal, 1000, 2004, false},
      {state::state_standby, 1000, 0, false},
  };
  std::uint8_t n = 0;
  for (const row& r : table) {
    auto c = make_context(++n, r.s);
    if (r.seconds_ago >= 0) c.m_last_request_time = now - boost::posix_time::seconds(r.seconds_ago);
    // Holds the command number of the awaited answer, or 0 for none; only then does the shorter
    // limit apply.
    c.m_expect_response = r.awaited;
    EXPECT_TRUE(steps::idle_kick(p2p, c, now));
    // The kick is a mark on the connection plus a requested callback; the step itself closes
    // nothing.
    EXPECT_EQ(c.m_idle_peer_notification.load(), r.kicked ? 1u : 0u) << int(n);
    EXPECT_EQ(c.m_callback_request_count.load(), r.kicked ? 1u : 0u) << int(n);
  }
  // Ids count from 1, so these are the second and the fourth row, the two that are over their
  // limit.
  EXPECT_EQ(p2p.callbacks, (std::vector<boost::uuids::uuid>{id_of(2), id_of(4)}));
}

TEST_F(SyncSteps, BlockAddingDropScores) {
  struct row {
    steps::block_add_failure failure;
    bool bad_pow;
    std::uint32_t score;
    el::Level level;
  };
  // Bad proof of work counts only for a failed verification, where it raises the score from 1 to
  // 10. The rows for parsing and for orphans set the flag too, to show that it changes nothing
  // there.
  const row table[] = {
      {steps::block_add_failure::tx_parse, true, 0, el::Level::Error},
      {steps::block_add_failure::verification, true, 10, el::Level::Info},
      {steps::block_add_failure::verification, false, 1, el::Level::Info},
      {steps::block_add_failure::orphaned, true, 1, el::Level::Info},
  };
  for (const row& r : table) {
    auto c = make_context(1);
    std::vector<std::pair<std::uint32_t, bool>> drops;
    capture->take();
    EXPECT_TRUE(steps::block_adding_drop(c, r.failure, r.bad_pow,
                                         [&](cryptonote_connection_context& d, std::uint32_t s, bool all) {
                                           // The callback must get the very connection that was
                                           // passed in, not a copy, or the drop would act on the
                                           // wrong object.
                                           EXPECT_EQ(&d, &c);
                                           drops.emplace_back(s, all);
                                         }));
    // Exactly one drop for each failure, even with score 0, and the last flag is true for every
    // kind.
    EXPECT_EQ(drops, (std::vector<std::pair<std::uint32_t, bool>>{{r.score, true}}));
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, r.level);
  }
}

TEST_F(SyncSteps, SyncedPeerDropLogsZoneCounts) {
  auto c = make_context(1);
  std::vector<std::pair<std::uint32_t, bool>> drops;
  // Three different counts, so that swapped arguments would show up in the log text.
  steps::synced_peer_drop(
      c, 1, 7, 8, [&](cryptonote_connection_context&, std::uint32_t s, bool all) { drops.emplace_back(s, all); });
  // A synced peer has done nothing wrong: the score is 0 and, unlike after a failed block, the
  // flag is false.
  EXPECT_EQ(drops, (std::vector<std::pair<std::uint32_t, bool>>{{0, false}}));
  const auto logged = lines();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("dropping synced peer, 1 syncing, 7 synced, 8 max out peers"), std::string::npos);
}

TEST_F(SyncSteps, PoolComplementAsksExactlyOnePeerPastHandshake) {
  std::vector<cryptonote_connection_context> peers;
  peers.push_back(make_context(1, state::state_before_handshake));
  peers.push_back(make_context(2, state::state_normal));  // its request fails
  peers.push_back(make_context(3, state::state_normal));
  peers.push_back(make_context(4, state::state_normal));
  std::vector<boost::uuids::uuid> asked;
  const steps::request_complement request = [&](cryptonote_connection_context& c) {
    asked.push_back(c.m_connection_id);
    // The request to peer 2 fails, which must not use up the single request: the walk has to go on
    // to the next peer.
    return c.m_connection_id != id_of(2);
  };
  // False from the step means that a peer has been asked, and it ends the walk. Peer 1 is passed
  // over as not ready, peer 2 fails, peer 3 succeeds, and so peer 4 is never asked.
  for (auto& c : peers)
    if (!steps::pool_complement_request(c, request)) break;
  EXPECT_EQ(asked, (std::vector<boost::uuids::uuid>{id_of(2), id_of(3)}));
  const auto logged = lines();
  // One line for the peer that was not ready and one for the failed request; the successful one
  // adds none.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[0].find("not ready, ignoring"), std::string::npos);
  EXPECT_NE(logged[1].find("Failed to request txpool complement"), std::string::npos);
}

TEST_F(SyncSteps, PostNotifySendsRequestBody) {
  auto c = make_context(1);
  cryptonote::NOTIFY_REQUEST_GET_OBJECTS::request objects{};
  objects.blocks = {filled_hash(1), filled_hash(2)};
  objects.prune = true;
  cryptonote::NOTIFY_REQUEST_CHAIN::request chain{};
  chain.block_ids = {filled_hash(3)};
  steps::post_notify<cryptonote::NOTIFY_REQUEST_GET_OBJECTS>(p2p, objects, c);
  steps::post_notify<cryptonote::NOTIFY_REQUEST_CHAIN>(p2p, chain, c);

  ASSERT_EQ(p2p.sends.size(), 2u);
  EXPECT_EQ(p2p.sends[0].first, 2003);
  EXPECT_EQ(p2p.sends[1].first, 2006);
  tesso::byte_slice body0, body1;
  // The expected body comes from the serializer itself, so this test covers the command number and
  // the place of the body, not the encoding of the fields.
  ASSERT_TRUE(tesso::serialization::store_t_to_binary(objects, body0));
  ASSERT_TRUE(tesso::serialization::store_t_to_binary(chain, body1));
  const std::string want0(reinterpret_cast<const char*>(body0.data()), body0.size());
  const std::string want1(reinterpret_cast<const char*>(body1.data()), body1.size());
  // Has to stop the test on failure: with fewer bytes than the body, the subtraction below would
  // wrap around and substr would throw.
  ASSERT_GT(p2p.sends[0].second.size(), want0.size());
  EXPECT_EQ(p2p.sends[0].second.substr(p2p.sends[0].second.size() - want0.size()), want0);
  EXPECT_EQ(p2p.sends[1].second.substr(p2p.sends[1].second.size() - want1.size()), want1);

  const std::string prefix = "[" + tesso::net_utils::print_connection_context_short(c) + "] post ";
  // The log shows the mangled name of the outer command type, not of its request: 26 is the length
  // of NOTIFY_REQUEST_GET_OBJECTS.
  EXPECT_EQ(lines(), (std::vector<std::string>{prefix + "N10cryptonote26NOTIFY_REQUEST_GET_OBJECTSE -->",
                                               prefix + "N10cryptonote20NOTIFY_REQUEST_CHAINE -->"}));
}

}  // namespace

namespace {

TEST(SyncReports, ConnectionInfoFillsEveryField) {
  const std::time_t now = 1700000100;
  auto c = make_context(9, state::state_synchronizing, 0x183);
  c.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 28080};  // 127.0.0.1
  c.m_is_income = true;
  c.m_ssl = true;
  c.m_started = now - 100;
  c.m_last_recv = now - 5;
  c.m_last_send = now - 200;  // before the start: idle time counts from the start
  // Over the 100 s since the start, 1024 * 1000 bytes are 10240 a second, reported as 10 in units
  // of 1024. The 300 * 1024 bytes sent give 3 in the same way.
  c.m_recv_cnt = 1024 * 1000;
  c.m_send_cnt = 1024 * 300;
  c.m_current_speed_down = 4096;
  // 1500 / 1024 is about 1.46 and is cut to the 1 expected below, not rounded up.
  c.m_current_speed_up = 1500;
  c.m_rpc_port = 18089;
  c.m_rpc_credits_per_hash = 77;
  c.m_remote_blockchain_height = 12345;

  std::vector<cryptonote::connection_info> out;
  EXPECT_TRUE(steps::connection_info_row(c, "00000000deadbeef", 0x1, now, out));
  ASSERT_EQ(out.size(), 1u);
  const auto& i = out[0];
  EXPECT_TRUE(i.incoming);
  EXPECT_TRUE(i.ssl);
  EXPECT_TRUE(i.localhost);
  EXPECT_FALSE(i.local_ip);  // loopback is not a LAN address
  EXPECT_EQ(i.address, "127.0.0.1:28080");
  EXPECT_EQ(i.host, "127.0.0.1");
  EXPECT_EQ(i.ip, "127.0.0.1");
  EXPECT_EQ(i.port, "28080");
  EXPECT_EQ(i.rpc_port, 18089);
  EXPECT_EQ(i.rpc_credits_per_hash, 77u);
  EXPECT_EQ(i.peer_id, "00000000deadbeef");
  EXPECT_EQ(i.support_flags, 1u);
  EXPECT_EQ(i.recv_count, 1024000u);
  EXPECT_EQ(i.send_count, 307200u);
  EXPECT_EQ(i.recv_idle_time, 5u);
  EXPECT_EQ(i.send_idle_time, 100u);
  EXPECT_EQ(i.state, "synchronizing");
  EXPECT_EQ(i.live_time, 100u);
  EXPECT_EQ(i.avg_download, 10u);
  EXPECT_EQ(i.avg_upload, 3u);
  EXPECT_EQ(i.current_download, 4u);
  EXPECT_EQ(i.current_upload, 1u);
  EXPECT_EQ(i.connection_id, "09110000000000000000000000000000");
  EXPECT_EQ(i.height, 12345u);
  EXPECT_EQ(i.pruning_seed, 0x183u);
  EXPECT_EQ(i.address_type, 1);

  // Kinds of address: ip and port only for IP addresses; a connection just started averages 0.
  const std::pair<tesso::net_utils::network_address, std::uint8_t> kinds[] = {
      {tesso::net_utils::ipv6_network_address{}, 2},
      {net::i2p_address{}, 3},
      {net::tor_address{}, 4},
      {tesso::net_utils::network_address{}, 0},
  };
  for (const auto& [address, type] : kinds) {
    c.m_remote_address = address;
    // The connection is now 0 s old while its byte counts are still large. An average taken by
    // plain division would divide by zero here.
    c.m_started = now;
    out.clear();
    steps::connection_info_row(c, "x", 0, now, out);
    EXPECT_EQ(out[0].address_type, type);
    // Only types 1 and 2, IPv4 and IPv6, carry an ip; for I2P, Tor and an unset address the field
    // stays empty.
    EXPECT_EQ(out[0].ip.empty(), type == 0 || type > 2) << int(type);
    EXPECT_EQ(out[0].avg_download, 0u);
    if (type == 0) {
      EXPECT_EQ(out[0].address, "<none>");
      EXPECT_EQ(out[0].host, "<none>");
      EXPECT_FALSE(out[0].localhost);
    }
  }
}

TEST(SyncReports, ConnectionTableRowColumnsAndSums) {
  const std::time_t now = 1700000100;
  auto in = make_context(1, state::state_normal);
  in.m_is_income = true;
  in.m_remote_address = tesso::net_utils::ipv4_network_address{0x0100007f, 18080};
  in.m_started = now - 10;
  in.m_last_recv = now - 1;
  in.m_last_send = now - 2;
  // 20480 bytes in 10 s are 2048 a second, so the average column and the sum show 2; the 10240
  // sent give 1.
  in.m_recv_cnt = 20480;
  in.m_send_cnt = 10240;
  in.m_current_speed_down = 2048;
  in.m_current_speed_up = 512;
  auto out_conn = make_context(2, state::state_standby);
  out_conn.m_started = now;  // age 0: averages 0 and not summed

  std::ostringstream table;
  // The caller's precision sets the decimals of the current speeds, hence "2.0" and "0.5", while
  // the averages are printed as whole numbers.
  table.precision(1);
  steps::speed_sums sums;
  steps::connection_table_row(in, "00000000000000aa", 0x1f, now, table, sums);
  steps::connection_table_row(out_conn, "00000000000000bb", 1, now, table, sums);
  std::istringstream rows(table.str());
  std::string row_in, row_out;
  std::getline(rows, row_in);
  std::getline(rows, row_out);

  // Adds nothing when the text already fills its column; a bare w - s.size() would wrap around to
  // a huge count.
  auto pad = [](std::string s, std::size_t w) { return s.append(w > s.size() ? w - s.size() : 0, ' '); };
  // The traffic column gives bytes with the idle seconds in brackets, so 20480(1) was last
  // received 1 s ago. An incoming row starts with a space and an outgoing one does not.
  EXPECT_EQ(row_in, pad(" [INC]127.0.0.1:18080", 30) + pad("00000000000000aa", 20) + pad("1f", 20) +
                        pad("20480(1)/10240(2)", 30) + pad("normal", 25) + pad("10", 20) + pad("2", 12) +
                        pad("2.0", 14) + pad("1", 10) + pad("0.5", 13) + "[LOCALHOST]");
  EXPECT_EQ(row_out.rfind("[OUT]10.0.0.3:18080", 0), 0u);
  EXPECT_EQ(row_out.substr(row_out.size() - 5), "[LAN]");
  EXPECT_NE(row_out.find("standby"), std::string::npos);
  // The sums are in units of 1024 bytes a second and equal the first row's values, so the second
  // row has added nothing to them.
  EXPECT_DOUBLE_EQ(sums.avg_down, 2);
  EXPECT_DOUBLE_EQ(sums.avg_up, 1);
  EXPECT_DOUBLE_EQ(sums.current_down, 2);
  EXPECT_DOUBLE_EQ(sums.current_up, 0.5);
}

}  // namespace
