#pragma once
// A bound on a test's steps that no bounded wait can give: a thread stuck in
// a wait of the code under test cannot be unwound, and ctest's own limit ends
// the process many minutes later without a word. The watch ends it once a
// step outlasts its scaled limit, with a line naming the test and what the
// step waited for.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "helpers/wait.h"

namespace zeld_test {

class hang_watch {
 public:
  explicit hang_watch(std::string what, std::chrono::milliseconds limit = default_wait_limit)
      : m_test(test_name()), m_what(std::move(what)), m_limit(scaled(limit)) {
    m_deadline = std::chrono::steady_clock::now() + m_limit;
    m_thread = std::thread([this] { watch(); });
  }
  hang_watch(const hang_watch&) = delete;
  hang_watch& operator=(const hang_watch&) = delete;
  ~hang_watch() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_done = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }

  // The next step: what it waits for, with a limit of its own.
  void step(std::string what) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_what = std::move(what);
    m_deadline = std::chrono::steady_clock::now() + m_limit;
  }

 private:
  static std::string test_name() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string("a test");
  }

  void watch() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_done) {
      if (std::chrono::steady_clock::now() < m_deadline) {
        m_changed.wait_until(lock, m_deadline);
        continue;
      }
      std::fprintf(stderr, "%s: still waiting after %lld ms for %s\n", m_test.c_str(),
                   static_cast<long long>(m_limit.count()), m_what.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  const std::string m_test;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_what;
  const std::chrono::milliseconds m_limit;
  std::chrono::steady_clock::time_point m_deadline;
  bool m_done = false;
  std::thread m_thread;
};

}  // namespace zeld_test
