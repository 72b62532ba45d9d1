// The sync handler base: its block size estimate and the pacing of replies
// against the global outgoing throttle.

#include <gtest/gtest.h>

#include <boost/thread/locks.hpp>
#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "cryptonote_protocol/cryptonote_protocol_handler-base.h"
#include "helpers/wait.h"
#include "logging/log_fixture.h"
#include "tesso/net/network_throttle.h"

namespace {

using tesso::net_utils::network_throttle_manager;

// Stands in for the average block size source, so the base class's estimate can be fed a fixed
// number or an exception.
struct fixed_average : cryptonote::cryptonote_protocol_handler_base {
  double avg = 0;
  bool fail = false;
  double get_avg_block_size() override {
    if (fail) throw std::runtime_error("no blocks yet");
    return avg;
  }
};

// The NaN row pins how the floor is applied: std::max(500.0, avg) gives 500 for NaN, while
// std::max(avg, 500.0) would hand the NaN back. Infinity passes through because the estimate has
// no upper bound.
TEST(HandlerBase, BlockSizeEstimateNeverBelow500) {
  const std::pair<double, double> table[] = {
      {0, 500},
      {500, 500},
      {499.9, 500},
      {500.5, 500.5},
      {1234.5, 1234.5},
      {-1, 500},
      {1e9, 1e9},
      {std::nan(""), 500},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
  };
  fixed_average h;
  for (const auto& [avg, want] : table) {
    h.avg = avg;
    EXPECT_EQ(h.estimate_one_block_size(), want) << avg;
  }
  // The stub still holds infinity from the last row, so 500 here can only come from the failure
  // path, which must not let the exception out.
  h.fail = true;
  EXPECT_EQ(h.estimate_one_block_size(), 500);
}

class Pacing : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("net.cn:DEBUG", true);
    capture->take();
  }
  // Runs the callback with the outgoing throttle's lock held. The reference must not be kept after
  // the callback returns.
  static void with_throttle(const std::function<void(tesso::net_utils::i_network_throttle&)>& f) {
    tools::lock_guard guard(network_throttle_manager::m_lock_get_global_throttle_out);
    f(network_throttle_manager::get_global_throttle_out());
  }
  // The throttle is shared by the whole process and its totals carry over between tests, so
  // callers compare two readings rather than absolute numbers.
  static std::pair<std::uint64_t, std::uint64_t> stats() {
    std::uint64_t packets = 0, bytes = 0;
    with_throttle([&](auto& t) { t.get_stats(packets, bytes); });
    return {packets, bytes};
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : capture->take())
      if (r.logger == "net.cn") out.push_back(r.message);
    return out;
  }
  fixed_average handler;
};

TEST_F(Pacing, CountsAtOnceWhenTheLimitAllows) {
  with_throttle([](auto& t) { t.set_target_speed(1024 * 1024); });
  const auto before = stats();
  const auto start = std::chrono::steady_clock::now();
  handler.handler_response_blocks_now(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, zeld_test::scaled(std::chrono::milliseconds(500)));
  const auto after = stats();
  EXPECT_EQ(after.first, before.first + 1);
  EXPECT_EQ(after.second, before.second + 1000 + 128);  // counted with the TCP overhead
  EXPECT_EQ(lines(), std::vector<std::string>{"Packet size: 1000"});
}

TEST_F(Pacing, WaitsOutTheGlobalLimitBeforeCounting) {
  // 1 KiB/s with twice that already sent in the current window.
  double advised = 0;
  with_throttle([&](auto& t) {
    t.set_target_speed(1);
    t.handle_trafic_exact(2048);
    advised = t.get_sleep_time_after_tick(100);
  });
  // The lower bound makes the wait long enough to measure; the upper one stops the test before it
  // would block for too long.
  ASSERT_GT(advised, 0.2);
  ASSERT_LT(advised, 20);
  // Read after the 2048 bytes were booked, so the difference below covers the handler's packet
  // alone.
  const auto before = stats();
  const auto start = std::chrono::steady_clock::now();
  handler.handler_response_blocks_now(100);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The first sleep is half the advice, so 0.4 leaves room for timer error.
  EXPECT_GE(waited, advised * 0.4);
  const auto after = stats();
  EXPECT_EQ(after.first, before.first + 1);
  // 100 + 128 bytes of overhead is 228, which is raised to 256.
  EXPECT_EQ(after.second, before.second + 256);  // below the least counted size

  const std::vector<std::string> got = lines();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "Packet size: 100");
  const std::string prefix = "Sleeping for ";
  ASSERT_EQ(got[1].rfind(prefix, 0), 0u) << got[1];
  // stol stops at the first character that is not a digit, so the rest of the message does no
  // harm. Advice of 1.9 s should read as about 950.
  const long first_ms = std::stol(got[1].substr(prefix.size()));
  EXPECT_NEAR(first_ms, advised * 500, 100);  // half the advice, in milliseconds
  EXPECT_NE(got[1].find(" ms before packet_size=100"), std::string::npos) << got[1];
  // The throttle outlives this test, so a high limit is put back to keep later senders from
  // waiting.
  with_throttle([](auto& t) { t.set_target_speed(1024 * 1024); });
}

}  // namespace
