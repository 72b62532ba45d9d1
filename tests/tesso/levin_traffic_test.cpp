/*
 * Pins down the exact text, logger and level that on_levin_traffic produces for numeric and named
 * categories, and that a disabled level costs no formatting. Each test sets the category's level,
 * logs through a fake context and drains the fixture's capture.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "logging/log_fixture.h"
#include "tesso/net/levin_traffic.h"

namespace {

// Stands in for a connection context: the prefix, and how often it was written.
struct fake_context {
  // Mutable because the stream operator takes the context by const reference and still has to
  // count.
  mutable int printed = 0;
};

std::ostream& operator<<(std::ostream& out, const fake_context& ctx) {
  ++ctx.printed;
  return out << "[10.1.2.3:32880 INC] ";
}

class LevinTraffic : public LogFixture {};

TEST_F(LevinTraffic, LinesForEveryFlagCombination) {
  el::Loggers::setCategories("net.p2p.traffic:INFO", true);
  fake_context ctx;
  struct line_case {
    bool initiator, sent, error;
    std::uint64_t bytes;
    std::uint32_t command;
    const char* want;
  };
  // The flags choose "by us" or "by peer", "sent" or "received", and the "/corrupt" suffix. The
  // last command is the largest 32-bit value and must print unsigned, not as -1.
  const line_case cases[] = {
      {false, false, false, 1234, 2002,
       "[10.1.2.3:32880 INC] 1234 bytes received for category command-2002 initiated by peer"},
      {false, false, true, 1234, 2002,
       "[10.1.2.3:32880 INC] 1234 bytes received/corrupt for category command-2002 initiated by peer"},
      {true, true, false, 10, 1001, "[10.1.2.3:32880 INC] 10 bytes sent for category command-1001 initiated by us"},
      {true, true, true, 0, 4294967295u,
       "[10.1.2.3:32880 INC] 0 bytes sent/corrupt for category command-4294967295 initiated by us"},
  };
  for (const auto& c : cases) {
    on_levin_traffic(ctx, c.initiator, c.sent, c.error, c.bytes, c.command);
    // Draining in each round makes the count of 1 apply to this call alone.
    const auto records = capture->take();
    ASSERT_EQ(records.size(), 1u) << c.want;
    EXPECT_EQ(records[0].message, c.want);
    EXPECT_EQ(records[0].logger, "net.p2p.traffic");
    EXPECT_EQ(records[0].level, el::Level::Info);
  }

  // A text category appears as given, without the "command-" prefix that numbers get.
  on_levin_traffic(ctx, false, false, true, 77, "invalid-command");
  const auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message,
            "[10.1.2.3:32880 INC] 77 bytes received/corrupt for category invalid-command initiated by peer");
}

TEST_F(LevinTraffic, NothingFormattedWhenInfoIsOff) {
  el::Loggers::setCategories("net.p2p.traffic:WARNING", true);
  fake_context ctx;
  on_levin_traffic(ctx, false, false, false, 1234, 2002u);
  on_levin_traffic(ctx, false, false, false, 1234, "named");
  // An empty capture alone would not reveal a line that was built and then dropped; this counter
  // does.
  EXPECT_EQ(ctx.printed, 0);
  EXPECT_TRUE(capture->take().empty());
}

}  // namespace
