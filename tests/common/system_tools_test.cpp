#include <gtest/gtest.h>

#include <thread>

#include "common/util.h"

TEST(Concurrency, NeverAboveTheHardware) {
  const unsigned hw = std::thread::hardware_concurrency();
  tools::set_max_concurrency(1000);
  EXPECT_EQ(tools::get_max_concurrency(), hw);
  tools::set_max_concurrency(1);
  EXPECT_EQ(tools::get_max_concurrency(), hw == 0 ? 0u : 1u);
  tools::set_max_concurrency(0);
  EXPECT_EQ(tools::get_max_concurrency(), hw);
}

TEST(SystemText, OsVersionIsOneLine) {
  const std::string text = tools::get_os_version_string();
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
}

TEST(SystemText, PrivacyPreservingNames) {
  struct Case { const char* address; bool expected; };
  const Case cases[] = {
      {"x.onion", true}, {"x.i2p", true},     {"abcdef.b32.i2p", true}, {".onion", true},
      {"X.ONION", false}, {"x.I2P", false},   {"onion", false},         {"x.onion.com", false},
      {"", false},        {"i2p", false},     {"x.onion:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::is_privacy_preserving_network(c.address), c.expected) << c.address;
}

TEST(SystemText, ClearScreenSequence) {
  testing::internal::CaptureStdout();
  tools::clear_screen();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\033[2K\033c\033[2J\033[3J\033[1;1H\r" + std::string(48, ' ') + "\r");
}

TEST(SystemText, PlatformDefaults) {
  EXPECT_TRUE(tools::disable_core_dumps());
  EXPECT_EQ(tools::get_lockable_memory(), -1);
  EXPECT_FALSE(tools::is_hdd("/"));
}
