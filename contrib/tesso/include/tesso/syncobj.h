#pragma once
// Entering a critical region: an optional test delay, then the lock. The
// delay widens race windows when a test asks for it ("test-dbg-lock-sleep").

#include <atomic>
#include <mutex>

namespace tesso {
namespace debug {
// Milliseconds slept before each critical region is entered; 0 at start.
// Atomic: every node's start-up sets it while other nodes' threads may read it.
std::atomic<unsigned int>& g_test_dbg_lock_sleep();
}  // namespace debug

void test_dbg_lock_sleep();

template <class t_lock>
std::unique_lock<t_lock> enter_critical_region(t_lock& lock) {
  test_dbg_lock_sleep();
  return std::unique_lock<t_lock>(lock);
}

}  // namespace tesso
