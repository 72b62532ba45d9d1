/*
 * Shifts the system's real-time clock from the 1970 epoch to the 1601 one, unless a pinned value
 * shared by all threads takes its place.
 */
#include "common/platform/wall_clock.h"

#include <time.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> g_pinned{false};
std::atomic<std::uint64_t> g_pinned_us{0};

}  // namespace

std::uint64_t wall_clock_us() {
  if (g_pinned.load(std::memory_order_acquire)) return g_pinned_us.load(std::memory_order_relaxed);
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const std::int64_t unix_us = static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  // A clock before 1601 cannot be told in this unit; it reads as 1601.
  if (unix_us < -static_cast<std::int64_t>(unix_epoch_in_us_since_1601)) return 0;
  return unix_epoch_in_us_since_1601 + static_cast<std::uint64_t>(unix_us);
}

std::int64_t wall_clock_seconds() {
  const std::uint64_t us = wall_clock_us();
  if (us >= unix_epoch_in_us_since_1601) return static_cast<std::int64_t>((us - unix_epoch_in_us_since_1601) / 1000000);
  // Before 1970: round towards minus infinity, so -0.5 s reads as -1.
  const std::uint64_t before = unix_epoch_in_us_since_1601 - us;
  // Adding 999,999 rounds the magnitude up but leaves whole seconds alone: 1,000,000 us before
  // 1970 still gives -1.
  return -static_cast<std::int64_t>((before + 999999) / 1000000);
}

void pin_wall_clock_us(std::uint64_t us_since_1601) {
  // The value goes in before the flag: the release store pairs with the acquire load in
  // wall_clock_us, so a thread that sees the flag also sees the value.
  g_pinned_us.store(us_since_1601, std::memory_order_relaxed);
  g_pinned.store(true, std::memory_order_release);
}

void unpin_wall_clock() { g_pinned.store(false, std::memory_order_release); }

}  // namespace platform
