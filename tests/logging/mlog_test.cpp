#include <gtest/gtest.h>

#include <string>

#include "log_fixture.h"
#include "misc_log_ex.h"

using el::Level;

class LoggingPlainCalls : public LogFixture {};

TEST_F(LoggingPlainCalls, RefusedCategoryAnswersTrueAndWritesNothing) {
  el::Loggers::setCategories("randomx:INFO", true);
  EXPECT_TRUE(mdebug("randomx", "hash %d", 5));
  EXPECT_TRUE(capture->take().empty());
  EXPECT_TRUE(minfo("randomx", "hash %d of %s", 5, "seed"));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "hash 5 of seed");
  EXPECT_EQ(records[0].logger, "randomx");
  EXPECT_EQ(records[0].level, Level::Info);
}

TEST_F(LoggingPlainCalls, EachFunctionLogsAtItsLevel) {
  el::Loggers::setCategories("*:TRACE", true);
  EXPECT_TRUE(merror("plain", "%s", "e"));
  EXPECT_TRUE(mwarning("plain", "%s", "w"));
  EXPECT_TRUE(minfo("plain", "%s", "i"));
  EXPECT_TRUE(mdebug("plain", "%s", "d"));
  EXPECT_TRUE(mtrace("plain", "%s", "t"));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 5u);
  const Level levels[] = {Level::Error, Level::Warning, Level::Info, Level::Debug, Level::Trace};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(records[i].level, levels[i]);
}

TEST_F(LoggingPlainCalls, LongMessageIsLoggedWhole) {
  el::Loggers::setCategories("*:INFO", true);
  const std::string big(100 * 1024, 'x');
  EXPECT_TRUE(minfo("plain", "<%s>", big.c_str()));
  auto records = capture->take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "<" + big + ">");
}
