#pragma once
// Runs a function with stdout on a pseudo-terminal and returns what the
// terminal received. Meant for re-executed death-test children, whose
// once-read settings (terminal check, NO_COLOR) start fresh.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

inline std::string runOnTerminal(const std::function<void()>& fn) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "<no pty>";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return "<no pty>";
  std::fflush(stdout);
  dup2(slave, STDOUT_FILENO);
  fn();
  std::fflush(stdout);
  std::string out;
  char buf[256];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 100) > 0) {
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Exit status of a child that checks `got == want`, so the parent can assert on it.
#define EXPECT_CHILD_SEES(body)                                  \
  do {                                                           \
    const std::string style_ = GTEST_FLAG_GET(death_test_style); \
    GTEST_FLAG_SET(death_test_style, "threadsafe");              \
    EXPECT_EXIT(body, ::testing::ExitedWithCode(0), "");         \
    GTEST_FLAG_SET(death_test_style, style_);                    \
  } while (0)
