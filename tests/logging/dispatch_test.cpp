#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "log_fixture.h"
#include "misc_log_ex.h"

using el::Level;

class LoggingConsole : public LogFixture {
 protected:
  void SetUp() override {
    keepDefaultSink = true;
    LogFixture::SetUp();
  }
};

TEST_F(LoggingConsole, LineIsTimeTabLetterMessage) {
  el::Loggers::setCategories("*:INFO", true);
  testing::internal::CaptureStdout();
  MCINFO("console.one", "hello");
  MCWARNING("console.one", "a\nb");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::regex shape(
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tI hello\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tW a\n"
      "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}\tW b\n");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}
