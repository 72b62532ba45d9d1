#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
  struct Case {
    const char* address;
    bool expected;
  };
  const Case cases[] = {
      {"x.onion", true},  {"x.i2p", true},  {"abcdef.b32.i2p", true}, {".onion", true},
      {"X.ONION", false}, {"x.I2P", false}, {"onion", false},         {"x.onion.com", false},
      {"", false},        {"i2p", false},   {"x.onion:80", false},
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

TEST(SystemText, InputLineFromTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Make the pty our controlling terminal, so /dev/tty is it.
    ::close(master);
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(2);
    const std::string line = tools::input_line_win();
    (void)!::write(result[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(slave);
  ::close(result[1]);
  // Pending input is discarded when the read starts: repeat until it is taken.
  std::string got;
  for (int i = 0; i < 50 && got.empty(); ++i) {
    (void)!::write(master, "h\xC3\xA9llo\n", 7);
    pollfd p{result[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buf[64];
      const ssize_t n = ::read(result[0], buf, sizeof buf);
      if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  ::close(master);
  ::close(result[0]);
  EXPECT_EQ(got, "h\xC3\xA9llo\n");
}
