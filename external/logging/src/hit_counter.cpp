/*
 * Decides, for each source file and line, whether a repeated log statement should be written this
 * time; each check holds the registry's lock from lookup to answer.
 */
#include "grendax/hit_counter.h"

namespace el {
namespace base {

// The caller must hold the lock, or two threads could both miss the counter and register it twice.
HitCounter* RegisteredHitCounters::counterOf(const char* filename, unsigned int lineNumber) {
  HitCounter* counter = get(filename, lineNumber);
  if (counter == nullptr) {
    counter = new HitCounter(filename, lineNumber);
    registerNew(counter);
  }
  return counter;
}

bool RegisteredHitCounters::validateEveryN(const char* filename, unsigned int lineNumber, std::uint64_t n) {
  threading::LockGuard guard(lock());
  HitCounter* counter = counterOf(filename, lineNumber);
  counter->validateHitCounts(n);
  // Testing n first avoids a division by zero; an n of 0 gives false.
  return n >= 1 && counter->hitCounts() % n == 0;
}

bool RegisteredHitCounters::validateAfterN(const char* filename, unsigned int lineNumber, std::uint64_t n) {
  threading::LockGuard guard(lock());
  HitCounter* counter = counterOf(filename, lineNumber);
  // The count stops at n: from 0 with n = 2, two calls give false and later ones true.
  if (counter->hitCounts() >= n) return true;
  counter->increment();
  return false;
}

bool RegisteredHitCounters::validateNTimes(const char* filename, unsigned int lineNumber, std::uint64_t n) {
  threading::LockGuard guard(lock());
  HitCounter* counter = counterOf(filename, lineNumber);
  counter->increment();
  return counter->hitCounts() <= n;
}

}  // namespace base
}  // namespace el
