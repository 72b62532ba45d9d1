#include "tesso/syncobj.h"

#include "tesso/misc_time.h"

namespace tesso {
namespace debug {
std::atomic<unsigned int>& g_test_dbg_lock_sleep() {
  static std::atomic<unsigned int> value{0};
  return value;
}
}  // namespace debug

void test_dbg_lock_sleep() {
  const unsigned int ms = debug::g_test_dbg_lock_sleep().load(std::memory_order_relaxed);
  if (ms) misc_utils::sleep_no_w(static_cast<long>(ms));
}

}  // namespace tesso
