/*
 * Checks network_throttle, which counts traffic in one-second slots and works out how long to wait
 * to hold a target speed, and connection_basic, which applies process-wide throttles to its
 * packets. The throttle tests replace the clock with a plain number, so windows, averages and
 * delays come out exact. The connection tests use the real clock and the global throttles, whose
 * settings outlive a single test, so they set the limits they depend on and compare packet counts
 * with an earlier reading.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/lock_guard.hpp>
#include <chrono>
#include <stdexcept>

#include "helpers/wait.h"
#include "tesso/net/connection_basic.h"
#include "tesso/net/network_throttle.h"

using namespace tesso::net_utils;

namespace {

// A throttle on a clock the test moves by hand.
class manual_throttle : public network_throttle {
 public:
  // Time stands still until a test changes now, so repeated calls see the same second unless the
  // test moves it.
  manual_throttle() : network_throttle("t", "test") {}
  double get_time_seconds() const override { return now; }
  double now = 1000.0;
};

std::uint64_t bytes_of(const i_network_throttle& t) {
  std::uint64_t packets = 0, bytes = 0;
  t.get_stats(packets, bytes);
  return bytes;
}

std::uint64_t packets_of(const i_network_throttle& t) {
  std::uint64_t packets = 0, bytes = 0;
  t.get_stats(packets, bytes);
  return packets;
}

}  // namespace

TEST(NetworkThrottle, FreshThrottle) {
  manual_throttle t;
  // Before any traffic there is nothing to pace, so even a planned million bytes gives no delay.
  EXPECT_EQ(t.get_sleep_time(1000000), 0);
  EXPECT_EQ(t.get_recommended_size_of_planned_transport_window(-1), 384u);
  EXPECT_EQ(t.get_current_speed(), 0);
  EXPECT_EQ(bytes_of(t), 0u);
  EXPECT_EQ(packets_of(t), 0u);
  EXPECT_THROW(network_throttle("a", "b", -2), std::length_error);
}

TEST(NetworkThrottle, CountedSizes) {
  manual_throttle t;
  t.handle_trafic_tcp(10);
  // The TCP form adds overhead: 1000 bytes count as 1128, and 10 bytes count as 256 rather than
  // 138. The exact form adds nothing.
  EXPECT_EQ(bytes_of(t), 256u);
  t.handle_trafic_tcp(1000);
  EXPECT_EQ(bytes_of(t), 256u + 1128u);
  t.handle_trafic_exact(10);
  EXPECT_EQ(bytes_of(t), 256u + 1128u + 10u);
  EXPECT_EQ(packets_of(t), 3u);
}

TEST(NetworkThrottle, TargetSpeedInKilobytes) {
  manual_throttle t;
  t.set_target_speed(8192);
  EXPECT_EQ(t.get_target_speed(), 8192);
  // 8192 kB/s lets 8 MiB through in one second: a second's worth of 8 MiB - 1 is not delayed.
  t.handle_trafic_exact(8388608 - 1);
  // Half a second still counts as a full one-second window, so the allowance is 8192 * 1024 =
  // 8388608 bytes and the traffic is one byte below it, which makes the delay slightly negative.
  t.now += 0.5;
  EXPECT_LT(t.get_sleep_time(0), 0);
}

TEST(NetworkThrottle, AdviceFollowsTheWindowedFormula) {
  struct Case {
    std::size_t in_window, packet;
    double delay, average, recommended;
  };
  // A ten-second effective window needs eleven slots of advice.
  const Case cases[] = {
      {200000, 10000, 2.3291015625, 20000, -36160},
      {50000, 1500, -6.929931640625, 5000, 113840},
  };
  for (const auto& c : cases) {
    manual_throttle t;
    // The window is measured from the first tick, so this call at 1000.0 makes it ten seconds long
    // at 1010.0, although the traffic itself arrives at 1009.0.
    t.tick();  // first tick at 1000.0
    t.now = 1009.0;
    t.handle_trafic_exact(c.in_window);
    t.now = 1010.0;
    calculate_times_struct r{};
    t.calculate_times(c.packet, r, false, 11);
    EXPECT_DOUBLE_EQ(r.m_window, 10);
    // No target is set, and the numbers fit a start value of 16384 bytes per second. Ten seconds
    // allow 163840, so 200000 bytes leave -36160 to recommend. A fifth of the 10000-byte packet
    // raises the excess to 38160, and 38160 / 16384 gives 2.3291015625 seconds.
    EXPECT_DOUBLE_EQ(r.m_delay, c.delay);
    EXPECT_DOUBLE_EQ(r.m_average, c.average);
    EXPECT_DOUBLE_EQ(r.m_recommended_size, c.recommended);
  }

  manual_throttle young;
  young.handle_trafic_exact(100000);
  young.now += 0.5;
  calculate_times_struct r{};
  young.calculate_times(1000, r, false, -1);
  // Only 0.5 s have passed, but the window is never taken as shorter than one second here, or the
  // average would double to 200000.
  EXPECT_DOUBLE_EQ(r.m_window, 1);
  EXPECT_DOUBLE_EQ(r.m_delay, 5.11572265625);
  EXPECT_DOUBLE_EQ(r.m_average, 100000);
  EXPECT_DOUBLE_EQ(young.get_sleep_time(1000), 5.11572265625);
}

TEST(NetworkThrottle, CurrentSpeedAndSlots) {
  manual_throttle t;
  for (int s = 0; s < 10; ++s) {
    t.now = 1000.0 + s;
    t.handle_trafic_exact(1000);
  }
  // Ten slots, 1000 to 1009, hold 10000 bytes in all.
  EXPECT_DOUBLE_EQ(t.get_current_speed(), 1000);

  // Idle for 30 s: only empty slots remain and nothing is delayed.
  t.handle_trafic_exact(1000000);
  t.now += 30;
  // This variant ticks first, which moves the old slots out of the window before the delay is
  // worked out.
  EXPECT_EQ(t.get_sleep_time_after_tick(1000000), 0);
  EXPECT_EQ(t.get_current_speed(), 0);

  // Two ticks in one second share a slot.
  manual_throttle same;
  same.now = 1000.1;
  same.handle_trafic_exact(500);
  same.now = 1000.9;
  same.handle_trafic_exact(500);
  same.now = 1008.0;
  same.tick();
  // The slots from 1000 to 1008 are nine, with the current one included, and both packets lie in
  // the first.
  EXPECT_DOUBLE_EQ(same.get_current_speed(), 1000.0 / 9);
}

TEST(NetworkThrottle, ZeroTargetNeverDelaysAnEmptyWindow) {
  manual_throttle t;
  t.set_target_speed(0);
  t.tick();
  // With a target of 0 no rate can be divided by, yet the answer must still be a plain 0.
  EXPECT_EQ(t.get_sleep_time(5000), 0);
}

TEST(ConnectionBasic, TypeNames) {
  EXPECT_EQ(to_string(e_connection_type_NET), "NET");
  EXPECT_EQ(to_string(e_connection_type_RPC), "RPC");
  EXPECT_EQ(to_string(e_connection_type_P2P), "P2P");
  // A value outside the enum has to give text too, not an error.
  EXPECT_EQ(to_string(static_cast<t_connection_type>(3)), "UNKNOWN");
}

TEST(ConnectionBasic, CountsAndSerials) {
  boost::asio::io_context io;
  auto state = std::make_shared<connection_basic_shared_state>();
  {
    connection_basic first(io, state, ssl_support_t::disabled);
    EXPECT_EQ(first.get_serial(), 0);
    EXPECT_EQ(state->m_sock_count, 1);
    connection_basic second(io, boost::asio::ip::tcp::socket(io), state, ssl_support_t::autodetect);
    // Serials come from the shared state and keep counting, while m_sock_count follows live
    // connections. That is why third gets 2 after both others are gone and the count is back at 0.
    EXPECT_EQ(second.get_serial(), 1);
    EXPECT_EQ(second.m_ssl_support, ssl_support_t::autodetect);
    EXPECT_EQ(state->m_sock_count, 2);
  }
  EXPECT_EQ(state->m_sock_count, 0);
  connection_basic third(io, state, ssl_support_t::disabled);
  EXPECT_EQ(third.get_serial(), 2);

  // The shared state is required, so a null pointer is refused during construction.
  EXPECT_THROW(connection_basic(io, nullptr, ssl_support_t::disabled), std::runtime_error);
  EXPECT_EQ(state->m_sock_count, 1);
}

TEST(ConnectionBasic, RateLimitsAndPacing) {
  // The upload limit is kept to show below that setting the download limit leaves it alone.
  const std::uint64_t up = connection_basic::get_rate_up_limit();
  connection_basic::set_rate_down_limit(100);
  EXPECT_EQ(connection_basic::get_rate_down_limit(), 100u);
  {
    // The global throttles are shared by the whole process, so their lock is held for as long as
    // the reference is used.
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_inreq);
    EXPECT_EQ(network_throttle_manager::get_global_throttle_inreq().get_target_speed(), 100);
  }
  EXPECT_EQ(connection_basic::get_rate_up_limit(), up);

  // A limit that is not a whole number of kB/s reads back truncated.
  {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
    network_throttle_manager::get_global_throttle_out().set_target_speed(12.75);
  }
  EXPECT_EQ(connection_basic::get_rate_up_limit(), 12u);
  connection_basic::set_rate_up_limit(1 << 20);  // fast enough never to delay

  connection_basic::set_tos_flag(0x10);
  EXPECT_EQ(connection_basic::get_tos_flag(), 0x10);
  connection_basic::set_tos_flag(0);

  boost::asio::io_context io;
  connection_basic conn(io, std::make_shared<connection_basic_shared_state>(), ssl_support_t::disabled);
  const auto out_packets = [] {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
    return packets_of(network_throttle_manager::get_global_throttle_out());
  };
  const std::uint64_t before = out_packets();
  conn.m_was_shutdown = true;
  // A connection that was shut down returns without counting, so the global packet total stays the
  // same.
  conn.sleep_before_packet(1000, 1, 1);
  EXPECT_EQ(out_packets(), before);

  conn.m_was_shutdown = false;
  const auto start = std::chrono::steady_clock::now();
  conn.sleep_before_packet(1000, 1, 1);
  // a throttled packet waits in rounds of up to a second; the bound leaves
  // room for a loaded machine
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::milliseconds(1000)));
  // With pacing active, one call counts exactly one packet.
  EXPECT_EQ(out_packets(), before + 1);
}
