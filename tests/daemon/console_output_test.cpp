// The console's message writers and the text helpers its commands share.

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_message_writer.h"
#include "console_test_util.h"
#include "daemon/rpc_command_executor_call.h"
#include "grendax/grendax.h"
#include "logging/log_fixture.h"

namespace {

using console_test::printed_by;

class MessageWriterTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    el::Loggers::setCategories("*:WARNING,msgwriter:INFO", true);
  }
  std::vector<CapturedRecord> msgwriter_records() {
    std::vector<CapturedRecord> out;
    for (auto& r : capture->take())
      if (r.logger == "msgwriter") out.push_back(r);
    return out;
  }
};

TEST_F(MessageWriterTest, FailWriterPrintsPrefixAndLogsToTheFileOnlyAtError) {
  const auto p = printed_by([] {
    tools::fail_msg_writer() << "Couldn't connect to daemon: " << 7;
    return true;
  });
  // Standard output is no terminal here: no escape sequence at all.
  EXPECT_EQ("Error: Couldn't connect to daemon: 7\n", p.out);
  const auto records = msgwriter_records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(el::Level::Error, records[0].level);
  EXPECT_EQ("Error: Couldn't connect to daemon: 7", records[0].message);
  EXPECT_EQ(el::base::DispatchMode::ToFileOnly, records[0].mode);
}

TEST_F(MessageWriterTest, PlainAndSuccessWritersLogAtInfoWithoutPrefix) {
  const auto p = printed_by([] {
    tools::msg_writer() << "plain";
    tools::success_msg_writer(true) << "green";
    tools::success_msg_writer(false) << "uncoloured";
    tools::msg_writer(tesso::console_color_yellow) << "yellow";
    return true;
  });
  EXPECT_EQ("plain\ngreen\nuncoloured\nyellow\n", p.out);
  const auto records = msgwriter_records();
  ASSERT_EQ(4u, records.size());
  for (const auto& r : records) EXPECT_EQ(el::Level::Info, r.level);
  EXPECT_EQ("green", records[1].message);
}

TEST_F(MessageWriterTest, FilteredCategoryStillPrints) {
  el::Loggers::setCategories("*:WARNING,msgwriter:FATAL", true);
  const auto p = printed_by([] {
    tools::fail_msg_writer() << "x";
    return true;
  });
  EXPECT_EQ("Error: x\n", p.out);
  EXPECT_TRUE(msgwriter_records().empty());
}

TEST_F(MessageWriterTest, InnerEndlEmptyWriterAndMovedWriterPrintOnce) {
  const auto p = printed_by([] {
    tools::msg_writer() << "text" << std::endl;
    { tools::scoped_message_writer empty = tools::msg_writer(); }
    {
      auto first = tools::success_msg_writer();
      first << "moved";
      tools::scoped_message_writer second(std::move(first));
    }
    return true;
  });
  EXPECT_EQ("text\n\n\nmoved\n", p.out);
  const auto records = msgwriter_records();
  ASSERT_EQ(3u, records.size());
  EXPECT_EQ("text\n", records[0].message);
  EXPECT_EQ("", records[1].message);
  EXPECT_EQ("moved", records[2].message);
}

TEST(ConsoleText, MakeError) {
  EXPECT_EQ("Unsuccessful", daemonize::make_error("Unsuccessful", "OK"));
  EXPECT_EQ("Unsuccessful -- BUSY", daemonize::make_error("Unsuccessful", "BUSY"));
  EXPECT_EQ("Unsuccessful -- ", daemonize::make_error("Unsuccessful", ""));
  EXPECT_EQ("Unsuccessful -- ok", daemonize::make_error("Unsuccessful", "ok"));
}

TEST(ConsoleText, MiningSpeed) {
  using cryptonote::difficulty_type;
  const struct {
    difficulty_type rate;
    const char* text;
  } cases[] = {
      {0, "0 H/s"},
      {999, "999 H/s"},
      {1000, "1.00 kH/s"},
      {1500, "1.50 kH/s"},
      {999999, "1000.00 kH/s"},
      {1000000, "1.00 MH/s"},
      {1234567, "1.23 MH/s"},
      {difficulty_type("999990000000000000000000000"), "999.99 YH/s"},
      // past the last prefix the whole number is shown
      {difficulty_type("1000000000000000000000000000"), "1000000000000000013287555072 H/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, daemonize::get_mining_speed(c.rate)) << c.rate;
}

TEST(ConsoleText, HumanTimeAgo) {
  const std::int64_t now = 1700000000;
  const struct {
    std::int64_t t;
    const char* text;
  } cases[] = {
      {now, "now"},
      {now - 89, "89 seconds ago"},
      {now - 90, "1 minutes ago"},
      {now - 100, "1 minutes ago"},
      {now - 5399, "89 minutes ago"},
      {now - 5400, "1 hours ago"},
      {now - 129599, "35 hours ago"},
      {now - 129600, "1 days ago"},
      {now + 7200, "2 hours in the future"},
      {now + 1, "1 seconds in the future"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, daemonize::get_human_time_ago(c.t, now)) << c.t;
}

TEST(ConsoleExecutor, InProcessWithoutServerThrows) {
  try {
    daemonize::t_rpc_command_executor e(console_test::loopback_ip(), 1, boost::none, tesso::net_utils::ssl_options_t{},
                                        false, nullptr);
    FAIL() << "built without a server";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("If not calling commands via RPC, rpc_server pointer must be non-null", e.what());
  }
}

}  // namespace
